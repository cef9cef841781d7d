/*
 * Narrows sizes and doubles to 32-bit signed integers, and throws ConversionError where the value
 * does not fit.
 */
#include "platform/conversions.h"

#include <cmath>
#include <limits>
#include <string>

#include "platform/errors.h"
#include "platform/text.h"

namespace velmora {

std::int32_t checkedInt32(std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    throw ConversionError("Conversion overflow: " + std::to_string(size) +
                          " does not fit a 32-bit integer");
  }
  return static_cast<std::int32_t>(size);
}

std::int32_t checkedInt32(double value) {
  const double truncated = std::trunc(value);
  // The range test is negated so that NaN, for which every comparison is false, also fails; e.g.
  // 2147483647.9 truncates to 2147483647 and passes.
  if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0)) {
    throw ConversionError("Conversion error: " + formatNumber(value) +
                          " does not fit a 32-bit integer");
  }
  return static_cast<std::int32_t>(truncated);
}

}  // namespace velmora
