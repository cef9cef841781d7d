#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "platform/dates.h"

namespace velmora::bench {

// Price cache text of a random-walk market in the synthetic market's form: symbol after
// symbol, weekdays only, `days` weekdays per symbol from 2010-01-04 on. Each symbol walks
// its own path, with its own start, drift and volatility, and pays a dividend now and then;
// New Year's Day and Christmas Day have no rows. The same seed gives the same text. Symbol k is
// named `prefix` followed by k.
inline std::string randomWalkPriceCache(int symbols, int days, std::uint32_t seed = 20100104,
                                        const std::string& prefix = "RW") {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::string text;
  text.reserve(static_cast<std::size_t>(symbols) * static_cast<std::size_t>(days) * 100);
  char line[256];
  for (int s = 0; s < symbols; ++s) {
    const std::string symbol = prefix + std::to_string(s);
    double close = 10.0 + 190.0 * uniform(generator);
    const double drift = 0.0004 * (uniform(generator) - 0.4);
    const double volatility = 0.005 + 0.03 * uniform(generator);
    Date date = makeDate(2010, 1, 4);  // a Monday
    for (int d = 0; d < days; ++d, date = addDays(date, d % 5 == 0 ? 3 : 1)) {
      const std::string day = toIsoString(date);
      if (day.ends_with("-01-01") || day.ends_with("-12-25")) {
        continue;
      }
      const double open = close;
      close *= std::exp(drift + volatility * normal(generator));
      const double high = std::max(open, close) * (1.0 + 0.5 * volatility * uniform(generator));
      const double low = std::min(open, close) * (1.0 - 0.5 * volatility * uniform(generator));
      const double dividend = uniform(generator) < 0.004 ? close * 0.01 : 0.0;
      const int volume = 10000 + static_cast<int>(990000 * uniform(generator));
      const int length = std::snprintf(
          line, sizeof line, "%s,%s,%.4f,%.4f,%.4f,%.4f,%d,%.4g,1,%.4f,%.4f,%.4f,%.4f,%d\n",
          symbol.c_str(), day.c_str(), open, high, low, close, volume, dividend, open, high, low,
          close, volume);
      text.append(line, static_cast<std::size_t>(length));
    }
  }
  return text;
}

}  // namespace velmora::bench
