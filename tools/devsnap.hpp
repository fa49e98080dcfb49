#pragma once
// The development snapshot runner (--snapshot FILE [--run-js FILE]
// [--wait-ms N]): waits for the first window's page to load and report
// window.__ready, runs the script, waits, writes a PNG of the page and ends
// the application with 0 on success, 1 on failure.
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "core/app.hpp"
#include "core/host.hpp"

namespace vl {

struct cliConfig;

struct DevSnapshotOptions {
  std::string snapshot;  // PNG to write
  std::string runJS;     // file holding an async function body; may be empty
  int64_t waitMs = 200;  // wait after the script, before the snapshot
  std::chrono::milliseconds readyTimeout = std::chrono::seconds(60);
};

// Runs the steps on the calling thread and answers the exit code; ends the
// application through the first window.
int runDevSnapshot(std::stop_token stop, App& app, const DevSnapshotOptions& opts);

// The runner as start-up's Platform::runSnapshot.
void runSnapshotTask(std::stop_token stop, App& app, WindowHost& host, const cliConfig& c);

}  // namespace vl
