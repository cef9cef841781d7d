/*
 * Exercises Engine, a backtest account that loads a price CSV into an SQLite store and keeps cash,
 * deposits, dividends and holdings in a Buffer with one epoch per calendar day. Each EngineTest
 * writes a cache to ssot.csv and builds an engine on it. Refresh then starts a run with a deposit
 * on a date, IncrementDate moves on one day, and PositionEntry, PositionExit, ProcessOrders and
 * Liquidate trade at prices that GetPrice finds in Exact or LastKnown mode. Results are checked
 * through buffer levels, the journal, GetEquity and captured stdout. The last tests cover several
 * engines sharing one database.
 */
#include "backtest/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 2021-03-01 is a Monday; 03-06 and 03-07 are the weekend.
const Date MON = makeDate(2021, 3, 1);
const Date TUE = makeDate(2021, 3, 2);
const Date WED = makeDate(2021, 3, 3);
const Date THU = makeDate(2021, 3, 4);
const Date FRI = makeDate(2021, 3, 5);
const Date SAT = makeDate(2021, 3, 6);
const Date SUN = makeDate(2021, 3, 7);

// A price line whose open, high and low sit at fixed distances from the close.
std::string line(const std::string& symbol, const std::string& date, double close,
                 double dividend = 0) {
  const auto text = [](double value) { return formatNumber(value); };
  // Fields run symbol, date, open, high, low, close, volume 1000, dividend, a 1, then a second
  // open, high, low, close and volume. The lookup tests address them by index: 5 is the close, 7
  // the dividend, 12 the second close, and 13 the last.
  return symbol + "," + date + "," + text(close - 0.5) + "," + text(close + 1) + "," +
         text(close - 1) + "," + text(close) + ",1000," + text(dividend) + ",1," +
         text(close - 0.5) + "," + text(close + 1) + "," + text(close - 1) + "," + text(close) +
         ",1000\n";
}

// AAA trades every weekday with a dividend on Wednesday; BBB misses Thursday; CCC starts on
// Wednesday; O'NEIL trades on Monday only.
std::string standardCache() {
  // AAA closes at 10 to 14 over the week and at 15 on 2021-03-08, so a LastKnown lookup on any
  // later date answers 15.
  return line("AAA", "2021-03-01", 10) + line("AAA", "2021-03-02", 11) +
         line("AAA", "2021-03-03", 12, 0.5) + line("AAA", "2021-03-04", 13) +
         line("AAA", "2021-03-05", 14) + line("AAA", "2021-03-08", 15) +
         line("BBB", "2021-03-01", 20) + line("BBB", "2021-03-02", 21) +
         line("BBB", "2021-03-03", 22) + line("BBB", "2021-03-05", 25) +
         line("CCC", "2021-03-03", 30) + line("CCC", "2021-03-04", 31) +
         line("CCC", "2021-03-05", 32) + line("O'NEIL", "2021-03-01", 7);
}

// The descriptors this process holds open on the file.
int openDescriptors(const std::string& path) {
  // Each entry under /proc/self/fd is a link to an open file, so counting links that resolve to
  // the canonical path gives the descriptors held on it. An unreadable link sets error and
  // compares unequal instead of throwing.
  const std::filesystem::path file = std::filesystem::canonical(path);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == file) {
      ++count;
    }
  }
  return count;
}

template <typename Action>
std::string printedBy(Action action) {
  ::testing::internal::CaptureStdout();
  action();
  return ::testing::internal::GetCapturedStdout();
}

class EngineTest : public testing::TempDirTest {
 protected:
  // Writes csv to ssot.csv and builds an engine that loads it into db. Assigning the result to
  // m_engine destroys the engine held before.
  std::unique_ptr<Engine> makeEngine(const std::string& csv, const std::string& db = "ssot.db") {
    writeWholeFile("ssot.csv", csv);
    return std::make_unique<Engine>("ssot.csv", db);
  }

  void SetUp() override {
    TempDirTest::SetUp();
    // Every test starts from the standard cache; tests that need other prices replace m_engine.
    m_engine = makeEngine(standardCache());
  }

  // Advances one day at a time until the current day is `date`.
  void advanceTo(Date date) {
    // Returns at once if the current day is already at or past date.
    while (m_engine->CurrentDate() < date) {
      m_engine->IncrementDate();
    }
  }

  // Reads the current epoch's level, which is 0 for a name the buffer does not track.
  double level(const std::string& name) const { return m_engine->GetBuffer().Level(name); }

  std::unique_ptr<Engine> m_engine;
};

TEST_F(EngineTest, StartsWithoutRunOrEpochAndTurnsEntriesAway) {
  // Before any Refresh the day is the default makeDate(1, 1, 1) and no epoch exists, so equity is
  // NaN and Cash reads 0.
  EXPECT_EQ(m_engine->CurrentDate(), makeDate(1, 1, 1));
  EXPECT_EQ(m_engine->GetBuffer().Epoch(), 0u);
  EXPECT_TRUE(std::isnan(m_engine->GetEquity(MON, 5)));
  EXPECT_EQ(level("Cash"), 0.0);
  // With no run open, an entry fails as if no price existed for the date, even in LastKnown mode.
  EXPECT_EQ(m_engine->PositionEntry("AAA", 1, PriceMode::LastKnown, Logger_t::off).status,
            Engine_t::Error_TickNotAvailableAtDate);
  EXPECT_EQ(sqlite_query::size, 0u);
}

TEST_F(EngineTest, IntegrityNeedsAKnownSymbolAndAPositiveFinitePrice) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string symbol;
    double price;
    Engine_t status;
  };
  const std::vector<Case> cases = {
      {"AAA", 10, Engine_t::Success},
      {"O'NEIL", 1e-300, Engine_t::Success},
      {"O'NEIL", 0, Engine_t::Error_TickNotAvailableAtDate},
      {"AAA", -3, Engine_t::Error_TickNotAvailableAtDate},
      {"AAA", inf, Engine_t::Error_TickNotAvailableAtDate},
      {"AAA", -inf, Engine_t::Error_TickNotAvailableAtDate},
      {"AAA", nan, Engine_t::Error_TickNotAvailableAtDate},
      {"ZZZ", 10, Engine_t::Error_TickNotFound},
      {"ZZZ", nan, Engine_t::Error_TickNotFound},
  };
  // The check looks only at the symbol and the price passed in, so both modes give the same
  // status. An unknown symbol is TickNotFound whatever the price, and a known one needs a finite
  // price above 0; even 1e-300 passes.
  for (const PriceMode mode : {PriceMode::Exact, PriceMode::LastKnown}) {
    for (const Case& c : cases) {
      EXPECT_EQ(m_engine->ValidateSymbolDataIntegrity(c.symbol, c.price, mode), c.status)
          << c.symbol << " " << c.price;
    }
  }
}

TEST_F(EngineTest, OrdersAtAnUnusablePriceOrOfAnUnusableQuantityAreRefused) {
  // ZER closes at 0 and NEG at -4, and HUGE's 1e999 lies beyond the double range, so none of the
  // three has a usable price.
  m_engine = makeEngine(
      line("AAA", "2021-03-01", 10) + line("ZER", "2021-03-01", 0) + line("NEG", "2021-03-01", -4) +
      "HUGE,2021-03-01,1e999,1e999,1e999,1e999,1000,0,1,1e999,1e999,1e999,1e999,1000\n");
  // The run starts with 1000 on Monday, and buying 5 AAA at 10 leaves 950 cash, which every
  // refused order below must leave untouched.
  m_engine->Refresh(1000, MON);
  ASSERT_EQ(m_engine->PositionEntry("AAA", 5, PriceMode::Exact, Logger_t::off).status,
            Engine_t::Success);
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::function<Event()> order;
    Engine_t status;
    std::string line;
  };
  // Each builder captures its arguments by value, so a Case can run its order after the builder
  // has returned.
  const auto entry = [&](const std::string& asset, double quantity, PriceMode mode) {
    return [&, asset, quantity, mode] {
      return m_engine->PositionEntry(asset, quantity, mode, Logger_t::on);
    };
  };
  const auto exit = [&](const std::string& asset, double quantity) {
    return [&, asset, quantity] { return m_engine->PositionExit(asset, quantity, Logger_t::on); };
  };
  // The price is checked before the quantity, so HUGE with 0 units still fails Integrity, and each
  // Integrity line shows Price=nan. A non-finite quantity, for entry or exit, fails as Negative
  // and is logged with its Qty.
  const std::vector<Case> cases = {
      {entry("ZER", 3, PriceMode::Exact), Engine_t::Error_TickNotAvailableAtDate,
       "[PositionEntry] Integrity: Date=2021-03-01 Asset=ZER Price=nan "
       "Status=Error_TickNotAvailableAtDate\n"},
      {entry("NEG", 3, PriceMode::LastKnown), Engine_t::Error_TickNotAvailableAtDate,
       "[PositionEntry] Integrity: Date=2021-03-01 Asset=NEG Price=nan "
       "Status=Error_TickNotAvailableAtDate\n"},
      {entry("HUGE", 0, PriceMode::Exact), Engine_t::Error_TickNotAvailableAtDate,
       "[PositionEntry] Integrity: Date=2021-03-01 Asset=HUGE Price=nan "
       "Status=Error_TickNotAvailableAtDate\n"},
      {entry("AAA", nan, PriceMode::Exact), Engine_t::Error_Negative,
       "[PositionEntry] Negative: Date=2021-03-01 Asset=AAA Qty=nan\n"},
      {entry("AAA", inf, PriceMode::Exact), Engine_t::Error_Negative,
       "[PositionEntry] Negative: Date=2021-03-01 Asset=AAA Qty=inf\n"},
      {entry("AAA", -inf, PriceMode::Exact), Engine_t::Error_Negative,
       "[PositionEntry] Negative: Date=2021-03-01 Asset=AAA Qty=-inf\n"},
      {exit("AAA", nan), Engine_t::Error_Negative,
       "[PositionExit] Negative: Date=2021-03-01 Asset=AAA Qty=nan\n"},
      {exit("AAA", inf), Engine_t::Error_Negative,
       "[PositionExit] Negative: Date=2021-03-01 Asset=AAA Qty=inf\n"},
  };
  for (const Case& c : cases) {
    Event event;
    EXPECT_EQ(printedBy([&] { event = c.order(); }), c.line);
    EXPECT_EQ(event.status, c.status) << c.line;
    EXPECT_TRUE(std::isnan(event.price)) << c.line;
  }
  EXPECT_EQ(level("Cash"), 950.0);
  EXPECT_EQ(level("AAA"), 5.0);
  EXPECT_EQ(m_engine->GetJournal().Events().size(), 1u);
  // Refresh tracks Dividend, Deposit and Cash in that order; the one filled order added only AAA.
  EXPECT_THAT(m_engine->GetBuffer().Entities(), ElementsAre("Dividend", "Deposit", "Cash", "AAA"));
}

TEST_F(EngineTest, DuplicateRowsOfADayAnswerTheFirstInFileOrderEverywhere) {
  m_engine = makeEngine(line("DUP", "2021-03-01", 5) + line("DUP", "2021-03-02", 6, 0.25) +
                        line("DUP", "2021-03-02", 9, 0.75) + line("DUP", "2021-03-02", 7) +
                        line("DUP", "2021-03-04", 8));
  // DUP has three Tuesday rows closing at 6, 9 and 7, and every lookup answers 6, the first in
  // file order. Wednesday has no row, so its Exact result is skipped and LastKnown gives Tuesday's
  // 6.
  const std::vector<std::pair<Date, double>> closes = {{MON, 5}, {TUE, 6}, {WED, 6}, {THU, 8}};
  for (const auto& [date, close] : closes) {
    const double exact = m_engine->GetPrice("DUP", date, 5, PriceMode::Exact);
    if (date != WED) {
      EXPECT_EQ(exact, close) << toIsoString(date);
    }
    EXPECT_EQ(m_engine->GetPrice("DUP", date, 5, PriceMode::LastKnown), close) << toIsoString(date);
  }
  // Column 7 is the dividend, and the first Tuesday row's 0.25 wins over the 0.75.
  EXPECT_EQ(m_engine->GetPrice("DUP", TUE, 7, PriceMode::LastKnown), 0.25);
  m_engine->Refresh(1000, TUE);
  // From a Tuesday run start, a 2-day window holds Monday's 5 and Tuesday's 6; a day later a third
  // slot repeats 6 for Wednesday.
  EXPECT_THAT(m_engine->GetLastNClosePricesBatch({"DUP"}, 2)[0], ElementsAre(5, 6));
  advanceTo(WED);
  EXPECT_THAT(m_engine->GetLastNClosePricesBatch({"DUP"}, 3)[0], ElementsAre(5, 6, 6));

  // Equity after a fill equals cash plus units at the fill price; the dividend is the first row's.
  m_engine->Refresh(1000, MON);
  ASSERT_EQ(m_engine->PositionEntry("DUP", 100, PriceMode::Exact, Logger_t::off).status,
            Engine_t::Success);
  advanceTo(TUE);
  const Event bought = m_engine->PositionEntry("DUP", 10, PriceMode::Exact, Logger_t::off);
  ASSERT_EQ(bought.status, Engine_t::Success);
  EXPECT_EQ(bought.price, 6.0);
  EXPECT_EQ(level("Dividend"), 25.0);
  EXPECT_EQ(m_engine->GetEquity(TUE, 5), 440 + 25 + 110 * 6.0);
}

TEST_F(EngineTest, RefreshStartsARunAndDiscardsThePreviousOne) {
  m_engine->Refresh(1000, MON);
  m_engine->PositionEntry("AAA", 5, PriceMode::Exact, Logger_t::off);
  m_engine->IncrementDate();
  // The second Refresh drops AAA, the journal and the earlier epochs, leaving one epoch on
  // Wednesday with 250 deposited.
  m_engine->Refresh(250, WED);
  const Buffer& buffer = m_engine->GetBuffer();
  EXPECT_EQ(m_engine->CurrentDate(), WED);
  EXPECT_THAT(buffer.Entities(), ElementsAre("Dividend", "Deposit", "Cash"));
  EXPECT_EQ(buffer.Epoch(), 1u);
  EXPECT_EQ(buffer.GetTimestamp(0), 1614729600u);  // 2021-03-03 00:00 UTC
  EXPECT_EQ(level("Cash"), 250.0);
  EXPECT_EQ(level("Deposit"), 250.0);
  EXPECT_EQ(level("Dividend"), 0.0);
  EXPECT_THAT(m_engine->GetJournal().Events(), IsEmpty());
}

TEST_F(EngineTest, PriceLookupsPickTheExactOrTheLastKnownRow) {
  struct Case {
    std::string symbol;
    Date date;
    int column;
    double exact;
    double lastKnown;
  };
  const double nan = std::nan("");
  // Exact answers only a row on that very date, and LastKnown falls back to the latest earlier
  // row. AAA on Saturday and Sunday gets Friday's 14. CCC on Tuesday has no earlier row, so both
  // modes give NaN.
  const std::vector<Case> cases = {
      {"AAA", WED, 5, 12, 12},
      {"AAA", WED, 2, 11.5, 11.5},
      {"AAA", WED, 3, 13, 13},
      {"AAA", WED, 4, 11, 11},
      {"AAA", WED, 6, 1000, 1000},
      {"AAA", WED, 7, 0.5, 0.5},
      {"AAA", WED, 8, 1, 1},
      {"AAA", WED, 12, 12, 12},
      {"AAA", SAT, 5, nan, 14},
      {"AAA", SUN, 5, nan, 14},
      {"BBB", THU, 5, nan, 22},
      {"CCC", TUE, 5, nan, nan},
      {"AAA", makeDate(2030, 1, 1), 5, nan, 15},
      {"O'NEIL", MON, 5, 7, 7},
      {"O'NEIL", FRI, 5, nan, 7},
      {"ZZZ", MON, 5, nan, nan},
  };
  for (const Case& c : cases) {
    const std::string label = c.symbol + " " + toIsoString(c.date) + " " + std::to_string(c.column);
    const double exact = m_engine->GetPrice(c.symbol, c.date, c.column, PriceMode::Exact);
    const double lastKnown = m_engine->GetPrice(c.symbol, c.date, c.column, PriceMode::LastKnown);
    // NaN never compares equal, so NaN-ness is compared first and values only where a number is
    // expected.
    EXPECT_EQ(std::isnan(exact), std::isnan(c.exact)) << label;
    EXPECT_EQ(std::isnan(lastKnown), std::isnan(c.lastKnown)) << label;
    if (!std::isnan(c.exact)) {
      EXPECT_EQ(exact, c.exact) << label;
    }
    if (!std::isnan(c.lastKnown)) {
      EXPECT_EQ(lastKnown, c.lastKnown) << label;
    }
  }
  // A mode value outside the enum acts like LastKnown here, still answering Friday's 14.
  EXPECT_EQ(m_engine->GetPrice("AAA", SAT, 5, static_cast<PriceMode>(7)), 14.0);
  EXPECT_EQ(sqlite_query::size, 0u);
}

TEST_F(EngineTest, ListFormLooksUpEachSymbolInOrder) {
  // Results come back one per symbol in input order, with NaN for the unknown ZZZ. BBB has no
  // Thursday row and falls back to Wednesday's 22.
  const std::vector<double> prices =
      m_engine->GetPrice({"BBB", "ZZZ", "AAA"}, THU, 5, PriceMode::LastKnown);
  ASSERT_EQ(prices.size(), 3u);
  EXPECT_EQ(prices[0], 22.0);
  EXPECT_TRUE(std::isnan(prices[1]));
  EXPECT_EQ(prices[2], 13.0);
}

TEST_F(EngineTest, ColumnPastTheRowRaisesTheOutOfRangeError) {
  // A row has 14 fields, so index 14 is one past the last.
  EXPECT_THROW(m_engine->GetPrice("AAA", MON, 14, PriceMode::Exact), OutOfRangeError);
  EXPECT_EQ(m_engine->GetPrice("AAA", MON, 5, PriceMode::Exact), 10.0);  // statement reusable
}

TEST_F(EngineTest, BuyingExactlyTheCashSucceedsAndAnyMoreIsTooPoor) {
  m_engine->Refresh(100, MON);
  // 10.5 units at 10 cost 105 against 100 cash, so the order is refused with a shortfall of 5 and
  // AAA is not tracked.
  std::string printed = printedBy([&] {
    const Event event = m_engine->PositionEntry("AAA", 10.5, PriceMode::Exact, Logger_t::on);
    EXPECT_EQ(event.status, Engine_t::Error_TooPoor);
    EXPECT_TRUE(std::isnan(event.price));
  });
  EXPECT_EQ(printed,
            "[PositionEntry] TooPoor: Date=2021-03-01 Asset=AAA Qty=10.5 Price=10 Cost=105 "
            "Cash=100 Shortfall=5\n");
  EXPECT_THAT(m_engine->GetBuffer().Entities(), ElementsAre("Dividend", "Deposit", "Cash"));

  printed = printedBy([&] {
    // 10 units at 10 cost exactly the 100 cash and fill, leaving 0. The returned event carries
    // tradeID 0 while the journal record carries 1.
    const Event event = m_engine->PositionEntry("AAA", 10, PriceMode::Exact, Logger_t::on);
    EXPECT_EQ(event.status, Engine_t::Success);
    EXPECT_EQ(event.price, 10.0);
    EXPECT_EQ(event.tradeID, 0u);
    EXPECT_EQ(event.date, "2021-03-01");
  });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(level("Cash"), 0.0);
  EXPECT_EQ(level("AAA"), 10.0);
  ASSERT_EQ(m_engine->GetJournal().Events().size(), 1u);
  const Event& record = m_engine->GetJournal().Events()[0];
  EXPECT_EQ(record.tradeID, 1u);
  EXPECT_EQ(record.price, 10.0);
  EXPECT_EQ(record.quantity, 10.0);

  // With cash at 0, even 1e-9 units is refused.
  EXPECT_EQ(m_engine->PositionEntry("AAA", 1e-9, PriceMode::Exact, Logger_t::off).status,
            Engine_t::Error_TooPoor);
}

TEST_F(EngineTest, RoundingShortfallsFillTheUnitsTheCashBuysAndRealOnesAreRefused) {
  // AAA closes at 11 on Tuesday; 100 / 11 units cost 100.00000000000001.
  const double allTheCash = 100.0 / 11;
  struct Case {
    const char* name;
    double quantity;
    bool filled;
  };
  // A quantity 1e-10 above what the cash buys fills, cut back to the units the cash covers. One
  // 2e-9 above, a whole unit more, or 1e308 units, whose cost passes the largest double, is
  // refused.
  const std::vector<Case> cases = {
      {"CashOverPrice", allTheCash, true},
      {"OneStepMore", std::nextafter(allTheCash, 20.0), true},
      {"APartInTenBillionMore", allTheCash * (1 + 1e-10), true},
      {"TwoPartsInABillionMore", allTheCash * (1 + 2e-9), false},
      {"OneUnitMore", allTheCash + 1, false},
      {"CostBeyondTheDoubles", 1e308, false},
  };
  for (const Case& c : cases) {
    // Each case starts a fresh run with 100 on Tuesday, dropping the previous fill.
    m_engine->Refresh(100, TUE);
    Event event;
    const std::string printed = printedBy([&] {
      event = m_engine->PositionEntry("AAA", c.quantity, PriceMode::Exact, Logger_t::on);
    });
    if (!c.filled) {
      EXPECT_EQ(event.status, Engine_t::Error_TooPoor) << c.name;
      EXPECT_THAT(printed, ::testing::StartsWith("[PositionEntry] TooPoor: Date=2021-03-02 "
                                                 "Asset=AAA"))
          << c.name;
      EXPECT_EQ(level("Cash"), 100.0) << c.name;
      EXPECT_THAT(m_engine->GetJournal().Events(), IsEmpty()) << c.name;
      continue;
    }
    EXPECT_EQ(event.status, Engine_t::Success) << c.name;
    EXPECT_EQ(printed, "") << c.name;
    // The held units are cut so that units x 11 fits in 100 and the next double up would not. Cash
    // is the exact remainder and not below 0, and the event and the journal record both carry the
    // cut quantity, not the one asked for.
    const double units = level("AAA");
    EXPECT_LE(units * 11, 100.0) << c.name;
    EXPECT_GT(std::nextafter(units, 20.0) * 11, 100.0) << c.name;  // the most the cash buys
    EXPECT_EQ(level("Cash"), 100.0 - units * 11) << c.name;
    EXPECT_GE(level("Cash"), 0.0) << c.name;
    EXPECT_EQ(event.quantity, units) << c.name;
    EXPECT_EQ(event.price, 11.0) << c.name;
    ASSERT_EQ(m_engine->GetJournal().Events().size(), 1u) << c.name;
    EXPECT_EQ(m_engine->GetJournal().Events()[0].quantity, units) << c.name;
  }
}

TEST_F(EngineTest, EntryOfZeroUnitsTracksTheSymbolAndRecordsIt) {
  m_engine->Refresh(100, MON);
  // A zero-unit entry costs nothing but still succeeds, tracks BBB at 0 and writes a journal
  // record.
  EXPECT_EQ(m_engine->PositionEntry("BBB", 0, PriceMode::Exact, Logger_t::on).status,
            Engine_t::Success);
  EXPECT_THAT(m_engine->GetBuffer().Entities(), ElementsAre("Dividend", "Deposit", "Cash", "BBB"));
  EXPECT_EQ(level("BBB"), 0.0);
  ASSERT_EQ(m_engine->GetJournal().Events().size(), 1u);
  EXPECT_EQ(m_engine->GetJournal().Events()[0].quantity, 0.0);
}

TEST_F(EngineTest, OrderFailuresWriteTheirLinesOnlyWhenLogging) {
  // On a Saturday no symbol has a row on the day itself.
  m_engine->Refresh(1000, SAT);
  struct Case {
    std::function<Event()> order;
    Engine_t status;
    std::string line;
  };
  // A negative quantity is refused before the price is checked, since AAA also has no Saturday
  // row. An exit of AAA, which is not tracked, reports TickNotFound with no Integrity line.
  const std::vector<Case> cases = {
      {[&] { return m_engine->PositionEntry("AAA", -1, PriceMode::Exact, Logger_t::on); },
       Engine_t::Error_Negative, "[PositionEntry] Negative: Date=2021-03-06 Asset=AAA Qty=-1\n"},
      {[&] { return m_engine->PositionEntry("ZZZ", 1, PriceMode::LastKnown, Logger_t::on); },
       Engine_t::Error_TickNotFound,
       "[PositionEntry] Integrity: Date=2021-03-06 Asset=ZZZ Price=nan "
       "Status=Error_TickNotFound\n"},
      {[&] { return m_engine->PositionEntry("AAA", 1, PriceMode::Exact, Logger_t::on); },
       Engine_t::Error_TickNotAvailableAtDate,
       "[PositionEntry] Integrity: Date=2021-03-06 Asset=AAA Price=nan "
       "Status=Error_TickNotAvailableAtDate\n"},
      {[&] { return m_engine->PositionExit("AAA", -2, Logger_t::on); }, Engine_t::Error_Negative,
       "[PositionExit] Negative: Date=2021-03-06 Asset=AAA Qty=-2\n"},
      {[&] { return m_engine->PositionExit("AAA", 1, Logger_t::on); }, Engine_t::Error_TickNotFound,
       "[PositionExit] TickNotFound: Date=2021-03-06 Asset=AAA Qty=1\n"},
  };
  for (const Case& c : cases) {
    Event event;
    EXPECT_EQ(printedBy([&] { event = c.order(); }), c.line);
    EXPECT_EQ(event.status, c.status) << c.line;
  }
  // With Logger_t::off the same failures print nothing.
  EXPECT_EQ(printedBy([&] {
              m_engine->PositionEntry("AAA", -1, PriceMode::Exact, Logger_t::off);
              m_engine->PositionExit("AAA", 1, Logger_t::off);
            }),
            "");
  EXPECT_EQ(level("Cash"), 1000.0);
  EXPECT_THAT(m_engine->GetJournal().Events(), IsEmpty());
}

TEST_F(EngineTest, SaturdayExitFailsWhileALastKnownEntryFillsAtFridaysClose) {
  // Buys 10 AAA at Friday's 14 for 140.
  m_engine->Refresh(1000, FRI);
  m_engine->PositionEntry("AAA", 10, PriceMode::Exact, Logger_t::off);
  m_engine->IncrementDate();
  ASSERT_EQ(m_engine->CurrentDate(), SAT);

  // On Saturday the exit finds no row and fails, keeping the 10 units. An Exact entry fails the
  // same way, while a LastKnown entry fills at Friday's 14.
  Event exit;
  EXPECT_EQ(printedBy([&] { exit = m_engine->PositionExit("AAA", 10, Logger_t::on); }),
            "[PositionExit] Integrity: Date=2021-03-06 Asset=AAA Price=nan "
            "Status=Error_TickNotAvailableAtDate\n");
  EXPECT_EQ(exit.status, Engine_t::Error_TickNotAvailableAtDate);
  EXPECT_EQ(level("AAA"), 10.0);

  EXPECT_EQ(m_engine->PositionEntry("AAA", 1, PriceMode::Exact, Logger_t::off).status,
            Engine_t::Error_TickNotAvailableAtDate);
  const Event entry = m_engine->PositionEntry("AAA", 1, PriceMode::LastKnown, Logger_t::off);
  EXPECT_EQ(entry.status, Engine_t::Success);
  EXPECT_EQ(entry.price, 14.0);
  EXPECT_EQ(level("AAA"), 11.0);
  EXPECT_EQ(level("Cash"), 1000.0 - 140 - 14);
}

TEST_F(EngineTest, ExitSellsAtTheCloseAndMatchesTheJournal) {
  m_engine->Refresh(1000, MON);
  m_engine->PositionEntry("AAA", 10, PriceMode::Exact, Logger_t::off);
  advanceTo(THU);
  // Selling 12 with 10 held is refused with a shortfall of 2. Selling 4 at Thursday's 13 adds 52
  // to the 900 left after buying 10 at 10.
  EXPECT_EQ(printedBy([&] {
              EXPECT_EQ(m_engine->PositionExit("AAA", 12, Logger_t::on).status,
                        Engine_t::Error_TooPoor);
            }),
            "[PositionExit] TooPoor: Date=2021-03-04 Asset=AAA Qty=12 Held=10 Shortfall=2\n");
  const Event exit = m_engine->PositionExit("AAA", 4, Logger_t::on);
  EXPECT_EQ(exit.status, Engine_t::Success);
  EXPECT_EQ(exit.price, 13.0);
  EXPECT_EQ(level("AAA"), 6.0);
  EXPECT_EQ(level("Cash"), 900.0 + 52);
  // The buy record keeps the units still open and a match per sale as price, quantity and date.
  const Event& record = m_engine->GetJournal().Events()[0];
  EXPECT_EQ(record.quantityRemaining, 6.0);
  EXPECT_EQ(record.sellMatches, (std::vector<Match>{{13, 4, "2021-03-04"}}));
}

TEST_F(EngineTest, LiquidationTriesEveryPositionAndReportsAFailure) {
  m_engine->Refresh(1000, MON);
  m_engine->PositionEntry("BBB", 10, PriceMode::Exact, Logger_t::off);
  m_engine->PositionEntry("AAA", 5, PriceMode::Exact, Logger_t::off);
  advanceTo(THU);  // BBB has no row on Thursday

  Engine_t result = Engine_t::Success;
  // Liquidate goes on after a failure: BBB, with no Thursday row, keeps its 10 units, while AAA's
  // 5 units sell at 13 for 65. The call still returns LiquidateFailed. Here BBB, bought first, is
  // tried first.
  EXPECT_EQ(printedBy([&] { result = m_engine->Liquidate(Logger_t::on); }),
            "[PositionExit] Integrity: Date=2021-03-04 Asset=BBB Price=nan "
            "Status=Error_TickNotAvailableAtDate\n"
            "[TradeLogger] Sell BBB failed at 2021-03-04 due to Error_TickNotAvailableAtDate\n"
            "[TradeLogger] Sell 5.00 AAA for 13.00 successful at 2021-03-04\n");
  EXPECT_EQ(result, Engine_t::Error_LiquidateFailed);
  EXPECT_EQ(level("BBB"), 10.0);
  EXPECT_EQ(level("AAA"), 0.0);
  EXPECT_EQ(level("Cash"), 1000.0 - 200 - 50 + 65);

  // Friday has a BBB row at 25, so the retry sells its 10 units for 250 and succeeds.
  m_engine->IncrementDate();
  EXPECT_EQ(printedBy([&] { result = m_engine->Liquidate(Logger_t::off); }), "");
  EXPECT_EQ(result, Engine_t::Success);
  EXPECT_EQ(level("BBB"), 0.0);
  EXPECT_EQ(level("Cash"), 1000.0 - 200 - 50 + 65 + 250);
}

TEST_F(EngineTest, BatchOrdersWithListsOfDifferentLengthsPlaceNothing) {
  m_engine->Refresh(1000, MON);
  Engine_t result = Engine_t::Success;
  EXPECT_EQ(
      printedBy([&] {
        // Two symbols against three quantities return Error_List before any order is placed,
        // printing nothing.
        result = m_engine->ProcessOrders({"AAA", "BBB"}, {1, 2, 3}, PriceMode::Exact, Logger_t::on);
      }),
      "");
  EXPECT_EQ(result, Engine_t::Error_List);
  EXPECT_EQ(level("Cash"), 1000.0);
  EXPECT_THAT(m_engine->GetJournal().Events(), IsEmpty());
}

TEST_F(EngineTest, BatchOrdersStopAtTheFirstFailure) {
  m_engine->Refresh(100, MON);
  Engine_t result = Engine_t::Success;
  EXPECT_EQ(printedBy([&] {
              // Orders run in list order and stop at the first failure: AAA's 5 at 10 leave 50,
              // BBB's 3 at 20 need 60, and O'NEIL is never tried. The TooPoor line prints even
              // with Logger_t::off.
              result = m_engine->ProcessOrders({"AAA", "BBB", "O'NEIL"}, {5, 3, 1},
                                               PriceMode::Exact, Logger_t::off);
            }),
            "[PositionEntry] TooPoor: Date=2021-03-01 Asset=BBB Qty=3 Price=20 Cost=60 Cash=50 "
            "Shortfall=10\n");
  EXPECT_EQ(result, Engine_t::Error_TooPoor);
  EXPECT_EQ(level("AAA"), 5.0);
  EXPECT_EQ(m_engine->GetBuffer().Exists("O'NEIL"), CheckKey_t::NotTracked);
  EXPECT_EQ(level("Cash"), 50.0);

  m_engine->Refresh(1000, MON);
  EXPECT_EQ(
      printedBy([&] {
        // With fresh cash both orders fill, and Logger_t::on prints a TradeLogger line for each
        // fill.
        result = m_engine->ProcessOrders({"AAA", "O'NEIL"}, {5, 2}, PriceMode::Exact, Logger_t::on);
      }),
      "[TradeLogger] Buy 5.00 AAA for 10.00 successful at 2021-03-01\n"
      "[TradeLogger] Buy 2.00 O'NEIL for 7.00 successful at 2021-03-01\n");
  EXPECT_EQ(result, Engine_t::Success);
  EXPECT_EQ(level("O'NEIL"), 2.0);
}

TEST_F(EngineTest, DividendIsCreditedToItsExDateAndLeavesTheDayBefore) {
  m_engine->Refresh(1000, MON);
  m_engine->PositionEntry("AAA", 10, PriceMode::Exact, Logger_t::off);
  m_engine->IncrementDate();  // Tuesday
  m_engine->IncrementDate();  // Wednesday, the ex-date
  const Buffer& buffer = m_engine->GetBuffer();
  // AAA's 0.5 dividend on Wednesday credits 10 x 0.5 = 5 to the Dividend entity, while Cash stays
  // at 900.
  EXPECT_THAT(buffer.History("Dividend", 0, 0), ElementsAre(0.0, 0.0, 5.0));
  EXPECT_EQ(level("Cash"), 900.0);
  // Tuesday: 900 + 10 x 11, no dividend yet; Wednesday: 900 + 5 + 10 x 12.
  EXPECT_EQ(m_engine->GetEquity(TUE, 5), 1010.0);
  EXPECT_EQ(m_engine->GetEquity(WED, 5), 1025.0);
  // The credited dividend carries into Thursday like any other level.
  m_engine->IncrementDate();
  EXPECT_EQ(level("Dividend"), 5.0);
  // Equity counts the dividend but not the deposit: 900 + 5 + 10 x 13 on Thursday.
  EXPECT_EQ(m_engine->GetEquity(THU, 5), 1035.0);
}

TEST_F(EngineTest, DaysAreEpochsWithConsecutiveTimestamps) {
  m_engine->Refresh(1000, FRI);
  // Friday to the following Tuesday is five calendar days, weekend included, and each is an epoch
  // 86400 seconds after the last.
  advanceTo(makeDate(2021, 3, 9));
  const Buffer& buffer = m_engine->GetBuffer();
  ASSERT_EQ(buffer.Epoch(), 5u);
  for (std::uint64_t i = 0; i < buffer.Epoch(); ++i) {
    EXPECT_EQ(buffer.GetTimestamp(i), 1614902400u + 86400 * i);  // from 2021-03-05
    EXPECT_EQ(m_engine->TimestampToDate(buffer.GetTimestamp(i)),
              makeDate(2021, 3, 5 + static_cast<unsigned>(i)));
  }
  // DateToTimestamp counts seconds from 1970-01-01, so the next day is 86400.
  EXPECT_EQ(m_engine->DateToTimestamp(makeDate(1970, 1, 2)), 86400u);
  EXPECT_EQ(m_engine->DateToTimestamp(MON), 1614556800u);
}

TEST_F(EngineTest, EquityValuesEachEpochAndIsNaNOutsideTheRun) {
  // Wednesday: 10 AAA at 12 leave 880. Thursday: 2 CCC at 31 leave 818.
  m_engine->Refresh(1000, WED);
  m_engine->PositionEntry("AAA", 10, PriceMode::Exact, Logger_t::off);  // 120
  m_engine->IncrementDate();                                            // Thursday
  m_engine->PositionEntry("CCC", 2, PriceMode::Exact, Logger_t::off);   // 62
  advanceTo(SUN);
  // Equity is cash plus holdings priced at the given column on that date, with weekend days using
  // Friday's rows. Column 2 takes the open, 0.5 under the close. A date before the run or after
  // the current day gives NaN.
  EXPECT_EQ(m_engine->GetEquity(WED, 5), 880.0 + 10 * 12);
  EXPECT_EQ(m_engine->GetEquity(THU, 5), 818.0 + 10 * 13 + 2 * 31);
  EXPECT_EQ(m_engine->GetEquity(SAT, 5), 818.0 + 10 * 14 + 2 * 32);  // Friday's closes
  EXPECT_EQ(m_engine->GetEquity(THU, 2), 818.0 + 10 * 12.5 + 2 * 30.5);
  EXPECT_TRUE(std::isnan(m_engine->GetEquity(TUE, 5)));
  EXPECT_TRUE(std::isnan(m_engine->GetEquity(makeDate(2021, 3, 8), 5)));
  EXPECT_TRUE(std::isnan(m_engine->GetEquity(makeDate(2020, 3, 4), 5)));
}

TEST_F(EngineTest, NegativeFundingIsAWithdrawal) {
  // Fund adds its argument to both Cash and Deposit, so a negative amount withdraws and can take
  // both below 0: 50 - 100 = -50.
  m_engine->Refresh(50, MON);
  m_engine->Fund(-100);
  EXPECT_EQ(level("Cash"), -50.0);
  EXPECT_EQ(level("Deposit"), -50.0);
}

TEST_F(EngineTest, LastCloseWindowsFillGapsWithTheLastValidPrice) {
  m_engine->Refresh(1000, FRI);
  // Each window covers the N days up to today, oldest first. Days before a symbol's first close
  // take its earliest close, as CCC's 30 fills Monday and Tuesday, and a symbol with no close at
  // all fills with 1.
  const auto batch = m_engine->GetLastNClosePricesBatch({"CCC", "ZZZ", "AAA"}, 5);
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_THAT(batch[0], ElementsAre(30, 30, 30, 31, 32));
  EXPECT_THAT(batch[1], ElementsAre(1, 1, 1, 1, 1));
  EXPECT_THAT(batch[2], ElementsAre(10, 11, 12, 13, 14));

  advanceTo(SUN);
  // On Sunday the two weekend days repeat Friday's 14.
  EXPECT_THAT(m_engine->GetLastNClosePricesBatch({"AAA"}, 5)[0], ElementsAre(12, 13, 14, 14, 14));
  // N of 0 gives one empty window per symbol, and an empty symbol list gives no windows.
  EXPECT_THAT(m_engine->GetLastNClosePricesBatch({"AAA", "BBB"}, 0),
              ElementsAre(IsEmpty(), IsEmpty()));
  EXPECT_THAT(m_engine->GetLastNClosePricesBatch({}, 5), IsEmpty());
}

TEST_F(EngineTest, LastCloseWindowsTakeNoCloseOfZeroBelowZeroOrNotFinite) {
  // NEG has a negative close, ZER only a 0, and BAD's Monday is nan, Tuesday's close lies beyond
  // the double range and Wednesday's is 0.
  m_engine = makeEngine(line("NEG", "2021-03-01", 5) + line("NEG", "2021-03-02", -1) +
                        line("NEG", "2021-03-03", 7) + line("ZER", "2021-03-02", 0) +
                        line("BAD", "2021-02-28", 3) +
                        "BAD,2021-03-01,nan,nan,nan,nan,1000,0,1,nan,nan,nan,nan,1000\n"
                        "BAD,2021-03-02,1e999,1e999,1e999,1e999,1000,0,1,1,1,1,1,1000\n" +
                        line("BAD", "2021-03-03", 0));
  m_engine->Refresh(1000, WED);
  const auto batch = m_engine->GetLastNClosePricesBatch({"NEG", "ZER", "BAD"}, 4);
  // Sunday to Wednesday. NEG: Tuesday's -1 is no close, so its last close is Monday's 5; the day
  // before the first close takes the earliest one.
  EXPECT_THAT(batch[0], ElementsAre(5, 5, 5, 7));
  // ZER has no close at all.
  EXPECT_THAT(batch[1], ElementsAre(1, 1, 1, 1));
  // BAD: NaN, infinity and 0 leave Sunday's 3 the last close.
  EXPECT_THAT(batch[2], ElementsAre(3, 3, 3, 3));
}

TEST_F(EngineTest, LastCloseWindowsEqualSingleLookupsWithDuplicatesAndGaps) {
  // DUP has duplicate rows on Wednesday and Saturday with gaps in between. Over 24 days from
  // 2021-02-20, each 12-day window must equal one rebuilt from single lookups.
  m_engine = makeEngine(line("DUP", "2021-03-01", 5) + line("DUP", "2021-03-03", 6) +
                        line("DUP", "2021-03-03", 8) + line("DUP", "2021-03-03", 7) +
                        line("DUP", "2021-03-06", 9) + line("DUP", "2021-03-06", 4) +
                        line("DUP", "2021-03-10", 3));
  m_engine->Refresh(1000, makeDate(2021, 2, 20));
  for (int day = 0; day < 24; ++day) {
    const int N = 12;
    const std::vector<double> window = m_engine->GetLastNClosePricesBatch({"DUP"}, N)[0];
    ASSERT_EQ(window.size(), static_cast<std::size_t>(N));
    std::vector<double> single;
    // k runs from today backward, inserting at the front. When a day has no LastKnown price,
    // lastValid therefore holds the earliest close already seen, the value the batch gives days
    // before the first close. While none has been seen it stays below 0, and the fill is 1.
    double lastValid = -1;
    for (int k = 0; k < N; ++k) {
      const Date d = addDays(m_engine->CurrentDate(), -k);
      const double p = m_engine->GetPrice("DUP", d, 5, PriceMode::LastKnown);
      const bool usable = !std::isnan(p) && p >= 0;
      single.insert(single.begin(), usable ? p : (lastValid > 0 ? lastValid : 1.0));
      if (usable) {
        lastValid = p;
      }
    }
    EXPECT_EQ(window, single) << toIsoString(m_engine->CurrentDate());
    m_engine->IncrementDate();
  }
}

TEST_F(EngineTest, UnopenableDatabaseLeavesAnAccountThatKnowsNoSymbol) {
  std::unique_ptr<Engine> engine;
  const std::string printed =
      printedBy([&] { engine = makeEngine(standardCache(), "missing/folder/ssot.db"); });
  EXPECT_THAT(printed, ::testing::StartsWith("Can't open database: "));
  ASSERT_NE(engine, nullptr);
  // That engine finds no symbol: entries fail TickNotFound, lookups give NaN, windows fill with 1,
  // and equity is just the 1000 cash.
  engine->Refresh(1000, MON);
  EXPECT_EQ(engine->PositionEntry("AAA", 1, PriceMode::Exact, Logger_t::off).status,
            Engine_t::Error_TickNotFound);
  EXPECT_TRUE(std::isnan(engine->GetPrice("AAA", MON, 5, PriceMode::LastKnown)));
  EXPECT_THAT(engine->GetLastNClosePricesBatch({"AAA"}, 2)[0], ElementsAre(1, 1));
  EXPECT_EQ(engine->GetEquity(MON, 5), 1000.0);
}

TEST_F(EngineTest, FailedConstructionClosesTheStoreAndPassesTheErrorOn) {
  // A missing CSV throws FileError, and a row that ends after its date throws CsvError; neither
  // leaves a query result counted.
  EXPECT_THROW(Engine("absent.csv", "other.db"), FileError);
  EXPECT_EQ(sqlite_query::size, 0u);
  writeWholeFile("bad.csv", line("AAA", "2021-03-01", 10) + "AAA,2021-03-02\n");
  EXPECT_THROW(Engine("bad.csv", "other.db"), CsvError);
  EXPECT_EQ(sqlite_query::size, 0u);
  // The failed builds left no lock behind: the same database builds again.
  writeWholeFile("good.csv", line("AAA", "2021-03-01", 10));
  const Engine rebuilt("good.csv", "other.db");
  EXPECT_EQ(rebuilt.GetPrice("AAA", MON, 5, PriceMode::Exact), 10.0);
}

TEST_F(EngineTest, AccountsSharingADatabaseKeepAnsweringAfterLaterBuilds) {
  // Two more engines rebuild ssot.db from the same CSV, and all three still answer. With no run
  // started, the current day precedes all data, so CCC's window is all 1s.
  const auto second = std::make_unique<Engine>("ssot.csv", "ssot.db");
  const auto third = std::make_unique<Engine>("ssot.csv", "ssot.db");
  for (const Engine* engine : {m_engine.get(), second.get(), third.get()}) {
    EXPECT_EQ(engine->GetPrice("AAA", SAT, 5, PriceMode::LastKnown), 14.0);
    EXPECT_THAT(engine->GetLastNClosePricesBatch({"CCC"}, 3)[0], ElementsAre(1, 1, 1));
  }
  m_engine->Refresh(100, MON);
  EXPECT_EQ(m_engine->PositionEntry("AAA", 1, PriceMode::Exact, Logger_t::off).status,
            Engine_t::Success);
}

TEST_F(EngineTest, AccountsOnAStoreBuiltOnceShareOneConnectionThatOutlivesTheFirst) {
  // Rows are parsed once and the first engine builds shared.db from them. Engines made from
  // SharedStore reuse that engine's connection, so one descriptor stays open.
  const auto rows = std::make_shared<const PriceStoreRows>(readPriceStoreRows(standardCache()));
  auto first = std::make_unique<Engine>(rows, "shared.db", std::make_shared<StoredPrices>());
  ASSERT_EQ(openDescriptors("shared.db"), 1);
  auto second = std::make_unique<Engine>(SharedStore{*first});
  auto third = std::make_unique<Engine>(SharedStore{*first});
  EXPECT_EQ(openDescriptors("shared.db"), 1);
  for (const std::string symbol : {"AAA", "O'NEIL", "ZZZ"}) {
    // Metadata read through a sharing engine equals the builder's, including its absence for ZZZ.
    const std::optional<MetaData> built = first->FindMetaData(symbol);
    const std::optional<MetaData> shared = second->FindMetaData(symbol);
    ASSERT_EQ(built.has_value(), shared.has_value()) << symbol;
    if (built.has_value()) {
      EXPECT_EQ(*built, *shared);
    }
  }
  // Destroying the builder leaves the connection open for the engines that share it.
  first.reset();
  // Volume is read from the store itself, through the connection the first account opened.
  EXPECT_EQ(second->GetPrice("AAA", WED, 6, PriceMode::Exact), 1000.0);
  EXPECT_EQ(third->GetPrice("BBB", THU, 5, PriceMode::LastKnown), 22.0);
  // CCC has no Monday row, while AAA does.
  third->Refresh(100, MON);
  EXPECT_EQ(third->PositionEntry("CCC", 1, PriceMode::Exact, Logger_t::off).status,
            Engine_t::Error_TickNotAvailableAtDate);
  EXPECT_EQ(third->PositionEntry("AAA", 1, PriceMode::Exact, Logger_t::off).status,
            Engine_t::Success);
  // The descriptor closes only when the last engine sharing it is destroyed.
  second.reset();
  EXPECT_EQ(openDescriptors("shared.db"), 1);
  third.reset();
  EXPECT_EQ(openDescriptors("shared.db"), 0);
  EXPECT_EQ(sqlite_query::size, 0u);
}

TEST_F(EngineTest, ALaterBuildOnTheSameDatabaseReplacesWhatEarlierAccountsRead) {
  EXPECT_EQ(m_engine->GetPrice("AAA", MON, 5, PriceMode::Exact), 10.0);
  // Before a Refresh the 1-day window is the fill value 1.
  EXPECT_THAT(m_engine->GetLastNClosePricesBatch({"AAA"}, 1)[0], ElementsAre(1));
  writeWholeFile("later.csv", line("AAA", "2021-03-01", 99));
  // Rebuilding ssot.db from a one-row CSV changes what m_engine reads: AAA's Monday close is now
  // 99, and BBB is gone.
  Engine later("later.csv", "ssot.db");
  for (const Engine* engine : {m_engine.get(), &later}) {
    EXPECT_EQ(engine->GetPrice("AAA", MON, 5, PriceMode::Exact), 99.0);
    EXPECT_TRUE(std::isnan(engine->GetPrice("BBB", MON, 5, PriceMode::LastKnown)));
  }
  // A direct connection counts the table's rows, and the single result field reads 1, the one row
  // of later.csv.
  sqlinterface reader;
  reader.Connect("ssot.db");
  reader.Exec("SELECT count(*) FROM velmora_core_prices;");
  ASSERT_EQ(sqlite_query::size, 1u);
  EXPECT_EQ(g_sqliteQuery[0].memadrs[0], "1");
  free_sqlite_query();
}

}  // namespace
}  // namespace velmora
