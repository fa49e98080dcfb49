/*
 * Exercises the path-safety layer in three stages: the pure syntax helpers (validatePath,
 * validateName, cleanPath, parseUserDirs), then the jail-aware validators safeItem, safeDir,
 * safeFollow, safeRef and safeSource against a real tree on disk, then protection, ancestry,
 * SafePath joining, temporary-folder bases and the root argument. The PathsafeJail fixture builds
 * one tree per test, with links that leave the jail, lead back into it and loop, so each
 * validator's handling of links shows in its result. Most tests are tables that pair an input with
 * the expected Code and, for failures, check that the error carries the path exactly as the caller
 * gave it. Environment variables changed here are put back by EnvGuard, and the permission test
 * forks a child as nobody because root bypasses mode bits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <type_traits>

#include "core/app.hpp"
#include "core/entry.hpp"
#include "core/pathsafe.hpp"
#include "core/text.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
using testutil::TempTree;

// Only the validators may make a non-zero SafePath.
static_assert(!std::is_constructible_v<SafePath, std::string, std::string, pathRole>);
// A default SafePath is the zero value; the tests below check that isProtected, Join, joinListed,
// joinTemp and Dir treat it as empty.
static_assert(std::is_default_constructible_v<SafePath>);

namespace {

// An absolute path of exactly n bytes made of short components.
std::string pathOfSize(std::size_t n) {
  // For n = 0 the loop never runs and the result is empty.
  std::string s;
  // Each round adds a slash and at most 100 'a's, so no component nears the 255-byte name limit;
  // for n = 4096 that is 40 rounds of 101 bytes (4040) and a last round of '/' plus 55.
  while (s.size() < n) {
    s += '/';
    std::size_t left = n - s.size();
    s.append(std::min<std::size_t>(left, 100), 'a');
  }
  return s;
}

// Uses lstat, so a link yields its own identity rather than its target's, and a missing path
// yields an empty id that matches nothing.
std::string idOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return entryID(st);
}

// Keeps an environment variable as it was.
class EnvGuard {
 public:
  // Only remembers the current value; nothing changes until set is called.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  // Runs even when an ASSERT ends the test early, since gtest returns from the body and
  // destructors still run.
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  void set(const char* v) const {
    if (v)
      ::setenv(name_, v, 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Points at the caller's string, which must outlive the guard; every caller here passes a
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

// Only absolute, already clean, valid UTF-8 paths of at most 4096 bytes pass: no trailing or
// doubled slash, no '.' or '..' component, no NUL, while '/...' is an ordinary name.
TEST(Pathsafe, ValidatePathRules) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"/", true},
      {"/a/b", true},
      {"/a b/보고서.txt", true},
      {"/...", true},
      {"/a/.hidden", true},
      {pathOfSize(4096), true},
      {"", false},
      {"a/b", false},
      {"./a", false},
      {"/a/", false},
      {"//a", false},
      {"/a//b", false},
      {"/a/./b", false},
      {"/a/../b", false},
      {"/.", false},
      {"/..", false},
      {std::string("/a\0b", 4), false},
      {"/\xff\xfe", false},
      {"/a\xc3", false},
      {pathOfSize(4097), false},
  };
  for (const auto& c : cases) {
    // Only the first 60 bytes are quoted, so the 4097-byte case does not flood the trace.
    SCOPED_TRACE(quote(c.path.substr(0, 60)));
    auto e = validatePath(c.path);
    if (c.ok) {
      // The streamed text is evaluated only on failure, which is when e holds an error.
      EXPECT_FALSE(e) << e->text();
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->code, Code::E_PATH_INVALID);
      EXPECT_EQ(e->path, c.path);
      // Syntax failures carry no detail, unlike the loop cases in Validators, which carry the
      // ELOOP text.
      EXPECT_EQ(e->detail, "");
    }
  }
}

// Names of up to 255 bytes of valid UTF-8 pass unless they are empty, '.' or '..', hold '/' or
// NUL, or start with '.vl-part-'; '.vl-part' and '.vl-partX' lack the dash and 'x.vl-part-' has it
// only inside, so all three are ordinary.
TEST(Pathsafe, ValidateNameRules) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"a", true},
      {"...", true},
      {"보고서 (2).txt", true},
      {std::string(255, 'n'), true},
      {".vl-part", true},
      {".vl-partX", true},
      {"x.vl-part-", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/", false},
      {std::string("a\0b", 3), false},
      {std::string(256, 'n'), false},
      {"\xff", false},
      {".vl-part-", false},
      {".vl-part-x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.name.substr(0, 40)));
    auto e = validateName(c.name);
    if (c.ok) {
      EXPECT_FALSE(e);
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->code, Code::E_NAME_INVALID);
      // A bare name has no path of its own; Join adds the folder's path to the error (see
      // SafePathMethods).
      EXPECT_EQ(e->path, "");
    }
  }
}

// cleanPath works on the text alone: '..' at the root stays at the root ('/a/b/../../..' gives
// '/'), a relative path keeps the '..' it cannot cancel ('a/../../b' gives '../b'), and an empty
// input becomes '.'.
TEST(Pathsafe, CleanPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/"},         {"//", "/"},           {"/a/", "/a"},          {"/a//b/", "/a/b"},
      {"/./a/.", "/a"},   {"/a/../b", "/b"},     {"/../..", "/"},        {"/a/b/../../..", "/"},
      {"a/../../b", "../b"}, {"", "."},           {"/a/...", "/a/..."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

// Entries are in the order Desktop, Documents, Downloads, Pictures, Music, Videos. Leading blanks
// and blanks around '=' are tolerated, a trailing slash is dropped and escaped quotes are
// unescaped; comments, unknown keys such as Templates and lines without '=' are skipped.
TEST(Pathsafe, ParseUserDirs) {
  const std::string text =
      "# written by a desktop\n"
      "XDG_DESKTOP_DIR=\"$HOME/바탕화면\"\n"
      "  XDG_DOWNLOAD_DIR = \"/data/down/\"\n"
      "XDG_MUSIC_DIR=\"$HOME/\"\n"
      "XDG_PICTURES_DIR=\"relative/pics\"\n"
      "XDG_VIDEOS_DIR=\"$HOME/My \\\"Videos\\\"\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOMEX/docs\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/Templates\"\n"
      "garbage line\n";
  UserDirs d = parseUserDirs("/home/u", text);
  EXPECT_EQ(d[0], "/home/u/바탕화면");
  EXPECT_EQ(d[1], "/home/u/Documents");  // not a $HOME value: the default stays
  EXPECT_EQ(d[2], "/data/down");
  EXPECT_EQ(d[3], "/home/u/Pictures");   // relative values are not allowed
  EXPECT_EQ(d[4], "");                   // the home folder itself: switched off
  EXPECT_EQ(d[5], "/home/u/My \"Videos\"");

  UserDirs defaults = parseUserDirs("/home/u", "");
  EXPECT_EQ(defaults, (UserDirs{"/home/u/Desktop", "/home/u/Documents", "/home/u/Downloads",
                                "/home/u/Pictures", "/home/u/Music", "/home/u/Videos"}));
  // Without a home nothing can be derived, so the result equals a default UserDirs.
  EXPECT_EQ(parseUserDirs("", text), UserDirs{});
}

// In test mode the real configuration is ignored and the six folders sit directly in the jail,
// with the video folder named Movies rather than the Videos default seen above.
TEST(Pathsafe, UserDirsInTestModeAreTheJailsOwn) {
  App app;
  app.TestMode = true;
  app.Jail = app.Home = "/tmp/vl-root";
  EXPECT_EQ(userDirs(app),
            (UserDirs{"/tmp/vl-root/Desktop", "/tmp/vl-root/Documents", "/tmp/vl-root/Downloads",
                      "/tmp/vl-root/Pictures", "/tmp/vl-root/Music", "/tmp/vl-root/Movies"}));
}

// ---- the jail ------------------------------------------------------------------

class PathsafeJail : public ::testing::Test {
 protected:
  // Layout under t.root: jail with docs, docs/a.txt and file, an absolute link out to outside, a
  // relative link docslink to docs, and loop1/loop2 pointing at each other; tojail links back to
  // the jail, and jailx shares the jail's spelling as a prefix yet must count as outside.
  void SetUp() override {
    jail = t.dir("jail");
    outside = t.dir("outside");
    t.dir("jailx");
    t.dir("jail/docs");
    t.file("jail/docs/a.txt", "x");
    t.file("jail/file", "x");
    t.file("outside/secret", "s");
    t.link("jail/out", outside);
    t.link("jail/docslink", "docs");
    t.link("jail/loop1", "loop2");
    t.link("jail/loop2", "loop1");
    t.link("tojail", jail);
    app.Jail = jail;
    app.Home = jail;
    app.TestMode = true;
  }

  TempTree t;
  App app;
  std::string jail, outside;
};

// safeItem resolves only the parent and keeps the last name as given, so a link or a missing final
// name is accepted; safeDir and safeFollow resolve the whole path and require it to exist, safeDir
// also as a folder. The resolved path, not the spelling, is compared with the jail, so tojail/docs
// is inside and out/secret is not; a missing parent outside the jail reports E_OUTSIDE rather than
// E_NOT_FOUND.
TEST_F(PathsafeJail, Validators) {
  enum Fn { item, dir, follow };
  struct Case {
    Fn fn;
    std::string path;
    std::optional<Code> err;  // nullopt: accepted
    std::string real;         // when accepted
  };
  const std::string r = t.root;
  const Case cases[] = {
      {item, "/", Code::E_OUTSIDE, ""},
      {dir, "/", Code::E_OUTSIDE, ""},
      {item, jail, {}, jail},
      {dir, jail, {}, jail},
      {dir, r + "/tojail", {}, jail},
      {dir, r + "/tojail/docs", {}, jail + "/docs"},
      {item, r + "/tojail/docs/a.txt", {}, jail + "/docs/a.txt"},
      {item, jail + "/docslink", {}, jail + "/docslink"},
      {dir, jail + "/docslink", {}, jail + "/docs"},
      {follow, jail + "/docslink", {}, jail + "/docs"},
      {item, jail + "/out", {}, jail + "/out"},
      {dir, jail + "/out", Code::E_OUTSIDE, ""},
      {follow, jail + "/out", Code::E_OUTSIDE, ""},
      {item, jail + "/out/secret", Code::E_OUTSIDE, ""},
      {item, jail + "/out/missing/x", Code::E_OUTSIDE, ""},
      {item, jail + "/missing", {}, jail + "/missing"},
      {dir, jail + "/missing", Code::E_NOT_FOUND, ""},
      {follow, jail + "/missing", Code::E_NOT_FOUND, ""},
      {item, jail + "/missing/x", Code::E_NOT_FOUND, ""},
      {dir, outside + "/missing", Code::E_OUTSIDE, ""},
      {item, outside + "/missing/x", Code::E_OUTSIDE, ""},
      {item, "/vl-no-such-top/x/y", Code::E_OUTSIDE, ""},
      {dir, r, Code::E_OUTSIDE, ""},
      {item, r + "/jailx/a", Code::E_OUTSIDE, ""},
      {dir, r + "/jailx", Code::E_OUTSIDE, ""},
      {dir, jail + "/file", Code::E_NOT_DIR, ""},
      {follow, jail + "/file", {}, jail + "/file"},
      {item, jail + "/file/x", {}, jail + "/file/x"},  // only the parent is resolved
      {dir, jail + "/loop1", Code::E_PATH_INVALID, ""},
      {item, jail + "/loop1/x", Code::E_PATH_INVALID, ""},
      {item, jail + "/docs/", Code::E_PATH_INVALID, ""},
      {dir, "docs", Code::E_PATH_INVALID, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("fn {} path {}", static_cast<int>(c.fn), c.path));
    // The table's Fn picks the validator, so one loop covers all three.
    std::expected<SafePath, Err> got = c.fn == item ? safeItem(app, c.path)
                                       : c.fn == dir ? safeDir(app, c.path)
                                                     : safeFollow(app, c.path);
    if (!c.err) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->String(), c.real);
      // Shown keeps the caller's spelling, so root/tojail/docs is shown as given while String
      // holds jail/docs.
      EXPECT_EQ(got->Shown(), c.path);
      EXPECT_EQ(got->Role(), c.fn == item ? roleItem : c.fn == dir ? roleDir : roleFollow);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, *c.err) << got.error().text();
    EXPECT_EQ(got.error().path, c.path);
    EXPECT_EQ(got.error().message, defaultMessage(*c.err));
    // Only the loop cases have a known errno; the other invalid paths fail on syntax and are not
    // checked for detail here.
    if (*c.err == Code::E_PATH_INVALID && c.path.starts_with(jail + "/loop")) {
      EXPECT_EQ(got.error().detail, errnoText(ELOOP));
    }
    if (*c.err == Code::E_OUTSIDE) {
      EXPECT_EQ(got.error().detail, "");  // nothing revealed
    }
  }
}

// An empty jail admits every path, and a jail that does not exist admits nothing, even a path
// whose spelling starts with the jail's.
TEST_F(PathsafeJail, InsideJailWalksIdentities) {
  // A jail spelled through a link: only the identity walk can see that
  // the resolved path lies inside it.
  const std::string spelled = t.root + "/tojail";
  struct Case {
    std::string jail, path;
    bool inside;
  };
  const Case cases[] = {
      {"", "/anything", true},
      {jail, jail, true},
      {jail, jail + "/docs/a.txt", true},
      {jail, t.root + "/jailx", false},
      {jail, outside, false},
      {spelled, jail + "/docs", true},
      {spelled, jail + "/not-yet/there", true},
      {spelled, outside + "/secret", false},
      {spelled, "/", false},
      {t.root + "/no-such-jail", t.root + "/no-such-jail2/x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(insideJailOf(c.jail, c.path), c.inside) << c.jail << " | " << c.path;

  App open;  // no jail: everything is inside, "/" included
  auto rootItem = safeItem(open, "/");
  ASSERT_TRUE(rootItem);
  EXPECT_EQ(rootItem->String(), "/");
  // The root's Name is '/' itself rather than an empty last component.
  EXPECT_EQ(rootItem->Name(), "/");
}

// resolveExisting resolves the longest existing prefix through links and appends the missing rest
// unchanged: 'docslink/new' becomes 'docs/new', and a path with no existing part beyond '/' comes
// back as given.
TEST_F(PathsafeJail, ResolveExisting) {
  const std::pair<std::string, std::string> cases[] = {
      {jail + "/docs", jail + "/docs"},
      {t.root + "/tojail/docs/none/x", jail + "/docs/none/x"},
      {jail + "/docslink/new", jail + "/docs/new"},
      {"/vl-no-such-top/a/b", "/vl-no-such-top/a/b"},
      {"/", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(resolveExisting(in), want) << in;
}

// safeRef accepts a path only while the item found there still has the identity recorded in the
// Ref.
TEST_F(PathsafeJail, RefsCompareIdentity) {
  const std::string a = jail + "/docs/a.txt";
  auto ok = safeRef(app, Ref{a, idOf(a)});
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->String(), a);
  EXPECT_EQ(ok->Role(), roleItem);

  // A link is referred to by its own identity, not its target's.
  const std::string link = jail + "/docslink";
  EXPECT_TRUE(safeRef(app, Ref{link, idOf(link)}));
  // Taken for the stale case below: a link's Ref that holds its target's identity must not match.
  std::string targetId = idOf(jail + "/docs");

  // Deleted and recreated under the same name. The old inode stays alive
  // through a second name so the new file cannot reuse its number.
  const std::string oldId = idOf(a);
  ASSERT_EQ(::link(a.c_str(), (jail + "/keep").c_str()), 0);
  ASSERT_EQ(::unlink(a.c_str()), 0);
  t.file("jail/docs/a.txt", "y");

  struct Case {
    Ref ref;
    Code err;
  };
  // An identity mismatch, an empty id or a made-up one gives E_STALE; a name that no longer exists
  // gives E_NOT_FOUND; an item outside the jail is E_OUTSIDE even with its correct id, and a bad
  // spelling is E_PATH_INVALID.
  const Case cases[] = {
      {{a, oldId}, Code::E_STALE},
      {{a, ""}, Code::E_STALE},
      {{a, "1:2"}, Code::E_STALE},
      {{link, targetId}, Code::E_STALE},
      {{jail + "/docs/gone", oldId}, Code::E_NOT_FOUND},
      {{outside + "/secret", idOf(outside + "/secret")}, Code::E_OUTSIDE},
      {{jail + "/docs/", oldId}, Code::E_PATH_INVALID},
  };
  for (const auto& c : cases) {
    auto got = safeRef(app, c.ref);
    ASSERT_FALSE(got) << c.ref.path << " " << c.ref.id;
    EXPECT_EQ(got.error().code, c.err) << got.error().text();
    // The error reports the Ref's own path, not a resolved one.
    EXPECT_EQ(got.error().path, c.ref.path);
  }
}

// Documents is one of the user folders isProtected guards, so it cannot be a source, while an
// ordinary file inside the jail can.
TEST_F(PathsafeJail, SafeSourceRefusesProtected) {
  t.dir("jail/Documents");
  const std::string docs = jail + "/Documents";
  auto p = safeSource(app, Ref{docs, idOf(docs)});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().code, Code::E_PROTECTED);
  EXPECT_EQ(p.error().path, docs);

  const std::string a = jail + "/docs/a.txt";
  EXPECT_TRUE(safeSource(app, Ref{a, idOf(a)}));
  // A stale reference to a protected folder reports the staleness first.
  auto stale = safeSource(app, Ref{docs, "1:1"});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, Code::E_STALE);
}

// The home (here the jail), its user folders, Library, .Trash, Applications, .local,
// .local/share/Trash, .config and DataDir are protected as items themselves; a folder that merely
// leads to one, an item inside one, a link to one and a missing name are not.
TEST_F(PathsafeJail, ProtectedLocations) {
  for (auto n : userFolderNames) t.dir("jail/" + std::string(n));
  for (auto n : {"Library", ".Trash", "Applications", ".local", ".local/share", ".local/share/Trash",
                 ".config", "data"})
    t.dir("jail/" + std::string(n));
  t.file("jail/Documents/report.txt");
  t.link("jail/desk", jail + "/Desktop");
  app.DataDir = jail + "/data";

  struct Case {
    std::string rel;
    bool prot;
  };
  std::vector<Case> cases = {
      {"", true},
      {"Library", true},
      {".Trash", true},
      {"Applications", true},
      {".local", true},
      {".local/share/Trash", true},
      {".config", true},
      {"data", true},
      {".local/share", false},
      {"Documents/report.txt", false},
      {"docs", false},
      {"docs/a.txt", false},
      {"desk", false},  // a link to a protected folder is not itself protected
      {"missing", false},
  };
  for (auto n : userFolderNames) cases.push_back({std::string(n), true});
  for (const auto& c : cases) {
    auto p = safeItem(app, c.rel.empty() ? jail : jail + "/" + c.rel);
    ASSERT_TRUE(p) << c.rel;
    EXPECT_EQ(isProtected(app, *p), c.prot) << c.rel;
  }

  // The list starts with '/' and '/Users', includes '/home', and ends with DataDir.
  auto list = protectedPaths(app);
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0], "/");
  EXPECT_EQ(list[1], "/Users");
  EXPECT_EQ(list.back(), jail + "/data");  // the jail is the home here: listed once
  EXPECT_TRUE(std::find(list.begin(), list.end(), "/home") != list.end());
  // A zero SafePath is never protected.
  EXPECT_FALSE(isProtected(app, SafePath{}));
}

// The user's own folders by their XDG roles, whatever their names.
TEST(PathsafeProtect, XdgUserFoldersOfARealHome) {
  TempTree t;
  EnvGuard conf("XDG_CONFIG_HOME");
  EnvGuard data("XDG_DATA_HOME");
  // Both unset, so the configuration is looked up under the temporary home instead of the real
  // user's.
  conf.set(nullptr);
  data.set(nullptr);
  const std::string home = t.dir("home");
  t.dir("home/.config");
  t.file("home/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/바탕화면\"\n");
  for (auto n : {"바탕화면", "Videos", "Movies", "Desktop", "Projects"}) t.dir("home/" + std::string(n));
  App app;
  app.Home = home;

  const std::pair<std::string, bool> cases[] = {
      {"", true},         {"바탕화면", true}, {"Videos", true},    {"Movies", true},
      {"Desktop", true},  {".config", true},  {"Projects", false},
  };
  for (const auto& [rel, prot] : cases) {
    auto p = safeItem(app, rel.empty() ? home : home + "/" + rel);
    ASSERT_TRUE(p);
    EXPECT_EQ(isProtected(app, *p), prot) << rel;
  }
}

TEST(PathsafeProtect, RootItemsAndMountPoints) {
  App app;  // no jail, no home
  // Existing items directly under '/' are protected; a missing one is not.
  for (std::string p : {"/", "/usr", "/tmp", "/vl-no-such-top"}) {
    auto sp = safeItem(app, p);
    ASSERT_TRUE(sp) << p;
    EXPECT_EQ(isProtected(app, *sp), p != "/vl-no-such-top") << p;
  }

  TempTree t;
  auto plain = safeItem(app, t.dir("plain"));
  ASSERT_TRUE(plain);
  // A folder deeper inside /tmp is not protected, so protection does not pass down from a
  // protected parent.
  EXPECT_FALSE(isProtected(app, *plain));

  // A mount point that is not directly under "/".
  std::ifstream mi("/proc/self/mountinfo");
  std::string line, mount;
  while (std::getline(mi, line)) {
    std::istringstream ls(line);
    // mountinfo fields are separated by spaces, and the fifth (index 4) is the mount point.
    std::string f[5];
    for (auto& x : f) ls >> x;
    const std::string& m = f[4];
    // Only the system's own nested mounts (/dev/shm, /sys/fs/cgroup, ...).
    bool system = m.starts_with("/dev/") || m.starts_with("/sys/") || m.starts_with("/run/");
    // mountinfo writes spaces and similar bytes in mount points as backslash escapes, so such a
    // field is not the real path; mounts directly under '/' are already covered by the root rule
    // above.
    if (!system || m.find('\\') != std::string::npos || parentOf(m) == "/") continue;
    struct stat st {};
    if (::lstat(f[4].c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      mount = f[4];
      break;
    }
  }
  // Without a suitable nested mount the check cannot run and the test is skipped.
  if (mount.empty()) GTEST_SKIP() << "no nested mount point here";
  auto mp = safeItem(app, mount);
  ASSERT_TRUE(mp) << mount;
  EXPECT_TRUE(isProtected(app, *mp)) << mount;
}

// isSameOrAncestor compares the folders' identities: docslink taken as a folder resolves to docs
// and counts, while the link taken as an item is another object. When the descendant can no longer
// be examined the answer is yes, but a missing ancestor gives no.
TEST_F(PathsafeJail, SameOrAncestor) {
  t.dir("jail/a");
  t.dir("jail/a/b");
  t.dir("jail/a/b/c");
  t.dir("jail/a/s");
  t.dir("jail/a/gone");
  auto D = [&](const std::string& rel) {
    auto p = safeDir(app, rel.empty() ? jail : jail + "/" + rel);
    EXPECT_TRUE(p) << rel;
    // A failed lookup yields a zero SafePath so the table still builds; the EXPECT above reports
    // the failure.
    return p.value_or(SafePath{});
  };
  auto I = [&](const std::string& rel) {
    auto p = safeItem(app, jail + "/" + rel);
    EXPECT_TRUE(p) << rel;
    return p.value_or(SafePath{});
  };
  // Validated before rmdir, so gone holds an accepted path to a folder that no longer exists.
  SafePath gone = D("a/gone");
  ASSERT_EQ(::rmdir((jail + "/a/gone").c_str()), 0);

  struct Case {
    SafePath anc, dir;
    bool yes;
    const char* what;
  };
  const Case cases[] = {
      {D("a"), D("a"), true, "itself"},
      {D("a"), D("a/b/c"), true, "grandparent"},
      {I("a"), D("a/b"), true, "ancestor named as an item"},
      {D("a/b/c"), D("a"), false, "descendant"},
      {D("a/b"), D("a/s"), false, "sibling"},
      {D(""), D("a/s"), true, "the jail"},
      {D("docslink"), D("docs"), true, "ancestor reached through a link"},
      {I("docslink"), D("docs"), false, "the link itself is another object"},
      {D("docs"), gone, true, "an ancestor that cannot be examined"},
      {I("missing"), D("a"), false, "a missing ancestor"},
  };
  for (const auto& c : cases) EXPECT_EQ(isSameOrAncestor(c.anc, c.dir), c.yes) << c.what;
}

TEST_F(PathsafeJail, SafePathMethods) {
  SafePath zero;
  EXPECT_TRUE(zero.IsZero());
  // A zero SafePath cannot be joined, and its error has an empty path since there is no folder to
  // report.
  auto zj = zero.Join("a");
  ASSERT_FALSE(zj);
  EXPECT_EQ(zj.error().code, Code::E_PATH_INVALID);
  EXPECT_EQ(zj.error().path, "");
  EXPECT_FALSE(zero.joinListed("a"));
  EXPECT_FALSE(zero.joinTemp(".vl-part-a"));
  EXPECT_TRUE(zero.Dir().IsZero());

  // Shown and real differ when the folder was reached through a link.
  auto docs = safeDir(app, t.root + "/tojail/docs");
  ASSERT_TRUE(docs);
  // Join validates the name and extends both spellings, so Shown stays under tojail while String
  // stays under the jail; Dir goes back to the folder with roleDir.
  auto child = docs->Join("new.txt");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Shown(), t.root + "/tojail/docs/new.txt");
  EXPECT_EQ(child->String(), jail + "/docs/new.txt");
  EXPECT_EQ(child->Role(), roleItem);
  EXPECT_EQ(child->Name(), "new.txt");
  SafePath up = child->Dir();
  EXPECT_EQ(up.Shown(), t.root + "/tojail/docs");
  EXPECT_EQ(up.String(), jail + "/docs");
  EXPECT_EQ(up.Role(), roleDir);

  // Join applies the validateName rules, and its error path is the shown folder plus '/' plus the
  // refused name.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", ".vl-part-x",
                                                        std::string(256, 'z'), "\xff"}) {
    auto j = docs->Join(bad);
    ASSERT_FALSE(j) << quote(bad);
    EXPECT_EQ(j.error().code, Code::E_NAME_INVALID);
    EXPECT_EQ(j.error().path, t.root + "/tojail/docs/" + bad);
  }

  // Names read from the folder itself stay usable.
  for (const std::string& listed :
       std::vector<std::string>{".vl-part-abc", std::string(300, 'z'), "\xff\xfe", "..."}) {
    // joinListed takes names Join refuses (reserved prefix, over 255 bytes, invalid UTF-8) but
    // still refuses those that would leave or blur the folder: empty, '.', '..', a slash or NUL.
    auto j = docs->joinListed(listed);
    ASSERT_TRUE(j) << quote(listed);
    EXPECT_EQ(j->String(), jail + "/docs/" + listed);
  }
  for (const std::string& refused :
       std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)})
    EXPECT_FALSE(docs->joinListed(refused)) << quote(refused);

  const std::string marker(tempMarker);
  // A temp name needs the marker, at least one byte after it, no second marker, a valid rest and
  // at most 255 bytes in all; 246 bytes after the marker reach exactly 255 and 247 go over.
  const std::pair<std::string, bool> temps[] = {
      {marker + "abc", true},
      {marker + std::string(246, 'a'), true},  // 255 bytes
      {marker + std::string(247, 'a'), false},
      {marker, false},
      {".vl-partabc", false},
      {"abc", false},
      {marker + marker + "x", false},
      {marker + "a/b", false},
      {marker + "..", false},
  };
  for (const auto& [name, ok] : temps) {
    auto j = docs->joinTemp(name);
    EXPECT_EQ(j.has_value(), ok) << name;
    if (!j) {
      EXPECT_EQ(j.error().code, Code::E_PATH_INVALID);
      // Unlike Join, a refused temp name reports E_PATH_INVALID with the folder's shown path.
      EXPECT_EQ(j.error().path, docs->Shown());
    }
  }

  // Without a jail, '/' is its own parent and joining under it gives '/etc' without a doubled
  // slash.
  App open;
  auto root = safeDir(open, "/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Name(), "/");
  EXPECT_EQ(root->Dir().Shown(), "/");
  EXPECT_EQ(root->Dir().String(), "/");
  auto etc = root->Join("etc");
  ASSERT_TRUE(etc);
  EXPECT_EQ(etc->Shown(), "/etc");
  EXPECT_EQ(etc->String(), "/etc");
  EXPECT_EQ(etc->Dir().Shown(), "/");
}

// As root every permission check passes; the refusal is only real for an
// ordinary user.
TEST_F(PathsafeJail, UnreadableParentIsAPermissionError) {
  // The child must be able to pass through the tree root, which mkdtemp creates with mode 0700.
  ASSERT_EQ(::chmod(t.root.c_str(), 0755), 0);
  // Owned by root with mode 0700, so nobody can neither list nor enter it.
  t.dir("jail/secret", 0700);
  t.dir("jail/secret/sub");
  const std::string sub = jail + "/secret/sub";
  int rc = testutil::asNobody([&] {
    auto d = safeDir(app, sub);
    // Each failing check returns its own code, so the parent can tell which one broke.
    if (d || d.error().code != Code::E_PERMISSION || d.error().path != sub) return 1;
    auto i = safeItem(app, sub + "/x");
    if (i || i.error().code != Code::E_PERMISSION) return 2;
    // What can be resolved still is: the refusal is about the folder.
    if (!safeItem(app, jail + "/secret")) return 3;
    return 0;
  });
  // -1 means the child could not drop to nobody or did not exit normally, so nothing was tested.
  ASSERT_NE(rc, -1) << "could not run as nobody";
  EXPECT_EQ(rc, 0);
}

// ---- temporary folders and the root argument -----------------------------------

TEST(PathsafeTemp, BasesAndStrictSubfolders) {
  TempTree t;
  EnvGuard tmpdir("TMPDIR");
  const std::string tdir = t.dir("tdir");
  t.link("tlink", tdir);
  // /tmp may itself be a link, so expectations use its resolved form.
  char* tmpReal = ::realpath("/tmp", nullptr);
  const std::string tmp = tmpReal;
  std::free(tmpReal);

  struct Case {
    std::optional<std::string> env;
    std::vector<std::string> bases;
  };
  const Case cases[] = {
      {std::nullopt, {tmp}},
      {"", {tmp}},
      {t.root + "/tlink", {tdir, tmp}},
      {t.root + "/tdir/../tdir/", {tdir, tmp}},
      {t.root + "/missing", {tmp}},
      {"relative/dir", {tmp}},
      {"/tmp/", {tmp}},
  };
  for (const auto& c : cases) {
    tmpdir.set(c.env ? c.env->c_str() : nullptr);
    EXPECT_EQ(tempBases(), c.bases) << c.env.value_or("<unset>");
  }

  tmpdir.set((t.root + "/tlink").c_str());
  // Only paths strictly below a base count: the base itself, a name that merely extends the base's
  // spelling (tmp + "x") and unrelated folders do not.
  const std::pair<std::string, bool> subs[] = {
      {tdir, false},         {tdir + "/x", true}, {tdir + "/x/y", true}, {tmp, false},
      {tmp + "/x", true},    {tmp + "x", false},  {"/", false},          {"/usr/tmp", false},
  };
  for (const auto& [p, want] : subs) EXPECT_EQ(isStrictTempSub(p), want) << p;
}

// resolveRootArg resolves a relative argument from the working directory, follows links and '..',
// and allows a missing tail; a file in the middle gives ENOTDIR in the error's no.
TEST(PathsafeTemp, RootArgument) {
  TempTree t;
  const std::string jail = t.dir("jail");
  t.file("jail/file");
  t.link("tojail", jail);
  char* cwd = ::getcwd(nullptr, 0);
  // Relative arguments below are resolved from here.
  ASSERT_EQ(::chdir(t.root.c_str()), 0);

  const std::pair<std::string, std::string> ok[] = {
      {"jail", jail},
      {"./tojail", jail},
      {"tojail/new/deeper", jail + "/new/deeper"},
      {t.root + "/tojail/../jail", jail},
  };
  for (const auto& [arg, want] : ok) {
    auto r = resolveRootArg(arg);
    EXPECT_TRUE(r && *r == want) << arg << " -> " << (r ? *r : r.error().text());
  }
  auto bad = resolveRootArg("jail/file/x");
  EXPECT_FALSE(bad);
  if (!bad) {
    EXPECT_EQ(bad.error().no, ENOTDIR);
  }

  ASSERT_EQ(::chdir(cwd), 0);
  std::free(cwd);
}
