/*
 * Starts and shuts down the App. start runs the registered hooks in slot order under a global lock
 * while the App is published as the starting one; the first hook that fails or throws ends the
 * sequence and closes the App. close cancels jobs, then runs the registered closing steps
 * last-added first. closeWithin runs close on a helper thread and waits only until a deadline.
 */
#include "core/app.hpp"

#include <fmt/core.h>

#include <atomic>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "core/windows.hpp"

namespace vl {

namespace {
// A runner with no busy jobs whose cancel succeeds at once; used whenever Jobs is null.
struct IdleJobs : JobRunner {
  int Busy() override { return 0; }
  bool CancelAllAndWait(std::chrono::milliseconds) override { return true; }
};

std::vector<StartHook>& hookSlots() {
  // Created once with one empty slot per HookSlot; an empty slot is skipped by startWith.
  static std::vector<StartHook> hooks(static_cast<std::size_t>(HookSlot::count));
  return hooks;
}

std::mutex startMu;
// Set only while hooks run, so startingApp() returns the App being started or null.
std::atomic<App*> starting{nullptr};
}  // namespace

App* startingApp() { return starting.load(); }

JobRunner& idleJobs() {
  static IdleJobs idle;
  return idle;
}

void setStartHook(HookSlot slot, StartHook hook) {
  hookSlots()[static_cast<std::size_t>(slot)] = std::move(hook);
}
const std::vector<StartHook>& startHooks() { return hookSlots(); }

App::App() : Version("0.1.2"), StartLoc("vl:home"), Jobs(&idleJobs()) {
  windows_ = makeWindowService(*this);
  Events = windowEvents(windows_);
}
App::~App() = default;

std::optional<std::string> App::start() { return startWith(startHooks()); }

std::optional<std::string> App::startWith(const std::vector<StartHook>& hooks) {
  // A second start on the same App fails at once and runs no hook again.
  if (started.exchange(true)) return "시작: 이미 시작한 App 이다";
  std::optional<std::string> failure;
  {
    std::lock_guard lk(startMu);
    starting.store(this);
    struct Unpublish {
      // Clears the published App on every way out of the block.
      ~Unpublish() { starting.store(nullptr); }
    } unpublish;
    // Restores the defaults if they were cleared after construction.
    if (!Jobs) Jobs = &idleJobs();
    if (Version.empty()) Version = "0.1.2";
    if (StartLoc.empty()) StartLoc = "vl:home";
    for (const auto& hook : hooks) {
      if (!hook) continue;  // a unit not part of this build
      try {
        failure = hook(*this);
      } catch (const std::exception& ex) {
        failure = ex.what();
      }
      if (failure) break;
    }
  }
  // Closed outside the start lock: the job cancellation may wait, and other
  // Apps (tests, tools) must not be held up meanwhile.
  if (failure) {
    close();
    return "시작: " + *failure;
  }
  return std::nullopt;
}

void App::addCloser(std::function<void()> step) {
  std::lock_guard lk(mu);
  closers.push_back(std::move(step));
}

// Jobs are cancelled first, with a bound of ten seconds, before any closing step runs.
void App::close() {
  (Jobs ? *Jobs : idleJobs()).CancelAllAndWait(std::chrono::seconds(10));
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lk(mu);
    // Swapping under the lock lets the steps run without mu held and makes a second close find
    // none.
    steps.swap(closers);
  }
  // One step's failure must not keep the later ones (temporary folders
  // above all) from running.
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    // Steps run in reverse order of adding.
    try {
      (*it)();
    } catch (const std::exception& ex) {
      fmt::print(stderr, "[vostrel] 정리 단계 실패: {}\n", ex.what());
    } catch (...) {
      fmt::print(stderr, "[vostrel] 정리 단계 실패\n");
    }
  }
}

bool App::closeWithin(std::chrono::steady_clock::time_point deadline) {
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared, so a detached thread can still set done after this call has returned.
  auto d = std::make_shared<Done>();
  std::thread t;
  try {
    t = std::thread([this, d] {
      close();
      std::lock_guard lk(d->mu);
      d->done = true;
      d->cv.notify_all();
    });
  } catch (const std::system_error&) {
    close();  // no thread to spare: the caller waits without a bound
    return true;
  }
  bool done;
  {
    std::unique_lock lk(d->mu);
    // Returns false when the deadline passes before close has finished.
    done = d->cv.wait_until(lk, deadline, [&] { return d->done; });
  }
  if (done) {
    t.join();
  } else {
    // On timeout close keeps running in the background and the caller gets false.
    t.detach();
  }
  return done;
}

std::shared_ptr<WindowOps> App::appWin() { return winOps(*this, 0); }

std::string App::Appearance() {
  // Any other ForceAppear value falls through to the app window's appearance, or "light" when
  // there is no window.
  if (ForceAppear == "light" || ForceAppear == "dark") return ForceAppear;
  auto w = appWin();
  return w ? w->Appearance() : "light";
}

}  // namespace vl
