/*
 * Tests how free names are picked for new items. candidateName builds the n-th candidate for a
 * base name in plain or copy style. isExistErr decides which failures mean "name taken".
 * uniqueName tries candidates in order against a real folder, calling a creator for each one. It
 * moves on only when the failure means the name is taken, and stops at any other failure, at a
 * name that is too long, or after maxNameCandidates tries.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <set>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/naming.hpp"
#include "core/pathsafe.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
using testutil::TempTree;

// Plain n = 1 is the base unchanged. From n = 2, " (n)" goes before a file's last extension. For a
// folder, a dot-file or a name ending in a dot, it goes after the whole name. Copy style adds the
// copy suffix from n = 1 and the number from n = 2.
TEST(Naming, Candidates) {
  struct Case {
    std::string base;
    bool folder;
    nameStyle style;
    int n;
    std::string want;
  };
  const Case cases[] = {
      {"보고서.txt", false, stylePlain, 1, "보고서.txt"},
      {"보고서.txt", false, stylePlain, 2, "보고서 (2).txt"},
      {"보고서.txt", false, stylePlain, 10, "보고서 (10).txt"},
      {"보고서.txt", false, styleCopy, 1, "보고서 - 복사본.txt"},
      {"보고서.txt", false, styleCopy, 2, "보고서 - 복사본 (2).txt"},
      {"자료.old", true, stylePlain, 1, "자료.old"},
      {"자료.old", true, stylePlain, 2, "자료.old (2)"},
      {"자료", true, styleCopy, 1, "자료 - 복사본"},
      {"자료", true, styleCopy, 2, "자료 - 복사본 (2)"},
      {"a.tar.gz", false, stylePlain, 3, "a.tar (3).gz"},
      {".bashrc", false, stylePlain, 2, ".bashrc (2)"},
      {".bashrc", false, styleCopy, 1, ".bashrc - 복사본"},
      {"trailing.", false, stylePlain, 2, "trailing. (2)"},
      {"noext", false, styleCopy, 3, "noext - 복사본 (3)"},
      {"새 폴더", true, stylePlain, 3, "새 폴더 (3)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(candidateName(c.base, c.folder, c.style, c.n), c.want)
        << c.base << " style " << int(c.style) << " n " << c.n;
}

// A taken name is recognised as a raw errno, as a SysErr, as an Err made by errCode, and as an Err
// mapped from EEXIST by toErr; other codes such as EACCES or E_IO are not.
TEST(Naming, ExistErrors) {
  EXPECT_TRUE(isExistErr(EEXIST));
  EXPECT_FALSE(isExistErr(ENOENT));
  EXPECT_TRUE(isExistErr(SysErr{EEXIST, "mkdir"}));
  EXPECT_FALSE(isExistErr(SysErr{EACCES, "mkdir"}));
  EXPECT_TRUE(isExistErr(errCode(Code::E_EXISTS)));
  EXPECT_TRUE(isExistErr(toErr(EEXIST, "/x")));
  EXPECT_FALSE(isExistErr(errCode(Code::E_IO)));
}

class NamingDir : public ::testing::Test {
 protected:
  // Jail and Home both point at the fresh temporary folder, and dir is that folder opened as a
  // SafePath, so every test creates inside an empty jail.
  void SetUp() override {
    app.Jail = app.Home = t.dir("jail");
    app.TestMode = true;
    auto d = safeDir(app, app.Jail);
    ASSERT_TRUE(d);
    dir = *d;
  }
  // Creates the candidate folder exclusively, as the write operations do.
  static std::optional<SysErr> makeDir(const SafePath& c) {
    // mkdir fails with EEXIST on a taken name, and uniqueName takes that as "try the next
    // candidate"; no check is made before creating, so exclusivity comes from mkdir alone.
    if (::mkdir(c.String().c_str(), 0755) != 0) return SysErr{errno, "mkdir"};
    return std::nullopt;
  }

  TempTree t;
  App app;
  SafePath dir;
};

TEST_F(NamingDir, TakesTheFirstFreeCandidate) {
  t.dir("jail/새 폴더");
  t.dir("jail/새 폴더 (2)");
  // Candidates 1 and 2 exist and their mkdir fails with EEXIST, so the third candidate is the one
  // created.
  auto got = uniqueName(dir, "새 폴더", true, stylePlain, makeDir);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Name(), "새 폴더 (3)");
  struct stat st {};
  EXPECT_EQ(::stat(got->String().c_str(), &st), 0);

  // A file's number goes before its extension; the copy style from n = 1.
  t.file("jail/보고서 - 복사본.txt");
  // O_EXCL makes an existing file fail with EEXIST, just as mkdir does for folders.
  auto copy = uniqueName(dir, "보고서.txt", false, styleCopy,
                         [](const SafePath& c) -> std::expected<void, SysErr> {
                           int fd = ::open(c.String().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                           if (fd < 0) return std::unexpected(SysErr{errno, "open"});
                           ::close(fd);
                           return {};
                         });
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->Name(), "보고서 - 복사본 (2).txt");
}

// Each case's fails receives the 1-based number of the call. The calls field is how many
// candidates reached the creator before uniqueName gave up.
TEST_F(NamingDir, StopsAtTheFirstOtherFailure) {
  struct Case {
    const char* what;
    std::string base;
    nameStyle style;
    std::function<std::optional<Err>(int call)> fails;
    Code want;
    int calls;
    std::string errPath;  // relative to the folder; "." for the folder itself
  };
  const std::string stem(250, 'x');
  const std::string longBase = fmt::format("{}.txt", stem);
  // Stem plus ".txt" is 254 bytes and fits; " (2)" makes 258, so the second candidate is refused
  // after one call. The copy suffix adds 12 UTF-8 bytes (266), so copy style fails before any
  // call.
  const Case cases[] = {
      {"permission refused", "a.txt", stylePlain,
       [](int) { return std::optional<Err>(toErr(EACCES, "")); }, Code::E_PERMISSION, 1, ""},
      {"taken, then refused", "a.txt", stylePlain,
       [](int call) {
         return std::optional<Err>(call < 3 ? errCode(Code::E_EXISTS) : toErr(EIO, ""));
       },
       Code::E_IO, 3, ""},
      // The first candidate fits in 255 bytes, " (2)" does not.
      {"candidate too long", longBase, stylePlain,
       [](int) { return std::optional<Err>(errCode(Code::E_EXISTS)); }, Code::E_NAME_INVALID, 1,
       fmt::format("{} (2).txt", stem)},
      {"copy style too long at once", longBase, styleCopy,
       [](int) { return std::optional<Err>(errCode(Code::E_EXISTS)); }, Code::E_NAME_INVALID, 0,
       fmt::format("{} - 복사본.txt", stem)},
      {"every candidate taken", "a.txt", stylePlain,
       [](int) { return std::optional<Err>(errCode(Code::E_EXISTS)); }, Code::E_EXISTS,
       maxNameCandidates, "."},
  };
  for (const auto& c : cases) {
    int calls = 0;
    // calls is incremented before fails runs, so the first candidate sees call number 1.
    auto got = uniqueName(dir, c.base, false, c.style, NameTry([&](const SafePath&) {
                            return c.fails(++calls);
                          }));
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().code, c.want) << c.what << ": " << got.error().text();
    EXPECT_EQ(calls, c.calls) << c.what;
    // "." expects the folder's shown path itself; any other value is joined to it with "/".
    if (c.errPath == ".") {
      EXPECT_EQ(got.error().path, dir.Shown()) << c.what;
    } else if (!c.errPath.empty()) {
      EXPECT_EQ(got.error().path, dir.Shown() + "/" + c.errPath) << c.what;
    }
  }
}

// Creation is the test: creators racing for one base never share a name.
TEST_F(NamingDir, ConcurrentCreatorsGetDistinctNames) {
  constexpr int perThread = 25;
  std::vector<std::string> names[2];
  {
    std::vector<std::jthread> workers;
    for (auto& out : names)
      workers.emplace_back([&] {
        for (int i = 0; i < perThread; ++i) {
          auto got = uniqueName(dir, "새 폴더", true, stylePlain, makeDir);
          if (got) out.push_back(std::string(got->Name()));
        }
      });
  }
  std::set<std::string> all(names[0].begin(), names[0].end());
  all.insert(names[1].begin(), names[1].end());
  // All 50 creations succeeded with no name repeated. The jail started empty, so the names are
  // exactly the base through " (50)".
  EXPECT_EQ(names[0].size() + names[1].size(), 2u * perThread);
  EXPECT_EQ(all.size(), 2u * perThread);
  EXPECT_TRUE(all.count("새 폴더"));
  EXPECT_TRUE(all.count("새 폴더 (50)"));
}
