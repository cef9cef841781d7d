#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A number in the default printf "%g" form: six significant digits, "nan" and "inf" as such.
std::string formatNumber(double value);

// Elapsed microseconds as milliseconds in the same six-digit form (12345 us gives "12.345").
std::string formatMilliseconds(std::int64_t microseconds);

// Text without surrounding ASCII white space.
std::string_view trim(std::string_view text);

// Splits on every occurrence of `separator`; empty items are kept and empty text gives one.
std::vector<std::string> split(std::string_view text, char separator);

// Strict conversions of a whole text; each throws ConversionError when the text is not a
// number of the target type or lies outside its range.
double parseDouble(std::string_view text);
std::int64_t parseInt64(std::string_view text);
std::int32_t parseInt32(std::string_view text);

}  // namespace velmora
