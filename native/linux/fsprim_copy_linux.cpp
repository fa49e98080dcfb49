// Copying on Linux: file data (cloned where the volume can), links as
// links, special files as nodes, and the metadata (owner, extended
// attributes, mode and ACLs, times, lock flags) carried over, all beneath
// open folders and onto items this job has just made.
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "native/linux/fsprim_linux.hpp"

namespace vl {

namespace {

// ---- copying ------------------------------------------------------------------

// Chunks of 4 MiB: a cancel or a fault threshold is seen within one chunk
// (a few milliseconds on a local disk), and the per-call cost is lost in
// the transfer itself.
constexpr size_t copyChunk = size_t(4) << 20;

enum class copyWay { range, sendfile, readWrite };

int readWriteChunk(int in, off_t at, int out, size_t want, ssize_t& done) {
  static thread_local std::vector<char> buf(size_t(1) << 20);
  ssize_t n = ::pread(in, buf.data(), std::min(want, buf.size()), at);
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
// `size`: the source's size when it was opened. The copy ends there rather
// than asking once more for the end: a file still growing is copied as it
// was when its copy began. The source is read at explicit offsets, so a
// descriptor handed in is read from its start whatever was read before.
int copyData(int in, int out, int64_t size, bool clone, dev_t from, dev_t to, copyCtlRec* ctl) {
  // The last pair of volumes that refused to clone, and the last that
  // refused copy_file_range (two file systems, on most kernels): a pair
  // refuses every file alike, so the next copies go straight to what works.
  struct volumePair {
    bool set = false;
    dev_t from = 0, to = 0;
    bool is(dev_t f, dev_t t) const { return set && from == f && to == t; }
  };
  thread_local volumePair refused, noRange;
  auto reached = [&](int64_t copied) {
    ctl->copied.store(copied, std::memory_order_relaxed);
    if (ctl->cancel_at > 0 && copied >= ctl->cancel_at) {
      ctl->hit.store(1);
      return true;
    }
    return false;
  };
  if (clone && !refused.is(from, to)) {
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
  // A large file is read from start to end: the kernel may read ahead
  // further than its default window (twice as far on Linux), which counts
  // when the file is not in memory. Small files are read in one call and
  // are spared the extra call.
  if (size >= int64_t(copyChunk)) (void)::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  copyWay way = clone && !noRange.is(from, to) ? copyWay::range : copyWay::sendfile;
  int64_t copied = 0;
  off_t at = 0;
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
        n = ::copy_file_range(in, &at, out, nullptr, want, 0);
        if (n < 0) e = errno;
        if (e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
          if (e != EINVAL && copied == 0) noRange = {true, from, to};
          way = copyWay::sendfile;
          continue;
        }
        break;
      case copyWay::sendfile:
        n = ::sendfile(out, in, &at, want);
        if (n < 0) e = errno;
        if (e == EINVAL || e == ENOSYS) {
          way = copyWay::readWrite;
          continue;
        }
        break;
      case copyWay::readWrite:
        e = readWriteChunk(in, at, out, want, n);
        if (n > 0) at += n;
        break;
    }
    if (e == EINTR) continue;
    if (e != 0) return e;
    if (n == 0) return 0;
    copied += n;
    if (reached(copied)) return ECANCELED;
    if (size > 0 && copied >= size) return 0;
  }
}

std::string fdPath(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

// The names of an item's extended attributes into `buf`; their length, 0
// where the file system keeps none, or -1 with errno.
ssize_t xattrNames(int fd, std::vector<char>& buf) {
  for (;;) {
    ssize_t n = ::flistxattr(fd, buf.data(), buf.size());
    if (n >= 0) return n;
    if (errno == ENOTSUP || errno == ENOSYS) return 0;
    if (errno != ERANGE) return -1;
    ssize_t want = ::flistxattr(fd, nullptr, 0);
    if (want < 0) return -1;
    buf.resize(size_t(want) + 256);
  }
}

bool isAclName(const char* name) { return std::strncmp(name, "system.posix_acl_", 17) == 0; }

// The extended attributes that travel (libattr's rule, which leaves out the
// ones tied to the item or the file system), ACLs aside: they go with the
// permissions, after the owner is set. `acl` says whether the source has an
// ACL. Goes on after a failure and returns the first.
int copyXattrs(int in, int out, bool& acl) {
  acl = false;
  static thread_local std::vector<char> names(4096), value(4096);
  ssize_t len = xattrNames(in, names);
  if (len < 0) return errno;
  int first = 0;
  for (const char* n = names.data(); n < names.data() + len; n += std::strlen(n) + 1) {
    if (isAclName(n)) {
      acl = true;
      continue;
    }
    if (attr_copy_check_permissions(n, nullptr) == 0) continue;
    ssize_t v = ::fgetxattr(in, n, value.data(), value.size());
    if (v < 0 && errno == ERANGE) {
      ssize_t want = ::fgetxattr(in, n, nullptr, 0);
      if (want >= 0) {
        value.resize(size_t(want) + 256);
        v = ::fgetxattr(in, n, value.data(), value.size());
      }
    }
    int e = v < 0 ? errno : ::fsetxattr(out, n, value.data(), size_t(v), 0) != 0 ? errno : 0;
    // Gone since the listing: nothing to carry.
    if (e == ENODATA) e = 0;
    if (e != 0 && first == 0) first = e;
  }
  return first;
}

// Whether an item may carry an ACL by what its names say (-1: unknown).
int holdsAcl(int fd) {
  static thread_local std::vector<char> names(4096);
  ssize_t len = xattrNames(fd, names);
  if (len < 0) return -1;
  for (const char* n = names.data(); n < names.data() + len; n += std::strlen(n) + 1)
    if (isAclName(n)) return 1;
  return 0;
}

// Owner, extended attributes, mode and ACLs, times, flags. The owner comes
// first: a change of owner clears the set-id bits and the file
// capabilities, which the steps after it then set again. `all` false leaves
// out what a file system may refuse (extended attributes, ACLs); a folder
// carries on after a failed step (`keepGoing`) so that its mode and times
// still land, and reports the first failure.
// `plain`: the copy is known to carry no ACL of its own (none inherited from
// its folder), so a source without one needs its mode alone.
int copyMeta(int in, int out, const StatInfo& st, bool all, bool keepGoing, bool plain,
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
  bool chowned = !owned && ::geteuid() == 0;
  if (chowned) (void)::fchown(out, st.stx_uid, st.stx_gid);
  bool acl = true;
  if (all && !step(copyXattrs(in, out, acl))) return first;
  bool aclSet = all && (acl || !plain);
  if (aclSet &&
      !step(perm_copy_fd(fdPath(in).c_str(), in, fdPath(out).c_str(), out, nullptr) != 0
                ? (errno ? errno : EIO)
                : 0))
    return first;
  // A file made with the source's mode (nothing changed it since) keeps it.
  bool modeHeld = made && !chowned && !aclSet && (made->stx_mask & STATX_MODE) &&
                  (made->stx_mode & 07777) == (st.stx_mode & 07777);
  if (!modeHeld && !step(::fchmod(out, st.stx_mode & 07777) != 0 ? errno : 0)) return first;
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

// `given`: the source already open for reading (the item `info`
// describes); it stays open.
int copyFile(const At& src, const At& dst, const StatInfo& info, bool clone, bool dataOnly,
             copyCtlRec* ctl, StatInfo* madeOut = nullptr, int given = -1) {
  Fd own;
  StatInfo opened = info;
  if (given < 0) {
    own = Fd(::openat(src.fd(), src.n(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!own.ok()) return errno;
    if (int e = statFd(own.get(), opened)) return e;
    if (!sameItem(opened, info) || !S_ISREG(opened.stx_mode)) return ESTALE;
  }
  int in = given < 0 ? own.get() : given;
  // Made with the source's permissions plus owner read and write (the
  // extended attributes need the latter), less the special bits and write
  // access for others, which come (if at all) once the data is in; for most
  // files that is already the final mode.
  Fd out(::openat(dst.fd(), dst.n(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  (opened.stx_mode & 0755) | 0600));
  if (!out.ok()) return errno;
  StatInfo made{};
  int e = statFd(out.get(), made);
  if (e == 0)
    e = copyData(in, out.get(), int64_t(opened.stx_size), clone, devOf(opened), devOf(made),
                 ctl);
  if (e == 0)
    e = copyMeta(in, out.get(), opened, !dataOnly, false, dst.from && !dst.from->givesAcl(),
                 &made);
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

fsResult<> copyLeafExcl(const SafePath& src, const SafePath& tmpDst, bool clone, copyCtl* ctl,
                        std::string_view token, const heldFolder* a, const heldFolder* b,
                        const StatInfo* seen, StatInfo* made, int srcFd) {
  if (made) made->stx_mask = 0;
  // An open source is the item `seen` describes, nothing else.
  if (srcFd >= 0 && (!seen || !S_ISREG(seen->stx_mode))) return zeroFail();
  if (src.IsZero() || tmpDst.IsZero() || !ctl) return zeroFail();
  if (!isOwnTempName(tmpDst.Name(), token))
    return plainFail(
        fmt::format("fsprim: 복사 대상은 이 작업의 임시 이름이어야 한다: {}", tmpDst.Name()));
  int e = copyVia(src.String().c_str(), tmpDst.String().c_str(), clone, 0, ctl->rec(), a, b,
                  seen, made, srcFd);
  if (e == EOPNOTSUPP) {
    // The destination refused extended attributes or ACLs. The copy removed
    // what it had made; anything still there is not its own.
    At at;
    StatInfo info{};
    if (parentAt(tmpDst.String(), at, a, b) == 0 && lstatInfoAt(at.fd(), at.n(), info) == 0)
      if (auto r = removeOwnTemp(tmpDst, entryID(info), token); !r) return r;
    e = copyVia(src.String().c_str(), tmpDst.String().c_str(), clone, 1, ctl->rec(), a, b,
                seen, made, srcFd);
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

namespace {

int lchflagsVia(const char* path, const char* id, uint32_t flags, const heldFolder* in) {
  At at;
  if (int e = parentAt(path, at, in)) return e;
  StatInfo info{};
  if (int e = lstatInfoAt(at.fd(), at.n(), info)) return e;
  if (!id || entryID(info) != id) return ESTALE;
  unsigned want = toFsFlags(flags);
  if (!S_ISREG(info.stx_mode) && !S_ISDIR(info.stx_mode)) return want ? EOPNOTSUPP : 0;
  Fd fd;
  if (int e = openFlaggable(at.fd(), at.n(), info, fd)) return e;
  return setLockFlagsFd(fd.get(), want);
}

}  // namespace

fsResult<> copyDirMeta(const heldFolder& src, const heldFolder& dst) {
  if (src.fd() < 0 || dst.fd() < 0) return zeroFail();
  // Metadata goes through descriptors opened for reading, not bare handles.
  if (!src.listable() || !dst.listable()) return sysFail(EBADF, "copyfile", dst.real());
  // The source as it was opened, before the walk's reading touched its
  // access time.
  if (int e = copyMeta(src.fd(), dst.fd(), src.info(), true, true, holdsAcl(dst.fd()) == 0))
    return sysFail(e, "copyfile", dst.real());
  return {};
}

fsResult<> setItemFlags(const SafePath& item, std::string_view id, uint32_t flags,
                        const heldFolder* in) {
  if (item.IsZero()) return zeroFail();
  std::string want(id);
  int e = lchflagsVia(item.String().c_str(), want.c_str(), flags, in);
  if (e == ESTALE) return plainFail(fmt::format("fsprim: 플래그 대상이 바뀌었다: {}", item.String()));
  if (e != 0) return sysFail(e, "lchflags", item.String());
  return {};
}

int copyVia(const char* src, const char* dst, int clone, int dataOnly, copyCtlRec* ctl,
            const heldFolder* a, const heldFolder* b, const StatInfo* seen, StatInfo* made,
            int srcFd) {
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
    int e = vl::copyFile(s, d, *seen, clone != 0, dataOnly != 0, ctl, made, srcFd);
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

using vl::At;
using vl::Fd;

extern "C" {

int vl_fsprim_copy(const char* src, const char* dst, int clone, int dataOnly,
                   vl::copyCtlRec* ctl) {
  return vl::copyVia(src, dst, clone, dataOnly, ctl, nullptr, nullptr);
}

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
  return vl::copyMeta(in.get(), out.get(), st, true, true, false);
}

int vl_fsprim_lchflags(const char* path, const char* id, uint32_t flags) {
  return vl::lchflagsVia(path, id, flags, nullptr);
}

}  // extern "C"
