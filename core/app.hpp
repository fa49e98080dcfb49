#pragma once
// The one application object: mode flags, home, jail, data folder, native
// services, the service registry, clean-up steps and the window unit.
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/err.hpp"

namespace vl {

struct Native;      // desktop services (native.hpp)
struct WindowOps;   // operations on one native window (windows.hpp)
struct WindowFactory;
class windowService;  // the window registry and the quit and close protocols (windows.hpp)
struct Route;         // a scheme route (scheme.hpp)

// Where events go, given whole event texts ({"ev":...}).
struct EventSink {
  virtual ~EventSink() = default;
  // To every open window.
  virtual void emitAll(const std::string& eventText) = 0;
  // To one window; 0 means every open window.
  virtual void emitTo(uint64_t win, const std::string& eventText) = 0;
  // To every open window but one.
  virtual void emitOthers(uint64_t win, const std::string& eventText) = 0;
};

// What the App needs of the job queue.
struct JobRunner {
  virtual ~JobRunner() = default;
  virtual int Busy() = 0;
  // Cancels every job and waits until all have ended or the time passes;
  // true when all ended.
  virtual bool CancelAllAndWait(std::chrono::milliseconds timeout) = 0;
  // The same for the jobs of one window (the window-close protocol).
  virtual int BusyOwned(uint64_t /*win*/) { return 0; }
  virtual bool CancelOwnedAndWait(uint64_t /*win*/, std::chrono::milliseconds /*timeout*/) {
    return true;
  }
};
JobRunner& idleJobs();

class App;
// A start hook takes the App and returns an error text on failure.
using StartHook = std::function<std::optional<std::string>(App&)>;

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Set during start-up, read-only afterwards.
  std::shared_ptr<Native> native;
  std::string Jail;
  std::string Home;
  std::string DataDir;
  bool TestMode = false;
  bool OpenReal = false;
  bool EnableTestCmds = false;
  std::string Version;
  std::string StartLoc;
  std::string ForceAppear;  // "light", "dark" or empty
  std::string WebDir;
  std::string OutDir;
  int Scale = 1;
  bool RecordClose = false;
  bool SelfTestRunning = false;  // the self test checks results strictly
  JobRunner* Jobs = nullptr;
  std::shared_ptr<WindowFactory> Windows;

  // Where the bridge sends events: the window unit, which addresses them by
  // its registry and hands each to EmitWin. Tests may put a recorder here.
  std::shared_ptr<EventSink> Events;
  // The host's delivery of one event to one window (set when a host is
  // attached); a window the host does not know gets nothing.
  std::function<void(uint64_t win, const std::string& eventText)> EmitWin;

  // Runs the start hooks in their fixed order (see startHooks()).
  // On failure the App is closed and the error is "시작: ...".
  std::optional<std::string> start();
  // start() with the given hooks in place of the registered ones (tests and
  // tools that start a reduced App). Only the first start of an App runs.
  std::optional<std::string> startWith(const std::vector<StartHook>& hooks);
  void addCloser(std::function<void()> step);
  // Shutdown: cancel all jobs (10 s), then the clean-up steps in reverse.
  void close();
  // close() on a thread of its own, awaited until the deadline: true when it
  // ended. On false it still runs and uses the App, which must then outlive
  // it (the process ends instead).
  bool closeWithin(std::chrono::steady_clock::time_point deadline);

  // The service registry, keyed by type. A service type names itself with
  // a static `serviceName` used in the "서비스가 없다" failure.
  template <class S>
  void setService(std::shared_ptr<S> s) {
    std::lock_guard lk(mu);
    services[std::type_index(typeid(S))] = std::move(s);
  }
  template <class S>
  std::shared_ptr<S> getService() {
    std::lock_guard lk(mu);
    auto it = services.find(std::type_index(typeid(S)));
    if (it == services.end()) return nullptr;
    return std::any_cast<std::shared_ptr<S>>(it->second);
  }
  // A missing service is a programming error: it stops the operation, and
  // the bridge reports it as E_IO.
  template <class S>
  S& need() {
    auto s = getService<S>();
    if (!s) throw std::logic_error(std::string(S::serviceName) + " 서비스가 없다");
    return *s;
  }

  // Appearance: forced, else the primary window's, else "light".
  std::string Appearance();
  // The primary window's operations; none when there is no window.
  std::shared_ptr<WindowOps> appWin();

  // The window unit (windows.hpp), with a lock of its own.
  windowService& windows() { return *windows_; }

  // Guarded by mu; the scheme routes live in scheme.cpp.
  std::mutex mu;
  std::unordered_map<std::type_index, std::any> services;
  std::vector<std::shared_ptr<Route>> routes;
  std::vector<std::function<void()>> closers;
  bool relaunching = false;
  std::vector<std::string> testDone;

  std::atomic<bool> started{false};  // start() runs once

  std::mutex pinsMu;  // serialises pin updates; taken before the settings lock

 private:
  // Last, so that it goes first: its workers use the rest of the App.
  std::shared_ptr<windowService> windows_;
};

// The start hooks in their fixed order. Each later unit fills its slot
// by calling setStartHook while the program initialises.
enum class HookSlot {
  clipboard = 0,
  icons,
  writeOps,
  listing,
  measuring,
  protectedReads,
  search,
  settings,
  count
};
void setStartHook(HookSlot slot, StartHook hook);
// The App whose start hooks are running (published by start() under its
// lock), else null; scheme routes registered meanwhile belong to it.
App* startingApp();
const std::vector<StartHook>& startHooks();

}  // namespace vl
