#pragma once
// Folder measuring. "fs.measure" sums the logical sizes, files and folders
// of a selection on a worker of its own, reporting running totals to the
// window that asked ("measure.progress", every 250 ms) and the final ones
// with the number of failed reads ("measure.done"). Hard-linked files count
// once per measurement, each root's walk stays on its volume, links count as
// themselves. A cancelled measurement ends silently.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/activity.hpp"
#include "core/commands_read.hpp"
#include "core/entry.hpp"
#include "core/err.hpp"
#include "core/pathsafe.hpp"

namespace vl {

class App;

inline constexpr std::size_t measureMaxPaths = 10000;

// The period and chunk of a measurement; tests shorten the period.
struct MeasureLimits {
  std::size_t chunk = 512;  // directory entries per folder read
  std::chrono::milliseconds period{250};
};

struct MeasureSnapshot {
  int64_t bytes = 0;
  int64_t files = 0;
  int64_t dirs = 0;
  int64_t errors = 0;
  bool operator==(const MeasureSnapshot&) const = default;
};

// The totals shared by the walker and the event sender, and the hard-link
// set of one measurement (shared by all its roots).
class measureTotals {
 public:
  // Counts one item met inside (or as) a root.
  void count(const StatInfo& info);
  void addError();
  MeasureSnapshot snapshot();

 private:
  struct DevIno {
    dev_t dev;
    ino_t ino;
    bool operator==(const DevIno&) const = default;
  };
  struct DevInoHash {
    std::size_t operator()(const DevIno& k) const {
      return std::hash<uint64_t>()(static_cast<uint64_t>(k.ino) * 0x9E3779B97F4A7C15ULL ^
                                   static_cast<uint64_t>(k.dev));
    }
  };
  std::mutex mu_;
  MeasureSnapshot t_;
  std::unordered_set<DevIno, DevInoHash> linked_;
};

// Walks one root (its resolved path) and adds to the totals.
void measureTree(App& app, const SafePath& root, measureTotals& totals,
                 std::stop_token stop, const MeasureLimits& limits = {},
                 const FolderHook& hook = {});

class measureService : public std::enable_shared_from_this<measureService> {
 public:
  static constexpr const char* serviceName = "measure";

  explicit measureService(App& app, MeasureLimits limits = {}, FolderHook hook = {});
  measureService(const measureService&) = delete;
  measureService& operator=(const measureService&) = delete;

  // `measureStartBy`: validates the paths, registers and starts a
  // measurement for `owner`.
  std::expected<FsMeasureResult, Err> start(uint64_t owner, const std::vector<std::string>& paths);
  // `measureCancel`: an id that is not running is ignored.
  void cancel(std::string_view measureId);
  // Shutdown: cancels every running measurement and waits for each; later
  // requests are refused.
  void cancelAll();
  std::size_t running();
  const MeasureLimits& limits() const { return limits_; }

 private:
  void runMeasure(const std::shared_ptr<activityRun>& run, const std::vector<SafePath>& roots);

  App& a_;
  const MeasureLimits limits_;
  const FolderHook hook_;
  activityRuns runs_{"m"};
};

std::expected<FsMeasureResult, Err> measureStartBy(App& app, uint64_t win,
                                                   const std::vector<std::string>& paths);

}  // namespace vl
