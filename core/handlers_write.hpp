#pragma once
// The handlers of the job commands, of moving to the Trash and of permanent
// deletion, and the write subsystem's start hook, which makes the job
// manager, the delete-token store and the fault set.
#include <optional>
#include <string>

namespace vl {

class App;

// The start hook (installed in its slot by this unit; exposed for tools and
// tests that start a reduced App).
std::optional<std::string> startWriteOps(App& app);

}  // namespace vl
