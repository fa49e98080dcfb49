#pragma once
// What start-up needs of a window host (the GTK host of the program, or the
// headless host of vostrel-bridge) and of the platform's real services.
#include <functional>
#include <memory>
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

// The platform's real desktop services for normal mode (and for the mixed
// fake in test mode); empty where the build has none.
struct Platform {
  std::function<std::shared_ptr<Native>()> realNative;
  std::function<std::unique_ptr<WindowHost>()> makeHost;
};

}  // namespace vl
