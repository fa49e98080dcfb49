#pragma once
// The core's side of the GTK host: the window operations the core calls on
// each native window (from workers), and the reports of native windows that
// the main thread hands to the core.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/windows.hpp"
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

  // Runs fn on a worker; the host stays alive while it runs.
  void spawn(std::function<void()> fn);
  void waitWorkers(std::chrono::milliseconds limit) { workers_.waitIdle(limit); }

  // Reports of the native windows, called on the main thread.
  void onLoaded(uint64_t win);
  void onWindowNumber(uint64_t win, int64_t number);
  void onLoadFailed(uint64_t win, const std::string& error);
  void onWebTerminated(uint64_t win);
  void onWindowEvent(uint64_t win, NativeWindowEvent ev);
  bool shouldTerminateNow() { return shouldTerminate(*app); }
  void willTerminate() { app->close(); }

  // Sends an event (its wire text) to the page of window `id`.
  void emitOne(uint64_t id, const std::string& eventText);

 private:
  std::shared_ptr<GtkWinOps> known(uint64_t id);
  // Test mode: a page that failed ends the run with exit code 3.
  [[noreturn]] void exitAfterFailure();

  std::mutex mu_;
  std::map<uint64_t, std::shared_ptr<GtkWinOps>> wins_;
  Workers workers_;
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
