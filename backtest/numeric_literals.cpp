#include "backtest/numeric_literals.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/plain_decimal.h"
#include "platform/text.h"

namespace velmora {
namespace {

std::size_t countDigits(std::string_view text, std::size_t& position) {
  const std::size_t start = position;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
    ++position;
  }
  return position - start;
}

double parseDecimal(std::string_view number) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Overflow gives an infinity and underflow a tiny value or zero, as in SQL text.
    return std::strtod(std::string(number).c_str(), nullptr);
  }
  return value;
}

// The value alone.
std::optional<SqlValue> plainLiteralValue(std::string_view text) {
  if (const std::optional<PlainLiteral> plain = plainLiteral(text)) {
    return plain->value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PlainLiteral> plainLiteral(std::string_view text) {
  static constexpr std::array<double, 16> POWERS = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const std::optional<PlainDecimal> decimal = scanPlainDecimal(text);
  if (!decimal || !holdsExactlyInDouble(*decimal)) {
    return std::nullopt;
  }
  if (!decimal->point) {
    const auto value = static_cast<std::int64_t>(decimal->digits);
    return PlainLiteral{SqlValue(decimal->negative ? -value : value), 0};
  }
  const std::size_t scale = decimal->fractionDigits;
  const double value = static_cast<double>(decimal->digits) / POWERS[scale];
  return PlainLiteral{SqlValue(decimal->negative ? -value : value), scale};
}

std::optional<SqlValue> otherLiteralValue(std::string_view text_IN) {
  const std::string_view text = trim(text_IN);
  std::size_t position = 0;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    ++position;
  }
  std::size_t digits = countDigits(text, position);
  bool isInteger = true;
  if (position < text.size() && text[position] == '.') {
    isInteger = false;
    ++position;
    digits += countDigits(text, position);
  }
  if (digits == 0) {
    return std::nullopt;
  }
  if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
    isInteger = false;
    ++position;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
      ++position;
    }
    if (countDigits(text, position) == 0) {
      return std::nullopt;
    }
  }
  if (position != text.size()) {
    return std::nullopt;
  }
  const std::string_view number = text.front() == '+' ? text.substr(1) : text;
  if (isInteger) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc()) {
      return SqlValue(value);
    }
  }
  // An integer too large for 64 bits has more digits than the plain form allows.
  if (const std::optional<SqlValue> value = plainLiteralValue(number)) {
    return *value;
  }
  return SqlValue(parseDecimal(number));
}

std::optional<SqlValue> numericLiteralValue(std::string_view text_IN) {
  if (const std::optional<SqlValue> plain = plainLiteralValue(text_IN)) {
    return plain;  // the common form, read in one pass
  }
  return otherLiteralValue(text_IN);
}

bool isShortDecimal(double value_IN) {
  static constexpr std::array<double, MAX_SHORT_DECIMALS + 1> SCALES = {
      1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
  constexpr double FIFTEEN_DIGITS = 1e15;
  for (const double scale : SCALES) {
    const double scaled = value_IN * scale;
    if (!(std::fabs(scaled) < FIFTEEN_DIGITS)) {
      return false;  // larger scales only add digits; NaN and infinities end here too
    }
    // Any whole candidate will do: the division below decides. Both operands are exact, so
    // the quotient is the double nearest to the decimal whole / scale.
    const double whole =
        static_cast<double>(static_cast<std::int64_t>(scaled + (scaled < 0 ? -0.5 : 0.5)));
    if (whole / scale == value_IN) {
      return true;
    }
  }
  return false;
}

}  // namespace velmora
