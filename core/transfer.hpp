#pragma once
// Copy and move: one operation, the transfer. The command checks the
// request at once and queues a job; the job checks everything again, counts
// what is to be done, tests the free space for what has to cross volumes,
// and walks each source into the destination folder.
//
// Nothing is ever overwritten. A file is copied to a hidden temporary name
// and renamed into place by a rename that fails when the name exists; a
// folder is made by an exclusive create; a move on one volume is one such
// rename. A taken name becomes a question to the page (replace, skip, keep
// both, merge), and a replaced item goes to the Trash. A move across
// volumes removes a source only once its copy is complete and in place.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/contract.hpp"
#include "core/err.hpp"

namespace vl {

class App;

// "ops.transfer" for the calling window: the job id and the mode used.
std::expected<OpsTransferResult, Err> opsTransferBy(App& app, uint64_t owner,
                                                    const TransferMode& mode,
                                                    const std::vector<Ref>& sources,
                                                    const std::string& destDir);

}  // namespace vl
