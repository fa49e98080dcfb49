// The core's side of the GTK host. The window operations run on the
// core's workers and hand each GTK call to the main thread; the reports of
// the native windows arrive on the main thread and go to the core on a
// worker.
#include "native/linux/gtk_host.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "core/json/writer.hpp"
#include "native/linux/gtk_app.hpp"
#include "native/linux/gtk_appearance.hpp"
#include "native/linux/gtk_testinput.hpp"
#include "native/linux/gtk_window.hpp"

#include <fmt/core.h>

namespace vl::gtk {

namespace {

std::shared_ptr<HostCore> gHost;  // set at attach, before the loop runs

}  // namespace

// Returns a copy of the pointer, so a caller keeps the host alive while it uses it.
std::shared_ptr<HostCore> theHost() { return gHost; }
void setHost(std::shared_ptr<HostCore> h) { gHost = std::move(h); }

// ---- the window operations ------------------------------------------------------------------------------

class GtkWinOps : public WindowOps {
 public:
  GtkWinOps(HostCore& h, uint64_t id) : h_(h), id_(id) {}

  uint64_t id() const { return id_; }

  // When runSync cannot run (the loop has ended) the answer stays "light"; any value other than
  // "dark" is also reported as light.
  std::string Appearance() override {
    std::string a = "light";
    runSync([&] { a = effectiveAppearance(); });
    return a == "dark" ? "dark" : "light";
  }

  std::expected<std::string, std::string> CallJS(const std::string& body,
                                                 std::chrono::milliseconds timeout) override {
    // The waiter exists before the page is asked, so a result that arrives at once still finds it;
    // on timeout wait drops it and a late result is discarded.
    auto [wid, w] = h_.waiters.add();
    callInPage(id_, wid, body);
    auto r = h_.waiters.wait(wid, w, timeout);
    if (!r) return std::unexpected("JS 실행 시간 초과");
    if (!r->ok) return std::unexpected(r->err);
    return r->value;
  }

  void Close() override { closeNativeWindow(id_); }

  void Drag() override {
    uint64_t id = id_;
    // Captures the id rather than this, so the queued work does not touch this object if it runs
    // after the object is gone.
    postMain([id] {
      if (auto* nw = openWin(id)) beginMove(nw);
    });
  }

  void EvalJS(const std::string& script) override { evalInPage(id_, script); }

  WindowFrame Frame() override {
    WindowFrame f;
    // A default WindowFrame comes back when the window is gone or the loop no longer runs.
    runSync([&] {
      if (auto* nw = openWin(id_)) f = frameOf(nw);
    });
    return f;
  }

  bool IsFocused() override {
    bool v = false;
    runSync([&] {
      if (auto* nw = openWin(id_)) v = gtk_window_is_active(nw->window);
    });
    return v;
  }

  bool IsMaximized() override {
    bool v = false;
    runSync([&] {
      if (auto* nw = openWin(id_)) v = nw->maximized;
    });
    return v;
  }

  void Minimize() override {
    uint64_t id = id_;
    postMain([id] {
      if (auto* nw = openWin(id)) gtk_window_minimize(nw->window);
    });
  }

  void ReplyTerminate(bool proceed) override { replyTerminate(proceed); }

  void SetAppearance(const std::string& setting) override {
    runSync([&] {
      forceAppearance(setting);
      applyAppearance();
    });
  }

  void SetSize(int w, int h) override {
    // The flag is cleared and the window unmaximized before the new size is set; applyCorners
    // follows every change of nw->maximized here and in ToggleMaximize.
    runSync([&] {
      auto* nw = openWin(id_);
      if (!nw) return;
      nw->maximized = false;
      gtk_window_unmaximize(nw->window);
      gtk_window_set_default_size(nw->window, w, h);
      applyCorners(nw);
    });
  }

  void SetTitle(const std::string& title) override {
    uint64_t id = id_;
    postMain([id, title] {
      if (auto* nw = openWin(id)) gtk_window_set_title(nw->window, title.c_str());
    });
  }

  bool ToggleMaximize() override {
    bool v = false;
    runSync([&] {
      auto* nw = openWin(id_);
      if (!nw) return;
      // The state comes from the host's own flag, not from GTK; the new state is reported and
      // returned, or false when the window is gone.
      nw->maximized = !nw->maximized;
      if (nw->maximized) {
        gtk_window_maximize(nw->window);
      } else {
        gtk_window_unmaximize(nw->window);
      }
      applyCorners(nw);
      sendWinState(nw);
      v = nw->maximized;
    });
    return v;
  }

  std::optional<std::string> Key(const TestKey& k) override {
    // This preset error text stays when runSync does not run; otherwise testKey's result replaces
    // it.
    std::optional<std::string> err = "창이 없다";
    runSync([&] { err = testKey(id_, k); });
    return err;
  }

  std::optional<std::string> Mouse(const TestMouse& m) override {
    std::optional<std::string> err = "창이 없다";
    runSync([&] { err = testMouse(id_, m); });
    return err;
  }

  std::expected<std::pair<int, int>, std::string> Snapshot(const std::string& file,
                                                           int scale) override {
    auto [wid, w] = h_.waiters.add();
    snapshotPage(id_, wid, file, scale);
    auto r = h_.waiters.wait(wid, w, std::chrono::seconds(15));
    if (!r) return std::unexpected("스냅숏 시간 초과");
    // A failure with no error text is given a general snapshot error text.
    if (!r->ok) return std::unexpected(r->err.empty() ? "스냅숏 실패" : r->err);
    return std::pair{r->w, r->h};
  }

  bool IsLoaded() override {
    // loaded_ is guarded by mu_ because markLoaded runs on the main thread while workers ask.
    std::lock_guard lk(mu_);
    return loaded_;
  }
  bool WaitLoaded(std::chrono::milliseconds limit) override {
    std::unique_lock lk(mu_);
    // Returns true at once when the page has already loaded; otherwise false after the limit.
    return cv_.wait_for(lk, limit, [&] { return loaded_; });
  }
  void markLoaded() {
    std::lock_guard lk(mu_);
    // Only the first load wakes the waiters; later loads of the same window change nothing.
    if (loaded_) return;
    loaded_ = true;
    cv_.notify_all();
  }

  void Terminate() override {
    postMain([] { requestTerminate(); });
  }

  void Exit(int code) override { exitWith(code); }

  // Written by onWindowNumber for the window's reports.
  int64_t winNumber = 0;

 private:
  HostCore& h_;
  uint64_t id_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool loaded_ = false;
};


std::shared_ptr<WindowOps> HostCore::track(uint64_t id) {
  auto ops = std::make_shared<GtkWinOps>(*this, id);
  std::lock_guard lk(mu_);
  // A second track of the same id replaces the earlier operations.
  wins_[id] = ops;
  return ops;
}

std::expected<std::shared_ptr<WindowOps>, std::string> HostCore::Open(uint64_t id,
                                                                      uint64_t sourceId) {
  // Tracked before the native window opens, so reports arriving during the open find the
  // operations; this never returns an error.
  auto ops = track(id);
  openNativeWindow(id, sourceId);
  return ops;
}

std::shared_ptr<GtkWinOps> HostCore::known(uint64_t id) {
  std::lock_guard lk(mu_);
  auto it = wins_.find(id);
  return it == wins_.end() ? nullptr : it->second;
}

void HostCore::spawn(std::function<void()> fn) {
  // The worker holds a shared_ptr to the host, so the host outlives the work; the host must
  // therefore be owned by a shared_ptr.
  runWindowWork(*app, [self = shared_from_this(), fn = std::move(fn)] { fn(); });
}

void HostCore::beginEnd(int code, std::function<void()> then) {
  VL_ASSERT_MAIN();
  // Only the first end runs; later calls, failRun's included, are ignored.
  if (ending_.joinable()) return;
  auto run = [this, code, then = std::move(then)] {
    int fail = 0;
    // When the core's work does not finish within kEndLimit, the process ends with a failed page's
    // code if one is set, else with the given code.
    if (!finishRun(*app, &requests, std::chrono::steady_clock::now() + kEndLimit)) {
      fmt::print(stderr, "[vostrel] 종료: {}ms 안에 끝나지 않은 작업이 있어 바로 끝낸다\n",
                 kEndLimit.count());
      fail = failCode_.load();
      endNow(*app, fail ? fail : code);
    }
    // A failed page ends the process here with its code, whichever way the
    // main loop ends meanwhile.
    if ((fail = failCode_.load()) != 0) endNow(*app, fail);
    // When run was called directly on the main thread, postMain runs then at once instead of
    // queueing it.
    postMain(then);
  };
  try {
    ending_ = std::thread(run);
  } catch (const std::system_error&) {
    run();  // no thread to spare: the main loop waits
  }
}

void HostCore::emitOne(uint64_t id, const std::string& eventText) {
  // eventText goes into the script as it stands, and the call does nothing when the page has no
  // window.__host.
  if (auto ops = known(id)) ops->EvalJS("window.__host&&window.__host.emit(" + eventText + ")");
}

// ---- reports of the native windows ----------------------------------------------------------------------

void HostCore::onLoaded(uint64_t win) {
  if (auto ops = known(win)) ops->markLoaded();
}

void HostCore::onWindowNumber(uint64_t win, int64_t number) {
  if (auto ops = known(win)) {
    ops->winNumber = number;
    if (testMode) fmt::print(stderr, "[vostrel] window {} number {}\n", win, number);
  }
}

void HostCore::onLoadFailed(uint64_t win, const std::string& error) {
  // The error is written as a JSON string, so quotes in it are escaped; the object only goes to
  // the log.
  std::string payload = "{\"error\":";
  json::writeString(payload, error);
  payload += '}';
  fmt::print(stderr, "[vostrel] loadFailed {} {}\n", win, payload);
  // Automation must notice: shut down and end with exit code 3.
  if (testMode) failRun();
}

void HostCore::onWebTerminated(uint64_t win) {
  fmt::print(stderr, "[vostrel] webTerminated {} {{}}\n", win);
  if (testMode) {
    failRun();
  } else {
    postMain([win] {
      // Outside test mode a crashed web process is recovered by reloading the view, if the window
      // is still open.
      if (auto* nw = openWin(win)) webkit_web_view_reload(nw->view);
    });
  }
}

void HostCore::failRun() {
  // Through the one end of the run: a quit may already be under way, or the
  // main loop may end meanwhile, and two ends would shut the App down twice.
  failCode_ = 3;
  // failCode_ is set before beginEnd, so an end already running still ends with 3 through its own
  // check after finishRun.
  beginEnd(3, [] {});
}

void HostCore::onWindowEvent(uint64_t win, NativeWindowEvent ev) {
  if (std::holds_alternative<WindowClosedReport>(ev)) {
    std::lock_guard lk(mu_);
    // Dropped from tracking first, so later reports for this id are ignored by known, while the
    // close report itself still reaches the core.
    wins_.erase(win);
  }
  spawn([this, win, ev = std::move(ev)] { nativeWindowEvent(*app, win, ev); });
}

void reportLoaded(uint64_t win) {
  VL_ASSERT_MAIN();
  // These reports do nothing before setHost has run.
  if (gHost) gHost->onLoaded(win);
}
void reportWindowNumber(uint64_t win, int64_t number) {
  VL_ASSERT_MAIN();
  if (gHost) gHost->onWindowNumber(win, number);
}
void reportLoadFailed(uint64_t win, const std::string& error) {
  VL_ASSERT_MAIN();
  if (gHost) gHost->onLoadFailed(win, error);
}
void reportWebTerminated(uint64_t win) {
  VL_ASSERT_MAIN();
  if (gHost) gHost->onWebTerminated(win);
}
void reportWindowEvent(uint64_t win, NativeWindowEvent ev) {
  VL_ASSERT_MAIN();
  if (gHost) gHost->onWindowEvent(win, std::move(ev));
}

void resolveWaiter(uint64_t waiterId, CallResult r) {
  // A result for an id that has already timed out or was never added is dropped by
  // Waiters::resolve.
  if (gHost) gHost->waiters.resolve(waiterId, std::move(r));
}

}  // namespace vl::gtk
