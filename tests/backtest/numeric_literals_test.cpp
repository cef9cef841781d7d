/*
 * Tests numericLiteralValue, which turns text into an integer or real SqlValue, or into no value.
 * One test checks random decimals bit for bit against std::from_chars; the other checks a fixed
 * table of texts: signs, surrounding spaces, 64-bit overflow, exponents, infinity from overflow,
 * and rejected forms such as nan, hex and commas.
 */
#include "backtest/numeric_literals.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

// A value of nullopt means the text is expected to be rejected.
struct LiteralCase {
  std::string text;
  std::optional<SqlValue> value;
};

// Decimals short enough for the quotient of their digits and a power of ten read as the text
// itself reads: every digit count, point position and sign, and long ones beside.
TEST(NumericLiteralValue, DecimalsReadAsFromCharsReadsThem) {
  std::mt19937_64 random(20261215);
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 18);
    std::string text = random() % 2 == 0 ? "-" : "";
    // point ranges from 0 to digits. With digits = 3: point 1 gives "d.dd", point 3 inserts no
    // point and gives an integer, and point 0 also inserts none but appends ".5".
    const int point = static_cast<int>(random() % static_cast<std::uint64_t>(digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point && d > 0) {
        text.push_back('.');
      }
      text.push_back(static_cast<char>('0' + random() % 10));
    }
    if (point == 0) {
      text += ".5";
    }
    const std::optional<SqlValue> value = numericLiteralValue(text);
    ASSERT_TRUE(value) << text;
    double expected = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    if (const auto* real = std::get_if<double>(&*value)) {
      // Compares bit patterns, so a differently signed zero or a one-ulp difference still fails.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*real), std::bit_cast<std::uint64_t>(expected))
          << text;
    } else {
      // An integer result is compared after conversion to double, since from_chars read the text
      // as a double.
      EXPECT_EQ(static_cast<double>(std::get<std::int64_t>(*value)), expected) << text;
    }
  }
}

TEST(NumericLiteralValue, TypesTextTheWayAnSqlLiteralIsTyped) {
  const double infinity = std::numeric_limits<double>::infinity();
  const std::vector<LiteralCase> cases = {
      {"42", SqlValue(std::int64_t{42})},
      {"-7", SqlValue(std::int64_t{-7})},
      {"+7", SqlValue(std::int64_t{7})},
      {"  12  ", SqlValue(std::int64_t{12})},
      {"9223372036854775807", SqlValue(std::int64_t{9223372036854775807})},
      {"9223372036854775808", SqlValue(9223372036854775808.0)},
      {"1.5", SqlValue(1.5)},
      {"-0.25", SqlValue(-0.25)},
      {"1.", SqlValue(1.0)},
      {".5", SqlValue(0.5)},
      {"1e3", SqlValue(1000.0)},
      {"2.5E-1", SqlValue(0.25)},
      {"1e400", SqlValue(infinity)},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"nan", std::nullopt},
      {"NaN", std::nullopt},
      {"inf", std::nullopt},
      {"null", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1e", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const LiteralCase& c : cases) {
    EXPECT_EQ(numericLiteralValue(c.text), c.value) << "text: \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace velmora
