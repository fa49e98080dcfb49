#pragma once
// A native window that does nothing, for tests that need a window with
// operations but do not look at them (beyond counting terminations).
#include <atomic>

#include "core/windows.hpp"

namespace vl::testutil {

struct StubOps : WindowOps {
  std::atomic<int> terminated{0};
  std::string Appearance() override { return "light"; }
  std::expected<std::string, std::string> CallJS(const std::string&,
                                                 std::chrono::milliseconds) override {
    return "";
  }
  void Close() override {}
  void Drag() override {}
  void EvalJS(const std::string&) override {}
  WindowFrame Frame() override { return {}; }
  bool IsFocused() override { return false; }
  bool IsMaximized() override { return false; }
  void Minimize() override {}
  void ReplyTerminate(bool) override {}
  void SetAppearance(const std::string&) override {}
  void SetSize(int, int) override {}
  void SetTitle(const std::string&) override {}
  bool ToggleMaximize() override { return false; }
  void Terminate() override { ++terminated; }
};

}  // namespace vl::testutil
