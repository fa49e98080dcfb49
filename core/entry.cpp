/*
 * Turns statx results into the Entry records a listing shows: an id as "dev:ino", kind, times in
 * milliseconds, hidden and read-only flags, extension, package status, link target and a folder
 * label. lstatInfo and statEntry stat without following links, and entryFromInfo then follows a
 * link with a separate stat to describe its target. A label comes from matching the name against
 * the user folders and then the fixed root folders. In test mode the user folders are those of the
 * jail home, and otherwise they come from a user-dirs list cached for two seconds. A name match
 * counts only when the listed item has the same device and inode as the folder.
 */
#include "core/entry.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/app.hpp"
#include "core/native.hpp"

namespace vl {

namespace {

// No-follow, so a link describes itself; AT_NO_AUTOMOUNT keeps the stat from triggering a mount.
constexpr unsigned statxFlagsNoFollow = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

bool sameObject(const struct stat& st, const StatInfo& info) {
  return st.st_dev == devOf(info) && st.st_ino == info.stx_ino;
}

// Truncates to whole milliseconds: tv_sec 2 with tv_nsec 345678901 gives 2000 + 345 = 2345.
int64_t toMs(const struct statx_timestamp& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

int lstatInfo(const std::string& path, StatInfo& out) {
  return lstatInfoAt(AT_FDCWD, path.c_str(), out);
}

int lstatInfoAt(int dirfd, const char* name, StatInfo& out) {
  // Returns errno on failure and 0 on success, so a caller can test the result as a bool.
  if (::statx(dirfd, name, statxFlagsNoFollow, entryStatxMask, &out) != 0) return errno;
  return 0;
}

dev_t devOf(const StatInfo& info) { return makedev(info.stx_dev_major, info.stx_dev_minor); }

std::string entryID(const StatInfo& info) {
  // No id when the kernel did not report the inode. Otherwise device 2049 and inode 131 give
  // "2049:131".
  if (!(info.stx_mask & STATX_INO)) return {};
  std::string s = fmt::format_int(static_cast<unsigned long long>(devOf(info))).str();
  s += ':';
  s += fmt::format_int(static_cast<unsigned long long>(info.stx_ino)).str();
  return s;
}

// The struct stat form always has an inode, so it skips the mask check.
std::string entryID(const struct stat& st) {
  std::string s = fmt::format_int(static_cast<unsigned long long>(st.st_dev)).str();
  s += ':';
  s += fmt::format_int(static_cast<unsigned long long>(st.st_ino)).str();
  return s;
}

// Only a leading dot hides a name; the info argument is not used.
bool isHiddenInfo(std::string_view name, const StatInfo& /*info*/) {
  return !name.empty() && name[0] == '.';
}

bool isImmutable(const StatInfo& info) {
  // Both the mask and the flag are needed: the bit counts only where the file system reports that
  // attribute.
  return (info.stx_attributes_mask & STATX_ATTR_IMMUTABLE) &&
         (info.stx_attributes & STATX_ATTR_IMMUTABLE);
}

int64_t mtimeMs(const StatInfo& info) { return toMs(info.stx_mtime); }

int64_t birthMs(const StatInfo& info) {
  // Falls back to mtime when no birth time was reported, so the value is always filled.
  return (info.stx_mask & STATX_BTIME) ? toMs(info.stx_btime) : toMs(info.stx_mtime);
}

std::string extOf(std::string_view name) {
  auto dot = name.rfind('.');
  // ".bashrc" (dot at 0), "name." (trailing dot) and "README" all yield empty. "a.tar.GZ" yields
  // "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string e(name.substr(dot + 1));
  // ASCII only: the extensions that matter are ASCII, and a per-byte fold
  // must not break multi-byte UTF-8.
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return e;
}

EntryKind kindOf(const StatInfo& info) {
  const auto m = info.stx_mode;
  // Link is checked first because the mode comes from a no-follow stat.
  if (S_ISLNK(m)) return "link";
  if (S_ISDIR(m)) return "dir";
  if (S_ISREG(m)) return "file";
  return "other";
}

std::expected<Entry, int> statEntry(const App& app, const SafePath& p) {
  // A zero path is refused with EINVAL before any system call.
  if (p.IsZero()) return std::unexpected(EINVAL);
  StatInfo info{};
  if (int e = lstatInfo(p.String(), info)) return std::unexpected(e);
  return entryFromInfo(app, p, info);
}

namespace {
// The link's text exactly as stored; empty when it cannot be read.
std::string readLinkText(const std::string& path, uint64_t sizeHint) {
  // readlink does not add a terminator. A hint of 10 gives an 11-byte buffer, and a 10-byte result
  // fits with room to spare. Hints of 0 or 65536 and above start at 256.
  std::string buf(sizeHint > 0 && sizeHint < 65536 ? sizeHint + 1 : 256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return {};
    // A result that fills the whole buffer may have been cut, so only a shorter one is accepted.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    // Doubling stops at 1 MiB, and the text is then reported as unreadable.
    if (buf.size() >= 1 << 20) return {};
    buf.resize(buf.size() * 2);
  }
}
}  // namespace

Entry entryFromInfo(const App& app, const SafePath& p, const StatInfo& info) {
  Entry e;
  e.name = std::string(p.Name());
  e.path = p.Shown();
  e.id = entryID(info);
  e.kind = kindOf(info);
  e.mtimeMs = mtimeMs(info);
  e.btimeMs = birthMs(info);
  e.hidden = isHiddenInfo(e.name, info);
  // Without the owner write bit the item is read-only. With it, the item is read-only only when it
  // is immutable.
  e.readOnly = (info.stx_mode & S_IWUSR) ? isImmutable(info) : true;
  const auto m = info.stx_mode;
  if (S_ISDIR(m)) {
    std::string ext = extOf(e.name);
    // A folder with an extension is asked about only when a native layer exists. A package then
    // keeps its ext and is not shown as a folder.
    if (!ext.empty() && app.native && app.native->IsPackage(p.String())) {
      e.pkg = true;
      e.ext = std::move(ext);
    }
    e.isDir = !e.pkg;
  } else if (S_ISREG(m)) {
    e.size = static_cast<int64_t>(info.stx_size);
    // Any of the three execute bits marks a regular file executable.
    e.exec = (m & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    e.ext = extOf(e.name);
  } else if (S_ISLNK(m)) {
    // A link's extension comes from the link's own name, not its target's.
    e.ext = extOf(e.name);
    e.linkTarget = readLinkText(p.String(), info.stx_size);
    struct stat t {};
    // This stat follows the link, so a missing target marks the link broken, and a file target
    // supplies the size.
    if (::stat(p.String().c_str(), &t) != 0) {
      e.broken = true;
    } else if (S_ISDIR(t.st_mode)) {
      // pkg describes the item, which is a link: a link to a package is
      // neither a folder nor a package to the page.
      e.isDir = !isPackageDir(app, p.String());
    } else if (S_ISREG(t.st_mode)) {
      e.size = static_cast<int64_t>(t.st_size);
    }
  }
  e.label = labelFor(app, e.name, &info);
  return e;
}

// ---- packages -----------------------------------------------------------------------

bool isPackageExt(std::string_view lowerExt) {
  for (auto e : packageExts)
    if (e == lowerExt) return true;
  return false;
}

bool isPackageDir(const App& app, std::string_view path) {
  if (!app.native) return false;
  // The path is fully resolved first, so a link's target name and location decide.
  auto r = resolveAll(path);
  if (!r) return false;
  // A resolved name with no extension is never a package, and the native layer is not asked.
  if (extOf(baseOf(*r)).empty()) return false;
  return app.native->IsPackage(*r);
}

// ---- labels -------------------------------------------------------------------------

namespace {

// The user folders of the real home, read again at most every couple of
// seconds: labelFor runs once per listed name, and a user-dirs.dirs read per
// name would cost more than the whole listing.
struct UserDirsCache {
  // Guards the other three fields, which are read and replaced together.
  std::mutex mu;
  std::string home;
  std::chrono::steady_clock::time_point at{};
  std::shared_ptr<const UserDirs> dirs;
};

std::shared_ptr<const UserDirs> cachedUserDirs(const App& app) {
  static UserDirsCache cache;
  constexpr auto maxAge = std::chrono::seconds(2);
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lk(cache.mu);
    // Reused only when it is younger than two seconds and was read for the same home, so a changed
    // Home forces a new read.
    if (cache.dirs && cache.home == app.Home && now - cache.at < maxAge) return cache.dirs;
  }
  // The read happens outside the lock, so two callers may both read. The last store wins, and each
  // caller returns the list it read.
  auto fresh = std::make_shared<const UserDirs>(userDirs(app));
  std::lock_guard lk(cache.mu);
  cache.home = app.Home;
  cache.at = now;
  cache.dirs = fresh;
  return fresh;
}

bool statIsSame(const std::string& path, const StatInfo& info) {
  struct stat st {};
  // Follows path and compares device and inode with the listed item, so a matching name alone
  // never earns a label.
  return ::stat(path.c_str(), &st) == 0 && sameObject(st, info);
}

}  // namespace

std::string labelFor(const App& app, std::string_view name, const StatInfo* info) {
  // With no stat info there is nothing to compare, so no label.
  if (!info) return {};
  if (!app.Home.empty()) {
    if (app.TestMode) {
      // The jail is the home folder; its own Desktop ... Movies are the
      // user folders, so the name decides before any string is built.
      for (std::size_t i = 0; i < userFolderNames.size(); ++i)
        if (name == userFolderNames[i] && statIsSame(joinPath(app.Home, name), *info))
          return std::string(homeFolderLabels[i]);
    } else {
      auto dirs = cachedUserDirs(app);
      // Index i of the user-dirs list also indexes homeFolderLabels, so both must keep the same
      // order. Empty entries are skipped.
      for (std::size_t i = 0; i < dirs->size(); ++i) {
        const std::string& d = (*dirs)[i];
        if (!d.empty() && baseOf(d) == name && statIsSame(d, *info))
          return std::string(homeFolderLabels[i]);
      }
    }
  }
  // Root folders are tried last, and also when Home is empty.
  for (const auto& [path, label] : rootFolderLabels)
    if (baseOf(path) == name && statIsSame(std::string(path), *info)) return std::string(label);
  return {};
}

std::string labelForPath(const App& app, std::string_view resolved) {
  StatInfo info{};
  // A path that cannot be stat'ed gets no label.
  if (lstatInfo(std::string(resolved), info) != 0) return {};
  return labelFor(app, baseOf(resolved), &info);
}

}  // namespace vl
