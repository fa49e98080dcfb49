#pragma once
// The application's own clipboard of files: the operation ("copy" or
// "cut") and the items as references, so that a paste acts on exactly the
// items that were copied and refuses those changed since. The items also go
// to the system clipboard as files for other programs; when another program
// puts something there later (seen through the clipboard's change counter,
// where the desktop services have one), our own clipboard is dropped so
// that a paste never uses items the user has since replaced.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands_native.hpp"
#include "core/err.hpp"

namespace vl {

class App;

// Bounds of one clipboard write.
inline constexpr std::size_t maxClipRefs = 100000;
inline constexpr std::size_t maxClipText = 1048576;

class clipState {
 public:
  static constexpr const char* serviceName = "clipboard";

  std::optional<Err> write(App& app, ClipOp op, const std::vector<Ref>& refs);
  ClipReadResult read(App& app);
  std::optional<Err> writeText(App& app, std::string_view text);
  void clear();

 private:
  // The native layer is called without mu held. Each change of the own
  // clipboard gets a new generation; a change count measured after a
  // write, or a drop decided after a read of the counter, applies only
  // while the generation it was taken for is still the current one.
  std::mutex mu_;
  std::optional<ClipOp> op_;
  std::vector<Ref> refs_;
  int64_t change_ = 0;
  bool known_ = false;
  uint64_t gen_ = 0;
};

// The start hook that registers the clipboard (exposed for tests and tools
// that start a reduced App).
std::optional<std::string> startClipboard(App& app);

}  // namespace vl
