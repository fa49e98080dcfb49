// The clean-up journal of transfer jobs: written before a folder gets its
// first temporary item, gone with the job, and played back at the next start
// for a process that died, removing only that job's own items.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/fsprim.hpp"
#include "core/journal.hpp"
#include "core/tempnames.hpp"
#include "tests/core/deep_testutil.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
using testutil::TempTree;
namespace fs = std::filesystem;

namespace {

// A child process that waits until killed: a live owner, then a dead one.
class Child {
 public:
  Child() {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~Child() { end(); }
  procStamp stamp() const { return *stampOf(pid_); }
  // Killed but not reaped: the process table keeps its entry.
  void killUnreaped() {
    ::kill(pid_, SIGKILL);
    for (int i = 0; i < 500 && stampOf(pid_); ++i) ::usleep(2000);
  }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::jailTestApp(app, t.dir("root"));
    app.DataDir = t.dir("data");
    jdir = journalDir(app.DataDir);
  }
  SafePath dir(std::string_view rel) { return *safeDir(app, t.dir("root/" + std::string(rel))); }
  std::string tmpName(const std::string& token, int n) {
    return std::string(tempMarker) + token + "-" + std::to_string(n);
  }
  // The journal a job of `owner` would leave when killed: written through
  // tempJournal, copied aside before it removes its own file.
  std::string leftBehind(const procStamp& owner, const std::string& token,
                         const std::vector<SafePath>& dirs) {
    std::string kept;
    {
      tempJournal j(jdir, token, owner);
      for (auto& d : dirs) EXPECT_TRUE(j.note(d));
      kept = j.file() + ".kept";
      fs::copy_file(j.file(), kept);
    }
    std::string file = kept.substr(0, kept.size() - 5);
    fs::rename(kept, file);
    return file;
  }
  std::vector<std::string> journalFiles() {
    std::vector<std::string> out;
    if (!fs::exists(jdir)) return out;
    for (auto& e : fs::directory_iterator(jdir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempTree t;
  App app;
  std::string jdir;
};

}  // namespace

TEST_F(Journal, RecordsEachFolderOnceBeforeItsFirstNameAndGoesWithTheJob) {
  // Folder names hold what a line-based record must escape.
  SafePath a = dir("a"), odd = dir("b c%0a\nd"), deep = dir("a/deep");
  std::string file;
  {
    tempSet s(app, nullptr);
    ASSERT_TRUE(s.next(a));
    ASSERT_EQ(journalFiles().size(), 1u);
    file = jdir + "/" + journalFiles()[0];
    ASSERT_TRUE(s.next(a));
    ASSERT_TRUE(s.next(odd));
    // A folder built inside one of the job's temporary folders goes with it.
    auto inTemp = s.next(deep);
    ASSERT_TRUE(inTemp);
    ASSERT_EQ(::mkdir(inTemp->String().c_str(), 0700), 0);
    ASSERT_TRUE(s.next(*safeDir(app, inTemp->String())));
    ASSERT_TRUE(s.next(deep));
    // Folders expected together: those not yet there, once, the one inside
    // the temporary folder left out; a later name in them adds nothing.
    SafePath e1 = dir("e1"), e2 = dir("e2");
    s.expect({a, e1, *safeDir(app, inTemp->String()), e2, e1});
    ASSERT_TRUE(s.next(e2));

    auto rec = parseJournal(testutil::readFile(file));
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->owner, selfStamp());
    EXPECT_EQ(rec->token, s.token());
    EXPECT_EQ(rec->dirs, (std::vector<std::string>{a.String(), odd.String(), deep.String(),
                                                   e1.String(), e2.String()}));
    ASSERT_TRUE(s.add(*inTemp));
  }
  EXPECT_FALSE(testutil::exists(file));
  EXPECT_TRUE(journalFiles().empty());
  // Without a data folder there is no journal, and names still come.
  App bare;
  testutil::jailTestApp(bare, t.p("root"));
  tempSet s(bare, nullptr);
  EXPECT_TRUE(s.next(a));
}

TEST_F(Journal, DamageIsRefusedButACutLastLineIsNot) {
  std::string file = leftBehind(selfStamp(), newTempToken(), {dir("a"), dir("b")});
  const std::string good = testutil::readFile(file);
  ASSERT_TRUE(parseJournal(good));
  const auto firstNl = good.find('\n');
  const auto lastNl = good.rfind('\n', good.size() - 2);
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::size_t dirs;
  };
  auto flip = [&](std::size_t at) {
    std::string s = good;
    s[at] ^= 1;
    return s;
  };
  const Case cases[] = {
      {"whole", good, true, 2},
      {"last line cut by a crash", good.substr(0, good.size() - 5), true, 1},
      {"byte changed in the head", flip(3), false, 0},
      {"byte changed in a folder", flip(firstNl + 5), false, 0},
      {"byte changed in the last folder", flip(lastNl + 5), false, 0},
      {"head cut", good.substr(0, firstNl - 2), false, 0},
      {"empty", "", false, 0},
      {"another program's text", "hello\n", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = parseJournal(c.text);
    ASSERT_EQ(rec.has_value(), c.ok);
    if (rec) {
      EXPECT_EQ(rec->dirs.size(), c.dirs);
    }
  }
}

TEST_F(Journal, StartRemovesOnlyTheDeadJobsOwnItems) {
  const std::string token = newTempToken(), other = newTempToken();
  SafePath a = dir("a"), moved = dir("moved");
  t.dir("elsewhere");
  t.file("elsewhere/kept", "target");
  // Its items: a partial file, a half-built folder with a locked-looking
  // tree, and a link it copied as a link (removed as the link only).
  t.file("root/a/" + tmpName(token, 1), "partial");
  t.dir("root/a/" + tmpName(token, 2));
  t.file("root/a/" + tmpName(token, 2) + "/inner", "x");
  t.link("root/a/" + tmpName(token, 3), t.p("elsewhere"));
  // Not its items: another job's, a final item, and a name that only
  // begins like its own.
  t.file("root/a/" + tmpName(other, 1), "other job");
  t.file("root/a/final.txt", "final");
  t.file("root/a/" + std::string(tempMarker) + token + "-x", "not a number");
  // A recorded folder replaced by a link to elsewhere: not followed.
  t.file("root/moved/" + tmpName(token, 4), "moved away");
  Child dead;
  procStamp owner = dead.stamp();
  dead.end();
  std::string file = leftBehind(owner, token, {a, moved, dir("gone")});
  fs::rename(t.p("root/moved"), t.p("root/moved-real"));
  t.link("root/moved", t.p("root/moved-real"));
  ASSERT_EQ(::rmdir(t.p("root/gone").c_str()), 0);

  journalSweep r = sweepStaleJournals(app);
  EXPECT_EQ(r.cleaned, 1);
  EXPECT_FALSE(testutil::exists(file));
  for (int n : {1, 2, 3}) EXPECT_FALSE(testutil::exists(t.p("root/a/" + tmpName(token, n)))) << n;
  EXPECT_EQ(testutil::readFile(t.p("elsewhere/kept")), "target");
  EXPECT_TRUE(testutil::exists(t.p("root/a/" + tmpName(other, 1))));
  EXPECT_TRUE(testutil::exists(t.p("root/a/final.txt")));
  EXPECT_TRUE(testutil::exists(t.p("root/a/" + std::string(tempMarker) + token + "-x")));
  EXPECT_TRUE(testutil::exists(t.p("root/moved-real/" + tmpName(token, 4))));
  EXPECT_TRUE(journalFiles().empty());
}

// Folders deeper than a path may be long (25 of 200-byte names): the one
// recorded is cleaned; in the other a folder on the way was swapped for a
// link, which is not followed.
TEST_F(Journal, StartCleansFoldersDeeperThanAPathMayBeLong) {
  const std::string token = newTempToken();
  const std::string name(200, 'd');
  testutil::DeepCleanup clean{t.p("root")};
  auto chain = [&](const std::string& top) {
    SafePath deep = dir(top);
    int level = 0;
    testutil::makeChain(t.p("root/" + top), 25, name, [&](int fd) {
      deep = *deep.joinListed(name);
      if (++level < 25) return;
      int f = ::openat(fd, tmpName(token, 1).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ::close(f);
    });
    return deep;
  };
  // Whether the chain below `top` still ends in the temporary item.
  auto left = [&](const std::string& top) {
    int fd = ::open(t.p("root/" + top).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 25 && fd >= 0; ++i) {
      int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    if (fd < 0) return false;
    struct stat st {};
    bool there = ::fstatat(fd, tmpName(token, 1).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(fd);
    return there;
  };
  SafePath cleaned = chain("a"), swapped = chain("b");
  ASSERT_GT(cleaned.String().size(), 4096u);
  // root/b/d…/d… (the second level) becomes a link to a real folder elsewhere.
  std::string second = t.p("root/b/" + name + "/" + name);
  ASSERT_EQ(::rename(second.c_str(), t.p("root/b/real").c_str()), 0);
  ASSERT_EQ(::symlink(t.p("root/b/real").c_str(), second.c_str()), 0);
  Child dead;
  procStamp owner = dead.stamp();
  dead.end();
  leftBehind(owner, token, {cleaned, swapped});

  journalSweep r = sweepStaleJournals(app);
  EXPECT_EQ(r.cleaned, 1);
  EXPECT_FALSE(left("a"));
  EXPECT_TRUE(left("b"));
  EXPECT_TRUE(journalFiles().empty());
}

TEST_F(Journal, LiveOwnersKeepTheirJournalsAndReusedIdsDoNot) {
  const std::string token = newTempToken();
  SafePath a = dir("a");
  Child live;
  procStamp reused = live.stamp();
  reused.start += 1;  // the same id, an earlier process
  Child zombie;
  procStamp killed = zombie.stamp();
  zombie.killUnreaped();
  struct Case {
    const char* name;
    procStamp owner;
    bool cleaned;
  };
  const Case cases[] = {
      {"a running process", live.stamp(), false},
      {"this process", selfStamp(), false},
      {"an id reused since", reused, true},
      {"a killed process its parent has not reaped", killed, true},
      {"an earlier boot", [&] {
         procStamp s = live.stamp();
         s.boot = "0-earlier-boot";
         return s;
       }(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string item = t.file("root/a/" + tmpName(token, 1), "partial");
    std::string file = leftBehind(c.owner, token, {a});
    journalSweep r = sweepStaleJournals(app);
    EXPECT_EQ(r.cleaned, c.cleaned ? 1 : 0);
    EXPECT_EQ(r.live, c.cleaned ? 0 : 1);
    EXPECT_EQ(testutil::exists(file), !c.cleaned);
    EXPECT_EQ(testutil::exists(item), !c.cleaned);
    ::unlink(file.c_str());
  }
}

TEST_F(Journal, ADamagedJournalIsSetAsideAndNotPlayed) {
  const std::string token = newTempToken();
  SafePath a = dir("a");
  std::string item = t.file("root/a/" + tmpName(token, 1), "partial");
  Child dead;
  procStamp owner = dead.stamp();
  dead.end();
  std::string file = leftBehind(owner, token, {a});
  std::string text = testutil::readFile(file);
  text[text.size() - 20] ^= 1;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

  journalSweep r = sweepStaleJournals(app);
  EXPECT_EQ(r.setAside, 1);
  EXPECT_EQ(r.cleaned, 0);
  EXPECT_TRUE(testutil::exists(item));
  EXPECT_FALSE(testutil::exists(file));
  EXPECT_EQ(testutil::readFile(file + ".damaged"), text);
  // Set aside once: the next start leaves it be.
  EXPECT_EQ(sweepStaleJournals(app).setAside, 0);
}
