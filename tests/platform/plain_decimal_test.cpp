/*
 * Checks, row by row, how scanPlainDecimal splits a text into a sign, a point, an unsigned digit
 * value and a count of fraction digits, and what three rules say of each text that scans:
 * readsAsShortDouble, writesBackAsWritten and holdsExactlyInDouble. Rows do not list the sign or
 * the point. The loop derives both from the text, from a leading '-' and from any '.', so a row
 * only fixes them through the text it holds.
 */
#include "platform/plain_decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

// What the scanner and each rule make of one text; a text that does not scan passes no rule.
struct DecimalCase {
  std::string text;
  std::optional<std::uint64_t> digits;  // nothing: the text does not scan
  // Digits after the point. "1." scans with none, and "0.123456789012345678" has 18.
  std::size_t fractionDigits = 0;
  // False for a bare point such as "1." or ".5", and for "12345678901234567890", which still fits
  // the unsigned digit value and so scans.
  bool shortDouble = false;
  // False for leading zeros as in "007" or "00.5", and for a text that starts or ends at the
  // point.
  bool writesBack = false;
  // "123456789012345" holds exactly, but "1234567890.123456" and 19-digit texts do not.
  bool exactInDouble = false;
};

TEST(PlainDecimal, EachReaderTakesTheTextsItsRuleNames) {
  // Rows with nullopt leave every rule at its default false, and the loop never reads those flags.
  const std::vector<DecimalCase> cases = {
      {"0", 0, 0, true, true, true},
      {"42", 42, 0, true, true, true},
      {"-7", 7, 0, true, true, true},
      {"10.25", 1025, 2, true, true, true},
      {"-0.5", 5, 1, true, true, true},
      {"007", 7, 0, true, false, true},
      {"00.5", 5, 1, true, false, true},
      {"1.", 1, 0, false, false, true},
      {".5", 5, 1, false, false, true},
      {"-.5", 5, 1, false, false, true},
      {"123456789012345", 123456789012345, 0, true, true, true},
      {"1234567890.123456", 1234567890123456, 6, true, true, false},
      {"1234567890123456789", 1234567890123456789, 0, true, true, false},
      {"0.123456789012345678", 123456789012345678, 18, true, true, false},
      {"12345678901234567890", 12345678901234567890u, 0, false, false, false},
      {"", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"-.", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e3", std::nullopt},
      {"--1", std::nullopt},
      {"nan", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const DecimalCase& c : cases) {
    const std::optional<PlainDecimal> decimal = scanPlainDecimal(c.text);
    // ASSERT leaves the test at the first mismatch, so nothing after it reads a scan result that
    // is absent.
    ASSERT_EQ(decimal.has_value(), c.digits.has_value()) << "\"" << c.text << "\"";
    if (!decimal) {
      continue;
    }
    // The sign is kept apart from the digits, so "-0.5" is negative while its digits hold 5.
    EXPECT_EQ(decimal->negative, c.text.starts_with("-")) << c.text;
    EXPECT_EQ(decimal->point, c.text.find('.') != std::string::npos) << c.text;
    // The point is dropped from the value: "10.25" gives 1025, and the fraction count of 2 places
    // the point.
    EXPECT_EQ(decimal->digits, *c.digits) << c.text;
    EXPECT_EQ(decimal->fractionDigits, c.fractionDigits) << c.text;
    EXPECT_EQ(readsAsShortDouble(*decimal), c.shortDouble) << c.text;
    EXPECT_EQ(writesBackAsWritten(*decimal), c.writesBack) << c.text;
    EXPECT_EQ(holdsExactlyInDouble(*decimal), c.exactInDouble) << c.text;
  }
}

}  // namespace
}  // namespace velmora
