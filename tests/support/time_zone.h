#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace velmora::testing {

// Sets the process's local time zone (TZ) for its lifetime and puts back the previous one.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* previous = std::getenv("TZ"); previous != nullptr) {
      m_previous = previous;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() {
    if (m_previous) {
      ::setenv("TZ", m_previous->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> m_previous;
};

}  // namespace velmora::testing
