/*
 * Declares the records of the window commands and binds them to names: moving, minimizing,
 * maximizing and closing the frame, setting the title, answering the quit prompt, opening another
 * window and dragging items out. Each record lists its fields in wire() for the shared decoder and
 * writer, and VL_WINDOWS_CODECS applies VL_CODEC to each one.
 */
#pragma once
// The commands of windows: their frame and title, opening another, quitting,
// dragging items out.
// Each record's codec is compiled once (json/codec_commands.cpp).
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/records.hpp"

namespace vl {

struct WinToggleMaximizeResult {
  using Self = WinToggleMaximizeResult;
  bool maximized = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(maximized)}; }
};
struct WinSetTitleArgs {
  using Self = WinSetTitleArgs;
  std::string title;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(title)}; }
};
// proceed uses VL_F while close uses VL_O, so the tuple marks them differently for the shared
// codec.
struct AppQuitConfirmArgs {
  using Self = AppQuitConfirmArgs;
  bool proceed = false;
  bool close = false;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(proceed), VL_O(close)}; }
};
struct WinOpenArgs {
  using Self = WinOpenArgs;
  std::string loc;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(loc)}; }
};
// win.open answers with the new window's numeric id, the same uint64_t kind of id the test
// commands take as winId.
struct WinOpenResult {
  using Self = WinOpenResult;
  uint64_t winId = 0;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(winId)}; }
};
struct DragOutArgs {
  using Self = DragOutArgs;
  std::vector<Ref> refs;
  template <class S = Self>
  static constexpr auto wire() { return std::tuple{VL_F(refs)}; }
};

#define VL_WINDOWS_CODECS(X) \
  X(WinToggleMaximizeResult) \
  X(WinSetTitleArgs) \
  X(AppQuitConfirmArgs) \
  X(WinOpenArgs) \
  X(WinOpenResult) \
  X(DragOutArgs)
VL_WINDOWS_CODECS(VL_CODEC)

namespace cmd {
// The frame commands take and return Empty, except win.toggleMaximize, which reports the resulting
// maximized state.
VL_CMD(WinDrag, "win.drag", "0-G", "P1", Empty, Empty);
VL_CMD(WinMinimize, "win.minimize", "0-G", "P1", Empty, Empty);
VL_CMD(WinToggleMaximize, "win.toggleMaximize", "0-G", "P1", Empty, WinToggleMaximizeResult);
VL_CMD(WinClose, "win.close", "0-G", "P1", Empty, Empty);
VL_CMD(WinSetTitle, "win.setTitle", "0-G", "P1", WinSetTitleArgs, Empty);
VL_CMD(AppQuitConfirm, "app.quitConfirm", "0-G", "P1", AppQuitConfirmArgs, Empty);
VL_CMD(WinOpen, "win.open", "0-G", "P1", WinOpenArgs, WinOpenResult);
VL_CMD(DragOut, "drag.out", "0-G", "P1", DragOutArgs, Empty);
}  // namespace cmd

}  // namespace vl
