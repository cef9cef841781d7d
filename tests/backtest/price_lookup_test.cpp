#include "backtest/price_lookup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "backtest/engine.h"
#include "backtest/kept_column.h"
#include "backtest/price_store_rows.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

const std::string PRICE_TABLE = "velmora_core_prices";

bool isPriceColumnName(const std::string& column) {
  return column == "open" || column == "high" || column == "low" || column == "close" ||
         column == "adjopen" || column == "adjhigh" || column == "adjlow" || column == "adjclose";
}

// The single indexed query per lookup that the arrays stand in for. A last known price is the
// latest that is a price: above 0 and finite (NaN is stored as NULL, 9e999 reads as infinity).
std::string referenceQuery(const std::string& column, PriceMode mode) {
  const std::string lookup = "SELECT " + column + " FROM " + PRICE_TABLE + " WHERE symbol = ? AND ";
  const std::string usable =
      isPriceColumnName(column) ? column + " > 0 AND " + column + " < 9e999 AND " : "";
  return mode == PriceMode::Exact
             ? lookup + "date = ? ORDER BY rowid LIMIT 1;"
             : lookup + usable + "date <= ? ORDER BY date DESC, rowid ASC LIMIT 1;";
}

// The collected text of the query's first row read as a double; NaN without a row.
double referencePrice(sqlinterface& store, const std::string& column, const std::string& symbol,
                      Date date, PriceMode mode) {
  const std::string iso = toIsoString(date);
  const SqlValue values[] = {std::string_view(symbol), std::string_view(iso)};
  store.ExecBound(referenceQuery(column, mode), values);
  double value = std::numeric_limits<double>::quiet_NaN();
  if (!g_sqliteQuery.empty()) {
    const std::string& text = g_sqliteQuery.front().memadrs.front();
    double parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error == std::errc() && end == text.data() + text.size()) {
      value = parsed;
    }
  }
  free_sqlite_query();
  if (isPriceColumnName(column) && !(std::isfinite(value) && value > 0)) {
    return std::numeric_limits<double>::quiet_NaN();  // no price
  }
  return value;
}

const std::vector<std::string> COLUMNS = {"symbol",  "date",   "open",     "high",     "low",
                                          "close",   "volume", "dividend", "split",    "adjopen",
                                          "adjhigh", "adjlow", "adjclose", "adjvolume"};

std::string row(const std::string& symbol, const std::string& date, const std::string& value) {
  return symbol + "," + date + "," + value + "," + value + "," + value + "," + value + "," + value +
         "," + value + "," + value + "," + value + "," + value + "," + value + "," + value + "," +
         value + "\n";
}

// Duplicate dates, texts that are no ISO date, numbers past fifteen digits, integers in REAL
// columns and decimals in INTEGER ones, skipped rows, a quote in a symbol.
std::string trickyCache() {
  std::string csv;
  csv += row("AAA", "2021-03-01", "10") + row("AAA", "2021-03-03", "1.23456789012345678");
  csv += row("AAA", "2021-03-03", "2.5") + row("AAA", "2021-03-03", "3.75");
  csv += row("AAA", "2021-03-05", "nan") + row("AAA", "2021-03-06", "-0.0");
  csv += row("AAA", "2021-03-08", "1e300") + row("AAA", "2021-03-09", "4.9e-320");
  csv += row("AAA", "2021-03-10", "123456789012345678901") + row("AAA", "2021-03-02", "0.1");
  csv += row("O'NEIL", "2021-03-02", "7.000000000000001") + row("O'NEIL", "2021-03-04", " 8 ");
  csv += row("ODD", "2021-3-4", "5") + row("ODD", "2021-03-03", "6") + row("ODD", "x", "7");
  csv += row("ODD", "2021-03-04", "1000.5") + row("ODD", "", "9");
  csv += row("BIG", "2021-03-01", "9007199254740993") + row("BIG", "2021-03-02", "-1e999");
  csv += row("BIG", "2021-03-03", "0.30000000000000004") + row("AAA", "2021-03-11", "+7e2");
  return csv;
}

// Random closes on random days, printed in several ways, with duplicate days.
std::string randomCache() {
  std::mt19937 generator(17);
  std::uniform_int_distribution<int> day(0, 40);
  std::uniform_real_distribution<double> price(0.001, 5000);
  std::uniform_int_distribution<int> form(0, 3);
  std::string csv;
  char text[64];
  for (int s = 0; s < 4; ++s) {
    for (int k = 0; k < 60; ++k) {
      const double value = price(generator);
      const char* formats[] = {"%.17g", "%.4f", "%.15g", "%.0f"};
      std::snprintf(text, sizeof text, formats[form(generator)], value);
      csv += row("R" + std::to_string(s),
                 toIsoString(addDays(makeDate(2021, 3, 1), day(generator))), text);
    }
  }
  return csv;
}

class PriceLookupTest : public testing::TempDirTest {
 protected:
  // Every lookup over the days around the rows equals the single query's answer, bit for bit.
  // Built from the file, each account builds the store; built from rows read once, the first
  // account builds it and keeps the rows' prices, and the second shares it.
  void expectLookupsAsQueries(const std::string& csv, const std::vector<std::string>& symbols,
                              bool fromRows = false, Date from = makeDate(2021, 2, 26),
                              int days = 48) {
    writeWholeFile("ssot.csv", csv);
    struct Case {
      std::string symbol;
      Date date;
      int column;
      PriceMode mode;
      double expected;
    };
    std::vector<Case> cases;
    {
      sqlinterface reference;
      buildPriceStore(reference, "reference.db", "ssot.csv", PRICE_TABLE, "meta");
      for (const std::string& symbol : symbols) {
        for (int d = 0; d < days; ++d) {
          const Date date = addDays(from, d);
          for (int column = 0; column < 14; ++column) {
            for (const PriceMode mode : {PriceMode::Exact, PriceMode::LastKnown}) {
              cases.push_back({symbol, date, column, mode,
                               referencePrice(reference, COLUMNS[column], symbol, date, mode)});
            }
          }
        }
      }
    }
    const auto prices = std::make_shared<StoredPrices>();
    const auto rows = std::make_shared<const PriceStoreRows>(readPriceStoreRows(csv));
    std::optional<Engine> first;
    std::optional<Engine> second;
    if (fromRows) {
      first.emplace(rows, "ssot.db", prices);
      second.emplace(SharedStore{*first});
    } else {
      first.emplace("ssot.csv", "ssot.db", prices);
      second.emplace("ssot.csv", "ssot.db", prices);
    }
    const std::uint64_t statementsBefore = storeStatementCount();
    for (const Case& c : cases) {
      const Engine& engine = c.column % 2 == 0 ? *first : *second;
      const double price = engine.GetPrice(c.symbol, c.date, c.column, c.mode);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(price), std::bit_cast<std::uint64_t>(c.expected))
          << c.symbol << " " << toIsoString(c.date) << " column " << c.column << " mode "
          << static_cast<int>(c.mode) << ": " << price << " against " << c.expected;
    }
    EXPECT_EQ(storeStatementCount(), statementsBefore);
  }
};

// Weekdays only with holidays, dividends and a duplicate day; a symbol that starts late, pauses
// and ends early; one with a digits date the calendar lacks, and one whose rows lie far apart.
std::string weekdayCache() {
  std::string csv;
  const Date first = makeDate(2020, 12, 28);
  for (int d = 0; d < 70; ++d) {
    const Date date = addDays(first, d);
    const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{date}}.c_encoding();
    if (weekday == 0 || weekday == 6 || d == 4 || d == 25) {
      continue;  // weekends and two holidays
    }
    const std::string price = std::to_string(100 + d) + ".25";
    csv += row("WEEK", toIsoString(date), d % 9 == 0 ? "0.5" : price);
    if (d == 15) {
      csv += row("WEEK", toIsoString(date), "77");
    }
    if (d >= 10 && (d < 30 || d >= 40) && d < 55) {
      csv += row("LATE", toIsoString(date), price);
    }
  }
  csv += row("GAP", "2021-01-04", "5") + row("GAP", "2021-02-30", "6");
  csv += row("GAP", "2021-03-01", "7");
  csv +=
      row("FAR", "1950-06-01", "1") + row("FAR", "2021-01-15", "2") + row("FAR", "2021-01-18", "3");
  return csv;
}

TEST_F(PriceLookupTest, AnswersAsTheIndexedQueryOnWeekdayRows) {
  const std::vector<std::string> symbols = {"WEEK", "LATE", "GAP", "FAR", "NONE"};
  expectLookupsAsQueries(weekdayCache(), symbols, false, makeDate(2020, 12, 20), 90);
  expectLookupsAsQueries(weekdayCache(), symbols, true, makeDate(2020, 12, 20), 90);
}

// The first row dated `date`, and the first row of the latest date on or before it, found by
// walking every row's text.
std::optional<std::size_t> walkedExactRow(const std::vector<std::string>& dates, Date date) {
  const std::string iso = toIsoString(date);
  for (std::size_t row = 0; row < dates.size(); ++row) {
    if (dates[row] == iso) {
      return row;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> walkedLastKnownRow(const std::vector<std::string>& dates, Date date) {
  const std::string iso = toIsoString(date);
  std::optional<std::size_t> found;
  for (std::size_t row = 0; row < dates.size(); ++row) {
    if (dates[row] <= iso && (!found || dates[row] > dates[*found])) {
      found = row;
    }
  }
  return found;
}

TEST(SymbolRowsTest, DayIndexAnswersAsWalkingTheRows) {
  struct Case {
    std::vector<std::string> dates;
    bool indexed;
  };
  const std::vector<Case> cases = {
      {{"2021-01-04", "2021-01-05", "2021-01-05", "2021-01-08", "2021-01-11"}, true},
      {{"2021-01-29", "2021-02-01", "2021-03-01"}, true},
      {{"2020-02-28", "2020-02-29", "2020-03-02"}, true},
      {{"2021-01-05"}, true},
      {{"2021-01-04", "2021-02-30", "2021-03-01"}, false},  // a day the calendar lacks
      {{"1950-06-01", "2021-01-15"}, false},                // too far apart for the rows
      {{"2021-01-04", "2021-1-05"}, false},                 // not all in the ISO form
      {{}, false},
  };
  for (const Case& c : cases) {
    const SymbolRows rows{std::vector<std::string>(c.dates)};
    EXPECT_EQ(rows.hasDayIndex(), c.indexed) << ::testing::PrintToString(c.dates);
    for (int d = -40; d < 80; ++d) {
      const Date date = addDays(makeDate(2021, 1, 1), d);
      EXPECT_EQ(rows.exactRow(date), walkedExactRow(c.dates, date)) << toIsoString(date);
      EXPECT_EQ(rows.lastKnownRow(date), walkedLastKnownRow(c.dates, date)) << toIsoString(date);
    }
  }
}

double bitsNaN(std::uint64_t bits) {
  return std::bit_cast<double>(bits);
}

// The values of `count` rows: row k gets values[k % values.size()].
std::vector<double> cycled(const std::vector<double>& values, std::size_t count) {
  std::vector<double> out(count);
  for (std::size_t k = 0; k < count; ++k) {
    out[k] = values[k % values.size()];
  }
  return out;
}

// `distinct` different counts of 1/`scale` from `least` on, in a shuffled order, over `count`
// rows: prices in cents by default.
std::vector<double> distinctCents(std::size_t distinct, std::size_t count, int least = 1,
                                  double scale = 100.0) {
  std::vector<double> values(count);
  for (std::size_t k = 0; k < count; ++k) {
    values[k] = static_cast<double>(static_cast<int>((k * 7919) % distinct) + least) / scale;
  }
  return values;
}

// `distinct` different thirds, most of them no decimal of a few places, over `count` rows.
std::vector<double> distinctThirds(std::size_t distinct, std::size_t count) {
  std::vector<double> values(count);
  for (std::size_t k = 0; k < count; ++k) {
    values[k] = static_cast<double>((k * 7919) % distinct + 1) / 3.0;
  }
  return values;
}

const double INF = std::numeric_limits<double>::infinity();
const double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

TEST(KeptColumnTest, GivesBackEveryValueBitForBit) {
  struct Case {
    std::string name;
    std::vector<double> values;
    std::size_t bytesPerRow;
  };
  const std::vector<Case> cases = {
      {"no rows", {}, 0},
      {"one row", {12.5}, 0},
      {"one value", cycled({3.25}, 1000), 0},
      {"a few", cycled({3.25, 3.5, 0.0, 3.25, 9e300}, 1000), 1},
      {"256 distinct", distinctThirds(256, 3000), 1},
      {"257 distinct", distinctThirds(257, 3000), 2},
      {"65,536 distinct", distinctThirds(65536, 200000), 2},
      {"65,537 distinct", distinctThirds(65537, 200000), 8},
      {"codes no smaller", distinctThirds(3000, 3000), 8},
      {"every row its own", distinctThirds(100000, 100000), 8},
      {"cents in a byte", distinctCents(256, 3000), 1},
      {"cents in two bytes", distinctCents(257, 3000), 2},
      {"cents in four bytes", distinctCents(65537, 200000), 4},
      {"cents and thirds", cycled({0.5, 1.0 / 3.0, 0.25}, 30), 1},
      {"negative cents and 0", distinctCents(3000, 6000, -1000), 2},
      {"eight places", distinctCents(200, 4000, 1, 1e8), 1},
      {"nine places", distinctCents(200, 4000, 1, 1e9), 1},
      {"beyond counts", cycled({4e15, 4e15 + 2, 5e15, 1.5}, 4000), 1},
      {"-0 and +0", cycled({0.0, -0.0, -0.0, 0.0}, 10), 1},
      {"only -0", cycled({-0.0}, 10), 0},
      {"NaN payloads",
       {NAN_VALUE, bitsNaN(0x7ff8000000000123ULL), bitsNaN(0xfff8000000000000ULL),
        bitsNaN(0x7ff0000000000001ULL), NAN_VALUE},
       1},
      {"bad prices", cycled({INF, -INF, 0.0, -3.5, 1e-320, 4.0}, 50), 1},
  };
  for (const Case& c : cases) {
    const KeptColumn column(c.values);
    EXPECT_EQ(column.empty(), c.values.empty()) << c.name;
    EXPECT_EQ(column.bytesPerRow(), c.bytesPerRow) << c.name;
    for (std::size_t row = 0; row < c.values.size(); ++row) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(column.value(row)),
                std::bit_cast<std::uint64_t>(c.values[row]))
          << c.name << " row " << row;
    }
  }
}

// What the lookups of a symbol give on one day, found by walking its rows in order: the first
// row of the day and its value (NaN for a price that is no price), the first row of the latest
// day on or before it, and the first usable price of the latest day up to it that has one.
struct ModelDay {
  std::optional<std::size_t> exactRow;
  std::optional<std::size_t> knownRow;
  double exactClose = NAN_VALUE;
  double knownClose = NAN_VALUE;
  double exactDividend = NAN_VALUE;
  double knownDividend = NAN_VALUE;
};

std::vector<ModelDay> modelDays(const std::vector<Date>& dates, const std::vector<double>& values,
                                Date first, std::size_t days) {
  std::vector<ModelDay> model(days);
  std::size_t next = 0;
  std::optional<std::size_t> latest;  // first row of the latest day passed
  double usable = NAN_VALUE;
  for (std::size_t d = 0; d < days; ++d) {
    const Date day = addDays(first, static_cast<int>(d));
    while (next < dates.size() && dates[next] <= day) {
      if (next == 0 || dates[next - 1] != dates[next]) {
        latest = next;
        for (std::size_t row = next; row < dates.size() && dates[row] == dates[next]; ++row) {
          if (isUsablePrice(values[row])) {
            usable = values[row];
            break;
          }
        }
      }
      ++next;
    }
    ModelDay& cell = model[d];
    if (!latest) {
      continue;
    }
    cell.knownRow = latest;
    cell.knownClose = usable;
    cell.knownDividend = values[*latest];
    if (dates[*latest] == day) {
      cell.exactRow = latest;
      cell.exactClose = isUsablePrice(values[*latest]) ? values[*latest] : NAN_VALUE;
      cell.exactDividend = values[*latest];
    }
  }
  return model;
}

// `count` dates from `first` on, stepping as `step` tells from each row's number.
template <typename Step>
std::vector<Date> datesFrom(Date first, std::size_t count, Step step) {
  std::vector<Date> dates;
  Date date = first;
  for (std::size_t k = 0; k < count; ++k) {
    dates.push_back(date);
    date = addDays(date, step(k));
  }
  return dates;
}

bool isWeekend(Date date) {
  const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{date}}.c_encoding();
  return weekday == 0 || weekday == 6;
}

// Weekdays from 2010-01-04 on, without the 1st and 25th of each month (holidays).
std::vector<Date> weekdayDates(std::size_t count) {
  std::vector<Date> dates;
  for (Date date = makeDate(2010, 1, 4); dates.size() < count; date = addDays(date, 1)) {
    const unsigned day = static_cast<unsigned>(date.day());
    if (!isWeekend(date) && day != 1 && day != 25) {
      dates.push_back(date);
    }
  }
  return dates;
}

void expectSameBits(double actual, double expected, const std::string& what) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(actual), std::bit_cast<std::uint64_t>(expected))
      << what << ": " << actual << " against " << expected;
}

// Each date pattern (weekdays with holidays, every calendar day, duplicate days, a late start
// with a pause, rows too far apart for a day index) with each column of values (one value, a
// few, 256/257 and 65,536/65,537 distinct, -0 and +0, NaN payloads, infinities, 0 and negative
// prices): every lookup as walking the rows gives it, bit for bit.
TEST(SymbolRowsTest, ColumnLookupsAnswerAsWalkingTheRows) {
  struct Dates {
    std::string name;
    std::vector<Date> dates;
    bool indexed;
  };
  std::vector<Date> duplicates = weekdayDates(400);
  for (std::size_t k = 0; k < 400; k += 3) {
    const Date repeated = duplicates[k];
    duplicates.insert(duplicates.begin() + static_cast<std::ptrdiff_t>(k), repeated);
  }
  std::vector<Date> paused = weekdayDates(600);
  paused.erase(paused.begin() + 100, paused.begin() + 160);
  paused.erase(paused.begin(), paused.begin() + 30);
  std::vector<Date> farApart = weekdayDates(300);
  farApart.insert(farApart.begin(), makeDate(1950, 6, 1));
  const std::vector<Dates> datePatterns = {
      {"weekdays", weekdayDates(140000), true},
      {"calendar days", datesFrom(makeDate(1900, 1, 1), 66000, [](std::size_t) { return 1; }),
       true},
      {"duplicate days", duplicates, true},
      {"late and paused", paused, true},
      {"far apart", farApart, false},
  };
  struct Values {
    std::string name;
    std::vector<double> (*make)(std::size_t);
  };
  const std::vector<Values> valuePatterns = {
      {"one value", [](std::size_t n) { return cycled({7.5}, n); }},
      {"a few",
       [](std::size_t n) {
         return cycled({7.5, 7.25, 7.5, 8.0}, n);
       }},
      {"256", [](std::size_t n) { return distinctThirds(256, n); }},
      {"257", [](std::size_t n) { return distinctThirds(257, n); }},
      {"65,536", [](std::size_t n) { return distinctThirds(65536, n); }},
      {"65,537", [](std::size_t n) { return distinctThirds(65537, n); }},
      {"cents", [](std::size_t n) { return distinctCents(3000, n); }},
      {"cents of every row", [](std::size_t n) { return distinctCents(n, n); }},
      {"bad cents",
       [](std::size_t n) {
         std::vector<double> values = distinctCents(5000, n);
         for (std::size_t k = 0; k < n; k += 6) {
           values[k] = k % 3 == 0 ? 0.0 : -0.05;
         }
         return values;
       }},
      {"-0 and +0",
       [](std::size_t n) {
         return cycled({-0.0, 0.0, 2.0, -0.0, 3.0}, n);
       }},
      {"NaN payloads",
       [](std::size_t n) {
         return cycled({bitsNaN(0x7ff8000000000123ULL), 5.0, NAN_VALUE,
                        bitsNaN(0xfff8000000000000ULL), NAN_VALUE, 6.0},
                       n);
       }},
      {"bad prices",
       [](std::size_t n) {
         std::vector<double> values = distinctCents(300, n);
         for (std::size_t k = 0; k < n; k += 7) {
           values[k] = k % 4 == 0 ? 0.0 : (k % 4 == 1 ? -2.5 : (k % 4 == 2 ? INF : -INF));
         }
         for (std::size_t k = 40; k < std::min<std::size_t>(n, 60); ++k) {
           values[k] = 0.0;  // a run of days without a price
         }
         return values;
       }},
      {"no price at first",
       [](std::size_t n) {
         return cycled({0.0, -1.0, NAN_VALUE, 4.0}, n);
       }},
  };
  const std::size_t close = price_column::CLOSE;
  const std::size_t dividend = price_column::DIVIDEND;
  for (const Dates& pattern : datePatterns) {
    std::vector<std::string> texts;
    for (const Date date : pattern.dates) {
      texts.push_back(toIsoString(date));
    }
    for (const Values& valuePattern : valuePatterns) {
      const std::vector<double> values = valuePattern.make(pattern.dates.size());
      SymbolRows rows{std::vector<std::string>(texts)};
      ASSERT_EQ(rows.hasDayIndex(), pattern.indexed) << pattern.name;
      rows.setColumn(close, values);
      rows.setColumn(dividend, values);
      for (std::size_t row = 0; row < values.size(); ++row) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(rows.column(close).value(row)),
                  std::bit_cast<std::uint64_t>(values[row]));
      }
      // The last rows, where the codes are highest, and days after them.
      const std::size_t span = 2000;
      const std::size_t skipped = pattern.dates.size() > span ? pattern.dates.size() - span : 0;
      const Date first = addDays(pattern.dates[skipped], -10);
      const std::size_t days = static_cast<std::size_t>(
          (std::chrono::sys_days{pattern.dates.back()} - std::chrono::sys_days{first}).count() +
          20);
      const std::vector<ModelDay> model = modelDays(pattern.dates, values, first, days);
      std::vector<double> exact(days, 42.0);
      std::vector<double> lastKnown(days, 42.0);
      ASSERT_EQ(rows.closesOfDays(first, {exact, lastKnown}), pattern.indexed);
      for (std::size_t d = 0; d < days; ++d) {
        const Date day = addDays(first, static_cast<int>(d));
        const std::string what = pattern.name + " " + valuePattern.name + " " + toIsoString(day);
        const ModelDay& expected = model[d];
        const std::optional<std::size_t> exactRow = rows.exactRow(day);
        const std::optional<std::size_t> knownRow = rows.lastKnownRow(day);
        ASSERT_EQ(exactRow, expected.exactRow) << what;
        ASSERT_EQ(knownRow, expected.knownRow) << what;
        if (exactRow) {
          expectSameBits(rows.exactValue(close, *exactRow), expected.exactClose, what);
          expectSameBits(rows.exactValue(dividend, *exactRow), expected.exactDividend, what);
        }
        if (knownRow) {
          expectSameBits(rows.lastUsableValue(close, *knownRow), expected.knownClose, what);
          expectSameBits(rows.lastUsableValue(dividend, *knownRow), expected.knownDividend, what);
        }
        if (pattern.indexed) {
          expectSameBits(exact[d], expected.exactClose, what + " daily exact");
          expectSameBits(lastKnown[d], expected.knownClose, what + " daily last known");
        }
      }
    }
  }
}

// The closes of a market written as cents, read back from the store and kept from the cache's
// rows: each batch of closes and each lookup as walking the rows gives it.
TEST_F(PriceLookupTest, ClosesOfCompactColumnsAnswerAsWalkingTheRows) {
  struct Symbol {
    std::string name;
    std::vector<Date> dates;
    std::vector<double> closes;
  };
  std::vector<Date> duplicates = weekdayDates(500);
  for (std::size_t k = 0; k < 500; k += 4) {
    const Date repeated = duplicates[k];
    duplicates.insert(duplicates.begin() + static_cast<std::ptrdiff_t>(k), repeated);
  }
  std::vector<Date> paused = weekdayDates(900);
  paused.erase(paused.begin() + 300, paused.begin() + 340);
  paused.erase(paused.begin(), paused.begin() + 200);
  std::vector<Date> farApart = weekdayDates(400);
  farApart.insert(farApart.begin(), makeDate(1950, 6, 1));
  std::vector<double> badCloses = distinctCents(300, 700);
  for (std::size_t k = 0; k < badCloses.size(); k += 5) {
    badCloses[k] = k % 2 == 0 ? 0.0 : -1.25;
  }
  const std::vector<Symbol> symbols = {
      {"ONE", weekdayDates(600), cycled({7.5}, 600)},
      {"FEW", duplicates, cycled({7.5, 7.25, 8.0}, duplicates.size())},
      {"D256", weekdayDates(900), distinctCents(256, 900)},
      {"D257", paused, distinctCents(257, paused.size())},
      {"BAD", weekdayDates(700), badCloses},
      {"FAR", farApart, distinctCents(300, farApart.size())},
  };
  std::string csv;
  for (const Symbol& symbol : symbols) {
    for (std::size_t k = 0; k < symbol.dates.size(); ++k) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", symbol.closes[k]);
      csv += row(symbol.name, toIsoString(symbol.dates[k]), text);
    }
  }
  writeWholeFile("ssot.csv", csv);
  sqlinterface store;
  buildPriceStore(store, "ssot.db", "ssot.csv", PRICE_TABLE, "meta");
  const PriceLookup read(store, PRICE_TABLE, nullptr);
  PriceLookup kept(store, PRICE_TABLE, std::make_shared<StoredPrices>());
  kept.KeepRows(std::make_shared<const PriceStoreRows>(readPriceStoreRows(csv)));
  const std::size_t close = price_column::CLOSE;
  for (const PriceLookup* lookup : std::vector<const PriceLookup*>{&read, &kept}) {
    for (const Symbol& symbol : symbols) {
      const Date first = addDays(symbol.dates.front(), -5);
      const auto days = static_cast<std::size_t>(
          (std::chrono::sys_days{symbol.dates.back()} - std::chrono::sys_days{first}).count() + 8);
      const std::vector<ModelDay> model = modelDays(symbol.dates, symbol.closes, first, days);
      std::vector<double> exact(days, 42.0);
      std::vector<double> lastKnown(days, 42.0);
      lookup->ClosesFrom(symbol.name, first, {exact, lastKnown});
      const std::vector<double> backwards = lookup->LastKnownClosesBackwards(
          symbol.name, addDays(first, static_cast<int>(days - 1)), days);
      ASSERT_EQ(backwards.size(), days);
      for (std::size_t d = 0; d < days; ++d) {
        const Date day = addDays(first, static_cast<int>(d));
        const std::string what =
            symbol.name + " " + toIsoString(day) + (lookup == &kept ? " kept" : " read");
        expectSameBits(exact[d], model[d].exactClose, what + " daily exact");
        expectSameBits(lastKnown[d], model[d].knownClose, what + " daily last known");
        expectSameBits(backwards[days - 1 - d], model[d].knownClose, what + " backwards");
        expectSameBits(lookup->Price(symbol.name, day, close, PriceMode::Exact),
                       model[d].exactClose, what + " exact");
        expectSameBits(lookup->Price(symbol.name, day, close, PriceMode::LastKnown),
                       model[d].knownClose, what + " last known");
      }
    }
  }
}

TEST_F(PriceLookupTest, AnswersAsTheIndexedQueryOnTrickyRows) {
  expectLookupsAsQueries(trickyCache(), {"AAA", "O'NEIL", "ODD", "BIG", "ZZZ", ""});
}

TEST_F(PriceLookupTest, AnswersAsTheIndexedQueryOnRandomRows) {
  expectLookupsAsQueries(randomCache(), {"R0", "R1", "R2", "R3"});
}

TEST_F(PriceLookupTest, PricesKeptFromTheRowsReadOnceAnswerAsTheIndexedQuery) {
  expectLookupsAsQueries(trickyCache(), {"AAA", "O'NEIL", "ODD", "BIG", "ZZZ", ""}, true);
  expectLookupsAsQueries(randomCache(), {"R0", "R1", "R2", "R3"}, true);
}

// Runs of one symbol split by others, out of date order, runs of an empty symbol beside others,
// rows that are not stored, and many symbols of one row each.
std::string scatteredRunsCache() {
  std::string csv;
  csv += row("MID", "2021-03-04", "4") + row("MID", "2021-03-02", "2") + row("", "2021-03-01", "1");
  csv += row("X", "2021-03-01", "5") + row("", "2021-03-03", "6") + row("MID", "2021-03-01", "1.5");
  csv += row("MID", "2021-03-02", "2.25") + row("X", "2021-03-02", "letters");
  for (int s = 0; s < 300; ++s) {
    csv += row("ONE" + std::to_string(s), toIsoString(addDays(makeDate(2021, 3, 1), s % 9)),
               std::to_string(s) + ".5");
  }
  csv += row(std::string(300, 'L'), "2021-03-05", "8") + row("MID", "2021-03-03", "nan");
  csv += row("X", "2021-03-02", "7") + row("MID", "2021-3-3", "9");
  return csv;
}

// Every symbol's stored rows, as unreadRowsOf gives them, against a walk over all the rows: the
// rows of the symbol that are stored, in date order and then in file order.
TEST(StoredPricesTest, UnreadRowsOfASymbolAreItsStoredRowsInDateOrder) {
  const auto rows =
      std::make_shared<const PriceStoreRows>(readPriceStoreRows(scatteredRunsCache()));
  StoredPrices prices;
  prices.keepUnread(rows);
  ASSERT_EQ(prices.unreadRows(), rows);
  std::vector<std::string> symbols = {
      "", "MID", "X", std::string(300, 'L'), "ONE0", "ONE299", "ZZZ", "MI", "MIDD", "ONE3000"};
  for (const std::string& symbol : symbols) {
    std::vector<std::uint32_t> expected;
    for (std::uint32_t r = 0; r < rows->size(); ++r) {
      if (rows->symbol(r) == symbol && rows->storable(r)) {
        expected.push_back(r);
      }
    }
    std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
      PriceStoreRows::DateRoom roomA;
      PriceStoreRows::DateRoom roomB;
      return rows->date(a, roomA) < rows->date(b, roomB);
    });
    EXPECT_EQ(prices.unreadRowsOf(symbol), expected) << "\"" << symbol.substr(0, 8) << "\"";
  }
  EXPECT_EQ(prices.unreadRowsOf("MID").size(), 5u);  // its "nan" row is not stored
  prices.releaseUnread();
  EXPECT_EQ(prices.unreadRows(), nullptr);
  EXPECT_TRUE(prices.unreadRowsOf("MID").empty());
}

TEST_F(PriceLookupTest, PricesKeptFromScatteredRunsAnswerAsTheIndexedQuery) {
  expectLookupsAsQueries(scatteredRunsCache(),
                         {"MID", "X", "", std::string(300, 'L'), "ONE7", "ONE299", "ZZZ"}, true);
}

// The rows the store was built from are let go of: a symbol looked up before keeps its prices,
// and one looked up only after is read from the table, as it stands then.
TEST_F(PriceLookupTest, SymbolsLookedUpAfterTheRowsAreReleasedAreReadFromTheStore) {
  const auto rows = std::make_shared<const PriceStoreRows>(
      readPriceStoreRows(row("AAA", "2021-03-01", "10") + row("BBB", "2021-03-01", "20")));
  const auto prices = std::make_shared<StoredPrices>();
  const Engine engine(rows, "ssot.db", prices);
  const Date day = makeDate(2021, 3, 1);
  EXPECT_EQ(engine.GetPrice("AAA", day, price_column::CLOSE, PriceMode::Exact), 10.0);
  engine.ReleaseUnreadRows();
  EXPECT_EQ(prices->unreadRows(), nullptr);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open("ssot.db", &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, ("UPDATE " + PRICE_TABLE + " SET close = close + 1;").c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(engine.GetPrice("AAA", day, price_column::CLOSE, PriceMode::Exact), 10.0);
  EXPECT_EQ(engine.GetPrice("BBB", day, price_column::CLOSE, PriceMode::Exact), 21.0);
}

// A statement on a store of the thread lets go of the rows too: they may no longer be the table.
TEST_F(PriceLookupTest, RowsHeldForLookupsAreLetGoOfAfterAStatement) {
  const auto rows =
      std::make_shared<const PriceStoreRows>(readPriceStoreRows(row("AAA", "2021-03-01", "10")));
  const auto prices = std::make_shared<StoredPrices>();
  const Engine engine(rows, "ssot.db", prices);
  sqlinterface other;
  other.Connect("other.db");
  other.Exec("CREATE TABLE t (x);");
  EXPECT_EQ(engine.GetPrice("AAA", makeDate(2021, 3, 1), price_column::CLOSE, PriceMode::Exact),
            10.0);
  EXPECT_EQ(prices->unreadRows(), nullptr);
}

// The kept prices are answered without reading the table: a change made behind the store's
// back shows only in the columns that are read from it.
TEST_F(PriceLookupTest, PricesKeptFromTheRowsAreNotReadBack) {
  const auto rows =
      std::make_shared<const PriceStoreRows>(readPriceStoreRows(row("AAA", "2021-03-01", "10")));
  const auto prices = std::make_shared<StoredPrices>();
  const Engine engine(rows, "ssot.db", prices);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open("ssot.db", &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, ("UPDATE " + PRICE_TABLE + " SET close = 12, volume = 7;").c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(engine.GetPrice("AAA", makeDate(2021, 3, 1), price_column::CLOSE, PriceMode::Exact),
            10.0);
  EXPECT_EQ(engine.GetPrice("AAA", makeDate(2021, 3, 1), price_column::VOLUME, PriceMode::Exact),
            7.0);
}

TEST_F(PriceLookupTest, ClosesWalkedBackwardsAreTheLastKnownLookups) {
  writeWholeFile("ssot.csv", randomCache() + trickyCache() + weekdayCache());
  sqlinterface store;
  buildPriceStore(store, "ssot.db", "ssot.csv", PRICE_TABLE, "meta");
  const PriceLookup lookup(store, PRICE_TABLE, nullptr);
  for (const std::string symbol : {"R0", "R3", "AAA", "ODD", "ZZZ", "WEEK", "LATE", "GAP"}) {
    for (int d = 0; d < 50; d += 7) {
      const Date today = addDays(makeDate(2021, 3, 1), d);
      const std::vector<double> closes = lookup.LastKnownClosesBackwards(symbol, today, 30);
      ASSERT_EQ(closes.size(), 30u);
      for (int k = 0; k < 30; ++k) {
        const double single =
            lookup.Price(symbol, addDays(today, -k), price_column::CLOSE, PriceMode::LastKnown);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(closes[k]), std::bit_cast<std::uint64_t>(single))
            << symbol << " " << toIsoString(today) << " back " << k;
      }
    }
  }
  EXPECT_TRUE(lookup.LastKnownClosesBackwards("R0", makeDate(2021, 3, 1), 0).empty());
}

// Symbols with a day index (weekdays, a late and paused one), without one (rows far apart, a
// date the calendar lacks, texts that are no date), bad closes and duplicate days, an unknown
// symbol; spans before, across and after the rows and across year 9999; rows read from the
// store and rows kept from the cache. Every cell is written, bit for bit as one lookup per day.
TEST_F(PriceLookupTest, DailyClosesAreTheLookupsOfEachDay) {
  const std::string csv = randomCache() + trickyCache() + weekdayCache() +
                          row("END", "9999-12-30", "4") + row("END", "9999-12-31", "5");
  writeWholeFile("ssot.csv", csv);
  const auto rows = std::make_shared<const PriceStoreRows>(readPriceStoreRows(csv));
  const struct {
    Date first;
    std::size_t days;
  } spans[] = {{makeDate(2020, 12, 1), 10},  {makeDate(2020, 12, 20), 90},
               {makeDate(2021, 2, 20), 30},  {makeDate(2021, 3, 8), 1},
               {makeDate(2021, 6, 1), 40},   {makeDate(1950, 5, 30), 5},
               {makeDate(9999, 12, 25), 12}, {makeDate(2021, 1, 1), 0}};
  for (const bool kept : {false, true}) {
    std::optional<Engine> engine;
    if (kept) {
      engine.emplace(rows, "kept.db", std::make_shared<StoredPrices>());
    } else {
      engine.emplace("ssot.csv", "ssot.db", std::make_shared<StoredPrices>());
    }
    for (const std::string symbol :
         {"R1", "AAA", "ODD", "BIG", "WEEK", "LATE", "GAP", "FAR", "END", "ZZZ"}) {
      for (const auto& span : spans) {
        std::vector<double> exact(span.days, 42.0);
        std::vector<double> lastKnown(span.days, 42.0);
        engine->GetDailyCloses(symbol, span.first, {exact, lastKnown});
        for (std::size_t k = 0; k < span.days; ++k) {
          const Date day = addDays(span.first, static_cast<int>(k));
          for (const PriceMode mode : {PriceMode::Exact, PriceMode::LastKnown}) {
            const double single = engine->GetPrice(symbol, day, price_column::CLOSE, mode);
            const double daily = mode == PriceMode::Exact ? exact[k] : lastKnown[k];
            EXPECT_EQ(std::bit_cast<std::uint64_t>(daily), std::bit_cast<std::uint64_t>(single))
                << symbol << " " << toIsoString(day) << " mode " << static_cast<int>(mode)
                << (kept ? " kept" : " read");
          }
        }
      }
    }
  }
}

TEST_F(PriceLookupTest, DatesOutsideFourDigitYearsCompareAsText) {
  writeWholeFile("ssot.csv", row("AAA", "1000-05-01", "10") + row("AAA", "1001-01-01", "11"));
  sqlinterface store;
  buildPriceStore(store, "ssot.db", "ssot.csv", PRICE_TABLE, "meta");
  const PriceLookup lookup(store, PRICE_TABLE, nullptr);
  // As text, "10000-01-01" sorts between the two rows.
  EXPECT_EQ(lookup.Price("AAA", makeDate(10000, 1, 1), 5, PriceMode::LastKnown), 10.0);
  EXPECT_EQ(lookup.Price("AAA", makeDate(1001, 1, 1), 5, PriceMode::Exact), 11.0);
}

TEST_F(PriceLookupTest, RowsAreReadAgainAfterAStatementChangedTheStore) {
  writeWholeFile("ssot.csv", row("AAA", "2021-03-01", "10"));
  sqlinterface store;
  buildPriceStore(store, "ssot.db", "ssot.csv", PRICE_TABLE, "meta");
  const PriceLookup lookup(store, PRICE_TABLE, nullptr);
  EXPECT_EQ(lookup.Price("AAA", makeDate(2021, 3, 1), 5, PriceMode::Exact), 10.0);
  store.Exec("UPDATE " + PRICE_TABLE + " SET close = 12;");
  EXPECT_EQ(lookup.Price("AAA", makeDate(2021, 3, 1), 5, PriceMode::Exact), 12.0);
  store.Exec("INSERT INTO " + PRICE_TABLE +
             " (symbol, date, close) VALUES ('AAA', '2021-03-02', 13);");
  EXPECT_EQ(lookup.Price("AAA", makeDate(2021, 3, 5), 5, PriceMode::LastKnown), 13.0);
}

// Names rewritten in place between lookups, as a list of symbols reused from step to step:
// each lookup answers for the text the name holds then, also once the store has changed.
TEST_F(PriceLookupTest, ANameRewrittenInPlaceFindsTheRowsOfItsText) {
  writeWholeFile("ssot.csv", row("AAA", "2021-03-01", "10") + row("BBB", "2021-03-01", "20") +
                                 row("CC", "2021-03-01", "30") + row("AAAA", "2021-03-01", "40"));
  sqlinterface store;
  buildPriceStore(store, "ssot.db", "ssot.csv", PRICE_TABLE, "meta");
  const PriceLookup lookup(store, PRICE_TABLE, nullptr);
  const double none = std::numeric_limits<double>::quiet_NaN();
  struct Step {
    std::vector<std::string> names;
    std::vector<double> closes;
    bool raised;  // every close raised by 1 in a statement before the step
  };
  const std::vector<Step> steps = {
      {{"AAA", "BBB", "CC"}, {10, 20, 30}, false},
      {{"BBB", "AAA", "CC"}, {20, 10, 30}, false},
      {{"CC", "ZZZ", "AAA"}, {30, none, 10}, false},
      {{"AA", "AAAA", "BB"}, {none, 40, none}, false},
      {{"AAAA", "AAA", "BBB"}, {41, 11, 21}, true},
      {{"AAA", "AAA", "AAA"}, {11, 11, 11}, false},
      {{"BBB", "CC", "AAAA"}, {22, 32, 42}, true},
  };
  std::vector<std::string> names(3);
  for (std::size_t s = 0; s < steps.size(); ++s) {
    if (steps[s].raised) {
      store.Exec("UPDATE " + PRICE_TABLE + " SET close = close + 1;");
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = steps[s].names[i];
        const double close = lookup.Price(names[i], makeDate(2021, 3, 1), 5, PriceMode::Exact);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(close),
                  std::bit_cast<std::uint64_t>(steps[s].closes[i]))
            << "step " << s << " pass " << pass << " " << names[i];
      }
    }
  }
}

TEST_F(PriceLookupTest, LookupsGoOnAfterTheCachedPagesAreGivenBack) {
  writeWholeFile("ssot.csv", row("AAA", "2021-03-01", "10") + row("AAA", "2021-03-02", "11"));
  sqlinterface store;
  buildPriceStore(store, "ssot.db", "ssot.csv", PRICE_TABLE, "meta");
  store.ReleaseMemory();
  const PriceLookup lookup(store, PRICE_TABLE, nullptr);
  EXPECT_EQ(lookup.Price("AAA", makeDate(2021, 3, 1), 5, PriceMode::Exact), 10.0);
  store.ReleaseMemory();
  EXPECT_EQ(lookup.Price("AAA", makeDate(2021, 3, 5), 2, PriceMode::LastKnown), 11.0);
  store.Exec("UPDATE " + PRICE_TABLE + " SET close = 12;");
  store.ReleaseMemory();
  EXPECT_EQ(lookup.Price("AAA", makeDate(2021, 3, 2), 5, PriceMode::Exact), 12.0);
}

}  // namespace
}  // namespace velmora
