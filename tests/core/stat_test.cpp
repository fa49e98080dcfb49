// Item details, sub-folder lists, typed locations and their completion, the
// trash view and start locations, on a throw-away tree that is both the
// jail and the home folder of a test-mode App.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/err.hpp"
#include "core/native.hpp"
#include "core/stat.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;

namespace {

using testutil::ScopedEnv;

// Keeps the names in the order fsChildren returned them, so every comparison below checks the sort
// order as well as which entries are present.
std::vector<std::string> namesOf(const FsChildrenResult& r) {
  std::vector<std::string> out;
  for (const auto& d : r.dirs) out.push_back(d.name);
  return out;
}

// Each test gets a new tree and App. Because tree is declared before app, the App is destroyed
// before the tree it points into is removed.
class Stat : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::jailTestApp(app, tree.root);
  }

  // A folder holding every kind of child the sub-folder list must judge.
  std::string mixedFolder() {
    // The listing tests expect only Alpha, beta, ro and zlink from this folder, plus .hidden when
    // hidden names are shown. Thing.app, the plain file, the link to the file and the dangling
    // link are all left out.
    std::string m = tree.dir("m");
    tree.dir("m/beta");
    tree.dir("m/Alpha");
    tree.dir("m/Thing.app");
    tree.dir("m/.hidden");
    // Mode 0555 makes this the one child whose readOnly flag must be true.
    tree.dir("m/ro", 0555);
    tree.link("m/zlink", m + "/beta");
    tree.file("m/file.txt");
    tree.link("m/fileLink", m + "/file.txt");
    tree.link("m/broken", m + "/nothing");
    return m;
  }

  testutil::TempTree tree;
  App app;
};

// The setuid, setgid and sticky bits replace the x in their column: lower case when that x bit is
// set, upper case when it is not. For example, 04644 has no owner execute, so it shows
// "-rwSr--r--". 07000 with no permission bits gives S, S and T.
TEST(StatMode, ModeString) {
  struct Case {
    uint32_t mode;
    const char* want;
  } cases[] = {
      {S_IFREG | 04755, "-rwsr-xr-x"}, {S_IFREG | 04644, "-rwSr--r--"},
      {S_IFREG | 02755, "-rwxr-sr-x"}, {S_IFREG | 02745, "-rwxr-Sr-x"},
      {S_IFDIR | 01777, "drwxrwxrwt"}, {S_IFDIR | 01776, "drwxrwxrwT"},
      {S_IFDIR | 07000, "d--S--S--T"}, {S_IFREG | 0, "----------"},
      {S_IFLNK | 0777, "lrwxrwxrwx"},  {S_IFIFO | 0644, "prw-r--r--"},
      {S_IFCHR | 0620, "crw--w----"},  {S_IFBLK | 0660, "brw-rw----"},
      {S_IFSOCK | 0755, "srwxr-xr-x"}, {S_IFREG | 0421, "-r---w---x"},
  };
  // The mode is printed in octal on failure, so it can be read against the table.
  for (const auto& c : cases) EXPECT_EQ(modeString(c.mode), c.want) << std::oct << c.mode;
}

TEST(StatOwner, NamesAndBareIds) {
  // Uid 0 must map to the account name, not the number.
  EXPECT_EQ(ownerName(0), "root");
  // An id no account has is shown as its number, and stays so when asked again.
  EXPECT_EQ(ownerName(3999999999u), "3999999999");
  EXPECT_EQ(ownerName(3999999999u), "3999999999");
}

TEST_F(Stat, BatchKeepsOrderAndReportsEachFailure) {
  // The 5000-byte file must report allocated blocks: a multiple of 512 and at least 4096. The
  // owner check expects the suite to run as root.
  std::string file = tree.file("f.txt", std::string(5000, 'x'), 04755);
  std::string link = tree.link("l", file);
  std::string missing = tree.p("missing");
  // Five paths go in. The file and the link succeed and keep their input order. The missing path,
  // the path outside the jail and the relative path each become a separate error in input order,
  // and none of them fails the whole call.
  FsStatArgs args{{missing, file, "/etc/passwd", link, "relative/text"}};
  auto r = fsStat(app, args);
  ASSERT_TRUE(r) << r.error().text();

  ASSERT_EQ(r->items.size(), 2u);
  const StatItem& f = r->items[0];
  EXPECT_EQ(f.entry.path, file);
  EXPECT_EQ(f.mode, "-rwsr-xr-x");
  EXPECT_EQ(f.owner, "root");
  EXPECT_EQ(f.allocSize % 512, 0);
  EXPECT_GE(f.allocSize, 4096);
  EXPECT_GT(f.atimeMs, 0);
  const StatItem& l = r->items[1];
  // The link is described as itself, with kind "link" and a mode starting with 'l', not as the
  // file it points to.
  EXPECT_EQ(l.entry.kind, "link");
  EXPECT_EQ(l.mode[0], 'l');

  ASSERT_EQ(r->errors.size(), 3u);
  struct Want {
    std::string path;
    Code code;
  } want[] = {{missing, Code::E_NOT_FOUND},
              {"/etc/passwd", Code::E_OUTSIDE},
              {"relative/text", Code::E_PATH_INVALID}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r->errors[i].path, want[i].path);
    EXPECT_EQ(r->errors[i].error.code, want[i].code) << r->errors[i].error.text();
    // Each error must carry a path of its own, not just the entry's path field.
    EXPECT_FALSE(r->errors[i].error.path.empty());
  }
}

// Exactly statMaxPaths paths are accepted, and each missing one is reported separately. One more
// path fails the whole call. The expected detail names 10000, so this string must change with the
// limit.
TEST_F(Stat, BatchSizeIsBounded) {
  FsStatArgs args;
  args.paths.assign(statMaxPaths, tree.p("missing"));
  auto ok = fsStat(app, args);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->errors.size(), statMaxPaths);
  args.paths.push_back(tree.p("missing"));
  auto r = fsStat(app, args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::E_INVALID_ARG);
  EXPECT_EQ(r.error().detail, "paths 는 10000개 이하");
}

TEST_F(Stat, ChildrenAreFoldersAndLinksToFolders) {
  std::string m = mixedFolder();
  struct Case {
    bool hidden;
    std::vector<std::string> want;
  } cases[] = {
      {false, {"Alpha", "beta", "ro", "zlink"}},
      {true, {".hidden", "Alpha", "beta", "ro", "zlink"}},
  };
  for (const auto& c : cases) {
    auto r = fsChildren(app, FsChildrenArgs{m, c.hidden});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(namesOf(*r), c.want) << "showHidden " << c.hidden;
  }
  auto r = fsChildren(app, FsChildrenArgs{m, false});
  ASSERT_TRUE(r);
  // Each path is the listed folder plus the name. That holds for zlink too, which keeps its own
  // path rather than its target's.
  for (const auto& d : r->dirs) {
    EXPECT_EQ(d.path, m + "/" + d.name);
    EXPECT_EQ(d.readOnly, d.name == "ro") << d.name;
  }
}

// The sort compares composed forms. In raw bytes the decomposed "éb" starts with 'e' and would
// sort before "éa", but here "éa" comes first, and both follow "zeta". The names are still
// returned exactly as stored.
TEST_F(Stat, ChildrenSortByLabelAndComposedName) {
  tree.dir("Documents");  // labelled "문서": sorts after every Latin name
  tree.dir("zeta");
  tree.dir("e\xCC\x81" "b");  // "éb" stored decomposed
  tree.dir("\xC3\xA9" "a");   // "éa" composed
  auto r = fsChildren(app, FsChildrenArgs{tree.root, false});
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::string> want = {"zeta", "\xC3\xA9" "a", "e\xCC\x81" "b", "Documents"};
  EXPECT_EQ(namesOf(*r), want);
  EXPECT_EQ(r->dirs.back().label, "문서");
}

TEST_F(Stat, ChildrenFailures) {
  tree.file("plain.txt");
  tree.dir("locked", 0700);
  tree.dir("locked/inner");
  struct Case {
    std::string path;
    Code code;
  } cases[] = {
      {tree.p("missing"), Code::E_NOT_FOUND},
      {tree.p("plain.txt"), Code::E_NOT_DIR},
      {"/etc", Code::E_OUTSIDE},
  };
  // Missing, not a folder and outside the jail each give their own code, whoever runs the test.
  for (const auto& c : cases) {
    auto r = fsChildren(app, FsChildrenArgs{c.path, false});
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().code, c.code) << c.path << ": " << r.error().text();
  }
  // Root reads every folder; an ordinary user is refused this one.
  std::string locked = tree.p("locked");
  // The lambda returns 0 for the expected refusal, 1 if the listing succeeded and 2 for any other
  // error. asNobody gives -1 when it cannot switch users, and the test is then skipped.
  int code = testutil::asNobody([&] {
    auto r = fsChildren(app, FsChildrenArgs{locked, false});
    if (r) return 1;
    return r.error().code == Code::E_PERMISSION ? 0 : 2;
  });
  if (code == -1) GTEST_SKIP() << "cannot run as nobody";
  EXPECT_EQ(code, 0);
}

// isDir and code only matter on their own side of each case. A non-empty path means success, and
// the E_IO default never applies to those cases.
TEST_F(Stat, ResolveTypedText) {
  mixedFolder();
  const std::string m = tree.p("m");
  struct Case {
    std::string input;
    std::optional<std::string> cwd;
    std::string path;  // empty: a failure is expected
    bool isDir = false;
    Code code = Code::E_IO;
  } cases[] = {
      {"~", std::nullopt, tree.root, true},
      {"  ~/  ", std::nullopt, tree.root, true},
      {"~/m/Alpha/", std::nullopt, m + "/Alpha", true},
      {m + "//beta/./", std::nullopt, m + "/beta", true},
      {"Alpha", m, m + "/Alpha", true},
      {"Alpha/../beta", m, m + "/beta", true},
      {"../file.txt", m + "/beta", m + "/file.txt", false},
      {"zlink", m, m + "/zlink", true},  // the typed path, not the link's target
      {"Thing.app", m, m + "/Thing.app", false},
      {"~/m/missing", std::nullopt, "", false, Code::E_NOT_FOUND},
      {"~x", m, "", false, Code::E_NOT_FOUND},  // "~x" is a name, not the home folder
      {"broken", m, "", false, Code::E_NOT_FOUND},
      {"/etc", std::nullopt, "", false, Code::E_OUTSIDE},
      {"Alpha", std::nullopt, "", false, Code::E_PATH_INVALID},
      {"Alpha", std::string("relative"), "", false, Code::E_PATH_INVALID},
      {"   ", m, "", false, Code::E_PATH_INVALID},
      {std::string("a\0b", 3), m, "", false, Code::E_PATH_INVALID},
      {"\xFF", m, "", false, Code::E_PATH_INVALID},
      {"/" + std::string(5000, 'a'), std::nullopt, "", false, Code::E_PATH_INVALID},
  };
  for (const auto& c : cases) {
    auto r = fsResolve(app, FsResolveArgs{c.input, c.cwd});
    if (c.path.empty()) {
      // gtest builds the failure message only when the assertion fails, so r->path is read only
      // when r succeeded. The same holds for r.error() on the success branch.
      ASSERT_FALSE(r) << c.input << " gave " << r->path;
      EXPECT_EQ(r.error().code, c.code) << c.input << ": " << r.error().text();
    } else {
      ASSERT_TRUE(r) << c.input << ": " << r.error().text();
      EXPECT_EQ(r->path, c.path) << c.input;
      EXPECT_EQ(r->isDir, c.isDir) << c.input;
    }
  }
  // The error keeps the text as typed in its path, not any resolved form.
  auto rel = fsResolve(app, FsResolveArgs{"Alpha", std::nullopt});
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().detail, "상대 경로에는 현재 위치가 필요하다");
  EXPECT_EQ(rel.error().path, "Alpha");
}

// With no Home, every tilde form is refused, including "~x". Under fsResolve with a Home, "~x" is
// an ordinary name.
TEST_F(Stat, TildeWithoutHomeIsRefused) {
  app.Home.clear();
  for (const char* input : {"~", "~/m", "~x"}) {
    auto r = expandInput(app, input, tree.root);
    ASSERT_FALSE(r) << input;
    EXPECT_EQ(r.error().code, Code::E_PATH_INVALID);
    EXPECT_EQ(r.error().path, input);
  }
}

// Matching ignores case, so "d" and "D" give the same three names, and results are sorted ignoring
// case. Only folders and links to folders are offered, so dfile and dpkg.app are left out. Dot
// names appear only when the typed prefix starts with ".". A prefix with no match still succeeds,
// with an empty list.
TEST_F(Stat, CompleteOffersMatchingFolders) {
  mixedFolder();
  const std::string m = tree.p("m");
  tree.dir("m/dOne");
  tree.dir("m/Dtwo");
  tree.dir("m/.dot");
  tree.dir("m/dpkg.app");
  tree.file("m/dfile");
  tree.link("m/dlink", m + "/beta");
  struct Case {
    std::string input;
    std::optional<std::string> cwd;
    std::string base;
    std::vector<std::string> names;
  } cases[] = {
      {m + "/d", std::nullopt, m, {"dlink", "dOne", "Dtwo"}},
      {"~/m/D", std::nullopt, m, {"dlink", "dOne", "Dtwo"}},
      {m + "/.", std::nullopt, m, {".dot", ".hidden"}},
      {"~/m/", std::nullopt, m, {"Alpha", "beta", "dlink", "dOne", "Dtwo", "ro", "zlink"}},
      {"a", m, m, {"Alpha"}},
      {"~/m/x", std::nullopt, m, {}},
      {"~", std::nullopt, tree.root, {"m"}},
  };
  for (const auto& c : cases) {
    auto r = fsComplete(app, FsCompleteArgs{c.input, c.cwd});
    ASSERT_TRUE(r) << c.input << ": " << r.error().text();
    EXPECT_EQ(r->base, c.base) << c.input;
    EXPECT_EQ(r->names, c.names) << c.input;
  }
}

TEST_F(Stat, CompleteIsLimitedAndChecksItsFolder) {
  std::string many = tree.dir("many");
  // Twenty-five folders, d00 to d24, are made in reverse so that creation order cannot produce the
  // result. Getting d00 through d19 means the limit keeps the first names in sorted order.
  for (int i = 24; i >= 0; --i) tree.dir("many/d" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  auto r = fsComplete(app, FsCompleteArgs{many + "/d", std::nullopt});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->names.size(), completeMaxNames);
  EXPECT_EQ(r->names.front(), "d00");
  EXPECT_EQ(r->names.back(), "d19");

  struct Case {
    std::string input;
    std::optional<std::string> cwd;
    Code code;
  } cases[] = {
      {"d", std::nullopt, Code::E_PATH_INVALID},
      {tree.p("missing/d"), std::nullopt, Code::E_NOT_FOUND},
      {"/etc/d", std::nullopt, Code::E_OUTSIDE},
  };
  // Completion checks its folder like fsResolve: a relative input with no cwd, a missing parent
  // and a parent outside the jail each fail with their own code.
  for (const auto& c : cases) {
    auto e = fsComplete(app, FsCompleteArgs{c.input, c.cwd});
    ASSERT_FALSE(e) << c.input;
    EXPECT_EQ(e.error().code, c.code) << c.input << ": " << e.error().text();
  }
}

// In test mode the trash is .vl-test-trash under the jail root. If that folder does not exist, the
// result is an empty "ok" list.
TEST_F(Stat, TrashInTestMode) {
  auto empty = trashList(app);
  EXPECT_EQ(empty.status, "ok");
  EXPECT_TRUE(empty.entries.empty());

  tree.dir(".vl-test-trash");
  tree.file(".vl-test-trash/a.txt");
  tree.dir(".vl-test-trash/b");
  auto full = trashList(app);
  ASSERT_EQ(full.status, "ok");
  ASSERT_EQ(full.entries.size(), 2u);
  for (const auto& e : full.entries) EXPECT_EQ(e.path, tree.p(".vl-test-trash/" + e.name));

  // The fake native layer's permission state decides the status: a denied trash with full disk
  // access missing gives "denied". With no native layer at all, the status is "denied".
  auto* fake = fakeOf(app.native);
  ASSERT_NE(fake, nullptr);
  fakePermPatch deny;
  deny.DenyTrash = true;
  deny.FullDisk = "missing";
  fake->SetPerm(deny);
  EXPECT_EQ(trashList(app).status, "denied");
  fakePermPatch grant;
  grant.FullDisk = "granted";
  fake->SetPerm(grant);
  EXPECT_EQ(trashList(app).status, "ok");

  app.native.reset();
  EXPECT_EQ(trashList(app).status, "denied");
}

// Outside test mode the trash is read from XDG_DATA_HOME/Trash/files. When that variable is unset
// or relative, it falls back to Home/.local/share/Trash/files.
TEST_F(Stat, TrashInNormalMode) {
  App normal;
  normal.Home = tree.dir("home");
  tree.dir("data");
  tree.dir("data/Trash");
  tree.dir("data/Trash/files");
  tree.file("data/Trash/files/fromData");
  tree.dir("home/.local");
  tree.dir("home/.local/share");
  tree.dir("home/.local/share/Trash");
  tree.dir("home/.local/share/Trash/files");
  tree.file("home/.local/share/Trash/files/fromHome");

  struct Case {
    const char* xdg;
    std::string status;
    std::string only;  // the one entry expected
  } cases[] = {
      {nullptr, "ok", "fromHome"},
      {"relative/data", "ok", "fromHome"},
  };
  std::string data = tree.p("data");
  for (const auto& c : cases) {
    ScopedEnv env("XDG_DATA_HOME", c.xdg);
    auto r = trashList(normal);
    ASSERT_EQ(r.status, c.status) << (c.xdg ? c.xdg : "unset");
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].name, c.only);
  }
  {
    // An absolute XDG_DATA_HOME is used. Narrowing Jail to Home then puts that trash outside the
    // jail, and it is reported as "denied".
    ScopedEnv env("XDG_DATA_HOME", data.c_str());
    auto r = trashList(normal);
    ASSERT_EQ(r.status, "ok");
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].path, data + "/Trash/files/fromData");

    // A trash outside the jail is not read.
    normal.Jail = normal.Home;
    EXPECT_EQ(trashList(normal).status, "denied");
    normal.Jail.clear();
  }
  {
    // Outside test mode a missing trash is reported like an unreadable one.
    ScopedEnv env("XDG_DATA_HOME", tree.p("nodata").c_str());
    EXPECT_EQ(trashList(normal).status, "denied");
  }
  {
    ScopedEnv env("XDG_DATA_HOME", nullptr);
    std::string files = tree.p("home/.local/share/Trash/files");
    ASSERT_EQ(::chmod(files.c_str(), 0700), 0);
    // The trash folder belongs to the root user running the test and is mode 0700, so nobody must
    // be refused. If the switch to nobody fails, nothing is checked.
    int code = testutil::asNobody([&] { return trashList(normal).status == "denied" ? 0 : 1; });
    if (code != -1) {
      EXPECT_EQ(code, 0);
    }
  }
  normal.Home.clear();
  EXPECT_EQ(trashList(normal).status, "denied");
}

// An empty or unknown vl: location falls back to vl:home. A file, or a dangling link, opens its
// parent folder. Missing, outside-the-jail and relative locations also fall back to vl:home.
TEST_F(Stat, StartLocation) {
  mixedFolder();
  const std::string m = tree.p("m");
  struct Case {
    std::string loc;
    std::string want;
  } cases[] = {
      {"", "vl:home"},
      {"vl:home", "vl:home"},
      {"vl:pc", "vl:pc"},
      {"vl:trash", "vl:trash"},
      {"vl:other", "vl:home"},
      {m, m},
      {m + "/file.txt", m},
      {m + "/broken", m},  // a dangling link is still something to show
      {m + "/missing", "vl:home"},
      {"/etc/passwd", "vl:home"},
      {"relative", "vl:home"},
  };
  for (const auto& c : cases) EXPECT_EQ(startLocationOf(app, c.loc), c.want) << c.loc;
}

}  // namespace
