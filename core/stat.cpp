/*
 * Serves the smaller read commands: details of single items, the sub-folders of one folder,
 * resolving and completing typed locations, and the trash listing, plus choosing where a window
 * starts. Each handler first turns its input into a checked path through the safe-path helpers. It
 * then reads the folder with readdir and examines each child through fstatat-style calls on the
 * open folder's descriptor, and fills a result struct. Folder reads for fs.children and
 * fs.complete go through readableDir, which records the read and applies test mode's simulated
 * refusal before any listing. Owner names are cached for the whole process under one mutex, and
 * the Registrar object at the end ties each command to its handler.
 */
#include "core/stat.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/entry.hpp"
#include "core/listing.hpp"
#include "core/native.hpp"
#include "core/pathsafe.hpp"
#include "core/perm.hpp"
#include "core/text.hpp"

namespace vl {

namespace {

// The detail text given when relative input arrives without a cwd, shared by expandInput and
// fsComplete.
constexpr std::string_view relativeNeedsCwd = "상대 경로에는 현재 위치가 필요하다";

bool readOnlyOf(const StatInfo& info) {
  // An item without the owner write bit is read-only outright; only when that bit is set does
  // isImmutable decide.
  return (info.stx_mode & S_IWUSR) ? isImmutable(info) : true;
}

bool isPackageNamed(const App& app, std::string_view name, const std::string& path) {
  // The cheap name test runs first, so only a name with an extension reaches isPackageDir; a
  // folder without an extension is never treated as a package here.
  return !extOf(name).empty() && isPackageDir(app, path);
}

void noteRead(App& app, std::string_view op, std::string_view shown, std::string_view real) {
  // Without a protectedReads service the read simply goes unrecorded; the note carries the path as
  // given beside its resolved form.
  if (auto reads = app.getService<protectedReads>()) reads->noteDirRead(op, {shown, real});
}

// The folder behind a typed or sent path, validated and recorded as read;
// test mode's simulated privacy refusal applies as it does to listings.
std::expected<SafePath, Err> readableDir(App& app, std::string_view op, const std::string& path) {
  auto sp = safeDir(app, path);
  if (!sp) return sp;
  noteRead(app, op, path, sp->String());
  // The refusal comes after the note, so a refused folder is still recorded; it is reported as
  // EPERM against the path as given.
  if (app.TestMode && fakeTCCDenied(app, sp->String()))
    return std::unexpected(toDirReadErr(EPERM, path, true));
  return sp;
}

std::string uidText(uint32_t uid) { return std::to_string(uid); }

}  // namespace

// ---- fs.stat ------------------------------------------------------------------------

std::string modeString(uint32_t mode) {
  // Starting from all dashes means an unlisted file type and every unset permission bit stay '-'.
  std::string s(10, '-');
  switch (mode & S_IFMT) {
    case S_IFDIR: s[0] = 'd'; break;
    case S_IFLNK: s[0] = 'l'; break;
    case S_IFIFO: s[0] = 'p'; break;
    case S_IFCHR: s[0] = 'c'; break;
    case S_IFBLK: s[0] = 'b'; break;
    case S_IFSOCK: s[0] = 's'; break;
    default: break;
  }
  static constexpr char letters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (0400u >> i)) s[1 + i] = letters[i];
  // A special bit takes over the execute slot at index 3, 6 or 9: lowercase when execute was set,
  // uppercase when not, so 04644 gives -rwSr--r-- and 04755 gives -rwsr-xr-x.
  auto special = [&](std::size_t at, uint32_t bit, char withX, char withoutX) {
    if (mode & bit) s[at] = s[at] == 'x' ? withX : withoutX;
  };
  special(3, S_ISUID, 's', 'S');
  special(6, S_ISGID, 's', 'S');
  special(9, S_ISVTX, 't', 'T');
  return s;
}

std::string ownerName(uint32_t uid) {
  static std::mutex ownerMu;
  static std::unordered_map<uint32_t, std::string> ownerCache;
  // The lock is held across getpwuid_r as well, so concurrent lookups of new ids run one at a
  // time.
  std::lock_guard lk(ownerMu);
  // Failed lookups are cached too, as the decimal text, so an id without a user is looked up only
  // once.
  if (auto it = ownerCache.find(uid); it != ownerCache.end()) return it->second;
  std::string name;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit; a 16384-byte buffer is used then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  for (;;) {
    int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    // ERANGE means the buffer was too small: it doubles while under 1 MiB, after which the loop
    // gives up and the decimal id is used. Any other error, or no entry, also leaves found null.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    break;
  }
  // An entry with an empty name counts the same as no entry.
  if (found && found->pw_name && *found->pw_name) name = found->pw_name;
  if (name.empty()) name = uidText(uid);
  ownerCache.emplace(uid, name);
  return name;
}

std::expected<FsStatResult, Err> fsStat(App& app, const FsStatArgs& args) {
  // Only an oversized request fails as a whole; below the cap each path succeeds or fails on its
  // own in errors.
  if (args.paths.size() > statMaxPaths)
    return std::unexpected(errDetail(Code::E_INVALID_ARG, "", "paths 는 {}개 이하", statMaxPaths));
  FsStatResult r;
  for (const auto& path : args.paths) {
    auto sp = safeItem(app, path);
    if (!sp) {
      Err e = std::move(sp.error());
      // The error is keyed to the path as the caller sent it, and the loop goes on to the next
      // path.
      if (e.path.empty()) e.path = path;
      r.errors.push_back(PathErr{path, std::move(e)});
      continue;
    }
    StatInfo info;
    if (int e = lstatInfo(sp->String(), info); e != 0) {
      r.errors.push_back(PathErr{path, toErr(e, path)});
      continue;
    }
    StatItem item;
    item.entry = entryFromInfo(app, *sp, info);
    item.mode = modeString(info.stx_mode);
    // Optional fields are set only when the statx mask reports them. For example, 12 s and
    // 345678901 ns give 12345 ms.
    if (info.stx_mask & STATX_ATIME)
      item.atimeMs = static_cast<int64_t>(info.stx_atime.tv_sec) * 1000 + info.stx_atime.tv_nsec / 1000000;
    // stx_blocks counts 512-byte units whatever the file system's block size, so 8 blocks is 4096
    // bytes.
    if (info.stx_mask & STATX_BLOCKS) item.allocSize = static_cast<int64_t>(info.stx_blocks) * 512;
    if (info.stx_mask & STATX_UID) item.owner = ownerName(info.stx_uid);
    r.items.push_back(std::move(item));
  }
  return r;
}

// ---- fs.children ----------------------------------------------------------------------

std::expected<FsChildrenResult, Err> fsChildren(App& app, const FsChildrenArgs& args) {
  // Test mode decides how folder read errors are worded through toDirReadErr.
  const bool privacy = app.TestMode;
  auto sp = readableDir(app, "fs.children", args.path);
  if (!sp) return std::unexpected(std::move(sp.error()));
  auto d = openListedFolder(sp->String());
  if (!d) return std::unexpected(toDirReadErr(d.error(), args.path, privacy));
  // Children are examined relative to this descriptor, so every lookup stays within the folder
  // that was opened.
  const int fd = ::dirfd(d->get());

  // Each kept child carries its folded sort key, so folding happens once per child rather than on
  // every comparison.
  struct Kept {
    std::string key;
    ChildDir dir;
  };
  std::vector<Kept> kept;
  for (;;) {
    // A null readdir means either the end or a failure, and only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* de = ::readdir(d->get());
    if (!de) {
      // A failure after children were found still shows what was found.
      if (errno != 0 && kept.empty())
        return std::unexpected(toDirReadErr(errno, args.path, privacy));
      break;
    }
    std::string_view name(de->d_name);
    if (!listableName(name)) continue;
    // Some file systems leave the type out of the directory entry; those
    // entries are judged by their lstat like any other.
    if (de->d_type != DT_DIR && de->d_type != DT_LNK && de->d_type != DT_UNKNOWN) continue;
    StatInfo info;
    // A child that vanished or cannot be read is skipped without error.
    if (lstatInfoAt(fd, de->d_name, info) != 0) continue;
    if (!args.showHidden && isHiddenInfo(name, info)) continue;
    auto child = sp->joinListed(name);
    if (!child) continue;
    bool folder = S_ISDIR(info.stx_mode);
    // A symbolic link counts as a folder when fstatat, following it, finds a directory; a broken
    // link or a link to a file is dropped.
    if (!folder && S_ISLNK(info.stx_mode)) {
      struct stat st {};
      folder = ::fstatat(fd, de->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    // Package directories are left out even though they are folders.
    if (!folder || isPackageNamed(app, name, child->String())) continue;
    ChildDir c;
    c.name = std::string(name);
    c.label = labelFor(app, name, &info);
    c.path = child->Shown();
    c.readOnly = readOnlyOf(info);
    // The sort uses the folded label when there is one, else the folded name, so the order follows
    // what is shown, ignoring case.
    std::string key = foldName(c.label.empty() ? c.name : c.label);
    kept.push_back(Kept{std::move(key), std::move(c)});
  }
  // stable_sort keeps readdir order among equal keys, such as two names that differ only in case.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.key < b.key; });
  FsChildrenResult r;
  r.dirs.reserve(kept.size());
  for (auto& k : kept) r.dirs.push_back(std::move(k.dir));
  return r;
}

// ---- typed locations ------------------------------------------------------------------

std::expected<std::string, Err> expandInput(const App& app, std::string_view input,
                                            const std::optional<std::string>& cwd) {
  // raw keeps the untrimmed input for error reports.
  const std::string raw(input);
  std::string_view text = trimSpace(input);
  // Blank, over-long (more than 4096 bytes after trimming), NUL-bearing or invalid UTF-8 input is
  // refused; the NUL and UTF-8 checks look at the untrimmed text.
  if (text.empty() || input.find('\0') != std::string_view::npos || !isValidUtf8(input) ||
      text.size() > 4096)
    return std::unexpected(errCode(Code::E_PATH_INVALID, raw));
  if (!text.empty() && text[0] == '~' && app.Home.empty())
    return std::unexpected(errCode(Code::E_PATH_INVALID, raw));

  std::string abs;
  // Only "~" and "~/..." expand. Other text starting with "~", such as "~x", falls through to the
  // relative branch and is joined to cwd.
  if (text == "~") {
    abs = app.Home;
  } else if (text.starts_with("~/")) {
    // substr(1) keeps the slash, so "~/a" becomes Home + "/a".
    abs = app.Home + std::string(text.substr(1));
  } else if (text[0] == '/') {
    abs = std::string(text);
  } else {
    if (!cwd) return std::unexpected(errDetail(Code::E_PATH_INVALID, raw, "{}", relativeNeedsCwd));
    // The cwd must pass validatePath itself before anything is joined to it.
    if (auto e = validatePath(*cwd)) return std::unexpected(std::move(*e));
    abs = *cwd + "/" + std::string(text);
  }
  std::string clean = cleanPath(abs);
  // Validation runs after cleanPath, so it judges the normalized path.
  if (auto e = validatePath(clean)) return std::unexpected(std::move(*e));
  return clean;
}

std::expected<FsResolveResult, Err> fsResolve(App& app, const FsResolveArgs& args) {
  auto expanded = expandInput(app, args.input, args.cwd);
  if (!expanded) return std::unexpected(std::move(expanded.error()));
  // ::stat below follows symbolic links, so a link to a folder reports isDir.
  auto sp = safeFollow(app, *expanded);
  if (!sp) return std::unexpected(std::move(sp.error()));
  struct stat st {};
  if (::stat(sp->String().c_str(), &st) != 0) return std::unexpected(toErr(errno, *expanded));
  FsResolveResult r;
  // The answer keeps the expanded text rather than the followed path, so the address bar shows
  // what was typed.
  r.path = *expanded;
  // A package directory reports isDir false, the same as a file.
  r.isDir = S_ISDIR(st.st_mode) && !isPackageNamed(app, baseOf(sp->String()), sp->String());
  return r;
}

std::expected<FsCompleteResult, Err> fsComplete(App& app, const FsCompleteArgs& args) {
  const bool privacy = app.TestMode;
  std::string_view text = trimSpace(args.input);
  std::string folderPart;
  std::string_view prefix;
  // Splits the input at its last slash into the folder to list and the prefix to match: "~/Doc"
  // gives folder "~/" and prefix "Doc". "~" alone lists home with an empty prefix, and text with
  // no slash is matched against cwd.
  if (text == "~") {
    folderPart = "~";
  } else if (auto slash = text.rfind('/'); slash != std::string_view::npos) {
    folderPart = std::string(text.substr(0, slash + 1));
    prefix = text.substr(slash + 1);
  } else {
    if (!args.cwd)
      return std::unexpected(
          errDetail(Code::E_PATH_INVALID, args.input, "{}", relativeNeedsCwd));
    folderPart = *args.cwd;
    prefix = text;
  }
  auto base = expandInput(app, folderPart, args.cwd);
  if (!base) return std::unexpected(std::move(base.error()));
  auto sp = readableDir(app, "fs.complete", *base);
  if (!sp) return std::unexpected(std::move(sp.error()));
  auto d = openListedFolder(sp->String());
  if (!d) return std::unexpected(toDirReadErr(d.error(), *base, privacy));
  const int fd = ::dirfd(d->get());

  // The prefix is folded the same way as each name, so matching ignores case.
  const std::string want = foldName(prefix);
  // Dot-named folders are offered only when the typed prefix itself starts with a dot.
  const bool dots = prefix.starts_with(".");
  std::vector<std::pair<std::string, std::string>> found;  // folded, on disk
  for (;;) {
    errno = 0;
    const dirent* de = ::readdir(d->get());
    if (!de) {
      // Unlike fs.children, a read error fails the whole completion even after matches were found.
      if (errno != 0) return std::unexpected(toDirReadErr(errno, *base, privacy));
      break;
    }
    std::string_view name(de->d_name);
    if (!listableName(name) || (name.starts_with(".") && !dots)) continue;
    std::string key = foldName(name);
    if (!key.starts_with(want)) continue;
    struct stat st {};
    // fstatat follows links here, so links to folders are offered too.
    if (::fstatat(fd, de->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (isPackageNamed(app, name, joinPath(sp->String(), name))) continue;
    found.emplace_back(std::move(key), std::string(name));
  }
  // Pairs sort by folded name and then by on-disk name, and only then is the list cut to
  // completeMaxNames.
  std::sort(found.begin(), found.end());
  FsCompleteResult r;
  r.base = *base;
  for (std::size_t i = 0; i < found.size() && i < completeMaxNames; ++i)
    r.names.push_back(std::move(found[i].second));
  return r;
}

// ---- trash.list ---------------------------------------------------------------------

std::optional<std::string> testTrashDir(const App& app) {
  fakeNative* fake = fakeOf(app.native);
  // Only a fakeNative with a non-empty Bound yields a folder; otherwise there is no trash.
  if (!fake || fake->Bound.empty()) return std::nullopt;
  return fake->testTrashDir();
}

std::optional<std::string> homeTrashDir(const App& app) {
  if (app.Home.empty()) return std::nullopt;
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is to be ignored; it would name a different
  // folder depending on where the process was started.
  std::string base = data && data[0] == '/' ? std::string(data) : app.Home + "/.local/share";
  return cleanPath(base + "/Trash/files");
}

TrashListResult trashList(App& app) {
  // Every refusal, whatever its cause, returns this same "denied" answer.
  TrashListResult denied;
  denied.status = "denied";
  std::optional<std::string> dir;
  if (app.TestMode) {
    if (fakeTrashDenied(app)) return denied;
    dir = testTrashDir(app);
  } else {
    dir = homeTrashDir(app);
    // With a jail set, the resolved trash folder must lie inside it, or the trash is denied.
    if (dir && !app.Jail.empty() && !insideJail(app, resolveExisting(*dir))) return denied;
  }
  if (!dir) return denied;

  TrashListResult ok;
  ok.status = "ok";
  auto sp = safeDir(app, *dir);
  // In test mode a missing trash folder reads as an empty "ok" trash; any other failure to reach
  // it is "denied".
  if (!sp) return app.TestMode && sp.error().code == Code::E_NOT_FOUND ? ok : denied;
  auto d = openListedFolder(sp->String());
  if (!d) return app.TestMode && d.error() == ENOENT ? ok : denied;
  const int fd = ::dirfd(d->get());

  // A trash beyond the listing cap shows its first part without any mark,
  // as the trash view has no paging.
  while (ok.entries.size() < listMaxEntries) {
    errno = 0;
    const dirent* de = ::readdir(d->get());
    if (!de) {
      // As in fs.children, an error after entries were gathered keeps them.
      if (errno != 0 && ok.entries.empty()) return denied;
      break;
    }
    std::string_view name(de->d_name);
    if (!listableName(name)) continue;
    StatInfo info;
    if (lstatInfoAt(fd, de->d_name, info) != 0) continue;
    auto child = sp->joinListed(name);
    if (!child) continue;
    // Unlike fs.children, every kind of entry is kept and hidden names are not filtered.
    ok.entries.push_back(entryFromInfo(app, *child, info));
  }
  return ok;
}

// ---- start locations ---------------------------------------------------------------------

std::string startLocationOf(const App& app, std::string_view loc) {
  // Empty input and anything unusable fall back to vl:home; the three virtual locations pass
  // through unchanged.
  if (loc.empty()) return "vl:home";
  if (loc == "vl:home" || loc == "vl:pc" || loc == "vl:trash") return std::string(loc);
  if (auto dir = safeDir(app, loc)) return dir->Shown();
  // A path that is not a usable folder but names an existing item opens at that item's shown
  // parent.
  if (auto item = safeItem(app, loc)) {
    StatInfo info;
    if (lstatInfo(item->String(), info) == 0) {
      if (auto parent = safeDir(app, parentOf(item->Shown()))) return parent->Shown();
    }
  }
  return "vl:home";
}

namespace {
// Each lambda ignores the Call and forwards its arguments to the handler; trash.list takes none.
const Registrar statCommands([] {
  registerCmd<cmd::FsStat>(
      [](App& app, const Call&, FsStatArgs& a) -> Reply<cmd::FsStat> { return fsStat(app, a); });
  registerCmd<cmd::FsChildren>([](App& app, const Call&, FsChildrenArgs& a)
                                   -> Reply<cmd::FsChildren> { return fsChildren(app, a); });
  registerCmd<cmd::FsResolve>([](App& app, const Call&, FsResolveArgs& a)
                                  -> Reply<cmd::FsResolve> { return fsResolve(app, a); });
  registerCmd<cmd::FsComplete>([](App& app, const Call&, FsCompleteArgs& a)
                                   -> Reply<cmd::FsComplete> { return fsComplete(app, a); });
  registerCmd<cmd::TrashList>(
      [](App& app, const Call&, Empty&) -> Reply<cmd::TrashList> { return trashList(app); });
});
}  // namespace

}  // namespace vl
