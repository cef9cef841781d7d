/*
 * Checks the two event helpers. readSplitRatio turns "a:b", "a/b", whole and decimal text into a
 * reduced positive fraction, or nullopt. withDividendsAndSplits interleaves dividend and split
 * entries into a list of price bars, and names the source file and row when a split ratio cannot
 * be read.
 */
#include "pipelines/core/price_events.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/expect_message.h"

namespace velmora {
namespace {

TEST(ReadSplitRatio, ReadsTheFormsOfTheQuoteFiles) {
  // "4:2" reduces to 2:1 and "1.5" to 3/2. "1.33333" stays 133333/100000, since no common factor
  // remains. Zero, a sign, spaces, an exponent, a trailing dot or a part too large to hold all
  // give nullopt.
  const std::vector<std::pair<std::string, std::optional<SplitRatio>>> cases = {
      {"2:1", SplitRatio{2, 1}},
      {"10:1", SplitRatio{10, 1}},
      {"3/2", SplitRatio{3, 2}},
      {"4:2", SplitRatio{2, 1}},
      {"1:10", SplitRatio{1, 10}},
      {"1.5", SplitRatio{3, 2}},
      {"10", SplitRatio{10, 1}},
      {"0.25", SplitRatio{1, 4}},
      {"1.33333", SplitRatio{133333, 100000}},
      {"", std::nullopt},
      {"2:", std::nullopt},
      {":1", std::nullopt},
      {"0:1", std::nullopt},
      {"2:0", std::nullopt},
      {"-2:1", std::nullopt},
      {"1.", std::nullopt},
      {"abc", std::nullopt},
      {"1.5.1", std::nullopt},
      {"2 : 1", std::nullopt},
      {"1e3", std::nullopt},
      {"0", std::nullopt},
      {"1234567890123456789:1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(readSplitRatio(text), expected);
  }
}

Json price(const std::string& date) {
  Json entry = Json::object();
  entry["date"] = date;
  entry["close"] = "1";
  return entry;
}

// Weekend events of 2024-01-06 land before the 2024-01-08 bar, dividend first and then split. The
// split keeps its own date and carries numeric numerator and denominator. The second 2024-01-02
// dividend lands after that day's bar. The 2024-02-01 dividend falls after the last bar and is
// dropped.
TEST(WithDividendsAndSplits, PlacesEachEventBeforeTheFirstBarOnOrAfterIt) {
  const Json::array_t prices = {price("2024-01-02"), price("2024-01-03"), price("2024-01-08"),
                                price("2024-01-09")};
  const std::vector<Dividend_csvReader> dividends = {
      {"2024-01-02", "0.1"}, {"2024-01-02", "0.2"}, {"2024-01-06", "0.3"}, {"2024-02-01", "9"}};
  const std::vector<Split_csvReader> splits = {{"2024-01-06", "10:1"}};
  const Json::array_t entries =
      withDividendsAndSplits(prices, dividends, splits, SplitSource{"splits.csv", 2});
  EXPECT_EQ(toJsonText(Json(entries)),
            R"([{"amount":"0.1","date":"2024-01-02"},{"close":"1","date":"2024-01-02"},)"
            R"({"amount":"0.2","date":"2024-01-02"},{"close":"1","date":"2024-01-03"},)"
            R"({"amount":"0.3","date":"2024-01-06"},)"
            R"({"date":"2024-01-06","denominator":1,"numerator":10},)"
            R"({"close":"1","date":"2024-01-08"},{"close":"1","date":"2024-01-09"}])");
}

TEST(WithDividendsAndSplits, ASplitThatDoesNotReadNamesItsFileAndRow) {
  // The row is SplitSource's first row plus the index: the second split (index 1) with first row 2
  // is reported as row 3.
  const std::vector<Split_csvReader> splits = {{"2024-01-01", "2:1"}, {"2024-01-02", ""}};
  testing::expectMessage(
      [&] {
        withDividendsAndSplits({price("2024-01-02")}, {}, splits, SplitSource{"S_splits.csv", 2});
      },
      "Split ratio \"\" does not read in S_splits.csv row 3");
}

}  // namespace
}  // namespace velmora
