// The main-thread hand-off: queueing work for the GTK main thread, waiting
// for it, and starting the core's work on workers. Every function here may
// be called from any thread.
#include "native/linux/gtk_mainthread.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/bridge.hpp"
#include "native/linux/gtk_host.hpp"
#include "native/linux/gtk_window.hpp"

#include <glib.h>

namespace vl::gtk {

namespace {

std::thread::id gMainThread;
std::atomic<bool> gLoopAlive{false};
std::atomic<bool> gCheckThread{false};

}  // namespace

void setMainThread() { gMainThread = std::this_thread::get_id(); }

bool onMain() { return std::this_thread::get_id() == gMainThread; }

void setCheckThread(bool on) { gCheckThread = on; }

bool mainCheckOn() {
#ifdef NDEBUG
  return gCheckThread.load();
#else
  return true;
#endif
}

void offMainThread(const char* where) {
  std::fprintf(stderr, "[vostrel] GTK/WebKit call off the main thread: %s\n", where);
  std::abort();
}

void setLoopAlive(bool alive) { gLoopAlive = alive; }

// Work from another thread is queued as a default-priority idle source, not
// with g_main_context_invoke, which runs the function on the calling thread
// when nobody owns the context yet (before the loop starts).
void postMain(std::function<void()> fn) {
  if (onMain()) {
    fn();
    return;
  }
  auto* p = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// A caller on a worker gives up when the loop ends meanwhile, so nothing
// waits for a loop that will never run.
bool runSync(const std::function<void()>& fn) {
  if (onMain()) {
    fn();
    return true;
  }
  if (!gLoopAlive.load()) return false;
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto st = std::make_shared<State>();
  postMain([st, &fn] {
    fn();
    std::lock_guard lk(st->mu);
    st->done = true;
    st->cv.notify_all();
  });
  std::unique_lock lk(st->mu);
  while (!st->done) {
    st->cv.wait_for(lk, std::chrono::milliseconds(200));
    // The function holds a reference to the caller's frame: after the loop
    // has ended it can no longer run, so leaving is safe.
    if (!st->done && !gLoopAlive.load()) return false;
  }
  return true;
}

// ---- waiters ---------------------------------------------------------------------

std::pair<uint64_t, std::shared_ptr<Waiter>> Waiters::add() {
  std::lock_guard lk(mu_);
  auto w = std::make_shared<Waiter>();
  uint64_t id = ++nextID_;
  waiters_[id] = w;
  return {id, w};
}

void Waiters::drop(uint64_t id) {
  std::lock_guard lk(mu_);
  waiters_.erase(id);
}

void Waiters::resolve(uint64_t id, CallResult r) {
  std::shared_ptr<Waiter> w;
  {
    std::lock_guard lk(mu_);
    auto it = waiters_.find(id);
    if (it == waiters_.end()) return;
    w = it->second;
    waiters_.erase(it);
  }
  std::lock_guard lk(w->mu);
  w->result = std::move(r);
  w->cv.notify_all();
}

std::optional<CallResult> Waiters::wait(uint64_t id, const std::shared_ptr<Waiter>& w,
                                        std::chrono::milliseconds timeout) {
  std::unique_lock lk(w->mu);
  if (!w->cv.wait_for(lk, timeout, [&] { return w->result.has_value(); })) {
    lk.unlock();
    drop(id);
    return std::nullopt;
  }
  return w->result;
}

void Waiters::failAll() {
  std::vector<uint64_t> ids;
  {
    std::lock_guard lk(mu_);
    for (const auto& [id, w] : waiters_) ids.push_back(id);
  }
  for (uint64_t id : ids) resolve(id, CallResult{{}, "창이 없다", false});
}

// ---- workers ---------------------------------------------------------------------

void Workers::spawn(std::function<void()> fn) {
  {
    std::lock_guard lk(st_->mu);
    ++st_->inflight;
  }
  std::thread([st = st_, fn = std::move(fn)] {
    fn();
    std::lock_guard lk(st->mu);
    --st->inflight;
    st->cv.notify_all();
  }).detach();
}

void Workers::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lk(st_->mu);
  st_->cv.wait_for(lk, limit, [&] { return st_->inflight == 0; });
}

void handPageMessage(uint64_t win, uint64_t replyId, std::string text) {
  auto host = theHost();
  if (!host) return;
  host->spawn([host, win, replyId, text = std::move(text)] {
    replyToPage(replyId, DispatchFrom(*host->app, win, text));
  });
}

}  // namespace vl::gtk
