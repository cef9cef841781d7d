#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace velmora {

// A value bound to a statement parameter: text, 64-bit integer or double.
using SqlValue = std::variant<std::string_view, std::int64_t, double>;

// The most decimals of a short decimal (see isShortDecimal).
inline constexpr std::size_t MAX_SHORT_DECIMALS = 10;

// A literal of the plain form with the count of its decimals.
struct PlainLiteral {
  SqlValue value;
  std::size_t decimals = 0;
};

// The value of a literal of the plain form, an optional '-' and at most fifteen digits with at
// most one '.' among them: an integer without the point; with it, the double nearest to the
// decimal as from_chars gives it, as the quotient of two doubles that hold their values exactly
// is correctly rounded. Nothing for any other text.
std::optional<PlainLiteral> plainLiteral(std::string_view text_IN);

// The value of a numeric literal that is not of the plain form (see numericLiteralValue).
std::optional<SqlValue> otherLiteralValue(std::string_view text_IN);

// The value an SQL numeric literal written as `text_IN` would have (surrounding blanks
// ignored): an integer for digits with an optional sign, a double for other decimal numbers;
// nothing for any other text.
std::optional<SqlValue> numericLiteralValue(std::string_view text_IN);

// Whether `value_IN` is the double nearest to a decimal of at most fifteen significant digits
// and at most ten decimals. SQLite's fifteen-digit text of such a value holds that decimal, so
// it reads back as `value_IN` itself.
bool isShortDecimal(double value_IN);

}  // namespace velmora
