/*
 * Checks the market date range for both inputs: year text via checkMarketYear and Unix timestamps
 * via marketDateOfTimestamp. The time zone is set to UTC, so a timestamp's local day is its UTC
 * day.
 */
#include "pipelines/core/market_dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "tests/support/expect_message.h"
#include "tests/support/time_zone.h"

namespace velmora {
namespace {

TEST(MarketDates, YearsFrom1900To2100Pass) {
  // Text without a readable year passes. Only a year outside the range throws, and the message
  // shows the second argument rather than the checked text.
  for (const std::string text : {"1900-01-01", "2100-12-31", "2024-1-2", "abcd-01-01", "", "-"}) {
    EXPECT_NO_THROW(checkMarketYear(text, text)) << text;
  }
  for (const std::string text :
       {"1899-12-31", "2101-01-01", "10000-01-02", "-001-01-01", "0-1-1"}) {
    testing::expectMessage([&] { checkMarketYear(text, "shown " + text); },
                           "Date outside 1900-01-01 to 2100-12-31: shown " + text);
  }
}

TEST(MarketDates, TimestampsGiveTheirLocalDayInsideTheRange) {
  const testing::ScopedTimeZone zone("UTC");
  EXPECT_EQ(marketDateOfTimestamp(0), "1970-01-01");
  // -2208988800 and 4133980799 are the first and last seconds of the range in UTC. One second
  // beyond either end, far-off values and both int64 limits must all throw the same message.
  EXPECT_EQ(marketDateOfTimestamp(-2208988800), "1900-01-01");
  EXPECT_EQ(marketDateOfTimestamp(4133980799), "2100-12-31");
  for (const std::int64_t timestamp : std::vector<std::int64_t>{
           -2208988801, 4133980800, -62198755200, 1'000'000'000'000'000, INT64_MIN, INT64_MAX}) {
    testing::expectMessage(
        [&] { marketDateOfTimestamp(timestamp); },
        "Timestamp " + std::to_string(timestamp) + " is outside 1900-01-01 to 2100-12-31");
  }
}

}  // namespace
}  // namespace velmora
