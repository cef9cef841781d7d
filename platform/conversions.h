#pragma once

#include <cstdint>

namespace velmora {

// A size as a 32-bit signed integer; throws ConversionError (overflow) above 2147483647.
std::int32_t checkedInt32(std::uint64_t size);

// A number truncated toward zero to a 32-bit signed integer; throws ConversionError for NaN and
// for values whose integer part lies outside the 32-bit range.
std::int32_t checkedInt32(double value);

}  // namespace velmora
