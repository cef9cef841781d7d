#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

// The number of threads the hardware runs at once; at least 1.
std::size_t hardwareThreads();

// Threads that share out the indices of one piece of work at a time: the calling thread and
// `threads - 1` more, started with the pool, idle between pieces and joined when it goes.
class WorkPool {
 public:
  // A pool of `threads` threads, the caller's among them; 0 counts as 1.
  explicit WorkPool(std::size_t threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  std::size_t threads() const { return m_workers.size() + 1; }

  // Runs task(i) once for each i in 0 .. count - 1, the lower indices taken first, and returns
  // when every task taken has ended. When tasks throw, no index above the lowest that threw is
  // taken after it threw, every index below it runs, and its exception is rethrown. One piece of
  // work at a time: not to be called from a task.
  void forEachIndex(std::size_t count, const std::function<void(std::size_t)>& task);

 private:
  // Takes indices of the current piece until none is left.
  void takeIndices();
  void workerLoop();

  std::vector<std::thread> m_workers;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  // The current piece; changed only while no worker is on it.
  const std::function<void(std::size_t)>* m_task = nullptr;
  std::size_t m_count = 0;
  std::size_t m_next = 0;
  std::size_t m_failedAt = SIZE_MAX;
  std::exception_ptr m_failure;
  // Bumped for every piece; the workers that have not yet finished it.
  std::uint64_t m_piece = 0;
  std::size_t m_workersOnPiece = 0;
  bool m_stopping = false;
};

}  // namespace velmora
