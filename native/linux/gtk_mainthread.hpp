#pragma once
// The hand-off between the GTK main thread and the workers. GTK and WebKit
// are touched only on the main thread (calls from workers crashed under
// load while looking fine under light use); the core's work runs on
// workers. Work for the main thread is queued from any thread; results the
// main thread produces asynchronously reach the waiting worker through a
// waiter; work for the core starts on a worker of its own.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vl::gtk {

// Records the calling thread as the GTK main thread.
void setMainThread();
bool onMain();
// Test mode turns the main-thread check on in release builds too.
void setCheckThread(bool on);
bool mainCheckOn();
[[noreturn]] void offMainThread(const char* where);

#define VL_ASSERT_MAIN()                                                  \
  do {                                                                    \
    if (::vl::gtk::mainCheckOn() && !::vl::gtk::onMain())                 \
      ::vl::gtk::offMainThread(__func__);                                 \
  } while (0)

// The main loop runs (set around g_application_run).
void setLoopAlive(bool alive);

// Runs fn on the main thread: at once when called there, otherwise queued
// without waiting.
void postMain(std::function<void()> fn);
// Runs fn on the main thread and waits for it. False (fn not run) when the
// loop is not running or ends meanwhile.
bool runSync(const std::function<void()>& fn);

// What the main thread hands back to a worker waiting on a waiter: a script
// result or a snapshot's pixel size, or an error text.
struct CallResult {
  std::string value;
  std::string err;
  bool ok = false;
  int w = 0, h = 0;
};

// Workers waiting for a result of the main thread, by waiter id.
class Waiters {
 public:
  std::pair<uint64_t, std::shared_ptr<struct Waiter>> add();
  // A result for a waiter nobody waits for any more is dropped.
  void resolve(uint64_t id, CallResult r);
  // The result, or none when the time passed first (the waiter is dropped).
  std::optional<CallResult> wait(uint64_t id, const std::shared_ptr<Waiter>& w,
                                 std::chrono::milliseconds timeout);
  // The loop has ended: nothing will answer the calls still waiting.
  void failAll();

 private:
  void drop(uint64_t id);
  std::mutex mu_;
  std::map<uint64_t, std::shared_ptr<Waiter>> waiters_;
  uint64_t nextID_ = uint64_t{1} << 32;
};

struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<CallResult> result;
};

// The workers that run the core's side of page messages, resource requests
// and native events: each on a thread of its own, counted so that the end
// of the run can wait for them.
class Workers {
 public:
  void spawn(std::function<void()> fn);
  // Waits until no worker runs or the limit passes.
  void waitIdle(std::chrono::milliseconds limit);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int inflight = 0;
  };
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

// A message of the page in window `win`: the core answers it on a worker
// and the answer goes back to the page's pending reply `replyId`.
void handPageMessage(uint64_t win, uint64_t replyId, std::string text);

}  // namespace vl::gtk
