// Moving to the Trash and deleting for good, on real folders in the test
// root, through the bridge: what a preparation counts and refuses, the
// one-time token and its expiry, items changed between the steps or while
// the job waits before them, links and mount points inside a tree, locked
// items, folders the user may not write, and exactly what a removal stopped
// part way leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/entry.hpp"
#include "core/faults.hpp"
#include "core/handlers_write.hpp"
#include "core/jobs.hpp"
#include "core/native.hpp"
#include "tests/core/activity_testutil.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
using namespace std::chrono_literals;
namespace bj = boost::json;
using testutil::EventLog;
using testutil::exists;

namespace {

// Public: the case tables' steps get the fixture as an argument.
class RemoveTest : public ::testing::Test {
 public:
  // The event log is attached before startWith, so no event is missed. Only the write operations
  // are started. The fault set is fetched after the start.
  void SetUp() override {
    testutil::jailTestApp(app, tree.root);
    log.attach(app);
    ASSERT_FALSE(app.startWith({startWriteOps}));
    faults = faultsOf(app);
  }
  // Paused jobs are resumed before close so they can finish. Flags are cleared last, so the
  // temporary tree can then be deleted; immutable items cannot be removed.
  void TearDown() override {
    faults->resume();
    app.close();
    for (auto& p : flagged) setFlags(p, 0);
  }

  // Sets the item's inode flags (FS_IMMUTABLE_FL, FS_APPEND_FL); cleared
  // again after the test.
  void setFlags(const std::string& p, int flags) {
    // O_NOFOLLOW makes the open fail on a symbolic link instead of reaching its target. The ASSERT
    // ends setFlags, not the test, when it fails.
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0) << p;
    int cur = 0;
    ::ioctl(fd, FS_IOC_GETFLAGS, &cur);
    // Only the immutable and append-only bits are replaced; all other inode flags are kept. For
    // example, flags 0 clears both bits.
    cur = (cur & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags;
    int rc = ::ioctl(fd, FS_IOC_SETFLAGS, &cur);
    ::close(fd);
    ASSERT_EQ(rc, 0) << p;
    // Only non-zero flags are recorded. A later setFlags(p, 0) during cleanup therefore adds
    // nothing to the list it is walking.
    if (flags) flagged.push_back(p);
  }

  // Another file in the item's place. Made before the old one goes, so that
  // the file system cannot hand the new file the old one's inode number.
  void replaceFile(const std::string& rel, std::string_view content) {
    // Writes the new content to rel.new, then renames it over rel.
    tree.file(rel + ".new", content);
    ASSERT_EQ(::rename(tree.p(rel + ".new").c_str(), tree.p(rel).c_str()), 0);
  }
  static std::string idOf(const std::string& p) {
    StatInfo info{};
    // The id comes from lstat, so a link gets its own id rather than its target's. A missing item
    // gives an empty id.
    return lstatInfo(p, info) == 0 ? entryID(info) : "";
  }
  bj::object ref(const std::string& rel) {
    return {{"path", tree.p(rel)}, {"id", idOf(tree.p(rel))}};
  }
  bj::array refs(std::initializer_list<std::string> rels) {
    bj::array out;
    for (auto& r : rels) out.push_back(ref(r));
    return out;
  }
  // Sends a version 1 request from window win and parses the reply. It assumes the reply is a JSON
  // object.
  bj::object request(const std::string& cmd, const bj::object& args, uint64_t win = 1) {
    bj::object req{{"v", 1}, {"cmd", cmd}, {"args", args}};
    return bj::parse(DispatchFrom(app, win, bj::serialize(req))).as_object();
  }
  bj::object prepare(const bj::array& sources) {
    return request("ops.deletePrepare", {{"sources", sources}});
  }
  // The token of a preparation that must succeed.
  std::string token(const bj::array& sources) {
    auto r = prepare(sources);
    EXPECT_TRUE(r.at("ok").as_bool()) << r;
    // On a failed preparation this returns an empty token, so the calling test goes on and fails
    // on its own checks.
    return r.at("ok").as_bool() ? std::string(r.at("data").at("token").as_string()) : "";
  }
  bj::object commit(const std::string& tok) {
    return request("ops.deleteCommit", {{"token", tok}});
  }
  // Runs a job command that must be accepted and answers its job.done.
  bj::object runJob(const bj::object& reply) {
    EXPECT_TRUE(reply.at("ok").as_bool()) << reply;
    if (!reply.at("ok").as_bool()) return {};
    std::string id(reply.at("data").at("jobId").as_string());
    // Waits for the job.done event whose jobId matches, then returns that event's body from a copy
    // of the log.
    EXPECT_TRUE(log.waitFor([&](auto& evs) { return EventLog::find(evs, "job.done", "jobId", id); }));
    auto evs = log.copy();
    return EventLog::find(evs, "job.done", "jobId", id)->body;
  }
  // Replaces the whole fault configuration. An empty lambda therefore clears every fault set
  // earlier, including a clock offset.
  void setFaults(std::function<void(faultConfig&)> f) {
    faultConfig c;
    f(c);
    faults->replace(std::move(c));
  }
  // Holds delete and trash jobs before the item of this name.
  void pauseBefore(const std::string& name) {
    // Since setFaults replaces everything, a pause cannot be combined with faults set before it.
    setFaults([&](faultConfig& c) { c.PauseBeforeItem = name; });
    // The pause callback sets pausedNow under pauseMu and wakes waitPaused.
    faults->setOnPause([this](std::string_view, std::string_view) {
      std::lock_guard lk(pauseMu);
      pausedNow = true;
      pauseCv.notify_all();
    });
  }
  void waitPaused() {
    std::unique_lock lk(pauseMu);
    // Waits up to 60 seconds. pausedNow must be reset before each new pause, as the loops below
    // do.
    ASSERT_TRUE(pauseCv.wait_for(lk, 60s, [this] { return pausedNow; }));
  }
  // Returns an empty string when the reply has no error or its error has no detail.
  static std::string detail(const bj::object& reply) {
    auto* e = reply.if_contains("error");
    return e && e->as_object().if_contains("detail")
               ? std::string(e->at("detail").as_string())
               : "";
  }

  testutil::TempTree tree;
  App app;
  EventLog log;
  std::shared_ptr<faultSet> faults;
  std::vector<std::string> flagged;
  std::mutex pauseMu;
  std::condition_variable pauseCv;
  bool pausedNow = false;
};

TEST_F(RemoveTest, PrepareCountsAndSamplesThenCommitRemovesEverything) {
  tree.dir("d");
  tree.file("d/f1", "abc");
  tree.file("d/f2", "hello");
  tree.dir("d/sub");
  tree.file("d/sub/g", "1234567");
  tree.link("d/ln", "f1");
  tree.file("t.txt", "four");

  auto r = prepare(refs({"d", "t.txt"}));
  ASSERT_TRUE(r.at("ok").as_bool()) << r;
  auto& data = r.at("data").as_object();
  // Files 4: f1, f2, sub/g and t.txt. Dirs 2: d and sub. Links 1: ln. The bytes add only the file
  // sizes: 3 + 5 + 7 + 4 = 19.
  EXPECT_EQ(data.at("counts"), bj::parse(R"({"files":4,"dirs":2,"links":1})"));
  EXPECT_EQ(data.at("bytes"), 3 + 5 + 7 + 4);
  auto& sample = data.at("sample").as_array();
  // The sample lists the top-level names first, in request order, then the nested files in any
  // order. Folders and the link are not sampled, so there are 2 + 3 = 5 entries.
  ASSERT_EQ(sample.size(), 5u);
  EXPECT_EQ(sample[0], "d");
  EXPECT_EQ(sample[1], "t.txt");
  std::set<std::string> nested;
  for (std::size_t i = 2; i < 5; ++i) nested.emplace(sample[i].as_string());
  EXPECT_EQ(nested, (std::set<std::string>{"d/f1", "d/f2", "d/sub/g"}));
  std::string tok(data.at("token").as_string());
  // The token is 32 lowercase hex digits.
  EXPECT_EQ(tok.size(), 32u);
  EXPECT_EQ(tok.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // The expiry lies more than 50 seconds ahead. The case below shows that a clock 61 seconds later
  // finds the token expired.
  EXPECT_GT(data.at("expiresMs").as_int64(), nowMs + 50'000);
  EXPECT_TRUE(exists(tree.p("d/f1")));  // preparing removes nothing

  auto done = runJob(commit(tok));
  EXPECT_EQ(done.at("kind"), "delete");
  EXPECT_EQ(done.at("state"), "done");
  EXPECT_EQ(done.at("changedDirs"), bj::array{bj::string(tree.root)});
  EXPECT_FALSE(exists(tree.p("d")));
  EXPECT_FALSE(exists(tree.p("t.txt")));
  auto evs = log.copy();
  const EventLog::Ev* last = nullptr;
  for (auto& e : evs)
    if (e.name == "job.progress") last = &e;
  ASSERT_NE(last, nullptr);
  // The last progress event counts all 7 items: 4 files, 2 folders and 1 link. "to" is null for a
  // deletion.
  EXPECT_EQ(last->body.at("totalItems"), 7);
  EXPECT_EQ(last->body.at("to"), nullptr);
}

TEST_F(RemoveTest, TokenServesOnceAndExpires) {
  struct Case {
    std::string name;
    std::function<std::string(RemoveTest&)> tokenFor;  // the token to commit
    std::string detail;
  };
  const Case cases[] = {
      {"used twice",
       [](RemoveTest& t) {
         std::string tok = t.token(t.refs({"x"}));
         // The file changed, so this first commit fails; the token is spent anyway.
         t.tree.file("x/more");
         EXPECT_EQ(detail(t.commit(tok)), "개수·크기가 준비 때와 다르다");
         return tok;
       },
       "토큰이 없거나 이미 썼다"},
      {"61 seconds later",
       [](RemoveTest& t) {
         std::string tok = t.token(t.refs({"x"}));
         t.setFaults([](faultConfig& c) { c.ClockOffsetSec = 61; });
         return tok;
       },
       "토큰이 만료됐다"},
      {"never issued", [](RemoveTest&) { return std::string(32, 'a'); },
       "토큰이 없거나 이미 썼다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's faults, above all its clock offset. x and x/a are then made again
    // for this case.
    setFaults([](faultConfig&) {});
    tree.dir("x");
    tree.file("x/a");
    std::string tok = c.tokenFor(*this);
    auto r = commit(tok);
    EXPECT_EQ(r.at("error").at("code"), "E_TOKEN");
    EXPECT_EQ(detail(r), c.detail);
    EXPECT_TRUE(exists(tree.p("x/a")));
    // Whatever the outcome, the token is gone.
    setFaults([](faultConfig&) {});
    EXPECT_EQ(detail(commit(tok)), "토큰이 없거나 이미 썼다");
  }
}

TEST_F(RemoveTest, ItemsChangedBeforeTheCommit) {
  struct Case {
    std::string name;
    std::function<void(RemoveTest&)> change;
    std::string code, detail;              // the commit's refusal, if any
    std::string status, resultCode;        // else the changed item's result
    std::vector<std::string> kept;         // items that must still be there
    std::size_t changed = 0;               // which of the two items changed
  };
  // A file added inside a prepared folder refuses the whole commit and removes nothing. A prepared
  // item that was deleted is skipped with E_NOT_FOUND, and the other item still goes.
  const Case cases[] = {
      {"file added to a prepared folder", [](RemoveTest& t) { t.tree.file("p/d/new"); },
       "E_STALE", "개수·크기가 준비 때와 다르다", "", "", {"p/d/a", "p/d/new", "p/other"}},
      {"prepared item deleted", [](RemoveTest& t) { testutil::removeTree(t.tree.p("p/d")); }, "",
       "", "skipped", "E_NOT_FOUND", {}},
      {"folder swapped for a link",
       [](RemoveTest& t) {
         ::rename(t.tree.p("p/d").c_str(), t.tree.p("p/d.old").c_str());
         t.tree.link("p/d", t.tree.p("p/d.old"));
       },
       "", "", "skipped", "E_STALE", {"p/d", "p/d.old/a"}},
      {"file swapped for another",
       [](RemoveTest& t) {
         t.replaceFile("p/other", "new");
       },
       "", "", "skipped", "E_STALE", {"p/other"}, 1},
      {"parent folder swapped for a link",
       [](RemoveTest& t) {
         ::rename(t.tree.p("p").c_str(), t.tree.p("p2").c_str());
         t.tree.link("p", t.tree.p("p2"));
       },
       "E_STALE", "부모 경로가 다른 곳을 가리키게 바뀌었다", "", "", {"p2/d/a", "p2/other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.dir("p");
    tree.dir("p/d");
    tree.file("p/d/a", "x");
    tree.file("p/other", "y");
    std::string tok = token(refs({"p/d", "p/other"}));
    c.change(*this);
    auto r = commit(tok);
    if (!c.code.empty()) {
      EXPECT_EQ(r.at("error").at("code"), bj::value(c.code)) << r;
      EXPECT_EQ(detail(r), c.detail);
    } else {
      auto done = runJob(r);
      auto& res = done.at("results").as_array();
      EXPECT_EQ(res[c.changed].at("status"), bj::value(c.status));
      EXPECT_EQ(res[c.changed].at("error").at("code"), bj::value(c.resultCode));
      // 1 - c.changed picks the other of the two items, which must succeed while the job as a
      // whole ends as "done".
      EXPECT_EQ(res[1 - c.changed].at("status"), "ok");  // the other still goes
      EXPECT_EQ(done.at("state"), "done");
      EXPECT_FALSE(exists(tree.p(c.changed ? "p/d" : "p/other")));
    }
    for (auto& k : c.kept) EXPECT_TRUE(exists(tree.p(k))) << k;
    // Both p and p2 are removed so that the next case builds p afresh.
    testutil::removeTree(tree.p("p"));
    testutil::removeTree(tree.p("p2"));
  }
}

TEST_F(RemoveTest, ItemsChangedWhileTheJobWaitsBeforeThem) {
  struct Case {
    std::string name;
    std::function<void(RemoveTest&)> change;
    std::string code, detail;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"folder swapped for a link",
       [](RemoveTest& t) {
         ::rename(t.tree.p("d").c_str(), t.tree.p("d.old").c_str());
         // d now points at elsewhere, whose keep file must survive. The old folder d.old also
         // stays.
         t.tree.link("d", t.tree.p("elsewhere"));
       },
       "E_STALE", "", {"d", "elsewhere/keep", "d.old/a"}},
      {"file added", [](RemoveTest& t) { t.tree.file("d/new"); }, "E_STALE",
       "개수·크기가 확인 때와 다르다", {"d/a", "d/new"}},
      {"file locked",
       [](RemoveTest& t) { t.setFlags(t.tree.p("d/a"), FS_IMMUTABLE_FL); }, "E_LOCKED", "",
       {"d/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.dir("elsewhere");
    tree.file("elsewhere/keep");
    tree.dir("d");
    tree.file("d/a");
    // The flag is reset before each case, or waitPaused would return at once on the previous
    // case's pause.
    pausedNow = false;
    pauseBefore("d");
    std::string tok = token(refs({"d"}));
    // The commit is accepted and replies with its jobId while the job waits before d. The change
    // is made during that pause and resume lets the job go on.
    auto reply = commit(tok);
    waitPaused();
    c.change(*this);
    faults->resume();
    auto done = runJob(reply);
    auto& res = done.at("results").as_array()[0];
    EXPECT_EQ(res.at("status"), "failed");
    EXPECT_EQ(res.at("error").at("code"), bj::value(c.code));
    if (!c.detail.empty()) {
      EXPECT_EQ(res.at("error").at("detail"), bj::value(c.detail));
    }
    // d is the only item, so its failure makes the whole job "failed" rather than "partial".
    EXPECT_EQ(done.at("state"), "failed");
    for (auto& k : c.kept) EXPECT_TRUE(exists(tree.p(k))) << k;
    // Flags are cleared inside the loop; otherwise a locked d/a could not be removed before the
    // next case.
    for (auto& p : flagged) setFlags(p, 0);
    flagged.clear();
    for (auto n : {"d", "d.old", "elsewhere"}) testutil::removeTree(tree.p(n));
  }
}

TEST_F(RemoveTest, CancelledWhileWaitingBeforeAnItemRemovesNothing) {
  tree.dir("d");
  tree.file("d/a");
  pauseBefore("d");
  auto reply = commit(token(refs({"d"})));
  waitPaused();
  // The job is cancelled while it waits before its only item. It ends as "cancelled" and d/a is
  // untouched.
  ASSERT_TRUE(request("job.cancel", {{"jobId", reply.at("data").at("jobId")}}).at("ok").as_bool());
  auto done = runJob(reply);
  EXPECT_EQ(done.at("state"), "cancelled");
  EXPECT_TRUE(exists(tree.p("d/a")));
}

TEST_F(RemoveTest, LinksAreRemovedAsLinks) {
  tree.dir("target");
  tree.file("target/keep", "k");
  tree.dir("d");
  tree.link("d/toTarget", tree.p("target"));
  tree.link("d/toKeep", "../target/keep");
  tree.link("top", tree.p("target"));
  auto r = prepare(refs({"d", "top"}));
  ASSERT_TRUE(r.at("ok").as_bool()) << r;
  // Each link counts as a link and its target is not walked: toTarget and toKeep inside d plus top
  // make 3. target/keep keeps its content.
  EXPECT_EQ(r.at("data").at("counts"), bj::parse(R"({"files":0,"dirs":1,"links":3})"));
  auto done = runJob(commit(std::string(r.at("data").at("token").as_string())));
  EXPECT_EQ(done.at("state"), "done");
  EXPECT_FALSE(exists(tree.p("d")));
  EXPECT_FALSE(exists(tree.p("top")));
  EXPECT_EQ(testutil::readFile(tree.p("target/keep")), "k");
}

TEST_F(RemoveTest, PreparationRefusals) {
  tree.dir("Desktop");
  tree.dir("locked");
  tree.dir("locked/deep");
  tree.file("locked/deep/f");
  setFlags(tree.p("locked/deep/f"), FS_IMMUTABLE_FL);
  tree.dir("withMount");
  tree.dir("withMount/m");
  tree.file("withMount/m/f");
  tree.dir("busy");
  tree.file("busy/f");
  tree.file("plain");

  // A job that works on "busy" until the test ends.
  auto& jobs = app.need<jobManager>();
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  // A copy job on busy spins until it is cancelled. The test waits until exec has started, so busy
  // is in use while the cases run.
  ASSERT_TRUE(jobs.submit(jobPlan{.kind = "copy",
                                  .from = tree.root,
                                  .to = tree.root,
                                  .roots = {tree.p("busy")},
                                  .srcPaths = {tree.p("busy")},
                                  .exec = [&](job& j) {
                                    {
                                      // Told under the lock: the test's
                                      // locals end once it has seen this.
                                      std::lock_guard lk(mu);
                                      started = true;
                                      cv.notify_all();
                                    }
                                    while (!j.cancelled()) ::usleep(1000);
                                    // Reports every source as "cancelled" once the job's cancel
                                    // flag is seen.
                                    return jobReport::allResults(j.srcPaths(), "cancelled");
                                  }}));
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return started; }));
  }

  struct Case {
    std::string name;
    std::function<bj::array(RemoveTest&)> sources;
    std::function<void(RemoveTest&)> setup;
    std::string code, path, detail;
  };
  const Case cases[] = {
      {"locked file deep inside", [](RemoveTest& t) { return t.refs({"plain", "locked"}); }, {},
       "E_LOCKED", "locked/deep/f", ""},
      {"folder named as a mount point",
       [](RemoveTest& t) { return t.refs({"withMount"}); },
       [](RemoveTest& t) { t.setFaults([](faultConfig& c) { c.FakeMounts["m"] = true; }); },
       "E_UNSUPPORTED", "withMount/m", "마운트 지점을 지나는 삭제는 하지 않는다"},
      {"item inside a running job's folder", [](RemoveTest& t) { return t.refs({"busy/f"}); }, {},
       "E_BUSY", "busy/f", ""},
      {"the folder a running job works on", [](RemoveTest& t) { return t.refs({"busy"}); }, {},
       "E_BUSY", "busy", ""},
      {"protected location", [](RemoveTest& t) { return t.refs({"Desktop"}); }, {},
       "E_PROTECTED", "Desktop", ""},
      {"same item twice", [](RemoveTest& t) { return t.refs({"plain", "plain"}); }, {},
       "E_INVALID_ARG", "plain", "같은 원본이 두 번 있다"},
      {"no sources", [](RemoveTest&) { return bj::array{}; }, {}, "E_INVALID_ARG", "",
       "sources 는 1~100000 개"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setFaults([](faultConfig&) {});
    if (c.setup) c.setup(*this);
    auto r = prepare(c.sources(*this));
    ASSERT_FALSE(r.at("ok").as_bool());
    EXPECT_EQ(r.at("error").at("code"), bj::value(c.code)) << r;
    // The error path is compared as an absolute path; an error with no path is compared as an
    // empty string.
    EXPECT_EQ(r.at("error").as_object().if_contains("path")
                  ? std::string(r.at("error").at("path").as_string())
                  : "",
              c.path.empty() ? "" : tree.p(c.path));
    if (!c.detail.empty()) {
      EXPECT_EQ(detail(r), c.detail);
    }
  }
  // Nothing was removed by any refused preparation, the busy job's folder included.
  for (auto p : {"locked/deep/f", "withMount/m/f", "busy/f", "plain"})
    EXPECT_TRUE(exists(tree.p(p))) << p;
}

TEST_F(RemoveTest, RealMountPointInsideIsRefused) {
  tree.dir("d");
  tree.dir("d/mnt");
  // Mounting needs privileges, so the test is skipped where mounting a tmpfs fails.
  if (::mount("tmpfs", tree.p("d/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  // The guard detaches the mount when the test body ends, even after failed expectations, and
  // before the tree is removed.
  struct Unmount {
    std::string p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{tree.p("d/mnt")};
  tree.file("d/mnt/inside");
  auto r = prepare(refs({"d"}));
  EXPECT_EQ(r.at("error").at("code"), "E_UNSUPPORTED") << r;
  EXPECT_EQ(r.at("error").at("path"), bj::value(tree.p("d/mnt")));
  EXPECT_TRUE(exists(tree.p("d/mnt/inside")));
}

TEST_F(RemoveTest, FolderTheUserMayNotWriteIsRefusedBeforeAnythingGoes) {
  struct passwd* pw = ::getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  // "top" and "top/w" belong to nobody; "top/w/s" to root, who alone may
  // write it.
  tree.dir("top");
  tree.dir("top/w");
  tree.file("top/w/f");
  tree.dir("top/w/s");
  tree.file("top/w/s/g");
  // top/w/s stays root's, so nobody cannot remove g inside it. The refusal names top/w/s, and
  // nothing is removed before it.
  for (auto p : {"top", "top/w", "top/w/f"})
    ASSERT_EQ(::chown(tree.p(p).c_str(), pw->pw_uid, pw->pw_gid), 0);
  std::string expectPath = tree.p("top/w/s");
  auto sources = refs({"top/w"});
  // asNobody runs the check as nobody. The codes 1 to 3 tell which check failed, and 0 means all
  // passed.
  int rc = testutil::asNobody([&] {
    auto r = prepare(sources);
    if (r.at("ok").as_bool()) return 1;
    if (r.at("error").at("code") != "E_PERMISSION") return 2;
    if (r.at("error").at("path") != bj::value(expectPath)) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(exists(tree.p("top/w/f")));
  EXPECT_TRUE(exists(tree.p("top/w/s/g")));
}

TEST_F(RemoveTest, RemovalStoppedPartWayListsExactlyWhatIsLeft) {
  // An append-only folder passes the count (it is not locked) but refuses
  // every removal inside it.
  tree.dir("d");
  tree.file("d/gone1");
  tree.dir("d/stuck");
  tree.file("d/stuck/x");
  tree.file("d/stuck/y");
  tree.file("d/gone2");
  tree.file("e.txt");
  // The append-only folder lets its files stay but refuses their removal. gone1, gone2 and e.txt
  // go; d fails as E_LOCKED under its own path, and the failures list exactly x and y.
  setFlags(tree.p("d/stuck"), FS_APPEND_FL);
  auto done = runJob(commit(token(refs({"d", "e.txt"}))));
  // One item failed and one succeeded, so the job ends as "partial".
  EXPECT_EQ(done.at("state"), "partial");
  auto& res = done.at("results").as_array();
  EXPECT_EQ(res[0].at("status"), "failed");
  EXPECT_EQ(res[0].at("error").at("code"), "E_LOCKED");
  EXPECT_EQ(res[0].at("error").at("path"), bj::value(tree.p("d")));
  EXPECT_EQ(res[1].at("status"), "ok");
  std::set<std::string> left;
  for (auto& f : done.at("failures").as_array()) left.emplace(f.at("path").as_string());
  EXPECT_EQ(left, (std::set<std::string>{tree.p("d/stuck/x"), tree.p("d/stuck/y")}));
  EXPECT_FALSE(exists(tree.p("d/gone1")));
  EXPECT_FALSE(exists(tree.p("d/gone2")));
  EXPECT_FALSE(exists(tree.p("e.txt")));
}

TEST_F(RemoveTest, TrashMovesEachItemAndFailsOnlyThoseThatCannotGo) {
  tree.file("a.txt", "a");
  tree.file("b.txt", "b");
  tree.file("c.txt", "c");
  tree.file("locked.txt", "l");
  setFlags(tree.p("locked.txt"), FS_IMMUTABLE_FL);
  // b.txt's move fails through fault injection and locked.txt's through the immutable flag. The
  // results keep the request order.
  setFaults([](faultConfig& c) { c.TrashFail["b.txt"] = true; });
  auto done = runJob(request("ops.trash", {{"sources", refs({"a.txt", "b.txt", "locked.txt", "c.txt"})}}));
  EXPECT_EQ(done.at("kind"), "trash");
  EXPECT_EQ(done.at("state"), "partial");
  std::vector<std::string> got;
  for (auto& r : done.at("results").as_array()) {
    std::string s(r.at("status").as_string());
    if (auto* e = r.as_object().if_contains("error")) s += ":" + std::string(e->at("code").as_string());
    got.push_back(s);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"ok", "failed:E_TRASH_UNAVAILABLE", "failed:E_LOCKED",
                                           "ok"}));
  EXPECT_EQ(done.at("results").at(1).at("error").at("detail"), "결함 주입");
  std::set<std::string> trashed;
  // The test trash names its entries with a running number plus the original name. Only successful
  // moves take a number, so c.txt gets 2.
  for (auto& e : std::filesystem::directory_iterator(tree.p(std::string(testTrashName))))
    trashed.insert(e.path().filename().string() + "=" + testutil::readFile(e.path()));
  EXPECT_EQ(trashed, (std::set<std::string>{"1-a.txt=a", "2-c.txt=c"}));
  EXPECT_TRUE(exists(tree.p("b.txt")));
  EXPECT_TRUE(exists(tree.p("locked.txt")));
  EXPECT_FALSE(exists(tree.p("a.txt")));
  // Every item was directly in the root, so the root is the only changed folder reported.
  EXPECT_EQ(done.at("changedDirs"), bj::array{bj::string(tree.root)});
}

TEST_F(RemoveTest, TrashLeavesAnItemReplacedWhileTheJobWaited) {
  tree.file("a.txt", "old");
  pauseBefore("a.txt");
  auto reply = request("ops.trash", {{"sources", refs({"a.txt"})}});
  waitPaused();
  // The file is replaced while the job waits before it. The trash step sees a new id, fails as
  // E_STALE, and leaves the new content in place.
  replaceFile("a.txt", "new");
  faults->resume();
  auto done = runJob(reply);
  EXPECT_EQ(done.at("results").at(0).at("error").at("code"), "E_STALE");
  EXPECT_EQ(testutil::readFile(tree.p("a.txt")), "new");
}

}  // namespace
