#pragma once
// Removing items: moving them to the Trash (one job, item by item, through
// the desktop's trash) and deleting them for good in two steps. The first
// step walks the items, counts what would be destroyed, refuses anything
// locked, unwritable or crossing a mount point, and hands out a one-time
// token valid for a minute; the second, with that token, checks that every
// item is still exactly what was counted and runs a job that checks once
// more right before it removes each tree beneath its parent's descriptor,
// never following a link and never entering another volume.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commands_write.hpp"
#include "core/err.hpp"
#include "core/pathsafe.hpp"

namespace vl {

class App;
class faultSet;
struct jobReport;

// Most sources one request may name.
inline constexpr std::size_t maxSources = 100000;
// How long a prepared deletion may wait for its confirmation.
inline constexpr std::chrono::seconds deleteTokenLife{60};
// Names a preparation shows of what it would delete.
inline constexpr std::size_t deleteSampleSize = 5;

// One validated source with the identity the page saw.
struct refItem {
  SafePath src;
  std::string id;
};

std::expected<std::vector<refItem>, Err> validateSources(const App& app,
                                                         const std::vector<Ref>& refs);
// The item's path still leads where it led (no parent replaced by a link),
// and, with protect, it is not a protected location.
std::optional<Err> revalidateItem(const App& app, const SafePath& item, bool protect);
// Moves one item to the desktop's trash.
std::optional<Err> trashItem(App& app, faultSet& faults, const SafePath& item);

// What a deletion destroys below one item.
struct deleteTally {
  DeleteCounts counts;
  int64_t bytes = 0;
  bool operator==(const deleteTally& o) const {
    return counts.files == o.counts.files && counts.dirs == o.counts.dirs &&
           counts.links == o.counts.links && bytes == o.bytes;
  }
};
// Counts the item's tree and refuses what must not be deleted. The item's
// shown name goes to `sample` and the relative paths of files inside it to
// `nested`, each while it holds fewer than deleteSampleSize names.
std::expected<deleteTally, Err> deleteScan(const SafePath& item, faultSet& faults,
                                           std::vector<std::string>& sample,
                                           std::vector<std::string>& nested);

// One prepared item and one prepared deletion.
struct delItem {
  SafePath src;
  std::string id;
  deleteTally tally;
};
struct delToken {
  std::vector<delItem> items;
  std::chrono::system_clock::time_point expires;
};

// The prepared deletions, one store per App.
class deleteTokens {
 public:
  static constexpr const char* serviceName = "deleteTokens";
  // Drops the tokens that expired before now and stores this one under a
  // fresh random text.
  std::string put(delToken tok, std::chrono::system_clock::time_point now);
  // Removes the token: it serves once, whatever happens next.
  std::optional<delToken> take(const std::string& token);

 private:
  std::mutex mu_;
  std::map<std::string, delToken> toks_;
};

// The commands, with the calling window as the job's owner where a job is
// made.
std::expected<std::string, Err> opsTrashBy(App& app, uint64_t owner, const std::vector<Ref>& refs);
std::expected<OpsDeletePrepareResult, Err> opsDeletePrepare(App& app, const std::vector<Ref>& refs);
std::expected<std::string, Err> opsDeleteCommitBy(App& app, uint64_t owner,
                                                  const std::string& token);

// Removes the item and everything beneath it through its parent folder's
// descriptor, if the item still has the identity; what could not be
// removed is listed in the report.
std::optional<Err> removeTree(const SafePath& item, std::string_view id, jobReport& report);

}  // namespace vl
