#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/dates.h"

namespace velmora::bench {

// Price cache text in the synthetic market's form: symbol after symbol, weekdays only,
// `days` trading days per symbol from 2010-01-04 on.
inline std::string generatedPriceCache(int symbols, int days) {
  std::string text;
  text.reserve(static_cast<std::size_t>(symbols) * static_cast<std::size_t>(days) * 100);
  char line[256];
  for (int s = 0; s < symbols; ++s) {
    const std::string symbol = "SYM" + std::to_string(s);
    double close = 50.0 + s;
    Date date = makeDate(2010, 1, 4);  // a Monday
    for (int d = 0; d < days; ++d) {
      close *= (d % 7 < 4) ? 1.0031 : 0.9962;
      const std::string day = toIsoString(date);
      const int length = std::snprintf(
          line, sizeof line, "%s,%s,%.4f,%.4f,%.4f,%.4f,%d,0,1,%.4f,%.4f,%.4f,%.4f,%d\n",
          symbol.c_str(), day.c_str(), close * 0.99, close * 1.01, close * 0.98, close, 100000 + d,
          close * 0.99, close * 1.01, close * 0.98, close, 100000 + d);
      text.append(line, static_cast<std::size_t>(length));
      date = addDays(date, d % 5 == 4 ? 3 : 1);
    }
  }
  return text;
}

// One row of every price 1 on 1950-01-02 for each of `symbols` symbols "S000000" on.
inline std::string oneRowSymbolsCache(int symbols) {
  std::string text;
  text.reserve(static_cast<std::size_t>(symbols) * 44);
  char line[64];
  for (int s = 0; s < symbols; ++s) {
    const int length =
        std::snprintf(line, sizeof line, "S%06d,1950-01-02,1,1,1,1,1,0,1,1,1,1,1,1\n", s);
    text.append(line, static_cast<std::size_t>(length));
  }
  return text;
}

// A temporary folder removed when the object goes.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      m_path = pattern;
    }
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  ~BenchFolder() {
    std::error_code ignored;
    if (!m_path.empty()) {
      std::filesystem::remove_all(m_path, ignored);
    }
  }

  bool ok() const { return !m_path.empty(); }
  std::string file(const std::string& name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

}  // namespace velmora::bench
