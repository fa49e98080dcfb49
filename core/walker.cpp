#include "core/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/fd.hpp"

namespace vl {

// ---- one entry ----------------------------------------------------------------------

unsigned char WalkEntry::type() const {
  return asked_ && infoErr_ == 0 ? static_cast<unsigned char>(IFTODT(info_.stx_mode)) : dtype_;
}

bool WalkEntry::isDir() {
  if (!asked_ && dtype_ != DT_UNKNOWN) return dtype_ == DT_DIR;
  const StatInfo* i = info();
  return i && S_ISDIR(i->stx_mode);
}

const StatInfo* WalkEntry::info() {
  if (!asked_) {
    asked_ = true;
    // The name is NUL-terminated: it points into the folder read's record or
    // into a held std::string.
    infoErr_ = lstatInfoAt(parentFd, name.data(), info_);
  }
  return infoErr_ == 0 ? &info_ : nullptr;
}

// ---- paths on the way ----------------------------------------------------------------

const SafePath* walkPaths::enter(const WalkFolder& f) {
  if (f.depth == 0) {
    dirs_.assign(1, root_);
    return &dirs_.back();
  }
  if (dirs_.size() < f.depth) return nullptr;
  auto child = dirs_[f.depth - 1].joinListed(f.name);
  if (!child) return nullptr;
  dirs_.resize(f.depth);
  dirs_.push_back(std::move(*child));
  return &dirs_.back();
}

// ---- opening --------------------------------------------------------------------------

// A resolved path met a link only if one was put there after validation, and
// it could lead out of the jail. Kernels without openat2 (or sandboxes that
// refuse it) get the last component checked at least.
std::expected<int, int> openFolderNoLinks(const std::string& real) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, real.c_str(), &how, sizeof how));
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG))
    fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

namespace {

constexpr int childFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Ident {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Ident&) const = default;
};

// The identity of an open folder; 0 or the error number.
int identOf(int fd, Ident& out) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO, &sx) != 0) return errno;
  out = {makedev(sx.stx_dev_major, sx.stx_dev_minor), static_cast<ino_t>(sx.stx_ino)};
  return 0;
}

struct Pending {
  std::string name;
  unsigned char type;
};

// A folder on the walk's way down, from the root to the folder being walked.
struct Level {
  Fd fd;  // closed while parked (see maxOpen) or after it was lost
  Ident id;
  std::string name;
  std::size_t relLen = 0;  // its path below the root is rel_'s first relLen bytes
  bool read = false;
  bool lost = false;
  // In reading order the sub-folders still to walk; by name every entry.
  std::vector<Pending> queue;
  std::size_t next = 0;
};

class Walk {
 public:
  Walk(WalkVisitor& v, std::stop_token stop, const WalkOptions& o)
      : v_(v), stop_(std::move(stop)), o_(o) {
    o_.maxOpen = std::max<std::size_t>(o_.maxOpen, 2);
    // Records average well under 64 bytes for names of ordinary length; a
    // buffer must also hold at least one record of the longest name.
    buf_.resize(std::max<std::size_t>(o_.chunk, 16) * 64 / sizeof(uint64_t));
  }

  WalkEnd run(Fd root, const Ident& id, std::string_view rootName, int rootParentFd) {
    rootDev_ = id.dev;
    rootParentFd_ = rootParentFd;
    Level top;
    top.fd = std::move(root);
    top.id = id;
    top.name = std::string(rootName);
    levels_.push_back(std::move(top));
    openCount_ = 1;

    while (!levels_.empty()) {
      Level& l = levels_.back();
      if (!l.read) {
        l.read = true;
        if (auto end = readLevel()) return *end;
      }
      Level& cur = levels_.back();
      if (!cur.lost && cur.next < cur.queue.size()) {
        Pending p = std::move(cur.queue[cur.next++]);
        auto end = o_.order == WalkOrder::byName ? visitHeld(p) : descend(p.name);
        if (end) return *end;
        continue;
      }
      if (auto end = finish()) return *end;
    }
    return WalkEnd::done;
  }

 private:
  WalkFolder folderOf(std::size_t i) const {
    const Level& l = levels_[i];
    return {std::string_view(rel_).substr(0, l.relLen), l.name, i};
  }

  // rel_ extended by one name; undone by the caller with resize.
  std::size_t pushRel(std::string_view name) {
    const std::size_t before = rel_.size();
    if (!rel_.empty()) rel_ += '/';
    rel_ += name;
    return before;
  }

  // Visits one entry read from the deepest folder and says whether it is to
  // be walked.
  std::optional<WalkEnd> visitOne(WalkEntry& e, bool& enter) {
    enter = false;
    const WalkStep step = v_.visit(e);
    if (step == WalkStep::stop) return WalkEnd::ended;
    if (step != WalkStep::descend || !e.isDir()) return std::nullopt;
    if (o_.oneDevice) {
      // Checked before opening too: opening an automount point would mount it.
      const StatInfo* i = e.info();
      if (!i || devOf(*i) != rootDev_) return std::nullopt;
    }
    enter = true;
    return std::nullopt;
  }

  // Reads the deepest folder to its end: in reading order visiting each
  // entry and keeping the sub-folders to walk, by name keeping every entry.
  std::optional<WalkEnd> readLevel() {
    const std::size_t depth = levels_.size() - 1;
    Level& l = levels_.back();
    const int fd = l.fd.get();
    auto* base = reinterpret_cast<char*>(buf_.data());
    const std::size_t size = buf_.size() * sizeof(uint64_t);
    for (;;) {
      const ssize_t n = ::getdents64(fd, base, size);
      if (n < 0) {
        const int err = errno;
        if (v_.failed(folderOf(depth), WalkStage::read, err) == WalkStep::stop)
          return WalkEnd::ended;
        break;
      }
      if (n == 0) break;
      for (ssize_t off = 0; off < n;) {
        const auto* d = reinterpret_cast<const dirent64*>(base + off);
        off += d->d_reclen;
        const std::string_view name(d->d_name);
        if (name == "." || name == "..") continue;
        if (stop_.stop_requested()) return WalkEnd::stopped;
        if (o_.order == WalkOrder::byName) {
          l.queue.push_back({std::string(name), d->d_type});
          continue;
        }
        const std::size_t before = pushRel(name);
        WalkEntry e(fd, d->d_name, name.size(), d->d_type, rel_, depth + 1);
        bool enter = false;
        auto end = visitOne(e, enter);
        rel_.resize(before);
        if (end) return end;
        if (enter) l.queue.push_back({std::string(name), DT_DIR});
      }
    }
    if (o_.order == WalkOrder::byName)
      std::sort(l.queue.begin(), l.queue.end(),
                [](const Pending& a, const Pending& b) { return a.name < b.name; });
    return std::nullopt;
  }

  // By name: visits one held entry of the deepest folder, walking it at once
  // when asked.
  std::optional<WalkEnd> visitHeld(const Pending& p) {
    if (stop_.stop_requested()) return WalkEnd::stopped;
    const std::size_t depth = levels_.size() - 1;
    const std::size_t before = pushRel(p.name);
    WalkEntry e(levels_.back().fd.get(), p.name.c_str(), p.name.size(), p.type, rel_, depth + 1);
    bool enter = false;
    auto end = visitOne(e, enter);
    rel_.resize(before);
    if (end) return end;
    if (enter) return descend(p.name);
    return std::nullopt;
  }

  // Opens the sub-folder `name` of the deepest folder and makes it the
  // deepest.
  std::optional<WalkEnd> descend(const std::string& name) {
    if (stop_.stop_requested()) return WalkEnd::stopped;
    const std::size_t before = pushRel(name);
    const WalkFolder f{rel_, name, levels_.size()};
    const WalkStep step = v_.enter(f);
    if (step != WalkStep::descend) {
      rel_.resize(before);
      if (step == WalkStep::stop) return WalkEnd::ended;
      return std::nullopt;
    }
    Fd fd(::openat(levels_.back().fd.get(), name.c_str(), childFlags));
    Ident id;
    int err = fd.ok() ? identOf(fd.get(), id) : errno;
    if (err != 0) {
      const WalkStep s = v_.failed(f, WalkStage::open, err);
      rel_.resize(before);
      if (s == WalkStep::stop) return WalkEnd::ended;
      return std::nullopt;
    }
    // A volume mounted there since the entry was read is not entered either.
    if (o_.oneDevice && id.dev != rootDev_) {
      rel_.resize(before);
      return std::nullopt;
    }
    Level l;
    l.fd = std::move(fd);
    l.id = id;
    l.name = name;
    l.relLen = rel_.size();
    levels_.push_back(std::move(l));
    ++openCount_;
    park();
    return std::nullopt;
  }

  // Closes the shallowest open folders (never the root or the deepest) until
  // no more than maxOpen are open. The parked ones are levels
  // [1, parkFrom_): the walk climbs back through them one by one.
  void park() {
    while (openCount_ > o_.maxOpen) {
      std::size_t i = std::max<std::size_t>(parkFrom_, 1);
      if (i + 1 >= levels_.size()) return;
      levels_[i].fd.reset();
      --openCount_;
      parkFrom_ = i + 1;
    }
  }

  // Opens the parked level i again, through ".." of the open folder below it
  // when there is one, else (if `byNames`) by names from the root; either way
  // it must be the folder met on the way down.
  int reopen(std::size_t i, int childFd, bool byNames) {
    Level& l = levels_[i];
    Ident id;
    if (childFd >= 0) {
      Fd up(::openat(childFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (up.ok() && identOf(up.get(), id) == 0 && id == l.id) {
        l.fd = std::move(up);
        return 0;
      }
    }
    if (!byNames) return ESTALE;
    // The folder below was moved elsewhere: the names from the root say
    // where this one is now, if it still is where it was.
    Fd at;
    int atFd = levels_[0].fd.get();
    for (std::size_t k = 1; k <= i; ++k) {
      Fd next(::openat(atFd, levels_[k].name.c_str(), childFlags));
      if (!next.ok()) return errno;
      if (int e = identOf(next.get(), id)) return e;
      if (!(id == levels_[k].id)) return ESTALE;
      at = std::move(next);
      atFd = at.get();
    }
    l.fd = std::move(at);
    return 0;
  }

  // The deepest folder is done: its parent is opened again if it is still
  // needed, the folder gets its `leave`, and is closed.
  std::optional<WalkEnd> finish() {
    const std::size_t k = levels_.size() - 1;
    Level& l = levels_[k];
    int parentFd = rootParentFd_;
    if (k > 0) {
      Level& p = levels_[k - 1];
      if (!p.fd.ok() && !p.lost) {
        // A parent with nothing left to do is opened again all the same
        // while ".." is at hand: one open per level climbed, where leaving
        // it closed would send the next folder that needs its parent back
        // to the root, name by name.
        const bool needed = o_.postOrder || p.next < p.queue.size();
        if (int err = reopen(k - 1, l.fd.get(), needed); err != 0) {
          p.lost = true;
          if (needed && v_.failed(folderOf(k - 1), WalkStage::reopen, err) == WalkStep::stop)
            return WalkEnd::ended;
        } else {
          // One over maxOpen until this level closes below.
          ++openCount_;
          parkFrom_ = std::min(parkFrom_, k - 1);
        }
      }
      parentFd = p.fd.get();
    }
    if (o_.postOrder && !l.lost && l.fd.ok() &&
        v_.leave(folderOf(k), l.fd.get(), parentFd) == WalkStep::stop)
      return WalkEnd::ended;
    if (l.fd.ok()) --openCount_;
    levels_.pop_back();
    rel_.resize(levels_.empty() ? 0 : levels_.back().relLen);
    parkFrom_ = std::min(parkFrom_, levels_.size());
    return std::nullopt;
  }

  WalkVisitor& v_;
  std::stop_token stop_;
  WalkOptions o_;
  std::vector<Level> levels_;
  std::size_t openCount_ = 0;
  std::size_t parkFrom_ = 1;
  std::string rel_;  // the deepest folder's path below the root
  // One read buffer serves the whole walk: a folder is read to its end
  // before anything below it is opened.
  std::vector<uint64_t> buf_;
  dev_t rootDev_ = 0;
  int rootParentFd_ = -1;
};

WalkEnd walkOpened(std::expected<int, int> opened, std::string_view name, int parentFd,
                   WalkVisitor& v, std::stop_token stop, const WalkOptions& opts) {
  const WalkFolder root{"", name, 0};
  if (!opened) {
    return v.failed(root, WalkStage::open, opened.error()) == WalkStep::stop ? WalkEnd::ended
                                                                             : WalkEnd::done;
  }
  Fd fd(*opened);
  Ident id;
  if (int err = identOf(fd.get(), id)) {
    return v.failed(root, WalkStage::open, err) == WalkStep::stop ? WalkEnd::ended
                                                                  : WalkEnd::done;
  }
  Walk w(v, std::move(stop), opts);
  return w.run(std::move(fd), id, name, parentFd);
}

// The root's own turn before it is opened.
std::optional<WalkEnd> enterRoot(WalkVisitor& v, std::string_view name,
                                 const std::stop_token& stop) {
  if (stop.stop_requested()) return WalkEnd::stopped;
  const WalkStep step = v.enter({"", name, 0});
  if (step == WalkStep::stop) return WalkEnd::ended;
  if (step == WalkStep::skip) return WalkEnd::done;
  return std::nullopt;
}

}  // namespace

WalkEnd walkTree(const std::string& root, WalkVisitor& visitor, std::stop_token stop,
                 const WalkOptions& opts) {
  if (auto end = enterRoot(visitor, "", stop)) return *end;
  return walkOpened(openFolderNoLinks(root), "", -1, visitor, std::move(stop), opts);
}

WalkEnd walkTreeAt(int parentFd, std::string_view name, WalkVisitor& visitor,
                   std::stop_token stop, const WalkOptions& opts) {
  if (auto end = enterRoot(visitor, name, stop)) return *end;
  const std::string n(name);
  const int fd = ::openat(parentFd, n.c_str(), childFlags);
  std::expected<int, int> opened = fd >= 0 ? std::expected<int, int>(fd) : std::unexpected(errno);
  return walkOpened(opened, name, parentFd, visitor, std::move(stop), opts);
}

}  // namespace vl
