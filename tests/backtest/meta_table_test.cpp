/*
 * Tests that a price store's meta table, read into a MetaTable, finds each symbol's last stored
 * row and nothing for other names. Stores are built either from CSV rows through buildPriceStore
 * or from rows inserted directly, including nulls, NUL bytes, repeated symbols and dates chosen to
 * share a hash slot. Each read is checked against a map built separately, from a SELECT over the
 * table or from the rows as written. Further tests cover a missing database or table, a table
 * short of columns, how long found views stay valid, bytes held per symbol, and the Engine's
 * lookups.
 */
#include "backtest/meta_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "backtest/engine.h"
#include "backtest/numeric_literals.h"
#include "backtest/price_store_rows.h"
#include "backtest/sqlinterface.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

// Table names passed to both the store builder and the reader, so that every test reads the table
// it wrote.
const std::string PRICE_TABLE = "velmora_core_prices";
const std::string META_TABLE = "velmora_core_prices_meta";

std::string priceLine(const std::string& symbol, const std::string& date) {
  // One CSV row with the given symbol and date; the other twelve fields are fixed, so cases differ
  // only in symbol and date.
  return symbol + "," + date + ",1,1,1,1,1,0,1,1,1,1,1,1\n";
}

using MetaRow = std::array<std::string, 3>;

// The meta table as the rows collected by `callback` give it: per symbol its last row.
std::map<std::string, MetaRow> collectedMetaRows(sqlinterface& store) {
  std::map<std::string, MetaRow> rows;
  // Exec leaves the selected rows in the global g_sqliteQuery, with columns in table order in
  // memadrs.
  store.Exec("SELECT * FROM " + META_TABLE + ";");
  for (const sqlite_query& row : g_sqliteQuery) {
    // insert_or_assign lets a later row of the same symbol replace an earlier one, so the map ends
    // up with the last row per symbol in scan order.
    rows.insert_or_assign(row.memadrs[0], MetaRow{row.memadrs[0], row.memadrs[1], row.memadrs[2]});
  }
  // Clears the global rows so the next Exec starts empty.
  free_sqlite_query();
  return rows;
}

// Copies the three MetaData fields into strings so that they can be compared with a MetaRow.
MetaRow textsOf(const MetaData& meta) {
  return {std::string(meta.tickName), std::string(meta.beginDate), std::string(meta.endDate)};
}

// The table read holds exactly the collected rows, and finds none of the absent names.
void expectReadAsCollected(sqlinterface& store, const std::vector<std::string>& absent) {
  const std::map<std::string, MetaRow> expected = collectedMetaRows(store);
  // The expected rows are collected before the read, so both describe the same table contents.
  const MetaTable table = readMetaTable(store, META_TABLE);
  EXPECT_EQ(table.size(), expected.size());
  // empty() is checked on its own, because a table could report a size of zero and still not be
  // empty.
  EXPECT_EQ(table.empty(), expected.empty());
  for (const auto& [symbol, row] : expected) {
    const std::optional<MetaData> found = table.find(symbol);
    ASSERT_TRUE(found) << symbol;
    EXPECT_EQ(textsOf(*found), row);
  }
  for (const std::string& name : absent) {
    EXPECT_FALSE(table.find(name)) << name;
  }
}

// One store to build from CSV text; absent lists names that must not be found, such as the empty
// name, a changed case or a prefix.
struct StoreCase {
  std::string name;
  std::string csv;
  std::vector<std::string> absent;
};

std::vector<StoreCase> storeCases() {
  std::vector<StoreCase> cases = {
      {"an empty store", "", {"", "A"}},
      {"a symbol in several runs with dates out of order",
       priceLine("A", "2021-01-05") + priceLine("A", "2021-01-03") + priceLine("B", "2021-01-04") +
           priceLine("A", "2020-12-31") + priceLine("A", "2021-02-01"),
       {"", "AA", "a", "C"}},
      {"dates that are not ISO text",
       priceLine("A", "2021-1-5") + priceLine("A", "2021-01-05") + priceLine("B", "x") +
           priceLine("B", "") + priceLine("C", "2021-01-05 "),
       {"D"}},
      {"symbols in byte order",
       priceLine("aa", "2021-01-04") + priceLine("a", "2021-01-05") + priceLine("B", "2021-01-06") +
           priceLine("\xC3\xA9", "2021-01-07"),
       {"", "A", "b", "aaa", "Ba", "\xC3"}},
  };
  std::vector<int> order(3000);
  for (std::size_t s = 0; s < order.size(); ++s) {
    order[s] = static_cast<int>(s);
  }
  // A fixed seed gives the same shuffled order on every run, so any failure can be reproduced.
  std::shuffle(order.begin(), order.end(), std::mt19937(20261217));
  // The symbols are S000000 through S002999; S003000 lies just past the range, S0000000 has one
  // digit too many, and T000001 has the wrong prefix.
  StoreCase many{"many one-row symbols", "", {"S", "S0000000", "S003000", "T000001"}};
  char symbol[16];
  for (const int s : order) {
    // For example, s = 42 gives "S000042"; six digits fit well within the 16-byte buffer.
    std::snprintf(symbol, sizeof symbol, "S%06d", s);
    many.csv += priceLine(symbol, "1950-01-02");
  }
  cases.push_back(many);
  return cases;
}

class MetaTableTest : public testing::TempDirTest {
 protected:
  sqlinterface m_store;
};

TEST_F(MetaTableTest, StoresBuiltFromTheirRowsReadAsTheirCollectedRows) {
  for (const StoreCase& given : storeCases()) {
    SCOPED_TRACE(given.name);
    ::testing::internal::CaptureStdout();
    // Each case rebuilds store.db with the same table names, so every case reads only its own
    // rows.
    buildPriceStore(m_store, "store.db", readPriceStoreRows(given.csv), PRICE_TABLE, META_TABLE);
    ::testing::internal::GetCapturedStdout();
    expectReadAsCollected(m_store, given.absent);
  }
}

// Rows written some other way: repeated symbols out of order, nulls, a text with a NUL byte.
TEST_F(MetaTableTest, AMetaTableOfAnyRowsReadsAsItsCollectedRows) {
  m_store.Connect("store.db");
  m_store.Exec("CREATE TABLE " + META_TABLE + " (symbol TEXT, beginDate TEXT, endDate TEXT);");
  // Expected last rows: b gets x,y; a gets 5 and a null end; the null-symbol row is later replaced
  // by the final empty-symbol row. The c begin text contains a NUL byte, the d symbol ends in one,
  // and the integer 7 is stored as a number.
  m_store.Exec("INSERT INTO " + META_TABLE +
               " VALUES ('b', '2021-01-01', '2021-01-02'), ('a', '1', '2'), ('b', 'x', 'y'),"
               " (NULL, NULL, '3'), ('c', CAST(x'41004200' AS TEXT), 7), ('a', '5', NULL),"
               " ('', '', ''), (CAST(x'6400' AS TEXT), 'd', 'd'), ('', '', ''), ('', 'e', 'f'),"
               " ('', '', ''), ('0', '', ''), ('0', '', 'g'), ('0', '', '');");
  // "B" checks that lookup is case-sensitive; "e" appears only as a date, never as a symbol.
  expectReadAsCollected(m_store, {"B", "e"});
  const MetaTable table = readMetaTable(m_store, META_TABLE);
  EXPECT_EQ(textsOf(*table.find("b")), (MetaRow{"b", "x", "y"}));
  EXPECT_EQ(textsOf(*table.find("a")), (MetaRow{"a", "5", ""}));
  // The begin text reads only up to its NUL byte, and the integer 7 reads back as its decimal
  // text.
  EXPECT_EQ(textsOf(*table.find("c")), (MetaRow{"c", "A", "7"}));
  EXPECT_EQ(textsOf(*table.find("")), (MetaRow{"", "", ""}));
  // The symbol "0" has three rows, and the last one, with two empty dates, is the one kept.
  EXPECT_EQ(textsOf(*table.find("0")), (MetaRow{"0", "", ""}));
  EXPECT_EQ(textsOf(*table.find("d")), (MetaRow{"d", "d", "d"}));
}

TEST_F(MetaTableTest, ManyRowsOfRepeatedSymbolsOutOfOrderKeepTheLastRowOfEachSymbol) {
  m_store.Connect("store.db");
  m_store.Exec("CREATE TABLE " + META_TABLE + " (symbol TEXT, beginDate TEXT, endDate TEXT);");
  std::mt19937 random(20261217);
  std::string rows;
  for (int row = 0; row < 3000; ++row) {
    const std::string number = std::to_string(row);
    // Each row's two dates are its own row number, so the row kept for a symbol shows which of up
    // to 3000 rows won; symbols come from S0 to S59.
    rows += (row == 0 ? "('S" : ", ('S") + std::to_string(random() % 60) + "', '" + number +
            "', '" + number + "')";
  }
  m_store.Exec("INSERT INTO " + META_TABLE + " VALUES " + rows + ";");
  // S60 lies just past the drawn range, and S is a prefix of every symbol.
  expectReadAsCollected(m_store, {"S60", "S"});
}

TEST_F(MetaTableTest, AStoreWithoutTheMetaTableOrWithoutADatabaseReadsAsEmpty) {
  // Before Connect there is no database at all, and the read still gives an empty table rather
  // than failing.
  EXPECT_TRUE(readMetaTable(m_store, META_TABLE).empty());
  m_store.Connect("store.db");
  EXPECT_TRUE(readMetaTable(m_store, META_TABLE).empty());
  EXPECT_FALSE(readMetaTable(m_store, META_TABLE).find("A"));
}

TEST_F(MetaTableTest, AMetaTableOfFewerColumnsRaisesTheOutOfRangeErrorOnceItHasARow) {
  m_store.Connect("store.db");
  m_store.Exec("CREATE TABLE " + META_TABLE + " (symbol TEXT, beginDate TEXT);");
  // With no rows, the missing third column is never reached, so the read succeeds and is empty.
  EXPECT_TRUE(readMetaTable(m_store, META_TABLE).empty());
  m_store.Exec("INSERT INTO " + META_TABLE + " VALUES ('A', '2021-01-04');");
  // One row is enough for the read to reach the third column, which a two-column table lacks.
  EXPECT_THROW(readMetaTable(m_store, META_TABLE), OutOfRangeError);
  // The statement was let go of on the throw: the table can be dropped and read again.
  m_store.Exec("DROP TABLE " + META_TABLE + ";");
  EXPECT_TRUE(readMetaTable(m_store, META_TABLE).empty());
}

// A meta row as written, a missing text standing for a null.
using WrittenRow = std::array<std::optional<std::string>, 3>;

struct WrittenCase {
  std::string name;
  std::vector<WrittenRow> rows;
  std::vector<std::string> absent;
};

// Writes the rows into a new meta table, in their order.
void writeMetaRows(sqlinterface& store, const std::vector<WrittenRow>& rows) {
  // Dropping the table first means each call starts from only the given rows.
  store.Exec("DROP TABLE IF EXISTS " + META_TABLE + ";");
  store.Exec("CREATE TABLE " + META_TABLE + " (symbol TEXT, beginDate TEXT, endDate TEXT);");
  // The transaction batches thousands of single-row inserts into one commit.
  store.Exec("BEGIN TRANSACTION;");
  for (const WrittenRow& row : rows) {
    std::string insert = "INSERT INTO " + META_TABLE + " VALUES (";
    std::vector<SqlValue> values;
    for (std::size_t column = 0; column < row.size(); ++column) {
      insert += column == 0 ? "" : ", ";
      if (row[column]) {
        insert += "?";
        // The text is bound as a string_view of its full length, so quotes and embedded NUL bytes
        // go in without SQL escaping.
        values.emplace_back(std::string_view(*row[column]));
      } else {
        // A missing text is written as a literal NULL instead of a bound value.
        insert += "NULL";
      }
    }
    store.ExecBound(insert + ");", values);
  }
  store.Exec("END TRANSACTION;");
  // Clears any rows collected by the Exec calls above.
  free_sqlite_query();
}

// A written text as it reads back: up to its first NUL byte, a null as "".
std::string readBack(const std::optional<std::string>& text) {
  // The c_str constructor stops at the first NUL byte. For example, "4\0" reads back as "4", and a
  // null reads back as "".
  return text ? std::string(text->c_str()) : std::string();
}

// The rows as written, per symbol its last row.
std::map<std::string, MetaRow> lastRowPerSymbol(const std::vector<WrittenRow>& rows) {
  std::map<std::string, MetaRow> last;
  for (const WrittenRow& row : rows) {
    const MetaRow texts{readBack(row[0]), readBack(row[1]), readBack(row[2])};
    // Keyed by the symbol as it reads back, so a null symbol and "" collide, as do "C\0D" and "C",
    // and the later row wins.
    last.insert_or_assign(texts[0], texts);
  }
  return last;
}

// `count` ISO dates, one day apart from `first` on.
std::vector<std::string> isoDays(Date first, int count) {
  std::vector<std::string> days;
  for (int d = 0; d < count; ++d) {
    days.push_back(toIsoString(addDays(first, d)));
  }
  return days;
}

std::string symbolNumbered(int number) {
  char symbol[16];
  // For example, 7 gives "S000007".
  std::snprintf(symbol, sizeof symbol, "S%06d", number);
  return symbol;
}

// The slot a cache of 4096 slots by std::hash puts a text in.
std::size_t slotOf(std::string_view text) {
  return std::hash<std::string_view>()(text) % 4096;
}

// `base` followed by the first of "0", "1", ... whose text falls in the slot of `base`.
std::string longerInTheSameSlot(const std::string& base) {
  // The loop has no bound and ends only once some suffix hashes to the same slot as base.
  for (int suffix = 0;; ++suffix) {
    const std::string longer = base + std::to_string(suffix);
    if (slotOf(longer) == slotOf(base)) {
      return longer;
    }
  }
}

// The first `most` dates of `days` to fall into one slot.
std::vector<std::string> datesOfOneSlot(const std::vector<std::string>& days, std::size_t most) {
  std::map<std::size_t, std::vector<std::string>> bySlot;
  for (const std::string& day : days) {
    std::vector<std::string>& same = bySlot[slotOf(day)];
    same.push_back(day);
    if (same.size() == most) {
      return same;
    }
  }
  // Unreachable when called with the 30000 days below: 30000 exceeds 3 × 4096, so some slot must
  // reach 4 dates.
  return {};
}

std::vector<WrittenCase> writtenCases() {
  std::vector<WrittenCase> cases;
  std::mt19937 random(20261217);
  // 30000 consecutive days; every index used below stays under this count.
  const std::vector<std::string> days = isoDays(makeDate(1950, 1, 2), 30000);

  WrittenCase shared{"dates shared by many symbols", {}, {"S", "S005000", "T000000"}};
  for (int s = 0; s < 5000; ++s) {
    // 5000 symbols whose begin dates come from the first six days and whose end dates come from
    // days 100 to 102, so many rows share each date text.
    shared.rows.push_back({symbolNumbered(s), days[random() % 6], days[100 + random() % 3]});
  }
  cases.push_back(shared);

  WrittenCase distinct{"every date distinct", {}, {"S004999 ", "S"}};
  for (int s = 0; s < 5000; ++s) {
    // Symbols are written in descending order, S004999 first, and each row gets two dates of its
    // own, from days 0 up to 9999.
    distinct.rows.push_back({symbolNumbered(4999 - s), days[static_cast<std::size_t>(2 * s)],
                             days[static_cast<std::size_t>(2 * s + 1)]});
  }
  cases.push_back(distinct);

  WrittenCase inTurn{"far more distinct dates than slots, each met again in turn", {}, {}};
  // 30000 rows over up to 20000 symbols, so many symbols repeat. There are 9001 distinct begin
  // dates and up to 12007 distinct end dates, far more than the 4096 slots, and each date recurs
  // cyclically.
  for (int r = 0; r < 30000; ++r) {
    inTurn.rows.push_back({symbolNumbered(static_cast<int>(random() % 20000)),
                           days[static_cast<std::size_t>(r % 9001)],
                           days[static_cast<std::size_t>((r * 7) % 12007)]});
  }
  cases.push_back(inTurn);

  WrittenCase oneSlot{"dates of one slot in turn", {}, {"S000008"}};
  // Four dates that share one slot. Begin dates cycle through all four; end dates alternate
  // between the second and the first.
  const std::vector<std::string> colliding = datesOfOneSlot(days, 4);
  for (int s = 0; s < 8; ++s) {
    oneSlot.rows.push_back({symbolNumbered(s), colliding[static_cast<std::size_t>(s % 4)],
                            colliding[static_cast<std::size_t>((s + 1) % 2)]});
  }
  cases.push_back(oneSlot);

  // A stored date that the date looked up begins with, and the other way round.
  const std::string shorter = "2021-01-05";
  // A date with a suffix appended that hashes to the same slot as the plain date, so the two texts
  // share a slot and one is a prefix of the other.
  const std::string longer = longerInTheSameSlot(shorter);
  cases.push_back({"a date and a longer one of its slot beginning with it",
                   {{"A", shorter, longer},
                    {"B", longer, shorter},
                    {"C", shorter, shorter},
                    {"D", longer, longer},
                    {"E", "", shorter},
                    {"F", longer, ""}},
                   {"G"}});

  cases.push_back({"dates that are not ISO text, empty or null",
                   {{"A", "2021-1-5", "x"},
                    {"B", "", ""},
                    {"C", std::nullopt, std::nullopt},
                    {"D", " 2021-01-05", "2021-01-05 "},
                    {"E", std::string(10000, '9'), std::string(10000, '9') + "8"},
                    {"F", "", std::nullopt},
                    {"G", "\xC3\xA9t\xC3\xA9", "2021-01-05"}},
                   {"", "H"}});

  cases.push_back({"NUL bytes in symbols and dates",
                   {{"A", std::string("2021-01-05\0x", 12), std::string("\0y", 2)},
                    {"B", "2021-01-05", std::string("2021-01-05\0", 11)},
                    {std::string("C\0D", 3), "1", "2"},
                    {"C", "3", std::string("4\0", 2)},
                    {std::string("\0E", 2), "5", "6"},
                    {"F", std::string("\0\0", 2), "2021-01-05"}},
                   {std::string("C\0D", 3), std::string("A\0", 2), std::string("\0", 1),
                    // "F" is the last text of the pool.
                    std::string("F\0", 2) + std::string(64, 'x'), "D", "E"}});

  WrittenCase repeated{"repeated symbols out of order", {}, {"S", "S000040"}};
  for (int r = 0; r < 3000; ++r) {
    // 40 symbols, each met many times, with begin dates from five days; end date r differs on
    // every row, so only the truly last row matches.
    repeated.rows.push_back({symbolNumbered(static_cast<int>(random() % 40)), days[random() % 5],
                             days[static_cast<std::size_t>(r)]});
  }
  cases.push_back(repeated);

  cases.push_back({"a null symbol and an empty one",
                   {{std::nullopt, "1", "2"}, {"", "3", "4"}, {"A", "5", "6"}, {"", "7", "8"}},
                   {"B"}});
  return cases;
}

TEST_F(MetaTableTest, WrittenMetaTablesFindForEverySymbolItsLastRowAsWritten) {
  m_store.Connect("store.db");
  for (const WrittenCase& given : writtenCases()) {
    SCOPED_TRACE(given.name);
    writeMetaRows(m_store, given.rows);
    // Built from the rows alone, so this test does not depend on reading the table back through
    // SQL.
    const std::map<std::string, MetaRow> expected = lastRowPerSymbol(given.rows);
    const MetaTable table = readMetaTable(m_store, META_TABLE);
    EXPECT_EQ(table.size(), expected.size());
    for (const auto& [symbol, row] : expected) {
      const std::optional<MetaData> found = table.find(symbol);
      ASSERT_TRUE(found) << symbol;
      EXPECT_EQ(textsOf(*found), row);
    }
    for (const std::string& name : given.absent) {
      EXPECT_FALSE(table.find(name)) << name;
    }
  }
}

// The views found stay valid, and equal, for as long as the table lives.
TEST_F(MetaTableTest, FoundViewsStayValidWhileTheTableLives) {
  m_store.Connect("store.db");
  const std::vector<std::string> days = isoDays(makeDate(2000, 1, 3), 2000);
  std::vector<WrittenRow> rows;
  for (int s = 0; s < 2000; ++s) {
    // Begin dates repeat every three symbols, while end dates are distinct.
    rows.push_back({symbolNumbered(s), days[static_cast<std::size_t>(s % 3)],
                    days[static_cast<std::size_t>(s)]});
  }
  writeMetaRows(m_store, rows);
  const MetaTable table = readMetaTable(m_store, META_TABLE);
  std::vector<MetaData> found;
  for (const WrittenRow& row : rows) {
    // Each MetaData is copied out while table is still alive; its texts are then checked against
    // the rows after a second read.
    found.push_back(*table.find(*row[0]));
  }
  // A second read in between leaves the views found before it as they were.
  const MetaTable other = readMetaTable(m_store, META_TABLE);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(textsOf(found[r]), (MetaRow{*rows[r][0], *rows[r][1], *rows[r][2]}));
    // Compares whole MetaData values with operator==, between a view found in the first table and
    // one found in the second.
    EXPECT_EQ(found[r], *other.find(*rows[r][0]));
  }
}

struct HeldBytesCase {
  std::string name;
  // The begin and the end date of the symbol numbered `s`.
  std::function<std::array<std::string, 2>(int s, const std::vector<std::string>& days)> dates;
  // Upper bound on heldBytes divided by the 10000 symbols, an average rather than a per-row limit.
  double mostBytesPerSymbol;
};

// Seven-character symbols sharing a handful of dates cost little beside their texts; symbols of
// distinct dates cost no more than keeping both dates' texts with each row does.
TEST_F(MetaTableTest, TheTableHoldsAtMostItsBoundOfBytesPerSymbol) {
  constexpr int SYMBOLS = 10000;
  const std::vector<std::string> days = isoDays(makeDate(1950, 1, 2), 2 * SYMBOLS);
  const std::vector<HeldBytesCase> cases = {
      {"one date",
       [](int, const auto& d) {
         // Every symbol uses day 0 for both dates, so the whole table has a single date text.
         return std::array{d[0], d[0]};
       },
       21.0},
      {"a handful of dates",
       [](int s, const auto& d) {
         // Five begin dates and three end dates, shared across all 10000 symbols.
         return std::array{d[static_cast<std::size_t>(s % 5)],
                           d[static_cast<std::size_t>(10 + s % 3)]};
       },
       21.0},
      {"every date distinct",
       [](int s, const auto& d) {
         // 20000 distinct dates, two per symbol, taking up all of days.
         return std::array{d[static_cast<std::size_t>(2 * s)],
                           d[static_cast<std::size_t>(2 * s + 1)]};
       },
       43.0},
  };
  m_store.Connect("store.db");
  for (const HeldBytesCase& given : cases) {
    SCOPED_TRACE(given.name);
    std::vector<WrittenRow> rows;
    for (int s = 0; s < SYMBOLS; ++s) {
      const std::array<std::string, 2> dates = given.dates(s, days);
      rows.push_back({symbolNumbered(s), dates[0], dates[1]});
    }
    writeMetaRows(m_store, rows);
    const MetaTable table = readMetaTable(m_store, META_TABLE);
    ASSERT_EQ(table.size(), static_cast<std::size_t>(SYMBOLS));
    EXPECT_LE(static_cast<double>(table.heldBytes()) / SYMBOLS, given.mostBytesPerSymbol);
  }
}

// Accounts find a symbol's dates, and nothing for names the store does not know.
TEST_F(MetaTableTest, AccountsFindTheStoredSymbolsAndNothingForAbsentNames) {
  const auto rows = std::make_shared<const PriceStoreRows>(readPriceStoreRows(
      priceLine("B", "2021-01-05") + priceLine("a", "2021-01-04") + priceLine("a", "2021-01-06") +
      priceLine("aa", "2021-01-07") + priceLine("B", "2021-01-03")));
  const Engine built(rows, "store.db", std::make_shared<StoredPrices>());
  // A second Engine built from built through SharedStore; the loop checks that it answers exactly
  // as the original does.
  const Engine shared(SharedStore{built});
  for (const Engine* engine : {&built, &shared}) {
    EXPECT_TRUE(engine->HasMetaData());
    // B has two rows out of order; its meta data gives the earlier date as begin and the later one
    // as end.
    EXPECT_EQ(textsOf(*engine->FindMetaData("B")), (MetaRow{"B", "2021-01-03", "2021-01-05"}));
    EXPECT_EQ(textsOf(*engine->FindMetaData("a")), (MetaRow{"a", "2021-01-04", "2021-01-06"}));
    // A symbol with a single row has the same begin and end date.
    EXPECT_EQ(textsOf(*engine->FindMetaData("aa")), (MetaRow{"aa", "2021-01-07", "2021-01-07"}));
    for (const std::string absent : {"", "A", "b", "aaa", "B ", "Cash"}) {
      EXPECT_FALSE(engine->FindMetaData(absent)) << absent;
      // A name missing from the meta data is reported as Error_TickNotFound, whatever the price
      // and mode.
      EXPECT_EQ(engine->ValidateSymbolDataIntegrity(absent, 1.0, PriceMode::Exact),
                Engine_t::Error_TickNotFound);
    }
  }
  ::testing::internal::CaptureStdout();
  // A store built from no rows has no meta data; its builder output is captured and discarded.
  const Engine empty(std::make_shared<const PriceStoreRows>(readPriceStoreRows("")), "empty.db",
                     std::make_shared<StoredPrices>());
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(empty.HasMetaData());
  EXPECT_FALSE(empty.FindMetaData("B"));
}

}  // namespace
}  // namespace velmora
