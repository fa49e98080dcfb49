#include "core/workers.hpp"

#include <fmt/core.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vl {

// Shared with the workers, so that a worker never refers to a pool object
// that has gone.
struct WorkerPool::State {
  std::mutex mu;  // guards everything below
  std::condition_variable work;  // a task was queued, or the pool stops
  std::condition_variable idle;  // the last running task ended
  std::condition_variable ended;  // a worker ended
  std::deque<Task> queue;
  std::size_t queueLimit = 0;
  std::size_t running = 0;
  std::size_t alive = 0;  // workers not yet ended
  bool stopped = false;
  std::stop_source stop;
  std::vector<std::thread> threads;  // touched only by the owner

  void serve() {
    const std::stop_token token = stop.get_token();
    for (;;) {
      Task task;
      {
        std::unique_lock lk(mu);
        work.wait(lk, [&] { return stopped || !queue.empty(); });
        if (queue.empty()) break;  // stopped, and nothing left to run
        task = std::move(queue.front());
        queue.pop_front();
        ++running;
      }
      try {
        task(token);
      } catch (const std::exception& e) {
        fmt::print(stderr, "[vostrel] 작업자: 처리 중 예외: {}\n", e.what());
      } catch (...) {
        fmt::print(stderr, "[vostrel] 작업자: 처리 중 예외\n");
      }
      task = nullptr;  // what the task held goes before it counts as done
      std::lock_guard lk(mu);
      if (--running == 0 && queue.empty()) idle.notify_all();
    }
    std::lock_guard lk(mu);
    --alive;
    ended.notify_all();
  }
};

WorkerPool::WorkerPool(std::size_t threads, std::size_t queueLimit)
    : st_(std::make_shared<State>()) {
  st_->queueLimit = queueLimit;
  for (std::size_t i = 0; i < threads; ++i) {
    {
      std::lock_guard lk(st_->mu);
      ++st_->alive;
    }
    try {
      st_->threads.emplace_back([st = st_] { st->serve(); });
    } catch (const std::system_error& e) {
      std::lock_guard lk(st_->mu);
      --st_->alive;
      fmt::print(stderr, "[vostrel] 작업자: 스레드 {}개 중 {}개만 만들었다: {}\n", threads, i,
                 e.what());
      break;
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lk(st_->mu);
    st_->stopped = true;
  }
  st_->stop.request_stop();
  st_->work.notify_all();
  for (auto& t : st_->threads)
    if (t.joinable()) t.join();
}

bool WorkerPool::trySubmit(Task task) {
  {
    std::lock_guard lk(st_->mu);
    if (st_->stopped || st_->threads.empty()) return false;
    // The running tasks do not count: a full set of busy workers may still
    // have `queueLimit` tasks waiting.
    if (st_->queue.size() >= st_->queueLimit) return false;
    st_->queue.push_back(std::move(task));
  }
  st_->work.notify_one();
  return true;
}

void WorkerPool::waitIdle() {
  std::unique_lock lk(st_->mu);
  st_->idle.wait(lk, [&] {
    return (st_->queue.empty() || st_->alive == 0) && st_->running == 0;
  });
}

bool WorkerPool::stopAndWait(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lk(st_->mu);
    st_->stopped = true;
  }
  st_->stop.request_stop();
  st_->work.notify_all();
  {
    std::unique_lock lk(st_->mu);
    if (!st_->ended.wait_until(lk, deadline, [&] { return st_->alive == 0; })) return false;
  }
  for (auto& t : st_->threads)
    if (t.joinable()) t.join();  // each has returned from serve
  return true;
}

std::size_t WorkerPool::threads() const { return st_->threads.size(); }

StopLink::StopLink(const std::stop_token& a, const std::stop_token& b)
    : a_(a, Raise{&src_}), b_(b, Raise{&src_}) {}

}  // namespace vl
