/*
 * Spots price texts that read as infinities or NaN, so a pipeline can refuse them with a message
 * naming the cell before the general number readers see them.
 */
#include "pipelines/core/price_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/text.h"

namespace velmora {

bool readsAsNonFinite(std::string_view number) {
  // std::from_chars accepts no leading "+", so one is dropped here. In "+-1" the "+" is kept, and
  // the text fails to read.
  if (number.size() > 1 && number.front() == '+' && number[1] != '-') {
    number.remove_prefix(1);
  }
  double value = 0.0;
  const char* const end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  // Empty text is tested here because from_chars stops at its end at once, leaving stop equal to
  // end.
  if (number.empty() || stop != end) {
    return false;
  }
  // from_chars reports overflow and underflow alike. strtod gives an infinity only for overflow,
  // so "1e400" returns true and "1e-400" false.
  if (error == std::errc::result_out_of_range) {
    // Past the range rather than below it: the text reads as an infinity.
    return std::isinf(std::strtod(std::string(number).c_str(), nullptr));
  }
  return error == std::errc() && !std::isfinite(value);
}

void checkFinitePrice(const PriceCell& cell, std::string_view number, std::string_view written) {
  if (readsAsNonFinite(number)) {
    throw std::runtime_error("Price not finite for " + std::string(cell.symbol) + " on " +
                             std::string(cell.date) + ": " + std::string(cell.column) + " \"" +
                             excerpt(written) + "\"");
  }
}

}  // namespace velmora
