#include "backtest/sqlinterface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

using Rows = std::vector<std::vector<std::string>>;

const std::string kPriceTable = "velmora_core_prices";
const std::string kMetaTable = "velmora_core_prices_meta";
const std::string kEmptyWarning =
    "\x1b[0;33mWarning: Attempted to execute an empty SQL statement.\x1b[0m\n";

std::string priceLine(const std::string& symbol, const std::string& date,
                      const std::string& close = "10.5") {
  return symbol + "," + date + ",10," + "11,9," + close + ",1000,0,1,10,11,9," + close + ",1000\n";
}

// Runs a query and returns its collected rows, leaving the collector empty.
Rows query(sqlinterface& store, const std::string& sql) {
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
    writeWholeFile("ssot.csv", csv);
    ::testing::internal::CaptureStdout();
    buildPriceStore(m_store, dbPath, "ssot.csv", kPriceTable, kMetaTable);
    return ::testing::internal::GetCapturedStdout();
  }

  Rows prices() {
    return query(m_store, "SELECT symbol, date, close FROM " + kPriceTable + " ORDER BY rowid;");
  }
  Rows meta() { return query(m_store, "SELECT * FROM " + kMetaTable + " ORDER BY symbol;"); }

  sqlinterface m_store;
};

TEST_F(SqlInterfaceTest, EmptyCacheGivesEmptyTablesTheIndexAndTwoWarnings) {
  const std::string printed = build("");
  EXPECT_EQ(printed, kEmptyWarning + kEmptyWarning);
  EXPECT_TRUE(prices().empty());
  EXPECT_TRUE(meta().empty());
  EXPECT_EQ(query(m_store, "SELECT name FROM sqlite_master WHERE type = 'index';"),
            (Rows{{"indexedprice"}}));
  EXPECT_EQ(sqlite_query::size, 0u);
}

TEST_F(SqlInterfaceTest, KeepsDuplicateLinesAndFileOrder) {
  const std::string line = priceLine("AAA", "2021-01-04");
  EXPECT_EQ(build(line + line + priceLine("BBB", "2021-01-04", "3")), "");
  EXPECT_EQ(prices(), (Rows{{"AAA", "2021-01-04", "10.5"},
                            {"AAA", "2021-01-04", "10.5"},
                            {"BBB", "2021-01-04", "3.0"}}));
}

TEST_F(SqlInterfaceTest, SkipsRowsWithAFieldThatIsNoNumber) {
  build(priceLine("AAA", "2021-01-04") + priceLine("AAA", "2021-01-05", "nan") +
        priceLine("AAA", "2021-01-06", "") + priceLine("AAA", "2021-01-07", "null") +
        priceLine("AAA", "2021-01-08", "12"));
  EXPECT_EQ(prices(), (Rows{{"AAA", "2021-01-04", "10.5"}, {"AAA", "2021-01-08", "12.0"}}));
  EXPECT_EQ(meta(), (Rows{{"AAA", "2021-01-04", "2021-01-08"}}));
}

TEST_F(SqlInterfaceTest, LoadDataCountsEveryRowReadIncludingSkippedOnes) {
  writeWholeFile("ssot.csv", priceLine("AAA", "2021-01-04") + priceLine("AAA", "2021-01-05", ""));
  m_store.Connect("store.db");
  EXPECT_EQ(m_store.LoadData(kPriceTable, "ssot.csv"), 2u);
  EXPECT_EQ(prices().size(), 1u);
}

TEST_F(SqlInterfaceTest, StoresEachColumnInItsDeclaredType) {
  // volume "1e3" is a whole double and lands as an integer; split 0.5 stays a real.
  build("AAA,2021-01-04, 10 ,11,9,10.25,1e3,0,0.5,10,11,9,10.25,99999999999999999999\n");
  EXPECT_EQ(query(m_store,
                  "SELECT typeof(open), open, typeof(volume), volume, typeof(split), "
                  "split, typeof(adjvolume) FROM " +
                      kPriceTable + ";"),
            (Rows{{"real", "10.0", "integer", "1000", "real", "0.5", "real"}}));
}

TEST_F(SqlInterfaceTest, MetaRowsHoldTheTextuallySmallestAndLargestDates) {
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
  const SqlValue symbol[] = {std::string_view("O'NEIL")};
  m_store.ExecBound("SELECT close FROM " + kPriceTable + " WHERE symbol = ? ORDER BY date;",
                    symbol);
  ASSERT_EQ(sqlite_query::size, 2u);
  EXPECT_EQ(g_sqliteQuery[1].memadrs, (std::vector<std::string>{"11.0"}));
  free_sqlite_query();
}

TEST_F(SqlInterfaceTest, AfterTheBuildTheCollectorIsEmptyAndMetaHoldsOnlySymbols) {
  build(priceLine("AAA", "2021-01-04") + priceLine("BBB", "2021-01-04"));
  EXPECT_EQ(sqlite_query::size, 0u);
  EXPECT_TRUE(g_sqliteQuery.empty());
  EXPECT_EQ(query(m_store, "SELECT symbol FROM " + kMetaTable + " ORDER BY symbol;"),
            (Rows{{"AAA"}, {"BBB"}}));
}

TEST_F(SqlInterfaceTest, RebuildReplacesBothTables) {
  build(priceLine("AAA", "2021-01-04"));
  sqlinterface second;
  writeWholeFile("ssot.csv", priceLine("AAA", "2021-01-04") + priceLine("CCC", "2021-01-05"));
  buildPriceStore(second, "store.db", "ssot.csv", kPriceTable, kMetaTable);
  EXPECT_EQ(prices().size(), 2u);
  EXPECT_EQ(meta(),
            (Rows{{"AAA", "2021-01-04", "2021-01-04"}, {"CCC", "2021-01-05", "2021-01-05"}}));
}

TEST_F(SqlInterfaceTest, UnopenableDatabasePrintsTheLineAndThrowsNothing) {
  std::string printed;
  EXPECT_NO_THROW(printed = build(priceLine("AAA", "2021-01-04"), "missing/folder/store.db"));
  EXPECT_THAT(printed, ::testing::StartsWith("Can't open database: "));
  EXPECT_EQ(m_store.m_db, nullptr);
  EXPECT_TRUE(meta().empty());
  EXPECT_EQ(sqlite_query::size, 0u);
}

TEST_F(SqlInterfaceTest, MalformedLineThrowsWithTheTableCreatedAndEmpty) {
  writeWholeFile("ssot.csv", priceLine("AAA", "2021-01-04") + "AAA,2021-01-05,1\n");
  m_store.Connect("store.db");
  EXPECT_THROW(m_store.LoadData(kPriceTable, "ssot.csv"), CsvError);
  EXPECT_EQ(query(m_store, "SELECT count(*) FROM " + kPriceTable + ";"), (Rows{{"0"}}));
}

TEST_F(SqlInterfaceTest, MissingCacheFileThrows) {
  m_store.Connect("store.db");
  EXPECT_THROW(m_store.LoadData(kPriceTable, "absent.csv"), FileError);
}

TEST_F(SqlInterfaceTest, ExecReportsCodesAndPrintsOnlyTheEmptyWarning) {
  m_store.Connect("store.db");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(m_store.Exec(""), 21u);
  EXPECT_NE(m_store.Exec("SELECT * FROM no_such_table;"), 0u);
  EXPECT_EQ(m_store.Exec("SELECT 1;"), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kEmptyWarning);
  free_sqlite_query();
}

TEST_F(SqlInterfaceTest, CollectorAccumulatesAcrossStatementsUntilReleased) {
  m_store.Connect("store.db");
  m_store.Exec("SELECT 1, NULL, 'x'; SELECT 'y';");
  const SqlValue values[] = {std::int64_t{7}, 2.5, std::string_view("z")};
  m_store.ExecBound("SELECT ?, ?, ?;", values);
  ASSERT_EQ(sqlite_query::size, 3u);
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
  sqlite3_stmt* const first = m_store.Prepare(statement);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(m_store.Prepare(statement), first);
  EXPECT_EQ(m_store.Prepare("SELECT * FROM no_such_table;"), nullptr);
}

struct LiteralCase {
  std::string text;
  std::optional<SqlValue> value;
};

TEST(NumericLiteralValue, TypesTextTheWayAnSqlLiteralIsTyped) {
  const double infinity = std::numeric_limits<double>::infinity();
  const std::vector<LiteralCase> cases = {
      {"42", SqlValue(std::int64_t{42})},
      {"-7", SqlValue(std::int64_t{-7})},
      {"+7", SqlValue(std::int64_t{7})},
      {"  12  ", SqlValue(std::int64_t{12})},
      {"9223372036854775807", SqlValue(std::int64_t{9223372036854775807})},
      {"9223372036854775808", SqlValue(9223372036854775808.0)},
      {"1.5", SqlValue(1.5)},
      {"-0.25", SqlValue(-0.25)},
      {"1.", SqlValue(1.0)},
      {".5", SqlValue(0.5)},
      {"1e3", SqlValue(1000.0)},
      {"2.5E-1", SqlValue(0.25)},
      {"1e400", SqlValue(infinity)},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"nan", std::nullopt},
      {"NaN", std::nullopt},
      {"inf", std::nullopt},
      {"null", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1e", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const LiteralCase& c : cases) {
    EXPECT_EQ(numericLiteralValue(c.text), c.value) << "text: \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace velmora
