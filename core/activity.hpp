#pragma once
// Background activities started by a window and cancelled by id (searches,
// measurements): each runs its task on a thread of its own, and the
// application's shutdown cancels them all and waits for each.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/err.hpp"

namespace vl {

class SafePath;

// Test seam of the activities' folder walkers: called with each folder
// before it is opened, so a test can hold a walk at a known point.
using FolderHook = std::function<void(const SafePath& dir)>;

// Closed once when an activity's task has finished completely.
class DoneSignal {
 public:
  void close();
  void wait();
  bool closed();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

// One running activity. The stop source is its cancellation token; the
// owner is the window that started it, the only window its events go to.
struct activityRun {
  std::string id;
  uint64_t owner = 0;
  std::stop_source stop;
  std::shared_ptr<DoneSignal> done = std::make_shared<DoneSignal>();
};

// The running activities of one kind, with ids made of a prefix and a
// sequence number ("s1", "m2", ...).
class activityRuns {
 public:
  using Task = std::function<void(const std::shared_ptr<activityRun>&)>;

  explicit activityRuns(std::string prefix) : prefix_(std::move(prefix)) {}
  activityRuns(const activityRuns&) = delete;
  activityRuns& operator=(const activityRuns&) = delete;

  // Registers a run for `owner` and starts `task` with it on a thread of
  // its own; when the task returns, the run is removed and its done signal
  // closed. The task object is kept until then, so whatever it holds (its
  // service) outlives the run. Refused with E_CANCELLED after cancelAll;
  // `path` names the item in the error when no thread can be started.
  std::expected<std::shared_ptr<activityRun>, Err> start(uint64_t owner, std::string_view path,
                                                         Task task);
  // An id that is not running is ignored.
  void cancel(std::string_view id);
  // Cancels every run and waits until each has finished; later starts are
  // refused, since their task would outlive the application.
  void cancelAll();
  std::size_t running();

 private:
  const std::string prefix_;
  std::mutex mu_;  // guards everything below
  uint64_t seq_ = 0;
  bool stopped_ = false;
  std::map<std::string, std::shared_ptr<activityRun>, std::less<>> runs_;
};

}  // namespace vl
