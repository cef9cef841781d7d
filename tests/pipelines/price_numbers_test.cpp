/*
 * Checks when price text counts as non-finite and how checkFinitePrice reports it. NaN and
 * infinity spellings, and values too large for a double, are flagged. Finite values, underflow and
 * unreadable text are left alone. The error names the PriceCell and quotes the value as written.
 */
#include "pipelines/core/price_numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/expect_message.h"

namespace velmora {
namespace {

TEST(PriceNumbers, NonFiniteNumbersAreToldFromFiniteAndUnreadableText) {
  // Overflow counts as non-finite: 1e400, 1.8e308 and 400 nines all exceed the largest double.
  const std::vector<std::string> nonFinite = {
      "nan",   "NaN",    "-nan",   "nan(1)",   "inf",
      "-inf",  "+inf",   "INF",    "Infinity", "-infinity",
      "1e400", "-1e400", "+1e400", "1.8e308",  std::string(400, '9')};
  for (const std::string& text : nonFinite) {
    EXPECT_TRUE(readsAsNonFinite(text)) << text;
  }
  // Finite numbers, a value too small to keep (left to the readers), and text that is no
  // number at all.
  const std::vector<std::string> others = {
      "1.5",      "0",      "-0",    "1e308", "1.7976931348623157e308",
      "4.9e-324", "1e-400", "",      "+",     "-",
      "abc",      "$nan",   " inf",  "inf ",  "nul",
      "nann",     "++1",    "+-inf", "1e",    "null"};
  for (const std::string& text : others) {
    EXPECT_FALSE(readsAsNonFinite(text)) << text;
  }
}

TEST(PriceNumbers, TheErrorNamesTheSymbolTheDayTheColumnAndTheWrittenValue) {
  const PriceCell cell{"SPY", "2024-01-04", "close"};
  // The check reads "nan", but the message quotes the written "$nan".
  testing::expectMessage([&] { checkFinitePrice(cell, "nan", "$nan"); },
                         "Price not finite for SPY on 2024-01-04: close \"$nan\"");
  // Text that does not read at all, such as "1,000" or empty, passes, since only non-finite values
  // throw here.
  EXPECT_NO_THROW(checkFinitePrice(cell, "1,000", "$1,000"));
  EXPECT_NO_THROW(checkFinitePrice(cell, "", ""));
}

}  // namespace
}  // namespace velmora
