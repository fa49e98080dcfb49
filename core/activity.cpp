/*
 * Runs each activity on a detached thread of its own and tracks it in a map keyed by id. start
 * registers the run under the lock, then launches a thread that runs the task, removes the run,
 * requests its stop and closes its done signal, in that order. cancel only requests a stop.
 * cancelAll stops every run, refuses later starts and waits on each done signal. One mutex guards
 * the map, the sequence counter and the stopped flag.
 */
#include "core/activity.hpp"

#include <system_error>
#include <thread>
#include <vector>

namespace vl {

void DoneSignal::close() {
  {
    std::lock_guard lk(mu_);
    done_ = true;
  }
  // Waiters re-check done_ under the mutex, so notifying after the lock is released still wakes
  // them.
  cv_.notify_all();
}

void DoneSignal::wait() {
  std::unique_lock lk(mu_);
  // The predicate also returns at once when close ran before wait, and it absorbs spurious
  // wakeups.
  cv_.wait(lk, [this] { return done_; });
}

bool DoneSignal::closed() {
  std::lock_guard lk(mu_);
  return done_;
}

std::expected<std::shared_ptr<activityRun>, Err> activityRuns::start(uint64_t owner,
                                                                     std::string_view path,
                                                                     Task task) {
  auto run = std::make_shared<activityRun>();
  run->owner = owner;
  {
    std::lock_guard lk(mu_);
    if (stopped_) return std::unexpected(errCode(Code::E_CANCELLED));
    // The counter only grows under the lock, so ids are unique, e.g. prefix "s" gives "s1", then
    // "s2".
    run->id = prefix_ + std::to_string(++seq_);
    runs_[run->id] = run;
  }
  try {
    // The lambda holds its own shared_ptr to the run and the moved task, so both live until the
    // thread ends.
    std::thread([this, run, task = std::move(task)] {
      task(run);
      {
        std::lock_guard lk(mu_);
        runs_.erase(run->id);
      }
      run->stop.request_stop();
      // Closed last, so anyone woken by it finds the run already gone from the map.
      run->done->close();
    }).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lk(mu_);
    // Without this erase, cancelAll would wait on a done signal that no thread will ever close.
    runs_.erase(run->id);
    return std::unexpected(toErrText(e.what(), std::string(path)));
  }
  return run;
}

void activityRuns::cancel(std::string_view id) {
  std::shared_ptr<activityRun> run;
  {
    std::lock_guard lk(mu_);
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    run = it->second;
  }
  // Requested outside the lock, on the copied pointer.
  run->stop.request_stop();
}

void activityRuns::cancelAll() {
  // Every run is told to stop before new ones are refused, so that a
  // refused start proves the earlier runs are already stopping.
  auto collect = [this](bool stop) {
    std::lock_guard lk(mu_);
    if (stop) stopped_ = true;
    std::vector<std::shared_ptr<activityRun>> all;
    for (auto& [id, run] : runs_) all.push_back(run);
    return all;
  };
  for (auto& run : collect(false)) run->stop.request_stop();
  // The second pass also catches runs started between the passes. Waiting happens outside the
  // lock, because a finishing thread takes mu_ to erase itself.
  for (auto& run : collect(true)) {
    run->stop.request_stop();
    run->done->wait();
  }
}

std::size_t activityRuns::running() {
  std::lock_guard lk(mu_);
  return runs_.size();
}

}  // namespace vl
