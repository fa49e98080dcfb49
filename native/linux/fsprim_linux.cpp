// The file-system primitives on Linux. Everything happens beneath an open
// parent folder: the parent is opened refusing every link on its path, the
// item is reached by its one name, and its identity is checked on what was
// opened before anything is changed.
#include "core/fsprim.hpp"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/entry.hpp"

namespace vl {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The paths handed in came out of link resolution, so a link met on the way
// now was put there since: refuse it. Kernels without openat2 get the last
// component checked at least.
int openNoLinks(const std::string& path, int flags) {
  open_how how{};
  // No O_NOFOLLOW here: with it a link at the end would be opened as itself
  // (O_PATH) or refused as "not a folder"; without it the resolve rule
  // refuses it as a link.
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == E2BIG))
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  return static_cast<int>(fd);
}

// An item reached through its parent folder: one opened for it, or a
// folder the caller holds open (borrowed).
struct At {
  Fd dir;
  int held = -1;
  std::string name;
  int fd() const { return held >= 0 ? held : dir.get(); }
  const char* n() const { return name.c_str(); }
};

// 0 on success, else the error number. An item directly in one of the held
// folders is reached beneath that folder's descriptor.
int parentAt(std::string_view real, At& out, const heldFolder* a = nullptr,
             const heldFolder* b = nullptr) {
  std::string_view name = baseOf(real);
  if (real.empty() || real[0] != '/' || name == "/" || name.empty()) return EINVAL;
  out.name = std::string(name);
  for (const heldFolder* h : {a, b}) {
    if (h && h->holds(real)) {
      out.held = h->fd();
      return 0;
    }
  }
  out.dir = Fd(openNoLinks(std::string(parentOf(real)), O_PATH | O_DIRECTORY));
  if (!out.dir.ok()) return errno;
  return 0;
}

int statFd(int fd, StatInfo& out) {
  if (::statx(fd, "", AT_EMPTY_PATH, entryStatxMask, &out) != 0) return errno;
  return 0;
}

bool sameItem(const StatInfo& a, const StatInfo& b) {
  return devOf(a) == devOf(b) && a.stx_ino == b.stx_ino;
}

bool isMountRoot(const StatInfo& info) {
  return (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
         (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

constexpr unsigned fsLockFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

unsigned toFsFlags(uint32_t flags) {
  return ((flags & flagLocked) ? FS_IMMUTABLE_FL : 0u) | ((flags & flagAppend) ? FS_APPEND_FL : 0u);
}

// Replaces the lock bits of an open item's flags. A file system without
// flags can still take "none".
int setLockFlagsFd(int fd, unsigned want) {
  unsigned cur = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &cur) != 0) {
    if (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL) return want ? EOPNOTSUPP : 0;
    return errno;
  }
  unsigned next = (cur & ~fsLockFlags) | want;
  if (next != cur && ::ioctl(fd, FS_IOC_SETFLAGS, &next) != 0) return errno;
  return 0;
}

// Opens an item that may carry flags (a file or a folder; links and other
// kinds cannot) without side effects, checked to be the item `info` saw.
int openFlaggable(int dir, const char* name, const StatInfo& info, Fd& out) {
  if (!S_ISREG(info.stx_mode) && !S_ISDIR(info.stx_mode)) return EOPNOTSUPP;
  out = Fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!out.ok()) return errno;
  StatInfo now{};
  if (int e = statFd(out.get(), now)) return e;
  return sameItem(now, info) ? 0 : ESTALE;
}

// Clears the lock flags of the item `info` describes, if it has any; the
// result is not examined by the callers (the removal that follows says it).
void clearLockFlagsAt(int dir, const char* name, const StatInfo& info) {
  if (!(itemFlagsOf(info) & lockFlags)) return;
  Fd fd;
  if (openFlaggable(dir, name, info, fd) == 0) setLockFlagsFd(fd.get(), 0);
}

// Removes what a failed copy made at the destination, if it is still that
// (a lock it may already carry included).
void removeMade(int dir, const char* name, const StatInfo& made) {
  StatInfo now{};
  if (lstatInfoAt(dir, name, now) != 0 || !sameItem(now, made)) return;
  clearLockFlagsAt(dir, name, now);
  ::unlinkat(dir, name, 0);
}

// ---- copying ------------------------------------------------------------------

// Chunks of 4 MiB: a cancel or a fault threshold is seen within one chunk
// (a few milliseconds on a local disk), and the per-call cost is lost in
// the transfer itself.
constexpr size_t copyChunk = size_t(4) << 20;

enum class copyWay { range, sendfile, readWrite };

int readWriteChunk(int in, int out, size_t want, ssize_t& done) {
  static thread_local std::vector<char> buf(size_t(1) << 20);
  ssize_t n = ::read(in, buf.data(), std::min(want, buf.size()));
  if (n < 0) return errno;
  for (ssize_t off = 0; off < n;) {
    ssize_t w = ::write(out, buf.data() + off, size_t(n - off));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    off += w;
  }
  done = n;
  return 0;
}

// The file data. Cloning shares the blocks where the file system can; "no
// clone" also stays away from copy_file_range, which clones by itself on
// some file systems (XFS, Btrfs).
int copyData(int in, int out, bool clone, dev_t from, dev_t to, copyCtlRec* ctl) {
  // The last pair of volumes that refused to clone: a volume that cannot
  // share blocks refuses every file, so the next copies go straight on.
  thread_local struct {
    bool set = false;
    dev_t from = 0, to = 0;
  } refused;
  auto reached = [&](int64_t copied) {
    ctl->copied.store(copied, std::memory_order_relaxed);
    if (ctl->cancel_at > 0 && copied >= ctl->cancel_at) {
      ctl->hit.store(1);
      return true;
    }
    return false;
  };
  if (clone && !(refused.set && refused.from == from && refused.to == to)) {
    if (::ioctl(out, FICLONE, in) == 0) {
      struct stat st {};
      if (::fstat(out, &st) != 0) return errno;
      return reached(st.st_size) ? ECANCELED : 0;
    }
    if (errno == EOPNOTSUPP || errno == EXDEV || errno == ENOTTY) refused = {true, from, to};
    // Anything refused here is refused again below if it is real. A refused
    // clone leaves the new file empty, and it is cut back only when it is
    // not: ext4 writes a file truncated to zero back to disk as soon as it
    // is closed, which cost every copied file a flush of its own.
    struct stat st {};
    if (::fstat(out, &st) != 0) return errno;
    if (st.st_size != 0 && ::ftruncate(out, 0) != 0) return errno;
  }
  copyWay way = clone ? copyWay::range : copyWay::sendfile;
  int64_t copied = 0;
  for (;;) {
    if (ctl->cancel.load() != 0) return ECANCELED;
    size_t want = copyChunk;
    // The threshold is met exactly, so a test sees the copy stop where it asked.
    if (ctl->cancel_at > 0 && ctl->cancel_at - copied < int64_t(want))
      want = size_t(std::max<int64_t>(ctl->cancel_at - copied, 1));
    ssize_t n = -1;
    int e = 0;
    switch (way) {
      case copyWay::range:
        n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
        if (n < 0) e = errno;
        if (e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
          way = copyWay::sendfile;
          continue;
        }
        break;
      case copyWay::sendfile:
        n = ::sendfile(out, in, nullptr, want);
        if (n < 0) e = errno;
        if (e == EINVAL || e == ENOSYS) {
          way = copyWay::readWrite;
          continue;
        }
        break;
      case copyWay::readWrite:
        e = readWriteChunk(in, out, want, n);
        break;
    }
    if (e == EINTR) continue;
    if (e != 0) return e;
    if (n == 0) return 0;
    copied += n;
    if (reached(copied)) return ECANCELED;
  }
}

std::string fdPath(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

int copyXattrs(int in, int out) {
  auto check = [](const char* name, struct error_context* ctx) -> int {
    // ACLs travel with the permissions, after the owner is set.
    if (std::strncmp(name, "system.posix_acl_", 17) == 0) return 0;
    return attr_copy_check_permissions(name, ctx);
  };
  if (attr_copy_fd(fdPath(in).c_str(), in, fdPath(out).c_str(), out, check, nullptr) != 0)
    return errno ? errno : EIO;
  return 0;
}

// Owner, extended attributes, mode and ACLs, times, flags. The owner comes
// first: a change of owner clears the set-id bits and the file
// capabilities, which the steps after it then set again. `all` false leaves
// out what a file system may refuse (extended attributes, ACLs); a folder
// carries on after a failed step (`keepGoing`) so that its mode and times
// still land, and reports the first failure.
int copyMeta(int in, int out, const StatInfo& st, bool all, bool keepGoing,
             const StatInfo* made = nullptr) {
  int first = 0;
  auto step = [&](int e) {
    if (e != 0 && first == 0) first = e;
    return e == 0 || keepGoing;
  };
  // A copy by another user is that user's: as Linux has it, only root gives
  // items away; a file system that refuses owners keeps the copy's owner.
  // A file just made already has the owner when the source is the copying
  // user's own, which is nearly always: then neither call is needed.
  bool owned = made && (made->stx_mask & (STATX_UID | STATX_GID)) == (STATX_UID | STATX_GID) &&
               made->stx_uid == st.stx_uid && made->stx_gid == st.stx_gid;
  if (!owned && ::geteuid() == 0) (void)::fchown(out, st.stx_uid, st.stx_gid);
  if (all && !step(copyXattrs(in, out))) return first;
  if (all && !step(perm_copy_fd(fdPath(in).c_str(), in, fdPath(out).c_str(), out, nullptr) != 0
                       ? (errno ? errno : EIO)
                       : 0))
    return first;
  if (!step(::fchmod(out, st.stx_mode & 07777) != 0 ? errno : 0)) return first;
  timespec times[2] = {{st.stx_atime.tv_sec, st.stx_atime.tv_nsec},
                       {st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec}};
  if (!step(::futimens(out, times) != 0 ? errno : 0)) return first;
  // Flags last: a locked copy takes no further change. Setting the lock
  // needs a privilege the copying user may lack; the copy is then unlocked
  // rather than lost. The statx attributes carry the two lock flags where
  // the file system reports them; elsewhere the flags are asked for.
  unsigned flags = 0;
  constexpr uint64_t lockAttrs = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  if ((st.stx_attributes_mask & lockAttrs) == lockAttrs)
    flags = toFsFlags(itemFlagsOf(st));
  else if (::ioctl(in, FS_IOC_GETFLAGS, &flags) != 0)
    flags = 0;
  if (flags & fsLockFlags) setLockFlagsFd(out, flags & fsLockFlags);
  return first;
}


int copyLink(const At& src, const At& dst, const StatInfo& info, copyCtlRec* ctl) {
  std::vector<char> target(size_t(info.stx_size) + 2);
  ssize_t n = ::readlinkat(src.fd(), src.n(), target.data(), target.size());
  if (n < 0) return errno;
  if (size_t(n) >= target.size()) return ESTALE;  // the link grew since
  target[size_t(n)] = '\0';
  if (::symlinkat(target.data(), dst.fd(), dst.n()) != 0) return errno;
  StatInfo made{};
  if (int e = lstatInfoAt(dst.fd(), dst.n(), made)) return e;
  if (::geteuid() == 0)
    (void)::fchownat(dst.fd(), dst.n(), info.stx_uid, info.stx_gid, AT_SYMLINK_NOFOLLOW);
  timespec times[2] = {{info.stx_atime.tv_sec, info.stx_atime.tv_nsec},
                       {info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec}};
  if (::utimensat(dst.fd(), dst.n(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    int e = errno;
    removeMade(dst.fd(), dst.n(), made);
    return e;
  }
  ctl->copied.store(0);
  return 0;
}

int copyFile(const At& src, const At& dst, const StatInfo& info, bool clone, bool dataOnly,
             copyCtlRec* ctl, StatInfo* madeOut = nullptr) {
  Fd in(::openat(src.fd(), src.n(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!in.ok()) return errno;
  StatInfo opened{};
  if (int e = statFd(in.get(), opened)) return e;
  if (!sameItem(opened, info) || !S_ISREG(opened.stx_mode)) return ESTALE;
  // Readable and writable only by the copying user until its mode is set.
  Fd out(::openat(dst.fd(), dst.n(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600));
  if (!out.ok()) return errno;
  StatInfo made{};
  int e = statFd(out.get(), made);
  if (e == 0) e = copyData(in.get(), out.get(), clone, devOf(opened), devOf(made), ctl);
  if (e == 0) e = copyMeta(in.get(), out.get(), opened, !dataOnly, false, &made);
  if (e == 0 && ::close(out.release()) != 0) e = errno;
  if (e != 0) {
    out.reset();
    if (made.stx_mask & STATX_INO) removeMade(dst.fd(), dst.n(), made);
  } else if (madeOut) {
    // The lock flags are the ones copyMeta set from the source.
    constexpr uint64_t lockAttrs = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    made.stx_attributes_mask = opened.stx_attributes_mask & lockAttrs;
    made.stx_attributes = opened.stx_attributes & lockAttrs;
    *madeOut = made;
  }
  return e;
}

}  // namespace

uint32_t itemFlagsOf(const struct ::statx& info) {
  uint32_t f = 0;
  if ((info.stx_attributes_mask & STATX_ATTR_IMMUTABLE) &&
      (info.stx_attributes & STATX_ATTR_IMMUTABLE))
    f |= flagLocked;
  if ((info.stx_attributes_mask & STATX_ATTR_APPEND) && (info.stx_attributes & STATX_ATTR_APPEND))
    f |= flagAppend;
  return f;
}

std::shared_ptr<copyCtl> newCopyCtl(int64_t cancelAt) {
  auto c = std::shared_ptr<copyCtl>(new copyCtl());
  c->rec_->cancel_at = cancelAt > 0 ? cancelAt : 0;
  return c;
}

// ---- errors ---------------------------------------------------------------------

std::string fsErr::what() const {
  if (err) return err->text();
  if (!text.empty()) return text;
  std::string sys = SysErr{no, op, injected}.text();
  if (injected || path.empty()) return sys;
  return fmt::format("{} {}: {}", op, path, errnoText(no));
}

Err toErr(const fsErr& e, std::string_view path) {
  if (e.err) return toErr(*e.err, path);
  if (e.no != 0) return toErr(e.no, path);
  return Err{Code::E_IO, std::string(defaultMessage(Code::E_IO)), std::string(path), e.text};
}

namespace {

std::unexpected<fsErr> sysFail(int no, std::string op, std::string path) {
  return std::unexpected(fsErr{no, std::move(op), std::move(path), {}, {}, false});
}
std::unexpected<fsErr> plainFail(std::string text) {
  return std::unexpected(fsErr{0, {}, {}, std::move(text), {}, false});
}
std::unexpected<fsErr> zeroFail() { return plainFail(std::string(errZeroSafePath)); }

// The parent of a primitive's item, or the failure to open it.
std::expected<At, fsErr> reach(const SafePath& p, std::string_view op) {
  At at;
  if (int e = parentAt(p.String(), at)) return sysFail(e, std::string(op), p.String());
  return at;
}

}  // namespace

// The system side of renameExcl and copyLeafExcl, reaching items directly
// in the held folders beneath their descriptors.
int renameExclVia(const char* src, const char* dst, const heldFolder* a, const heldFolder* b);
int copyVia(const char* src, const char* dst, int clone, int dataOnly, copyCtlRec* ctl,
            const heldFolder* a, const heldFolder* b, const StatInfo* seen = nullptr,
            StatInfo* made = nullptr);

// ---- held folders -----------------------------------------------------------------

heldFolder::heldFolder(heldFolder&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), real_(std::move(o.real_)), info_(o.info_) {}

heldFolder& heldFolder::operator=(heldFolder&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    real_ = std::move(o.real_);
    info_ = o.info_;
  }
  return *this;
}

heldFolder::~heldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

fsResult<heldFolder> heldFolder::open(const SafePath& dir) {
  if (dir.IsZero()) return zeroFail();
  heldFolder h;
  h.fd_ = openNoLinks(dir.String(), O_PATH | O_DIRECTORY);
  if (h.fd_ < 0) return sysFail(errno, "open", dir.String());
  if (int e = statFd(h.fd_, h.info_)) return sysFail(e, "statx", dir.String());
  h.real_ = dir.String();
  return h;
}

bool heldFolder::holds(std::string_view real) const {
  return fd_ >= 0 && !real.empty() && real[0] == '/' && baseOf(real) != "/" &&
         parentOf(real) == real_;
}

// ---- the primitives ---------------------------------------------------------------

fsResult<> renameExcl(const SafePath& src, const SafePath& dst, const heldFolder* a,
                      const heldFolder* b) {
  if (src.IsZero() || dst.IsZero()) return zeroFail();
  int e = renameExclVia(src.String().c_str(), dst.String().c_str(), a, b);
  if (e == EINVAL) {
    // Either the file system does not know the no-replace flag, or a folder
    // was to go into itself. Only the first has a fallback, and only for
    // items a hard link can stand for.
    StatInfo info{};
    if (lstatInfo(src.String(), info) != 0 || !S_ISDIR(info.stx_mode)) {
      e = vl_fsprim_rename_link(src.String().c_str(), dst.String().c_str());
    } else if (!isSameOrAncestor(src, dst.Dir())) {
      return std::unexpected(fsErr{0, {}, {}, {}, errCode(Code::E_UNSUPPORTED, src.Shown()), false});
    }
  }
  if (e != 0) return sysFail(e, "renameat2", dst.String());
  return {};
}

fsResult<> renameSameItem(const SafePath& src, const SafePath& dst) {
  if (src.IsZero() || dst.IsZero()) return zeroFail();
  auto s = reach(src, "rename");
  if (!s) return std::unexpected(s.error());
  auto d = reach(dst, "rename");
  if (!d) return std::unexpected(d.error());
  if (::renameat2(s->fd(), s->n(), d->fd(), d->n(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  if (e == EEXIST) {
    // The destination name is taken: go on only when it is the source itself
    // under another spelling (a volume that ignores letter case). On a
    // volume that keeps both names apart it is another item, never replaced.
    StatInfo a{}, b{};
    if (lstatInfoAt(s->fd(), s->n(), a) == 0 && lstatInfoAt(d->fd(), d->n(), b) == 0 &&
        sameItem(a, b)) {
      if (::renameat(s->fd(), s->n(), d->fd(), d->n()) == 0) return {};
      e = errno;
    }
  }
  return sysFail(e, "rename", dst.String());
}

fsResult<> createNew(const SafePath& dst, mode_t perm) {
  if (dst.IsZero()) return zeroFail();
  auto d = reach(dst, "open");
  if (!d) return std::unexpected(d.error());
  Fd fd(::openat(d->fd(), d->n(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 perm & 07777));
  if (!fd.ok()) return sysFail(errno, "open", dst.String());
  if (::close(fd.release()) != 0) return sysFail(errno, "close", dst.String());
  return {};
}

fsResult<> createDir(const SafePath& dst, mode_t perm) {
  if (dst.IsZero()) return zeroFail();
  auto d = reach(dst, "mkdir");
  if (!d) return std::unexpected(d.error());
  if (::mkdirat(d->fd(), d->n(), perm & 07777) != 0)
    return sysFail(errno, "mkdir", dst.String());
  return {};
}

fsResult<> copyLeafExcl(const SafePath& src, const SafePath& tmpDst, bool clone, copyCtl* ctl,
                        std::string_view token, const heldFolder* a, const heldFolder* b,
                        const StatInfo* seen, StatInfo* made) {
  if (made) made->stx_mask = 0;
  if (src.IsZero() || tmpDst.IsZero() || !ctl) return zeroFail();
  if (!isOwnTempName(tmpDst.Name(), token))
    return plainFail(
        fmt::format("fsprim: 복사 대상은 이 작업의 임시 이름이어야 한다: {}", tmpDst.Name()));
  int e = copyVia(src.String().c_str(), tmpDst.String().c_str(), clone, 0, ctl->rec(), a, b,
                  seen, made);
  if (e == EOPNOTSUPP) {
    // The destination refused extended attributes or ACLs. The copy removed
    // what it had made; anything still there is not its own.
    StatInfo info{};
    if (lstatInfo(tmpDst.String(), info) == 0)
      if (auto r = removeOwnTemp(tmpDst, entryID(info), token); !r) return r;
    e = copyVia(src.String().c_str(), tmpDst.String().c_str(), clone, 1, ctl->rec(), a, b,
                seen, made);
  }
  if (e == ESTALE)
    return std::unexpected(fsErr{0, {}, {}, {}, errCode(Code::E_STALE, src.Shown()), false});
  if (e != 0) return sysFail(e, "copyfile", tmpDst.String());
  return {};
}

fsResult<> copyDirMeta(const SafePath& src, const SafePath& dst, std::string_view dstID) {
  if (src.IsZero() || dst.IsZero()) return zeroFail();
  std::string id(dstID);
  int e = vl_fsprim_meta(src.String().c_str(), dst.String().c_str(), id.c_str());
  if (e == ESTALE || e == ENOTDIR || e == ELOOP)
    return plainFail(fmt::format("fsprim: 메타데이터 대상이 이 작업이 만든 폴더가 아니다: {}",
                                 dst.String()));
  if (e != 0) return sysFail(e, "copyfile", dst.String());
  return {};
}

fsResult<> setItemFlags(const SafePath& item, std::string_view id, uint32_t flags) {
  if (item.IsZero()) return zeroFail();
  std::string want(id);
  int e = vl_fsprim_lchflags(item.String().c_str(), want.c_str(), flags);
  if (e == ESTALE) return plainFail(fmt::format("fsprim: 플래그 대상이 바뀌었다: {}", item.String()));
  if (e != 0) return sysFail(e, "lchflags", item.String());
  return {};
}

fsResult<> unlinkMovedSource(const SafePath& src, std::string_view srcID, const SafePath& dst) {
  if (src.IsZero() || dst.IsZero()) return zeroFail();
  auto s = reach(src, "lstat");
  if (!s) return std::unexpected(s.error());
  StatInfo si{};
  if (int e = lstatInfoAt(s->fd(), s->n(), si)) return sysFail(e, "lstat", src.String());
  if (S_ISDIR(si.stx_mode)) return sysFail(EISDIR, "unlinkMovedSource", src.String());
  if (srcID.empty() || entryID(si) != srcID)
    return std::unexpected(fsErr{0, {}, {}, {}, errCode(Code::E_STALE, src.Shown()), false});
  StatInfo di{};
  int e = 0;
  At d;
  if ((e = parentAt(dst.String(), d)) == 0) e = lstatInfoAt(d.fd(), d.n(), di);
  if (e != 0)
    return std::unexpected(fsErr{e, "lstat", dst.String(),
                                 fmt::format("fsprim: 이동 대상을 확인할 수 없다: lstat {}: {}",
                                             dst.String(), errnoText(e)),
                                 {}, false});
  if (kindOf(di) != kindOf(si) || (S_ISREG(si.stx_mode) && di.stx_size != si.stx_size))
    return plainFail(fmt::format("fsprim: 이동 대상이 원본과 다르다: {}", dst.String()));
  if (::unlinkat(s->fd(), s->n(), 0) != 0) return sysFail(errno, "unlink", src.String());
  return {};
}

fsResult<> rmdirEmpty(const SafePath& dir) {
  if (dir.IsZero()) return zeroFail();
  auto d = reach(dir, "lstat");
  if (!d) return std::unexpected(d.error());
  StatInfo info{};
  if (int e = lstatInfoAt(d->fd(), d->n(), info)) return sysFail(e, "lstat", dir.String());
  if (!S_ISDIR(info.stx_mode)) return sysFail(ENOTDIR, "rmdirEmpty", dir.String());
  if (::unlinkat(d->fd(), d->n(), AT_REMOVEDIR) != 0)
    return sysFail(errno, "rmdir", dir.String());
  return {};
}

namespace {

// Empties the open folder `fd` (at `path`, for messages), never entering
// another mount. Goes on after a failure and returns the first.
fsResult<> removeTreeFd(Fd fd, dev_t dev, const std::string& path) {
  DIR* d = ::fdopendir(fd.get());
  if (!d) return sysFail(errno, "open", path);
  fd.release();  // the stream owns it now
  int dfd = ::dirfd(d);
  std::optional<fsErr> first;
  auto remember = [&](fsErr e) {
    if (!first) first = std::move(e);
  };
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    const char* name = ent->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    std::string child = joinPath(path, name);
    StatInfo info{};
    if (int e = lstatInfoAt(dfd, name, info)) {
      if (e != ENOENT) remember(fsErr{e, "lstat", child, {}, {}, false});
      continue;
    }
    clearLockFlagsAt(dfd, name, info);
    if (!S_ISDIR(info.stx_mode)) {
      if (::unlinkat(dfd, name, 0) != 0) remember(fsErr{errno, "unlink", child, {}, {}, false});
      continue;
    }
    if (devOf(info) != dev || isMountRoot(info)) {
      remember(fsErr{0, {}, {}, fmt::format("fsprim: 임시 폴더 안의 마운트 지점: {}", child), {},
                     false});
      continue;
    }
    Fd sub(::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    StatInfo opened{};
    if (!sub.ok() || statFd(sub.get(), opened) != 0) {
      remember(fsErr{errno, "open", child, {}, {}, false});
      continue;
    }
    if (!sameItem(opened, info)) {
      remember(fsErr{ESTALE, "open", child, {}, {}, false});
      continue;
    }
    if (auto r = removeTreeFd(std::move(sub), dev, child); !r) {
      remember(r.error());
      continue;
    }
    if (::unlinkat(dfd, name, AT_REMOVEDIR) != 0)
      remember(fsErr{errno, "rmdir", child, {}, {}, false});
    errno = 0;
  }
  if (errno != 0) remember(fsErr{errno, "readdir", path, {}, {}, false});
  ::closedir(d);
  if (first) return std::unexpected(std::move(*first));
  return {};
}

}  // namespace

fsResult<> removeOwnTemp(const SafePath& item, std::string_view id, std::string_view token) {
  if (item.IsZero()) return zeroFail();
  if (!isOwnTempName(item.Name(), token))
    return plainFail(fmt::format("fsprim: 이 작업의 임시 이름이 아니다: {}", item.Name()));
  auto at = reach(item, "lstat");
  if (!at) {
    if (at.error().no == ENOENT) return {};
    return std::unexpected(at.error());
  }
  StatInfo info{};
  if (int e = lstatInfoAt(at->fd(), at->n(), info)) {
    if (e == ENOENT) return {};
    return sysFail(e, "lstat", item.String());
  }
  auto changed = [&] {
    return plainFail(fmt::format("fsprim: 임시 항목의 id 가 기록과 다르다: {}", item.String()));
  };
  if (id.empty() || entryID(info) != id) return changed();
  clearLockFlagsAt(at->fd(), at->n(), info);
  if (!S_ISDIR(info.stx_mode)) {
    if (::unlinkat(at->fd(), at->n(), 0) != 0)
      return sysFail(errno, "unlink", item.String());
    return {};
  }
  Fd fd(::openat(at->fd(), at->n(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return sysFail(errno, "open", item.String());
  StatInfo opened{};
  if (int e = statFd(fd.get(), opened)) return sysFail(e, "fstat", item.String());
  if (!sameItem(opened, info)) return changed();
  if (auto r = removeTreeFd(std::move(fd), devOf(info), item.String()); !r) return r;
  if (::unlinkat(at->fd(), at->n(), AT_REMOVEDIR) != 0)
    return sysFail(errno, "rmdir", item.String());
  return {};
}

fsResult<> removeOwnTempsIn(const SafePath& dir, std::string_view token) {
  if (dir.IsZero()) return zeroFail();
  Fd fd(openNoLinks(dir.String(), O_RDONLY | O_DIRECTORY));
  if (!fd.ok()) return sysFail(errno, "open", dir.String());
  DIR* d = ::fdopendir(fd.get());
  if (!d) return sysFail(errno, "opendir", dir.String());
  fd.release();
  std::vector<std::pair<std::string, std::string>> found;  // name, identity
  errno = 0;
  while (auto* e = ::readdir(d)) {
    if (!isOwnTempName(e->d_name, token)) continue;
    StatInfo info{};
    if (lstatInfoAt(::dirfd(d), e->d_name, info) == 0) found.emplace_back(e->d_name, entryID(info));
    errno = 0;
  }
  int readErr = errno;
  ::closedir(d);
  if (readErr) return sysFail(readErr, "readdir", dir.String());
  std::optional<fsErr> first;
  for (auto& [name, id] : found) {
    auto item = dir.joinTemp(name);
    if (!item) continue;
    if (auto r = removeOwnTemp(*item, id, token); !r && !first) first = r.error();
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

fsResult<> removeOwnTree(const std::string& real, dev_t dev) {
  Fd fd(openNoLinks(real, O_RDONLY | O_DIRECTORY));
  if (!fd.ok()) return sysFail(errno, "open", real);
  return removeTreeFd(std::move(fd), dev, real);
}

bool isOwnTempName(std::string_view name, std::string_view token) {
  if (token.size() != 32) return false;
  std::string prefix = fmt::format("{}{}-", tempMarker, token);
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  std::string_view rest = name.substr(prefix.size());
  if (rest[0] == '+' || rest[0] == '-') rest.remove_prefix(1);
  if (rest.empty()) return false;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  return ec == std::errc() && end == rest.data() + rest.size();
}

std::expected<SafePath, Err> tempChild(const SafePath& dir, std::string_view token, int64_t n) {
  bool ok = !dir.IsZero() && token.size() == 32 && n > 0 &&
            token.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  if (!ok) return std::unexpected(errCode(Code::E_PATH_INVALID, dir.Shown()));
  return dir.joinTemp(fmt::format("{}{}-{}", tempMarker, token, n));
}

std::string nameNFC(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // utf8proc reads up to the first NUL: such a text would come back cut.
  if (ascii || text.find('\0') != std::string_view::npos) return std::string(text);
  std::string in(text);
  char* nfc = vl_fsprim_nfc(in.c_str());
  if (!nfc) return in;
  std::string out(nfc);
  std::free(nfc);
  return out;
}

}  // namespace vl

// ---- the system side ------------------------------------------------------------

using vl::At;
using vl::Fd;

extern "C" {

int vl_fsprim_rename_excl(const char* src, const char* dst) {
  return vl::renameExclVia(src, dst, nullptr, nullptr);
}

int vl_fsprim_rename_link(const char* src, const char* dst) {
  At s, d;
  if (int e = vl::parentAt(src, s)) return e;
  if (int e = vl::parentAt(dst, d)) return e;
  vl::StatInfo before{};
  if (int e = vl::lstatInfoAt(s.fd(), s.n(), before)) return e;
  if (S_ISDIR(before.stx_mode)) return EINVAL;
  // The link is the exclusive step: it fails when the name exists.
  if (::linkat(s.fd(), s.n(), d.fd(), d.n(), 0) != 0) return errno;
  vl::StatInfo now{};
  int e = vl::lstatInfoAt(s.fd(), s.n(), now);
  if (e == 0 && !vl::sameItem(now, before)) e = ESTALE;
  if (e == 0 && ::unlinkat(s.fd(), s.n(), 0) != 0) e = errno;
  if (e == 0) return 0;
  // The old name could not go: take the new one back so that nothing moved.
  vl::removeMade(d.fd(), d.n(), before);
  return e;
}

int vl_fsprim_copy(const char* src, const char* dst, int clone, int dataOnly,
                   vl::copyCtlRec* ctl) {
  return vl::copyVia(src, dst, clone, dataOnly, ctl, nullptr, nullptr);
}

}  // extern "C"

namespace vl {

int renameExclVia(const char* src, const char* dst, const heldFolder* a, const heldFolder* b) {
  At s, d;
  if (int e = parentAt(src, s, a, b)) return e;
  // A rename within one folder (a temporary copy given its final name) is
  // made beneath the one descriptor.
  int dirFd = -1;
  std::string_view dstName = baseOf(dst);
  if (dst[0] == '/' && !dstName.empty() && dstName != "/" && parentOf(src) == parentOf(dst)) {
    d.name = std::string(dstName);
    dirFd = s.fd();
  } else {
    if (int e = parentAt(dst, d, a, b)) return e;
    dirFd = d.fd();
  }
  if (::renameat2(s.fd(), s.n(), dirFd, d.n(), RENAME_NOREPLACE) != 0) return errno;
  return 0;
}

int copyVia(const char* src, const char* dst, int clone, int dataOnly, copyCtlRec* ctl,
            const heldFolder* a, const heldFolder* b, const StatInfo* seen, StatInfo* made) {
  if (!ctl) return EINVAL;
  ctl->copied.store(0);
  if (ctl->cancel.load() != 0) return ECANCELED;
  if (made) made->stx_mask = 0;
  At s, d;
  if (int e = parentAt(src, s, a, b)) return e;
  if (int e = parentAt(dst, d, a, b)) return e;
  // A file the caller has just looked at is opened without looking again:
  // the open itself is checked against what the caller saw. Anything else
  // (it became a link or another item) is looked at afresh below.
  if (seen && S_ISREG(seen->stx_mode)) {
    int e = vl::copyFile(s, d, *seen, clone != 0, dataOnly != 0, ctl, made);
    if (e != ESTALE && e != ELOOP) return e;
  }
  vl::StatInfo info{};
  if (int e = vl::lstatInfoAt(s.fd(), s.n(), info)) return e;
  mode_t m = info.stx_mode;
  if (S_ISLNK(m)) return vl::copyLink(s, d, info, ctl);
  if (S_ISREG(m)) return vl::copyFile(s, d, info, clone != 0, dataOnly != 0, ctl, made);
  if (S_ISDIR(m)) return EISDIR;
  if (S_ISSOCK(m)) return EOPNOTSUPP;
  // A pipe or a device node: the node itself, never what it leads to.
  dev_t rdev = makedev(info.stx_rdev_major, info.stx_rdev_minor);
  if (::mknodat(d.fd(), d.n(), m & S_IFMT, rdev) != 0) return errno;
  if (::geteuid() == 0)
    (void)::fchownat(d.fd(), d.n(), info.stx_uid, info.stx_gid, AT_SYMLINK_NOFOLLOW);
  timespec times[2] = {{info.stx_atime.tv_sec, info.stx_atime.tv_nsec},
                       {info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec}};
  // Created without permissions, so that nobody opens it before its mode is set.
  if (::fchmodat(d.fd(), d.n(), m & 07777, 0) != 0 ||
      ::utimensat(d.fd(), d.n(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    int e = errno;
    vl::StatInfo made{};
    if (vl::lstatInfoAt(d.fd(), d.n(), made) == 0) vl::removeMade(d.fd(), d.n(), made);
    return e;
  }
  return 0;
}

}  // namespace vl

extern "C" {

int vl_fsprim_meta(const char* src, const char* dst, const char* dstID) {
  At s, d;
  if (int e = vl::parentAt(src, s)) return e;
  if (int e = vl::parentAt(dst, d)) return e;
  Fd out(::openat(d.fd(), d.n(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!out.ok()) return errno;
  vl::StatInfo made{};
  if (int e = vl::statFd(out.get(), made)) return e;
  if (!dstID || vl::entryID(made) != dstID) return ESTALE;
  Fd in(::openat(s.fd(), s.n(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.ok()) return errno;
  vl::StatInfo st{};
  if (int e = vl::statFd(in.get(), st)) return e;
  return vl::copyMeta(in.get(), out.get(), st, true, true);
}

int vl_fsprim_lchflags(const char* path, const char* id, uint32_t flags) {
  At at;
  if (int e = vl::parentAt(path, at)) return e;
  vl::StatInfo info{};
  if (int e = vl::lstatInfoAt(at.fd(), at.n(), info)) return e;
  if (!id || vl::entryID(info) != id) return ESTALE;
  unsigned want = vl::toFsFlags(flags);
  if (!S_ISREG(info.stx_mode) && !S_ISDIR(info.stx_mode)) return want ? EOPNOTSUPP : 0;
  Fd fd;
  if (int e = vl::openFlaggable(at.fd(), at.n(), info, fd)) return e;
  return vl::setLockFlagsFd(fd.get(), want);
}

char* vl_fsprim_nfc(const char* text) {
  if (!text) return nullptr;
  return reinterpret_cast<char*>(utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(text)));
}

}  // extern "C"
