/*
 * Checks formatJsonDouble against the C library's "%.18g" text, with ".0" added to forms that have
 * neither a point nor an exponent. The values are fixed cases plus hundreds of thousands of
 * generated doubles: random bit patterns, subnormals, integers, decimal prices, the range written
 * in fixed form and exact rounding ties. Non-finite values have words of their own, shown only in
 * the fixed cases. All tests draw from one seeded generator, so the values are the same each run
 * for the same order of tests.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/json.h"

namespace velmora {
namespace {

// The number text as "%.18g" gives it, with ".0" when it has neither "." nor "e".
std::string printfText(double value) {
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, "%.18g", value);
  std::string text(buffer, static_cast<std::size_t>(length));
  // 1 prints as 1 and becomes 1.0, while 1e+18 already has an exponent and stays as printed.
  if (text.find_first_of(".e") == std::string::npos) {
    text += ".0";
  }
  return text;
}

// Compares every value and reports the first few that differ.
void expectPrintfTexts(const std::vector<double>& values) {
  int mismatches = 0;
  for (const double value : values) {
    const std::string expected = printfText(value);
    const std::string actual = formatJsonDouble(value);
    // Every mismatch is counted, but only the first five are reported with the double's bits in
    // hex, so a broken formatter cannot flood the log.
    if (actual != expected && ++mismatches <= 5) {
      ADD_FAILURE() << "bits " << std::hex << std::bit_cast<std::uint64_t>(value) << ": expected "
                    << expected << ", written " << actual;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

std::mt19937_64& generator() {
  // The function-local static is seeded once, on first use.
  static std::mt19937_64 engine(0x5eed1234u);
  return engine;
}

TEST(JsonNumber, FixedCasesHaveTheSystemsForms) {
  // %.18g uses an exponent when the decimal exponent is below -4 or at least 18. So 1e17 (exponent
  // 17) and 0.0001 (-4) stay fixed, while 1e18 (18) and 1e-5 (-5) switch to exponent form.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1.0"},
      {0.1, "0.100000000000000006"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {12.5, "12.5"},
      {1e17, "100000000000000000.0"},
      {1e18, "1e+18"},
      {1e-5, "1.00000000000000008e-05"},
      {0.0001, "0.000100000000000000005"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841246544e-324"},
      {std::numeric_limits<double>::max(), "1.79769313486231571e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinite"},
      {-std::numeric_limits<double>::infinity(), "-Infinite"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(formatJsonDouble(value), text);
  }
}

TEST(JsonNumber, RandomBitPatternsMatchPrintf) {
  std::vector<double> values;
  while (values.size() < 400000) {
    // Every 64-bit pattern is a double. NaNs and infinities are dropped because their expected
    // words differ from printf's.
    const double value = std::bit_cast<double>(generator()());
    if (std::isfinite(value)) {
      values.push_back(value);
    }
  }
  expectPrintfTexts(values);
}

TEST(JsonNumber, SubnormalsMatchPrintf) {
  std::vector<double> values;
  // Zero exponent bits with a mantissa from 1 to 2^52 - 1 give a subnormal. Odd i sets the sign
  // bit on half of them.
  std::uniform_int_distribution<std::uint64_t> mantissa(1, (std::uint64_t{1} << 52) - 1);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t sign = (i % 2 == 0) ? 0 : (std::uint64_t{1} << 63);
    values.push_back(std::bit_cast<double>(sign | mantissa(generator())));
  }
  // The smallest subnormals have the fewest significant bits left.
  for (std::uint64_t bits = 1; bits < 2000; ++bits) {
    values.push_back(std::bit_cast<double>(bits));
  }
  // The largest subnormal and DBL_MIN, the smallest normal double, mark the border between the two
  // encodings.
  values.push_back(std::nextafter(DBL_MIN, 0.0));
  values.push_back(DBL_MIN);
  expectPrintfTexts(values);
}

TEST(JsonNumber, IntegersMatchPrintf) {
  std::vector<double> values;
  for (int i = -5000; i <= 5000; ++i) {
    values.push_back(i);
  }
  // Powers of two up to 2^63, their neighbours and their negations. Above 2^53 the ±1 neighbours
  // round to nearby doubles.
  for (int exponent = 0; exponent < 64; ++exponent) {
    const double power = std::ldexp(1.0, exponent);
    values.insert(values.end(), {power - 1, power, power + 1, -power});
  }
  double ten = 1.0;
  // Powers of ten up to 1e22 are exact doubles. Their ±1 neighbours straddle the switch to
  // exponent form at 1e18.
  for (int exponent = 0; exponent <= 22; ++exponent, ten *= 10) {
    values.insert(values.end(), {ten - 1, ten, ten + 1});
  }
  std::uniform_int_distribution<std::int64_t> wide(-(std::int64_t{1} << 62), std::int64_t{1} << 62);
  for (int i = 0; i < 100000; ++i) {
    values.push_back(static_cast<double>(wide(generator())));
    // Shifting right by i % 60 spreads the integers from about 2^62 down to a few units.
    values.push_back(static_cast<double>(wide(generator()) >> (i % 60)));
  }
  expectPrintfTexts(values);
}

TEST(JsonNumber, DecimalPricesAndRatiosMatchPrintf) {
  std::vector<double> values;
  std::uniform_int_distribution<std::int64_t> cents(0, 100000000);
  std::uniform_int_distribution<int> decimals(0, 8);
  for (int i = 0; i < 100000; ++i) {
    // Dividing by 10^0 to 10^8 gives decimals with no exact binary form, such as 1234567 / 100 =
    // 12345.67.
    const double price =
        static_cast<double>(cents(generator())) / std::pow(10.0, decimals(generator()));
    values.push_back(price);
    // The derived values have long expansions, and the square root times 1e-7 reaches values below
    // 1e-4.
    values.push_back(price / 3.0 - 1.0);
    values.push_back(std::sqrt(price) * 1e-7);
  }
  expectPrintfTexts(values);
}

// The fixed form's range: random values of every magnitude from 1e-4 to 1e17, both signs, and
// the neighbours of each power of ten and of the range's ends.
TEST(JsonNumber, FixedFormRangeMatchesPrintf) {
  std::vector<double> values;
  std::uniform_real_distribution<double> logarithm(-4.0, 17.0);
  for (int i = 0; i < 300000; ++i) {
    const double value = std::pow(10.0, logarithm(generator()));
    values.push_back(i % 2 == 0 ? value : -value);
  }
  for (int exponent = -6; exponent <= 18; ++exponent) {
    // For each power of ten from 1e-6 to 1e18, start four doubles below it and take nine
    // consecutive doubles across it, with both signs.
    double value = std::pow(10.0, exponent);
    for (int k = 0; k < 4; ++k) {
      value = std::nextafter(value, 0.0);
    }
    for (int k = 0; k < 9; ++k, value = std::nextafter(value, HUGE_VAL)) {
      values.insert(values.end(), {value, -value});
    }
  }
  // These literals have more digits than a double keeps, so their neighbours land just inside and
  // just outside the fixed range.
  for (const double end : {1e-4, 1e17, 99999999999999999.0, 0.00099999999999999999}) {
    values.insert(values.end(), {end, std::nextafter(end, 0.0), std::nextafter(end, HUGE_VAL)});
  }
  expectPrintfTexts(values);
}

// Values whose exact decimal form has 19 significant digits ending in 5: the 18-digit text is
// a tie between two neighbours.
TEST(JsonNumber, HalfwayCasesMatchPrintf) {
  std::vector<double> values;
  for (int k = 3; k <= 22; ++k) {
    const double scale = std::pow(5.0, k);
    // m / 2^k with m odd equals m·5^k / 10^k, whose last digit is 5. Keeping m between 1e18 / 5^k
    // and 1e19 / 5^k makes m·5^k a 19-digit integer.
    const double low = std::ceil(1e18 / scale);
    // m must stay below 2^53 to be exact as a double.
    const double high = std::min(std::floor(1e19 / scale), std::ldexp(1.0, 53) - 1);
    // Guards against any k whose lower bound rises past 2^53 - 1.
    if (low > high) {
      continue;
    }
    std::uniform_real_distribution<double> pick(low, high);
    for (int i = 0; i < 2000; ++i) {
      double m = std::floor(pick(generator()));
      // An even m would drop a fraction bit, so the expansion would no longer end in 5 at the 19th
      // digit.
      if (std::fmod(m, 2.0) == 0.0) {
        m += 1.0;
      }
      values.push_back(std::ldexp(m, -k));
    }
  }
  // Ensures the check cannot pass on an almost empty list.
  ASSERT_GT(values.size(), 1000u);
  expectPrintfTexts(values);
}

}  // namespace
}  // namespace velmora
