/*
 * Measures elapsed time on the steady clock. Each running span is added to m_accumulated when the
 * stopwatch stops. It starts running unless constructed Stopped. start and stop do nothing when
 * the stopwatch is already in that state. elapsedMicroseconds adds the open span while running and
 * truncates the total to whole microseconds.
 */
#pragma once

#include <chrono>
#include <cstdint>

namespace velmora {

// A microsecond stopwatch that can be stopped and restarted; time accumulates while running.
class Stopwatch {
 public:
  enum class State { Running, Stopped };

  explicit Stopwatch(State state = State::Running) {
    if (state == State::Running) {
      start();
    }
  }

  void start() {
    if (!m_running) {
      m_running = true;
      m_startedAt = Clock::now();
    }
  }

  void stop() {
    if (m_running) {
      m_accumulated += Clock::now() - m_startedAt;
      m_running = false;
    }
  }

  std::int64_t elapsedMicroseconds() const {
    Clock::duration total = m_accumulated;
    if (m_running) {
      total += Clock::now() - m_startedAt;
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(total).count();
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool m_running = false;
  Clock::time_point m_startedAt{};
  Clock::duration m_accumulated{};
};

}  // namespace velmora
