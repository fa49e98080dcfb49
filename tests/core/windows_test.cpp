// The window registry and the quit and close protocols, driven with fake
// native windows and a fake job queue.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/bridge.hpp"
#include "core/windows.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;

namespace {

// Fake native window that counts Close and Terminate calls, keeps every ReplyTerminate answer in
// order and stores the last title, all under mu so the test thread can read them while window
// workers call in. CallJS fails only for the body "fail" and otherwise echoes the body after
// "ran:", which the test.callIn cases in Commands rely on.
struct FakeOps : WindowOps {
  std::mutex mu;
  bool focused = false;
  int closes = 0;
  int terminates = 0;
  std::vector<bool> replies;  // ReplyTerminate answers
  std::string title;

  std::string Appearance() override { return "light"; }
  std::expected<std::string, std::string> CallJS(const std::string& body,
                                                 std::chrono::milliseconds) override {
    // The error text here is what test.callIn passes through as the E_IO detail.
    if (body == "fail") return std::unexpected("ReferenceError: x");
    return "ran:" + body;
  }
  void Close() override {
    std::lock_guard lk(mu);
    ++closes;
  }
  void Drag() override {}
  void EvalJS(const std::string&) override {}
  // Fixed frame; the test.windowFrame and test.windows replies in Commands echo exactly these four
  // numbers.
  WindowFrame Frame() override { return {10, 20, 800, 600}; }
  bool IsFocused() override {
    std::lock_guard lk(mu);
    return focused;
  }
  bool IsMaximized() override { return false; }
  void Minimize() override {}
  void ReplyTerminate(bool proceed) override {
    std::lock_guard lk(mu);
    replies.push_back(proceed);
  }
  void SetAppearance(const std::string&) override {}
  void SetSize(int, int) override {}
  void SetTitle(const std::string& t) override {
    std::lock_guard lk(mu);
    title = t;
  }
  // Always reports maximized, so win.toggleMaximize answers "maximized":true.
  bool ToggleMaximize() override { return true; }
  void Terminate() override {
    std::lock_guard lk(mu);
    ++terminates;
  }

  // The accessors copy under the lock so reads from the test thread never race a worker's
  // increment or push_back.
  int closeCount() {
    std::lock_guard lk(mu);
    return closes;
  }
  int terminateCount() {
    std::lock_guard lk(mu);
    return terminates;
  }
  std::vector<bool> replyList() {
    std::lock_guard lk(mu);
    return replies;
  }
};

// Window factory that records each Open as (new id, source window) before looking at fail, so a
// refused open still shows in opened. A successful open keeps the new FakeOps in made under its
// id.
struct FakeFactory : WindowFactory {
  std::mutex mu;
  bool fail = false;
  std::map<uint64_t, std::shared_ptr<FakeOps>> made;
  std::vector<std::pair<uint64_t, uint64_t>> opened;  // (id, source)
  std::expected<std::shared_ptr<WindowOps>, std::string> Open(uint64_t id, uint64_t src) override {
    std::lock_guard lk(mu);
    opened.emplace_back(id, src);
    if (fail) return std::unexpected("no display");
    auto ops = std::make_shared<FakeOps>();
    made[id] = ops;
    return ops;
  }
};

// Fake job queue: busy maps an owner window to its running job count. endInTime decides both
// whether a cancel empties the counts and what the cancel returns, so tests can model jobs that
// outlive the wait.
struct FakeJobs : JobRunner {
  std::mutex mu;
  std::map<uint64_t, int> busy;  // running jobs per owner window
  bool endInTime = true;
  std::vector<uint64_t> ownedCancels;
  int allCancels = 0;

  int Busy() override {
    std::lock_guard lk(mu);
    int n = 0;
    // Busy is the sum over windows, e.g. busy {1:2, 2:1} gives 3; this total is the "jobs" count
    // in a quit question.
    for (auto& [w, c] : busy) n += c;
    return n;
  }
  bool CancelAllAndWait(std::chrono::milliseconds) override {
    std::lock_guard lk(mu);
    ++allCancels;
    // When jobs do not end in time the counts stay as they were and false is returned.
    if (endInTime) busy.clear();
    return endInTime;
  }
  int BusyOwned(uint64_t win) override {
    std::lock_guard lk(mu);
    // Checks count first so asking about an unknown window gives 0 without adding an entry.
    return busy.count(win) ? busy[win] : 0;
  }
  bool CancelOwnedAndWait(uint64_t win, std::chrono::milliseconds) override {
    std::lock_guard lk(mu);
    ownedCancels.push_back(win);
    // Only this window's entry is erased; other windows keep their counts, which
    // CloseWithJobsAsksThatWindowOnly checks through BusyOwned(1).
    if (endInTime) busy.erase(win);
    return endInTime;
  }
};

// One App with windows of fake operations and a record of the events sent
// to each window.
struct Rig {
  App app;
  FakeJobs jobs;
  std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
  std::map<uint64_t, std::shared_ptr<FakeOps>> ops;
  std::mutex evMu;
  // Each pair is the target window and the exact event text handed to EmitWin, in emission order.
  std::vector<std::pair<uint64_t, std::string>> events;  // (window, event text)

  // Points the App at the fake jobs and factory and routes every event into the locked record.
  Rig() {
    app.Jobs = &jobs;
    app.Windows = factory;
    app.EmitWin = [this](uint64_t w, const std::string& ev) {
      std::lock_guard lk(evMu);
      events.emplace_back(w, ev);
    };
  }
  // Drains queued window work before the members go, since that work can still reach jobs, the
  // factory and the event record through app.
  ~Rig() { drainWindowWorkers(app); }

  // Registers a prebuilt FakeOps directly with addWindow at "vl:home", so the factory's opened
  // list only ever records openWindow calls.
  std::shared_ptr<FakeOps> add(uint64_t id) {
    auto o = std::make_shared<FakeOps>();
    ops[id] = o;
    addWindow(app, id, o, "vl:home");
    return o;
  }
  std::vector<std::pair<uint64_t, std::string>> sent() {
    std::lock_guard lk(evMu);
    return events;
  }
  void clearEvents() {
    std::lock_guard lk(evMu);
    events.clear();
  }
  std::string call(uint64_t win, const std::string& cmd, const std::string& args = "{}") {
    // Wraps the command in a version 1 request envelope; args is spliced in unquoted, so it must
    // already be JSON object text.
    return DispatchFrom(app, win, R"({"v":1,"cmd":")" + cmd + R"(","args":)" + args + "}");
  }
};

using Sent = std::vector<std::pair<uint64_t, std::string>>;

}  // namespace

// windowIDs comes back in ascending id order; id 0 resolves to the primary window, and frontWindow
// falls back to it when no window is focused.
TEST(Windows, RegistryPrimaryAndFront) {
  Rig r;
  auto w1 = r.add(1);
  auto w3 = r.add(3);
  auto w5 = r.add(5);
  EXPECT_EQ(windowIDs(r.app), (std::vector<uint64_t>{1, 3, 5}));
  EXPECT_EQ(winOps(r.app, 0), w1) << "id 0 is the primary window";
  EXPECT_EQ(winOps(r.app, 4), nullptr);
  EXPECT_EQ(frontWindow(r.app), 1u) << "nothing focused: the primary";
  w5->focused = true;
  EXPECT_EQ(frontWindow(r.app), 5u);
  // With 3 and 5 both focused the smaller id, 3, is the front window.
  w3->focused = true;
  EXPECT_EQ(frontWindow(r.app), 3u) << "the lowest focused id wins";

  // After 1 closes, the smallest remaining id, 3, becomes primary and appWin follows it.
  windowClosed(r.app, 1);
  EXPECT_EQ(winOps(r.app, 0), w3) << "closing the primary makes the smallest id primary";
  EXPECT_EQ(r.app.appWin(), w3);
  windowClosed(r.app, 3);
  windowClosed(r.app, 5);
  EXPECT_EQ(r.app.appWin(), nullptr);
  // With no windows left the primary id reads as 0 and appWin as null.
  EXPECT_EQ(primaryWindow(r.app), 0u);
}

// Window 1 plus 15 opens makes 16 windows, the most allowed; each new id is larger than the one
// before.
TEST(Windows, OpenLimitAndIdsNeverReused) {
  Rig r;
  r.add(1);
  uint64_t last = 1;
  for (int i = 0; i < 15; ++i) {
    auto id = openWindow(r.app, 1, "vl:home");
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_GT(*id, last);
    last = *id;
  }
  // The seventeenth open is refused with E_BUSY and a fixed detail message.
  auto full = openWindow(r.app, 1, "vl:home");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, Code::E_BUSY);
  EXPECT_EQ(full.error().detail, "창은 16개까지 열 수 있다");

  // Closing 16 frees a slot, but the next open gets 17, and the factory receives that id together
  // with the source window 2.
  windowClosed(r.app, 16);
  auto again = openWindow(r.app, 2, "vl:pc");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 17u) << "a closed window's id is not handed out again";
  EXPECT_EQ(r.factory->opened.back(), (std::pair<uint64_t, uint64_t>{17, 2}));
  EXPECT_EQ(windowStartLoc(r.app, 17), "vl:pc");
}

// A factory error becomes E_IO whose detail is a fixed prefix followed by the factory's own text,
// and the failed id never reaches the registry.
TEST(Windows, OpenFailuresLeaveNoRecord) {
  Rig r;
  r.add(1);
  r.factory->fail = true;
  auto id = openWindow(r.app, 1, "vl:home");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().code, Code::E_IO);
  EXPECT_EQ(id.error().detail, "새 창: no display");
  EXPECT_EQ(windowIDs(r.app), (std::vector<uint64_t>{1}));

  // With no factory at all, opening is refused as E_UNSUPPORTED.
  r.app.Windows = nullptr;
  auto none = openWindow(r.app, 1, "vl:home");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, Code::E_UNSUPPORTED);
  EXPECT_EQ(none.error().detail, "새 창을 열 수 없는 실행 형태다");
}

// With Jail set to a temp tree, the three vl: locations and absolute paths under the jail open,
// even a path that does not exist. Relative paths, paths with "..", unknown vl: names and paths
// outside the jail are refused with the listed codes.
TEST(Windows, OpenLocations) {
  testutil::TempTree t;
  t.dir("inside");
  Rig r;
  r.app.Jail = t.root;
  r.add(1);
  struct Case {
    std::string loc;
    std::optional<Code> code;
  };
  const Case cases[] = {
      {"vl:home", {}},
      {"vl:pc", {}},
      {"vl:trash", {}},
      {t.p("inside"), {}},
      {t.p("missing/deeper"), {}},  // existence is not required
      {"relative/path", Code::E_PATH_INVALID},
      {t.p("inside") + "/../inside", Code::E_PATH_INVALID},
      {"/etc", Code::E_OUTSIDE},
      {"vl:elsewhere", Code::E_PATH_INVALID},
  };
  for (const auto& c : cases) {
    auto id = openWindow(r.app, 1, c.loc);
    if (!c.code) {
      EXPECT_TRUE(id) << c.loc << ": " << id.error().text();
      // Each opened window is closed again, so the registry holds only window 1 between cases.
      if (id) windowClosed(r.app, *id);
    } else {
      ASSERT_FALSE(id) << c.loc;
      EXPECT_EQ(id.error().code, *c.code) << c.loc << ": " << id.error().text();
    }
  }
  // An out-of-jail refusal carries the refused path in the error.
  auto out = openWindow(r.app, 1, "/etc");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().path, "/etc");
}

// With no running jobs, closeWindow closes the native window at once and sends no question; an
// unknown id gives E_UNSUPPORTED.
TEST(Windows, CloseWithoutJobsClosesAtOnce) {
  Rig r;
  auto w1 = r.add(1);
  auto w2 = r.add(2);
  ASSERT_TRUE(closeWindow(r.app, 2));
  EXPECT_EQ(w2->closeCount(), 1);
  EXPECT_TRUE(r.sent().empty());
  auto none = closeWindow(r.app, 7);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, Code::E_UNSUPPORTED);
  EXPECT_EQ(none.error().detail, "창이 없다");
  (void)w1;
}

// Window 2 has 2 jobs and window 1 has 1: the close question goes only to window 2, counts only
// its own 2 jobs, carries "close":true and marks the record closing instead of closing it.
TEST(Windows, CloseWithJobsAsksThatWindowOnly) {
  Rig r;
  auto w1 = r.add(1);
  auto w2 = r.add(2);
  r.jobs.busy[2] = 2;
  r.jobs.busy[1] = 1;
  ASSERT_TRUE(closeWindow(r.app, 2));
  EXPECT_EQ(w2->closeCount(), 0);
  EXPECT_EQ(r.sent(), (Sent{{2, R"({"ev":"app.quitRequest","jobs":2,"close":true})"}}));
  EXPECT_TRUE(winRecOf(r.app, 2)->closing);

  // Not proceeding: the window stays and its jobs go on.
  EXPECT_EQ(r.call(2, "app.quitConfirm", R"({"proceed":false,"close":true})"),
            R"({"ok":true,"data":{}})");
  // Drained so any work the refusal queued has run before the checks.
  drainWindowWorkers(r.app);
  EXPECT_FALSE(winRecOf(r.app, 2)->closing);
  EXPECT_EQ(w2->closeCount(), 0);
  EXPECT_TRUE(r.jobs.ownedCancels.empty());

  // Asked again and confirmed: only this window's jobs are cancelled.
  ASSERT_TRUE(closeWindow(r.app, 2));
  // closeConfirm returns true when it accepts a pending close; the cancel then touches only window
  // 2's jobs, leaving window 1's single job running.
  EXPECT_TRUE(closeConfirm(r.app, 2, true));
  drainWindowWorkers(r.app);
  EXPECT_EQ(r.jobs.ownedCancels, (std::vector<uint64_t>{2}));
  EXPECT_EQ(r.jobs.BusyOwned(1), 1);
  EXPECT_EQ(w2->closeCount(), 1);
  EXPECT_EQ(w1->closeCount(), 0);

  // A second confirmation (double click, stale dialog) is ignored.
  EXPECT_FALSE(closeConfirm(r.app, 2, true));
  // Through the command a stale confirmation still answers ok but closes nothing more.
  EXPECT_EQ(r.call(2, "app.quitConfirm", R"({"proceed":true,"close":true})"),
            R"({"ok":true,"data":{}})");
  drainWindowWorkers(r.app);
  EXPECT_EQ(w2->closeCount(), 1);
}

// Jobs that outlive the cancel wait do not stop a confirmed close.
TEST(Windows, CloseConfirmClosesEvenWhenJobsDoNotEnd) {
  Rig r;
  r.add(1);
  auto w2 = r.add(2);
  r.jobs.busy[2] = 1;
  r.jobs.endInTime = false;
  ASSERT_TRUE(closeWindow(r.app, 2));
  EXPECT_TRUE(closeConfirm(r.app, 2, true));
  drainWindowWorkers(r.app);
  EXPECT_EQ(w2->closeCount(), 1);
}

// Closing the only window calls Terminate rather than Close and asks no close question; the
// question comes afterwards from shouldTerminate, without the "close" key and with the total job
// count 3.
TEST(Windows, ClosingTheLastWindowGoesThroughTheQuit) {
  Rig r;
  auto w1 = r.add(1);
  r.jobs.busy[1] = 3;
  ASSERT_TRUE(closeWindow(r.app, 1));
  EXPECT_EQ(w1->terminateCount(), 1);
  EXPECT_EQ(w1->closeCount(), 0);
  EXPECT_TRUE(r.sent().empty()) << "no window-close question for the last window";
  // The host then asks whether to terminate.
  EXPECT_FALSE(shouldTerminate(r.app));
  EXPECT_EQ(r.sent(), (Sent{{1, R"({"ev":"app.quitRequest","jobs":3})"}}));
}

// With RecordClose set, closing the primary or id 0 only appends "win.close" to windowLog and
// calls neither Close nor Terminate, while a non-primary window among several still closes.
TEST(Windows, RecordCloseOnlyRecords) {
  Rig r;
  r.app.RecordClose = true;
  auto w1 = r.add(1);
  auto w2 = r.add(2);
  ASSERT_TRUE(closeWindow(r.app, 1));  // the primary
  ASSERT_TRUE(closeWindow(r.app, 0));  // no particular window counts as the last
  EXPECT_EQ(windowLog(r.app), (std::vector<std::string>{"win.close", "win.close"}));
  EXPECT_EQ(w1->closeCount() + w1->terminateCount(), 0);
  ASSERT_TRUE(closeWindow(r.app, 2));  // neither last nor primary: closes
  EXPECT_EQ(w2->closeCount(), 1);
}

// Without jobs shouldTerminate allows the quit straight away. With jobs it returns false, asks the
// front window and leaves a quit pending.
TEST(Windows, QuitProtocol) {
  Rig r;
  auto w1 = r.add(1);
  auto w2 = r.add(2);
  EXPECT_TRUE(shouldTerminate(r.app)) << "no jobs: terminate now";

  r.jobs.busy[1] = 2;
  w2->focused = true;
  EXPECT_FALSE(shouldTerminate(r.app));
  // The question goes to focused window 2 although the 2 jobs belong to window 1; the count is the
  // total from Busy.
  EXPECT_EQ(r.sent(), (Sent{{2, R"({"ev":"app.quitRequest","jobs":2})"}}));
  EXPECT_TRUE(quitPending(r.app));

  // Confirming cancels all jobs once and answers the host through the primary window's
  // ReplyTerminate, not the window that showed the question.
  quitConfirm(r.app, true);
  drainWindowWorkers(r.app);
  EXPECT_EQ(r.jobs.allCancels, 1);
  EXPECT_EQ(w1->replyList(), (std::vector<bool>{true})) << "answered through the primary";
  EXPECT_TRUE(w2->replyList().empty());

  // Once answered, no quit is pending, so this call neither cancels again nor replies again.
  quitConfirm(r.app, true);  // a second confirmation is ignored
  drainWindowWorkers(r.app);
  EXPECT_EQ(r.jobs.allCancels, 1);
  EXPECT_EQ(w1->replyList().size(), 1u);
}

// Refusing answers ReplyTerminate(false) through the primary, cancels nothing and leaves the job
// running.
TEST(Windows, QuitRefusedKeepsRunning) {
  Rig r;
  auto w1 = r.add(1);
  r.jobs.busy[1] = 1;
  EXPECT_FALSE(shouldTerminate(r.app));
  EXPECT_EQ(r.call(1, "app.quitConfirm", R"({"proceed":false})"), R"({"ok":true,"data":{}})");
  drainWindowWorkers(r.app);
  EXPECT_EQ(w1->replyList(), (std::vector<bool>{false}));
  EXPECT_EQ(r.jobs.allCancels, 0);
  EXPECT_EQ(r.jobs.Busy(), 1);
}

// Raising the quit question on window 2 drops that window's pending close question, so its closing
// flag is cleared and a late close confirmation is refused.
TEST(Windows, QuitClearsTheFrontWindowsCloseQuestion) {
  Rig r;
  r.add(1);
  auto w2 = r.add(2);
  r.jobs.busy[2] = 1;
  ASSERT_TRUE(closeWindow(r.app, 2));
  w2->focused = true;
  EXPECT_FALSE(shouldTerminate(r.app));
  EXPECT_FALSE(winRecOf(r.app, 2)->closing);
  // The close dialog's late answer no longer closes the window.
  EXPECT_FALSE(closeConfirm(r.app, 2, true));
}

// The window that shows the quit question closes (its own close went ahead
// without jobs): the question moves to a window that is still there.
TEST(Windows, QuitQuestionFollowsWhenItsWindowCloses) {
  Rig r;
  auto w1 = r.add(1);
  auto w2 = r.add(2);
  r.jobs.busy[1] = 1;
  w2->focused = true;
  EXPECT_FALSE(shouldTerminate(r.app));
  // Cleared so only events caused by the close are checked.
  r.clearEvents();
  // The question's window goes away: the question is sent again to window 1 with the job count as
  // it stands, and the quit stays pending until answered.
  windowClosed(r.app, 2);
  drainWindowWorkers(r.app);
  EXPECT_EQ(r.sent(), (Sent{{1, R"({"ev":"app.quitRequest","jobs":1})"}}));
  EXPECT_TRUE(quitPending(r.app));
  quitConfirm(r.app, true);
  drainWindowWorkers(r.app);
  EXPECT_EQ(w1->replyList(), (std::vector<bool>{true}));

  // Jobs all gone meanwhile: the quit the user asked for goes ahead.
  Rig q;
  auto a = q.add(1);
  auto b = q.add(2);
  q.jobs.busy[2] = 1;
  b->focused = true;
  EXPECT_FALSE(shouldTerminate(q.app));
  // All jobs have ended before the question's window closes, so the pending quit is answered yes
  // at once through the primary and no longer pending.
  q.jobs.busy.clear();
  windowClosed(q.app, 2);
  drainWindowWorkers(q.app);
  EXPECT_EQ(a->replyList(), (std::vector<bool>{true}));
  EXPECT_FALSE(quitPending(q.app));
}

// The first introClaim answers first:true and makes its window the owner; another window gets
// first:false with pending while that claim is open. Closing the owner cancels its jobs and frees
// the claim, so window 1 then becomes the owner.
TEST(Windows, ClosedWindowCancelsItsJobsAndReleasesClaims) {
  Rig r;
  r.add(1);
  r.add(2);
  EXPECT_EQ(r.call(2, "perm.introClaim"), R"({"ok":true,"data":{"first":true}})");
  EXPECT_EQ(r.call(1, "perm.introClaim"), R"({"ok":true,"data":{"first":false,"pending":true}})");
  windowClosed(r.app, 2);
  drainWindowWorkers(r.app);
  EXPECT_EQ(r.jobs.ownedCancels, (std::vector<uint64_t>{2}));
  EXPECT_EQ(r.call(1, "perm.introClaim"), R"({"ok":true,"data":{"first":true}})")
      << "the owner closed before it was done";
  // After introDone, later claims answer first:false with no pending key.
  EXPECT_EQ(r.call(1, "perm.introDone"), R"({"ok":true,"data":{}})");
  EXPECT_EQ(r.call(1, "perm.introClaim"), R"({"ok":true,"data":{"first":false}})");
  windowClosed(r.app, 1);
  // test.resetIntro is accepted only with test commands on; it runs here from window 0 with no
  // windows left and makes the next claim first again.
  r.app.EnableTestCmds = true;
  EXPECT_EQ(r.call(0, "test.resetIntro"), R"({"ok":true,"data":{}})");
  EXPECT_EQ(r.call(0, "perm.introClaim"), R"({"ok":true,"data":{"first":true}})");
}

// Only file URLs with an empty or "localhost" host and an absolute path give paths. Percent
// escapes are decoded, a trailing slash is dropped except on "/", the same path twice is kept
// once, and ".." segments, an escaped NUL, other hosts and non-file URLs give nothing.
TEST(Windows, DropPaths) {
  struct Case {
    std::vector<std::string> urls;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"https://example.invalid/a"}, {}},
      {{"file:///tmp/a", "file://localhost/tmp/b"}, {"/tmp/a", "/tmp/b"}},
      {{"file://otherhost/tmp/a"}, {}},
      {{"file:tmp/a"}, {}},
      {{"file:///tmp/%ED%95%9C%20b"}, {"/tmp/한 b"}},
      {{"file:///tmp/dir/"}, {"/tmp/dir"}},
      {{"file:///"}, {"/"}},
      {{"file:///tmp/a", "file:///tmp/a/"}, {"/tmp/a"}},
      {{"file:///tmp/x/../a"}, {}},
      {{"not a url"}, {}},
      {{"file:///tmp/%00a"}, {}},
  };
  // The first URL names the case in a failure message.
  for (const auto& c : cases) EXPECT_EQ(dropPaths(c.urls), c.want) << c.urls[0];
}

// A drop sends drop.external to the target window with each existing file's path and an id built
// as st_dev:st_ino from lstat, which the test rebuilds the same way.
TEST(Windows, DropExternal) {
  testutil::TempTree t;
  auto f = t.file("one.txt", "x");
  auto g = t.file("two.txt", "y");
  Rig r;
  r.app.Jail = t.root;
  r.add(1);
  r.add(2);
  struct stat st;
  ASSERT_EQ(::lstat(f.c_str(), &st), 0);
  std::string idF = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  ASSERT_EQ(::lstat(g.c_str(), &st), 0);
  std::string idG = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);

  // The repeated file is sent once, the https URL is skipped, and of the three modifiers only
  // "alt" and "shift" appear in the event.
  emitDropFrom(r.app, 2,
               {{"file://" + f, "file://" + f, "https://x.invalid/", "file://" + g}, 5, 6.5,
                {"alt", "super", "shift"}, 0});
  EXPECT_EQ(r.sent(), (Sent{{2, R"({"ev":"drop.external","refs":[{"path":")" + f +
                                    R"(","id":")" + idF + R"("},{"path":")" + g + R"(","id":")" +
                                    idG + R"("}],"x":5,"y":6.5,"mods":["alt","shift"]})"}}));
  r.clearEvents();

  // A drop with no existing in-jail file sends nothing at all, rather than an empty refs list.
  emitDropFrom(r.app, 2, {{"file://" + t.p("gone.txt"), "https://x.invalid/"}, 1, 1});
  EXPECT_TRUE(r.sent().empty()) << "nothing that exists: nothing is sent";

  emitDropFrom(r.app, 1, {{"file:///etc/hostname"}, 1, 1});
  EXPECT_TRUE(r.sent().empty()) << "outside the jail";

  r.app.EnableTestCmds = true;
  // test.drop with fromWin equal to the receiving window adds "same":true, and with no modifiers
  // the "mods" key is left out.
  EXPECT_EQ(r.call(1, "test.drop", R"({"urls":["file://)" + f + R"("],"x":1,"y":2,"fromWin":1})"),
            R"({"ok":true,"data":{}})");
  EXPECT_EQ(r.sent(), (Sent{{1, R"({"ev":"drop.external","refs":[{"path":")" + f +
                                    R"(","id":")" + idF + R"("}],"x":1,"y":2,"same":true})"}}));
}

// Native events become window events in order; the unknown appearance "purple" and the menu action
// "close" are dropped, and "newWindow" from a known window is forwarded to it instead of opening
// anything.
TEST(Windows, NativeEvents) {
  Rig r;
  r.add(1);
  r.add(2);
  nativeWindowEvent(r.app, 2, WinStateEvent{true, false});
  nativeWindowEvent(r.app, 1, AppearanceEvent{"dark"});
  nativeWindowEvent(r.app, 1, AppearanceEvent{"purple"});  // ignored
  nativeWindowEvent(r.app, 2, DragEndedEvent{true});
  nativeWindowEvent(r.app, 2, AppMenuEvent{"newWindow", true, false});
  nativeWindowEvent(r.app, 2, AppMenuEvent{"close"});  // ignored
  EXPECT_EQ(r.sent(), (Sent{
                          {2, R"({"ev":"win.state","maximized":true,"focused":false})"},
                          {1, R"({"ev":"appearance","appearance":"dark"})"},
                          {2, R"({"ev":"drag.ended","copied":true})"},
                          {2, R"({"ev":"app.menu","action":"newWindow","key":true})"},
                      }));
  EXPECT_TRUE(r.factory->opened.empty());

  // The menu without a known window opens one at home.
  nativeWindowEvent(r.app, 0, AppMenuEvent{"newWindow"});
  ASSERT_EQ(r.factory->opened.size(), 1u);
  EXPECT_EQ(r.factory->opened[0], (std::pair<uint64_t, uint64_t>{3, 0}));
  EXPECT_EQ(windowStartLoc(r.app, 3), "vl:home");

  // The close button of a window with running jobs asks first.
  r.clearEvents();
  r.jobs.busy[2] = 1;
  // The native close button follows closeWindow's rule: with a running job it asks the window and
  // does not close it.
  nativeWindowEvent(r.app, 2, CloseRequestReport{});
  EXPECT_EQ(r.sent(), (Sent{{2, R"({"ev":"app.quitRequest","jobs":1,"close":true})"}}));
  EXPECT_EQ(r.ops[2]->closeCount(), 0);

  // A closed report removes the record, so winRecOf returns null.
  nativeWindowEvent(r.app, 2, WindowClosedReport{});
  EXPECT_FALSE(winRecOf(r.app, 2));
}

TEST(Windows, Commands) {
  Rig r;
  r.app.EnableTestCmds = true;
  auto w1 = r.add(1);
  // Builds the exact error reply a refused command returns: the code, its default message and the
  // given detail.
  auto refused = [](Code c, const std::string& detail) {
    return replyErr(Err{c, std::string(defaultMessage(c)), {}, detail});
  };
  struct Case {
    uint64_t win;
    std::string cmd, args, want;
  };
  // 1025 characters, which the first case shows is refused as too long.
  const std::string longTitle(1025, 'a');
  // test.callIn treats winId 0 as no window, unlike winOps where 0 means the primary; a JS error
  // becomes E_IO with the error text as detail.
  const Case cases[] = {
      {1, "win.setTitle", R"({"title":")" + longTitle + R"("})",
       refused(Code::E_INVALID_ARG, "제목이 너무 길다")},
      {1, "win.setTitle", R"({"title":"문서"})", R"({"ok":true,"data":{}})"},
      {9, "win.drag", "{}", refused(Code::E_UNSUPPORTED, "창이 없다")},
      {9, "win.minimize", "{}", refused(Code::E_UNSUPPORTED, "창이 없다")},
      {1, "win.toggleMaximize", "{}", R"({"ok":true,"data":{"maximized":true}})"},
      {1, "app.quitConfirm", R"({"proceed":true})", R"({"ok":true,"data":{}})"},
      {1, "drag.out", R"({"refs":[]})", refused(Code::E_INVALID_ARG, "refs 는 1~100000 개")},
      {1, "test.callIn", R"({"winId":0,"body":"1"})", refused(Code::E_NOT_FOUND, "창 0 이 없다")},
      {1, "test.callIn", R"({"winId":4,"body":"1"})", refused(Code::E_NOT_FOUND, "창 4 이 없다")},
      {1, "test.callIn", R"({"winId":1,"body":"fail"})", refused(Code::E_IO, "ReferenceError: x")},
      {1, "test.callIn", R"({"winId":1,"body":"x"})", R"({"ok":true,"data":{"result":"ran:x"}})"},
      {1, "test.windowFrame", "{}", R"({"ok":true,"data":{"x":10,"y":20,"w":800,"h":600}})"},
      {1, "test.windows", "{}",
       R"({"ok":true,"data":{"windows":[{"winId":1,"x":10,"y":20,"w":800,"h":600,"loaded":true,"closing":false}],"released":0}})"},
      {1, "test.key", R"({"code":"Hyper"})", refused(Code::E_INVALID_ARG, "알 수 없는 code \"Hyper\"")},
      {1, "test.mouse", R"({"type":"down","x":1,"y":2,"button":3})",
       refused(Code::E_INVALID_ARG, "button 은 0~2 다: 3")},
      {1, "test.setSize", R"({"w":10,"h":600})",
       refused(Code::E_INVALID_ARG, "크기는 200~10000: 10x600")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(r.call(c.win, c.cmd, c.args), c.want) << c.cmd << " " << c.args.substr(0, 40);
  // The refused long title left nothing behind; the accepted title reached the native window.
  EXPECT_EQ(w1->title, "문서");
}

// Names that climb out, contain a slash, are empty, are ".." or start with a dot are refused
// before any file write, so no E_IO appears in the reply.
TEST(Windows, SnapshotNamesStayInTheOutputFolder) {
  testutil::TempTree t;
  Rig r;
  r.app.EnableTestCmds = true;
  r.app.OutDir = t.root;
  r.add(1);
  for (const char* bad : {"../x", "a/b", "", "..", ".hidden"}) {
    auto reply = r.call(1, "test.snapshot", std::string(R"({"name":")") + bad + R"("})");
    EXPECT_NE(reply.find(R"("ok":false)"), std::string::npos) << bad;
    EXPECT_EQ(reply.find("E_IO"), std::string::npos) << bad << ": refused before any write";
  }
  // The fake window has no snapshot: the file name is still the folder's.
  auto reply = r.call(1, "test.snapshot", R"({"name":"scene-1"})");
  EXPECT_NE(reply.find(R"("path":")" + t.p("scene-1.png") + "\""), std::string::npos) << reply;
}

// testKeyCode maps the listed codes to the given values and returns nothing for unknown forms such
// as a lowercase letter after "Key", F0, F25, a bare "Digit", an empty code or two letters.
TEST(Windows, TestKeyTable) {
  struct Case {
    std::string code;
    std::optional<uint32_t> sym;
  };
  const Case cases[] = {
      {"KeyA", 0x61}, {"KeyZ", 0x7a},    {"Digit0", 0x30},   {"Digit9", 0x39},
      {"F1", 0xffbe}, {"F12", 0xffc9},   {"Enter", 0xff0d},  {"ArrowDown", 0xff54},
      {"Space", 0x20}, {"Keya", {}},     {"F0", {}},         {"F25", {}},
      {"Digit", {}},  {"", {}},          {"KeyAB", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(testKeyCode(c.code), c.sym) << c.code;
  // Unknown modifier names are ignored instead of failing the whole set.
  EXPECT_EQ(modFlagsOf({"cmd", "shift", "nonsense"}), kModCmd | kModShift);
}

// A request's stop token: raised when its window is gone, not when another
// one is; window 0 and unknown windows follow the run.
TEST(Windows, RequestTokenFollowsItsWindow) {
  // A handler for perm.introDone reports that it has started, then blocks until its request's stop
  // token is raised or 60 seconds pass, answering E_CANCELLED when stopped.
  Rig r;
  r.add(1);
  r.add(2);
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  ScopedTestHandler wait("perm.introDone",
                         [&](App&, const Call& call, const jsn::value&)
                             -> std::expected<std::string, Err> {
                           {
                             std::lock_guard lk(mu);
                             started = true;
                           }
                           cv.notify_all();
                           std::condition_variable_any until;
                           std::mutex m;
                           std::unique_lock lk(m);
                           std::stop_token st = call.stop;
                           // The predicate never holds, so the wait returns only on a stop request
                           // or the timeout.
                           until.wait_for(lk, st, std::chrono::seconds(60), [] { return false; });
                           if (!st.stop_requested()) return "{}";
                           return std::unexpected(errCode(Code::E_CANCELLED));
                         });
  std::string reply;
  // This token is never raised, so a cancellation can only come from window 2 closing.
  std::stop_source worker;  // the pool's own token, not raised here
  std::jthread t([&] {
    reply = serveRequest(r.app, 2, R"({"v":1,"cmd":"perm.introDone"})", worker.get_token());
  });
  {
    std::unique_lock lk(mu);
    // Waits until the handler is inside its wait so the close cannot happen before the request is
    // running.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return started; }));
  }
  // Window 1's token is checked before and after, to show closing window 2 raises only window 2's
  // token.
  EXPECT_FALSE(windowStop(r.app, 1).stop_requested());
  windowClosed(r.app, 2);
  t.join();
  EXPECT_NE(reply.find(R"("code":"E_CANCELLED")"), std::string::npos) << reply;
  EXPECT_FALSE(windowStop(r.app, 1).stop_requested()) << "another window's work goes on";
  EXPECT_FALSE(windowStop(r.app, 0).stop_requested());
  EXPECT_FALSE(windowStop(r.app, 9).stop_requested());
}

// The end of a run raises every token, lets no window open, runs the
// clean-up steps and awaits the request workers; a step stuck past the
// deadline is reported instead of waited for.
TEST(Windows, EndOfRun) {
  {
    // finishRun raises every window token and the run token, runs the closers and waits for the
    // request pool, returning true when all of it ends before the deadline.
    SCOPED_TRACE("everything ends in time");
    Rig r;
    r.add(1);
    auto win = windowStop(r.app, 1);
    auto run = windowStop(r.app, 0);
    bool closed = false;
    r.app.addCloser([&] { closed = true; });
    // The task waits on a StopLink of the pool token and window 1's token, so finishRun can end it
    // through either.
    WorkerPool requests(2, 4);
    std::atomic<bool> requestSawStop{false};
    ASSERT_TRUE(requests.trySubmit([&](std::stop_token st) {
      StopLink stop(st, windowStop(r.app, 1));
      std::condition_variable_any cv;
      std::mutex m;
      std::unique_lock lk(m);
      std::stop_token tok = stop.token();
      cv.wait_for(lk, tok, std::chrono::seconds(60), [] { return false; });
      requestSawStop = tok.stop_requested();
    }));
    EXPECT_TRUE(finishRun(r.app, &requests, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    EXPECT_TRUE(win.stop_requested());
    EXPECT_TRUE(run.stop_requested());
    EXPECT_TRUE(closed);
    EXPECT_TRUE(requestSawStop);
    // After the end of a run, opening a window fails with E_CANCELLED.
    auto id = openWindow(r.app, 1, "vl:home");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().code, Code::E_CANCELLED);
  }
  {
    // A closer that blocks makes finishRun give up at the 50 ms deadline and return false instead
    // of waiting.
    SCOPED_TRACE("a clean-up step that does not end");
    struct Hold {
      std::mutex mu;
      std::condition_variable cv;
      bool open = false, returned = false;
    };
    // Held through a shared_ptr copied into the closer, so the closer still has its state if it
    // runs on after finishRun has given up.
    auto hold = std::make_shared<Hold>();
    Rig r;
    r.add(1);
    r.app.addCloser([hold] {
      std::unique_lock lk(hold->mu);
      hold->cv.wait_for(lk, std::chrono::seconds(60), [&] { return hold->open; });
      hold->returned = true;
      hold->cv.notify_all();
    });
    EXPECT_FALSE(finishRun(r.app, nullptr, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    // Released, so that this test's App may go.
    std::unique_lock lk(hold->mu);
    // Lets the stuck closer return, then waits for it, so it has finished before this block's Rig
    // and App are destroyed.
    hold->open = true;
    hold->cv.notify_all();
    hold->cv.wait_for(lk, std::chrono::seconds(60), [&] { return hold->returned; });
  }
}
