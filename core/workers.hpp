#pragma once
// A fixed set of worker threads with a bounded queue: the hosts run page
// messages and app:// requests on it, so that a burst of input can never
// start more threads than the process may have. A task that finds the queue
// full is refused at once, and its caller answers with an error.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace vl {

class WorkerPool {
 public:
  // Every task is given the pool's stop token: raised by stopAndWait and by
  // the destructor, so a task may give up early when the pool ends.
  using Task = std::function<void(std::stop_token)>;

  // Starts `threads` workers (fewer when the system refuses more threads; a
  // pool without any refuses every task). `queueLimit` tasks may wait
  // beside the running ones.
  WorkerPool(std::size_t threads, std::size_t queueLimit);
  // Stops and joins every worker, however long that takes. Where a stuck
  // task must not hold up the end, call stopAndWait first and do not let
  // the pool be destroyed when it fails.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task; false when the queue is full, the pool has stopped or
  // it has no worker. A task that throws is reported on standard error.
  bool trySubmit(Task task);

  // Waits until nothing is queued and no task runs.
  void waitIdle();

  // Refuses further tasks and raises the stop token; the tasks already
  // queued still run (they see the raised token). Waits until every worker
  // has ended or the deadline has passed: true when all ended.
  bool stopAndWait(std::chrono::steady_clock::time_point deadline);

  std::size_t threads() const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

// The stop token of a task that must end when either of two reasons holds
// (its worker's pool stops, or its window closes).
class StopLink {
 public:
  StopLink(const std::stop_token& a, const std::stop_token& b);
  StopLink(const StopLink&) = delete;
  StopLink& operator=(const StopLink&) = delete;
  std::stop_token token() const { return src_.get_token(); }

 private:
  struct Raise {
    std::stop_source* src;
    void operator()() const noexcept { src->request_stop(); }
  };
  std::stop_source src_;
  std::stop_callback<Raise> a_;
  std::stop_callback<Raise> b_;
};

}  // namespace vl
