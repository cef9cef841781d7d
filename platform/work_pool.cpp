/*
 * Runs one indexed piece of work at a time across the caller and the worker threads. forEachIndex
 * posts the piece under m_mutex and bumps m_piece. Each worker's loop sees the new number and
 * joins takeIndices. The caller waits on m_done until every worker has left the piece, then clears
 * it and rethrows the lowest failure.
 */
#include "platform/work_pool.h"

#include <utility>

namespace velmora {

std::size_t hardwareThreads() {
  const unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency gives 0 when it cannot tell.
  return count == 0 ? 1 : count;
}

WorkPool::WorkPool(std::size_t threads) {
  // The caller is one of the threads, so 4 threads start 3 workers, and 0 or 1 start none.
  const std::size_t workers = threads > 1 ? threads - 1 : 0;
  m_workers.reserve(workers);
  try {
    for (std::size_t i = 0; i < workers; ++i) {
      m_workers.emplace_back([this] { workerLoop(); });
    }
  } catch (...) {
    // The threads started so far serve as the pool.
  }
}

WorkPool::~WorkPool() {
  {
    const std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  for (std::thread& worker : m_workers) {
    worker.join();
  }
}

void WorkPool::forEachIndex(std::size_t count, const std::function<void(std::size_t)>& task) {
  {
    const std::lock_guard lock(m_mutex);
    m_task = &task;
    m_count = count;
    m_next = 0;
    m_failedAt = SIZE_MAX;
    m_failure = nullptr;
    ++m_piece;
    // Every worker must pass through the piece, even when no index is left for it, before the task
    // it points to may go away.
    m_workersOnPiece = m_workers.size();
  }
  m_wake.notify_all();
  takeIndices();
  std::unique_lock lock(m_mutex);
  m_done.wait(lock, [&] { return m_workersOnPiece == 0; });
  m_task = nullptr;
  if (m_failure) {
    std::rethrow_exception(std::exchange(m_failure, nullptr));
  }
}

void WorkPool::takeIndices() {
  std::unique_lock lock(m_mutex);
  const std::function<void(std::size_t)>& task = *m_task;
  // Indices are claimed in rising order, so once one fails, every lower index has already been
  // claimed and will finish.
  while (m_next < m_count && m_next < m_failedAt) {
    const std::size_t index = m_next++;
    lock.unlock();
    try {
      task(index);
      lock.lock();
    } catch (...) {
      lock.lock();
      if (index < m_failedAt) {
        m_failedAt = index;
        m_failure = std::current_exception();
      }
    }
  }
}

void WorkPool::workerLoop() {
  std::uint64_t seen = 0;
  std::unique_lock lock(m_mutex);
  while (true) {
    // Comparing against the last piece seen, rather than waiting for a signal alone, also catches
    // a piece posted while this worker was busy.
    m_wake.wait(lock, [&] { return m_stopping || m_piece != seen; });
    if (m_stopping) {
      return;
    }
    seen = m_piece;
    lock.unlock();
    takeIndices();
    lock.lock();
    if (--m_workersOnPiece == 0) {
      m_done.notify_all();
    }
  }
}

}  // namespace velmora
