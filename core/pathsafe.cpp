/*
 * Turns path text from clients into SafePath values the core may act on, and holds the text rules
 * and jail checks they rest on. Each validator checks the text with validatePath, resolves it with
 * realpath and requires the result to lie in app.Jail before minting a SafePath through
 * SafePathMint. A SafePath keeps both the resolved spelling and the client's shown spelling, and
 * Join, Dir and Name derive new ones from both. Protection and ancestry tests compare device and
 * inode rather than text, so a second spelling of a folder is still recognised. The file also
 * finds the temporary bases for the test root and parses the XDG user-folder file.
 */
#include "core/pathsafe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/app.hpp"
#include "core/entry.hpp"
#include "core/text.hpp"

namespace vl {

// The only way to a non-zero SafePath; used by the validators below.
struct SafePathMint {
  static SafePath make(std::string real, std::string shown, pathRole role) {
    return SafePath(std::move(real), std::move(shown), role);
  }
};

namespace {

// Both limits count UTF-8 bytes, not characters: a name of 100 Hangul syllables is 300 bytes and
// is refused.
constexpr std::size_t maxPathBytes = 4096;
constexpr std::size_t maxNameBytes = 255;

bool sameObject(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string strOf(std::string_view s) { return std::string(s); }

}  // namespace

// ---- text rules ---------------------------------------------------------------

std::string cleanPath(std::string_view p) {
  // Purely textual, with no file-system access. Example: "/a/./b//../c/" yields parts a, b, then
  // ".." pops b, then c, giving "/a/c"; "/.." gives "/"; "../x/.." gives ".."; an empty input
  // gives ".".
  const bool rooted = !p.empty() && p[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    std::string_view c = p.substr(i, j - i);
    i = j;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(c);  // a relative path keeps leading ".."
      continue;
    }
    parts.push_back(c);
  }
  std::string out;
  if (rooted) out = "/";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

// Textual: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
std::string_view parentOf(std::string_view p) {
  auto pos = p.rfind('/');
  if (pos == std::string_view::npos) return ".";
  if (pos == 0) return "/";
  return p.substr(0, pos);
}

std::string_view baseOf(std::string_view p) {
  if (p == "/") return "/";
  auto pos = p.rfind('/');
  return pos == std::string_view::npos ? p : p.substr(pos + 1);
}

// Example: "/" and "x" give "/x", not "//x"; an empty dir also gives "/x".
std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The path must already be canonical, so "/a/../b", "/a/" and "//a" are refused while "/" passes
// because cleanPath("/") is "/".
std::optional<Err> validatePath(std::string_view p) {
  auto bad = [&] { return errCode(Code::E_PATH_INVALID, strOf(p)); };
  if (p.empty() || p[0] != '/' || p.size() > maxPathBytes) return bad();
  if (p.find('\0') != std::string_view::npos) return bad();
  if (!isValidUtf8(p)) return bad();
  if (cleanPath(p) != p) return bad();
  return std::nullopt;
}

// Names beginning with tempMarker are refused here; joinTemp is the only join that accepts them.
std::optional<Err> validateName(std::string_view name) {
  auto bad = [] { return errCode(Code::E_NAME_INVALID); };
  if (name.empty() || name == "." || name == "..") return bad();
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return bad();
  if (name.size() > maxNameBytes) return bad();
  if (!isValidUtf8(name)) return bad();
  if (name.starts_with(tempMarker)) return bad();
  return std::nullopt;
}

// ---- the jail -----------------------------------------------------------------

bool insideJailOf(std::string_view jail, std::string_view resolved) {
  // An empty jail or "/" confines nothing. The textual prefix test needs a '/' boundary, so jail
  // "/tmp/j" does not contain "/tmp/jx".
  if (jail.empty() || jail == "/") return true;
  if (resolved == jail) return true;
  if (resolved.size() > jail.size() && resolved.starts_with(jail) && resolved[jail.size()] == '/')
    return true;
  // The text does not say; the identity walk recognises the jail under
  // another spelling (a bind mount, a second name of the same folder).
  struct stat js {};
  // If the jail itself cannot be stat'ed, nothing is inside it.
  if (::stat(std::string(jail).c_str(), &js) != 0) return false;
  std::string cur(resolved);
  if (cur.empty() || cur[0] != '/') return false;
  for (;;) {
    struct stat st {};
    // lstat keeps a link in the last component from being followed, since safeItem leaves that
    // component unresolved.
    if (::lstat(cur.c_str(), &st) == 0 && sameObject(st, js)) return true;
    if (cur == "/") return false;
    cur = std::string(parentOf(cur));
  }
}

bool insideJail(const App& app, std::string_view resolved) {
  return insideJailOf(app.Jail, resolved);
}

std::expected<std::string, int> resolveAll(std::string_view abs) {
  // A NUL would silently cut the path short at the system call.
  if (abs.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  std::string in(abs);
  // realpath with a null buffer allocates the result, and the unique_ptr frees it with std::free
  // on every path out.
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(in.c_str(), nullptr), &std::free);
  if (!r) return std::unexpected(errno);
  return std::string(r.get());
}

// Peels trailing components until a prefix resolves, then appends them again. Example: with
// /tmp/link pointing to /data and no /tmp/link/new, "/tmp/link/new/a" becomes "/data/new/a". If
// not even "/" resolves, the input comes back unchanged.
std::string resolveExisting(std::string_view abs) {
  std::string cur(abs);
  std::vector<std::string> rest;  // peeled components, last first
  for (;;) {
    if (auto r = resolveAll(cur)) {
      std::string out = std::move(*r);
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) out = joinPath(out, *it);
      return out;
    }
    while (cur.size() > 1 && cur.back() == '/') cur.pop_back();
    if (cur == "/" || cur.empty()) return std::string(abs);
    auto pos = cur.rfind('/');
    if (pos == std::string::npos) return std::string(abs);
    rest.push_back(cur.substr(pos + 1));
    cur.resize(pos == 0 ? 1 : pos);
  }
}

Err resolveErr(const App& app, int errnum, std::string_view shown) {
  // A path that cannot be resolved is still tested against the jail through its longest existing
  // prefix, so a missing item outside the jail is reported as E_OUTSIDE rather than as its errno.
  if (!app.Jail.empty() && !insideJail(app, resolveExisting(shown)))
    return errCode(Code::E_OUTSIDE, strOf(shown));
  if (errnum == ELOOP) return errDetail(Code::E_PATH_INVALID, strOf(shown), "{}", errnoText(ELOOP));
  return toErr(errnum, shown);
}

// ---- SafePath methods -----------------------------------------------------------

SafePath SafePath::joined(std::string_view name) const {
  // No validation happens here; the public joins check the name first.
  return SafePath(joinPath(real_, name), joinPath(shown_, name), roleItem);
}

std::expected<SafePath, Err> SafePath::Join(std::string_view name) const {
  if (IsZero()) return std::unexpected(errCode(Code::E_PATH_INVALID));
  if (auto e = validateName(name)) {
    e->path = joinPath(shown_, name);
    return std::unexpected(std::move(*e));
  }
  return joined(name);
}

// Used for names read from a folder listing: it refuses only what cannot be one component, so
// unlike Join it accepts overlong, non-UTF-8 and tempMarker names that already exist on disk.
std::optional<SafePath> SafePath::joinListed(std::string_view name) const {
  if (IsZero() || name.empty() || name == "." || name == "..") return std::nullopt;
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  return joined(name);
}

std::expected<SafePath, Err> SafePath::joinTemp(std::string_view name) const {
  // The whole name is at most 255 bytes, starts with tempMarker, and the rest must itself pass
  // validateName.
  bool ok = !IsZero() && name.size() <= maxNameBytes && name.starts_with(tempMarker) &&
            !validateName(name.substr(tempMarker.size()));
  if (!ok) return std::unexpected(errCode(Code::E_PATH_INVALID, shown_));
  return joined(name);
}

SafePath SafePath::Dir() const {
  if (IsZero()) return {};
  // Both spellings are cut textually, so the parent is not checked to be a folder and the Dir of
  // "/" is "/".
  return SafePath(std::string(parentOf(real_)), std::string(parentOf(shown_)), roleDir);
}

std::string_view SafePath::Name() const {
  if (IsZero()) return {};
  // Taken from the shown spelling, so it is the name the client used, not that of a link's target.
  return baseOf(shown_);
}

// ---- validators -----------------------------------------------------------------

std::expected<SafePath, Err> safeItem(const App& app, std::string_view p) {
  if (auto e = validatePath(p)) return std::unexpected(std::move(*e));
  // "/" is handled apart because it has no parent and no name to join.
  if (p == "/") {
    if (!insideJail(app, "/")) return std::unexpected(errCode(Code::E_OUTSIDE, "/"));
    return SafePathMint::make("/", "/", roleItem);
  }
  // Only the parent is resolved: the last component stays as text, so a link names itself, and a
  // name that does not exist yet can still be checked.
  auto parent = resolveAll(parentOf(p));
  if (!parent) return std::unexpected(resolveErr(app, parent.error(), p));
  std::string real = joinPath(*parent, baseOf(p));
  // The item may be a link pointing out of the jail; that passes because it is not followed here.
  if (!insideJail(app, real)) return std::unexpected(errCode(Code::E_OUTSIDE, strOf(p)));
  return SafePathMint::make(std::move(real), strOf(p), roleItem);
}

namespace {
std::expected<std::string, Err> resolvedInside(const App& app, std::string_view p) {
  if (auto e = validatePath(p)) return std::unexpected(std::move(*e));
  // Unlike safeItem, the last component is resolved too, so the path must exist.
  auto real = resolveAll(p);
  if (!real) return std::unexpected(resolveErr(app, real.error(), p));
  if (!insideJail(app, *real)) return std::unexpected(errCode(Code::E_OUTSIDE, strOf(p)));
  return std::move(*real);
}
}  // namespace

std::expected<SafePath, Err> safeDir(const App& app, std::string_view p) {
  auto real = resolvedInside(app, p);
  if (!real) return std::unexpected(std::move(real.error()));
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0) return std::unexpected(toErr(errno, p));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(errCode(Code::E_NOT_DIR, strOf(p)));
  return SafePathMint::make(std::move(*real), strOf(p), roleDir);
}

std::expected<SafePath, Err> safeFollow(const App& app, std::string_view p) {
  auto real = resolvedInside(app, p);
  if (!real) return std::unexpected(std::move(real.error()));
  return SafePathMint::make(std::move(*real), strOf(p), roleFollow);
}

std::expected<SafePath, Err> safeRef(const App& app, const Ref& ref) {
  auto sp = safeItem(app, ref.path);
  if (!sp) return sp;
  struct stat st {};
  if (::lstat(sp->String().c_str(), &st) != 0) return std::unexpected(toErr(errno, ref.path));
  // An empty id is always stale; otherwise the item now at the path must be the same object the
  // reference was made from.
  if (ref.id.empty() || entryID(st) != ref.id)
    return std::unexpected(errCode(Code::E_STALE, ref.path));
  return sp;
}

std::expected<SafePath, Err> safeSource(const App& app, const Ref& ref) {
  auto sp = safeRef(app, ref);
  if (!sp) return sp;
  if (isProtected(app, *sp)) return std::unexpected(errCode(Code::E_PROTECTED, ref.path));
  return sp;
}

// ---- protection and ancestry ----------------------------------------------------

std::vector<std::string> protectedPaths(const App& app) {
  // The fixed roots come first; the add lambda skips empty and duplicate entries.
  std::vector<std::string> out{"/", "/Users", "/home"};
  auto add = [&](std::string p) {
    if (p.empty()) return;
    for (const auto& q : out)
      if (q == p) return;
    out.push_back(std::move(p));
  };
  if (!app.Home.empty()) {
    const std::string& home = app.Home;
    add(home);
    for (auto& d : userDirs(app)) add(d);
    for (auto n : userFolderNames) add(joinPath(home, n));
    for (auto n : {"Library", ".Trash", "Applications", ".local", ".local/share/Trash", ".config"})
      add(joinPath(home, n));
    // Test mode ignores the environment, so a run's protected set depends only on the App's
    // fields.
    if (!app.TestMode) {
      // Where the desktop really keeps the trash and the configuration when
      // the environment moves them out of the home folder's defaults.
      if (const char* d = std::getenv("XDG_DATA_HOME"); d && d[0] == '/')
        add(joinPath(cleanPath(d), "Trash"));
      if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && c[0] == '/') add(cleanPath(c));
    }
  }
  add(app.DataDir);
  add(app.Jail);
  return out;
}

bool isProtected(const App& app, const SafePath& p) {
  if (p.IsZero()) return false;
  const std::string& real = p.String();
  struct statx sx {};
  // NOFOLLOW means a link is judged as itself: a link to the home folder has its own inode and is
  // not protected. If statx fails, the item counts as unprotected.
  if (::statx(AT_FDCWD, real.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_INO, &sx) != 0)
    return false;
  // Anything directly under "/", such as "/usr" or "/etc", is protected.
  if (real == "/" || parentOf(real) == "/") return true;
  const bool isDir = S_ISDIR(sx.stx_mode);
  if (isDir) {
    // A mount point: either the kernel says so (bind mounts of the same
    // device too) or the parent lies on another device.
    if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
        (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
      return true;
    struct stat ps {};
    // A parent on another device marks a mount point, such as a removable volume mounted inside a
    // folder.
    if (::stat(std::string(parentOf(real)).c_str(), &ps) == 0 &&
        ps.st_dev != makedev(sx.stx_dev_major, sx.stx_dev_minor))
      return true;
  }
  const dev_t dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  // stat follows links here, so a protected entry that is itself a link protects its target.
  for (const auto& q : protectedPaths(app)) {
    struct stat qs {};
    if (::stat(q.c_str(), &qs) == 0 && qs.st_dev == dev && qs.st_ino == sx.stx_ino) return true;
  }
  return false;
}

// Walks dir upward and compares each level with ancestor by identity. It answers true whenever dir
// cannot be examined, but false when ancestor itself cannot be read.
bool isSameOrAncestor(const SafePath& ancestor, const SafePath& dir) {
  if (ancestor.IsZero()) return false;
  struct stat as {};
  if (::lstat(ancestor.String().c_str(), &as) != 0) return false;
  std::string cur = dir.String();
  if (dir.IsZero() || cur.empty() || cur[0] != '/') return true;
  for (;;) {
    struct stat st {};
    if (::stat(cur.c_str(), &st) != 0) return true;
    if (sameObject(st, as)) return true;
    if (cur == "/") return false;
    cur = std::string(parentOf(cur));
  }
}

// ---- temporary folders and the root argument ------------------------------------

std::vector<std::string> tempBases() {
  // TMPDIR, or "/tmp" when it is unset, comes first and "/tmp" second. Each is resolved and
  // duplicates are dropped, so on a system whose TMPDIR is "/tmp" one base remains.
  const char* t = std::getenv("TMPDIR");
  std::string first = (t && *t) ? t : "/tmp";
  std::vector<std::string> out;
  for (const std::string& b : {first, std::string("/tmp")}) {
    // A relative TMPDIR would make the test-root check depend on the
    // current folder: it is not a temporary folder.
    if (b.empty() || b[0] != '/') continue;
    auto r = resolveAll(cleanPath(b));
    if (!r) continue;
    bool dup = false;
    for (const auto& o : out) dup = dup || o == *r;
    if (!dup) out.push_back(std::move(*r));
  }
  return out;
}

bool isStrictTempSub(std::string_view resolved) {
  auto bases = tempBases();
  for (const auto& b : bases)
    if (resolved == b) return false;
  for (const auto& b : bases)
    if (resolved.size() > b.size() + 1 && resolved.starts_with(b) && resolved[b.size()] == '/')
      return true;
  return false;
}

std::expected<std::string, SysErr> resolveRootArg(std::string_view arg) {
  std::string abs;
  if (!arg.empty() && arg[0] == '/') {
    abs = cleanPath(arg);
  } else {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return std::unexpected(SysErr{errno, "getcwd"});
    abs = cleanPath(joinPath(buf, arg));
  }
  auto r = resolveAll(abs);
  if (r) return std::move(*r);
  // A root that does not exist yet still gets its existing prefix resolved; any other realpath
  // failure is returned with its errno.
  if (r.error() == ENOENT) return resolveExisting(abs);
  return std::unexpected(SysErr{r.error(), "realpath"});
}

// ---- XDG user folders -------------------------------------------------------------

namespace {
// Index i of xdgKeys matches xdgDefaults[i] and slot i of UserDirs.
constexpr std::array<std::string_view, 6> xdgKeys = {
    "XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR",
    "XDG_PICTURES_DIR", "XDG_MUSIC_DIR",     "XDG_VIDEOS_DIR"};
constexpr std::array<std::string_view, 6> xdgDefaults = {"Desktop", "Documents", "Downloads",
                                                         "Pictures", "Music", "Videos"};

// A value of the file's shell-like syntax: double quotes with backslash
// escapes, or a bare word. Nothing is expanded except a leading $HOME.
std::optional<std::string> userDirValue(std::string_view home, std::string_view v) {
  std::string s;
  if (!v.empty() && v[0] == '"') {
    std::size_t i = 1;
    bool closed = false;
    for (; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) {
        s += v[++i];
      } else if (v[i] == '"') {
        closed = true;
        break;
      } else {
        s += v[i];
      }
    }
    if (!closed) return std::nullopt;
  } else {
    s = std::string(v);
  }
  std::string path;
  for (std::string_view h : {"$HOME", "${HOME}"}) {
    if (s.starts_with(h) && (s.size() == h.size() || s[h.size()] == '/')) {
      path = std::string(home) + s.substr(h.size());
      break;
    }
  }
  if (path.empty()) {
    if (s.empty() || s[0] != '/') return std::nullopt;
    path = std::move(s);
  }
  return cleanPath(path);
}
}  // namespace

UserDirs parseUserDirs(std::string_view home, std::string_view text) {
  UserDirs out{};
  if (home.empty()) return out;
  const std::string cleanHome = cleanPath(home);
  // Every role starts at its default, so a missing or empty file yields the defaults.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = joinPath(cleanHome, xdgDefaults[i]);
  std::size_t pos = 0;
  // Using <= lets a last line without a newline be read; pos then moves past the end to stop the
  // loop.
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    line = trimSpace(line);
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = trimSpace(line.substr(0, eq));
    auto val = trimSpace(line.substr(eq + 1));
    for (std::size_t i = 0; i < xdgKeys.size(); ++i) {
      if (key != xdgKeys[i]) continue;
      auto v = userDirValue(cleanHome, val);
      // A value that cannot be read leaves that role at its earlier value; a later line with the
      // same key overrides an earlier one.
      if (!v) break;
      // A role set to the home folder itself is switched off; labelling or
      // protecting the home folder as "Desktop" would be wrong.
      out[i] = (*v == cleanHome) ? std::string() : std::move(*v);
    }
  }
  return out;
}

UserDirs userDirs(const App& app) {
  UserDirs out{};
  if (app.Home.empty()) return out;
  if (app.TestMode) {
    // Test mode takes fixed names under Home and never reads the configuration file.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = joinPath(app.Home, userFolderNames[i]);
    return out;
  }
  std::string conf;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && c[0] == '/')
    conf = joinPath(cleanPath(c), "user-dirs.dirs");
  else
    conf = joinPath(app.Home, ".config/user-dirs.dirs");
  std::string text;
  // A missing file leaves text empty, which parseUserDirs turns into the defaults.
  if (std::ifstream f(conf, std::ios::binary); f) {
    std::ostringstream ss;
    ss << f.rdbuf();
    text = ss.str();
  }
  return parseUserDirs(app.Home, text);
}

}  // namespace vl
