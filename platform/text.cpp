#include "platform/text.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "platform/errors.h"

namespace velmora {

std::string formatNumber(double value) {
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, "%g", value);
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string formatMilliseconds(std::int64_t microseconds) {
  return formatNumber(static_cast<double>(microseconds) * 0.001);
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      items.emplace_back(text.substr(start));
      return items;
    }
    items.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

namespace {

std::string_view withoutPlus(std::string_view text) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') {
    return text.substr(1);
  }
  return text;
}

[[noreturn]] void failConversion(std::string_view text, const char* target) {
  throw ConversionError("Cannot convert \"" + std::string(text) + "\" to " + target);
}

template <typename Integer>
Integer parseInteger(std::string_view text, const char* target) {
  const std::string_view digits = withoutPlus(text);
  Integer value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    failConversion(text, target);
  }
  return value;
}

}  // namespace

double parseDouble(std::string_view text) {
  const std::string_view digits = withoutPlus(text);
  double value = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || end != digits.data() + digits.size() ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    failConversion(text, "double");
  }
  if (error == std::errc::result_out_of_range) {
    failConversion(text, "double");
  }
  return value;
}

std::int64_t parseInt64(std::string_view text) {
  return parseInteger<std::int64_t>(text, "64-bit integer");
}

std::int32_t parseInt32(std::string_view text) {
  return parseInteger<std::int32_t>(text, "32-bit integer");
}

}  // namespace velmora
