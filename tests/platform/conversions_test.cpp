/*
 * Checks checkedInt32 at the edges of the 32-bit range, for unsigned 64-bit sizes and for doubles.
 * Doubles truncate toward zero before the range test, so a value past a bound by less than one
 * still passes. NaN, the infinities and any value whose truncation falls outside the range throw
 * ConversionError.
 */
#include "platform/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/errors.h"

namespace velmora {
namespace {

TEST(CheckedInt32Test, SizesUpToTheLargest32BitValuePass) {
  EXPECT_EQ(checkedInt32(std::uint64_t{0}), 0);
  EXPECT_EQ(checkedInt32(std::uint64_t{2147483647}), 2147483647);
  EXPECT_THROW(checkedInt32(std::uint64_t{2147483648}), ConversionError);
  EXPECT_THROW(checkedInt32(std::numeric_limits<std::uint64_t>::max()), ConversionError);
}

TEST(CheckedInt32Test, NumbersTruncateTowardZero) {
  struct Case {
    double value;
    std::int32_t expected;
  };
  // -2147483648.9 truncates to -2147483648, exactly the minimum, whereas -2147483649.0 in the next
  // test is one past it.
  const Case cases[] = {{2.9, 2},
                        {-2.9, -2},
                        {-0.5, 0},
                        {2147483647.9, 2147483647},
                        {-2147483648.9, std::numeric_limits<std::int32_t>::min()}};
  for (const Case& c : cases) {
    EXPECT_EQ(checkedInt32(c.value), c.expected) << c.value;
  }
}

TEST(CheckedInt32Test, NanAndOutOfRangeNumbersFail) {
  const double failing[] = {std::nan(""), 2147483648.0, -2147483649.0,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  for (const double value : failing) {
    EXPECT_THROW(checkedInt32(value), ConversionError) << value;
  }
}

}  // namespace
}  // namespace velmora
