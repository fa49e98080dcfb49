#pragma once
// The smaller read commands: item details ("fs.stat"), the sub-folders of a
// folder ("fs.children"), typed locations ("fs.resolve") and their
// completion ("fs.complete"), the trash view ("trash.list"); and where a
// window starts. The handlers register themselves from this unit.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands_read.hpp"
#include "core/err.hpp"

namespace vl {

class App;

// Most paths one "fs.stat" call describes.
inline constexpr std::size_t statMaxPaths = 10000;
// Most names one "fs.complete" answer offers.
inline constexpr std::size_t completeMaxNames = 20;

// The ten-character permission text of a long directory listing for a
// stat mode ("drwxr-xr-x", "-rwsr-xr-x", "drwxrwxrwT", ...).
std::string modeString(uint32_t mode);

// The user name of a numeric id, or the id in decimal when it has none.
// Looked up once per id for the life of the process.
std::string ownerName(uint32_t uid);

// Typed text (address bar) to a canonical absolute path: "~" and "~/..."
// against the home folder, relative text against cwd, "." and ".."
// resolved textually. Nothing on disk is consulted.
std::expected<std::string, Err> expandInput(const App& app, std::string_view input,
                                            const std::optional<std::string>& cwd);

// Test mode's trash folder: ".vl-test-trash" in the resolved jail of the
// test fake; none without the fake or a resolvable jail.
std::optional<std::string> testTrashDir(const App& app);
// The trash folder read in normal mode: $XDG_DATA_HOME/Trash/files (an
// absolute XDG_DATA_HOME only), else home/.local/share/Trash/files; none
// without a home folder.
std::optional<std::string> homeTrashDir(const App& app);

// Where a window asked to show `loc` starts: the virtual locations as they
// are, a folder itself, a file's folder, else "vl:home".
std::string startLocationOf(const App& app, std::string_view loc);

// The command handlers.
std::expected<FsStatResult, Err> fsStat(App& app, const FsStatArgs& args);
std::expected<FsChildrenResult, Err> fsChildren(App& app, const FsChildrenArgs& args);
std::expected<FsResolveResult, Err> fsResolve(App& app, const FsResolveArgs& args);
std::expected<FsCompleteResult, Err> fsComplete(App& app, const FsCompleteArgs& args);
TrashListResult trashList(App& app);

}  // namespace vl
