#pragma once
// The commands that hand an item to the desktop: "open.item",
// "open.terminal", "vol.eject", "open.finderTrash", and the scheme route
// "/api/icon" that serves package icons. Every system action goes through
// the App's Native service, so in test mode nothing is really launched.
#include <sys/stat.h>

#include <array>
#include <string_view>

#include "core/app.hpp"
#include "core/scheme.hpp"

namespace vl {

// Extensions (lower-case, no dot) of items that start programs.
inline constexpr std::array<std::string_view, 4> launchExts = {"app", "command", "tool", "sh"};

// The icon sizes in points the route accepts.
inline constexpr std::array<int, 5> iconSizes = {16, 32, 48, 96, 256};

// Does opening this item start a program? Its name's extension is in
// launchExts, or it has no extension and is a regular file with an execute
// bit. `resolved` is the item's path with links resolved, `st` its stat.
bool isLaunchTarget(std::string_view resolved, const struct stat& st);

// "/api/icon": ?path=…&size=…[&scale=1|2]; other keys are ignored.
SchemeResponse iconRoute(App& app, const QueryValues& q);

}  // namespace vl
