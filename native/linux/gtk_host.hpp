#pragma once
// The core's side of the GTK host: the window operations the core calls on
// each native window (from workers), and the reports of native windows that
// the main thread hands to the core.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/windows.hpp"
#include "core/workers.hpp"
#include "native/linux/gtk_mainthread.hpp"

namespace vl::gtk {

class GtkWinOps;

struct HostCore : WindowFactory, std::enable_shared_from_this<HostCore> {
  App* app = nullptr;
  bool testMode = false;
  Waiters waiters;

  std::expected<std::shared_ptr<WindowOps>, std::string> Open(uint64_t id,
                                                             uint64_t sourceId) override;
  // Creates the operations of window `id` and keeps them for its reports.
  std::shared_ptr<WindowOps> track(uint64_t id);

  // Page messages and app:// requests: a fixed set of workers with a
  // bounded queue; what finds no place is answered "busy" at once.
  WorkerPool requests{16, 1024};

  // Runs fn on a worker of the window unit (native window reports, windows
  // asked for from outside), which the end of the run awaits.
  void spawn(std::function<void()> fn);

  // Reports of the native windows, called on the main thread.
  void onLoaded(uint64_t win);
  void onWindowNumber(uint64_t win, int64_t number);
  void onLoadFailed(uint64_t win, const std::string& error);
  void onWebTerminated(uint64_t win);
  void onWindowEvent(uint64_t win, NativeWindowEvent ev);
  bool shouldTerminateNow() { return shouldTerminate(*app); }
  // The application terminates: the core's end of the run (finishRun) goes
  // on a thread of its own, so that the main loop keeps serving the windows
  // and the interrupts meanwhile; once it is done, `then` runs on the main
  // thread. When it does not end in time the process ends with `code`.
  void beginEnd(int code, std::function<void()> then);
  bool endStarted() const { return ending_.joinable(); }
  // After the main loop: waits for the end begun by beginEnd.
  void joinEnd() {
    if (ending_.joinable()) ending_.join();
  }

  // Sends an event (its wire text) to the page of window `id`.
  void emitOne(uint64_t id, const std::string& eventText);

 private:
  std::shared_ptr<GtkWinOps> known(uint64_t id);
  // Test mode: a page that failed ends the run with exit code 3, after the
  // end of the run.
  void failRun();

  std::mutex mu_;
  std::map<uint64_t, std::shared_ptr<GtkWinOps>> wins_;
  std::thread ending_;  // main thread only
  std::atomic<int> failCode_{0};  // test mode: the exit code of a failed page
};

// The host of this process, once attached.
std::shared_ptr<HostCore> theHost();
void setHost(std::shared_ptr<HostCore> h);

// The same reports for the window unit: they do nothing before the host is
// attached. Main thread only.
void reportLoaded(uint64_t win);
void reportWindowNumber(uint64_t win, int64_t number);
void reportLoadFailed(uint64_t win, const std::string& error);
void reportWebTerminated(uint64_t win);
void reportWindowEvent(uint64_t win, NativeWindowEvent ev);
// Hands a main-thread result to the worker waiting for it.
void resolveWaiter(uint64_t waiterId, CallResult r);

}  // namespace vl::gtk
