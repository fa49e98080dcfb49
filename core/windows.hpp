#pragma once
// The window protocol: the registry of open windows, the quit and close
// protocols, the window commands of the page, files dropped from other
// applications, drags out to them, the once-per-run claim of the permission
// introduction, and the end of a run. Its state has a lock of its own.
//
// States and transitions (all under that lock):
//
//   a window   registered (openWindow, no native window yet) -> open
//              open -> closing: a close was asked while the window has jobs;
//                      "app.quitRequest" {close:true} went to its page
//              closing -> open: not confirmed, or a quit question took over
//              closing -> (jobs cancelled, at most 10 s) -> native window closed
//              any -> gone: the native window reported it closed
//                      (windowClosed); its stop token is raised
//   the quit   idle -> asking: the host wants to terminate while jobs run;
//                      "app.quitRequest" went to the front window and the
//                      host's termination waits
//              asking -> asking: the window asked closed; the question moves
//                      to the primary window (or the quit goes ahead when no
//                      job is left)
//              asking -> idle: refused (ReplyTerminate(false))
//              asking -> (jobs cancelled, at most 10 s) -> ReplyTerminate(true)
//   the run    running -> ending (endRun, once the host's loop is done or
//                      ending): every window's and the run's stop token is
//                      raised, no window opens any more, the App shuts down,
//                      and the workers of the requests and of this unit are
//                      awaited, all within one deadline
//              ending -> ended: everything stopped in time; the App may go
//              ending -> process end: something still runs at the deadline;
//                      the App is never destroyed under it (endNow)
//   the introduction claim
//              unclaimed -> claimed by one window -> done; the owner
//              closing before it is done returns it to unclaimed
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/app.hpp"
#include "core/contract.hpp"
#include "core/workers.hpp"

namespace vl {

struct WindowFrame {
  double x = 0, y = 0, w = 0, h = 0;
};

// Modifier flags of synthesised input (the values the page's test tooling
// uses on every platform).
inline constexpr uint32_t kModShift = 0x20000;
inline constexpr uint32_t kModCtrl = 0x40000;
inline constexpr uint32_t kModAlt = 0x80000;
inline constexpr uint32_t kModCmd = 0x100000;

// A synthesised key press: down then up.
struct TestKey {
  uint32_t keyCode = 0;       // X keysym of the key without modifiers
  std::string chars;          // characters as typed
  std::string charsNoMods;    // characters without modifiers
  uint32_t modFlags = 0;
};

// A synthesised mouse event; x and y are page coordinates (y from the top).
enum class MouseKind { down = 0, up = 1, move = 2, drag = 3 };
struct TestMouse {
  MouseKind type = MouseKind::move;
  int button = 0;  // 0 left, 1 other (middle), 2 right
  double x = 0, y = 0;
  int clickCount = 1;
  uint32_t modFlags = 0;
};

// The operations on one native window. The first group every host has; the
// rest have defaults so that a host without real windows need not care.
struct WindowOps {
  virtual ~WindowOps() = default;
  virtual std::string Appearance() = 0;
  // Runs a script body (an async function body) in the page and waits for
  // its text result; the error text on failure or time-out.
  virtual std::expected<std::string, std::string> CallJS(const std::string& body,
                                                         std::chrono::milliseconds timeout) = 0;
  virtual void Close() = 0;
  virtual void Drag() = 0;
  virtual void EvalJS(const std::string& script) = 0;
  virtual WindowFrame Frame() = 0;
  virtual bool IsFocused() = 0;
  virtual bool IsMaximized() = 0;
  virtual void Minimize() = 0;
  virtual void ReplyTerminate(bool proceed) = 0;
  virtual void SetAppearance(const std::string& setting) = 0;
  virtual void SetSize(int w, int h) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual bool ToggleMaximize() = 0;

  // Test mode: synthesised input; an error text on failure.
  virtual std::optional<std::string> Key(const TestKey&) { return "창이 없다"; }
  virtual std::optional<std::string> Mouse(const TestMouse&) { return "창이 없다"; }
  // Test mode: writes a PNG of the page; the pixel size, or an error text.
  virtual std::expected<std::pair<int, int>, std::string> Snapshot(const std::string& /*file*/,
                                                                   int /*scale*/) {
    return std::unexpected("창이 없다");
  }
  // The page has reported that it loaded (at least once).
  virtual bool IsLoaded() { return true; }
  // Waits until the page has loaded or the time passes; true when loaded.
  virtual bool WaitLoaded(std::chrono::milliseconds) { return IsLoaded(); }
  // Asks the application to terminate; goes through the quit protocol.
  virtual void Terminate() {}
  // Ends the application with this exit code after shutdown, without the
  // quit protocol (test tools that have finished their run).
  virtual void Exit(int /*code*/) { Terminate(); }
};

// Opens further native windows (set by the window host). The window opens
// next to window `sourceId` (0: no particular window). An error text on
// failure.
struct WindowFactory {
  virtual ~WindowFactory() = default;
  virtual std::expected<std::shared_ptr<WindowOps>, std::string> Open(uint64_t id,
                                                                      uint64_t sourceId) = 0;
};

// One window of the registry.
struct WinRecord {
  uint64_t id = 0;
  std::string startLoc;
  std::shared_ptr<WindowOps> ops;  // empty while the native window is created
  bool closing = false;            // a close confirmation is outstanding
  std::stop_source stop;           // raised when the window is gone, and at the end
};

inline constexpr std::size_t maxWindows = 16;

// The App's window unit, made by the App's constructor; it is also the App's
// event sink (Events), addressing events by the registry and handing each
// to the host's EmitWin.
std::shared_ptr<windowService> makeWindowService(App& app);
std::shared_ptr<EventSink> windowEvents(const std::shared_ptr<windowService>& w);

// ---- registry ------------------------------------------------------------------

// Stores a window record; raises winSeq to the id when lower; the first
// window becomes primary.
void addWindow(App& app, uint64_t id, std::shared_ptr<WindowOps> ops, const std::string& startLoc);
// Registers the next id (winSeq + 1) and answers it.
uint64_t registerWindow(App& app, const std::string& startLoc, std::shared_ptr<WindowOps> ops);
// Ids of the open windows, ascending.
std::vector<uint64_t> windowIDs(App& app);
bool windowOpen(App& app, uint64_t id);
std::optional<WinRecord> winRecOf(App& app, uint64_t id);
// Id 0 means the primary window; an unknown id gives none.
std::shared_ptr<WindowOps> winOps(App& app, uint64_t id);
// The first window (ascending) whose native window has keyboard focus, else
// the primary window.
uint64_t frontWindow(App& app);
// The start location a window was opened at ("vl:home" when unknown).
std::string windowStartLoc(App& app, uint64_t id);
// The primary window's id, 0 when there is none.
uint64_t primaryWindow(App& app);
// The cancellation of work done for a window: raised when the window is gone
// and when the run ends. Id 0 and unknown ids get the run's own token.
std::stop_token windowStop(App& app, uint64_t id);

// ---- protocols -----------------------------------------------------------------

std::expected<uint64_t, Err> openWindow(App& app, uint64_t sourceId, const std::string& loc);
std::expected<void, Err> closeWindow(App& app, uint64_t id);
bool closeConfirm(App& app, uint64_t id, bool proceed);
// The native window is gone.
void windowClosed(App& app, uint64_t id);
// Asked by the host whenever the application is about to quit: true means
// terminate now; false means wait for ReplyTerminate.
bool shouldTerminate(App& app);
void quitConfirm(App& app, bool proceed);
// A quit confirmation is outstanding.
bool quitPending(App& app);
// UI-test runs: the close requests recorded instead of performed.
std::vector<std::string> windowLog(App& app);
std::expected<void, Err> checkLoc(App& app, const std::string& loc);

// ---- drops, drags, introduction -----------------------------------------------

std::vector<std::string> dropPaths(const std::vector<std::string>& urls);
std::vector<Ref> dropRefs(App& app, const std::vector<std::string>& paths);
void emitDropFrom(App& app, uint64_t target, const DropReport& drop);
std::expected<void, Err> dragOut(App& app, uint64_t win, const std::vector<Ref>& refs);

struct IntroClaim {
  bool first = false;
  bool pending = false;
};
IntroClaim introClaim(App& app, uint64_t win);
void introDone(App& app);
void resetIntro(App& app);

// The window that opened the permission helper panel (0: none); when it
// closes, the panel is hidden.
uint64_t helperOwner(App& app);
void setHelperOwner(App& app, uint64_t win);

// ---- the host side -------------------------------------------------------------

// The close button of a native window was pressed: only the core closes a
// window, after it agreed (running jobs ask first).
struct CloseRequestReport {};
// The native window is gone.
struct WindowClosedReport {};
// What a native window reports to the core, once the host has done its own
// bookkeeping for page loads, window numbers and failed web processes.
using NativeWindowEvent = std::variant<WindowClosedReport, CloseRequestReport, WinStateEvent,
                                       AppearanceEvent, DragEndedEvent, DropReport, AppMenuEvent>;

// What the core does with an event of a native window. Runs synchronously:
// the host calls it on a worker. An appearance other than "light" or "dark"
// and a menu action other than "newWindow" are ignored.
void nativeWindowEvent(App& app, uint64_t win, const NativeWindowEvent& ev);

// Counter of web views the host has released (test bookkeeping).
void setReleasedViewsHook(std::function<int64_t()> fn);

// Test mode: key codes of the test key table ("KeyA", "Digit1", "F1", ...).
std::optional<uint32_t> testKeyCode(std::string_view code);
uint32_t modFlagsOf(const std::vector<std::string>& mods);

// A page message from window `win`, run on a request worker whose pool
// token is `worker`: the reply text. The handler's stop token is raised when
// the window is gone, when the run ends or when the pool stops.
std::string serveRequest(App& app, uint64_t win, std::string_view message,
                         const std::stop_token& worker);

// Waits until every worker the window protocols started for this App has
// ended (tests, and the unit's destructor).
void drainWindowWorkers(App& app);

// ---- the end of a run -----------------------------------------------------------

// How long the end of a run may take: the jobs' 10 s and the clean-up steps.
inline constexpr std::chrono::milliseconds kEndLimit{15000};

// The run ends (the host's loop has returned, or is about to): raises every
// stop token, shuts the App down and waits for the window protocols'
// workers and for `requests` (when given), all before `deadline`. True when
// everything has ended, so the App may be destroyed; false when something
// still runs and may still touch the App.
bool finishRun(App& app, WorkerPool* requests, std::chrono::steady_clock::time_point deadline);

// The process ends now with `code`, without destructors: after a save of
// the settings still under way (briefly awaited), and with standard output
// and error flushed. For a run whose workers did not end in time, and for a
// second interrupt.
[[noreturn]] void endNow(App& app, int code);

// finishRun within `limit`, and endNow(code) when it fails; returns `code`.
int endRun(App& app, WorkerPool* requests, int code, std::chrono::milliseconds limit = kEndLimit);

}  // namespace vl
