// The job manager: one job at a time in submission order, cancellation of
// queued, waiting and running jobs, conflict questions and their answers,
// the outcome of a job from its results, progress values, busy paths, and
// the quit and close protocols with real jobs. The work functions are
// written here; the commands the page sends go through the bridge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/handlers_write.hpp"
#include "core/jobs.hpp"
#include "core/windows.hpp"
#include "tests/core/activity_testutil.hpp"
#include "tests/core/paths_testutil.hpp"
#include "tests/core/windows_testutil.hpp"

using namespace vl;
using namespace std::chrono_literals;
namespace bj = boost::json;
using testutil::EventLog;

namespace {

// Held shut until opened; remembers that someone reached it.
struct Latch {
  // Guards reached and open; the one condition variable wakes both the worker blocked in wait and
  // the test blocked in waitReached.
  std::mutex mu;
  std::condition_variable cv;
  int reached = 0;
  bool open = false;
  // Counts the arrival and notifies before blocking, so waitReached can see that the work got here
  // while the work is still held. Because open is never reset, every wait after release returns at
  // once.
  void wait() {
    std::unique_lock lk(mu);
    ++reached;
    cv.notify_all();
    cv.wait(lk, [this] { return open; });
  }
  // Gives up after 60 seconds. The ASSERT inside this void helper only returns from the helper, so
  // the calling test goes on after recording the fatal failure.
  void waitReached(int n = 1) {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return reached >= n; }));
  }
  // Sets open under the lock, so a waiter cannot miss the change between testing its predicate and
  // going to sleep.
  void release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
};

// The stub window, recording what the close protocol asked of it.
struct NoWindowOps : testutil::StubOps {
  // Guards replies and closes; QuitWithARunningJobAsksFirst reads replies under this lock after
  // draining the window workers.
  std::mutex mu;
  std::vector<bool> replies;
  int closes = 0;
  void Close() override {
    std::lock_guard lk(mu);
    ++closes;
  }
  // Keeps every answer in call order, so a test can check both how many replies were sent and what
  // they were.
  void ReplyTerminate(bool proceed) override {
    std::lock_guard lk(mu);
    replies.push_back(proceed);
  }
};

class JobsTest : public ::testing::Test {
 protected:
  // The log is attached before startWith, so events sent while the app starts are recorded too;
  // startWith yields a false value on success, and the job manager is fetched only after the app
  // has started.
  void SetUp() override {
    testutil::jailTestApp(app, tree.root);
    log.attach(app);
    ASSERT_FALSE(app.startWith({startWriteOps}));
    jobs = &app.need<jobManager>();
  }
  // Opens every latch before closing the app, so no held work is left blocked at a latch while the
  // app shuts down.
  void TearDown() override {
    for (auto& l : latches) l.release();
    app.close();
  }

  // Builds a copy plan from /s to /d owned by window 1 unless told otherwise; roots defaults to
  // empty. A refused plan records a nonfatal failure and yields an empty id.
  std::string submit(jobWork work, std::vector<std::string> srcs = {"/s/a"}, uint64_t owner = 1,
                     std::vector<std::string> roots = {}) {
    jobPlan plan{.kind = "copy", .from = "/s", .to = "/d", .roots = std::move(roots),
                 .srcPaths = std::move(srcs), .exec = std::move(work), .owner = owner};
    auto id = jobs->submit(std::move(plan));
    EXPECT_TRUE(id.has_value());
    return id ? *id : "";
  }
  // A work that waits at the latch and then reports every source "ok".
  // Latches live as long as the fixture: a job may still leave one after
  // the test body has returned.
  Latch& latch() { return latches.emplace_back(); }
  // Captures the latch by reference. It stays valid because std::list does not move its elements
  // when more are added, and the list lives as long as the fixture. Setting "running" first sends
  // a progress event before the work blocks.
  jobWork held(Latch& l, std::function<void(job&)> then = {}) {
    return [&l, then](job& j) {
      j.setState("running");
      l.wait();
      if (then) then(j);
      return jobReport::allResults(j.srcPaths(), "ok");
    };
  }
  // Wraps the command in a version-1 envelope, dispatches it as window win (window 1 by default),
  // and parses the JSON reply.
  bj::object request(const std::string& cmd, const bj::object& args, uint64_t win = 1) {
    bj::object req{{"v", 1}, {"cmd", cmd}, {"args", args}};
    return bj::parse(DispatchFrom(app, win, bj::serialize(req))).as_object();
  }
  // Returns the job.done body from a fresh copy of the log, or an empty object on timeout; calling
  // .at on that empty object then throws and fails the test.
  bj::object waitDone(const std::string& id) {
    EXPECT_TRUE(log.waitFor([&](auto& evs) { return EventLog::find(evs, "job.done", "jobId", id); }));
    auto evs = log.copy();
    auto* e = EventLog::find(evs, "job.done", "jobId", id);
    return e ? e->body : bj::object{};
  }
  // Keeps log order and skips events that carry no jobId.
  std::vector<EventLog::Ev> eventsOf(const std::string& id) {
    std::vector<EventLog::Ev> out;
    for (auto& e : log.copy())
      if (auto* v = e.body.if_contains("jobId"); v && v->as_string() == id) out.push_back(e);
    return out;
  }

  testutil::TempTree tree;
  App app;
  EventLog log;
  jobManager* jobs = nullptr;
  std::list<Latch> latches;
};

TEST_F(JobsTest, RunOneAtATimeInSubmissionOrder) {
  std::mutex mu;
  std::vector<std::string> order;
  // inside counts the works running at the same moment, and most keeps the peak, which must stay 1
  // if the manager runs one job at a time.
  std::atomic<int> inside{0}, most{0};
  auto work = [&](job& j) {
    int now = ++inside;
    most = std::max(most.load(), now);
    {
      std::lock_guard lk(mu);
      order.push_back(j.id());
    }
    --inside;
    return jobReport::allResults(j.srcPaths(), "ok");
  };
  Latch& first = latch();
  // j1 blocks at the latch and runs the shared work only after release, so j2 and j3 are submitted
  // while j1 holds the worker.
  std::string j1 = submit(held(first, [&](job& j) { work(j); }));
  first.waitReached();
  std::string j2 = submit(work);
  std::string j3 = submit(work);
  EXPECT_EQ(j1, "j1");
  EXPECT_EQ(j2, "j2");
  EXPECT_EQ(j3, "j3");
  // One running job plus two queued jobs gives 3.
  EXPECT_EQ(jobs->Busy(), 3);
  // The waiting jobs said so at once; the first only when it began running.
  for (auto& id : {j2, j3}) {
    auto evs = eventsOf(id);
    ASSERT_EQ(evs.size(), 1u) << id;
    EXPECT_EQ(evs[0].body.at("state"), "queued");
    EXPECT_EQ(evs[0].win, 1u);
  }
  auto firstEvs = eventsOf(j1);
  ASSERT_EQ(firstEvs.size(), 1u);
  EXPECT_EQ(firstEvs[0].body.at("state"), "running");

  first.release();
  for (auto& id : {j1, j2, j3}) EXPECT_EQ(waitDone(id).at("state"), "done");
  EXPECT_EQ(order, (std::vector<std::string>{j1, j2, j3}));
  EXPECT_EQ(most.load(), 1);
  // Numbers go on, also after the worker has ended with the queue.
  EXPECT_EQ(waitDone(submit(work)).at("jobId"), "j4");
}

TEST_F(JobsTest, CancelQueuedJobEndsAtOnceAndLeavesTheRunningOne) {
  Latch& first = latch();
  std::atomic<bool> ranSecond{false};
  std::string j1 = submit(held(first));
  first.waitReached();
  std::string j2 = submit(
      [&](job& j) {
        ranSecond = true;
        return jobReport::allResults(j.srcPaths(), "ok");
      },
      {"/s/a", "/s/b"});

  // Sent from window 2 while the job belongs to window 1, so a window other than the owner may
  // cancel.
  auto r = request("job.cancel", {{"jobId", j2}}, 2);
  ASSERT_TRUE(r.at("ok").as_bool()) << r;
  // Its outcome was sent before the command answered.
  auto evs = log.copy();
  auto* done = EventLog::find(evs, "job.done", "jobId", j2);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->body.at("state"), "cancelled");
  // Both sources of the cancelled job count as cancelled, giving 2; no other bucket gets any.
  EXPECT_EQ(done->body.at("counts"),
            bj::parse(R"({"ok":0,"skipped":0,"failed":0,"cancelled":2,"notStarted":0})"));
  for (auto& res : done->body.at("results").as_array())
    EXPECT_EQ(res.at("status"), "cancelled");
  EXPECT_EQ(done->body.at("undoable"), false);
  // Only j1 still counts as busy, and cancelling j2 did not set j1's flag.
  EXPECT_EQ(jobs->Busy(), 1);
  EXPECT_FALSE(jobs->lookup(j1)->cancelled());

  first.release();
  EXPECT_EQ(waitDone(j1).at("state"), "done");
  // The work of a job cancelled while still queued never runs.
  EXPECT_FALSE(ranSecond.load());

  // A finished job can still be cancelled (nothing happens); an id never
  // issued cannot.
  EXPECT_TRUE(request("job.cancel", {{"jobId", j1}}).at("ok").as_bool());
  auto bad = request("job.cancel", {{"jobId", "j99"}});
  EXPECT_EQ(bad.at("error").at("code"), "E_NOT_FOUND");
  EXPECT_EQ(bad.at("error").at("detail"), "작업 \"j99\" 가 없다");
}

TEST_F(JobsTest, OutcomeFollowsTheResults) {
  struct Case {
    std::vector<std::string> statuses;
    std::string state;
  };
  // Expected rule by example: any cancelled result makes the job "cancelled"; only ok and skipped
  // gives "done"; ok mixed with failed or notStarted gives "partial"; no ok with failed or
  // notStarted gives "failed".
  const Case cases[] = {
      {{"ok", "ok"}, "done"},
      {{"ok", "failed"}, "partial"},
      {{"failed", "skipped"}, "failed"},
      {{"skipped", "skipped"}, "done"},
      {{"ok", "failed", "cancelled"}, "cancelled"},
      {{"skipped", "cancelled"}, "cancelled"},
      {{"notStarted"}, "failed"},
      {{"ok", "notStarted"}, "partial"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> srcs;
    // One source per status, named by its index, so result i pairs with source i.
    for (std::size_t i = 0; i < c.statuses.size(); ++i) srcs.push_back("/s/" + std::to_string(i));
    auto id = submit(
        [&c](job& j) {
          jobReport r;
          for (std::size_t i = 0; i < c.statuses.size(); ++i)
            r.results.push_back(JobResult{.src = j.srcPaths()[i], .status = ResultStatus(c.statuses[i])});
          return r;
        },
        srcs);
    auto done = waitDone(id);
    EXPECT_EQ(done.at("state"), bj::value(c.state)) << bj::serialize(done);
    int64_t total = 0;
    // Every result lands in exactly one counts bucket, so the buckets add up to the number of
    // results.
    for (auto& [k, v] : done.at("counts").as_object()) total += v.as_int64();
    EXPECT_EQ(total, int64_t(c.statuses.size()));
  }
}

TEST_F(JobsTest, ReportListsAtMost200FailuresAndEachChangedFolderOnce) {
  // Two windows are open, but the job belongs to window 1, so only window 2 counts as "other".
  addWindow(app, 1, std::make_shared<NoWindowOps>(), "vl:home");
  addWindow(app, 2, std::make_shared<NoWindowOps>(), "vl:home");
  auto id = submit([](job& j) {
    jobReport r = jobReport::allResults(j.srcPaths(), "failed");
    // failures holds only the paths given to fail. 250 of them give 200 listed and moreFailures
    // 50, and the per-source "failed" result is not among them.
    for (int i = 0; i < 250; ++i) r.fail("/s/a/f" + std::to_string(i), errCode(Code::E_PERMISSION));
    // The empty path is dropped and the second "/s" is kept once, in first-seen order, giving
    // ["/s","/d"].
    for (auto d : {"/s", "", "/d", "/s"}) r.changedDir(d);
    return r;
  });
  auto done = waitDone(id);
  auto& failures = done.at("failures").as_array();
  ASSERT_EQ(failures.size(), 200u);
  EXPECT_EQ(done.at("moreFailures"), 50);
  EXPECT_EQ(failures[0].at("path"), "/s/a/f0");
  EXPECT_EQ(failures[0].at("error").at("message"), bj::value(defaultMessage(Code::E_PERMISSION)));
  EXPECT_EQ(done.at("changedDirs"), bj::parse(R"(["/s","/d"])"));
  EXPECT_EQ(done.at("created"), bj::array{});
  // The other window learns the same folders; the owner does not get them twice.
  ASSERT_TRUE(log.waitFor([](auto& evs) {
    for (auto& e : evs)
      if (e.name == "fs.changed") return true;
    return false;
  }));
  std::vector<uint64_t> to;
  for (auto& e : log.copy())
    if (e.name == "fs.changed") {
      to.push_back(e.win);
      EXPECT_EQ(e.body.at("dirs"), bj::parse(R"(["/s","/d"])"));
      EXPECT_EQ(e.body.at("kind"), "copy");
    }
  // The fs.changed event goes to window 2 only; the owner learns the folders from job.done.
  EXPECT_EQ(to, std::vector<uint64_t>{2});
}

TEST_F(JobsTest, FaultInTheWorkFailsEveryResultAndTheWorkerGoesOn) {
  // A thrown exception becomes a failed result per source with code E_IO, detail "panic: " plus
  // the message, and the source as the error path.
  auto id = submit([](job&) -> jobReport { throw std::runtime_error("boom"); },
                   {"/s/a", "/s/b"});
  auto done = waitDone(id);
  EXPECT_EQ(done.at("state"), "failed");
  for (auto& r : done.at("results").as_array()) {
    EXPECT_EQ(r.at("status"), "failed");
    EXPECT_EQ(r.at("error").at("code"), "E_IO");
    EXPECT_EQ(r.at("error").at("detail"), "panic: boom");
    EXPECT_EQ(r.at("error").at("path"), r.at("src"));
  }
  // The worker survives the exception and runs the next job to "done".
  EXPECT_EQ(waitDone(submit([](job& j) { return jobReport::allResults(j.srcPaths(), "ok"); }))
                .at("state"),
            "done");
}

TEST_F(JobsTest, ProgressNeverPassesTheTotals) {
  // setTotals(2, 100) followed by addDone(5, 300) overshoots both totals. The last progress event
  // shows the values held at the totals, 2 and 100, with etaSec 0.
  auto id = submit([](job& j) {
    j.setTotals(2, 100);
    j.setCurrent("a");
    j.addDone(5, 300);
    j.setState("running");  // forced
    return jobReport::allResults(j.srcPaths(), "ok");
  });
  waitDone(id);
  auto evs = eventsOf(id);
  const EventLog::Ev* last = nullptr;
  for (auto& e : evs)
    if (e.name == "job.progress") last = &e;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->body.at("doneItems"), 2);
  EXPECT_EQ(last->body.at("doneBytes"), 100);
  EXPECT_EQ(last->body.at("etaSec"), 0);
  EXPECT_EQ(last->body.at("current"), "a");
  EXPECT_EQ(last->body.at("to"), "/d");
}

// What a conflicting work asked, and what it was told.
struct Asked {
  std::mutex mu;
  std::vector<std::string> answers;
  void add(const std::expected<ConflictAction, Err>& a) {
    std::lock_guard lk(mu);
    answers.push_back(a ? a->str() : std::string(codeName(a.error().code)));
  }
};

TEST_F(JobsTest, ApplyToAllAnswersLaterQuestionsOfTheSameType) {
  Asked asked;
  // The three questions run in order. The second file-file question is answered from the choice
  // stored with applyToAll, so it sends no job.conflict event.
  auto id = submit([&](job& j) {
    j.setState("running");
    asked.add(j.ask("file-file", "a", 3, {}, {}));
    asked.add(j.ask("file-file", "b", 2, {}, {}));  // answered by the stored choice
    asked.add(j.ask("dir-dir", "c", -4, {}, {}));    // another type: asked
    return jobReport::allResults(j.srcPaths(), "ok");
  });
  auto conflicts = [&](const std::vector<EventLog::Ev>& evs) {
    std::vector<bj::object> out;
    for (auto& e : evs)
      if (e.name == "job.conflict") out.push_back(e.body);
    return out;
  };
  ASSERT_TRUE(log.waitFor([&](auto& evs) { return conflicts(evs).size() == 1; }));
  auto c1 = conflicts(log.copy())[0];
  EXPECT_EQ(c1.at("conflictId"), "c1");
  // A file-file conflict does not offer merge, which is why the merge answer below is refused.
  EXPECT_EQ(c1.at("allowed"), bj::parse(R"(["replace","skip","keepBoth"])"));
  // While a question is open the job's state is "waiting".
  EXPECT_EQ(jobs->lookup(id)->state(), JobState("waiting"));

  // Refused answers leave the question open.
  struct Bad {
    std::string conflictId, action, code, detail;
  };
  // A disallowed action gives E_INVALID_ARG, and an unknown conflict id gives E_STALE; neither one
  // answers c1.
  const Bad bad[] = {
      {"c1", "merge", "E_INVALID_ARG", "file-file 충돌에 merge 는 허용되지 않는다"},
      {"c7", "skip", "E_STALE", "기다리는 충돌 \"c7\" 가 없다"},
  };
  for (auto& b : bad) {
    auto r = request("job.resolve", {{"jobId", id},
                                     {"conflictId", b.conflictId},
                                     {"action", b.action},
                                     {"applyToAll", false}});
    EXPECT_EQ(r.at("error").at("code"), bj::value(b.code));
    EXPECT_EQ(r.at("error").at("detail"), bj::value(b.detail));
  }
  auto ok = request("job.resolve",
                    {{"jobId", id}, {"conflictId", "c1"}, {"action", "skip"}, {"applyToAll", true}},
                    2);  // any window may answer
  ASSERT_TRUE(ok.at("ok").as_bool()) << ok;
  // Once answered, the same conflict id is stale.
  EXPECT_EQ(request("job.resolve", {{"jobId", id},
                                    {"conflictId", "c1"},
                                    {"action", "skip"},
                                    {"applyToAll", false}})
                .at("error")
                .at("code"),
            "E_STALE");

  // The next job.conflict is c2 for the dir-dir question, which confirms that the second file-file
  // question was answered without being asked.
  ASSERT_TRUE(log.waitFor([&](auto& evs) { return conflicts(evs).size() == 2; }));
  auto c2 = conflicts(log.copy())[1];
  EXPECT_EQ(c2.at("conflictId"), "c2");
  EXPECT_EQ(c2.at("type"), "dir-dir");
  EXPECT_EQ(c2.at("remaining"), 0);
  EXPECT_EQ(c2.at("allowed"), bj::parse(R"(["merge","skip","keepBoth"])"));
  ASSERT_TRUE(request("job.resolve", {{"jobId", id},
                                      {"conflictId", "c2"},
                                      {"action", "merge"},
                                      {"applyToAll", false}})
                  .at("ok")
                  .as_bool());
  EXPECT_EQ(waitDone(id).at("state"), "done");
  EXPECT_EQ(asked.answers, (std::vector<std::string>{"skip", "skip", "merge"}));
  // The state went back to "running" after each answer.
  auto evs = eventsOf(id);
  std::vector<std::string> states;
  for (auto& e : evs)
    if (e.name == "job.progress") states.emplace_back(e.body.at("state").as_string());
  // running from setState, then waiting for c1, running after the answer, waiting for c2, and
  // running after that answer; the stored answer adds no waiting step.
  EXPECT_EQ(states, (std::vector<std::string>{"running", "waiting", "running", "waiting",
                                              "running"}));
}

TEST_F(JobsTest, CancellingAWaitingJobEndsTheQuestion) {
  Asked asked;
  auto id = submit([&](job& j) {
    j.setState("running");
    auto a = j.ask("mismatch", "a", 0, {}, {});
    asked.add(a);
    // A cancelled question makes ask return an error, which this work turns into cancelled
    // results.
    return jobReport::allResults(j.srcPaths(), a ? "ok" : "cancelled");
  });
  ASSERT_TRUE(log.waitFor(
      [&](auto& evs) { return EventLog::find(evs, "job.conflict", "jobId", id) != nullptr; }));
  ASSERT_TRUE(request("job.cancel", {{"jobId", id}}).at("ok").as_bool());
  EXPECT_EQ(waitDone(id).at("state"), "cancelled");
  EXPECT_EQ(asked.answers, std::vector<std::string>{"E_CANCELLED"});
  // Nothing about the job after the question but its outcome.
  auto evs = eventsOf(id);
  std::vector<std::string> tail;
  bool seen = false;
  for (auto& e : evs) {
    if (seen) tail.push_back(e.name + ":" + std::string(e.body.at("state").as_string()));
    if (e.name == "job.conflict") seen = true;
  }
  // After the question only a waiting progress event and the outcome follow, with no "running" in
  // between.
  EXPECT_EQ(tail, (std::vector<std::string>{"job.progress:waiting", "job.done:cancelled"}));
  // Cancelling ends the open question, so answering it afterwards is stale.
  EXPECT_EQ(request("job.resolve", {{"jobId", id},
                                    {"conflictId", "c1"},
                                    {"action", "skip"},
                                    {"applyToAll", false}})
                .at("error")
                .at("code"),
            "E_STALE");
}

TEST_F(JobsTest, CancelAllWaitsForTheWorkerAndClosesTheQueue) {
  // A job blocked in a question wakes on the cancellation; the one queued
  // behind it still reports its outcome.
  auto asking = submit([](job& j) {
    auto a = j.ask("file-file", "a", 0, {}, {});
    return jobReport::allResults(j.srcPaths(), a ? "ok" : "cancelled");
  });
  ASSERT_TRUE(log.waitFor(
      [&](auto& evs) { return EventLog::find(evs, "job.conflict", "jobId", asking) != nullptr; }));
  // Submitted while the first job is blocked in its question, so this job is still queued when
  // everything is cancelled.
  auto queued = submit([](job& j) { return jobReport::allResults(j.srcPaths(), "ok"); });
  // Returns true because the blocked ask wakes on the cancellation and the worker finishes within
  // the limit.
  EXPECT_TRUE(jobs->CancelAllAndWait(10s));
  EXPECT_EQ(waitDone(asking).at("state"), "cancelled");
  // A job cancelled before it ran still sends its cancelled outcome.
  EXPECT_EQ(waitDone(queued).at("state"), "cancelled");
  EXPECT_EQ(jobs->Busy(), 0);

  // After CancelAllAndWait the queue stays closed, so a new plan is refused with E_CANCELLED.
  auto refused = jobs->submit(jobPlan{.kind = "trash", .from = "/s", .srcPaths = {"/s/a"},
                                      .exec = [](job&) { return jobReport{}; }});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, Code::E_CANCELLED);
  EXPECT_EQ(refused.error().detail, "앱이 끝나는 중이다");
}

TEST_F(JobsTest, CancelAllGivesUpOnAWorkThatDoesNotStop) {
  Latch& stuck = latch();
  auto id = submit(held(stuck));
  stuck.waitReached();
  // The 20 ms limit runs out while the work is still held, so the call returns false, yet the job
  // is already flagged cancelled.
  EXPECT_FALSE(jobs->CancelAllAndWait(20ms));
  EXPECT_TRUE(jobs->lookup(id)->cancelled());
  stuck.release();
  // The outcome follows the results the work returned, not the cancel flag.
  EXPECT_EQ(waitDone(id).at("state"), "done");  // its work said so
  // With the worker idle, a second call returns true within the limit.
  EXPECT_TRUE(jobs->CancelAllAndWait(10s));
}

TEST_F(JobsTest, ClosingAWindowCancelsOnlyItsJobs) {
  Latch& first = latch();
  // Owned by window 2. The work runs until its cancel flag is set, and the latch only makes sure
  // it is running before the next two jobs are queued.
  auto mine = submit(
      [&first](job& j) {
        j.setState("running");
        first.wait();
        // Works until told to stop.
        while (!j.cancelled()) ::usleep(1000);
        return jobReport::allResults(j.srcPaths(), "cancelled");
      },
      {"/s/a"}, 2);
  first.waitReached();
  first.release();
  auto other = submit([](job& j) { return jobReport::allResults(j.srcPaths(), "ok"); }, {"/s/b"},
                      3);
  auto mineQueued = submit([](job& j) { return jobReport::allResults(j.srcPaths(), "ok"); },
                           {"/s/c"}, 2);
  // Window 2 owns the running job and one queued job; window 3 owns one queued job.
  EXPECT_EQ(jobs->BusyOwned(2), 2);
  EXPECT_EQ(jobs->BusyOwned(3), 1);
  // Owner 0 has no jobs here, so this call returns true and leaves the other windows' jobs alone.
  EXPECT_TRUE(jobs->CancelOwnedAndWait(0, 10s));
  EXPECT_TRUE(jobs->CancelOwnedAndWait(2, 10s));
  EXPECT_EQ(waitDone(mine).at("state"), "cancelled");
  EXPECT_EQ(waitDone(mineQueued).at("state"), "cancelled");
  // Window 3's job was not cancelled and runs to "done" once the worker is free.
  EXPECT_EQ(waitDone(other).at("state"), "done");
  // The queue stays open for the other windows.
  EXPECT_EQ(waitDone(submit([](job& j) { return jobReport::allResults(j.srcPaths(), "ok"); },
                            {"/s/d"}, 3))
                .at("state"),
            "done");
}

TEST_F(JobsTest, BusyPathsCoverTheTreesOfQueuedAndRunningJobs) {
  tree.dir("a");
  tree.dir("a/b");
  tree.dir("c");
  tree.link("toA", tree.p("a"));
  Latch& l = latch();
  // The job's tree is its roots entry a/b; the source path /s/a is outside the temp tree.
  auto id = submit(held(l), {"/s/a"}, 1, {tree.p("a/b")});
  l.waitReached();
  struct Case {
    std::string target;
    bool withAncestor, busy;
  };
  // The empty target is the tree root, an ancestor of a/b, so it counts only with withAncestor
  // set; toA points at a, but it is checked as a link, not as the folder.
  const Case cases[] = {
      {"a/b", false, true},     {"a/b/new", false, true},  // below a root, even not there yet
      {"a", false, false},      {"a", true, true},         // an ancestor counts only when asked
      {"c", true, false},       {"toA", true, false},      // a link is not the folder
      {"", true, true},
  };
  for (auto& c : cases)
    EXPECT_EQ(jobs->overlaps(tree.p(c.target), c.withAncestor), c.busy)
        << c.target << " " << c.withAncestor;

  // Once "job.done" is sent the job holds nothing: a page acting on it at
  // once (deleting what was just copied, quitting) is not told it is busy.
  struct AtDone : EventSink {
    std::shared_ptr<EventSink> inner;
    std::function<void()> check;
    void emitAll(const std::string& t) override { inner->emitAll(t); }
    void emitTo(uint64_t w, const std::string& t) override {
      if (t.find("\"job.done\"") != std::string::npos) check();
      inner->emitTo(w, t);
    }
    void emitOthers(uint64_t w, const std::string& t) override { inner->emitOthers(w, t); }
  };
  int doneSeen = 0, busyAtDone = -1;
  bool overlapAtDone = true;
  auto sink = std::make_shared<AtDone>();
  sink->inner = app.Events;
  sink->check = [&] {
    overlapAtDone = jobs->overlaps(tree.p("a/b"), true);
    // Both Busy and the owner's count must already be 0 when job.done goes out, so the sum is 0.
    busyAtDone = jobs->Busy() + jobs->BusyOwned(1);
    ++doneSeen;
  };
  app.Events = sink;
  l.release();
  EXPECT_EQ(waitDone(id).at("state"), "done");
  EXPECT_EQ(doneSeen, 1);
  EXPECT_FALSE(overlapAtDone);
  EXPECT_EQ(busyAtDone, 0);
  // The app keeps its sink after the test body ends; restoring the real one keeps TearDown from
  // calling a check bound to stack variables that no longer exist.
  app.Events = sink->inner;  // the check's locals end here
}

TEST_F(JobsTest, QuitWithARunningJobAsksFirst) {
  auto win = std::make_shared<NoWindowOps>();
  addWindow(app, 1, win, "vl:home");
  auto id = submit([](job& j) {
    j.setState("running");
    while (!j.cancelled()) ::usleep(1000);
    return jobReport::allResults(j.srcPaths(), "cancelled");
  });
  ASSERT_TRUE(log.waitFor(
      [&](auto& evs) { return EventLog::find(evs, "job.progress", "jobId", id) != nullptr; }));
  // With a job running, quitting is refused at first, and window 1 is sent app.quitRequest with
  // the number of running jobs.
  EXPECT_FALSE(shouldTerminate(app));
  ASSERT_TRUE(log.waitFor([](auto& evs) {
    for (auto& e : evs)
      if (e.name == "app.quitRequest") return e.body.at("jobs") == 1 && e.win == 1;
    return false;
  }));
  // Asking the window to confirm does not cancel the job.
  EXPECT_FALSE(jobs->lookup(id)->cancelled());
  // Confirming cancels the running job, and the window gets one ReplyTerminate(true).
  quitConfirm(app, true);
  EXPECT_EQ(waitDone(id).at("state"), "cancelled");
  // Draining the window workers makes sure the reply has been recorded before replies is read.
  drainWindowWorkers(app);
  std::lock_guard lk(win->mu);
  EXPECT_EQ(win->replies, std::vector<bool>{true});
}

}  // namespace
