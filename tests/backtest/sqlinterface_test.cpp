/*
 * Tests sqlinterface and buildPriceStore, which turn price CSV text into a price table, an index
 * and a meta table of each symbol's first and last dates in SQLite. Builds from the file, from
 * PriceStoreRows read once, by the bulk copy and by per-row bound inserts are compared column by
 * column, including each value's type and the printed warnings. Rows a statement returns go into
 * the global collector g_sqliteQuery, shared by every sqlinterface, and they stay there until
 * free_sqlite_query. Each test therefore reads and then frees it, or checks that
 * sqlite_query::size is zero. Error cases cover a malformed line, a full database, a row larger
 * than the connection's length limit, a missing file and an unopenable path.
 */
#include "backtest/sqlinterface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

using Rows = std::vector<std::vector<std::string>>;

const std::string PRICE_TABLE = "velmora_core_prices";
const std::string META_TABLE = "velmora_core_prices_meta";
// The exact text, escape bytes included, printed when an empty SQL statement is run.
const std::string EMPTY_WARNING =
    "\x1b[0;33mWarning: Attempted to execute an empty SQL statement.\x1b[0m\n";

std::string priceLine(const std::string& symbol, const std::string& date,
                      const std::string& close = "10.5") {
  return symbol + "," + date + ",10," + "11,9," + close + ",1000,0,1,10,11,9," + close + ",1000\n";
}

// Runs a query and returns its collected rows, leaving the collector empty.
Rows query(sqlinterface& store, const std::string& sql) {
  // Exec adds each result row to g_sqliteQuery. Freeing it afterwards makes each query start from
  // an empty collector.
  store.Exec(sql);
  Rows rows;
  for (const sqlite_query& row : g_sqliteQuery) {
    rows.push_back(row.memadrs);
  }
  free_sqlite_query();
  return rows;
}

class SqlInterfaceTest : public testing::TempDirTest {
 protected:
  // Builds the store from `csv` and returns what the build printed.
  std::string build(const std::string& csv, const std::string& dbPath = "store.db") {
    // The CSV is written fresh each time, so a build reads only this call's text. Captured stdout
    // is how tests check the warnings.
    writeWholeFile("ssot.csv", csv);
    ::testing::internal::CaptureStdout();
    buildPriceStore(m_store, dbPath, "ssot.csv", PRICE_TABLE, META_TABLE);
    return ::testing::internal::GetCapturedStdout();
  }

  Rows prices() {
    return query(m_store, "SELECT symbol, date, close FROM " + PRICE_TABLE + " ORDER BY rowid;");
  }
  Rows meta() { return query(m_store, "SELECT * FROM " + META_TABLE + " ORDER BY symbol;"); }

  sqlinterface m_store;
};

// Even an empty cache leaves both tables, the index and an empty collector.
TEST_F(SqlInterfaceTest, EmptyCacheGivesEmptyTablesTheIndexAndTwoWarnings) {
  const std::string printed = build("");
  EXPECT_EQ(printed, EMPTY_WARNING + EMPTY_WARNING);
  EXPECT_TRUE(prices().empty());
  EXPECT_TRUE(meta().empty());
  EXPECT_EQ(query(m_store, "SELECT name FROM sqlite_master WHERE type = 'index';"),
            (Rows{{"indexedprice"}}));
  EXPECT_EQ(sqlite_query::size, 0u);
}

TEST_F(SqlInterfaceTest, RowsThatCannotBeStoredRaiseTheErrorAndLeaveTheTableEmpty) {
  std::string csv;
  for (int day = 1; day <= 28; ++day) {
    for (const char* symbol : {"AAA", "BBB", "CCC", "DDD"}) {
      // Days below ten get a leading zero, so day 5 gives "2021-02-05": 28 days for each of four
      // symbols.
      csv += priceLine(symbol, "2021-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day));
    }
  }
  writeWholeFile("ssot.csv", csv);
  m_store.Connect("store.db");
  // Small pages with a three-page limit make the insert run out of room after a few rows.
  m_store.Exec("PRAGMA page_size=512;");
  m_store.Exec("CREATE TABLE " + PRICE_TABLE + std::string(sqlinterface::m_priceStructure_sqlite) +
               ";");
  // The database may not grow: like a full disk.
  m_store.Exec("PRAGMA max_page_count=3;");
  // Clears whatever the setup statements left in the collector, so the later prices() sees only
  // its own rows.
  free_sqlite_query();
  ::testing::internal::CaptureStdout();
  // A storage failure throws PriceStoreError and, as the next check shows, leaves no row behind.
  EXPECT_THROW(m_store.LoadData(PRICE_TABLE, "ssot.csv"), PriceStoreError);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(prices().empty());
}

TEST_F(SqlInterfaceTest, KeepsDuplicateLinesAndFileOrder) {
  const std::string line = priceLine("AAA", "2021-01-04");
  // Duplicate lines are both kept, in file order, and nothing is printed.
  EXPECT_EQ(build(line + line + priceLine("BBB", "2021-01-04", "3")), "");
  EXPECT_EQ(prices(), (Rows{{"AAA", "2021-01-04", "10.5"},
                            {"AAA", "2021-01-04", "10.5"},
                            {"BBB", "2021-01-04", "3.0"}}));
}

TEST_F(SqlInterfaceTest, SkipsRowsWithAFieldThatIsNoNumber) {
  // "nan", "" and "null" each make their row unstorable. Meta dates come only from stored rows:
  // 2021-01-04 to 2021-01-08.
  build(priceLine("AAA", "2021-01-04") + priceLine("AAA", "2021-01-05", "nan") +
        priceLine("AAA", "2021-01-06", "") + priceLine("AAA", "2021-01-07", "null") +
        priceLine("AAA", "2021-01-08", "12"));
  EXPECT_EQ(prices(), (Rows{{"AAA", "2021-01-04", "10.5"}, {"AAA", "2021-01-08", "12.0"}}));
  EXPECT_EQ(meta(), (Rows{{"AAA", "2021-01-04", "2021-01-08"}}));
}

TEST_F(SqlInterfaceTest, LoadDataCountsEveryRowReadIncludingSkippedOnes) {
  writeWholeFile("ssot.csv", priceLine("AAA", "2021-01-04") + priceLine("AAA", "2021-01-05", ""));
  m_store.Connect("store.db");
  // The returned count is lines read (2), not rows stored (1).
  EXPECT_EQ(m_store.LoadData(PRICE_TABLE, "ssot.csv"), 2u);
  EXPECT_EQ(prices().size(), 1u);
}

TEST_F(SqlInterfaceTest, StoresEachColumnInItsDeclaredType) {
  // volume "1e3" is a whole double and lands as an integer; split 0.5 stays a real.
  build("AAA,2021-01-04, 10 ,11,9,10.25,1e3,0,0.5,10,11,9,10.25,99999999999999999999\n");
  EXPECT_EQ(query(m_store,
                  "SELECT typeof(open), open, typeof(volume), volume, typeof(split), "
                  "split, typeof(adjvolume) FROM " +
                      PRICE_TABLE + ";"),
            (Rows{{"real", "10.0", "integer", "1000", "real", "0.5", "real"}}));
}

// The caches of the row comparisons: typed values at their edges, quoted symbols, unstorable
// rows, symbols whose rows come in several runs.
std::vector<std::string> awkwardCaches();

// The awkward rows again and again, over many batches and pieces of the file.
std::string largeAwkwardCache() {
  // Each of the 700 rounds adds the edge-value cache, a plain line over 37 symbols and days 10 to
  // 28, and a quoted symbol with a newline in it, ended by CRLF.
  const std::vector<std::string> caches = awkwardCaches();
  std::string large;
  for (int i = 0; i < 700; ++i) {
    large += caches[2];
    large += priceLine("S" + std::to_string(i % 37), "2021-02-" + std::to_string(10 + i % 19));
    // The quotes keep the newline inside the symbol "L\n<i>", so one record spans two text lines.
    large += "\"L\n" + std::to_string(i) + "\",2021-03-01,1,2,3,4,5,6,7,8,9,10,11,12\r\n";
  }
  return large;
}

// Three caches: empty, only unstorable rows, and edge values such as quoted symbols, a quoted
// date, numbers beyond double range and subnormals.
std::vector<std::string> awkwardCaches() {
  return {
      "",
      priceLine("AAA", "2021-01-04", "nan") + priceLine("AAA", "2021-01-05", ""),
      "AAA,2021-01-04, 10 ,11,9,10.25,1e3,0,0.5,10,11,9,10.25,99999999999999999999\n" +
          priceLine("O'NEIL", "2021-01-05", "+7e2") + priceLine("AAA", "2021-01-01", "-0.0") +
          priceLine("AAA", "2021-01-01", "1.23456789012345678") +
          priceLine("\"Q,\"\"\"", "\"2021-01-02\"", "9007199254740993") +
          priceLine("BBB", "x", "1e999") + priceLine("AAA", "2021-01-06", "null") +
          priceLine("", "2021-01-07", "-1e-320") + priceLine("BBB", "", "0.1"),
  };
}

// Every column plus the type of each numeric one, so a value stored with another type shows up as
// a mismatch.
const std::string EVERY_COLUMN =
    "SELECT rowid, *, typeof(open), typeof(close), typeof(volume), typeof(dividend), "
    "typeof(split), typeof(adjvolume) FROM " +
    PRICE_TABLE + " ORDER BY rowid;";

// Rows read once give the very tables, values, types, order, meta rows and printed lines that
// a build from the file gives.
TEST_F(SqlInterfaceTest, BuildFromRowsReadOnceEqualsTheBuildFromTheFile) {
  const std::string& everything = EVERY_COLUMN;
  std::vector<std::string> caches = awkwardCaches();
  caches.push_back(largeAwkwardCache());
  for (const std::string& csv : caches) {
    // The file build is the reference; its printed text, rows and meta rows are kept before the
    // rows build runs.
    const std::string printedFromFile = build(csv);
    const Rows fromFile = query(m_store, everything);
    const Rows metaFromFile = meta();
    sqlinterface fromRows;
    ::testing::internal::CaptureStdout();
    // True here because no row of these caches fails to insert.
    const bool allStored =
        buildPriceStore(fromRows, "rows.db", readPriceStoreRows(csv), PRICE_TABLE, META_TABLE);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), printedFromFile) << csv;
    EXPECT_TRUE(allStored);
    EXPECT_EQ(query(fromRows, everything), fromFile) << csv;
    EXPECT_EQ(query(fromRows, "SELECT * FROM " + META_TABLE + " ORDER BY symbol;"), metaFromFile);
    EXPECT_EQ(query(fromRows, "SELECT name FROM sqlite_master WHERE type = 'index';"),
              (Rows{{"indexedprice"}}));
    // Neither build may leave rows in the shared collector.
    EXPECT_EQ(sqlite_query::size, 0u);
  }
}

// The one statement that copies every row stores what binding each row's values stores.
TEST_F(SqlInterfaceTest, TheRowsCopiedAtOnceEqualTheRowsBoundOneByOne) {
  // One placeholder per field; with FIELD_COUNT 3 the text would be "INSERT INTO ... VALUES (?, ?,
  // ?);".
  std::string insert = "INSERT INTO " + PRICE_TABLE + " VALUES (?";
  for (std::size_t i = 1; i < PriceRow::FIELD_COUNT; ++i) {
    insert += ", ?";
  }
  insert += ");";
  for (const std::string& csv : awkwardCaches()) {
    const PriceStoreRows rows = readPriceStoreRows(csv);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(buildPriceStore(m_store, "copied.db", rows, PRICE_TABLE, META_TABLE));
    ::testing::internal::GetCapturedStdout();
    sqlinterface bound;
    bound.Connect("bound.db");
    bound.Exec("CREATE TABLE " + PRICE_TABLE + std::string(sqlinterface::m_priceStructure_sqlite) +
               ";");
    for (std::size_t row = 0; row < rows.size(); ++row) {
      // Unstorable rows are skipped, as the bulk copy skips them, so both tables get the same
      // rowids.
      if (!rows.storable(row)) {
        continue;
      }
      PriceStoreRows::DateRoom room;
      std::vector<SqlValue> values = {rows.symbol(row), rows.date(row, room)};
      for (std::size_t field = 2; field < PriceRow::FIELD_COUNT; ++field) {
        values.push_back(rows.number(row, field));
      }
      // A return of 0 means the insert succeeded.
      EXPECT_EQ(bound.ExecBound(insert, values), 0u);
    }
    EXPECT_EQ(query(m_store, EVERY_COLUMN), query(bound, EVERY_COLUMN)) << csv;
  }
}

// A row that fails for another reason than storage fails alone: the others are stored in
// order and the failure is counted.
TEST_F(SqlInterfaceTest, ARowThatCannotBeInsertedIsCountedAndTheOthersStored) {
  const std::string longSymbol(350, 'L');
  const PriceStoreRows rows =
      readPriceStoreRows(priceLine("AAA", "2021-01-04") + priceLine(longSymbol, "2021-01-05") +
                         priceLine("BBB", "2021-01-06", "nan") + priceLine("CCC", "2021-01-07"));
  m_store.Connect("store.db");
  // A record of the long symbol's row is larger than the connection allows; each text is not.
  sqlite3_limit(m_store.m_db, SQLITE_LIMIT_LENGTH, 400);
  ::testing::internal::CaptureStdout();
  // LoadRows returns the number of rows that failed. The long-symbol row is the one that fails;
  // "BBB" is unstorable and is not counted.
  EXPECT_EQ(m_store.LoadRows(PRICE_TABLE, rows), 1u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The failed row takes no rowid, so CCC follows AAA as rowid 2.
  EXPECT_EQ(query(m_store, "SELECT rowid, symbol FROM " + PRICE_TABLE + " ORDER BY rowid;"),
            (Rows{{"1", "AAA"}, {"2", "CCC"}}));
}

// The same from the file, read again for the row by row inserts.
TEST_F(SqlInterfaceTest, ARowOfTheFileThatCannotBeInsertedLeavesTheOthersStored) {
  const std::string longSymbol(350, 'L');
  writeWholeFile("ssot.csv", priceLine("AAA", "2021-01-04") + priceLine(longSymbol, "2021-01-05") +
                                 priceLine("BBB", "2021-01-06", "nan") +
                                 priceLine("CCC", "2021-01-07"));
  m_store.Connect("store.db");
  sqlite3_limit(m_store.m_db, SQLITE_LIMIT_LENGTH, 400);
  ::testing::internal::CaptureStdout();
  // The file load returns every line read, four here, though only two rows are stored.
  EXPECT_EQ(m_store.LoadData(PRICE_TABLE, "ssot.csv"), 4u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(query(m_store, "SELECT rowid, symbol FROM " + PRICE_TABLE + " ORDER BY rowid;"),
            (Rows{{"1", "AAA"}, {"2", "CCC"}}));
}

// The meta table written in one statement is the one written symbol by symbol, printed lines
// included.
TEST_F(SqlInterfaceTest, MetaRowsInOneStatementEqualTheMetaRowsSymbolBySymbol) {
  std::vector<std::string> caches = awkwardCaches();
  // Symbols out of order, a symbol that is a prefix of another, and an unstorable row whose date
  // would be the earliest.
  caches.push_back(priceLine("BBB", "2021-03-01") + priceLine("AAA", "2021-02-10") +
                   priceLine("BBB", "2021-01-15") + priceLine("AAA", "2021-02-11") +
                   priceLine("AA", "2021-01-01") + priceLine("AAA", "2020-01-01", "x"));
  std::mt19937_64 random(20261217);
  std::string manyRuns;
  std::string symbol = "S0";
  for (int i = 0; i < 3000; ++i) {
    if (random() % 5 == 0) {
      symbol = "S" + std::to_string(random() % 300);
    }
    const std::string day = std::to_string(10 + random() % 18);
    manyRuns += priceLine(symbol, random() % 10 != 0 ? "2021-02-" + day : "day" + day);
  }
  caches.push_back(manyRuns);
  for (const std::string& csv : caches) {
    const PriceStoreRows rows = readPriceStoreRows(csv);
    // Rows with a NUL are written symbol by symbol, so this comparison needs rows without one.
    ASSERT_FALSE(rows.storedTextsHoldNul()) << csv;
    m_store.Connect("store.db");
    m_store.LoadRows(PRICE_TABLE, rows);
    // Recorded before writing the meta tables, because an empty table changes what they print.
    const bool empty = query(m_store, "SELECT COUNT(*) FROM " + PRICE_TABLE + ";") == Rows{{"0"}};
    ::testing::internal::CaptureStdout();
    m_store.GenerateMetatable(PRICE_TABLE, "symbol_by_symbol");
    const std::string bySymbol = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    m_store.WriteMetatable(PRICE_TABLE, "one_statement");
    const std::string oneStatement = ::testing::internal::GetCapturedStdout();
    // Two warnings from each when no row is stored.
    EXPECT_EQ(bySymbol, empty ? EMPTY_WARNING + EMPTY_WARNING : "");
    EXPECT_EQ(oneStatement, bySymbol);
    EXPECT_EQ(query(m_store, "SELECT rowid, * FROM one_statement;"),
              query(m_store, "SELECT rowid, * FROM symbol_by_symbol;"))
        << csv;
    // The tables are dropped so the next cache's load and meta tables start fresh.
    m_store.Exec("DROP TABLE " + PRICE_TABLE +
                 "; DROP TABLE symbol_by_symbol; DROP TABLE one_statement;");
  }
  // Texts read back from the table end at a NUL byte, so such rows are listed symbol by symbol.
  const std::string nul(1, '\0');
  EXPECT_TRUE(readPriceStoreRows(priceLine("A" + nul + "B", "2021-01-04")).storedTextsHoldNul());
  EXPECT_TRUE(readPriceStoreRows(priceLine("AB", "2021-01-0" + nul)).storedTextsHoldNul());
}

// The file is read a batch at a time, so the meta rows copy the texts of each batch's rows.
TEST_F(SqlInterfaceTest, MetaRowsFromTheFileEqualTheMetaRowsFromTheTable) {
  // Enough rows for the file to be read in several batches, with symbols recurring across them.
  std::mt19937_64 random(20261217);
  std::string manyBatches;
  std::string symbol = "S0";
  for (int i = 0; i < 5000; ++i) {
    if (random() % 7 == 0) {
      symbol = "S" + std::to_string(random() % 400);
    }
    const std::string day = std::to_string(10 + random() % 18);
    manyBatches += priceLine(symbol, random() % 10 != 0 ? "2021-02-" + day : "day" + day);
  }
  const std::string nul(1, '\0');
  // The second and third caches hold a NUL in a symbol or a later date, which the one-statement
  // meta write cannot handle.
  for (const std::string& csv : {manyBatches, priceLine("A" + nul + "B", "2021-01-04"),
                                 priceLine("AB", "2021-01-04") + priceLine("AB", "2021-1" + nul)}) {
    EXPECT_EQ(build(csv), "");
    ::testing::internal::CaptureStdout();
    m_store.GenerateMetatable(PRICE_TABLE, "from_table");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    const Rows fromTable = query(m_store, "SELECT rowid, * FROM from_table;");
    // The meta table the build wrote must equal the one generated later from the stored table,
    // rowids included.
    EXPECT_EQ(query(m_store, "SELECT rowid, * FROM " + META_TABLE + ";"), fromTable);
    EXPECT_FALSE(fromTable.empty());
    m_store.Exec("DROP TABLE from_table;");
  }
}

TEST_F(SqlInterfaceTest, BuildFromRowsOnAnUnopenableDatabaseStoresNothing) {
  ::testing::internal::CaptureStdout();
  // Returns false, prints the open error and leaves the connection null.
  EXPECT_FALSE(buildPriceStore(m_store, "missing/folder/store.db",
                               readPriceStoreRows(priceLine("AAA", "2021-01-04")), PRICE_TABLE,
                               META_TABLE));
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              ::testing::StartsWith("Can't open database: "));
  EXPECT_EQ(m_store.m_db, nullptr);
}

TEST_F(SqlInterfaceTest, AStatementEndsTheLookupTransactionsOfEveryConnectionOfTheThread) {
  build(priceLine("AAA", "2021-01-04"));
  sqlinterface reader;
  sqlinterface idle;
  reader.Connect("store.db");
  idle.Connect("store.db");
  reader.BeginLookups();
  // Autocommit 0 means the reader holds an open transaction, while the idle connection holds none.
  EXPECT_EQ(sqlite3_get_autocommit(reader.m_db), 0);
  EXPECT_EQ(sqlite3_get_autocommit(idle.m_db), 1);
  // A statement on another connection of the same thread ends the reader's lookup transaction.
  m_store.Exec("SELECT 1;");
  free_sqlite_query();
  EXPECT_EQ(sqlite3_get_autocommit(reader.m_db), 1);
  // Begin then end leaves the reader back in autocommit.
  reader.BeginLookups();
  reader.EndLookups();
  EXPECT_EQ(sqlite3_get_autocommit(reader.m_db), 1);
}

TEST_F(SqlInterfaceTest, MetaRowsHoldTheTextuallySmallestAndLargestDates) {
  // Dates are compared as text, so "2020-12-31" is earliest for AAA however the lines are ordered.
  build(priceLine("BBB", "2021-03-01") + priceLine("AAA", "2021-02-10") +
        priceLine("AAA", "2020-12-31") + priceLine("BBB", "2021-01-15") +
        priceLine("AAA", "2021-02-11") + priceLine("AAA", "2021-01-01"));
  EXPECT_EQ(meta(),
            (Rows{{"AAA", "2020-12-31", "2021-02-11"}, {"BBB", "2021-01-15", "2021-03-01"}}));
}

TEST_F(SqlInterfaceTest, SymbolWithASingleQuoteIsStoredAndListed) {
  build(priceLine("O'NEIL", "2021-01-04") + priceLine("O'NEIL", "2021-01-05", "11") +
        priceLine("ONEIL", "2021-01-04"));
  EXPECT_EQ(meta(),
            (Rows{{"O'NEIL", "2021-01-04", "2021-01-05"}, {"ONEIL", "2021-01-04", "2021-01-04"}}));
  // Bound as a parameter, the quote in the symbol needs no escaping.
  const SqlValue symbol[] = {std::string_view("O'NEIL")};
  m_store.ExecBound("SELECT close FROM " + PRICE_TABLE + " WHERE symbol = ? ORDER BY date;",
                    symbol);
  ASSERT_EQ(sqlite_query::size, 2u);
  // The collector holds one entry per result row, so entry 1 is the later date's close.
  EXPECT_EQ(g_sqliteQuery[1].memadrs, (std::vector<std::string>{"11.0"}));
  free_sqlite_query();
}

TEST_F(SqlInterfaceTest, AfterTheBuildTheCollectorIsEmptyAndMetaHoldsOnlySymbols) {
  build(priceLine("AAA", "2021-01-04") + priceLine("BBB", "2021-01-04"));
  EXPECT_EQ(sqlite_query::size, 0u);
  EXPECT_TRUE(g_sqliteQuery.empty());
  EXPECT_EQ(query(m_store, "SELECT symbol FROM " + META_TABLE + " ORDER BY symbol;"),
            (Rows{{"AAA"}, {"BBB"}}));
}

TEST_F(SqlInterfaceTest, RebuildReplacesBothTables) {
  build(priceLine("AAA", "2021-01-04"));
  sqlinterface second;
  writeWholeFile("ssot.csv", priceLine("AAA", "2021-01-04") + priceLine("CCC", "2021-01-05"));
  // A second sqlinterface on the same path replaces both tables, so AAA is held once, not twice.
  buildPriceStore(second, "store.db", "ssot.csv", PRICE_TABLE, META_TABLE);
  EXPECT_EQ(prices().size(), 2u);
  EXPECT_EQ(meta(),
            (Rows{{"AAA", "2021-01-04", "2021-01-04"}, {"CCC", "2021-01-05", "2021-01-05"}}));
}

TEST_F(SqlInterfaceTest, UnopenableDatabasePrintsTheLineAndThrowsNothing) {
  std::string printed;
  EXPECT_NO_THROW(printed = build(priceLine("AAA", "2021-01-04"), "missing/folder/store.db"));
  EXPECT_THAT(printed, ::testing::StartsWith("Can't open database: "));
  EXPECT_EQ(m_store.m_db, nullptr);
  // Nothing opened, so the meta query finds no table and the collector stays empty.
  EXPECT_TRUE(meta().empty());
  EXPECT_EQ(sqlite_query::size, 0u);
}

TEST_F(SqlInterfaceTest, MalformedLineThrowsWithTheTableCreatedAndEmpty) {
  // The second line has only three fields.
  writeWholeFile("ssot.csv", priceLine("AAA", "2021-01-04") + "AAA,2021-01-05,1\n");
  m_store.Connect("store.db");
  EXPECT_THROW(m_store.LoadData(PRICE_TABLE, "ssot.csv"), CsvError);
  EXPECT_EQ(query(m_store, "SELECT count(*) FROM " + PRICE_TABLE + ";"), (Rows{{"0"}}));
}

// A fault far into the file, after many rows went into the table, is the fault reading the
// text whole gives, and leaves the table empty.
TEST_F(SqlInterfaceTest, AMalformedLineDeepInTheFileThrowsItsErrorAndLeavesTheTableEmpty) {
  const std::string large = largeAwkwardCache();
  // Three malformed tails: too few fields, text after a closing quote, and a quote that is never
  // closed.
  for (const std::string& fault :
       {std::string("AAA,2021-01-05,1\n"), std::string("A,\"x\"y\n"), std::string("A,\"2021\n")}) {
    const std::string csv = large + fault + large;
    std::string expected;
    // The message from reading the whole text at once is the one the file load must throw.
    try {
      readPriceStoreRows(csv);
    } catch (const CsvError& error) {
      expected = error.what();
    }
    ASSERT_NE(expected, "") << fault;
    writeWholeFile("ssot.csv", csv);
    m_store.Connect("store.db");
    try {
      m_store.LoadData(PRICE_TABLE, "ssot.csv");
      ADD_FAILURE() << "no error for " << fault;
    } catch (const CsvError& error) {
      EXPECT_EQ(std::string(error.what()), expected);
    }
    EXPECT_EQ(query(m_store, "SELECT count(*) FROM " + PRICE_TABLE + ";"), (Rows{{"0"}}));
    // The full build throws the same error and, like LoadData, leaves the table empty.
    EXPECT_THROW(buildPriceStore(m_store, "other.db", "ssot.csv", PRICE_TABLE, META_TABLE),
                 CsvError);
    EXPECT_EQ(query(m_store, "SELECT count(*) FROM " + PRICE_TABLE + ";"), (Rows{{"0"}}));
  }
}

TEST_F(SqlInterfaceTest, TheFileLoadCountsEveryLineRead) {
  const std::string large = largeAwkwardCache();
  writeWholeFile("ssot.csv", large);
  m_store.Connect("store.db");
  // The file load's count equals the number of rows the whole-text read keeps, skipped ones
  // included.
  EXPECT_EQ(m_store.LoadData(PRICE_TABLE, "ssot.csv"), readPriceStoreRows(large).size());
}

TEST_F(SqlInterfaceTest, MissingCacheFileThrows) {
  m_store.Connect("store.db");
  EXPECT_THROW(m_store.LoadData(PRICE_TABLE, "absent.csv"), FileError);
}

TEST_F(SqlInterfaceTest, ExecReportsCodesAndPrintsOnlyTheEmptyWarning) {
  m_store.Connect("store.db");
  ::testing::internal::CaptureStdout();
  // An empty statement returns a nonzero code and prints the warning. A failing statement returns
  // nonzero but prints nothing.
  EXPECT_EQ(m_store.Exec(""), 21u);
  EXPECT_NE(m_store.Exec("SELECT * FROM no_such_table;"), 0u);
  EXPECT_EQ(m_store.Exec("SELECT 1;"), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), EMPTY_WARNING);
  free_sqlite_query();
}

TEST_F(SqlInterfaceTest, CollectorAccumulatesAcrossStatementsUntilReleased) {
  m_store.Connect("store.db");
  // Both statements of one Exec add their rows to the same collector.
  m_store.Exec("SELECT 1, NULL, 'x'; SELECT 'y';");
  const SqlValue values[] = {std::int64_t{7}, 2.5, std::string_view("z")};
  m_store.ExecBound("SELECT ?, ?, ?;", values);
  ASSERT_EQ(sqlite_query::size, 3u);
  // A NULL column is collected as an empty string.
  EXPECT_EQ(g_sqliteQuery[0].memadrs, (std::vector<std::string>{"1", "", "x"}));
  EXPECT_EQ(g_sqliteQuery[0].rows, 3u);
  EXPECT_EQ(g_sqliteQuery[1].memadrs, (std::vector<std::string>{"y"}));
  EXPECT_EQ(g_sqliteQuery[2].memadrs, (std::vector<std::string>{"7", "2.5", "z"}));
  free_sqlite_query();
  EXPECT_EQ(sqlite_query::size, 0u);
  EXPECT_TRUE(g_sqliteQuery.empty());
}

TEST_F(SqlInterfaceTest, PreparesEachStatementOncePerConnection) {
  m_store.Connect("store.db");
  const std::string statement = "SELECT ?;";
  // Prepare keeps one statement per text on the connection; a text that fails to prepare gives
  // nullptr.
  sqlite3_stmt* const first = m_store.Prepare(statement);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(m_store.Prepare(statement), first);
  EXPECT_EQ(m_store.Prepare("SELECT * FROM no_such_table;"), nullptr);
}

// Numbers stored in a REAL column and read back, each read twice: once as `columnNumber`
// reads it and once through the column's text, as a collected row holds it.
class ColumnNumberTest : public ::testing::Test {
 protected:
  struct Reading {
    double value;
    double fromText;
  };

  // Inserts every value in one transaction into an in-memory table, then reads each row back both
  // ways.
  std::vector<Reading> storeAndRead(const std::vector<double>& values) {
    m_store.Connect(":memory:");
    m_store.Exec("CREATE TABLE numbers (value REAL);");
    m_store.Exec("BEGIN;");
    for (const double value : values) {
      const SqlValue bound[] = {value};
      m_store.ExecBound("INSERT INTO numbers (value) VALUES (?);", bound);
    }
    m_store.Exec("COMMIT;");
    sqlite3_stmt* const select = m_store.Prepare("SELECT value FROM numbers ORDER BY rowid;");
    std::vector<Reading> readings;
    while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
      const double value = columnNumber(select, 0);
      readings.push_back({value, columnNumberFromText(select, 0)});
    }
    // Resets the cached statement so it can run again.
    sqlite3_reset(select);
    return readings;
  }

  sqlinterface m_store;
};

bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

double parsed(const std::string& text) {
  double value = 0.0;
  // If from_chars fails, `value` is left unchanged and 0.0 is returned.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

TEST_F(ColumnNumberTest, ReadsTheFifteenDigitTextFormOfEachValue) {
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    double stored;
    double read;
  };
  const std::vector<Case> cases = {
      {123.4567, 123.4567},
      {-0.25, -0.25},
      {5.0, 5.0},
      {0.1 + 0.2, 0.3},  // 0.30000000000000004 has seventeen digits
      {1.0 / 3.0, 0.333333333333333},
      {2.0 / 3.0, 0.666666666666667},
      {1234.567890123456, 1234.56789012346},
      {9.999999999999999, 10.0},
      {1e20, 1e20},
      {1e-300, 1e-300},
      {-0.0, 0.0},
      {infinity, infinity},
      {-infinity, -infinity},
  };
  std::vector<double> stored;
  for (const Case& c : cases) {
    stored.push_back(c.stored);
  }
  const std::vector<Reading> readings = storeAndRead(stored);
  ASSERT_EQ(readings.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(sameBits(readings[i].value, cases[i].read))
        << "stored " << cases[i].stored << " read " << readings[i].value;
    EXPECT_TRUE(sameBits(readings[i].value, readings[i].fromText)) << cases[i].stored;
  }
}

TEST_F(ColumnNumberTest, NullIsNaNIntegersConvertExactlyAndNegativeZeroIsZero) {
  m_store.Connect(":memory:");
  sqlite3_stmt* const select = m_store.Prepare("SELECT NULL, 9007199254740993, -42, ?;");
  ASSERT_NE(select, nullptr);
  sqlite3_bind_double(select, 1, -0.0);  // its text is "0.0"
  ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
  // A NULL column reads as NaN.
  EXPECT_TRUE(std::isnan(columnNumber(select, 0)));
  EXPECT_EQ(columnNumber(select, 1), 9007199254740992.0);  // nearest double, as from the text
  EXPECT_EQ(columnNumber(select, 1), columnNumberFromText(select, 1));
  EXPECT_EQ(columnNumber(select, 2), -42.0);
  // The bound -0.0 must read as +0.0 both ways, bit for bit.
  EXPECT_TRUE(sameBits(columnNumber(select, 3), 0.0));
  EXPECT_TRUE(sameBits(columnNumberFromText(select, 3), 0.0));
  sqlite3_reset(select);
}

// Prices as a price cache writes them (up to fifteen digits, up to ten decimals) take the
// direct read; anything else goes through the text. Either way the value is the text's.
TEST_F(ColumnNumberTest, GeneratedValuesReadAsTheirTextReadsBack) {
  std::mt19937_64 generator(20240611);
  std::vector<double> values;
  std::vector<double> decimalsWritten;  // the value of each short decimal's own text
  // 11 decimal counts times 15 digit counts times 400 texts gives 66000 short decimals.
  for (int decimals = 0; decimals <= 10; ++decimals) {
    for (int digits = 1; digits <= 15; ++digits) {
      std::int64_t limit = 1;
      for (int d = 0; d < digits; ++d) {
        limit *= 10;
      }
      std::uniform_int_distribution<std::int64_t> mantissa(0, limit - 1);
      for (int n = 0; n < 400; ++n) {
        // With mantissa 123 and decimals 2, "000" is prepended to give "000123" and the point is
        // inserted to give "0001.23", parsed as 1.23.
        std::string text = std::to_string(mantissa(generator));
        if (decimals > 0) {
          text.insert(0, std::string(static_cast<std::size_t>(decimals) + 1, '0'));
          text.insert(text.size() - static_cast<std::size_t>(decimals), ".");
        }
        if (n % 2 == 1) {
          text.insert(0, "-");
        }
        values.push_back(parsed(text));
        decimalsWritten.push_back(values.back());
      }
    }
  }
  // The first shortDecimals entries of `values` are the short decimals; the later checks rely on
  // this boundary.
  const std::size_t shortDecimals = values.size();
  const double infinity = std::numeric_limits<double>::infinity();
  std::uniform_real_distribution<double> uniform(0.0, 1000.0);
  std::uniform_int_distribution<std::uint64_t> bits;
  // Each round adds three values: a uniform real, any non-NaN bit pattern and a neighbour of a
  // short decimal.
  for (int n = 0; n < 20000; ++n) {
    values.push_back(uniform(generator));
    const double any = std::bit_cast<double>(bits(generator));
    values.push_back(std::isnan(any) ? 1.5 : any);  // NaN is stored as null
    // Neighbours of short decimals, one unit in the last place away.
    values.push_back(std::nextafter(decimalsWritten[static_cast<std::size_t>(n) % shortDecimals],
                                    n % 2 == 0 ? infinity : -infinity));
  }

  const std::vector<Reading> readings = storeAndRead(values);
  ASSERT_EQ(readings.size(), values.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    if (!sameBits(readings[i].value, readings[i].fromText)) {
      ADD_FAILURE() << "value " << values[i] << " read " << readings[i].value << " text gives "
                    << readings[i].fromText;
      // Stops after ten mismatches, so one fault cannot flood the output.
      if (++mismatches == 10) {
        break;
      }
    }
  }
  for (std::size_t i = 0; i < shortDecimals; ++i) {
    EXPECT_TRUE(isShortDecimal(values[i])) << values[i];
    // A "-0..." text parses to -0.0 but reads back as +0.0, so a zero is expected as +0.0.
    EXPECT_TRUE(sameBits(readings[i].value, decimalsWritten[i] == 0 ? 0.0 : decimalsWritten[i]))
        << values[i];
  }
}

}  // namespace
}  // namespace velmora
