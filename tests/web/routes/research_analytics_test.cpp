/*
 * Tests the research-analytics helpers: which closes a sparkline picks, the watchlist figures and
 * answers, how price texts are read from a cached price tree, aligning a symbol's closes to
 * baseline dates, term-structure ratios, the research answer, and the per-symbol moving-average
 * answer. The file-local helpers build each tree through CachedPricesBuilder from RowTexts. They
 * also build the matching expected JSON from the same rows, so a test can compare an answer's
 * echoed data with what was stored. Each test builds its own tree.
 */
#include "web/routes/research_analytics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Text of one stored price row, where "null" marks a missing value; open, high and low have
// defaults so most rows give only a date and a close.
struct RowTexts {
  std::string date;
  std::string close;
  std::string open = "1";
  std::string high = "2";
  std::string low = "0.5";
};

// Expected JSON of a row as an answer echoes it: adjclose repeats close, and dividend, split and
// volume are fixed, the same values cacheRow stores.
Json priceRow(const RowTexts& row) {
  return Json{{"adjclose", row.close}, {"close", row.close}, {"date", row.date},
              {"dividend", "0"},       {"high", row.high},   {"low", row.low},
              {"open", row.open},      {"split", "1"},       {"volume", "100"}};
}

// Stores the same fixed dividend, split and volume as priceRow, so symbolEntry of the rows equals
// what addSymbol wrote.
PriceRow cacheRow(const RowTexts& row) {
  PriceRow cached;
  cached.date = row.date;
  cached.open = row.open;
  cached.high = row.high;
  cached.low = row.low;
  cached.close = row.close;
  cached.adjclose = row.close;
  cached.dividend = "0";
  cached.split = "1";
  cached.volume = "100";
  return cached;
}

// Adds a run of `rows` of `symbol` to the tree, in place of the symbol's rows before.
void addSymbol(CachedPrices& tree, const std::string& symbol, const std::vector<RowTexts>& rows) {
  CachedPricesBuilder builder(std::move(tree));
  builder.startRun(symbol);
  for (const RowTexts& row : rows) {
    builder.append(cacheRow(row));
  }
  tree = builder.finish();
}

// The cache tree entry the rows stand for.
Json symbolEntry(const std::string& symbol, const std::vector<RowTexts>& rows) {
  Json prices = Json::array();
  for (const RowTexts& row : rows) {
    prices.push_back(priceRow(row));
  }
  return Json{{"name", symbol}, {"prices", prices}};
}

// Reads a JSON array as doubles so whole sequences compare with EXPECT_EQ.
std::vector<double> numbers(const Json& array) {
  return array.get<std::vector<double>>();
}

std::vector<double> repeated(std::size_t count, double value) {
  return std::vector<double>(count, value);
}

std::vector<double> concat(std::vector<double> head, const std::vector<double>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Each window maps to 25 indices, k*(window-1)/24 for k = 0..24, rounded with halves away from
// zero; window 0 gives none and window 1 gives 25 zeros. For window 252, k = 1 gives 251/24 =
// 10.46, so 10.
TEST(SparklineIndices, RoundsHalvesAwayFromZero) {
  struct Case {
    std::size_t window;
    std::vector<std::size_t> expected;
  };
  // For window 3 the index is 2k/24: k = 0..5 round to 0, k = 6..17 to 1 and k = 18..24 to 2.
  std::vector<std::size_t> threeCloses(25, 0);
  for (std::size_t k = 6; k < 25; ++k) {
    threeCloses[k] = k < 18 ? 1 : 2;  // 2k/24 = 0.5 at k = 6 and 1.5 at k = 18
  }
  // For window 2 the index is k/24, which reaches 0.5 at k = 12 and rounds up to 1 from there.
  std::vector<std::size_t> twoCloses(25, 0);
  for (std::size_t k = 12; k < 25; ++k) {
    twoCloses[k] = 1;
  }
  std::vector<std::size_t> identity;
  for (std::size_t k = 0; k < 25; ++k) {
    identity.push_back(k);
  }
  const std::vector<Case> cases = {
      {0, {}},
      {1, std::vector<std::size_t>(25, 0)},
      {2, twoCloses},
      {3, threeCloses},
      {25, identity},
      {252, {0,   10,  21,  31,  42,  52,  63,  73,  84,  94,  105, 115, 126,
             136, 146, 157, 167, 178, 188, 199, 209, 220, 230, 241, 251}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sparklineIndices(c.window), c.expected) << "window " << c.window;
  }
}

// Each case gives price as the last close, ann as last/first - 1, std as the population deviation
// of the returns times sqrt(252), and series as the closes at the sparkline indices of the window.
TEST(WatchlistItem, FiguresOfShortWindows) {
  struct Case {
    std::string name;
    std::vector<double> closes;
    double price;
    double ann;
    double volatility;
    std::vector<double> series;
  };
  const double yearRoot = std::sqrt(252.0);
  const std::vector<Case> cases = {
      {"no close", {}, 0.0, 0.0, 0.0, {}},
      {"one close", {5.0}, 5.0, 0.0, 0.0, repeated(25, 5.0)},
      {"two closes", {4.0, 6.0}, 6.0, 0.5, 0.0, concat(repeated(12, 4.0), repeated(13, 6.0))},
      // Returns 0.1 and -0.1: population deviation 0.1.
      {"three closes",
       {100.0, 110.0, 99.0},
       99.0,
       -0.01,
       0.1 * yearRoot,
       concat(concat(repeated(6, 100.0), repeated(12, 110.0)), repeated(7, 99.0))},
      // The window starts at 0: no return over it, and the return dividing by 0 is dropped.
      {"zero first close",
       {0.0, 2.0, 4.0},
       4.0,
       0.0,
       0.0,
       concat(concat(repeated(6, 0.0), repeated(12, 2.0)), repeated(7, 4.0))},
      // Returns -1 and (dropped) and 1: deviation 1.
      {"zero inside", {1.0, 0.0, 2.0, 4.0}, 4.0, 3.0, yearRoot, {1, 1, 1, 1, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 2, 2, 2, 2, 2, 2,
                                                                 2, 2, 4, 4, 4, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json item = watchlistItem("SYM", c.closes);
    EXPECT_EQ(item["symbol"], "SYM");
    EXPECT_DOUBLE_EQ(item["price"].get<double>(), c.price);
    EXPECT_NEAR(item["ann"].get<double>(), c.ann, 1e-15);
    EXPECT_NEAR(item["std"].get<double>(), c.volatility, 1e-12);
    EXPECT_EQ(numbers(item["series"]), c.series);
  }
}

// The window is the last 252 closes, 300 - 252 + 1 = 49 to 300; series[1] is index round(251/24) =
// 10, so close 59, and series[12] is round(125.5) = 126, so close 175.
TEST(WatchlistItem, UsesOnlyTheLast252Closes) {
  std::vector<double> closes;
  for (int i = 1; i <= 300; ++i) {
    closes.push_back(i);
  }
  const Json item = watchlistItem("UP", closes);
  // The window holds the closes 49 .. 300.
  EXPECT_DOUBLE_EQ(item["price"].get<double>(), 300.0);
  EXPECT_DOUBLE_EQ(item["ann"].get<double>(), 300.0 / 49.0 - 1.0);
  const std::vector<double> series = numbers(item["series"]);
  ASSERT_EQ(series.size(), 25u);
  EXPECT_EQ(series.front(), 49.0);
  EXPECT_EQ(series[1], 59.0);
  EXPECT_EQ(series[12], 175.0);
  EXPECT_EQ(series.back(), 300.0);
  EXPECT_GT(item["std"].get<double>(), 0.0);
}

// B's null row is dropped, leaving closes 10 and 12: ann 12/10 - 1 = 0.2 and a two-close series. A
// has no close at all and gets zero figures with an empty series, keys sorted.
TEST(WatchlistAnswer, LeavesOutNullClosesAndKeepsSymbolOrder) {
  CachedPrices tree;
  addSymbol(tree, "B", {{"2020-01-01", "10"}, {"2020-01-02", "null"}, {"2020-01-03", "12"}});
  addSymbol(tree, "A", {{"2020-01-01", "null"}, {"2020-01-02", "null"}});
  const Json answer = watchlistAnswer(tree, {"B", "A"});
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0]["symbol"], "B");
  EXPECT_DOUBLE_EQ(answer[0]["price"].get<double>(), 12.0);
  EXPECT_DOUBLE_EQ(answer[0]["ann"].get<double>(), 0.2);
  EXPECT_EQ(numbers(answer[0]["series"]), concat(repeated(12, 10.0), repeated(13, 12.0)));
  EXPECT_EQ(toJsonText(answer[1]), R"({"ann":0.0,"price":0.0,"series":[],"std":0.0,"symbol":"A"})");

  EXPECT_EQ(toJsonText(watchlistAnswer(CachedPrices{}, {})), "[]");
}

// A close that is neither a number nor "null" raises ConversionError and is not skipped like a
// null.
TEST(WatchlistAnswer, RaisesTheConversionErrorForACloseThatIsNotANumber) {
  CachedPrices tree;
  addSymbol(tree, "X", {{"2020-01-01", "ten"}});
  EXPECT_THROW(watchlistAnswer(tree, {"X"}), ConversionError);
}

// The second row carries the same text in close, open, high and low, so each reader below parses
// it: readCloses, readBaseline, getAlignedClose and watchlistAnswer.
TEST(PriceTexts, ReadWithWhiteSpaceAroundTheNumberAsThePriceStoreDoes) {
  struct Case {
    std::string text;
    double number;
  };
  const std::vector<Case> cases = {
      {" 12.5", 12.5}, {"12.5 ", 12.5}, {"\t12.5\r", 12.5}, {"  -3e2  ", -300}, {"+7", 7},
  };
  for (const Case& c : cases) {
    CachedPrices tree;
    addSymbol(tree, "X", {{"2020-01-01", "1"}, {"2020-01-02", c.text, c.text, c.text, c.text}});
    EXPECT_THAT(readCloses(findCachedSymbol(tree, "X").value()).closes, ElementsAre(1.0, c.number))
        << c.text;
    const BaselineSeries baseline = readBaseline(tree, "X");
    EXPECT_THAT(baseline.open, ElementsAre(1.0, c.number)) << c.text;
    EXPECT_THAT(getAlignedClose(tree, "X", {"2020-01-02"}), ElementsAre(c.number)) << c.text;
    EXPECT_DOUBLE_EQ(watchlistAnswer(tree, {"X"})[0]["price"].get<double>(), c.number) << c.text;
  }
  // Trailing junk, inner spaces, blank or empty text and a comma decimal all fail to convert.
  for (const std::string text : {"12.5x", "1 2", " ", "", "12,5"}) {
    CachedPrices tree;
    addSymbol(tree, "X", {{"2020-01-01", text}});
    EXPECT_THROW(watchlistAnswer(tree, {"X"}), ConversionError) << "'" << text << "'";
  }
}

// The null on the second date aligns as 0, the later of two rows on one date wins (31, not 30),
// and a date outside masterDates is ignored.
TEST(ResearchAlignment, FillsMissingDatesWithZeroAndKeepsTheLastRowOfADate) {
  CachedPrices tree;
  addSymbol(tree, "SIG",
            {{"2020-01-01", "10"},
             {"2020-01-02", "null"},
             {"2020-01-03", "30"},
             {"2020-01-03", "31"},
             {"2020-01-09", "99"}});
  const std::vector<std::string> masterDates = {"2020-01-01", "2020-01-02", "2020-01-03"};
  EXPECT_THAT(getAlignedClose(tree, "SIG", masterDates), ElementsAre(10.0, 0.0, 31.0));
  // An unknown symbol or an empty tree gives an empty vector, not one zero per master date.
  EXPECT_TRUE(getAlignedClose(tree, "NONE", masterDates).empty());
  EXPECT_TRUE(getAlignedClose(CachedPrices{}, "SIG", masterDates).empty());
}

// Each entry is first/second where second > 0, else NaN; a NaN divisor fails the test too. A zero
// numerator over 4 gives 0.
TEST(ResearchAlignment, RatioIsNaNWhereTheDivisorIsNotPositive) {
  const double nan = std::nan("");
  const std::vector<double> ratio = termStructureRatio({10, 4, 6, 8, 0}, {5, 0, -2, nan, 4});
  ASSERT_EQ(ratio.size(), 5u);
  EXPECT_DOUBLE_EQ(ratio[0], 2.0);
  EXPECT_TRUE(std::isnan(ratio[1]));
  EXPECT_TRUE(std::isnan(ratio[2]));
  EXPECT_TRUE(std::isnan(ratio[3]));
  EXPECT_DOUBLE_EQ(ratio[4], 0.0);

  // Divisors missing past the end of the second vector give NaN; the result always has the first
  // vector's length.
  const std::vector<double> unknownSecond = termStructureRatio({1, 2, 3}, {});
  ASSERT_EQ(unknownSecond.size(), 3u);
  for (const double value : unknownSecond) {
    EXPECT_TRUE(std::isnan(value));
  }
  EXPECT_TRUE(termStructureRatio({}, {1, 2}).empty());
}

// The row with a null close is skipped whole, so its "x" texts are never parsed and raise nothing.
TEST(ResearchAnswer, SkipsRowsWithoutACloseAndWritesNaNRatios) {
  CachedPrices tree;
  addSymbol(tree, "BASE",
            {{"2020-01-01", "100", "99", "101", "98"},
             {"2020-01-02", "null", "x", "x", "x"},
             {"2020-01-03", "102", "100", "103", "97"},
             {"2020-01-06", "104", "101", "105", "96"}});
  addSymbol(tree, "S2", {{"2020-01-01", "1"}, {"2020-01-03", "2"}, {"2020-01-06", "3"}});
  const BaselineSeries baseline = readBaseline(tree, "BASE");
  EXPECT_THAT(baseline.dates, ElementsAre("2020-01-01", "2020-01-03", "2020-01-06"));
  EXPECT_THAT(baseline.open, ElementsAre(99.0, 100.0, 101.0));
  EXPECT_THAT(baseline.high, ElementsAre(101.0, 103.0, 105.0));
  EXPECT_THAT(baseline.low, ElementsAre(98.0, 97.0, 96.0));
  EXPECT_THAT(baseline.close, ElementsAre(100.0, 102.0, 104.0));

  const std::vector<double> sig1 = getAlignedClose(tree, "S2", baseline.dates);
  const std::vector<double> sig2 = getAlignedClose(tree, "GONE", baseline.dates);
  const Json answer = researchAnswer(baseline, "S2", sig1, "GONE", sig2);
  // Closes 1, 2, 3: mean 2, population deviation sqrt(2/3).
  const double z = 1.0 / std::sqrt(2.0 / 3.0);
  const std::vector<double> zScores = numbers(answer["signal1"]["z_score"]);
  ASSERT_EQ(zScores.size(), 3u);
  EXPECT_NEAR(zScores[0], -z, 1e-12);
  EXPECT_NEAR(zScores[1], 0.0, 1e-12);
  EXPECT_NEAR(zScores[2], z, 1e-12);

  // A symbol with no closes gives empty close and z_score arrays rather than an error.
  EXPECT_EQ(toJsonText(answer["signal2"]), R"({"close":[],"symbol":"GONE","z_score":[]})");
  // The second signal is empty, so every ratio is NaN and is written as the string "NaN"; the
  // slash in the name is escaped.
  EXPECT_EQ(toJsonText(answer["signal3"]),
            R"j({"name":"Term Structure Ratio (S2\/GONE)","ratio":["NaN","NaN","NaN"]})j");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(toJsonText(answer["dates"]), R"(["2020-01-01","2020-01-03","2020-01-06"])");
}

TEST(ResearchAnswer, BaselineOfAnUnknownOrAllNullSymbolIsEmpty) {
  CachedPrices tree;
  addSymbol(tree, "NULLS", {{"2020-01-01", "null"}});
  EXPECT_TRUE(readBaseline(tree, "NULLS").dates.empty());
  EXPECT_TRUE(readBaseline(tree, "NONE").dates.empty());
  EXPECT_TRUE(readBaseline(CachedPrices{}, "NULLS").dates.empty());

  // With a non-null close the other fields are parsed, so an unreadable open raises
  // ConversionError.
  addSymbol(tree, "BAD", {{"2020-01-01", "10", "open?"}});
  EXPECT_THROW(readBaseline(tree, "BAD"), ConversionError);
}

// A leading null-close row precedes the closes 1..n dated "day1".."dayn"; answers drop it from
// dates and closes but echo it in the stored data.
std::vector<RowTexts> risingRows(int closes) {
  std::vector<RowTexts> rows;
  rows.push_back({"1999-12-31", "null"});
  for (int i = 1; i <= closes; ++i) {
    rows.push_back({"day" + std::to_string(i), std::to_string(i)});
  }
  return rows;
}

CachedPrices risingTree(int closes) {
  CachedPrices tree;
  addSymbol(tree, "UP", risingRows(closes));
  return tree;
}

// For each window w, entries from w on follow j + 1 - (w - 1)/2, and entries 0..w-1 all equal
// entry w. For w = 20, entry 20 is 21 - 9.5 = 11.5, and so are entries 0 to 19.
TEST(SymbolAnalytics, BackFillsEachAverageWithItsEntryAtTheWindow) {
  const CachedPrices tree = risingTree(201);
  const Json answer = symbolAnalyticsAnswer("UP", findCachedSymbol(tree, "UP").value());
  EXPECT_EQ(answer["symbol"], "UP");
  EXPECT_EQ(answer["data"], symbolEntry("UP", risingRows(201)));
  ASSERT_EQ(answer["dates"].size(), 201u);
  EXPECT_EQ(answer["dates"][0], "day1");

  // Closes 1 .. 201: from entry w - 1 on, entry j averages j - w + 2 .. j + 1.
  struct Window {
    std::string key;
    int length;
  };
  for (const Window& window :
       {Window{"sma_20", 20}, Window{"sma_50", 50}, Window{"sma_200", 200}}) {
    SCOPED_TRACE(window.key);
    const std::vector<double> sma = numbers(answer[window.key]);
    ASSERT_EQ(sma.size(), 201u);
    const double backFill = window.length + 1 - (window.length - 1) / 2.0;
    for (int j = 0; j < window.length; ++j) {
      EXPECT_EQ(sma[j], sma[window.length]) << j;
    }
    EXPECT_NEAR(sma[window.length], backFill, 1e-9);
    for (int j = window.length; j < 201; ++j) {
      EXPECT_NEAR(sma[j], j + 1 - (window.length - 1) / 2.0, 1e-9) << j;
    }
  }
}

// Up to 200 closes the answer throws runtime_error with exactly this text; 201 closes, as in the
// test above, answer.
TEST(SymbolAnalytics, FailsWithTheColumnErrorForAtMost200Closes) {
  for (const int closes : {0, 20, 21, 200}) {
    const CachedPrices tree = risingTree(closes);
    try {
      symbolAnalyticsAnswer("UP", findCachedSymbol(tree, "UP").value());
      ADD_FAILURE() << closes << " closes answered";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "opIndex[][]: column length error") << closes;
    }
  }
}

// findCachedSymbol gives an empty optional for an absent symbol or an empty tree.
TEST(SymbolAnalytics, FindsOnlyCachedSymbols) {
  const CachedPrices tree = risingTree(3);
  EXPECT_TRUE(findCachedSymbol(tree, "UP").has_value());
  EXPECT_FALSE(findCachedSymbol(tree, "NONE").has_value());
  EXPECT_FALSE(findCachedSymbol(CachedPrices{}, "UP").has_value());
}

}  // namespace
}  // namespace velmora
