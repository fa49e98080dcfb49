#pragma once
// Streaming name search. "search.start" walks the folder tree below a root
// on a worker of its own and streams matches to the window that started it
// as "search.batch" events (bounded batches on a time-based flush, so the
// page sees results early and is never flooded), then one "search.done".
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity.hpp"
#include "core/commands_read.hpp"
#include "core/err.hpp"
#include "core/pathsafe.hpp"

namespace vl {

class App;

// ---- search -----------------------------------------------------------------------

inline constexpr std::size_t searchQueryMax = 255;

// The sizes and period of a search. The defaults are the product's; tests
// shorten the period so that the throttled sender can be driven without
// waiting.
struct SearchLimits {
  std::size_t chunk = 512;  // directory entries per folder read
  std::size_t cap = 5000;   // results of one search
  std::size_t batch = 200;  // entries per "search.batch"
  std::chrono::milliseconds period{100};
};

// The hand-over between the walker and the event sender.
class searchSink {
 public:
  void add(Entry e);
  // Removes and returns up to n pending results, oldest first.
  std::vector<Entry> takeBatch(std::size_t n);
  std::size_t left();
  void drop();
  // Results ever added, sent or not.
  std::size_t count();

 private:
  std::mutex mu_;
  std::deque<Entry> pending_;
  std::size_t count_ = 0;
};

struct WalkOutcome {
  int64_t skippedDirs = 0;
  bool truncated = false;
};

// The walker: fills the sink with the matches below root, depth first in
// reading order. `foldedQuery` is already folded.
WalkOutcome walkSearch(App& app, const SafePath& root, std::string_view foldedQuery,
                       bool showHidden, std::stop_token stop, searchSink& sink,
                       const SearchLimits& limits = {}, const FolderHook& hook = {});

class searchService : public std::enable_shared_from_this<searchService> {
 public:
  static constexpr const char* serviceName = "search";

  explicit searchService(App& app, SearchLimits limits = {}, FolderHook hook = {});
  searchService(const searchService&) = delete;
  searchService& operator=(const searchService&) = delete;

  // `searchStartBy`: validates, registers and starts a search for `owner`.
  std::expected<SearchStartResult, Err> start(uint64_t owner, const SearchStartArgs& args);
  // An id that is not running is ignored.
  void cancel(std::string_view searchId);
  // Cancels every running search and waits until each has finished.
  // Searches asked for afterwards are refused: their task would outlive
  // the application.
  void cancelAll();
  std::size_t running();
  const SearchLimits& limits() const { return limits_; }

 private:
  void runSearch(const std::shared_ptr<activityRun>& run, const SafePath& root,
                 const std::string& foldedQuery, bool showHidden);

  App& a_;
  const SearchLimits limits_;
  const FolderHook hook_;
  activityRuns runs_{"s"};
};

// The handlers' entry: the App's search service, started for the window.
std::expected<SearchStartResult, Err> searchStartBy(App& app, uint64_t win,
                                                    const SearchStartArgs& args);

}  // namespace vl
