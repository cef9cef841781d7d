#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dates.h"

namespace velmora {

// One daily bar of one symbol.
struct Frame {
  std::string name;
  double close = std::numeric_limits<double>::quiet_NaN();
  double high = std::numeric_limits<double>::quiet_NaN();
  double low = std::numeric_limits<double>::quiet_NaN();
  double open = std::numeric_limits<double>::quiet_NaN();
  double adjclose = std::numeric_limits<double>::quiet_NaN();
  double dividend = std::numeric_limits<double>::quiet_NaN();
  double splitDenominator = std::numeric_limits<double>::quiet_NaN();
  double splitNumerator = std::numeric_limits<double>::quiet_NaN();
  std::int64_t volume = 0;
  Date date{std::chrono::year{1}, std::chrono::January, std::chrono::day{1}};

  Frame() = default;
  Frame(std::string name_IN, Date date_IN, double open_IN, double high_IN, double low_IN,
        double close_IN, double adjclose_IN, std::int64_t volume_IN, double dividendAmount_IN,
        double splitNumerator_IN, double splitDenominator_IN);

  // The bar as one price cache line without a line end; the split column is the numerator. A
  // name holding a comma, a double quote or a line end is written quoted, so that the line
  // reads back with the same name.
  std::string toString() const;
};

// Appends what Frame::toString returns.
void appendFrameText(std::string& out, const Frame& frame);

// Appends the fourteen price cache columns of `frame`, with `split` as the split column and
// "1.0" there when `split` is empty. Every number is written so that it reads back as the very
// same double (writeExactNumber).
void appendPriceCacheColumns(std::string& out, const Frame& frame, std::optional<double> split);

}  // namespace velmora
