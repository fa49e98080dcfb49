#pragma once
// The quick write commands: a new folder, a new empty file and a rename.
// They act at once on the command thread, next to whatever job runs, so
// each refuses paths a queued or running job works on, and every name it
// places is placed exclusively: a name taken meanwhile by another program
// is E_EXISTS, never an overwrite.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "core/err.hpp"

namespace vl {

class App;

// Default names of new items; taken ones get " (2)", " (3)", ... before
// the extension.
inline constexpr std::string_view newFolderBase = "새 폴더";
inline constexpr std::string_view newFileBase = "새 텍스트 문서.txt";

// Creates a folder (folder = true) or an empty file in parent, with the
// given name or, without one, the first free default name.
std::expected<Entry, Err> opsCreate(App& app, std::string_view parent,
                                    const std::optional<std::string>& name, bool folder);
// Renames the item the reference names, if it is still that item.
std::expected<Entry, Err> opsRename(App& app, const Ref& ref, std::string_view newName);

}  // namespace vl
