#pragma once
// Test mode: synthesised input and page snapshots.
#include <cstdint>
#include <optional>
#include <string>

#include "core/windows.hpp"

namespace vl::gtk {

// A key press (down then up) or a mouse event into window `id`; an error
// text on failure. X11 only. Main thread.
std::optional<std::string> testKey(uint64_t id, const TestKey& k);
std::optional<std::string> testMouse(uint64_t id, const TestMouse& m);

// From any thread: writes a PNG of the page in window `id` (scale >= 1:
// that many pixels per view pixel, else the texture's own size); the pixel
// size or the error goes to the waiter.
void snapshotPage(uint64_t id, uint64_t waiterId, std::string path, int scale);

}  // namespace vl::gtk
