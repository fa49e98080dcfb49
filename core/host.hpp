#pragma once
// What start-up needs of a window host (the GTK host of the program, or the
// headless host of vostrel-bridge) and of the platform's real services.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/app.hpp"

namespace vl {

struct WindowOptions {
  int width = 1024;
  int height = 768;
  bool activate = true;
  std::string url = "app://local/index.html";
  std::string appearance;  // "light", "dark" or empty
  bool testMode = false;
};

struct WindowHost {
  virtual ~WindowHost() = default;
  // Attaches the host to the App: registers window 1 with the App's
  // StartLoc as the primary window, and sets Emit, EmitWin and Windows.
  virtual void attach(App& app) = 0;
  // Runs the application loop on the calling (main) thread until the
  // application ends; returns the process exit code (0, or 3 in test mode
  // when a page fails to load or its web process ends). The host calls
  // app.close() before it returns.
  virtual int run(App& app, const WindowOptions& opts) = 0;
};

struct cliConfig;  // the parsed command line (startup.hpp)

// The platform's real desktop services for normal mode (and for the mixed
// fake in test mode), its window host and the test tools linked into this
// build. Every member may be empty where the build has none; start-up then
// answers that the feature is not available.
struct Platform {
  std::function<std::shared_ptr<Native>()> realNative;
  std::function<std::unique_ptr<WindowHost>()> makeHost;

  // The fixture maker: an error text, or nothing on success.
  std::function<std::optional<std::string>(const std::string& dir, bool large)> makeFixture;

  // Tools that run instead of the file manager; each returns the exit code.
  std::function<int(const cliConfig&)> renderIcon;
  std::function<int(const cliConfig&)> compare;
  std::function<int(const cliConfig&)> selfTest;
  std::function<int(const cliConfig&)> permHelperSelfTest;

  // Runners started on a worker of their own just before the host's loop,
  // once the App has started. A runner ends the application itself through
  // its host (which then returns the runner's exit code from run); the stop
  // token is raised when the loop has returned, and start-up waits for the
  // runner to finish before the App goes away.
  using AfterStart = std::function<void(std::stop_token, App&, WindowHost&, const cliConfig&)>;
  AfterStart runUITest;    // --ui-self-test and --screenshot
  AfterStart runSnapshot;  // --snapshot
};

}  // namespace vl
