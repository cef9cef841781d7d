/*
 * Checks generateFantasyCSV, which writes a price CSV with no header for ten fixed tickers: one
 * row per ticker per calendar day, with all rows of a ticker together. The fixture seeds the
 * random generators in SetUp and unseeds the local ones in TearDown, so the statistical checks see
 * the same market on every run. readRows splits the written file back into cells for the checks.
 */
#include "profile/synthetic_market.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

// Expected values for each ticker, in the order the generator writes them: the exact price text of
// the first day, the yearly volatility the closes should show, and the volume base that each day's
// volume stays within 20 per cent of.
struct TickerFacts {
  std::string symbol;
  std::string startPrice;
  double sigma;
  std::int64_t volumeBase;
};

const std::vector<TickerFacts> TICKERS{
    {"FMI", "4000.0000", 0.14, 1000000}, {"GOLD", "1900.0000", 0.12, 1200000},
    {"OIL", "75.0000", 0.35, 1400000},   {"METL", "25.0000", 0.28, 1600000},
    {"AGRI", "100.0000", 0.20, 1800000}, {"TEKA", "30.0000", 0.45, 2000000},
    {"TEKB", "18.0000", 0.55, 2200000},  {"INDU", "320.0000", 0.18, 2400000},
    {"UTIL", "55.0000", 0.12, 2600000},  {"ENER", "60.0000", 0.30, 2800000},
};

// Splits the file at each newline and each line at commas. A final line without a newline fails
// the test and is dropped, and an empty file gives no rows.
std::vector<std::vector<std::string>> readRows(const std::string& path) {
  const std::string text = readWholeFile(path);
  std::vector<std::vector<std::string>> rows;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    EXPECT_NE(end, std::string::npos) << "last line without newline";
    if (end == std::string::npos) {
      break;
    }
    rows.push_back(split(std::string_view(text).substr(begin, end - begin), ','));
    begin = end + 1;
  }
  return rows;
}

// True when `text` has exactly four digits after its decimal point.
bool hasFourDecimals(const std::string& text) {
  const std::size_t point = text.find('.');
  // Counts the characters after the point. For "75.0000" the size is 7 and the point is at 2, so 7
  // - 2 - 1 = 4. A text without a point fails.
  return point != std::string::npos && text.size() - point - 1 == 4;
}

class SyntheticMarket : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Fixed seeds make the generated market the same on every run, so the statistical bounds below
    // stay stable.
    random_testing::seedThreadDefaultGenerator(2024);
    random_testing::seedLocalGenerators(17);
  }
  void TearDown() override {
    // Unseeding here keeps the fixed local seed from reaching later tests;
    // TwoRunsGiveDifferentMarkets relies on unseeded generators giving different numbers.
    random_testing::seedLocalGenerators(std::nullopt);
    TempDirTest::TearDown();
  }
};

TEST_F(SyntheticMarket, FiveHundredDaysOfTenTickers) {
  generateFantasyCSV("ssot.csv", 500);
  const std::vector<std::vector<std::string>> rows = readRows("ssot.csv");
  // Ten tickers times 500 days.
  ASSERT_EQ(rows.size(), 5000u);
  EXPECT_EQ(readWholeFile("ssot.csv").substr(0, 24), "FMI,2018-01-01,4000.0000");

  for (std::size_t k = 0; k < TICKERS.size(); ++k) {
    SCOPED_TRACE(TICKERS[k].symbol);
    const TickerFacts& ticker = TICKERS[k];
    double sumOfSquares = 0.0;
    for (std::size_t t = 0; t < 500; ++t) {
      // Rows are grouped by ticker, so day t of ticker k is row k * 500 + t.
      const std::vector<std::string>& row = rows[k * 500 + t];
      ASSERT_EQ(row.size(), 14u);
      EXPECT_EQ(row[0], ticker.symbol);
      // Day t is t calendar days after the first, weekends included.
      EXPECT_EQ(row[1], toIsoString(addDays(makeDate(2018, 1, 1), static_cast<int>(t))));
      if (t == 0) {
        EXPECT_EQ(row[2], ticker.startPrice);
        EXPECT_EQ(row[5], ticker.startPrice);
      } else {
        const std::vector<std::string>& previous = rows[k * 500 + t - 1];
        EXPECT_EQ(row[2], previous[5]);  // open = previous close
        // Sums the squared log returns of the close; day 0 has no previous close, which leaves 499
        // returns.
        sumOfSquares += std::pow(std::log(parseDouble(row[5]) / parseDouble(previous[5])), 2);
      }
      for (const std::size_t column : {2u, 3u, 4u, 5u}) {
        EXPECT_TRUE(hasFourDecimals(row[column])) << row[column];
      }
      const double open = parseDouble(row[2]);
      const double high = parseDouble(row[3]);
      const double low = parseDouble(row[4]);
      const double close = parseDouble(row[5]);
      EXPECT_GE(high, std::max(open, close));
      EXPECT_GE(low, 0.01);
      // The low may sit above min(open, close) only when that value is below the 0.01 floor.
      EXPECT_LE(low, std::max(std::min(open, close), 0.01));
      const std::int64_t volume = parseInt64(row[6]);
      EXPECT_GE(static_cast<double>(volume), 0.8 * static_cast<double>(ticker.volumeBase));
      EXPECT_LT(static_cast<double>(volume), 1.2 * static_cast<double>(ticker.volumeBase));
      // Column 7 holds a zero dividend and column 8 a split factor of one, while columns 9 to 13
      // repeat open, high, low, close and volume.
      EXPECT_EQ(row[7], "0");
      EXPECT_EQ(row[8], "1");
      for (std::size_t column = 9; column < 14; ++column) {
        EXPECT_EQ(row[column], row[column - 7]);
      }
    }
    EXPECT_EQ(rows[k * 500 + 499][1], "2019-05-15");
    // Daily volatility of the closes against the ticker's yearly sigma; the estimate's standard
    // error is about 3 per cent.
    const double yearlyVolatility = std::sqrt(sumOfSquares / 499 * 252);
    // Annualised with 252 trading days. For example, the sigma of 0.14 for FMI accepts an estimate
    // from 0.105 to 0.175.
    EXPECT_NEAR(yearlyVolatility, ticker.sigma, 0.25 * ticker.sigma);
  }
}

TEST_F(SyntheticMarket, DailySpreadFollowsTheHalfNormalOfTheSpreadFactor) {
  generateFantasyCSV("ssot.csv", 500);
  double sum = 0.0;
  const std::vector<std::vector<std::string>> rows = readRows("ssot.csv");
  for (const std::vector<std::string>& row : rows) {
    // The relative excess of the high over the larger of open and close, summed over all 5000
    // rows.
    sum += parseDouble(row[3]) / std::max(parseDouble(row[2]), parseDouble(row[5])) - 1;
  }
  // E|z| * 0.012 = 0.009575; the standard error over 5000 days is about 0.0001.
  EXPECT_NEAR(sum / static_cast<double>(rows.size()), 0.012 * std::sqrt(2 / std::numbers::pi),
              0.0006);
}

TEST_F(SyntheticMarket, OneDayGivesTheStartPriceOfEachTicker) {
  generateFantasyCSV("ssot.csv", 1);
  const std::vector<std::vector<std::string>> rows = readRows("ssot.csv");
  ASSERT_EQ(rows.size(), 10u);
  for (std::size_t k = 0; k < TICKERS.size(); ++k) {
    EXPECT_EQ(rows[k][0], TICKERS[k].symbol);
    EXPECT_EQ(rows[k][1], "2018-01-01");
    EXPECT_EQ(rows[k][2], TICKERS[k].startPrice);
    EXPECT_EQ(rows[k][5], TICKERS[k].startPrice);
  }
}

TEST_F(SyntheticMarket, CreatesMissingFoldersAndReplacesOldContent) {
  generateFantasyCSV("workspace/new/ssot.csv", 3);
  EXPECT_EQ(readRows("workspace/new/ssot.csv").size(), 30u);
  writeWholeFile("old.csv", std::string(100000, 'x'));
  // Two days of ten tickers must give 20 rows once the 100000-byte old text has been written over.
  generateFantasyCSV("old.csv", 2);
  EXPECT_EQ(readRows("old.csv").size(), 20u);
}

TEST_F(SyntheticMarket, TwoRunsGiveDifferentMarkets) {
  // Unseeds the generators the fixture seeded, so the two runs draw different numbers.
  random_testing::seedLocalGenerators(std::nullopt);
  generateFantasyCSV("a.csv", 20);
  generateFantasyCSV("b.csv", 20);
  EXPECT_NE(readWholeFile("a.csv"), readWholeFile("b.csv"));
}

TEST_F(SyntheticMarket, UnwritablePathRaisesFileError) {
  // A plain file with the folder's name makes the target directory impossible to create.
  writeWholeFile("plain", "not a folder");
  EXPECT_THROW(generateFantasyCSV("plain/ssot.csv", 2), FileError);
}

}  // namespace
}  // namespace velmora
