/*
 * Tests the backtest strategies Discretionary, BuyAndHold, Quorl, RankedQuorl and Rebalance on
 * synthetic markets. Each market is written as a price cache file and loaded into an Engine. The
 * AlgorithmsTest fixture turns PriceSeries into CSV rows with cacheText, builds the engine in
 * engineOn and keeps the series, so its helpers work out expected closes from the series rather
 * than from the engine under test. Each test runs one strategy, captures the lines it prints, then
 * checks the ledger Buffer epoch by epoch, the journal's fills and the returned score snapshots.
 * Parameterized suites repeat one set of checks over several strategies and markets, and a ranked
 * run spelled out with single engine calls is compared with RankedQuorl bit for bit; engineOn must
 * run before any helper that reads m_engine or m_market.
 */
#include "backtest/algorithms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "backtest/buffer.h"
#include "backtest/engine.h"
#include "backtest/price_lookup.h"
#include "backtest/price_store_rows.h"
#include "math/filters.h"
#include "math/matrix.h"
#include "math/optimization.h"
#include "platform/common.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "tests/support/score_params.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

using testing::builtInScoreParams;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every fixed date in the tests goes through this; makeDate turns a year, month and day of month
// into the Date that the engine and the helpers use.
Date day(int year, unsigned month, unsigned dayOfMonth) {
  return makeDate(year, month, dayOfMonth);
}

// One symbol's closes on consecutive calendar days from `first`; NaN leaves the day out.
// `dividends`, when given, holds the dividend of each day; `closeTexts` a close written as that
// text on day t instead (a row that is no close: "0", "-3", "nan", "1e999").
struct PriceSeries {
  std::string symbol;
  // Day of index 0: index t of closes, dividends and closeTexts all stand for the day first + t.
  Date first;
  std::vector<double> closes;
  // May be shorter than closes or empty; cacheText writes a dividend of 0 for each day past its
  // end.
  std::vector<double> dividends;
  // Keyed by day index; an entry makes cacheText write a row even when the close at that index is
  // NaN, and closeOn reads it back with strtod.
  std::map<int, std::string> closeTexts;
};

// Calls closeOfDay for t = 0 to days - 1 in order; the result has no dividends and no close texts,
// so its NaN closes are its only days without a row.
PriceSeries series(const std::string& symbol, Date first, int days,
                   const std::function<double(int)>& closeOfDay) {
  PriceSeries result{symbol, first, {}, {}, {}};
  for (int t = 0; t < days; ++t) {
    result.closes.push_back(closeOfDay(t));
  }
  return result;
}

// Same close on every day, so every day has a row: constant("R", HISTORY_START, 3, 10) gives rows
// of 10 on 2019-01-01, 01-02 and 01-03.
PriceSeries constant(const std::string& symbol, Date first, int days, double close) {
  return series(symbol, first, days, [close](int) { return close; });
}

// Seventeen significant digits let any double parse back to the same value, so the cache carries
// the series' closes exactly; 0.1 prints as 0.10000000000000001.
std::string number(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// Builds the cache text series by series, day by day; each row reads symbol, ISO date, the close
// four times, 1000, the dividend, 1, the close four times again, 1000. For example constant("A",
// 2020-01-01, 1, 10) gives "A,2020-01-01,10,10,10,10,1000,0,1,10,10,10,10,1000".
std::string cacheText(const std::vector<PriceSeries>& all) {
  std::string text;
  for (const PriceSeries& one : all) {
    for (std::size_t t = 0; t < one.closes.size(); ++t) {
      const auto written = one.closeTexts.find(static_cast<int>(t));
      // A NaN close without a text is a day with no row at all; a text always yields a row, even
      // the text "nan".
      if (std::isnan(one.closes[t]) && written == one.closeTexts.end()) {
        continue;
      }
      // The text replaces the number verbatim, so the engine sees rows such as "0" or "1e999" that
      // closeOn later treats as holding no close.
      const std::string close =
          written == one.closeTexts.end() ? number(one.closes[t]) : written->second;
      const std::string prices = close + "," + close + "," + close + "," + close;
      // Days past the end of dividends pay nothing.
      const std::string dividend = t < one.dividends.size() ? number(one.dividends[t]) : "0";
      text += one.symbol + "," + toIsoString(addDays(one.first, static_cast<int>(t))) + "," +
              prices + ",1000," + dividend + ",1," + prices + ",1000\n";
    }
  }
  return text;
}

// getline splits on newlines and drops the final one, so "x\n\n" gives {"x", ""}: output that ends
// in a blank line shows as an empty last element, which several tests check.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    lines.push_back(line);
  }
  return lines;
}

// Runs `action` and returns the lines it wrote to standard output.
std::vector<std::string> capturedLines(const std::function<void()>& action) {
  ::testing::internal::CaptureStdout();
  // If the action threw, the captured text would never be read back; the runs that may fail catch
  // their exceptions inside the action.
  action();
  return splitLines(::testing::internal::GetCapturedStdout());
}

// Signed count of calendar days, negative when `to` lies before `from`; from 2019-01-01 to
// 2020-01-01 it is 365.
int daysBetween(Date from, Date to) {
  return static_cast<int>((std::chrono::sys_days{to} - std::chrono::sys_days{from}).count());
}

// Holds one Engine and the market it was built from; the helpers derive expected ledger values
// from m_market, apart from the engine's own lookups.
class AlgorithmsTest : public testing::TempDirTest {
 protected:
  // Overwrites ssot.csv and replaces any previous engine, so a second call starts a new account on
  // a new market; the engine stores into prices.db.
  Engine& engineOn(const std::vector<PriceSeries>& all) {
    m_market = all;
    writeWholeFile("ssot.csv", cacheText(all));
    m_engine = std::make_unique<Engine>("ssot.csv", "prices.db");
    return *m_engine;
  }

  // Linear search: the first series with the symbol wins, and nullptr comes back for a symbol
  // outside the market.
  const PriceSeries* seriesOf(const std::string& symbol) const {
    for (const PriceSeries& one : m_market) {
      if (one.symbol == symbol) {
        return &one;
      }
    }
    return nullptr;
  }

  // The close of the symbol's row on the day; NaN without one, or when the row holds no close
  // (0, below 0, NaN, infinite).
  double closeOn(const std::string& symbol, Date date) const {
    const PriceSeries* one = seriesOf(symbol);
    // An unknown symbol gets index -1, so the range check below returns NaN before the null
    // pointer could be read.
    const int t = one == nullptr ? -1 : daysBetween(one->first, date);
    if (t < 0 || t >= static_cast<int>(one->closes.size())) {
      return std::nan("");
    }
    // strtod reads a text as a number column would be read: "1e999" becomes infinity, "nan" NaN
    // and "-0" negative zero, all rejected by the check below just as 0 and -3 are.
    const double close = one->closeTexts.contains(t)
                             ? std::strtod(one->closeTexts.at(t).c_str(), nullptr)
                             : one->closes[static_cast<std::size_t>(t)];
    return std::isfinite(close) && close > 0 ? close : std::nan("");
  }

  // The latest usable close on or before the day; NaN before the first.
  double lastKnownClose(const std::string& symbol, Date date) const {
    const PriceSeries* one = seriesOf(symbol);
    // Walks back one day at a time and stops at the series' first day, so a date before it, or an
    // unknown symbol, returns NaN.
    for (Date d = date; one != nullptr && d >= one->first; d = addDays(d, -1)) {
      const double close = closeOn(symbol, d);
      if (!std::isnan(close)) {
        return close;
      }
    }
    return std::nan("");
  }

  // The day of the symbol's last row.
  Date lastRowOf(const std::string& symbol) const {
    const PriceSeries* one = seriesOf(symbol);
    // The symbol must be in the market, since the pointer is used without a check; a row counts
    // even when its text holds no close, such as "0".
    for (auto t = static_cast<int>(one->closes.size()) - 1; t >= 0; --t) {
      if (!std::isnan(one->closes[static_cast<std::size_t>(t)]) || one->closeTexts.contains(t)) {
        return addDays(one->first, t);
      }
    }
    // Reached only when the series has no row at all.
    return one->first;
  }

  // Every day: equity = cash + dividends + units x last usable close.
  void expectEquityOfCashDividendsAndHoldings() {
    const Buffer& buffer = ledger();
    // Checks every recorded epoch, from the first simulated day to the last.
    for (std::uint64_t epoch = 0; epoch < buffer.Epoch(); ++epoch) {
      // Timestamps are Unix seconds of the day, turned back into a Date for the close lookups.
      const Date date = fromUnixSeconds(static_cast<std::int64_t>(buffer.GetTimestamp(epoch)));
      double expected = 0;
      for (std::uint64_t row = 0; row < buffer.Names().size(); ++row) {
        const std::string& name = buffer.Names()[row];
        const double value = buffer.Value(row, epoch);
        // Cash and received dividends count at face value; Deposit and any other account entity
        // count for nothing.
        if (name == "Cash" || name == "Dividend") {
          expected += value;
        } else if (!isAccountEntity(name) && value > 0) {
          // lastKnownClose lets a symbol without a row that day count at its latest earlier close,
          // which is how GetEquity is expected to value it.
          expected += value * lastKnownClose(name, date);
        }
      }
      const double equity = m_engine->GetEquity(date, price_column::CLOSE);
      // Relative tolerance: for an equity of 10000 the two may differ by 1e-5.
      ASSERT_NEAR(equity, expected, 1e-9 * std::fabs(expected)) << toIsoString(date);
    }
  }

  // The days with a filled buy or sale, in order.
  std::vector<Date> tradeDays() const {
    std::vector<Date> days;
    // Each event is one buy with its date; its sellMatches carry the dates on which parts of it
    // were sold, so both sides are gathered.
    for (const Event& event : m_engine->GetJournal().Events()) {
      days.push_back(parseIsoDate(event.date));
      for (const Match& match : event.sellMatches) {
        days.push_back(parseIsoDate(match.sellDate));
      }
    }
    // Sorted and deduplicated, so a day with several fills appears once.
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
  }

  const Buffer& ledger() { return m_engine->GetBuffer(); }

  // Level is the entity's value after the last simulated day.
  double level(const std::string& entity) { return ledger().Level(entity); }

  // The value of an entity at the end of a simulated day.
  double valueOn(const std::string& entity, Date date) {
    const Buffer& buffer = ledger();
    // Epochs are matched on their exact Unix-second timestamp, so the date must be a day the
    // engine simulated.
    const auto timestamp = static_cast<std::uint64_t>(toUnixSeconds(date));
    for (std::uint64_t epoch = 0; epoch < buffer.Epoch(); ++epoch) {
      if (buffer.GetTimestamp(epoch) == timestamp) {
        // History with a count of 1 gives the single value recorded at that epoch.
        return buffer.History(entity, epoch, 1).at(0);
      }
    }
    // Fails the test without stopping it; the NaN returned then makes any comparison with it fail
    // too.
    ADD_FAILURE() << "no epoch for " << toIsoString(date);
    return std::nan("");
  }

  // The symbols the ledger tracks, in the order they were first bought.
  std::vector<std::string> heldSymbols() {
    std::vector<std::string> symbols = ledger().Entities();
    // The first three entities are Dividend, Deposit and Cash, as the Discretionary tests check,
    // so the account must hold all three.
    symbols.erase(symbols.begin(), symbols.begin() + 3);
    return symbols;
  }

  // Null until engineOn; every helper that reads the ledger or the journal needs it.
  std::unique_ptr<Engine> m_engine;
  // The series behind the current engine, read by seriesOf and the close helpers.
  std::vector<PriceSeries> m_market;
};

// Dates only, in the snapshots' order, for ElementsAre checks.
std::vector<Date> snapshotDates(const std::vector<QuorlScoreSnapshot>& snapshots) {
  std::vector<Date> dates;
  for (const QuorlScoreSnapshot& snapshot : snapshots) {
    dates.push_back(snapshot.date);
  }
  return dates;
}

// Runs in 2020 start 365 daily rows after this day, enough history for the 250-close windows the
// score checks read.
const Date HISTORY_START = day(2019, 1, 1);
constexpr int HISTORY_DAYS = 500;  // 2019-01-01 to 2020-05-14

// ---------------------------------------------------------------------------------------------
// Discretionary

class DiscretionaryTest : public AlgorithmsTest {
 protected:
  void SetUp() override {
    AlgorithmsTest::SetUp();
    // A closes at 20 + t on day t of January 2020.
    engineOn({series("A", day(2020, 1, 1), 20, [](int t) { return 20.0 + t; })});
  }
};

// The schedule pairs each date with one row of symbols and one Matrix of quantities: buy 10 A on
// 01-02, add 500 through the CASH row on 01-03, sell 3 A on 01-04, place 0 on 01-05.
TEST_F(DiscretionaryTest, ReplaysUnitsCashAndExitsOnTheirDates) {
  const std::vector<std::string> lines = capturedLines([&] {
    Discretionary(*m_engine, 1000, day(2020, 1, 1), day(2020, 1, 10),
                  {{"A"}, {"CASH"}, {"A"}, {"A"}},
                  {Matrix(std::vector<double>{10}), Matrix(std::vector<double>{500}),
                   Matrix(std::vector<double>{-3}), Matrix(std::vector<double>{0})},
                  {day(2020, 1, 2), day(2020, 1, 3), day(2020, 1, 4), day(2020, 1, 5)}, "units");
  });

  // 10 units at 21 on the 2nd, 3 sold at 23 on the 4th, an exit of 0 on the 5th.
  EXPECT_DOUBLE_EQ(valueOn("A", day(2020, 1, 2)), 10);
  // Ten units at the 01-02 close of 21 cost 210 of the 1000 deposit.
  EXPECT_DOUBLE_EQ(valueOn("Cash", day(2020, 1, 2)), 1000 - 210);
  // The CASH row raises Cash, and Deposit too: 1000 becomes 1500 on 01-03.
  EXPECT_DOUBLE_EQ(valueOn("Cash", day(2020, 1, 3)) - valueOn("Cash", day(2020, 1, 2)), 500);
  EXPECT_DOUBLE_EQ(valueOn("Deposit", day(2020, 1, 2)), 1000);
  EXPECT_DOUBLE_EQ(valueOn("Deposit", day(2020, 1, 3)), 1500);
  EXPECT_DOUBLE_EQ(valueOn("A", day(2020, 1, 4)), 7);
  // Cash after the sale: 790 + 500 + 3 x 23 = 1359.
  EXPECT_DOUBLE_EQ(valueOn("Cash", day(2020, 1, 4)), 1000 - 210 + 500 + 3 * 23);
  EXPECT_DOUBLE_EQ(level("A"), 7);
  // The run ends on its end day even though the schedule's last entry is on 01-05.
  EXPECT_EQ(m_engine->CurrentDate(), day(2020, 1, 10));
  // Entities in their order of creation: the three account rows, then A at its first buy; CASH
  // adds no entity.
  EXPECT_EQ(ledger().Entities(), (std::vector<std::string>{"Dividend", "Deposit", "Cash", "A"}));

  // At least the entry line, the timing line and a trailing blank line; order messages may sit
  // between them.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "[ALGORITHMS: Discretionary] entry. ");
  EXPECT_TRUE(
      std::regex_match(lines[lines.size() - 2],
                       std::regex(R"(\[ALGORITHMS: Discretionary\] Finish Timing: \S+ ms)")))
      << lines[lines.size() - 2];
  // The output ends in a blank line, which splitLines turns into an empty last element.
  EXPECT_EQ(lines.back(), "");
}

// One row of three entries on 01-02 at a close of 21, placed left to right: buy 4 (cash 916), add
// 100 (cash 1016), sell 1 (cash 1037), leaving 3 units of A.
TEST_F(DiscretionaryTest, RowsPlaceEveryQuantityInListOrder) {
  Discretionary(*m_engine, 1000, day(2020, 1, 1), day(2020, 1, 3), {{"A", "CASH", "A"}},
                {Matrix(std::vector<double>{4, 100, -1})}, {day(2020, 1, 2)}, "units");

  EXPECT_DOUBLE_EQ(level("A"), 3);
  EXPECT_DOUBLE_EQ(level("Cash"), 1000 - 4 * 21 + 100 + 21);
  EXPECT_DOUBLE_EQ(level("Deposit"), 1100);
}

// Only the "units" type places orders: with "weights" the same schedule changes nothing, yet the
// run still steps through every day.
TEST_F(DiscretionaryTest, OtherScheduleTypesPlaceNothingButRunToTheEnd) {
  Discretionary(*m_engine, 1000, day(2020, 1, 1), day(2020, 1, 8), {{"A"}, {"CASH"}},
                {Matrix(std::vector<double>{10}), Matrix(std::vector<double>{500})},
                {day(2020, 1, 2), day(2020, 1, 3)}, "weights");

  EXPECT_EQ(m_engine->CurrentDate(), day(2020, 1, 8));
  // Eight epochs for 01-01 through 01-08: the end day itself is recorded.
  EXPECT_EQ(ledger().Epoch(), 8u);
  EXPECT_EQ(ledger().Entities(), (std::vector<std::string>{"Dividend", "Deposit", "Cash"}));
  EXPECT_DOUBLE_EQ(level("Cash"), 1000);
  EXPECT_DOUBLE_EQ(level("Deposit"), 1000);
}

TEST_F(DiscretionaryTest, StartOnOrAfterTheEndStillReplaysTheSchedule) {
  // The first row lies before the start and is placed on it; the second moves past the end.
  Discretionary(*m_engine, 1000, day(2020, 1, 10), day(2020, 1, 5), {{"A"}, {"A"}},
                {Matrix(std::vector<double>{5}), Matrix(std::vector<double>{2})},
                {day(2020, 1, 1), day(2020, 1, 12)}, "units");

  // The row dated 01-01 fills on the start day 01-10 at its close of 29.
  EXPECT_DOUBLE_EQ(valueOn("A", day(2020, 1, 10)), 5);
  // The row dated 01-12 fills at 31, two days past the end, and the run stops there.
  EXPECT_DOUBLE_EQ(valueOn("A", day(2020, 1, 12)), 7);
  // 1000 - 145 - 62 = 793.
  EXPECT_DOUBLE_EQ(level("Cash"), 1000 - 5 * 29 - 2 * 31);
  EXPECT_EQ(m_engine->CurrentDate(), day(2020, 1, 12));
  // Three epochs: 01-10, 01-11 and 01-12.
  EXPECT_EQ(ledger().Epoch(), 3u);
}

// With a deposit of 100, buying 1000 A at 20 is refused for want of cash, selling 1 A before any
// is held finds nothing to sell, and only the buy of 2 at 22 on 01-03 fills.
TEST_F(DiscretionaryTest, RefusedOrdersShowOnlyInTheLinesAndTheRunGoesOn) {
  const std::vector<std::string> lines = capturedLines([&] {
    Discretionary(*m_engine, 100, day(2020, 1, 1), day(2020, 1, 4), {{"A"}, {"A"}, {"A"}},
                  {Matrix(std::vector<double>{1000}), Matrix(std::vector<double>{-1}),
                   Matrix(std::vector<double>{2})},
                  {day(2020, 1, 1), day(2020, 1, 2), day(2020, 1, 3)}, "units");
  });

  EXPECT_DOUBLE_EQ(level("A"), 2);
  // 100 - 44 = 56: the refused orders moved no money.
  EXPECT_DOUBLE_EQ(level("Cash"), 100 - 2 * 22);
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("[PositionEntry] TooPoor: Date=2020-01-01")));
  EXPECT_THAT(lines,
              ::testing::Contains(HasSubstr("[PositionExit] TickNotFound: Date=2020-01-02")));
}

// Two quantities against one symbol: reading the second symbol throws OutOfRangeError from inside
// the run.
TEST_F(DiscretionaryTest, ARowWithMoreQuantitiesThanSymbolsIsAnOutOfRangeRead) {
  EXPECT_THROW(Discretionary(*m_engine, 1000, day(2020, 1, 1), day(2020, 1, 3), {{"A"}},
                             {Matrix(std::vector<double>{1, 2})}, {day(2020, 1, 2)}, "units"),
               OutOfRangeError);
}

// ---------------------------------------------------------------------------------------------
// BuyAndHold

struct BuyAndHoldCase {
  // Also the test name's suffix, through PrintTo and the name generator of the instantiation.
  const char* name;
  Date start;
  // The day of the buy and its close; none when nothing is bought.
  std::optional<Date> buyDay;
  // Expected fill price; left at 0 when buyDay is empty.
  double close = 0;
};

// gtest prints a parameter through PrintTo in failure messages; printing the name keeps them
// short.
void PrintTo(const BuyAndHoldCase& param, std::ostream* out) {
  *out << param.name;
}

class BuyAndHoldTest : public AlgorithmsTest,
                       public ::testing::WithParamInterface<BuyAndHoldCase> {};

// With a weight of 1.0 on a deposit of 10000, 98 % of it (9800) buys units at the first usable
// close, leaving 200 in cash: at 40 that is 245 units.
TEST_P(BuyAndHoldTest, InvestsNinetyEightPercentOfTheDepositAtTheFirstCloseOnOrAfterTheStart) {
  // B lists on Monday 2020-01-06 at 40, closes at 50 on Tuesday, at 0 (no close) on Wednesday,
  // has no row on Thursday and closes at 49 on Friday 01-10, its last row.
  PriceSeries b = series("B", day(2020, 1, 6), 5,
                         [](int t) { return t == 3 ? std::nan("") : (t == 4 ? 49.0 : 40.0); });
  // Overrides day 1's close of 40.
  b.closes[1] = 50;
  // Day 2 keeps a close of 40 in closes, but the row is written as "0", a row without a close.
  b.closeTexts[2] = "0";
  engineOn({b});

  const std::vector<std::string> lines = capturedLines([&] {
    BuyAndHold(*m_engine, 10000, GetParam().start, day(2020, 1, 20), {"B"},
               Matrix(std::vector<double>{1.0}));
  });

  const BuyAndHoldCase& param = GetParam();
  const std::vector<Event>& events = m_engine->GetJournal().Events();
  // The case decides between exactly one fill and none.
  if (param.buyDay) {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].date, toIsoString(*param.buyDay));
    // Exact comparison: the fill price is the close as written in the cache.
    EXPECT_EQ(events[0].price, param.close);
    EXPECT_DOUBLE_EQ(level("B"), 9800 / param.close);
    EXPECT_DOUBLE_EQ(level("Cash"), 200);
    // Until the buy the account is all cash.
    for (Date date = param.start; date < *param.buyDay; date = addDays(date, 1)) {
      EXPECT_EQ(valueOn("Cash", date), 10000.0) << toIsoString(date);
    }
  } else {
    EXPECT_TRUE(events.empty());
    EXPECT_DOUBLE_EQ(level("Cash"), 10000);
  }
  EXPECT_EQ(m_engine->CurrentDate(), day(2020, 1, 20));
  // No order line is printed, so the entry and exit lines are the whole output.
  EXPECT_THAT(lines,
              ElementsAre("[ALGORITHMS: BuyAndHold] entry. ", "[ALGORITHMS: BuyAndHold] exit. "));
}

// From 01-08 the row of 0 and the missing row of 01-09 both defer the buy, which fills on 01-10 at
// 49; from 01-11 no close follows, so nothing is bought.
INSTANTIATE_TEST_SUITE_P(
    StartDays, BuyAndHoldTest,
    ::testing::Values(BuyAndHoldCase{"OnTheFirstRow", day(2020, 1, 6), day(2020, 1, 6), 40},
                      BuyAndHoldCase{"BeforeTheSymbolLists", day(2020, 1, 1), day(2020, 1, 6), 40},
                      BuyAndHoldCase{"OnALaterRow", day(2020, 1, 7), day(2020, 1, 7), 50},
                      BuyAndHoldCase{"OnACloseOfZeroAndADayWithoutARow", day(2020, 1, 8),
                                     day(2020, 1, 10), 49},
                      BuyAndHoldCase{"AfterTheLastRow", day(2020, 1, 11), std::nullopt}),
    [](const ::testing::TestParamInfo<BuyAndHoldCase>& info) { return info.param.name; });

// Two symbols with a one-entry weight matrix buy nothing and leave the cash whole.
TEST_F(AlgorithmsTest, BuyAndHoldBuysNothingForSeveralSymbolsOrAnUnknownOne) {
  engineOn({constant("B", day(2020, 1, 1), 10, 50), constant("C", day(2020, 1, 1), 10, 25)});

  BuyAndHold(*m_engine, 10000, day(2020, 1, 2), day(2020, 1, 5), {"B", "C"},
             Matrix(std::vector<double>{1.0}));
  EXPECT_EQ(heldSymbols(), std::vector<std::string>{});
  EXPECT_DOUBLE_EQ(level("Cash"), 10000);

  // A symbol without a close is never bought: no order is placed, none is refused.
  const std::vector<std::string> lines = capturedLines([&] {
    BuyAndHold(*m_engine, 10000, day(2020, 1, 2), day(2020, 1, 5), {"NONE"},
               Matrix(std::vector<double>{1.0}));
  });
  EXPECT_EQ(heldSymbols(), std::vector<std::string>{});
  EXPECT_DOUBLE_EQ(level("Cash"), 10000);
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("[Position"))));
}

// ---------------------------------------------------------------------------------------------
// Quorl

TEST_F(AlgorithmsTest, QuorlStartsOnTheDayAfterTheStart) {
  engineOn({constant("R", HISTORY_START, HISTORY_DAYS, 10),
            constant("S", HISTORY_START, HISTORY_DAYS, 20)});

  std::vector<QuorlScoreSnapshot> snapshots;
  const std::vector<std::string> lines = capturedLines([&] {
    snapshots = Quorl(*m_engine, 1000, day(2020, 1, 1), day(2020, 1, 5), {"R", "S"},
                      builtInScoreParams(), 21);
  });

  EXPECT_THAT(snapshotDates(snapshots),
              ElementsAre(day(2020, 1, 2), day(2020, 1, 3), day(2020, 1, 4)));
  EXPECT_EQ(m_engine->CurrentDate(), day(2020, 1, 5));
  EXPECT_EQ(ledger().GetTimestamp(ledger().Epoch() - 1),
            static_cast<std::uint64_t>(toUnixSeconds(day(2020, 1, 5))));
  // Exactly the entry line, the timing line and a blank line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[ALGORITHMS: QUORL] entry. ");
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex(R"(\[ALGORITHMS: QUORL\] Finish Timing: \S+ ms)")))
      << lines[1];
  EXPECT_EQ(lines[2], "");
}

TEST_F(AlgorithmsTest, QuorlBuysTheSoftmaxWeightsOfNinetyEightPercentOfTheEquity) {
  engineOn({constant("R", HISTORY_START, HISTORY_DAYS, 10),
            constant("S", HISTORY_START, HISTORY_DAYS, 20)});

  // Start 01-01 and end 01-04 give snapshots for 01-02 and 01-03; with interval 21 only the first
  // of them rebalances.
  const std::vector<QuorlScoreSnapshot> snapshots = Quorl(
      *m_engine, 1000, day(2020, 1, 1), day(2020, 1, 4), {"R", "S"}, builtInScoreParams(), 21);

  // Constant closes: every signal is 0, so S scores 0.1 * 4 = 0.4 against the risk-free 0.5.
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0].assets, (std::vector<std::string>{"R", "S"}));
  ASSERT_EQ(snapshots[0].scores.size(), 2u);
  // The first asset, R, takes the risk-free score from the parameters.
  EXPECT_DOUBLE_EQ(snapshots[0].scores[0], 0.5);
  EXPECT_DOUBLE_EQ(snapshots[0].scores[1], 0.4);
  EXPECT_EQ(snapshots[1].scores, snapshots[0].scores);
  // Weights e^5 / (e^5 + e^4) and e^4 / (e^5 + e^4) of 980.
  const double riskFreeWeight = 1.0 / (1.0 + std::exp(-1.0));
  // At a softmax factor of 10, scores 0.5 and 0.4 give e^5 and e^4; divided through by e^5 that is
  // 1 / (1 + e^-1), about 0.731, so R holds about 980 x 0.731 / 10 = 71.6 units.
  EXPECT_NEAR(level("R"), 980 * riskFreeWeight / 10, 1e-9);
  EXPECT_NEAR(level("S"), 980 * (1 - riskFreeWeight) / 20, 1e-9);
  // The 2 % kept back: 1000 - 980 = 20.
  EXPECT_NEAR(level("Cash"), 20, 1e-9);
  // Nothing trades on the start day itself.
  EXPECT_DOUBLE_EQ(valueOn("Cash", day(2020, 1, 1)), 1000);
}

struct IntervalCase {
  const char* name;
  // Passed to Quorl as its rebalance interval.
  std::int32_t interval;
  std::vector<int> rebalanceDays;  // positions in the loop, from 0
};

void PrintTo(const IntervalCase& param, std::ostream* out) {
  *out << param.name;
}

class QuorlIntervalTest : public AlgorithmsTest,
                          public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(QuorlIntervalTest, RebalancesOnEveryIntervalAndRepeatsTheScoresBetween) {
  // S swings so that every day's scores differ.
  engineOn({constant("R", HISTORY_START, HISTORY_DAYS, 10),
            series("S", HISTORY_START, HISTORY_DAYS,
                   [](int t) { return 30.0 + 5.0 * std::sin(t / 3.0); })});
  const Date start = day(2020, 1, 1);
  // Snapshots cover start + 1 through start + 10, so snapshot k is the day start + k + 1.
  constexpr int LOOP_DAYS = 10;

  // The end lies LOOP_DAYS + 1 days after the start, since the day after the start is Quorl's
  // first and the end day is not traded.
  const std::vector<QuorlScoreSnapshot> snapshots =
      Quorl(*m_engine, 1000, start, addDays(start, LOOP_DAYS + 1), {"R", "S"}, builtInScoreParams(),
            GetParam().interval);
  ASSERT_EQ(snapshots.size(), static_cast<std::size_t>(LOOP_DAYS));

  const std::unordered_set<int> rebalances(GetParam().rebalanceDays.begin(),
                                           GetParam().rebalanceDays.end());
  // k starts at 1: day 0 always rebalances and has no predecessor to compare with.
  for (int k = 1; k < LOOP_DAYS; ++k) {
    const Date today = addDays(start, k + 1);
    const bool rebalanced = rebalances.contains(k);
    // Scores change exactly on rebalance days, since between them the last scores are carried
    // over; S's swings make each new score differ from the last.
    EXPECT_EQ(snapshots[k].scores != snapshots[k - 1].scores, rebalanced) << "day " << k;
    // The days between two rebalances share its lists rather than copies of them.
    EXPECT_EQ(&snapshots[k].scores.values() == &snapshots[k - 1].scores.values(), !rebalanced)
        << "day " << k;
    EXPECT_EQ(&snapshots[k].assets.values() == &snapshots[k - 1].assets.values(), !rebalanced)
        << "day " << k;
    // A rebalance sells and rebuys, which resets the cash to 2 % of the day's equity.
    EXPECT_EQ(valueOn("Cash", today) != valueOn("Cash", addDays(today, -1)), rebalanced)
        << "day " << k;
  }
}

// A negative interval is expected to act like its magnitude and 0 like 1, rebalancing daily; with
// 20 nothing after day 0 falls due within the ten days.
INSTANTIATE_TEST_SUITE_P(Intervals, QuorlIntervalTest,
                         ::testing::Values(IntervalCase{"Three", 3, {0, 3, 6, 9}},
                                           IntervalCase{"MinusThree", -3, {0, 3, 6, 9}},
                                           IntervalCase{"One", 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                                           IntervalCase{"Zero", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                                           IntervalCase{"Twenty", 20, {0}}),
                         [](const ::testing::TestParamInfo<IntervalCase>& info) {
                           return info.param.name;
                         });

// An empty asset list ends the run after its first step: no snapshot, the engine one day past the
// start, and no timing line.
TEST_F(AlgorithmsTest, QuorlWithoutAssetsReturnsAtOnce) {
  engineOn({constant("R", HISTORY_START, HISTORY_DAYS, 10)});

  std::vector<QuorlScoreSnapshot> snapshots;
  const std::vector<std::string> lines = capturedLines([&] {
    snapshots =
        Quorl(*m_engine, 1000, day(2020, 1, 1), day(2020, 1, 9), {}, builtInScoreParams(), 3);
  });

  EXPECT_TRUE(snapshots.empty());
  EXPECT_EQ(m_engine->CurrentDate(), day(2020, 1, 2));
  EXPECT_THAT(lines, ElementsAre("[ALGORITHMS: QUORL] entry. "));
}

// ---------------------------------------------------------------------------------------------
// RankedQuorl

class RankedQuorlTest : public AlgorithmsTest {
 protected:
  void SetUp() override {
    AlgorithmsTest::SetUp();
    // growing(rate) compounds daily, 10 x (1 + rate)^t, so FAST at 0.02 more than doubles every 36
    // days (1.02^36 is about 2.04).
    auto growing = [](double rate) {
      return [rate](int t) { return 10.0 * std::pow(1.0 + rate, t); };
    };
    // DOWN falls, SAFE and FLAT stay flat, SLOW and FAST rise; DOWN, as the universe's first
    // symbol, is the one given the risk-free score.
    engineOn({series("DOWN", HISTORY_START, HISTORY_DAYS, growing(-0.002)),
              constant("SAFE", HISTORY_START, HISTORY_DAYS, 100),
              constant("FLAT", HISTORY_START, HISTORY_DAYS, 50),
              series("SLOW", HISTORY_START, HISTORY_DAYS, growing(0.01)),
              series("FAST", HISTORY_START, HISTORY_DAYS, growing(0.02))});
  }

  // The symbols ordered on the first day: those bought, then the one refused for want of cash
  // (the whole equity is invested, so the last order can miss by a rounding error).
  std::vector<std::string> orderedOnFirstDay(const std::vector<std::string>& lines) {
    // Entities after the account rows, in first-buy order.
    std::vector<std::string> ordered = heldSymbols();
    // Captures the asset of a refused buy so it counts among the selected.
    const std::regex refused(R"(\[PositionEntry\] TooPoor: Date=\S+ Asset=(\S+) .*)");
    for (const std::string& line : lines) {
      std::smatch match;
      if (std::regex_match(line, match, refused)) {
        ordered.push_back(match[1]);
      }
    }
    return ordered;
  }

  // Order matters: its first entry, DOWN, takes the risk-free score.
  const std::vector<std::string> m_universe{"DOWN", "SAFE", "FLAT", "SLOW", "FAST"};
};

// Unlike Quorl, the ranked run trades from its start day: 01-01 through 01-04 for an end of 01-05.
// It prints no entry line, only a closing timing line.
TEST_F(RankedQuorlTest, StartsOnTheStartDay) {
  std::vector<QuorlScoreSnapshot> snapshots;
  const std::vector<std::string> lines = capturedLines([&] {
    snapshots = RankedQuorl(*m_engine, 1000, day(2020, 1, 1), day(2020, 1, 5), "SAFE", m_universe,
                            builtInScoreParams(), 2, 21);
  });

  EXPECT_THAT(snapshotDates(snapshots),
              ElementsAre(day(2020, 1, 1), day(2020, 1, 2), day(2020, 1, 3), day(2020, 1, 4)));
  EXPECT_EQ(m_engine->CurrentDate(), day(2020, 1, 5));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(
      std::regex_match(lines.back(), std::regex(R"(\[ALGORITHMS: RankedQuorl\] Timing: \S+ ms)")))
      << lines.back();
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("entry"))));
}

TEST_F(RankedQuorlTest, SnapshotsShowTheUniverseScores) {
  const std::vector<QuorlScoreSnapshot> snapshots =
      RankedQuorl(*m_engine, 1000, day(2020, 1, 1), day(2020, 1, 2), "SAFE", m_universe,
                  builtInScoreParams(), 2, 21);

  ASSERT_EQ(snapshots.size(), 1u);
  // The snapshot lists the whole universe in its own order, not the selection.
  EXPECT_EQ(snapshots[0].assets, m_universe);
  ASSERT_EQ(snapshots[0].scores.size(), 5u);
  // The universe's first symbol takes the risk-free score; constant closes score 0.4.
  EXPECT_DOUBLE_EQ(snapshots[0].scores[0], 0.5);
  EXPECT_DOUBLE_EQ(snapshots[0].scores[1], 0.4);
  EXPECT_DOUBLE_EQ(snapshots[0].scores[2], 0.4);
  // FAST grows faster than SLOW, so it must score higher, and both above the risk-free 0.5.
  EXPECT_GT(snapshots[0].scores[4], snapshots[0].scores[3]);
  EXPECT_GT(snapshots[0].scores[3], 0.5);
}

struct SelectionCase {
  const char* name;
  // Empty when no symbol is risk-free.
  std::string riskFree;
  // Count of ranked symbols taken after the risk-free one; 0 or less takes none.
  std::int32_t topN;
  // Expected order of the first day's buys, with a refused buy last.
  std::vector<std::string> selected;
};

void PrintTo(const SelectionCase& param, std::ostream* out) {
  *out << param.name;
}

class RankedSelectionTest : public RankedQuorlTest,
                            public ::testing::WithParamInterface<SelectionCase> {};

// Only the first day's orders are read, so one trading day (01-01 to 01-02) is enough.
TEST_P(RankedSelectionTest, TradesTheRiskFreeSymbolThenTheBestScored) {
  const SelectionCase& selection = GetParam();
  const std::vector<std::string> lines = capturedLines([&] {
    RankedQuorl(*m_engine, 1000, day(2020, 1, 1), day(2020, 1, 2), selection.riskFree, m_universe,
                builtInScoreParams(), selection.topN, 21);
  });

  EXPECT_EQ(orderedOnFirstDay(lines), selection.selected);
}

// FAST and SLOW score above the risk-free 0.5, which DOWN takes as the universe's first symbol;
// FLAT scores 0.4.
INSTANTIATE_TEST_SUITE_P(
    Selections, RankedSelectionTest,
    ::testing::Values(SelectionCase{"TopTwo", "SAFE", 2, {"SAFE", "FAST", "SLOW"}},
                      SelectionCase{"TopThree", "SAFE", 3, {"SAFE", "FAST", "SLOW", "DOWN"}},
                      SelectionCase{"TopTen", "SAFE", 10, {"SAFE", "FAST", "SLOW", "DOWN", "FLAT"}},
                      SelectionCase{"TopNone", "SAFE", 0, {"SAFE"}},
                      SelectionCase{"NegativeTop", "SAFE", -2, {"SAFE"}},
                      SelectionCase{"NoRiskFree", "", 2, {"FAST", "SLOW"}},
                      SelectionCase{"AnotherRiskFreeSymbol", "FLAT", 1, {"FLAT", "FAST"}}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

// A start on the end day gives the ranked run no day to trade, yet it still prints its timing
// line; Quorl started after its end prints entry, timing and a blank line. Both runs share one
// engine and one capture.
TEST_F(RankedQuorlTest, StartOnOrAfterTheEndGivesNoSnapshotButTheTimingLine) {
  std::vector<QuorlScoreSnapshot> ranked;
  std::vector<QuorlScoreSnapshot> fixed;
  const std::vector<std::string> lines = capturedLines([&] {
    ranked = RankedQuorl(*m_engine, 1000, day(2020, 1, 5), day(2020, 1, 5), "SAFE", m_universe,
                         builtInScoreParams(), 2, 21);
    fixed = Quorl(*m_engine, 1000, day(2020, 1, 9), day(2020, 1, 5), {"SAFE", "FAST"},
                  builtInScoreParams(), 21);
  });

  EXPECT_TRUE(ranked.empty());
  EXPECT_TRUE(fixed.empty());
  // The ranked run's single line comes first, then Quorl's three.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("[ALGORITHMS: RankedQuorl] Timing: "));
  EXPECT_EQ(lines[1], "[ALGORITHMS: QUORL] entry. ");
  EXPECT_THAT(lines[2], ::testing::StartsWith("[ALGORITHMS: QUORL] Finish Timing: "));
  EXPECT_EQ(lines[3], "");
}

// An empty universe returns before anything is printed; the engine stands on the start day, so no
// day was stepped.
TEST_F(RankedQuorlTest, AnEmptyUniverseReturnsAtOnce) {
  std::vector<QuorlScoreSnapshot> snapshots;
  const std::vector<std::string> lines = capturedLines([&] {
    snapshots = RankedQuorl(*m_engine, 1000, day(2020, 1, 1), day(2020, 1, 9), "SAFE", {},
                            builtInScoreParams(), 2, 21);
  });

  EXPECT_TRUE(snapshots.empty());
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(m_engine->CurrentDate(), day(2020, 1, 1));
}

// ---------------------------------------------------------------------------------------------
// Rebalance

class RebalanceTest : public AlgorithmsTest {
 protected:
  // A closes at 10, B at 20 + t on day t of January 2020; `gap` sets one day of B to
  // `gapClose` (NaN: no row).
  void marketWithGap(std::optional<int> gap, double gapClose = std::nan("")) {
    // B's day t is 2020-01-01 + t, so its close on 01-04 is 23.
    PriceSeries b = series("B", day(2020, 1, 1), 20, [](int t) { return 20.0 + t; });
    if (gap) {
      // A NaN here removes the row; a number such as 0 writes a row that holds no close.
      b.closes[static_cast<std::size_t>(*gap)] = gapClose;
    }
    engineOn({constant("A", day(2020, 1, 1), 20, 10), b});
  }

  // Weights of 0.5 and 0.25 leave a quarter of the spendable money in cash on each rebalance.
  void run(std::int32_t interval) {
    Rebalance(*m_engine, 1000, day(2020, 1, 1), day(2020, 1, 9), {"A", "B"},
              Matrix(std::vector<double>{0.5, 0.25}), interval);
  }
};

// Interval 2 rebalances every third day: 01-01, 01-04 and 01-07.
TEST_F(RebalanceTest, BuysTheWeightsAndRebuysEveryIntervalPlusOneDays) {
  marketWithGap(std::nullopt);
  const std::vector<std::string> lines = capturedLines([&] { run(2); });

  // 0.5 x 1000 / 10 = 50 units of A, and 0.25 x 1000 / 20 = 12.5 of B.
  EXPECT_DOUBLE_EQ(valueOn("A", day(2020, 1, 1)), 50);
  EXPECT_DOUBLE_EQ(valueOn("B", day(2020, 1, 1)), 12.5);
  // 01-03 is no rebalance day, so B's units are unchanged.
  EXPECT_DOUBLE_EQ(valueOn("B", day(2020, 1, 3)), 12.5);
  // Day 3: equity 250 + 500 + 12.5 * 23 = 1037.5.
  EXPECT_DOUBLE_EQ(valueOn("A", day(2020, 1, 4)), 1037.5 * 0.5 / 10);
  EXPECT_DOUBLE_EQ(valueOn("B", day(2020, 1, 4)), 1037.5 * 0.25 / 23);
  // Held from 01-04 through 01-06, then rebought on 01-07 at a new close.
  EXPECT_DOUBLE_EQ(valueOn("B", day(2020, 1, 6)), valueOn("B", day(2020, 1, 4)));
  EXPECT_NE(valueOn("B", day(2020, 1, 7)), valueOn("B", day(2020, 1, 6)));
  EXPECT_EQ(m_engine->CurrentDate(), day(2020, 1, 9));
  // Just entry and timing, with no blank line, unlike Quorl.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[ALGORITHMS: Rebalance] entry. ");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[ALGORITHMS: Rebalance\] Timing: \S+ ms)")))
      << lines[1];
}

TEST_F(RebalanceTest, AHoldingWithoutACloseStaysWhileTheOthersRebalanceOnTime) {
  marketWithGap(3, 0.0);  // B closes at 0 on 2020-01-04, the first rebalance day: no sale
  const std::vector<std::string> lines = capturedLines([&] { run(2); });

  // Day 4: A's 500 sold and half of the 750 that can be spent rebought; B stays held.
  EXPECT_DOUBLE_EQ(valueOn("A", day(2020, 1, 4)), 750 * 0.5 / 10);
  EXPECT_DOUBLE_EQ(valueOn("B", day(2020, 1, 4)), 12.5);
  // 750 - 375 = 375.
  EXPECT_DOUBLE_EQ(valueOn("Cash", day(2020, 1, 4)), 375);
  // No retry on day 5; day 7 sells both: 375 cash + 375 of A + 12.5 of B at 26.
  EXPECT_DOUBLE_EQ(valueOn("A", day(2020, 1, 5)), valueOn("A", day(2020, 1, 4)));
  // Cash is untouched on 01-05 and 01-06, so the sale of B that could not happen is not retried
  // before the next rebalance day.
  EXPECT_DOUBLE_EQ(valueOn("Cash", day(2020, 1, 6)), 375);
  // 375 + 375 + 12.5 x 26 = 1075 is the equity rebalanced on 01-07.
  EXPECT_DOUBLE_EQ(valueOn("A", day(2020, 1, 7)), 1075 * 0.5 / 10);
  EXPECT_DOUBLE_EQ(valueOn("B", day(2020, 1, 7)), 1075 * 0.25 / 26);
  // A holding without a close is left alone silently: no order line at all.
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("[Position"))));
}

// With no assets the run still steps to the end but prints only its entry line.
TEST_F(RebalanceTest, WithoutAssetsItRunsToTheEndWithoutTiming) {
  marketWithGap(std::nullopt);
  const std::vector<std::string> lines = capturedLines([&] {
    Rebalance(*m_engine, 1000, day(2020, 1, 1), day(2020, 1, 9), {}, Matrix(std::vector<double>{}),
              2);
  });

  EXPECT_EQ(m_engine->CurrentDate(), day(2020, 1, 9));
  EXPECT_THAT(lines, ElementsAre("[ALGORITHMS: Rebalance] entry. "));
}

// ---------------------------------------------------------------------------------------------
// Weekday-only data with dividends

// Thursday 2020-01-09 is a holiday: no symbol has a row.
const Date HOLIDAY = day(2020, 1, 9);
// Paid on each listed Monday of January 2020 by S, per unit held.
constexpr double MONDAY_DIVIDEND = 1.5;

// sys_days converts the Date so chrono can name its weekday.
bool isWeekend(Date date) {
  const std::chrono::weekday weekday{std::chrono::sys_days{date}};
  return weekday == std::chrono::Saturday || weekday == std::chrono::Sunday;
}

// The series without rows on weekends and on the holiday.
PriceSeries weekdaysOnly(PriceSeries all) {
  for (std::size_t t = 0; t < all.closes.size(); ++t) {
    const Date date = addDays(all.first, static_cast<int>(t));
    if (isWeekend(date) || date == HOLIDAY) {
      all.closes[t] = std::nan("");
    }
  }
  return all;
}

// R closes at 10, S swings and pays a dividend every Monday of January 2020, T grows.
std::vector<PriceSeries> weekdayMarket() {
  PriceSeries s = series("S", HISTORY_START, HISTORY_DAYS,
                         [](int t) { return 30.0 + 5.0 * std::sin(t / 3.0); });
  // One entry per day, all 0, before the Mondays are set.
  s.dividends.assign(s.closes.size(), 0.0);
  for (const Date monday :
       {day(2020, 1, 6), day(2020, 1, 13), day(2020, 1, 20), day(2020, 1, 27)}) {
    // Index of the Monday in S's days: 2020-01-06 is 370 days after 2019-01-01.
    const auto offset =
        (std::chrono::sys_days{monday} - std::chrono::sys_days{HISTORY_START}).count();
    s.dividends[static_cast<std::size_t>(offset)] = MONDAY_DIVIDEND;
  }
  // R is listed first, which the score runs treat as the risk-free symbol.
  return {weekdaysOnly(constant("R", HISTORY_START, HISTORY_DAYS, 10)), weekdaysOnly(s),
          weekdaysOnly(series("T", HISTORY_START, HISTORY_DAYS,
                              [](int t) { return 20.0 * std::pow(1.001, t); }))};
}

struct WeekdayRun {
  const char* name;
  // Runs the algorithm so that its first trading day is `first`.
  std::function<void(Engine&, Date first, Date end)> run;
  // The share of the spendable equity that a rebalance invests.
  double investedShare;
};

void PrintTo(const WeekdayRun& param, std::ostream* out) {
  *out << param.name;
}

class WeekdayRunTest : public AlgorithmsTest, public ::testing::WithParamInterface<WeekdayRun> {
 protected:
  // Every case of the suite starts from the weekday market.
  void SetUp() override {
    AlgorithmsTest::SetUp();
    engineOn(weekdayMarket());
  }

  // Runs from `first` to `end` and returns the lines written.
  std::vector<std::string> runFrom(Date first, Date end) {
    // The capture wraps the run only, not the assertions.
    return capturedLines([&] { GetParam().run(*m_engine, first, end); });
  }

  // The days with a filled buy, in order.
  std::vector<Date> buyDays() {
    std::vector<Date> days;
    // Only consecutive repeats are dropped, so this relies on the journal listing events in date
    // order; as each event is a buy, the days are the rebalance days.
    for (const Event& event : m_engine->GetJournal().Events()) {
      const Date date = parseIsoDate(event.date);
      if (days.empty() || days.back() != date) {
        days.push_back(date);
      }
    }
    return days;
  }

  // The held quantities at the day's closes.
  double holdingsOn(Date date) {
    double value = 0;
    for (const std::string& symbol : heldSymbols()) {
      const double quantity = valueOn(symbol, date);
      // Sold-out symbols keep a quantity of 0 and are skipped.
      if (quantity > 0) {
        value += quantity * m_engine->GetPrice(symbol, date, price_column::CLOSE, PriceMode::Exact);
      }
    }
    return value;
  }
};

// Quorl and RankedQuorl use interval 3 and Rebalance interval 2, so all three fall due every third
// day.
TEST_P(WeekdayRunTest, ARebalanceOnADayWithoutRowsWaitsForTheNextTradingDayAndCountsFromIt) {
  struct Case {
    const char* name;
    Date first;
    std::vector<Date> rebalances;
  };
  // Every third day counted from the last rebalance; a Saturday, a Sunday or the holiday moves
  // the rebalance to the next weekday with rows.
  const std::vector<Case> cases = {
      {"FromAWednesday",
       day(2020, 1, 1),
       {day(2020, 1, 1), day(2020, 1, 6), day(2020, 1, 10), day(2020, 1, 13), day(2020, 1, 16),
        day(2020, 1, 20), day(2020, 1, 23), day(2020, 1, 27), day(2020, 1, 30)}},
      {"FromASaturday",
       day(2020, 1, 4),
       {day(2020, 1, 6), day(2020, 1, 10), day(2020, 1, 13), day(2020, 1, 16), day(2020, 1, 20),
        day(2020, 1, 23), day(2020, 1, 27), day(2020, 1, 30)}},
  };
  // Both cases run on the one engine in turn, each checked against the journal right after its own
  // run.
  for (const Case& c : cases) {
    // FromAWednesday: 01-01, then 01-04 falls on a Saturday and moves to Monday 01-06; three days
    // later is the holiday 01-09, so Friday 01-10; counting from there gives 01-13.
    const std::vector<std::string> lines = runFrom(c.first, day(2020, 1, 31));
    EXPECT_EQ(buyDays(), c.rebalances) << c.name;
    // No order is refused, nor is any line about a position printed.
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("[Position"))))
        << c.name << ": no order refused";
  }
}

TEST_P(WeekdayRunTest, OrdersAreSizedOnTheEquityWithoutTheDividends) {
  const std::vector<std::string> lines = runFrom(day(2020, 1, 1), day(2020, 1, 31));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("TooPoor"))));

  const std::vector<Date> rebalances = buyDays();
  ASSERT_FALSE(rebalances.empty());
  for (const Date date : rebalances) {
    // Holdings at that day's own closes.
    const double holdings = holdingsOn(date);
    const double cash = valueOn("Cash", date);
    // S's Monday payments of 1.5 per unit pile up in the Dividend row, which no rebalance spends.
    const double dividends = valueOn("Dividend", date);
    // The invested share is measured against cash plus holdings, Dividend left out: 0.75 for
    // Rebalance, whose weights sum to 0.75, 0.98 for Quorl, all of it for RankedQuorl.
    EXPECT_NEAR(holdings / (cash + holdings), GetParam().investedShare, 1e-9) << toIsoString(date);
    // The equity still counts the dividends received.
    EXPECT_NEAR(m_engine->GetEquity(date, price_column::CLOSE), cash + dividends + holdings, 1e-9)
        << toIsoString(date);
  }
  // The dividends end above the 2 % the fixed-list run keeps back.
  const Date last = rebalances.back();
  EXPECT_GT(valueOn("Dividend", last), 0.02 * m_engine->GetEquity(last, price_column::CLOSE));
}

// Quorl starts one day before `first` since it trades from the day after its start; the other two
// trade from their start day.
INSTANTIATE_TEST_SUITE_P(
    Algorithms, WeekdayRunTest,
    ::testing::Values(WeekdayRun{"Quorl",
                                 [](Engine& engine, Date first, Date end) {
                                   Quorl(engine, 1000, addDays(first, -1), end, {"R", "S", "T"},
                                         builtInScoreParams(), 3);
                                 },
                                 0.98},
                      WeekdayRun{"RankedQuorl",
                                 [](Engine& engine, Date first, Date end) {
                                   RankedQuorl(engine, 1000, first, end, "R", {"R", "S", "T"},
                                               builtInScoreParams(), 2, 3);
                                 },
                                 1.0},
                      WeekdayRun{"Rebalance",
                                 [](Engine& engine, Date first, Date end) {
                                   Rebalance(engine, 1000, first, end, {"S", "T"},
                                             Matrix(std::vector<double>{0.5, 0.25}), 2);
                                 },
                                 0.75}),
    [](const ::testing::TestParamInfo<WeekdayRun>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Weekend rows among weekday symbols: A, B, C and D have rows on weekdays, W on every day. On the
// holiday Monday 2020-01-27 only A and W have rows; on Tuesday 02-18 A, B and W, half of the
// five and more.

const Date FEW_ROWS_HOLIDAY = day(2020, 1, 27);
// On this Tuesday three of the five symbols have rows.
const Date HALF_ROWS_DAY = day(2020, 2, 18);
// Day count with both ends included, from 2019-01-01 to 2020-07-31.
const int WEEKEND_MARKET_DAYS = daysBetween(HISTORY_START, day(2020, 7, 31)) + 1;

std::vector<PriceSeries> weekendRowsMarket() {
  // Local variant of weekdaysOnly: besides weekends it drops the holiday row unless
  // tradesOnTheHoliday, and the half-rows day's row unless tradesOnTheHalfDay.
  const auto weekdaysOnly = [](PriceSeries one, bool tradesOnTheHoliday, bool tradesOnTheHalfDay) {
    for (std::size_t t = 0; t < one.closes.size(); ++t) {
      const Date date = addDays(one.first, static_cast<int>(t));
      if (isWeekend(date) || (date == FEW_ROWS_HOLIDAY && !tradesOnTheHoliday) ||
          (date == HALF_ROWS_DAY && !tradesOnTheHalfDay)) {
        one.closes[t] = std::nan("");
      }
    }
    return one;
  };
  // W goes through series alone, so it keeps rows on weekends.
  return {
      weekdaysOnly(series("A", HISTORY_START, WEEKEND_MARKET_DAYS,
                          [](int t) { return 10 * (1 + 0.05 * std::sin(t / 5.0)); }),
                   true, true),
      weekdaysOnly(series("B", HISTORY_START, WEEKEND_MARKET_DAYS,
                          [](int t) { return 20 * std::pow(1.001, t); }),
                   false, true),
      weekdaysOnly(series("C", HISTORY_START, WEEKEND_MARKET_DAYS,
                          [](int t) { return 30 * (1 + 0.1 * std::sin(t / 11.0)); }),
                   false, false),
      weekdaysOnly(series("D", HISTORY_START, WEEKEND_MARKET_DAYS,
                          [](int t) { return 40 * std::pow(0.9995, t); }),
                   false, false),
      series("W", HISTORY_START, WEEKEND_MARKET_DAYS, [](int t) { return 25 * (1 - 0.0003 * t); }),
  };
}

struct WeekendRun {
  const char* name;
  // Runs the algorithm so that its first day due is `first`, every 21 days.
  std::function<void(Engine&, Date first, Date end)> run;
};

void PrintTo(const WeekendRun& param, std::ostream* out) {
  *out << param.name;
}

class WeekendRowsTest : public AlgorithmsTest, public ::testing::WithParamInterface<WeekendRun> {
 protected:
  void SetUp() override {
    AlgorithmsTest::SetUp();
    engineOn(weekendRowsMarket());
  }
};

TEST_P(WeekendRowsTest, RebalancesOnlyOnDaysWithHalfTheListedClosesAndNeverEndsInTheWeekendSymbol) {
  std::string failure;
  const std::vector<std::string> lines = capturedLines([&] {
    // Catches inside the capture so the captured output is still read; the message is compared
    // with "" below.
    try {
      GetParam().run(*m_engine, day(2020, 1, 4), day(2020, 6, 30));
    } catch (const std::exception& error) {
      failure = error.what();
    }
  });
  ASSERT_EQ(failure, "") << "no exception";
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("[Position"))));

  // Due on Saturday 01-04, run on Monday 01-06; due on the holiday, run the day after; the day
  // with three of five closes is a trading day.
  EXPECT_EQ(tradeDays(), (std::vector<Date>{day(2020, 1, 6), day(2020, 1, 28), day(2020, 2, 18),
                                            day(2020, 3, 10), day(2020, 3, 31), day(2020, 4, 21),
                                            day(2020, 5, 12), day(2020, 6, 2), day(2020, 6, 23)}));
  // 01-06 plus 21 days is the holiday 01-27, where only 2 of 5 symbols have rows, so the trade
  // waits for 01-28; 21 days on is 02-18, where 3 of 5 suffice.
  for (const Date date : tradeDays()) {
    const double equity = m_engine->GetEquity(date, price_column::CLOSE);
    const double units = valueOn("W", date);
    // W's holding, valued at its own close that day, must stay under 40 % of the equity, though on
    // weekends it is the only symbol with a row.
    EXPECT_LT(units > 0 ? units * closeOn("W", date) : 0.0, 0.4 * equity) << toIsoString(date);
  }
  expectEquityOfCashDividendsAndHoldings();
}

// Quorl's first due day is the day after its start, hence addDays(first, -1); Rebalance's interval
// of 20 gives the same 21-day spacing as the score runs' 21.
INSTANTIATE_TEST_SUITE_P(
    Algorithms, WeekendRowsTest,
    ::testing::Values(WeekendRun{"Quorl",
                                 [](Engine& engine, Date first, Date end) {
                                   Quorl(engine, 10000, addDays(first, -1), end,
                                         {"A", "B", "C", "D", "W"}, builtInScoreParams(), 21);
                                 }},
                      WeekendRun{"RankedQuorl",
                                 [](Engine& engine, Date first, Date end) {
                                   RankedQuorl(engine, 10000, first, end, "A",
                                               {"A", "B", "C", "D", "W"}, builtInScoreParams(), 2,
                                               21);
                                 }},
                      WeekendRun{"Rebalance",
                                 [](Engine& engine, Date first, Date end) {
                                   Rebalance(engine, 10000, first, end, {"A", "B", "C", "D", "W"},
                                             Matrix(std::vector<double>{0.2, 0.2, 0.2, 0.2, 0.2}),
                                             20);
                                 }}),
    [](const ::testing::TestParamInfo<WeekendRun>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Universes that change: a weekday-only market where one symbol starts late, one pauses for 120
// days and one ends a year early

const Date CHANGING_FIRST_ROW = day(2019, 1, 1);
const Date CHANGING_LAST_ROW = day(2022, 12, 30);
const Date CHANGING_BEGIN = day(2020, 1, 1);
// Runs end on the market's last row day.
const Date CHANGING_END = day(2022, 12, 30);
const Date LATE_START = day(2020, 9, 1);
const Date GAP_START = day(2021, 3, 1);
// GAP has no rows for 120 calendar days from GAP_START.
constexpr int GAP_DAYS = 120;
const Date ENDS_LAST_ROW = day(2021, 12, 31);
constexpr int FULL_DIVIDEND_EVERY = 30;  // rows

// A weekday series over the market's days; `trades` says which of those days have a row.
PriceSeries changingSeries(const std::string& symbol, const std::function<double(int)>& closeOfDay,
                           const std::function<bool(Date)>& trades) {
  // Calendar days with both ends included, from the first to the last row date.
  const int days = daysBetween(CHANGING_FIRST_ROW, CHANGING_LAST_ROW) + 1;
  PriceSeries result = series(symbol, CHANGING_FIRST_ROW, days, closeOfDay);
  for (int t = 0; t < days; ++t) {
    const Date date = addDays(CHANGING_FIRST_ROW, t);
    // A day is dropped when it is a weekend or `trades` refuses it; `trades` sees the date, not
    // the index.
    if (isWeekend(date) || !trades(date)) {
      result.closes[static_cast<std::size_t>(t)] = std::nan("");
    }
  }
  return result;
}

std::vector<PriceSeries> changingMarket() {
  PriceSeries full = changingSeries(
      "FULL", [](int t) { return 50 * std::pow(1.0003, t) * (1 + 0.1 * std::sin(t / 23.0)); },
      [](Date) { return true; });
  full.dividends.assign(full.closes.size(), 0.0);
  int rows = 0;
  for (std::size_t t = 0; t < full.closes.size(); ++t) {
    // The counter rises only on days with a row, since && skips the increment otherwise, so every
    // 30th row pays 1 % of that row's close.
    if (!std::isnan(full.closes[t]) && ++rows % FULL_DIVIDEND_EVERY == 0) {
      full.dividends[t] = 0.01 * full.closes[t];
    }
  }
  // First day with rows again: 120 days after 2021-03-01.
  const Date gapEnd = addDays(GAP_START, GAP_DAYS);
  // The order fixes the indices badCloses uses: 0 FULL, 1 LATE, 2 GAP, 3 ENDS.
  std::vector<PriceSeries> market = {
      full,
      changingSeries(
          "LATE", [](int t) { return 30 * std::pow(1.0008, t) * (1 + 0.05 * std::sin(t / 13.0)); },
          [](Date date) { return date >= LATE_START; }),
      changingSeries(
          "GAP", [](int t) { return 80 * (1 + 0.05 * std::sin(t / 7.0)); },
          [gapEnd](Date date) { return date < GAP_START || date >= gapEnd; }),
      changingSeries(
          "ENDS", [](int t) { return 20 * std::pow(1.001, t); },
          [](Date date) { return date <= ENDS_LAST_ROW; }),
  };
  // Rows that are no close, one symbol a day through two weeks, and a lone 0 of the risk-free
  // symbol of the ranked runs.
  const std::vector<std::tuple<std::size_t, Date, std::string>> badCloses = {
      {0, day(2020, 6, 1), "0"},     {0, day(2020, 6, 2), "-3"},  {2, day(2020, 6, 3), "nan"},
      {2, day(2020, 6, 4), "1e999"}, {3, day(2020, 6, 5), "-0"},  {3, day(2021, 6, 7), "0"},
      {0, day(2021, 6, 8), "1e999"}, {1, day(2021, 6, 9), "nan"}, {1, day(2021, 6, 10), "-1e999"},
      {0, day(2021, 6, 11), "-2"},   {0, day(2022, 3, 15), "0"},
  };
  // Each text is stored at its day index and writes a row even on a day whose close was NaN.
  for (const auto& [symbol, date, text] : badCloses) {
    market[symbol].closeTexts[daysBetween(CHANGING_FIRST_ROW, date)] = text;
  }
  return market;
}

struct ChangingRun {
  const char* name;
  std::function<void(Engine&)> run;
  // Days from one rebalance to the next when each falls on a day with rows.
  int period;
  // The most cash a rebalance leaves, as a share of the equity without the dividends, on the
  // days on which the risk-free symbol has a close.
  std::optional<double> cashMargin;
  // The symbol whose close decides which cash bound applies; empty, or absent from the market,
  // when no symbol is priced as risk-free.
  std::string riskFree;
};

void PrintTo(const ChangingRun& param, std::ostream* out) {
  *out << param.name;
}

class ChangingUniverseTest : public AlgorithmsTest,
                             public ::testing::WithParamInterface<ChangingRun> {
 protected:
  void SetUp() override {
    AlgorithmsTest::SetUp();
    engineOn(changingMarket());
  }
};

TEST_P(ChangingUniverseTest, TradesAtEachDaysOwnCloseOnTimeFullyInvestedAndKeepsTheMoneyIdentity) {
  const ChangingRun& param = GetParam();
  std::string failure;
  const std::vector<std::string> lines = capturedLines([&] {
    try {
      param.run(*m_engine);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  });
  ASSERT_EQ(failure, "") << "no exception";
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("[Position"))))
      << "no order refused";

  // Rebalances on days with rows, one period apart but for a weekend, from the first day on.
  const std::vector<Date> trades = tradeDays();
  ASSERT_FALSE(trades.empty());
  // At most three days allow for a start that has to wait out a weekend.
  EXPECT_LE(daysBetween(CHANGING_BEGIN, trades.front()), 3);
  // The last trade lies at most one period plus a weekend before the end.
  EXPECT_LE(daysBetween(trades.back(), CHANGING_END), param.period + 2);
  for (std::size_t k = 0; k < trades.size(); ++k) {
    EXPECT_FALSE(isWeekend(trades[k])) << toIsoString(trades[k]);
    if (k > 0) {
      // Gaps of period, period + 1 or period + 2 days: a due day on a Saturday moves two days, on
      // a Sunday one.
      const int gap = daysBetween(trades[k - 1], trades[k]);
      EXPECT_GE(gap, param.period) << toIsoString(trades[k]);
      EXPECT_LE(gap, param.period + 2) << toIsoString(trades[k]);
    }
  }

  // Every fill at the close of its own day (as the store reads the 17 digits back, to the
  // last bits), but the sale of a symbol whose rows have ended: at the first rebalance after its
  // last row, at its last close.
  const auto firstTradeAfter = [&](Date date) {
    // upper_bound finds the first trade strictly after the date; a trade must exist after it,
    // since the iterator is dereferenced.
    return *std::upper_bound(trades.begin(), trades.end(), date);
  };
  int delistingSales = 0;
  // A sale dated after the symbol's last row must be at that row's close and on the first trade
  // day after it, and is counted; any other fill must be at its own day's close.
  const auto expectOwnClose = [&](double price, const std::string& symbol, const std::string& date,
                                  const char* side) {
    const Date day = parseIsoDate(date);
    const Date lastRow = lastRowOf(symbol);
    // lastKnownClose from the last row reaches back past a last row that holds no close.
    const double close = day > lastRow ? lastKnownClose(symbol, lastRow) : closeOn(symbol, day);
    // Relative 1e-12: a close of 50 may differ by 5e-11.
    EXPECT_NEAR(price, close, 1e-12 * close) << side << " of " << symbol << " on " << date;
    if (day > lastRow) {
      EXPECT_EQ(day, firstTradeAfter(lastRow)) << side << " of " << symbol;
      ++delistingSales;
    }
  };
  for (const Event& event : m_engine->GetJournal().Events()) {
    expectOwnClose(event.price, event.asset, event.date, "buy");
    for (const Match& match : event.sellMatches) {
      expectOwnClose(match.sellPrice, event.asset, match.sellDate, "sale");
    }
  }
  // ENDS was held when its rows ended, and nothing of it is held from its sale on.
  EXPECT_GT(valueOn("ENDS", ENDS_LAST_ROW), 0);
  EXPECT_GT(delistingSales, 0);
  // From the delisting sale up to the end, ENDS stays at 0 every day.
  for (Date date = firstTradeAfter(ENDS_LAST_ROW); date < CHANGING_END; date = addDays(date, 1)) {
    ASSERT_EQ(valueOn("ENDS", date), 0) << toIsoString(date);
  }

  // After a rebalance at most the margin stays in cash while the risk-free symbol has a close;
  // without one its weight stays in cash too.
  if (param.cashMargin) {
    for (const Date date : trades) {
      const double equity = m_engine->GetEquity(date, price_column::CLOSE);
      // Dividends are left out of what a rebalance may spend.
      const double spendable = equity - valueOn("Dividend", date);
      const bool riskFreeTrades = !std::isnan(closeOn(param.riskFree, date));
      // With the risk-free symbol priced, or none named, only the margin may stay in cash; 1e-9 of
      // the equity covers rounding.
      if (riskFreeTrades || param.riskFree.empty()) {
        EXPECT_LE(valueOn("Cash", date), *param.cashMargin * spendable + 1e-9 * equity)
            << toIsoString(date);
      } else {
        // Otherwise the risk-free symbol's weight adds to the cash, by more than 5 % of the
        // equity.
        EXPECT_GT(valueOn("Cash", date), *param.cashMargin * spendable + 0.05 * equity)
            << toIsoString(date);
      }
    }
  }

  expectEquityOfCashDividendsAndHoldings();
  // FULL's dividends are still on the books the day before the end.
  EXPECT_GT(valueOn("Dividend", addDays(CHANGING_END, -1)), 0.0);
}

// FULL first, so it is Quorl's risk-free symbol in the runs that use this order.
const std::vector<std::string> CHANGING_SYMBOLS{"FULL", "LATE", "GAP", "ENDS"};

// The assets are taken by value and moved into the lambda, which outlives the call.
std::function<void(Engine&)> quorlRun(std::vector<std::string> assets, std::int32_t interval) {
  return [assets = std::move(assets), interval](Engine& engine) {
    // One day before CHANGING_BEGIN, since Quorl trades from the day after its start.
    Quorl(engine, 10000, addDays(CHANGING_BEGIN, -1), CHANGING_END, assets, builtInScoreParams(),
          interval);
  };
}

std::function<void(Engine&)> rankedRun(std::string riskFree, std::int32_t top,
                                       std::int32_t interval) {
  return [riskFree = std::move(riskFree), top, interval](Engine& engine) {
    // The universe's order is fixed with LATE first; riskFree picks the symbol whose weight may
    // stay in cash.
    RankedQuorl(engine, 10000, CHANGING_BEGIN, CHANGING_END, riskFree,
                {"LATE", "FULL", "GAP", "ENDS"}, builtInScoreParams(), top, interval);
  };
}

// Weights sum to 0.9; cashMargin is nullopt for these runs, so the remaining tenth is not checked.
std::function<void(Engine&)> rebalanceRun(std::int32_t interval) {
  return [interval](Engine& engine) {
    Rebalance(engine, 10000, CHANGING_BEGIN, CHANGING_END, CHANGING_SYMBOLS,
              Matrix(std::vector<double>{0.3, 0.2, 0.2, 0.2}), interval);
  };
}

// Rebalance rebuys every interval + 1 days, so interval 4 has period 5 and interval 0 period 1;
// ranked runs invest everything, hence a margin of 0, while Quorl keeps its 2 %.
INSTANTIATE_TEST_SUITE_P(
    Algorithms, ChangingUniverseTest,
    ::testing::Values(
        ChangingRun{"QuorlEveryFiveDays", quorlRun(CHANGING_SYMBOLS, 5), 5, 0.02, "FULL"},
        ChangingRun{"QuorlDailyRiskFreeStartsLate", quorlRun({"LATE", "GAP", "ENDS", "FULL"}, 1), 1,
                    0.02, "LATE"},
        ChangingRun{"QuorlMonthlyRiskFreePauses", quorlRun({"GAP", "ENDS", "LATE", "FULL"}, 21), 21,
                    0.02, "GAP"},
        ChangingRun{"RankedEveryFiveDays", rankedRun("FULL", 2, 5), 5, 0.0, "FULL"},
        ChangingRun{"RankedDailyRiskFreePauses", rankedRun("GAP", 3, 1), 1, 0.0, "GAP"},
        ChangingRun{"RankedRiskFreeStartsLate", rankedRun("LATE", 1, 7), 7, 0.0, "LATE"},
        ChangingRun{"RankedWithoutRiskFree", rankedRun("", 2, 21), 21, 0.0, ""},
        ChangingRun{"RankedRiskFreeOutsideTheMarket", rankedRun("NONE", 2, 5), 5, 0.0, "NONE"},
        ChangingRun{"RebalanceEveryFiveDays", rebalanceRun(4), 5, std::nullopt, ""},
        ChangingRun{"RebalanceDaily", rebalanceRun(0), 1, std::nullopt, ""}),
    [](const ::testing::TestParamInfo<ChangingRun>& info) { return info.param.name; });

TEST_F(AlgorithmsTest, ScoresCoverTheSymbolsWithACloseAfterTheRiskFreeOneWhoseWeightStaysInCash) {
  engineOn(changingMarket());
  // LATE, the risk-free symbol, lists in September: on 2020-01-07 it keeps its score and its
  // weight stays in cash; GAP and FULL are scored as they would be after it.
  const std::vector<QuorlScoreSnapshot> snapshots =
      Quorl(*m_engine, 10000, day(2020, 1, 6), day(2020, 1, 8), {"LATE", "GAP", "FULL"},
            builtInScoreParams(), 1);

  // Start 01-06 and end 01-08 leave one traded day, 01-07.
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].assets, (std::vector<std::string>{"LATE", "GAP", "FULL"}));
  ASSERT_EQ(snapshots[0].scores.size(), 3u);
  // LATE has no row until September, yet keeps the risk-free score.
  EXPECT_EQ(snapshots[0].scores[0], builtInScoreParams().r_f);
  // A second engine on the same cache file, with its own database, stepped to 01-07 with no
  // deposit, supplies the expected windows.
  Engine onTheDay("ssot.csv", "on_the_day.db");
  onTheDay.Refresh(0, day(2020, 1, 7));
  // The empty name and the first GAP window only fill position 0; the test reads positions 1 and
  // 2, GAP's and FULL's scores.
  const std::vector<double> utilities = CalculateQuorlScores(
      {"", "GAP", "FULL"}, onTheDay.GetLastNClosePricesBatch({"GAP", "GAP", "FULL"}, 250),
      builtInScoreParams());
  EXPECT_EQ(snapshots[0].scores[1], utilities[1]);
  EXPECT_EQ(snapshots[0].scores[2], utilities[2]);

  // Softmax over all three scores with factor 10, LATE's weight included.
  const std::vector<double> weights = compute_softmax(snapshots[0].scores, 10);
  const Date today = day(2020, 1, 7);
  // LATE is never bought, so only GAP and FULL are tracked.
  EXPECT_EQ(heldSymbols(), (std::vector<std::string>{"GAP", "FULL"}));
  EXPECT_NEAR(valueOn("GAP", today) * closeOn("GAP", today), 9800 * weights[1], 1e-9);
  EXPECT_NEAR(valueOn("FULL", today) * closeOn("FULL", today), 9800 * weights[2], 1e-9);
  // Cash holds the 2 % kept back plus LATE's share of the 9800.
  EXPECT_NEAR(valueOn("Cash", today), 200 + 9800 * weights[0], 1e-9);
}

// ---------------------------------------------------------------------------------------------
// A paused risk-free symbol: R closes at 10 but has no rows from 2020-01-03 to 01-10; S closes at
// 20, T at 40 and U at 50. Every close is constant, so every risky symbol scores 0.4 against the
// risk-free 0.5 and each weight is e^(10 score) over the sum of them.

class PausedRiskFreeTest : public AlgorithmsTest {
 protected:
  void SetUp() override {
    AlgorithmsTest::SetUp();
    PriceSeries r = constant("R", HISTORY_START, HISTORY_DAYS, 10);
    // R loses its rows from 01-03 through 01-10.
    for (Date date = day(2020, 1, 3); date <= day(2020, 1, 10); date = addDays(date, 1)) {
      r.closes[static_cast<std::size_t>(daysBetween(HISTORY_START, date))] = std::nan("");
    }
    engineOn({r, constant("S", HISTORY_START, HISTORY_DAYS, 20),
              constant("T", HISTORY_START, HISTORY_DAYS, 40),
              constant("U", HISTORY_START, HISTORY_DAYS, 50)});
  }

  // The weights of the risk-free symbol and of each risky one among `risky` of them.
  static std::pair<double, double> weights(int risky) {
    // Softmax with factor 10: e^5 over e^5 + n e^4, that is 1 / (1 + n e^-1); for n = 2 about
    // 0.576, and each risky weight 0.576 x e^-1, about 0.212.
    const double riskFree = 1 / (1 + risky * std::exp(-1.0));
    return {riskFree, riskFree * std::exp(-1.0)};
  }
};

TEST_F(PausedRiskFreeTest, QuorlKeepsItsWeightInCashAndNoOtherSymbolTakesItsScore) {
  std::vector<QuorlScoreSnapshot> snapshots;
  const std::vector<std::string> lines = capturedLines([&] {
    // Interval 1 rebalances on both traded days, 01-02 and 01-03.
    snapshots = Quorl(*m_engine, 1000, day(2020, 1, 1), day(2020, 1, 4), {"R", "S", "T"},
                      builtInScoreParams(), 1);
  });
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("[Position"))));

  const auto [riskFree, risky] = weights(2);
  // 01-02: R, S and T bought for 980 of the 1000.
  EXPECT_NEAR(valueOn("R", day(2020, 1, 2)), 980 * riskFree / 10, 1e-12);
  EXPECT_NEAR(valueOn("S", day(2020, 1, 2)), 980 * risky / 20, 1e-12);
  // 01-03: R has no close and stays held; 98 % of the rest is spent on S and T in equal weights,
  // R's weight of it stays in cash.
  const Date paused = day(2020, 1, 3);
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[1].date, paused);
  EXPECT_EQ(snapshots[1].assets, (std::vector<std::string>{"R", "S", "T"}));
  // The risk-free score stays with R even while it has no row.
  EXPECT_EQ(snapshots[1].scores, (std::vector<double>{0.5, 0.4, 0.4}));
  // R's holding cannot be sold, so what can be spent is the total 1000 less R's value at 10.
  const double spendable = 1000 - 980 * riskFree;
  EXPECT_NEAR(valueOn("R", paused), 980 * riskFree / 10, 1e-12);
  EXPECT_NEAR(valueOn("S", paused), 0.98 * spendable * risky / 20, 1e-12);
  EXPECT_NEAR(valueOn("T", paused), 0.98 * spendable * risky / 40, 1e-12);
  // Cash keeps the 2 % and R's weight of the spendable amount.
  EXPECT_NEAR(valueOn("Cash", paused), spendable * (1 - 0.98 * 2 * risky), 1e-9);
  expectEquityOfCashDividendsAndHoldings();
}

TEST_F(PausedRiskFreeTest, RankedQuorlKeepsItsWeightInCashAndNoOtherSymbolRanksByItsScore) {
  std::vector<QuorlScoreSnapshot> snapshots;
  const std::vector<std::string> lines = capturedLines([&] {
    // Ranked from 01-02 to 01-04 with all three others selected, interval 1.
    snapshots = RankedQuorl(*m_engine, 1000, day(2020, 1, 2), day(2020, 1, 4), "R",
                            {"R", "S", "T", "U"}, builtInScoreParams(), 3, 1);
  });
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("[Position"))));

  const auto [riskFree, risky] = weights(3);
  // 01-02: the whole 1000 invested in R and the three others.
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0].scores, (std::vector<double>{0.5, 0.4, 0.4, 0.4}));
  EXPECT_NEAR(valueOn("R", day(2020, 1, 2)), 1000 * riskFree / 10, 1e-12);
  // 01-03: the universe's first symbol R has no close, so S does not take its score; R stays
  // held and its weight of the rest stays in cash.
  const Date paused = day(2020, 1, 3);
  // The snapshot's assets hold only the symbols priced that day.
  EXPECT_EQ(snapshots[1].assets, (std::vector<std::string>{"S", "T", "U"}));
  EXPECT_EQ(snapshots[1].scores, (std::vector<double>{0.4, 0.4, 0.4}));
  const double spendable = 1000 - 1000 * riskFree;
  EXPECT_NEAR(valueOn("R", paused), 1000 * riskFree / 10, 1e-12);
  EXPECT_NEAR(valueOn("S", paused), spendable * risky / 20, 1e-12);
  EXPECT_NEAR(valueOn("T", paused), spendable * risky / 40, 1e-12);
  EXPECT_NEAR(valueOn("U", paused), spendable * risky / 50, 1e-12);
  // The spendable amount is split by weight, and R's weight of it stays as cash.
  EXPECT_NEAR(valueOn("Cash", paused), spendable * riskFree, 1e-9);
  expectEquityOfCashDividendsAndHoldings();
}

// ---------------------------------------------------------------------------------------------
// A symbol whose rows end: R closes at 10; E closes at 20 + t on day t of January 2020 and its
// last row is on Monday 01-06.

class EndedSymbolTest : public AlgorithmsTest {
 protected:
  void SetUp() override {
    AlgorithmsTest::SetUp();
    // E's close is 20 plus the days since 2020-01-01, so 25 on 01-06; days before 2019-12-13 give
    // 0 or less, rows without a close.
    PriceSeries e = series("E", HISTORY_START, HISTORY_DAYS, [](int t) {
      return 20.0 + daysBetween(day(2020, 1, 1), addDays(HISTORY_START, t));
    });
    // Cutting closes after 01-06 leaves no rows past it.
    e.closes.resize(static_cast<std::size_t>(daysBetween(HISTORY_START, day(2020, 1, 6)) + 1));
    engineOn({constant("R", HISTORY_START, HISTORY_DAYS, 10), e});
  }

  // The last sale of E: its date and price.
  std::pair<std::string, double> lastSaleOfE() {
    std::pair<std::string, double> last{"", 0};
    for (const Event& event : m_engine->GetJournal().Events()) {
      for (const Match& match : event.sellMatches) {
        // ISO dates compare as strings in date order, so this keeps the latest sale.
        if (event.asset == "E" && match.sellDate > last.first) {
          last = {match.sellDate, match.sellPrice};
        }
      }
    }
    return last;
  }
};

struct EndedScoreRun {
  const char* name;
  std::function<void(Engine&)> run;
  // Share of the equity that the rebalance after the sale puts into R.
  double investedShare;
};

void PrintTo(const EndedScoreRun& param, std::ostream* out) {
  *out << param.name;
}

class EndedScoreRunTest : public EndedSymbolTest,
                          public ::testing::WithParamInterface<EndedScoreRun> {};

TEST_P(EndedScoreRunTest, SellsItAtItsLastCloseAtTheNextRebalanceAndSpendsTheMoney) {
  const std::vector<std::string> lines = capturedLines([&] { GetParam().run(*m_engine); });
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("[Position"))));

  // Rebalances on 01-02, 01-05 and 01-08: E, last closed at 25 on 01-06, is sold at 25 on 01-08
  // and R alone takes the invested share of the equity.
  const Date sold = day(2020, 1, 8);
  // Units held the day before the sale, valued below at E's last close of 25.
  const double held = valueOn("E", day(2020, 1, 7));
  ASSERT_GT(held, 0);
  EXPECT_EQ(lastSaleOfE(), (std::pair<std::string, double>{"2020-01-08", 25}));
  // Equity on 01-08 rebuilt from 01-07's cash and units, R at 10 and E at its last close.
  const double equity =
      valueOn("Cash", day(2020, 1, 7)) + valueOn("R", day(2020, 1, 7)) * 10 + held * 25;
  // GetEquity on the sale day must value E at its last close too.
  EXPECT_NEAR(m_engine->GetEquity(sold, price_column::CLOSE), equity, 1e-9);
  EXPECT_EQ(valueOn("E", sold), 0);
  EXPECT_NEAR(valueOn("R", sold), GetParam().investedShare * equity / 10, 1e-12);
  EXPECT_NEAR(valueOn("Cash", sold), (1 - GetParam().investedShare) * equity, 1e-9);
  expectEquityOfCashDividendsAndHoldings();
}

// Quorl from 01-01 and RankedQuorl from 01-02 both rebalance on 01-02, 01-05 and 01-08 with
// interval 3.
INSTANTIATE_TEST_SUITE_P(
    ScoreRuns, EndedScoreRunTest,
    ::testing::Values(EndedScoreRun{"Quorl",
                                    [](Engine& engine) {
                                      Quorl(engine, 1000, day(2020, 1, 1), day(2020, 1, 12),
                                            {"R", "E"}, builtInScoreParams(), 3);
                                    },
                                    0.98},
                      // Without a risk-free symbol the best-ranked one takes the risk-free score.
                      EndedScoreRun{"RankedQuorl",
                                    [](Engine& engine) {
                                      RankedQuorl(engine, 1000, day(2020, 1, 2), day(2020, 1, 12),
                                                  "", {"R", "E"}, builtInScoreParams(), 2, 3);
                                    },
                                    1.0}),
    [](const ::testing::TestParamInfo<EndedScoreRun>& info) { return info.param.name; });

TEST_F(EndedSymbolTest, RebalanceSellsItAtItsLastCloseAndGivesItsWeightToTheOthers) {
  const std::vector<std::string> lines = capturedLines([&] {
    // Interval 2: rebalances on 01-01, 01-04 and 01-07.
    Rebalance(*m_engine, 1000, day(2020, 1, 1), day(2020, 1, 12), {"R", "E"},
              Matrix(std::vector<double>{0.5, 0.25}), 2);
  });
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("[Position"))));

  // 01-01: 50 R and 12.5 E at 20. 01-04: 250 + 500 + 12.5 x 23 = 1037.5, rebought in halves and
  // quarters. 01-07: E, last closed at 25 on 01-06, is sold at 25; the 0.75 of the weights go to
  // R alone.
  EXPECT_DOUBLE_EQ(valueOn("E", day(2020, 1, 1)), 12.5);
  EXPECT_DOUBLE_EQ(valueOn("R", day(2020, 1, 4)), 1037.5 * 0.5 / 10);
  EXPECT_DOUBLE_EQ(valueOn("E", day(2020, 1, 4)), 1037.5 * 0.25 / 23);
  // Cash 259.375, R 518.75 and E's 11.277 units at 25 (about 281.93), about 1060.06 in all.
  const double equity = 1037.5 * 0.25 + 1037.5 * 0.5 + 1037.5 * 0.25 / 23 * 25;
  EXPECT_EQ(lastSaleOfE(), (std::pair<std::string, double>{"2020-01-07", 25}));
  EXPECT_EQ(valueOn("E", day(2020, 1, 7)), 0);
  EXPECT_NEAR(valueOn("R", day(2020, 1, 7)), equity * 0.75 / 10, 1e-12);
  // A quarter stays in cash, as with these weights on every rebalance.
  EXPECT_NEAR(valueOn("Cash", day(2020, 1, 7)), equity * 0.25, 1e-9);
  expectEquityOfCashDividendsAndHoldings();
}

// ---------------------------------------------------------------------------------------------
// The ranked run against a reference spelled out with one price lookup per symbol and day

// The score of every asset but the first from its window, each from its own moving averages.
std::vector<double> referenceScores(const std::vector<std::vector<double>>& windows,
                                    const QUORLParams& params) {
  std::vector<double> scores;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const std::vector<double>& p = windows[i];
    const auto t = static_cast<std::int32_t>(p.size()) - 1;
    const double now = p.back();
    // Four signals: the log ratio of today's close to its 20-, 50- and 200-close moving averages
    // at the last index, and the log of today's close over yesterday's, so each window needs at
    // least two closes.
    const std::vector<double> signals{
        std::log(now / backfilledSMAAt(p, 20, t)), std::log(now / backfilledSMAAt(p, 50, t)),
        std::log(now / backfilledSMAAt(p, 200, t)), std::log(now / p[p.size() - 2])};
    const double utility = QuorlUtility(signals, params.a, params.b, params.c, params.d);
    // Index 0 takes r_f whatever its window; a NaN utility scores 0.
    scores.push_back(i == 0 ? params.r_f : (std::isnan(utility) ? 0.0 : utility));
  }
  return scores;
}

// A symbol has a close when its exact close for the current day passes the engine's integrity
// check.
bool referenceHasClose(const Engine& engine, const std::string& symbol) {
  const double close =
      engine.GetPrice(symbol, engine.CurrentDate(), price_column::CLOSE, PriceMode::Exact);
  return engine.ValidateSymbolDataIntegrity(symbol, close, PriceMode::Exact) == Engine_t::Success;
}

// Sells every holding with a close today; returns what the account can spend then: the cash
// the sales leave.
double referenceSell(Engine& engine, bool selling) {
  const Date today = engine.CurrentDate();
  // Starts from cash alone; Dividend is not added, so dividends are never spent.
  double spendable = engine.GetBuffer().Level("Cash");
  std::vector<std::string> priced;
  for (const std::string& name : engine.GetBuffer().Entities()) {
    // Account rows and empty holdings are skipped.
    if (isAccountEntity(name) || !(engine.GetBuffer().Level(name) > 0)) {
      continue;
    }
    // Holdings without a close today are neither counted nor sold.
    if (referenceHasClose(engine, name)) {
      priced.push_back(name);
      spendable += engine.GetBuffer().Level(name) *
                   engine.GetPrice(name, today, price_column::CLOSE, PriceMode::Exact);
    }
  }
  // With selling false the loop runs over nothing, so the call only measures.
  for (const std::string& name : selling ? priced : std::vector<std::string>{}) {
    engine.PositionExit(name, engine.GetBuffer().Level(name), Logger_t::on);
  }
  return spendable;
}

// Buys the units at today's closes but those worth less than 1e-9 of the equity.
void referenceBuy(Engine& engine, const std::vector<std::string>& symbols,
                  const std::vector<double>& units) {
  const Date today = engine.CurrentDate();
  // For an equity of 10000, an order worth under 1e-5 is dropped.
  const double least = 1e-9 * engine.GetEquity(today, price_column::CLOSE);
  std::vector<std::string> placed;
  std::vector<double> quantities;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const double close = engine.GetPrice(symbols[i], today, price_column::CLOSE, PriceMode::Exact);
    // Non-positive and NaN values fail the first test, dust orders the second.
    if (units[i] * close > 0 && units[i] * close >= least) {
      placed.push_back(symbols[i]);
      quantities.push_back(units[i]);
    }
  }
  // One batch of orders at exact closes with the logger off, so buys print nothing.
  engine.ProcessOrders(placed, quantities, PriceMode::Exact, Logger_t::off);
}

// Whether the symbol has rows on both sides of the day, or on it.
bool referenceListed(const Engine& engine, const std::string& symbol) {
  const std::optional<MetaData> meta = engine.FindMetaData(symbol);
  const std::string today = toIsoString(engine.CurrentDate());
  // ISO date strings compare in date order.
  return meta.has_value() && meta->beginDate <= today && today <= meta->endDate;
}

// Sells every holding whose rows ended before today at its last close.
void referenceSellEnded(Engine& engine) {
  const std::string today = toIsoString(engine.CurrentDate());
  for (const std::string& name : engine.GetBuffer().Entities()) {
    const std::optional<MetaData> meta = engine.FindMetaData(name);
    if (!isAccountEntity(name) && engine.GetBuffer().Level(name) > 0 && meta.has_value() &&
        meta->endDate < today) {
      // DelistingExit sells the whole holding, with the logger on.
      engine.DelistingExit(name, engine.GetBuffer().Level(name), Logger_t::on);
    }
  }
}

// Same arguments as RankedQuorl, written as a plain loop of single engine calls that can be
// followed step by step.
std::vector<QuorlScoreSnapshot> referenceRanked(Engine& engine, double deposit, Date start,
                                                Date end, const std::string& riskFree,
                                                const std::vector<std::string>& universe,
                                                const QUORLParams& params, std::int32_t topN,
                                                std::int32_t interval) {
  // Refresh starts the account from the deposit on the start day.
  engine.Refresh(deposit, start);
  std::vector<QuorlScoreSnapshot> snapshots;
  // Position in the rebalance cycle; 0 means a rebalance is due today.
  std::int32_t counter = 0;
  // assets and scores persist between rebalances, so days without one repeat them in their
  // snapshots.
  std::vector<std::string> assets;
  std::vector<double> scores;
  std::vector<std::string> distinct;
  // Distinct symbols, plus the risk-free one when it is outside the universe, decide the row count
  // on a due day.
  for (const std::string& symbol : universe) {
    if (std::find(distinct.begin(), distinct.end(), symbol) == distinct.end()) {
      distinct.push_back(symbol);
    }
  }
  if (!riskFree.empty() &&
      std::find(distinct.begin(), distinct.end(), riskFree) == distinct.end()) {
    distinct.push_back(riskFree);
  }
  // An empty universe returns before any step; otherwise every day up to the one before `end` is
  // simulated.
  while (!universe.empty() && engine.CurrentDate() < end) {
    bool rebalancing = false;
    if (counter == 0) {
      std::size_t listed = 0;
      std::size_t withClose = 0;
      for (const std::string& symbol : distinct) {
        listed += referenceListed(engine, symbol) ? 1 : 0;
        withClose += referenceHasClose(engine, symbol) ? 1 : 0;
      }
      // A due day trades when some symbol has a close and these are at least half the listed ones:
      // 3 of 5 trades since 6 >= 5, 2 of 5 waits since 4 < 5.
      rebalancing = withClose > 0 && 2 * withClose >= listed;
      if (rebalancing) {
        // Ended holdings are sold first, at their last closes, so their money counts in the equity
        // below.
        referenceSellEnded(engine);
        std::vector<std::string> priced;
        for (const std::string& symbol : universe) {
          if (referenceHasClose(engine, symbol)) {
            priced.push_back(symbol);
          }
        }
        // The universe's first symbol alone takes the risk-free score.
        const bool firstPriced = referenceHasClose(engine, universe.front());
        std::vector<std::string> scored = priced;
        if (!firstPriced) {
          // When the first symbol has no close it is put back in front, so that it alone takes up
          // the risk-free slot.
          scored.insert(scored.begin(), universe.front());
        }
        // No priced symbol means no scores at all.
        scores = priced.empty()
                     ? std::vector<double>{}
                     : referenceScores(engine.GetLastNClosePricesBatch(scored, 250), params);
        // Its score is removed again, leaving scores aligned with priced.
        if (!firstPriced && !scores.empty()) {
          scores.erase(scores.begin());
        }
        std::vector<std::pair<double, std::string>> ranked;
        for (std::size_t i = 0; i < priced.size(); ++i) {
          // The risk-free symbol is never ranked.
          if (priced[i] != riskFree) {
            ranked.emplace_back(scores[i], priced[i]);
          }
        }
        // Descending, with NaN scores after every number.
        std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
          return !std::isnan(a.first) && (std::isnan(b.first) || a.first > b.first);
        });
        // The risk-free symbol is scored with or without a close; without one its weight stays
        // in cash.
        std::vector<std::string> selected;
        if (!riskFree.empty()) {
          selected.push_back(riskFree);
        }
        // A topN of 0 or below selects nothing; the cast keeps the comparison signed.
        for (std::size_t i = 0; i < ranked.size() && static_cast<std::int64_t>(i) < topN; ++i) {
          selected.push_back(ranked[i].second);
        }
        // The risk-free symbol sits first in selected, so skipping one entry drops it when it has
        // no close.
        const std::size_t skipped =
            !riskFree.empty() && !referenceHasClose(engine, riskFree) ? 1 : 0;
        // Nothing left to buy: everything with a close is sold and the money stays in cash.
        if (selected.size() == skipped) {
          referenceSell(engine, true);
        } else {
          // The windows of the selected symbols are scored again, so selected[0] takes r_f: the
          // risk-free symbol when named, otherwise the best-ranked one.
          const auto windows = engine.GetLastNClosePricesBatch(selected, 250);
          // Measures the spendable money before any sale.
          const double equity = referenceSell(engine, false);
          std::vector<double> lastPrices;
          for (const std::vector<double>& window : windows) {
            lastPrices.push_back(window.back());
          }
          std::vector<double> units;
          const std::vector<double> weights =
              compute_softmax(referenceScores(windows, params), params.beta);
          for (std::size_t i = 0; i < weights.size(); ++i) {
            // Units = weight x equity / the window's last close; equity 10000, weight 0.3 and a
            // close of 50 give 60 units.
            units.push_back(weights[i] * equity / lastPrices[i]);
          }
          // Then sells, and buys all but the skipped risk-free symbol, whose share of the money
          // stays in cash.
          referenceSell(engine, true);
          referenceBuy(engine,
                       {selected.begin() + static_cast<std::ptrdiff_t>(skipped), selected.end()},
                       {units.begin() + static_cast<std::ptrdiff_t>(skipped), units.end()});
        }
        // The snapshot lists every priced symbol, not just the selection.
        assets = priced;
      }
    }
    // One snapshot per simulated day, taken before the date moves on.
    snapshots.push_back({engine.CurrentDate(), assets, scores});
    engine.IncrementDate();
    // The counter only moves after a rebalance: a due day without enough closes keeps it at 0, so
    // the next day is due again. With interval 3 it runs 0, 1, 2, 0; with 0 it stays 0 and every
    // day is due.
    if (counter != 0 || rebalancing) {
      counter = interval == 0 ? 0 : (counter + 1) % interval;
    }
  }
  return snapshots;
}

// A weekday market over ten years with holidays, dividends, closes that are 0, below 0 or far
// too large for a window's plain sum, and symbols that start late, pause and end early.
std::vector<PriceSeries> tenYearMarket() {
  // A Monday; DAYS covers ten years of calendar days.
  const Date first = day(2011, 1, 3);
  constexpr int DAYS = 3650;
  const auto weekdays = [first](PriceSeries one, const std::function<bool(Date)>& trades) {
    for (std::size_t t = 0; t < one.closes.size(); ++t) {
      const Date date = addDays(first, static_cast<int>(t));
      const unsigned dayOfMonth = static_cast<unsigned>(date.day());
      // 24 to 26 December of every year have no rows.
      const bool holiday =
          static_cast<unsigned>(date.month()) == 12 && dayOfMonth >= 24 && dayOfMonth <= 26;
      if (isWeekend(date) || holiday || !trades(date)) {
        one.closes[t] = std::nan("");
      }
    }
    return one;
  };
  const auto always = [](Date) { return true; };
  // A Saturday row far too large for a window's plain sum.
  const auto oddSaturday = [](PriceSeries one) {
    // Applied after the weekday filter, so this row survives it.
    one.closes[2504] = 2e300;
    return one;
  };
  PriceSeries paying =
      series("PAY", first, DAYS, [](int t) { return 40 + 8 * std::sin(t / 29.0); });
  paying.dividends.assign(paying.closes.size(), 0.0);
  // 0.4 every 91 days from day 45; a payment that falls on a day without a row is not written.
  for (std::size_t t = 45; t < paying.dividends.size(); t += 91) {
    paying.dividends[t] = 0.4;
  }
  PriceSeries odd = series("ODD", first, DAYS, [](int t) { return 25 * std::pow(1.0004, t); });
  // Set before the weekday filter; on a weekday each stays a row that holds no close.
  odd.closes[400] = 0.0;
  odd.closes[1204] = -3.0;
  const Date lateStart = day(2014, 6, 2);
  const Date pauseStart = day(2016, 2, 1);
  const Date pauseEnd = day(2016, 9, 1);
  const Date earlyEnd = day(2018, 3, 30);
  // ODD carries the large row; LATE, PAUSE and ENDS give a late start, a pause and an early end.
  return {
      weekdays(series("UP", first, DAYS, [](int t) { return 30 * std::pow(1.0005, t); }), always),
      weekdays(paying, always),
      oddSaturday(weekdays(odd, always)),
      weekdays(
          series("LATE", first, DAYS, [](int t) { return 60 * (1 + 0.2 * std::sin(t / 41.0)); }),
          [lateStart](Date date) { return date >= lateStart; }),
      weekdays(
          series("PAUSE", first, DAYS,
                 [](int t) { return 15 * std::pow(1.0002, t) * (1 + 0.1 * std::cos(t / 17.0)); }),
          [pauseStart, pauseEnd](Date date) { return date < pauseStart || date >= pauseEnd; }),
      weekdays(series("ENDS", first, DAYS, [](int t) { return 90 * std::pow(0.9998, t); }),
               [earlyEnd](Date date) { return date <= earlyEnd; }),
  };
}

struct ReferenceRun {
  const char* name;
  Date start;
  Date end;
  std::string riskFree;
  std::vector<std::string> universe;
  std::int32_t topN;
  std::int32_t interval;
  // "none" is the value both runs keep when nothing is thrown.
  std::string failure = "none";
};

void PrintTo(const ReferenceRun& param, std::ostream* out) {
  *out << param.name;
}

// How many closes the run may hold: a table of every symbol's closes, or, past it, windows read
// when scored, one or three at a time, with a table of fillable days read every few days.
struct HeldCloses {
  const char* name;
  // Passed as RankedQuorl's last argument.
  std::size_t closes;
  // Whether the account is built from the price cache's rows, as a rerun builds it, so that a
  // symbol's prices are taken from those rows on its first lookup.
  bool fromRows = false;
};

void PrintTo(const HeldCloses& param, std::ostream* out) {
  *out << param.name;
}

// RANKED_HELD_CLOSES comes from the algorithms header.
const HeldCloses TABLED{"Tabled", RANKED_HELD_CLOSES};
const HeldCloses TABLED_FROM_ROWS{"TabledFromRows", RANKED_HELD_CLOSES, true};
const HeldCloses ONE_WINDOW{"OneWindowAtATimeFromRows", 1, true};
// 750 closes: three windows of 250.
const HeldCloses THREE_WINDOWS{"ThreeWindowsAtATime", 750};

class RankedReferenceTest
    : public AlgorithmsTest,
      public ::testing::WithParamInterface<std::tuple<ReferenceRun, HeldCloses>> {};

TEST_P(RankedReferenceTest, GivesTheReferenceSnapshotsLedgerJournalAndLinesBitForBit) {
  const ReferenceRun& run = std::get<0>(GetParam());
  const HeldCloses& held = std::get<1>(GetParam());
  const std::size_t heldCloses = held.closes;
  const std::vector<PriceSeries> market = tenYearMarket();
  writeWholeFile("ssot.csv", cacheText(market));
  // A from-rows engine gets its PriceStoreRows straight from the file and a fresh StoredPrices.
  Engine ours = held.fromRows
                    ? Engine(std::make_shared<const PriceStoreRows>(readPriceStoreFile("ssot.csv")),
                             "ours.db", std::make_shared<StoredPrices>())
                    : Engine("ssot.csv", "ours.db");
  // The reference always uses the plain engine, so every held-closes setting is compared with the
  // same result.
  Engine reference("ssot.csv", "reference.db");
  const QUORLParams params = builtInScoreParams();

  // Both fail alike, if at all.
  std::string oursFailure = "none";
  std::string referenceFailure = "none";
  std::vector<QuorlScoreSnapshot> oursSnapshots;
  std::vector<std::string> oursLines = capturedLines([&] {
    try {
      oursSnapshots = RankedQuorl(ours, 10000, run.start, run.end, run.riskFree, run.universe,
                                  params, run.topN, run.interval, heldCloses);
    } catch (const std::exception& error) {
      oursFailure = error.what();
    }
  });
  std::vector<QuorlScoreSnapshot> referenceSnapshots;
  const std::vector<std::string> referenceLines = capturedLines([&] {
    try {
      referenceSnapshots = referenceRanked(reference, 10000, run.start, run.end, run.riskFree,
                                           run.universe, params, run.topN, run.interval);
    } catch (const std::exception& error) {
      referenceFailure = error.what();
    }
  });

  // Both failures must match each other and the case's expectation.
  EXPECT_EQ(oursFailure, referenceFailure);
  EXPECT_EQ(oursFailure, run.failure);
  if (oursFailure == "none") {
    ASSERT_FALSE(oursLines.empty());
    EXPECT_THAT(oursLines.back(), ::testing::StartsWith("[ALGORITHMS: RankedQuorl] Timing: "));
    // The reference prints no timing line, so it is dropped before comparing.
    oursLines.pop_back();
  }
  EXPECT_EQ(oursLines, referenceLines);
  ASSERT_EQ(oursSnapshots.size(), referenceSnapshots.size());
  for (std::size_t k = 0; k < oursSnapshots.size(); ++k) {
    ASSERT_EQ(oursSnapshots[k], referenceSnapshots[k]) << toIsoString(oursSnapshots[k].date);
  }
  EXPECT_EQ(ours.GetJournal().Events(), reference.GetJournal().Events());
  const Buffer& a = ours.GetBuffer();
  const Buffer& b = reference.GetBuffer();
  ASSERT_EQ(a.Names(), b.Names());
  ASSERT_EQ(a.Epoch(), b.Epoch());
  for (std::uint64_t row = 0; row < a.Names().size(); ++row) {
    for (std::uint64_t epoch = 0; epoch < a.Epoch(); ++epoch) {
      const double x = a.Value(row, epoch);
      const double y = b.Value(row, epoch);
      // memcmp compares the bytes, so 0 and -0 differ and values must agree to the last bit.
      ASSERT_TRUE(std::memcmp(&x, &y, sizeof x) == 0)
          << a.Names()[row] << " on epoch " << epoch << ": " << x << " against " << y;
    }
  }
  // More than ten events keep the comparison from passing on a run that hardly trades.
  EXPECT_GT(ours.GetJournal().Events().size(), 10u);
}

const std::vector<std::string> TEN_YEAR_SYMBOLS{"UP", "PAY", "ODD", "LATE", "PAUSE", "ENDS"};

// Combine runs every market case with every held-closes setting: 7 x 4 = 28 tests, named
// run_setting.
INSTANTIATE_TEST_SUITE_P(
    RealShapedMarket, RankedReferenceTest,
    ::testing::Combine(
        ::testing::Values(
            // Nine years: the closes are read again as the run goes on.
            ReferenceRun{"NineYearsMonthly", day(2011, 6, 1), day(2020, 6, 1), "UP",
                         TEN_YEAR_SYMBOLS, 2, 21},
            // Windows that reach back before the first rows, daily through late start and pause.
            ReferenceRun{"FromTheFirstDaysDaily", day(2011, 1, 1), day(2017, 1, 1), "PAUSE",
                         TEN_YEAR_SYMBOLS, 3, 1},
            ReferenceRun{"RiskFreeStartsLate",
                         day(2013, 1, 1),
                         day(2019, 6, 1),
                         "LATE",
                         {"ENDS", "ODD", "LATE", "PAY"},
                         1,
                         5},
            ReferenceRun{"WithoutRiskFree", day(2012, 3, 3), day(2020, 12, 1), "", TEN_YEAR_SYMBOLS,
                         2, 13},
            ReferenceRun{"RiskFreeOutsideTheUniverse",
                         day(2014, 1, 1),
                         day(2018, 12, 31),
                         "PAY",
                         {"ODD", "ENDS", "UP"},
                         4,
                         7},
            ReferenceRun{"RiskFreeOutsideTheMarket",
                         day(2015, 5, 5),
                         day(2019, 5, 5),
                         "NONE",
                         {"LATE", "UP", "NONE", "PAUSE"},
                         2,
                         3},
            ReferenceRun{"PastTheLastRows", day(2019, 1, 1), day(2022, 6, 1), "ENDS",
                         TEN_YEAR_SYMBOLS, 2, 10}),
        ::testing::Values(TABLED, TABLED_FROM_ROWS, ONE_WINDOW, THREE_WINDOWS)),
    [](const ::testing::TestParamInfo<std::tuple<ReferenceRun, HeldCloses>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Over a universe past its held closes, a ranked run on an account built from the cache's rows
// keeps the prices of the symbols it trades, and of no other it only scans.
TEST_F(AlgorithmsTest, ARankedRunPastItsHeldClosesKeepsThePricesOfTheSymbolsItTradesAlone) {
  std::vector<PriceSeries> market;
  std::vector<std::string> universe;
  for (int k = 0; k < 12; ++k) {
    const std::string symbol = "U" + std::to_string(k);
    // U0 to U3 fall, U4 is flat and U5 to U11 rise.
    const double rate = 0.0005 * (k - 4);
    market.push_back(series(symbol, HISTORY_START, HISTORY_DAYS,
                            [rate](int t) { return 20.0 * std::pow(1.0 + rate, t); }));
    universe.push_back(symbol);
  }
  writeWholeFile("ssot.csv", cacheText(market));
  const auto prices = std::make_shared<StoredPrices>();
  Engine engine(std::make_shared<const PriceStoreRows>(readPriceStoreFile("ssot.csv")), "prices.db",
                prices);
  capturedLines([&] {
    // A held-closes limit of 1 puts the run past its table at once.
    RankedQuorl(engine, 1000, day(2020, 1, 1), day(2020, 3, 1), "U0", universe,
                builtInScoreParams(), 2, 21, 1);
  });

  std::unordered_set<std::string> traded;
  for (const Event& event : engine.GetJournal().Events()) {
    traded.insert(event.asset);
  }
  // At least two symbols traded and fewer than all twelve, or the check below would prove nothing.
  ASSERT_GE(traded.size(), 2u);
  ASSERT_LT(traded.size(), universe.size());
  for (const std::string& symbol : universe) {
    // A symbol's stored prices exist exactly when it was traded.
    EXPECT_EQ(prices->find(symbol) != nullptr, traded.contains(symbol)) << symbol;
  }
}

// ---------------------------------------------------------------------------------------------
// Order sizing: rounding residues, penny symbols and symbols far below a cent

const Date SIZING_FIRST_ROW = day(2019, 1, 1);
const Date SIZING_BEGIN = day(2019, 10, 1);
const Date SIZING_END = day(2020, 6, 30);

// boundedWalk drops weekends itself, so this default accepts every date.
bool everyWeekday(Date) {
  return true;
}

// A weekday walk of closes kept within [low, high], each symbol its own path; days that
// `trades` refuses have no row.
PriceSeries boundedWalk(const std::string& symbol, std::uint32_t seed, double low, double high,
                        const std::function<bool(Date)>& trades = everyWeekday) {
  // Seeded, so each symbol's walk is the same on every run.
  std::mt19937 generator(seed);
  // Daily log shock with a standard deviation of 0.03.
  std::normal_distribution<double> shock(0.0, 0.03);
  double close = std::uniform_real_distribution<double>(low, high)(generator);
  PriceSeries result{symbol, SIZING_FIRST_ROW, {}, {}, {}};
  for (Date date = SIZING_FIRST_ROW; date <= SIZING_END; date = addDays(date, 1)) {
    // The walk advances on weekends too; only their closes are dropped.
    close = std::clamp(close * std::exp(shock(generator)), low, high);
    result.closes.push_back(isWeekend(date) || !trades(date) ? std::nan("") : close);
  }
  return result;
}

// Twelve symbols closing between 0.1 and 0.3; P03 pays a dividend every 60th day.
std::vector<PriceSeries> pennyMarket() {
  std::vector<PriceSeries> market;
  for (std::uint32_t k = 1; k <= 12; ++k) {
    // P01 to P09 and P10 to P12, each with seed 100 + k.
    market.push_back(boundedWalk((k < 10 ? "P0" : "P") + std::to_string(k), 100 + k, 0.1, 0.3));
  }
  // market[2] is P03.
  market[2].dividends.assign(market[2].closes.size(), 0.0);
  for (std::size_t t = 59; t < market[2].closes.size(); t += 60) {
    // Paid only on days with a row.
    market[2].dividends[t] = std::isnan(market[2].closes[t]) ? 0.0 : 0.002;
  }
  return market;
}

// Symbols whose units of a 10000 equity are far beyond a 32-bit count, beside two plain ones.
std::vector<PriceSeries> farBelowACentMarket() {
  // NANO's units for 2500 of 10000 lie between 8.3e11 and 2.5e12, far past a 32-bit count of
  // 4294967296.
  return {boundedWalk("PLAIN", 1, 20, 40), boundedWalk("NANO", 2, 1e-9, 3e-9),
          boundedWalk("MICRO", 3, 1e-6, 4e-6), boundedWalk("TENTH", 4, 0.08, 0.12)};
}

// Two symbols trade Monday to Wednesday, two others Thursday and Friday: on half of the
// weekdays nothing held has a close.
std::vector<PriceSeries> alternatingMarket() {
  const auto early = [](Date date) {
    const std::chrono::weekday weekday{std::chrono::sys_days{date}};
    // c_encoding counts Sunday as 0, so 1 to 3 is Monday to Wednesday; `late` also accepts
    // weekends, which boundedWalk drops.
    return weekday.c_encoding() >= 1 && weekday.c_encoding() <= 3;
  };
  const auto late = [early](Date date) { return !early(date); };
  return {boundedWalk("MON", 11, 40, 60, early), boundedWalk("TUE", 12, 10, 30, early),
          boundedWalk("THU", 13, 70, 90, late), boundedWalk("FRI", 14, 5, 9, late)};
}

// Closes so small that weight x equity / close is beyond any double, beside two plain ones.
std::vector<PriceSeries> subnormalMarket() {
  // 1e-310 is a subnormal double: for Rebalance's weight of 1/3, 3333 / 3e-310 is about 1.1e313,
  // past the largest double of about 1.8e308, so the units become infinite.
  return {boundedWalk("PLAIN", 21, 20, 40), boundedWalk("DUST", 22, 1e-310, 3e-310),
          boundedWalk("OTHER", 23, 60, 80)};
}

std::vector<std::string> symbolsOf(const std::vector<PriceSeries>& market) {
  std::vector<std::string> symbols;
  for (const PriceSeries& one : market) {
    symbols.push_back(one.symbol);
  }
  return symbols;
}

using SizedRun = std::function<void(Engine&, const std::vector<std::string>& symbols)>;

struct SizingRun {
  const char* name;
  std::function<std::vector<PriceSeries>()> market;
  SizedRun run;
  // The symbol whose orders are left out for units beyond any double, if any.
  std::string leftOut;
};

void PrintTo(const SizingRun& param, std::ostream* out) {
  *out << param.name;
}

SizedRun sizedQuorl(std::int32_t interval) {
  return [interval](Engine& engine, const std::vector<std::string>& symbols) {
    // Quorl trades from the day after its start, hence one day before SIZING_BEGIN.
    Quorl(engine, 10000, addDays(SIZING_BEGIN, -1), SIZING_END, symbols, builtInScoreParams(),
          interval);
  };
}

// The first symbol is the risk-free one, and all of the others are selected.
SizedRun sizedRanked(std::int32_t interval) {
  return [interval](Engine& engine, const std::vector<std::string>& symbols) {
    // topN equals the symbol count, so every other symbol is selected.
    RankedQuorl(engine, 10000, SIZING_BEGIN, SIZING_END, symbols.front(), symbols,
                builtInScoreParams(), static_cast<std::int32_t>(symbols.size()), interval);
  };
}

SizedRun sizedRebalance(std::int32_t interval) {
  return [interval](Engine& engine, const std::vector<std::string>& symbols) {
    // Equal weights summing to 1.
    const double weight = 1.0 / static_cast<double>(symbols.size());
    Rebalance(engine, 10000, SIZING_BEGIN, SIZING_END, symbols,
              Matrix(std::vector<double>(symbols.size(), weight)), interval);
  };
}

class OrderSizingTest : public AlgorithmsTest, public ::testing::WithParamInterface<SizingRun> {
 protected:
  // The latest usable close of the symbol on or before the day, from the market; NaN before it.
  double lastUsableClose(const std::string& symbol, Date date) const {
    for (const PriceSeries& one : m_market) {
      if (one.symbol != symbol) {
        continue;
      }
      // The index is capped at the series' end, so a date past the last day uses the last close;
      // unlike lastKnownClose it ignores closeTexts, which these markets never set.
      for (int t = std::min(daysBetween(one.first, date), static_cast<int>(one.closes.size()) - 1);
           t >= 0; --t) {
        const double close = one.closes[static_cast<std::size_t>(t)];
        if (std::isfinite(close) && close > 0) {
          return close;
        }
      }
    }
    return std::nan("");
  }

  // Hides the fixture's member of the same name; the test fills it, and engineOn fills the
  // fixture's with the same series.
  std::vector<PriceSeries> m_market;
};

TEST_P(OrderSizingTest, NoThrowNoRefusedOrDustOrderAndTheMoneyIdentityEveryDay) {
  const SizingRun& param = GetParam();
  // The market is built here rather than in SetUp, since the parameter chooses it.
  m_market = param.market();
  engineOn(m_market);
  std::string failure;
  const std::vector<std::string> lines = capturedLines([&] {
    try {
      param.run(*m_engine, symbolsOf(m_market));
    } catch (const std::exception& error) {
      failure = error.what();
    }
  });
  ASSERT_EQ(failure, "") << "no exception";
  int leftOut = 0;
  for (const std::string& line : lines) {
    // Each left-out order must be the expected symbol's, with infinite units.
    if (line.starts_with("[ALGORITHMS] Order left out, its units are no number: ")) {
      EXPECT_THAT(line, HasSubstr(" Asset=" + param.leftOut + " Qty=inf Price=")) << line;
      ++leftOut;
      continue;
    }
    // Any other line must be blank or an algorithm line; an order line would mean a refused order.
    EXPECT_TRUE(line.empty() || line.starts_with("[ALGORITHMS: ")) << "no refused order: " << line;
  }
  // Left-out lines appear exactly when the case names a symbol.
  EXPECT_EQ(leftOut > 0, !param.leftOut.empty());

  // Every filled order is worth at least 1e-9 of the equity of its day, at its day's close (as
  // the store reads the 17 digits back, to the last bits).
  const auto expectOwnClose = [&](double price, const std::string& symbol,
                                  const std::string& date) {
    const double close = lastUsableClose(symbol, parseIsoDate(date));
    EXPECT_NEAR(price, close, 1e-12 * close) << symbol << " " << date;
  };
  const std::vector<Event>& events = m_engine->GetJournal().Events();
  EXPECT_GT(events.size(), 20u);
  for (const Event& event : events) {
    const Date date = parseIsoDate(event.date);
    expectOwnClose(event.price, event.asset, event.date);
    // The dust floor: each fill is worth at least 1e-9 of that day's equity.
    EXPECT_GE(event.quantity * event.price, 1e-9 * m_engine->GetEquity(date, price_column::CLOSE))
        << event.asset << " " << event.date;
    for (const Match& match : event.sellMatches) {
      expectOwnClose(match.sellPrice, event.asset, match.sellDate);
    }
  }

  // Every day: equity = cash + dividends + units x last usable close, and no cash below 0.
  const Buffer& buffer = ledger();
  for (std::uint64_t epoch = 0; epoch < buffer.Epoch(); ++epoch) {
    const Date date = fromUnixSeconds(static_cast<std::int64_t>(buffer.GetTimestamp(epoch)));
    double expected = 0;
    for (std::uint64_t row = 0; row < buffer.Names().size(); ++row) {
      const std::string& name = buffer.Names()[row];
      const double value = buffer.Value(row, epoch);
      if (name == "Cash" || name == "Dividend") {
        expected += value;
        // Neither cash nor dividends go below 0 on any day.
        EXPECT_GE(value, 0.0) << name << " on " << toIsoString(date);
      } else if (!isAccountEntity(name) && value > 0) {
        // A holding is valued at its last usable close on or before the day.
        expected += value * lastUsableClose(name, date);
      }
    }
    ASSERT_NEAR(m_engine->GetEquity(date, price_column::CLOSE), expected, 1e-9 * expected)
        << toIsoString(date);
  }
}

// The subnormal markets leave DUST out; the others must place every order.
INSTANTIATE_TEST_SUITE_P(
    Algorithms, OrderSizingTest,
    ::testing::Values(
        SizingRun{"QuorlTwelvePennySymbols", pennyMarket, sizedQuorl(5), ""},
        SizingRun{"RankedTwelvePennySymbols", pennyMarket, sizedRanked(5), ""},
        SizingRun{"RebalanceTwelvePennySymbols", pennyMarket, sizedRebalance(4), ""},
        SizingRun{"QuorlFarBelowACent", farBelowACentMarket, sizedQuorl(3), ""},
        SizingRun{"RankedFarBelowACent", farBelowACentMarket, sizedRanked(3), ""},
        SizingRun{"RebalanceFarBelowACent", farBelowACentMarket, sizedRebalance(2), ""},
        SizingRun{"QuorlWhereNothingHeldHasACloseOnSomeDays", alternatingMarket, sizedQuorl(1), ""},
        SizingRun{"RankedWhereNothingHeldHasACloseOnSomeDays", alternatingMarket, sizedRanked(1),
                  ""},
        SizingRun{"RebalanceWhereNothingHeldHasACloseOnSomeDays", alternatingMarket,
                  sizedRebalance(0), ""},
        SizingRun{"QuorlSubnormalCloses", subnormalMarket, sizedQuorl(5), "DUST"},
        SizingRun{"RankedSubnormalCloses", subnormalMarket, sizedRanked(5), "DUST"},
        SizingRun{"RebalanceSubnormalCloses", subnormalMarket, sizedRebalance(4), "DUST"}),
    [](const ::testing::TestParamInfo<SizingRun>& info) { return info.param.name; });

// Units beyond a 32-bit count are held whole: 10000 x weight / a close of about 2e-9.
TEST_F(AlgorithmsTest, UnitsFarBeyondAThirtyTwoBitCountAreHeldWhole) {
  const std::vector<PriceSeries> market = farBelowACentMarket();
  engineOn(market);
  // Interval 1000 rebalances only on the first day.
  capturedLines([&] { sizedRebalance(1000)(*m_engine, symbolsOf(market)); });
  const double nano =
      m_engine->GetPrice("NANO", SIZING_BEGIN, price_column::CLOSE, PriceMode::Exact);
  // Exact equality: the units are exactly 0.25 x 10000 / close, not rounded to a whole count.
  EXPECT_EQ(valueOn("NANO", SIZING_BEGIN), 0.25 * 10000 / nano);
  EXPECT_GT(valueOn("NANO", SIZING_BEGIN), 1e12);
  // Holds for any close in MICRO's range: 2500 / 4e-6 = 6.25e8.
  EXPECT_GT(valueOn("MICRO", SIZING_BEGIN), 6e8);
}

// ---------------------------------------------------------------------------------------------
// Records

TEST(ScoreRecords, EqualityAndHashAreMemberWise) {
  const QuorlScoreSnapshot snapshot{day(2020, 1, 2), {"A", "B"}, {0.5, 0.4}};
  QuorlScoreSnapshot otherDay = snapshot;
  otherDay.date = day(2020, 1, 3);
  QuorlScoreSnapshot otherScore = snapshot;
  otherScore.scores = {0.5, 0.3};

  EXPECT_EQ(snapshot, (QuorlScoreSnapshot{day(2020, 1, 2), {"A", "B"}, {0.5, 0.4}}));
  EXPECT_NE(snapshot, otherDay);
  EXPECT_NE(snapshot, otherScore);
  // The repeated snapshot collapses, leaving three members, so equal snapshots must hash alike.
  const std::unordered_set<QuorlScoreSnapshot> snapshots{snapshot, otherDay, otherScore, snapshot};
  EXPECT_EQ(snapshots.size(), 3u);

  // Same for RankedScore: {"A", 1.0} twice still gives three.
  const std::unordered_set<RankedScore> ranked{{"A", 1.0}, {"A", 2.0}, {"B", 1.0}, {"A", 1.0}};
  EXPECT_EQ(ranked.size(), 3u);
}

}  // namespace
}  // namespace velmora
