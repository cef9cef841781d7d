/*
 * Tests WorkPool::forEachIndex, which calls a function once for each index below a count, spread
 * over the pool's threads. A pool asked for 0 threads reports 1. One thread runs the indices in
 * order on the caller, and four indices can occupy four threads at once. A throwing function
 * surfaces the failure of the lowest failing index, and the pool stays usable afterwards.
 */
#include "platform/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

TEST(WorkPool, RunsEveryIndexOnceOverSeveralPieces) {
  for (const std::size_t threads : {0, 1, 2, 8}) {
    WorkPool pool(threads);
    EXPECT_EQ(pool.threads(), threads == 0 ? 1 : threads);
    for (const std::size_t count : {0, 1, 7, 500}) {
      // The counters are atomic because the function may run on several threads at once. A count
      // of exactly 1 in each slot shows that no index was skipped or repeated.
      std::vector<std::atomic<int>> runs(count);
      pool.forEachIndex(count, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(runs[i].load(), 1) << threads << " threads, index " << i << " of " << count;
      }
    }
  }
}

TEST(WorkPool, OneThreadRunsTheIndicesInOrderOnTheCaller) {
  WorkPool pool(1);
  std::vector<std::size_t> order;
  const std::thread::id caller = std::this_thread::get_id();
  pool.forEachIndex(5, [&](std::size_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(i);
  });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(WorkPool, SpreadsTheIndicesOverItsThreads) {
  WorkPool pool(4);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  std::atomic<int> waiting{0};
  pool.forEachIndex(4, [&](std::size_t) {
    {
      const std::lock_guard lock(mutex);
      seen.insert(std::this_thread::get_id());
    }
    // Each task waits for the others, so four threads must have taken one each.
    waiting.fetch_add(1);
    // The spin ends only once four calls run together, so with fewer threads this test would hang
    // rather than fail.
    while (waiting.load() < 4) {
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(seen.size(), 4u);
}

TEST(WorkPool, RethrowsTheLowestFailureAfterEveryIndexBelowItRan) {
  struct Case {
    std::size_t threads;
    std::set<std::size_t> failing;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {1, {3}, 3}, {1, {2, 5}, 2}, {4, {40}, 40}, {4, {60, 10}, 10}, {8, {0}, 0}, {8, {99}, 99},
  };
  for (const Case& c : cases) {
    WorkPool pool(c.threads);
    std::vector<std::atomic<int>> runs(100);
    try {
      pool.forEachIndex(100, [&](std::size_t i) {
        runs[i].fetch_add(1);
        if (c.failing.contains(i)) {
          throw std::runtime_error(std::to_string(i));
        }
      });
      ADD_FAILURE() << "no failure with " << c.threads << " threads";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), std::to_string(c.expected)) << c.threads << " threads";
    }
    // Every index up to and including the failing one must have run exactly once before the error
    // comes back, whatever the thread count.
    for (std::size_t i = 0; i <= c.expected; ++i) {
      EXPECT_EQ(runs[i].load(), 1) << c.threads << " threads, index " << i;
    }
    // Only a single thread stops right at the failure. With more threads, higher indices may
    // already have been taken, so their counts are not checked.
    if (c.threads == 1) {
      for (std::size_t i = c.expected + 1; i < 100; ++i) {
        EXPECT_EQ(runs[i].load(), 0) << "index " << i << " ran after the failure";
      }
    }
    // The pool serves the next piece as usual.
    std::atomic<int> total{0};
    pool.forEachIndex(10, [&](std::size_t) { total.fetch_add(1); });
    EXPECT_EQ(total.load(), 10);
  }
}

}  // namespace
}  // namespace velmora
