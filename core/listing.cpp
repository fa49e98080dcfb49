#include "core/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/entry.hpp"
#include "core/perm.hpp"
#include "core/text.hpp"
#include "core/volumes.hpp"
#include "core/walker.hpp"

namespace vl {

using Clock = std::chrono::steady_clock;

bool listableName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name == ".DS_Store" ||
      name == ".localized" || name == "Icon\r")
    return false;
  return isValidUtf8(name);
}

std::expected<DirStream, int> openListedFolder(const std::string& real) {
  auto fd = openFolderNoLinks(real);
  if (!fd) return std::unexpected(fd.error());
  DIR* d = ::fdopendir(*fd);
  if (!d) {
    int e = errno;
    ::close(*fd);
    return std::unexpected(e);
  }
  return DirStream(d);
}

namespace {

// One chunk of a folder: at most `max` directory entries read, an Entry
// built for each listable name that can still be examined.
struct Chunk {
  std::vector<Entry> pending;  // built and not yet handed on
  std::size_t built = 0;       // entries built in this chunk, handed on or not
  std::size_t read = 0;        // directory entries read, listable or not
  bool end = false;            // the end of the folder was reached
  bool cut = false;            // a listable name was met with no room left
  bool stopped = false;        // the listing was closed: nothing more is wanted
  int err = 0;                 // the read failed
};

// Built entries are handed on in slices of this many while a chunk is still
// being read, so that a taker short of a few entries (the first page of a
// folder whose first chunk held "." and "..") waits for a slice, not for
// 2,000 more statx calls.
constexpr std::size_t publishSlice = 256;

// Reads one chunk. `handOn` receives each full slice of `slice` entries and
// returns false when the listing no longer wants entries; the rest stays in
// `pending`. The stop token is asked before each entry, so a closed
// listing on a slow file system does not finish a chunk of statx calls.
template <class HandOn>
void readChunk(Chunk& c, const App& app, DIR* d, const SafePath& dir, std::size_t max,
               std::size_t room, int fault, std::size_t slice, const std::stop_token& stop,
               HandOn&& handOn) {
  if (fault != 0) {
    c.err = fault;
    return;
  }
  c.pending.reserve(std::min({max, room, slice}));
  const int fd = ::dirfd(d);
  while (c.read < max) {
    if (stop.stop_requested()) {
      c.stopped = true;
      return;
    }
    errno = 0;
    const dirent* de = ::readdir(d);
    if (!de) {
      if (errno != 0)
        c.err = errno;
      else
        c.end = true;
      return;
    }
    ++c.read;
    std::string_view name(de->d_name);
    if (!listableName(name)) continue;
    if (c.built >= room) {
      c.cut = true;
      return;
    }
    StatInfo info;
    // Gone between reading the folder and looking at it: left out.
    if (lstatInfoAt(fd, de->d_name, info) != 0) continue;
    auto child = dir.joinListed(name);
    if (!child) continue;
    c.pending.push_back(entryFromInfo(app, *child, info));
    ++c.built;
    if (c.pending.size() >= slice && !handOn(c.pending)) {
      c.stopped = true;
      return;
    }
  }
}

}  // namespace

// ---- one listing ------------------------------------------------------------------

class listState {
 public:
  struct Page {
    std::vector<Entry> entries;
    bool done = false;
    bool truncated = false;
    int err = 0;  // the read failure that ended production, if any
  };

  listState(std::string id, uint64_t seq, SafePath dir,
            std::shared_ptr<const listService::Env> env)
      : id(std::move(id)), seq(seq), dir(std::move(dir)), env_(std::move(env)),
        touch_(env_->clock()) {}

  // Never runs on the producer: it holds no reference to its listing. The
  // producer's jthread is asked to stop and joined by its own destructor.
  ~listState() { close(); }
  listState(const listState&) = delete;
  listState& operator=(const listState&) = delete;

  const std::string id;
  const uint64_t seq;  // creation order, for ties in eviction
  const SafePath dir;

  // The first chunk, read by the command itself.
  void seed(std::vector<Entry> first, bool eof) {
    std::lock_guard lk(mu_);
    total_ = first.size();
    buf_.assign(std::make_move_iterator(first.begin()), std::make_move_iterator(first.end()));
    eof_ = eof;
  }

  // Hands the open folder to a producer thread of its own.
  void startProducer(const App& app, DirStream d) {
    producer_ = std::jthread([this, &app, d = std::move(d), stop = stop_.get_token()]() mutable {
      produce(app, std::move(d), stop);
    });
  }

  // Takes up to n entries, waiting while fewer are buffered and more may come.
  Page next(std::size_t n) {
    Page p;
    {
      std::unique_lock lk(mu_);
      cond_.wait(lk, [&] { return closed_ || eof_ || buf_.size() >= n; });
      touch_ = env_->clock();
      if (closed_) {
        p.done = true;
        p.truncated = trunc_;
        return p;
      }
      const std::size_t k = std::min(n, buf_.size());
      p.entries.reserve(k);
      auto last = buf_.begin() + static_cast<std::ptrdiff_t>(k);
      std::move(buf_.begin(), last, std::back_inserter(p.entries));
      buf_.erase(buf_.begin(), last);
      p.err = err_;
      // A listing that ended on a read failure is not done when its buffer
      // runs dry: the next request reports the failure instead of letting a
      // partial folder pass for a complete one.
      p.done = eof_ && buf_.empty() && err_ == 0;
      p.truncated = p.done && trunc_;
    }
    cond_.notify_all();
    return p;
  }

  // Drops the buffer and wakes everyone: a waiting taker answers done, the
  // producer stops before its next entry.
  void close() {
    std::deque<Entry> dropped;
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      dropped.swap(buf_);
    }
    stop_.request_stop();
    cond_.notify_all();
  }

  Clock::time_point touched() {
    std::lock_guard lk(mu_);
    return touch_;
  }

 private:
  void produce(const App& app, DirStream d, std::stop_token stop) {
    const ListLimits& lim = env_->limits;
    std::size_t readNo = 1;
    for (;;) {
      std::size_t room = 0;
      {
        std::unique_lock lk(mu_);
        cond_.wait(lk, [&] { return closed_ || buf_.size() < lim.bufferLimit; });
        if (closed_) return;
        room = total_ >= lim.maxEntries ? 0 : lim.maxEntries - total_;
      }
      Chunk c;
      // A slice is handed on as soon as it is built; false once closed.
      auto handOn = [this](std::vector<Entry>& slice) {
        {
          std::lock_guard lk(mu_);
          if (closed_) return false;
          for (auto& e : slice) buf_.push_back(std::move(e));
          total_ += slice.size();
        }
        slice.clear();
        cond_.notify_all();
        return true;
      };
      try {
        int fault = env_->fault ? env_->fault(readNo) : 0;
        readChunk(c, app, d.get(), dir, lim.chunk, room, fault, publishSlice, stop, handOn);
      } catch (...) {
        // Out of memory while building entries: end the listing as a read
        // failure rather than take the process down from a worker.
        c.pending.clear();
        c.err = ENOMEM;
        c.cut = false;
      }
      if (c.stopped) return;
      ++readNo;
      bool stop = false;
      {
        std::lock_guard lk(mu_);
        if (closed_) return;
        for (auto& e : c.pending) buf_.push_back(std::move(e));
        total_ += c.pending.size();
        if (c.cut) {
          trunc_ = true;
          eof_ = true;
        } else if (c.err != 0) {
          err_ = c.err;
          eof_ = true;
        } else if (c.end || c.read == 0) {
          eof_ = true;
        }
        stop = eof_;
      }
      cond_.notify_all();
      if (stop) return;
    }
  }

  const std::shared_ptr<const listService::Env> env_;
  std::mutex mu_;
  std::condition_variable cond_;
  std::deque<Entry> buf_;
  std::size_t total_ = 0;
  bool eof_ = false;
  bool trunc_ = false;
  int err_ = 0;
  bool closed_ = false;
  Clock::time_point touch_;
  // close() may come from any thread while the producer runs, so it stops
  // the producer through a source of its own rather than through the
  // jthread object, which only the listing's creator and destructor touch.
  std::stop_source stop_;
  // Last, so that it is joined before anything the producer uses goes.
  std::jthread producer_;
};

// ---- the service --------------------------------------------------------------------

namespace {

ListLimits sane(ListLimits l) {
  l.chunk = std::max<std::size_t>(l.chunk, 1);
  l.firstPage = std::max<std::size_t>(l.firstPage, 1);
  l.nextPage = std::max<std::size_t>(l.nextPage, 1);
  l.maxOpen = std::max<std::size_t>(l.maxOpen, 1);
  // A taker waits until a whole page is buffered and the producer waits
  // while the buffer is full: a buffer smaller than a page would leave both
  // waiting for each other.
  l.bufferLimit = std::max({l.bufferLimit, l.firstPage, l.nextPage});
  return l;
}

}  // namespace

listService::listService(App& app, ListLimits limits, ListClock clock, ListReadFault fault)
    : a_(app) {
  auto env = std::make_shared<Env>();
  env->limits = sane(limits);
  env->clock = clock ? std::move(clock) : ListClock([] { return Clock::now(); });
  env->fault = std::move(fault);
  env_ = std::move(env);
}

listService::~listService() { closeAll(); }

std::shared_ptr<listState> listService::newState(const SafePath& dir) {
  uint64_t n;
  {
    std::lock_guard lk(mu_);
    n = ++seq_;
  }
  return std::make_shared<listState>("l" + std::to_string(n), n, dir, env_);
}

void listService::add(std::shared_ptr<listState> st) {
  std::vector<std::shared_ptr<listState>> dropped;
  {
    std::lock_guard lk(mu_);
    if (stopped_) {
      dropped.push_back(std::move(st));
    } else {
      while (lists_.size() >= env_->limits.maxOpen) {
        auto oldest = lists_.end();
        Clock::time_point oldestTouch{};
        for (auto it = lists_.begin(); it != lists_.end(); ++it) {
          auto t = it->second->touched();
          if (oldest == lists_.end() || t < oldestTouch ||
              (t == oldestTouch && it->second->seq < oldest->second->seq)) {
            oldest = it;
            oldestTouch = t;
          }
        }
        dropped.push_back(std::move(oldest->second));
        lists_.erase(oldest);
      }
      std::string id = st->id;
      lists_.emplace(std::move(id), std::move(st));
    }
  }
  // Closed and released outside the registry lock: releasing the last
  // reference waits for the producer to leave its current chunk.
  for (auto& d : dropped) d->close();
}

std::shared_ptr<listState> listService::take(std::string_view listId) {
  std::lock_guard lk(mu_);
  auto it = lists_.find(std::string(listId));
  return it == lists_.end() ? nullptr : it->second;
}

void listService::remove(std::string_view listId) {
  std::shared_ptr<listState> st;
  {
    std::lock_guard lk(mu_);
    auto it = lists_.find(std::string(listId));
    if (it == lists_.end()) return;
    st = std::move(it->second);
    lists_.erase(it);
  }
  st->close();
}

void listService::sweep() {
  const auto now = env_->clock();
  std::vector<std::shared_ptr<listState>> idle;
  {
    std::lock_guard lk(mu_);
    for (auto it = lists_.begin(); it != lists_.end();) {
      if (now - it->second->touched() > env_->limits.idleLimit) {
        idle.push_back(std::move(it->second));
        it = lists_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& st : idle) st->close();
}

void listService::startJanitor() {
  std::lock_guard lk(mu_);
  if (stopped_ || janitor_.joinable()) return;
  janitor_ = std::jthread([this](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    for (;;) {
      cv.wait_for(lk, stop, env_->limits.janitorPeriod, [] { return false; });
      if (stop.stop_requested()) return;
      sweep();
    }
  });
}

void listService::closeAll() {
  std::unordered_map<std::string, std::shared_ptr<listState>> all;
  std::jthread janitor;
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    all.swap(lists_);
    janitor = std::move(janitor_);
  }
  if (janitor.joinable()) {
    janitor.request_stop();
    janitor.join();
  }
  for (auto& [id, st] : all) st->close();
}

std::size_t listService::openCount() {
  std::lock_guard lk(mu_);
  return lists_.size();
}

bool listService::isOpen(std::string_view listId) {
  std::lock_guard lk(mu_);
  return lists_.contains(std::string(listId));
}

bool isJailRoot(const App& app, std::string_view resolved) {
  if (app.Jail.empty()) return false;
  if (resolved == app.Jail) return true;
  struct stat a {}, b {};
  return ::stat(std::string(resolved).c_str(), &a) == 0 && ::stat(app.Jail.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::expected<FsListResult, Err> listService::list(const std::string& path, std::stop_token stop) {
  // Only where a privacy layer exists (test mode simulates one) is a
  // refused folder read a privacy refusal.
  const bool privacy = a_.TestMode;
  auto reads = a_.getService<protectedReads>();
  if (reads) reads->noteOpen(path);
  auto sp = safeDir(a_, path);
  if (!sp) return std::unexpected(std::move(sp.error()));
  if (reads) reads->noteDirRead("fs.list", {std::string_view(path), std::string_view(sp->String())});
  if (a_.TestMode && fakeTCCDenied(a_, sp->String()))
    return std::unexpected(toDirReadErr(EPERM, path, true));

  auto opened = openListedFolder(sp->String());
  if (!opened) return std::unexpected(toDirReadErr(opened.error(), path, privacy));
  DirStream d = std::move(*opened);
  struct statx self {};
  if (::statx(::dirfd(d.get()), "", AT_EMPTY_PATH, STATX_MTIME, &self) != 0)
    return std::unexpected(toErr(errno, path));

  auto st = newState(*sp);
  const ListLimits& lim = env_->limits;
  // The first chunk is read here, whole: its failure is the command's.
  Chunk first;
  constexpr auto unlimited = std::numeric_limits<std::size_t>::max();
  readChunk(first, a_, d.get(), *sp, lim.chunk, unlimited, env_->fault ? env_->fault(0) : 0,
            unlimited, stop, [](std::vector<Entry>&) { return true; });
  if (first.stopped) return std::unexpected(errCode(Code::E_CANCELLED, path));
  if (first.err != 0) return std::unexpected(toDirReadErr(first.err, path, privacy));
  const bool eof = first.end || first.read == 0;
  st->seed(std::move(first.pending), eof);
  if (eof)
    d.reset();
  else
    st->startProducer(a_, std::move(d));

  // What the address bar needs is gathered while the producer may still be
  // filling the first page.
  FsListResult r;
  r.path = path;
  if (path != "/" && !isJailRoot(a_, sp->String())) r.parent = std::string(parentOf(path));
  auto vols = volumes(a_);
  if (const Volume* v = containingVolume(path, vols)) r.volumeId = v->id;
  r.crumbs = crumbsFor(a_, path, vols);
  r.writable = ::faccessat(AT_FDCWD, sp->String().c_str(), W_OK, AT_EACCESS) == 0;
  r.mtimeMs = static_cast<int64_t>(self.stx_mtime.tv_sec) * 1000 + self.stx_mtime.tv_nsec / 1000000;

  auto page = st->next(lim.firstPage);
  if (page.err != 0 && page.entries.empty()) {
    st->close();
    return std::unexpected(toDirReadErr(page.err, path, privacy));
  }
  if (page.done)
    st->close();
  else
    add(st);

  r.listId = st->id;
  r.entries = std::move(page.entries);
  r.done = page.done;
  r.truncated = page.truncated;
  return r;
}

std::expected<FsListMoreResult, Err> listService::more(const std::string& listId) {
  if (listId.empty()) return std::unexpected(errDetail(Code::E_INVALID_ARG, "", "listId 가 비었다"));
  auto st = take(listId);
  FsListMoreResult r;
  if (!st) {
    r.done = true;
    return r;
  }
  auto page = st->next(env_->limits.nextPage);
  if (page.done) remove(listId);
  if (page.err == 0 || !page.entries.empty() || page.done) {
    r.entries = std::move(page.entries);
    r.done = page.done;
    r.truncated = page.truncated;
    return r;
  }
  remove(listId);
  return std::unexpected(toDirReadErr(page.err, st->dir.Shown(), a_.TestMode));
}

std::expected<Empty, Err> listService::close(const std::string& listId) {
  if (listId.empty()) return std::unexpected(errDetail(Code::E_INVALID_ARG, "", "listId 가 비었다"));
  remove(listId);
  return Empty{};
}

// ---- handlers and start-up -------------------------------------------------------------

std::expected<FsListResult, Err> fsList(App& app, const FsListArgs& args, std::stop_token stop) {
  return app.need<listService>().list(args.path, std::move(stop));
}
std::expected<FsListMoreResult, Err> fsListMore(App& app, const FsListMoreArgs& args) {
  return app.need<listService>().more(args.listId);
}
std::expected<Empty, Err> fsListClose(App& app, const FsListCloseArgs& args) {
  return app.need<listService>().close(args.listId);
}

namespace {
const Registrar startHook([] {
  setStartHook(HookSlot::listing, [](App& app) -> std::optional<std::string> {
    auto svc = std::make_shared<listService>(app);
    app.setService(svc);
    svc->startJanitor();
    app.addCloser([svc] { svc->closeAll(); });
    return std::nullopt;
  });
});
}  // namespace

}  // namespace vl
