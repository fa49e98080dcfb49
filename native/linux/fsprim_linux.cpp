// The file-system primitives on Linux. Everything happens beneath an open
// parent folder: the parent is opened refusing every link on its path, the
// item is reached by its one name, and its identity is checked on what was
// opened before anything is changed. Copying is in fsprim_copy_linux.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "native/linux/fsprim_linux.hpp"

namespace vl {

namespace {

// One step of openNoLinks: a path short enough for one call, beneath `at`.
int openOneNoLinks(int at, const char* path, int flags) {
  open_how how{};
  // No O_NOFOLLOW here: with it a link at the end would be opened as itself
  // (O_PATH) or refused as "not a folder"; without it the resolve rule
  // refuses it as a link.
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, at, path, &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == E2BIG))
    fd = ::openat(at, path, flags | O_CLOEXEC | O_NOFOLLOW);
  return static_cast<int>(fd);
}

}  // namespace

// The paths handed in came out of link resolution, so a link met on the way
// now was put there since: refuse it. Kernels without openat2 get the last
// component checked at least. A path longer than one call takes (a deep
// tree) is opened a stretch at a time, each beneath the folder the stretch
// before it opened, under the same rule.
int openNoLinks(const std::string& path, int flags) {
  constexpr std::size_t stretch = 3072;
  Fd at;
  std::size_t from = 0;
  while (path.size() - from >= PATH_MAX) {
    std::size_t cut = path.rfind('/', from + stretch);
    if (cut == std::string::npos || cut <= from) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::string head = path.substr(from, cut - from);
    int fd = openOneNoLinks(at.ok() ? at.get() : AT_FDCWD, head.c_str(), O_PATH | O_DIRECTORY);
    if (fd < 0) return -1;
    at = Fd(fd);
    from = cut + 1;
  }
  return openOneNoLinks(at.ok() ? at.get() : AT_FDCWD, path.c_str() + from, flags);
}

int parentAt(std::string_view real, At& out, const heldFolder* a, const heldFolder* b) {
  std::string_view name = baseOf(real);
  if (real.empty() || real[0] != '/' || name == "/" || name.empty()) return EINVAL;
  out.name = std::string(name);
  for (const heldFolder* h : {a, b}) {
    if (h && h->holds(real)) {
      out.held = h->fd();
      out.from = h;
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

unsigned toFsFlags(uint32_t flags) {
  return ((flags & flagLocked) ? FS_IMMUTABLE_FL : 0u) | ((flags & flagAppend) ? FS_APPEND_FL : 0u);
}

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

int openFlaggable(int dir, const char* name, const StatInfo& info, Fd& out) {
  if (!S_ISREG(info.stx_mode) && !S_ISDIR(info.stx_mode)) return EOPNOTSUPP;
  out = Fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!out.ok()) return errno;
  StatInfo now{};
  if (int e = statFd(out.get(), now)) return e;
  return sameItem(now, info) ? 0 : ESTALE;
}

void clearLockFlagsAt(int dir, const char* name, const StatInfo& info) {
  if (!(itemFlagsOf(info) & lockFlags)) return;
  Fd fd;
  if (openFlaggable(dir, name, info, fd) == 0) setLockFlagsFd(fd.get(), 0);
}

void removeMade(int dir, const char* name, const StatInfo& made) {
  StatInfo now{};
  if (lstatInfoAt(dir, name, now) != 0 || !sameItem(now, made)) return;
  clearLockFlagsAt(dir, name, now);
  ::unlinkat(dir, name, 0);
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

std::unexpected<fsErr> sysFail(int no, std::string op, std::string path) {
  return std::unexpected(fsErr{no, std::move(op), std::move(path), {}, {}, false});
}
std::unexpected<fsErr> plainFail(std::string text) {
  return std::unexpected(fsErr{0, {}, {}, std::move(text), {}, false});
}
std::unexpected<fsErr> zeroFail() { return plainFail(std::string(errZeroSafePath)); }

std::expected<At, fsErr> reach(const SafePath& p, std::string_view op, const heldFolder* a,
                               const heldFolder* b) {
  At at;
  if (int e = parentAt(p.String(), at, a, b)) return sysFail(e, std::string(op), p.String());
  return at;
}

// ---- held folders -----------------------------------------------------------------

heldFolder::heldFolder(heldFolder&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), listable_(o.listable_), givesAcl_(o.givesAcl_),
      real_(std::move(o.real_)), info_(o.info_) {}

heldFolder& heldFolder::operator=(heldFolder&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    listable_ = o.listable_;
    givesAcl_ = o.givesAcl_;
    real_ = std::move(o.real_);
    info_ = o.info_;
  }
  return *this;
}

heldFolder::~heldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

fsResult<heldFolder> heldFolder::open(const SafePath& dir) { return openIn(nullptr, dir); }

fsResult<heldFolder> heldFolder::openIn(const heldFolder* parent, const SafePath& dir,
                                        const StatInfo* expect) {
  if (dir.IsZero()) return zeroFail();
  heldFolder h;
  bool beneath = parent && parent->holds(dir.String());
  std::string name(baseOf(dir.String()));
  auto openAs = [&](int flags) {
    if (beneath)
      return ::openat(parent->fd(), name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return openNoLinks(dir.String(), flags | O_DIRECTORY);
  };
  h.fd_ = openAs(O_RDONLY);
  h.listable_ = h.fd_ >= 0;
  // A folder its owner may not read can still be written into.
  if (h.fd_ < 0 && errno == EACCES) h.fd_ = openAs(O_PATH);
  if (h.fd_ < 0) return sysFail(errno, "open", dir.String());
  if (int e = statFd(h.fd_, h.info_)) return sysFail(e, "statx", dir.String());
  if (expect && !sameItem(h.info_, *expect)) return sysFail(ESTALE, "open", dir.String());
  h.real_ = dir.String();
  return h;
}

bool heldFolder::givesAcl() const {
  if (givesAcl_ < 0) {
    // Only a default ACL passes on to what is made in the folder; a folder
    // held without read access cannot be asked, and counts as giving one.
    ssize_t n = ::fgetxattr(fd_, "system.posix_acl_default", nullptr, 0);
    givesAcl_ = n >= 0 || (errno != ENODATA && errno != ENOTSUP) ? 1 : 0;
  }
  return givesAcl_ != 0;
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

fsResult<> createDir(const SafePath& dst, mode_t perm, const heldFolder* in) {
  if (dst.IsZero()) return zeroFail();
  auto d = reach(dst, "mkdir", in);
  if (!d) return std::unexpected(d.error());
  if (::mkdirat(d->fd(), d->n(), perm & 07777) != 0)
    return sysFail(errno, "mkdir", dst.String());
  return {};
}
fsResult<> unlinkMovedSource(const SafePath& src, std::string_view srcID, const SafePath& dst,
                             const heldFolder* a, const heldFolder* b) {
  if (src.IsZero() || dst.IsZero()) return zeroFail();
  auto s = reach(src, "lstat", a, b);
  if (!s) return std::unexpected(s.error());
  StatInfo si{};
  if (int e = lstatInfoAt(s->fd(), s->n(), si)) return sysFail(e, "lstat", src.String());
  if (S_ISDIR(si.stx_mode)) return sysFail(EISDIR, "unlinkMovedSource", src.String());
  if (srcID.empty() || entryID(si) != srcID)
    return std::unexpected(fsErr{0, {}, {}, {}, errCode(Code::E_STALE, src.Shown()), false});
  StatInfo di{};
  int e = 0;
  At d;
  if ((e = parentAt(dst.String(), d, a, b)) == 0) e = lstatInfoAt(d.fd(), d.n(), di);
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

fsResult<> rmdirEmpty(const SafePath& dir, const heldFolder* in) {
  if (dir.IsZero()) return zeroFail();
  auto d = reach(dir, "lstat", in);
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

}  // namespace vl

extern "C" {

char* vl_fsprim_nfc(const char* text) {
  if (!text) return nullptr;
  return reinterpret_cast<char*>(utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(text)));
}

}  // extern "C"
