/*
 * Drives one scripted snapshot of window 1. It waits for the page to load and for window.__ready,
 * optionally runs a JavaScript file and prints its result, waits an extra delay, then saves a
 * snapshot. Load and readiness share one deadline, readyTimeout. Every wait watches the stop
 * token, and the window is told to exit with the resulting code only if no stop was requested.
 */
#include "tools/devsnap.hpp"

#include <fmt/core.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/startup.hpp"
#include "core/windows.hpp"

namespace vl {

namespace {

// Sleeps in short steps so that a stop (the loop has ended) is seen soon.
bool sleepFor(std::stop_token stop, std::chrono::milliseconds d) {
  // The function returns true once the full duration has passed and false as soon as a stop is
  // requested; each sleep lasts at most 50 ms.
  auto end = std::chrono::steady_clock::now() + d;
  while (!stop.stop_requested()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(end - now,
                                                                   std::chrono::milliseconds(50)));
  }
  return false;
}

int fail(std::string_view what) {
  fmt::print(stderr, "[vostrel] snapshot: {}\n", what);
  return 1;
}

int steps(std::stop_token stop, App& app, WindowOps& win, const DevSnapshotOptions& o) {
  std::string script;
  if (!o.runJS.empty()) {
    // The script is read before any waiting, so a missing file fails at once.
    std::ifstream in(o.runJS, std::ios::binary);
    if (!in) return fail("--run-js 를 읽지 못했다: " + o.runJS);
    std::ostringstream ss;
    ss << in.rdbuf();
    script = ss.str();
  }
  auto deadline = std::chrono::steady_clock::now() + o.readyTimeout;
  // The load wait is polled in 200 ms slices so that a stop or the deadline is noticed between
  // them.
  while (!win.WaitLoaded(std::chrono::milliseconds(200))) {
    if (stop.stop_requested()) return fail("중단되었다");
    if (std::chrono::steady_clock::now() > deadline) return fail("페이지가 로드되지 않았다");
  }
  for (;;) {
    if (stop.stop_requested()) return fail("중단되었다");
    auto r = win.CallJS("return window.__ready === true ? 'yes' : 'no';", std::chrono::seconds(5));
    if (r && *r == "yes") break;
    if (std::chrono::steady_clock::now() > deadline) return fail("window.__ready 가 오지 않았다");
    if (!sleepFor(stop, std::chrono::milliseconds(50))) return fail("중단되었다");
  }
  if (!script.empty()) {
    auto r = win.CallJS(script, std::chrono::seconds(120));
    if (!r) return fail("--run-js: " + r.error());
    if (!r->empty()) fmt::print("{}\n", *r);
    // The flush sends the script's output out before the snapshot step runs.
    std::fflush(stdout);
  }
  if (o.waitMs > 0 && !sleepFor(stop, std::chrono::milliseconds(o.waitMs)))
    return fail("중단되었다");
  auto shot = win.Snapshot(o.snapshot, app.Scale);
  if (!shot) return fail(shot.error());
  fmt::print(stderr, "[vostrel] snapshot: {} {}x{}\n", o.snapshot, shot->first, shot->second);
  return 0;
}

}  // namespace

int runDevSnapshot(std::stop_token stop, App& app, const DevSnapshotOptions& opts) {
  auto win = winOps(app, 1);
  if (!win) return fail("창이 없다");
  int code = steps(stop, app, *win, opts);
  // After a stop, the loop has already ended, so no exit is sent.
  if (!stop.stop_requested()) win->Exit(code);
  return code;
}

void runSnapshotTask(std::stop_token stop, App& app, WindowHost&, const cliConfig& c) {
  DevSnapshotOptions o;
  o.snapshot = c.snapshot;
  o.runJS = c.runJS;
  o.waitMs = c.waitMs;
  runDevSnapshot(stop, app, o);
}

}  // namespace vl
