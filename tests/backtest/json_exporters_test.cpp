/*
 * Builds an Engine over a small hand-written price cache in a temporary directory, steps it day by
 * day through purchases, sales and deposits, and checks the JSON each exporter derives from the
 * resulting ledger. CountingEngine overrides the price lookup to tally every request per symbol
 * and day, so tests can assert that an exporter asks for the prices it uses, at most once per
 * symbol and day. Worked numbers in each test tie the expected series to the cache rows and the
 * trades made. expectTextFormsMatch then compares the appending text writers byte for byte with
 * the text of the document forms, across scenarios with gaps, missing prices and ties.
 */
#include "backtest/json_exporters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "backtest/engine.h"
#include "math/statistics.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/work_pool.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

// One price row of a hand-written cache: every price column takes `close` except the open.
struct Bar {
  std::string symbol;
  std::string date;
  double open;
  double close;
  // Defaults to 0 so rows without a payout can leave it out.
  double dividend = 0.0;
};

// Fields come out as symbol, date, open, three copies of the close, 1000, the dividend, 1, then
// open, three closes and 1000 again. Counting the symbol as 0, the dividend therefore sits at
// index 7, which CountingEngine relies on. std::to_string writes six decimals.
std::string cacheText(const std::vector<Bar>& bars) {
  std::string text;
  for (const Bar& bar : bars) {
    const std::string open = std::to_string(bar.open);
    const std::string close = std::to_string(bar.close);
    text += bar.symbol + "," + bar.date + "," + open + "," + close + "," + close + "," + close +
            ",1000," + std::to_string(bar.dividend) + ",1," + open + "," + close + "," + close +
            "," + close + ",1000\n";
  }
  return text;
}

// Day 0 is 2020-01-01; iso and backslash give the same day in the two text forms the exporters
// emit, the second with backslashes between year, month and day.
Date day(int n) {
  return addDays(makeDate(2020, 1, 1), n);
}
std::string iso(int n) {
  return toIsoString(day(n));
}
std::string backslash(int n) {
  return toBackslashString(day(n));
}

// Counts the exact price lookups of the price columns, per symbol and day.
class CountingEngine : public Engine {
 public:
  using Engine::Engine;
  using Engine::GetPrice;

  double GetPrice(const std::string& symbol_IN, Date date_IN, int index_IN,
                  PriceMode mode) const override {
    // Index 7 is the dividend field of the rows cacheText writes, so dividend reads stay out of
    // the tally. Every other call, whatever its mode, counts against its symbol and ISO day before
    // the base engine answers.
    if (index_IN != 7) {
      ++m_lookups[{symbol_IN, toIsoString(date_IN)}];
    }
    return Engine::GetPrice(symbol_IN, date_IN, index_IN, mode);
  }

  void resetLookups() { m_lookups.clear(); }
  const std::map<std::pair<std::string, std::string>, int>& lookups() const { return m_lookups; }
  int lookupCount() const {
    int total = 0;
    for (const auto& [key, count] : m_lookups) {
      total += count;
    }
    return total;
  }
  // A result of 1 means no symbol was asked for twice on the same day.
  int maxLookupsOfOneDay() const {
    int most = 0;
    for (const auto& [key, count] : m_lookups) {
      most = std::max(most, count);
    }
    return most;
  }

 private:
  // Mutable because the counting happens inside the const GetPrice; keys are symbol and ISO date.
  mutable std::map<std::pair<std::string, std::string>, int> m_lookups;
};

class JsonExporters : public testing::TempDirTest {
 protected:
  // Each call rewrites ssot.csv and replaces the engine, so a reference from an earlier call must
  // not be used afterwards.
  CountingEngine& market(const std::vector<Bar>& bars) {
    writeWholeFile("ssot.csv", cacheText(bars));
    m_engine = std::make_unique<CountingEngine>("ssot.csv", "prices.db");
    return *m_engine;
  }

  void buy(const std::string& symbol, double quantity) {
    // An ASSERT in a void helper only returns from the helper; the test is marked failed but its
    // body carries on.
    const Event event = m_engine->PositionEntry(symbol, quantity, PriceMode::Exact, Logger_t::off);
    ASSERT_EQ(event.status, Engine_t::Success) << symbol;
  }
  void sell(const std::string& symbol, double quantity) {
    const Event event = m_engine->PositionExit(symbol, quantity, Logger_t::off);
    ASSERT_EQ(event.status, Engine_t::Success) << symbol;
  }
  // Each IncrementDate moves the engine on one calendar day, so nextDays(n) from day k leaves it
  // on day k + n.
  void nextDays(int count) {
    for (int i = 0; i < count; ++i) {
      m_engine->IncrementDate();
    }
  }

  // buy, sell and nextDays all dereference this, so market() has to run first.
  std::unique_ptr<CountingEngine> m_engine;
};

std::vector<double> numbers(const Json& array) {
  std::vector<double> values;
  for (const Json& value : jsonArray(array)) {
    values.push_back(value.get<double>());
  }
  return values;
}

// ---- equity, cash and dividend series ----

TEST_F(JsonExporters, EquityHasDatesOnlyForTheClose) {
  // Buying 50 at the day-0 close of 100 leaves 5000 cash. The close series is then 5000 + 50 x 100
  // = 10000 and 5000 + 50 x 125 = 11250. Column 2 prices at the open instead: 5000 + 50 x 90 =
  // 9500 and 5000 + 50 x 120 = 11000.
  CountingEngine& engine = market({{"A", iso(0), 90, 100}, {"A", iso(1), 120, 125}});
  engine.Refresh(10000, day(0));
  buy("A", 50);
  nextDays(1);
  const Json close = JSON_Equity(engine, 5);
  EXPECT_EQ(jsonText(jsonMember(close, "name")), "Equity");
  EXPECT_EQ(numbers(jsonMember(close, "values")), (std::vector<double>{10000, 11250}));
  EXPECT_EQ(jsonMember(close, "dates"), (Json{backslash(0), backslash(1)}));
  // Only column 5 carries a "dates" member; the open and the two other columns give values alone,
  // still one per day.
  for (const int column : {2, 3, 4}) {
    const Json other = JSON_Equity(engine, column);
    EXPECT_FALSE(hasMember(other, "dates")) << column;
    EXPECT_EQ(jsonArray(jsonMember(other, "values")).size(), 2u);
  }
  EXPECT_EQ(numbers(jsonMember(JSON_Equity(engine, 2), "values")),
            (std::vector<double>{9500, 11000}));
}

TEST_F(JsonExporters, CashAndDividendFollowTheLedger) {
  CountingEngine& engine =
      market({{"A", iso(0), 100, 100}, {"A", iso(1), 100, 100, 0.5}, {"A", iso(2), 100, 100}});
  // Buying 10 at 100 spends all 1000, so cash is 0 until the 250 deposit on day 2. The dividend
  // series is cumulative: 10 x 0.5 = 5 from day 1 onwards.
  engine.Refresh(1000, day(0));
  buy("A", 10);
  nextDays(2);
  engine.Fund(250);
  const Json cash = JSON_Cash(engine);
  EXPECT_EQ(jsonText(jsonMember(cash, "name")), "Cash");
  EXPECT_EQ(numbers(jsonMember(cash, "values")), (std::vector<double>{0, 0, 250}));
  EXPECT_EQ(jsonMember(cash, "dates"), (Json{backslash(0), backslash(1), backslash(2)}));
  // The dividend of day 1 lands in the epoch of day 1, its ex-date.
  const Json dividend = JSON_Dividend(engine);
  EXPECT_EQ(jsonText(jsonMember(dividend, "name")), "Dividend");
  EXPECT_EQ(numbers(jsonMember(dividend, "values")), (std::vector<double>{0, 5, 5}));
  // In JSON text each backslash of the date is escaped, which doubles it.
  EXPECT_EQ(toJsonText(jsonMember(dividend, "dates")[0]), "\"2020\\\\01\\\\01\"");
}

// ---- percentage ----

TEST_F(JsonExporters, PercentageUsesTheFirstDepositAsBase) {
  // Buying 100 at 100 spends all 10000. Close equity of 10000, 12500 and 11000 becomes (equity -
  // 10000) / 10000 = 0, 0.25 and 0.1. These are fractions, not per cent, and the dates are in ISO
  // form, unlike the equity series.
  CountingEngine& engine =
      market({{"A", iso(0), 90, 100}, {"A", iso(1), 120, 125}, {"A", iso(2), 105, 110}});
  engine.Refresh(10000, day(0));
  buy("A", 100);
  nextDays(2);
  const Json close = JSON_Percentage(engine, 5);
  EXPECT_EQ(jsonText(jsonMember(close, "name")), "EquityPercentage");
  const std::vector<double> values = numbers(jsonMember(close, "values"));
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], 0.0);
  EXPECT_DOUBLE_EQ(values[1], 0.25);
  EXPECT_DOUBLE_EQ(values[2], 0.1);
  EXPECT_EQ(jsonMember(close, "dates"), (Json{iso(0), iso(1), iso(2)}));

  // At the open the first day's equity lies below the deposit: the base is the deposit.
  const std::vector<double> open = numbers(jsonMember(JSON_Percentage(engine, 2), "values"));
  ASSERT_EQ(open.size(), 3u);
  EXPECT_DOUBLE_EQ(open[0], -0.1);
  EXPECT_DOUBLE_EQ(open[1], 0.2);
  EXPECT_DOUBLE_EQ(open[2], 0.05);
}

// An account whose first day's equity stands `gain` above what the ledger gives.
class FirstDayGainEngine : public Engine {
 public:
  FirstDayGainEngine(const std::string& csv, const std::string& db, Date first, double gain)
      : Engine(csv, db), m_first(first), m_gain(gain) {}
  double GetEquity(Date date_IN, int index_IN) const override {
    // The extra amount applies only on m_first, for every index; other days pass through
    // unchanged.
    return Engine::GetEquity(date_IN, index_IN) + (date_IN == m_first ? m_gain : 0.0);
  }

 private:
  Date m_first;
  double m_gain;
};

TEST_F(JsonExporters, PercentageBaseIsTheFirstDaysGainWhenPositive) {
  writeWholeFile("ssot.csv", cacheText({{"D", iso(0), 100, 100}, {"D", iso(1), 125, 125, 0.5}}));
  // Day-0 equity is 10000 + 50, a positive first-day gain of 50, so the base becomes 50 and each
  // value is (equity - 10000) / 50.
  FirstDayGainEngine engine("ssot.csv", "prices.db", day(0), 50);
  engine.Refresh(10000, day(0));
  engine.PositionEntry("D", 100, PriceMode::Exact, Logger_t::off);
  engine.IncrementDate();  // credits 50 of dividends to day 1, the ex-date
  const std::vector<double> values = numbers(jsonMember(JSON_Percentage(engine, 5), "values"));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_DOUBLE_EQ(values[0], 1.0);   // 50 / 50
  EXPECT_DOUBLE_EQ(values[1], 51.0);  // (50 + 12500 - 10000) / 50
}

TEST_F(JsonExporters, PercentageBaseIsTheDepositWhenTheFirstDaysGainIsARoundingResidue) {
  writeWholeFile("ssot.csv", cacheText({{"D", iso(0), 100, 100}, {"D", iso(1), 125, 125}}));
  struct Case {
    double gain;
    double base;
  };
  // Within 1e-9 of the deposit (10000) the gain is a residue; above it, the base.
  const std::vector<Case> cases = {{2.6e-9, 10000}, {1e-5, 10000}, {2e-5, 2e-5}, {50, 50}};
  // A new engine per case, since the gain is fixed at construction; every case ends at 12500 on
  // day 1, as this cache pays no dividend.
  for (const Case& c : cases) {
    FirstDayGainEngine engine("ssot.csv", "prices.db", day(0), c.gain);
    engine.Refresh(10000, day(0));
    engine.PositionEntry("D", 100, PriceMode::Exact, Logger_t::off);
    engine.IncrementDate();
    const std::vector<double> values = numbers(jsonMember(JSON_Percentage(engine, 5), "values"));
    ASSERT_EQ(values.size(), 2u);
    // The gain as the sum 10000 + gain keeps it, to within 1e-12; the base the same way.
    EXPECT_NEAR(values[0], c.gain / c.base, 1e-12 / c.base) << c.gain;
    EXPECT_NEAR(values[1], 2500 / c.base, 1e-6 * 2500 / c.base)
        << c.gain;  // (12500 - 10000) / base
  }
}

TEST_F(JsonExporters, PercentageWithoutInitialCapitalGivesTheMoneyProfit) {
  CountingEngine& engine =
      market({{"A", iso(0), 100, 100}, {"A", iso(1), 125, 125}, {"A", iso(2), 110, 110}});
  // With zero starting capital the values come out as money, equity minus deposits. Day 0 gives 0.
  // Day 1 gives 1250 - 1250 = 0, after depositing and buying 10 at 125. Day 2 gives 10 x 110 -
  // 1250 = -150.
  engine.Refresh(0, day(0));
  nextDays(1);
  engine.Fund(1250);
  buy("A", 10);
  nextDays(1);
  EXPECT_EQ(numbers(jsonMember(JSON_Percentage(engine, 5), "values")),
            (std::vector<double>{0, 0, -150}));
}

// ---- daily returns ----

TEST_F(JsonExporters, DailyReturnsIgnoreChangesWithinTwoToTheMinus23) {
  CountingEngine& engine = market({{"A", iso(0), 1, 1}});
  engine.Refresh(1024, day(0));
  for (const double amount : {0x1p-23, 0x1p-22, -0x1p-22, 1e-8, -0x1p-23}) {
    nextDays(1);
    engine.Fund(amount);
  }
  // The cutoff applies to the money change of equity, not to the return. 2^-22 on 1024 is a return
  // far below 2^-23, yet it is reported, while changes of 2^-23 and 1e-8 give 0. Ignored changes
  // still raise the base of the next return, hence the 1024 + 2^-23 divisors. There is one return
  // per day after the first, in per cent.
  const std::vector<double> returns =
      numbers(jsonMember(JSON_DailyReturns(engine, 5), "daily_returns"));
  ASSERT_EQ(returns.size(), 5u);
  EXPECT_EQ(returns[0], 0.0);                                      // exactly 2^-23
  EXPECT_DOUBLE_EQ(returns[1], 0x1p-22 * 100 / (1024 + 0x1p-23));  // 2.3283e-08 per cent
  EXPECT_DOUBLE_EQ(returns[2], -0x1p-22 * 100 / (1024 + 0x1p-23 + 0x1p-22));
  EXPECT_EQ(returns[3], 0.0);
  EXPECT_EQ(returns[4], 0.0);
}

TEST_F(JsonExporters, DailyReturnsAfterAZeroValueAreZero) {
  CountingEngine& engine = market({{"A", iso(0), 1, 1}});
  // Deposits of 100 on day 1 and 50 on day 2. The step from 0 to 100 is reported as 0, and the
  // next as (150 - 100) x 100 / 100 = 50. The object has no member but daily_returns.
  engine.Refresh(0, day(0));
  nextDays(1);
  engine.Fund(100);
  nextDays(1);
  engine.Fund(50);
  const Json result = JSON_DailyReturns(engine, 5);
  EXPECT_EQ(result.size(), 1u);
  EXPECT_EQ(numbers(jsonMember(result, "daily_returns")), (std::vector<double>{0, 50}));
}

TEST_F(JsonExporters, DailyReturnsValueHoldingsWithoutARowAtTheLastKnownPrice) {
  // Buying 5 at 100 leaves 500 cash. Day 1 has no row for A, so A is valued at 100 again and
  // equity stays 1000; day 2 gives 500 + 5 x 110 = 1050. A is looked up once on each of the three
  // days, including the day without a row.
  CountingEngine& engine = market({{"A", iso(0), 100, 100}, {"A", iso(2), 110, 110}});
  engine.Refresh(1000, day(0));
  buy("A", 5);
  nextDays(2);
  engine.resetLookups();
  const std::vector<double> returns =
      numbers(jsonMember(JSON_DailyReturns(engine, 5), "daily_returns"));
  ASSERT_EQ(returns.size(), 2u);
  EXPECT_EQ(returns[0], 0.0);         // day 1 has no row: 1000 -> 1000
  EXPECT_DOUBLE_EQ(returns[1], 5.0);  // 1000 -> 1050
  EXPECT_EQ(engine.lookupCount(), 3);
  EXPECT_EQ(engine.maxLookupsOfOneDay(), 1);
}

// ---- allocation evolution ----

TEST_F(JsonExporters, AllocationSharesThePricedHoldings) {
  // Both positions cost 1000 and all cash is spent, so each share is per cent of held value: day 2
  // has B at 1000 and A at 1500, giving 40 and 60. After B's sale on day 3 its proceeds do not
  // enter the shares, and A takes 100. B, bought first, is listed first. Both symbols on days 0 to
  // 2 plus A alone on day 3 make the 7 lookups.
  CountingEngine& engine = market({{"A", iso(0), 100, 100},
                                   {"B", iso(0), 50, 50},
                                   {"B", iso(1), 50, 50},
                                   {"A", iso(2), 150, 150},
                                   {"B", iso(2), 50, 50},
                                   {"A", iso(3), 150, 150},
                                   {"B", iso(3), 50, 50}});
  engine.Refresh(2000, day(0));
  buy("B", 20);
  buy("A", 10);
  nextDays(3);
  sell("B", 20);
  engine.resetLookups();
  const Json result = JSON_AllocationEvolution(engine, 5);
  EXPECT_EQ(jsonMember(result, "name"), (Json{"B", "A"}));
  const Json::array_t& values = jsonArray(jsonMember(result, "values"));
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(numbers(values[0]), (std::vector<double>{50, 50}));
  EXPECT_EQ(numbers(values[1]), (std::vector<double>{50, 50}));  // A at its day-0 close
  EXPECT_EQ(numbers(values[2]), (std::vector<double>{40, 60}));
  EXPECT_EQ(numbers(values[3]), (std::vector<double>{0, 100}));  // B sold out
  EXPECT_EQ(jsonMember(result, "dates"),
            (Json{backslash(0), backslash(1), backslash(2), backslash(3)}));
  EXPECT_EQ(engine.lookupCount(), 7);  // held symbols only, each once per day
  EXPECT_EQ(engine.maxLookupsOfOneDay(), 1);
}

// ---- position snapshots ----

TEST_F(JsonExporters, SnapshotsRepeatTheLastPricedDay) {
  // A and B have rows only on days 3 to 5, rising by 10 and 50 a day. Nothing is held before day
  // 3, so the snapshots run from tick 3 to day 7, one per day.
  std::vector<Bar> bars;
  for (int d = 3; d <= 5; ++d) {
    bars.push_back({"A", iso(d), 100.0 + 10 * (d - 3), 100.0 + 10 * (d - 3)});
    bars.push_back({"B", iso(d), 200.0 + 50 * (d - 3), 200.0 + 50 * (d - 3)});
  }
  CountingEngine& engine = market(bars);
  engine.Refresh(10000, day(0));
  nextDays(3);
  buy("A", 10);
  buy("B", 5);
  nextDays(4);
  engine.resetLookups();
  const Json snapshots = JSON_PositionSnapshotAllocation(engine, 5);
  ASSERT_TRUE(snapshots.is_array());
  ASSERT_EQ(snapshots.size(), 5u);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(jsonMember(snapshots[k], "tick").get<std::uint64_t>(), 3 + k);
    EXPECT_TRUE(jsonMember(snapshots[k], "tick").is_number_unsigned());
    EXPECT_EQ(jsonText(jsonMember(snapshots[k], "date")), backslash(3 + static_cast<int>(k)));
  }
  // Day 3: A 10 x 100 = 1000 and B 5 x 200 = 1000; day 5: A 1200, B 1500.
  const Json& dayFive = jsonMember(snapshots[2], "positions");
  ASSERT_EQ(dayFive.size(), 2u);
  EXPECT_EQ(jsonText(jsonMember(dayFive[0], "symbol")), "B");
  EXPECT_EQ(jsonMember(dayFive[0], "quantity").get<double>(), 5);
  EXPECT_EQ(jsonMember(dayFive[0], "price").get<double>(), 300);
  EXPECT_EQ(jsonMember(dayFive[0], "value").get<double>(), 1500);
  EXPECT_DOUBLE_EQ(jsonMember(dayFive[0], "weight").get<double>(), 1500.0 * 100 / 2700);
  EXPECT_EQ(jsonText(jsonMember(dayFive[0], "date")), backslash(5));
  EXPECT_EQ(jsonText(jsonMember(dayFive[1], "symbol")), "A");
  EXPECT_DOUBLE_EQ(jsonMember(dayFive[1], "weight").get<double>(), 1200.0 * 100 / 2700);
  // Days 6 and 7 repeat day 5's positions, with their own tick and date.
  EXPECT_EQ(jsonMember(snapshots[3], "positions"), dayFive);
  EXPECT_EQ(jsonMember(snapshots[4], "positions"), dayFive);
  // A position's date stays at day 5, the day of the price used, while the snapshot's own date
  // moves on.
  EXPECT_EQ(jsonText(jsonMember(jsonMember(snapshots[4], "positions")[0], "date")), backslash(5));
  const Json& dayThree = jsonMember(snapshots[0], "positions");
  EXPECT_DOUBLE_EQ(jsonMember(dayThree[0], "weight").get<double>(), 50.0);
  EXPECT_DOUBLE_EQ(jsonMember(dayThree[1], "weight").get<double>(), 50.0);
  EXPECT_EQ(engine.lookupCount(), 10);  // two symbols on days 3 to 7
  EXPECT_EQ(engine.maxLookupsOfOneDay(), 1);
}

// ---- correlation matrices ----

std::vector<std::vector<double>> matrixOf(const Json& entry) {
  std::vector<std::vector<double>> rows;
  for (const Json& row : jsonArray(jsonMember(entry, "matrix"))) {
    rows.push_back(numbers(row));
  }
  return rows;
}

TEST_F(JsonExporters, CorrelationEntriesOfAFourDayRun) {
  // Entry k belongs to day k, and a lookback of 500 spans the whole four-day run. Day 0 yields
  // zeros and day 1 the identity.
  CountingEngine& engine = market({{"A", iso(0), 100, 100},
                                   {"B", iso(0), 50, 50},
                                   {"A", iso(1), 110, 110},
                                   {"B", iso(1), 55, 55},
                                   {"A", iso(2), 99, 99},
                                   {"B", iso(2), 60, 60},
                                   {"A", iso(3), 120, 120},
                                   {"B", iso(3), 54, 54}});
  engine.Refresh(1000, day(0));
  buy("A", 2);
  buy("B", 2);
  nextDays(3);
  engine.resetLookups();
  const Json result = JSON_CorrelationMatrix(engine, 5, 500);
  EXPECT_EQ(jsonMember(result, "symbols"), (Json{"A", "B"}));
  EXPECT_EQ(jsonMember(result, "lookback"), 500);
  const Json::array_t& entries = jsonArray(jsonMember(result, "matrix"));
  ASSERT_EQ(entries.size(), 4u);
  for (const Json& entry : entries) {
    EXPECT_EQ(jsonMember(entry, "symbols"), (Json{"A", "B"}));
  }
  using Table = std::vector<std::vector<double>>;
  EXPECT_EQ(matrixOf(entries[0]), (Table{{0, 0}, {0, 0}}));
  EXPECT_EQ(matrixOf(entries[1]), (Table{{1, 0}, {0, 1}}));
  // Two returns each: both deviation products share their sign.
  const Table dayTwo = matrixOf(entries[2]);
  EXPECT_EQ(dayTwo[0][0], 1.0);
  EXPECT_NEAR(dayTwo[0][1], 1.0, 1e-15);
  EXPECT_EQ(dayTwo[1][0], dayTwo[0][1]);
  const Table dayThree = matrixOf(entries[3]);
  EXPECT_EQ(dayThree[0][0], 1.0);
  EXPECT_NEAR(dayThree[0][1], -0.8387641890371882, 1e-12);
  EXPECT_EQ(dayThree[1][0], dayThree[0][1]);
  // Two symbols on four days, each asked for once.
  EXPECT_EQ(engine.lookupCount(), 8);
  EXPECT_EQ(engine.maxLookupsOfOneDay(), 1);
}

TEST_F(JsonExporters, CorrelationWindowTakesTheLastKnownPriceOnADayWithoutARow) {
  CountingEngine& engine = market({{"A", iso(0), 100, 100},
                                   {"B", iso(0), 50, 50},
                                   {"A", iso(1), 110, 110},
                                   {"B", iso(1), 55, 55},
                                   {"A", iso(2), 99, 99},
                                   {"A", iso(3), 120, 120},
                                   {"B", iso(3), 54, 54},
                                   {"A", iso(4), 120, 120},
                                   {"B", iso(4), 54, 54}});
  engine.Refresh(1000, day(0));
  buy("A", 2);
  buy("B", 2);
  nextDays(4);
  sell("B", 2);
  const Json result = JSON_CorrelationMatrix(engine, 5, 5);
  const Json::array_t& entries = jsonArray(jsonMember(result, "matrix"));
  ASSERT_EQ(entries.size(), 5u);
  // B has no row on day 2: its window repeats day 1's close.
  const auto expected = compute_correlation_matrix({{100, 110, 99, 120}, {50, 55, 55, 54}}, 0);
  EXPECT_EQ(matrixOf(entries[3])[0][1], expected[0][1]);
  EXPECT_NEAR(matrixOf(entries[3])[0][1], 0.070390929624758958, 1e-12);
  // B is sold out on day 4: one symbol held, an empty entry; the top list keeps both.
  EXPECT_EQ(entries[4], Json::array());
  EXPECT_EQ(jsonMember(result, "symbols"), (Json{"A", "B"}));
}

TEST_F(JsonExporters, CorrelationAsksOnlyForPricesItUses) {
  CountingEngine& engine = market({{"A", iso(0), 100, 100},
                                   {"B", iso(0), 50, 50},
                                   {"C", iso(0), 10, 10},
                                   {"A", iso(1), 110, 110},
                                   {"B", iso(1), 55, 55},
                                   {"C", iso(1), 11, 11},
                                   {"A", iso(2), 99, 99},
                                   {"B", iso(2), 60, 60},
                                   {"C", iso(2), 12, 12}});
  engine.Refresh(1000, day(0));
  buy("A", 1);
  buy("C", 1);
  nextDays(1);
  sell("C", 1);
  buy("B", 1);
  nextDays(1);
  sell("B", 1);
  engine.resetLookups();
  // Day 1 holds A and B, since C was sold and B bought that day, so that entry names A and B.
  const Json result = JSON_CorrelationMatrix(engine, 5, 3);
  const Json::array_t& entries = jsonArray(jsonMember(result, "matrix"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(jsonMember(entries[1], "symbols"), (Json{"A", "B"}));
  EXPECT_EQ(entries[2], Json::array());
  // Day 0 held A and C (no return yet); day 1 needs A and B on days 0 and 1; day 2 one symbol.
  EXPECT_EQ(engine.lookupCount(), 4);
  EXPECT_EQ(engine.lookups().count({"C", iso(0)}), 0u);
}

// ---- empty forms ----

// Days 3 and 4 (2020-01-04 and 05) are a weekend; day 7 is a holiday of A only.
TEST_F(JsonExporters, DaysWithoutARowValueHoldingsAtTheLastKnownClose) {
  // Opens are all 1, so column 5 depends only on the closes. Buying 5 A at 100 and 10 B at 50 uses
  // all 1000. The weekend days 3 and 4 repeat day 2, and A's holiday on day 7 repeats its day-6
  // close.
  CountingEngine& engine = market({{"A", iso(0), 1, 100},
                                   {"B", iso(0), 1, 50},
                                   {"A", iso(1), 1, 110},
                                   {"B", iso(1), 1, 50},
                                   {"A", iso(2), 1, 120},
                                   {"B", iso(2), 1, 60},
                                   {"A", iso(5), 1, 90},
                                   {"B", iso(5), 1, 60},
                                   {"A", iso(6), 1, 100},
                                   {"B", iso(6), 1, 70},
                                   {"B", iso(7), 1, 80},
                                   {"A", iso(8), 1, 105},
                                   {"B", iso(8), 1, 80}});
  engine.Refresh(1000, day(0));
  buy("A", 5);
  buy("B", 10);
  nextDays(8);
  struct Case {
    int day;
    double valueOfA;  // 5 units at the day's close or the last one before it
    double valueOfB;
  };
  const std::vector<Case> cases = {
      {0, 500, 500}, {1, 550, 500}, {2, 600, 600}, {3, 600, 600}, {4, 600, 600},
      {5, 450, 600}, {6, 500, 700}, {7, 500, 800}, {8, 525, 800},
  };
  const std::vector<double> returns =
      numbers(jsonMember(JSON_DailyReturns(engine, 5), "daily_returns"));
  const Json allocation = JSON_AllocationEvolution(engine, 5);
  const Json correlation = JSON_CorrelationMatrix(engine, 5, 9);
  const Json::array_t& weights = jsonArray(jsonMember(allocation, "values"));
  const Json::array_t& correlations = jsonArray(jsonMember(correlation, "matrix"));
  ASSERT_EQ(returns.size(), cases.size() - 1);
  ASSERT_EQ(weights.size(), cases.size());
  ASSERT_EQ(correlations.size(), cases.size());
  // Unit prices per symbol, growing by one day per step, form the window the correlation helper
  // gets. Where the helper gives NaN, the exporter is expected to give 0.
  std::vector<std::vector<double>> window(2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const double total = c.valueOfA + c.valueOfB;  // no cash is left
    EXPECT_EQ(numbers(weights[i]),
              (std::vector<double>{c.valueOfA * 100 / total, c.valueOfB * 100 / total}))
        << "day " << c.day;
    window[0].push_back(c.valueOfA / 5);
    window[1].push_back(c.valueOfB / 10);
    if (i == 0) {
      continue;
    }
    const double previous = cases[i - 1].valueOfA + cases[i - 1].valueOfB;
    EXPECT_EQ(returns[i - 1], (total - previous) * 100 / previous) << "day " << c.day;
    const double cell = compute_correlation_matrix(window, 0)[0][1];
    EXPECT_EQ(matrixOf(correlations[i])[0][1], std::isnan(cell) ? 0.0 : cell) << "day " << c.day;
  }
  EXPECT_EQ(returns[2], 0.0);  // Saturday
  EXPECT_EQ(returns[3], 0.0);  // Sunday
}

TEST_F(JsonExporters, EmptyFormsBeforeTheFirstRun) {
  // Before Refresh no day exists, so every series is empty. Non-close equity still omits dates,
  // snapshots are a bare empty array, and the correlation form echoes the lookback it was given.
  CountingEngine& engine = market({{"A", iso(0), 100, 100}});
  EXPECT_EQ(toJsonText(JSON_Equity(engine, 5)), R"({"dates":[],"name":"Equity","values":[]})");
  EXPECT_EQ(toJsonText(JSON_Equity(engine, 2)), R"({"name":"Equity","values":[]})");
  EXPECT_EQ(toJsonText(JSON_Percentage(engine, 5)),
            R"({"dates":[],"name":"EquityPercentage","values":[]})");
  EXPECT_EQ(toJsonText(JSON_Cash(engine)), R"({"dates":[],"name":"Cash","values":[]})");
  EXPECT_EQ(toJsonText(JSON_Dividend(engine)), R"({"dates":[],"name":"Dividend","values":[]})");
  EXPECT_EQ(toJsonText(JSON_DailyReturns(engine, 5)), R"({"daily_returns":[]})");
  EXPECT_EQ(toJsonText(JSON_AllocationEvolution(engine, 5)),
            R"({"dates":[],"name":[],"values":[]})");
  EXPECT_EQ(toJsonText(JSON_PositionSnapshotAllocation(engine, 5)), "[]");
  EXPECT_EQ(toJsonText(JSON_CorrelationMatrix(engine, 5, 7)),
            R"({"lookback":7,"matrix":[],"symbols":[]})");
}

TEST_F(JsonExporters, EmptyFormsOfAnAccountThatNeverBought) {
  CountingEngine& engine = market({{"A", iso(0), 100, 100}});
  // Three days without purchases: the holdings-based exporters stay empty, while daily returns
  // still give one 0 for each day after the first.
  engine.Refresh(1000, day(0));
  nextDays(2);
  EXPECT_EQ(toJsonText(JSON_AllocationEvolution(engine, 5)),
            R"({"dates":[],"name":[],"values":[]})");
  EXPECT_EQ(toJsonText(JSON_PositionSnapshotAllocation(engine, 5)), "[]");
  EXPECT_EQ(toJsonText(JSON_CorrelationMatrix(engine, 5, 3)),
            R"({"lookback":3,"matrix":[],"symbols":[]})");
  EXPECT_EQ(toJsonText(JSON_DailyReturns(engine, 5)), R"({"daily_returns":[0.0,0.0]})");
}

TEST_F(JsonExporters, OneDayRunHasNoCorrelationEntries) {
  // A one-day run yields an empty matrix, though its symbols member lists both held symbols; the
  // four-day run above did have an entry for day 0.
  CountingEngine& engine = market({{"A", iso(0), 100, 100}, {"B", iso(0), 50, 50}});
  engine.Refresh(1000, day(0));
  buy("A", 1);
  buy("B", 1);
  EXPECT_EQ(toJsonText(JSON_CorrelationMatrix(engine, 5, 1)),
            R"({"lookback":1,"matrix":[],"symbols":["A","B"]})");
}

// ---- the text forms ----

// Every exporter's text form against the writer's text of its document form.
void expectTextFormsMatch(const Engine& engine, const std::string& scenario) {
  // Each output starts with the 6-character "prefix" that is stripped afterwards, so a writer that
  // replaced the string instead of appending to it would fail the match.
  const auto text = [](auto append) {
    std::string out = "prefix";  // the forms append, they do not replace
    append(out);
    return out.substr(6);
  };
  // Columns 2 to 5, each labelled so a failure names its scenario and column.
  for (const int column : {2, 3, 4, 5}) {
    const std::string label = scenario + ", column " + std::to_string(column);
    EXPECT_EQ(text([&](std::string& out) { appendEquityJson(out, engine, column); }),
              toJsonText(JSON_Equity(engine, column)))
        << label;
    EXPECT_EQ(text([&](std::string& out) { appendPercentageJson(out, engine, column); }),
              toJsonText(JSON_Percentage(engine, column)))
        << label;
    // Both again from the one equity series.
    const std::vector<double> equity = equityOfEachDay(engine, column);
    EXPECT_EQ(text([&](std::string& out) { appendEquityJson(out, engine, column, equity); }),
              toJsonText(JSON_Equity(engine, column)))
        << label;
    EXPECT_EQ(text([&](std::string& out) { appendPercentageJson(out, engine, equity); }),
              toJsonText(JSON_Percentage(engine, column)))
        << label;
    EXPECT_EQ(text([&](std::string& out) { appendDailyReturnsJson(out, engine, column); }),
              toJsonText(JSON_DailyReturns(engine, column)))
        << label;
    EXPECT_EQ(text([&](std::string& out) { appendAllocationEvolutionJson(out, engine, column); }),
              toJsonText(JSON_AllocationEvolution(engine, column)))
        << label;
    EXPECT_EQ(
        text([&](std::string& out) { appendPositionSnapshotAllocationJson(out, engine, column); }),
        toJsonText(JSON_PositionSnapshotAllocation(engine, column)))
        << label;
    // The days worked out on one thread and shared out over several give the same bytes.
    for (const std::size_t threads : {1, 3, 8}) {
      WorkPool pool(threads);
      EXPECT_EQ(text([&](std::string& out) {
                  appendCorrelationMatrixJson(out, engine, column, -3, pool);
                }),
                toJsonText(JSON_CorrelationMatrix(engine, column, -3)))
          << label << ", " << threads << " threads";
    }
  }
  // Cash and dividend take no column, so they are checked once per scenario.
  EXPECT_EQ(text([&](std::string& out) { appendCashJson(out, engine); }),
            toJsonText(JSON_Cash(engine)))
      << scenario;
  EXPECT_EQ(text([&](std::string& out) { appendDividendJson(out, engine); }),
            toJsonText(JSON_Dividend(engine)))
      << scenario;
}

TEST_F(JsonExporters, TextFormsBeforeTheFirstRunAndWithoutPurchases) {
  // Checked before Refresh, after a one-day start, and after two more days, all without holdings.
  CountingEngine& engine = market({{"A", iso(0), 100, 100}});
  expectTextFormsMatch(engine, "before the first run");
  engine.Refresh(1000, day(0));
  expectTextFormsMatch(engine, "one day, no purchase");
  nextDays(2);
  expectTextFormsMatch(engine, "three days, no purchase");
}

// Weekends, a holiday of one symbol, a symbol that starts late, one that pauses and ends early,
// a missing ("nan") and a zero close, a dividend, sales and a deposit.
TEST_F(JsonExporters, TextFormsOfARunWithGapsAndMissingPrices) {
  const double missing = std::nan("");
  std::vector<Bar> bars;
  for (int d = 0; d < 30; ++d) {
    // Days with d % 7 of 3 and 4, starting at 2020-01-04 and 05, carry no rows for any symbol.
    if (d % 7 == 3 || d % 7 == 4) {
      continue;  // the weekend
    }
    // A's close on day 12 is NaN. B skips day 8 and pays 0.75 on day 14. LATE starts on day 5 and
    // has a zero close on day 20. GAP has rows to day 9, then again from day 16 to 23.
    bars.push_back({"A", iso(d), 99.5 + d, d == 12 ? missing : 100.0 + d * 1.25});
    if (d != 8) {
      bars.push_back({"B", iso(d), 50, 50 - d * 0.3, d == 14 ? 0.75 : 0.0});
    }
    if (d >= 5) {
      bars.push_back({"LATE", iso(d), 10, d == 20 ? 0.0 : 10 + d * 0.1});
    }
    if (d < 10 || (d > 15 && d < 24)) {
      bars.push_back({"GAP", iso(d), 7, 7.0 / 3.0 + d});
    }
  }
  CountingEngine& engine = market(bars);
  // A, B and GAP are bought on day 0 and LATE on day 5. B is sold on day 9. Day 16 brings a 333.3
  // deposit and a new B buy, and the run then goes on to day 29.
  engine.Refresh(10000, day(0));
  buy("A", 10);
  buy("B", 30);
  buy("GAP", 5);
  nextDays(5);
  buy("LATE", 100);
  nextDays(4);
  sell("B", 30);
  nextDays(7);
  engine.Fund(333.3);
  buy("B", 7);
  nextDays(13);
  expectTextFormsMatch(engine, "gaps and missing prices");
}

TEST_F(JsonExporters, TextFormsOfPositionsOfEqualValue) {
  // C at 4 x 25, B at 2 x 50 and A at 1 x 100 are all worth 100, so any ordering by value meets a
  // tie that both forms must resolve alike.
  CountingEngine& engine = market({{"A", iso(0), 100, 100},
                                   {"B", iso(0), 50, 50},
                                   {"C", iso(0), 25, 25},
                                   {"A", iso(1), 100, 100},
                                   {"B", iso(1), 50, 50},
                                   {"C", iso(1), 25, 25}});
  engine.Refresh(10000, day(0));
  buy("C", 4);
  buy("B", 2);
  buy("A", 1);
  nextDays(3);
  expectTextFormsMatch(engine, "positions of equal value");
}

}  // namespace
}  // namespace velmora
