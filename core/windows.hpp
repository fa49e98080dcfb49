#pragma once
// The window registry and the quit and close protocols.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/app.hpp"

namespace vl {

struct WindowFrame {
  double x = 0, y = 0, w = 0, h = 0;
};

// The operations on one native window.
struct WindowOps {
  virtual ~WindowOps() = default;
  virtual std::string Appearance() = 0;
  // Runs a script body in the page and waits for its text result.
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
};

// Opens further native windows (set by the window host).
struct WindowFactory {
  virtual ~WindowFactory() = default;
  virtual std::shared_ptr<WindowOps> Open(uint64_t id, const std::string& startLoc) = 0;
};

// One window of the registry.
struct WinRecord {
  uint64_t id = 0;
  std::string startLoc;
  std::shared_ptr<WindowOps> ops;  // empty while the native window is created
};

// Registers a window id with its start location; the first becomes primary.
uint64_t registerWindow(App& app, const std::string& startLoc, std::shared_ptr<WindowOps> ops);

}  // namespace vl
