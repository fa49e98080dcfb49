// The request workers: a fixed set of threads, a bounded queue, refusal when
// full, stop tokens, and a stop whose wait has a deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/workers.hpp"

using namespace vl;
using namespace std::chrono_literals;

namespace {

// A latch the tasks wait on; the waits are deadlock guards, not timings.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  bool open = false;

  void pass() {
    std::unique_lock lk(mu);
    ++arrived;
    cv.notify_all();
    cv.wait_for(lk, 60s, [&] { return open; });
  }
  bool waitArrived(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 60s, [&] { return arrived >= n; });
  }
  void release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
};

auto soon() { return std::chrono::steady_clock::now() + 60s; }

}  // namespace

TEST(Workers, QueueIsBoundedAndEveryQueuedTaskRuns) {
  WorkerPool pool(1, 2);
  ASSERT_EQ(pool.threads(), 1u);
  Gate gate;
  std::atomic<int> ran{0};
  auto task = [&](std::stop_token) {
    gate.pass();
    ++ran;
  };
  ASSERT_TRUE(pool.trySubmit(task));
  ASSERT_TRUE(gate.waitArrived(1)) << "the first task never started";
  // The worker is busy: two may wait, the third is refused at once.
  EXPECT_TRUE(pool.trySubmit(task));
  EXPECT_TRUE(pool.trySubmit(task));
  EXPECT_FALSE(pool.trySubmit(task));
  gate.release();
  pool.waitIdle();
  EXPECT_EQ(ran, 3);

  // A task that throws does not take its worker with it.
  EXPECT_TRUE(pool.trySubmit([](std::stop_token) { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(pool.trySubmit([&](std::stop_token) { ++ran; }));
  pool.waitIdle();
  EXPECT_EQ(ran, 4);

  EXPECT_TRUE(pool.stopAndWait(soon()));
  EXPECT_FALSE(pool.trySubmit(task)) << "a stopped pool takes nothing";
}

TEST(Workers, StopRaisesTheTokenOfRunningAndQueuedTasks) {
  WorkerPool pool(1, 4);
  Gate started;
  std::atomic<int> sawStop{0};
  // The running task waits for the stop; the queued one runs after it and
  // already sees it raised.
  ASSERT_TRUE(pool.trySubmit([&](std::stop_token st) {
    {
      std::unique_lock lk(started.mu);
      ++started.arrived;
      started.cv.notify_all();
    }
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    cv.wait_for(lk, st, 60s, [] { return false; });
    if (st.stop_requested()) ++sawStop;
  }));
  ASSERT_TRUE(pool.trySubmit([&](std::stop_token st) {
    if (st.stop_requested()) ++sawStop;
  }));
  ASSERT_TRUE(started.waitArrived(1));
  EXPECT_TRUE(pool.stopAndWait(soon()));
  EXPECT_EQ(sawStop, 2);
}

// A task deaf to its token holds a worker past the deadline: the wait gives
// up instead of hanging, and reports it.
TEST(Workers, StopGivesUpAtTheDeadline) {
  Gate gate;
  {
    WorkerPool pool(2, 1);
    ASSERT_TRUE(pool.trySubmit([&](std::stop_token) { gate.pass(); }));
    ASSERT_TRUE(gate.waitArrived(1));
    EXPECT_FALSE(pool.stopAndWait(std::chrono::steady_clock::now() + 50ms));
    // Let it go, so the pool can be destroyed (its destructor joins).
    gate.release();
  }
  WorkerPool none(0, 8);
  EXPECT_FALSE(none.trySubmit([](std::stop_token) {})) << "a pool without workers refuses";
  EXPECT_TRUE(none.stopAndWait(soon()));
}

TEST(Workers, StopLinkFollowsEitherToken) {
  for (int which : {0, 1}) {
    std::stop_source a, b;
    StopLink link(a.get_token(), b.get_token());
    EXPECT_FALSE(link.token().stop_requested());
    (which == 0 ? a : b).request_stop();
    EXPECT_TRUE(link.token().stop_requested()) << which;
  }
  std::stop_source done;
  done.request_stop();
  StopLink already(done.get_token(), std::stop_token{});
  EXPECT_TRUE(already.token().stop_requested());
}
