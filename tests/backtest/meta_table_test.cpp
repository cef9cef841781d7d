#include "backtest/meta_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "backtest/engine.h"
#include "backtest/price_store_rows.h"
#include "backtest/sqlinterface.h"
#include "platform/errors.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

const std::string PRICE_TABLE = "velmora_core_prices";
const std::string META_TABLE = "velmora_core_prices_meta";

std::string priceLine(const std::string& symbol, const std::string& date) {
  return symbol + "," + date + ",1,1,1,1,1,0,1,1,1,1,1,1\n";
}

using MetaRow = std::array<std::string, 3>;

// The meta table as the rows collected by `callback` give it: per symbol its last row.
std::map<std::string, MetaRow> collectedMetaRows(sqlinterface& store) {
  std::map<std::string, MetaRow> rows;
  store.Exec("SELECT * FROM " + META_TABLE + ";");
  for (const sqlite_query& row : g_sqliteQuery) {
    rows.insert_or_assign(row.memadrs[0], MetaRow{row.memadrs[0], row.memadrs[1], row.memadrs[2]});
  }
  free_sqlite_query();
  return rows;
}

MetaRow textsOf(const MetaData& meta) {
  return {std::string(meta.tickName), std::string(meta.beginDate), std::string(meta.endDate)};
}

// The table read holds exactly the collected rows, and finds none of the absent names.
void expectReadAsCollected(sqlinterface& store, const std::vector<std::string>& absent) {
  const std::map<std::string, MetaRow> expected = collectedMetaRows(store);
  const MetaTable table = readMetaTable(store, META_TABLE);
  EXPECT_EQ(table.size(), expected.size());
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
  std::shuffle(order.begin(), order.end(), std::mt19937(20261217));
  StoreCase many{"many one-row symbols", "", {"S", "S0000000", "S003000", "T000001"}};
  char symbol[16];
  for (const int s : order) {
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
    buildPriceStore(m_store, "store.db", readPriceStoreRows(given.csv), PRICE_TABLE, META_TABLE);
    ::testing::internal::GetCapturedStdout();
    expectReadAsCollected(m_store, given.absent);
  }
}

// Rows written some other way: repeated symbols out of order, nulls, a text with a NUL byte.
TEST_F(MetaTableTest, AMetaTableOfAnyRowsReadsAsItsCollectedRows) {
  m_store.Connect("store.db");
  m_store.Exec("CREATE TABLE " + META_TABLE + " (symbol TEXT, beginDate TEXT, endDate TEXT);");
  m_store.Exec("INSERT INTO " + META_TABLE +
               " VALUES ('b', '2021-01-01', '2021-01-02'), ('a', '1', '2'), ('b', 'x', 'y'),"
               " (NULL, NULL, '3'), ('c', CAST(x'41004200' AS TEXT), 7), ('a', '5', NULL),"
               " ('', '', ''), (CAST(x'6400' AS TEXT), 'd', 'd'), ('', '', ''), ('', 'e', 'f'),"
               " ('', '', ''), ('0', '', ''), ('0', '', 'g'), ('0', '', '');");
  expectReadAsCollected(m_store, {"B", "e"});
  const MetaTable table = readMetaTable(m_store, META_TABLE);
  EXPECT_EQ(textsOf(*table.find("b")), (MetaRow{"b", "x", "y"}));
  EXPECT_EQ(textsOf(*table.find("a")), (MetaRow{"a", "5", ""}));
  EXPECT_EQ(textsOf(*table.find("c")), (MetaRow{"c", "A", "7"}));
  EXPECT_EQ(textsOf(*table.find("")), (MetaRow{"", "", ""}));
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
    rows += (row == 0 ? "('S" : ", ('S") + std::to_string(random() % 60) + "', '" + number +
            "', '" + number + "')";
  }
  m_store.Exec("INSERT INTO " + META_TABLE + " VALUES " + rows + ";");
  expectReadAsCollected(m_store, {"S60", "S"});
}

TEST_F(MetaTableTest, AStoreWithoutTheMetaTableOrWithoutADatabaseReadsAsEmpty) {
  EXPECT_TRUE(readMetaTable(m_store, META_TABLE).empty());
  m_store.Connect("store.db");
  EXPECT_TRUE(readMetaTable(m_store, META_TABLE).empty());
  EXPECT_FALSE(readMetaTable(m_store, META_TABLE).find("A"));
}

TEST_F(MetaTableTest, AMetaTableOfFewerColumnsRaisesTheOutOfRangeErrorOnceItHasARow) {
  m_store.Connect("store.db");
  m_store.Exec("CREATE TABLE " + META_TABLE + " (symbol TEXT, beginDate TEXT);");
  EXPECT_TRUE(readMetaTable(m_store, META_TABLE).empty());
  m_store.Exec("INSERT INTO " + META_TABLE + " VALUES ('A', '2021-01-04');");
  EXPECT_THROW(readMetaTable(m_store, META_TABLE), OutOfRangeError);
  // The statement was let go of on the throw: the table can be dropped and read again.
  m_store.Exec("DROP TABLE " + META_TABLE + ";");
  EXPECT_TRUE(readMetaTable(m_store, META_TABLE).empty());
}

// Accounts find a symbol's dates, and nothing for names the store does not know.
TEST_F(MetaTableTest, AccountsFindTheStoredSymbolsAndNothingForAbsentNames) {
  const auto rows = std::make_shared<const PriceStoreRows>(readPriceStoreRows(
      priceLine("B", "2021-01-05") + priceLine("a", "2021-01-04") + priceLine("a", "2021-01-06") +
      priceLine("aa", "2021-01-07") + priceLine("B", "2021-01-03")));
  const Engine built(rows, "store.db", std::make_shared<StoredPrices>());
  const Engine shared(SharedStore{built});
  for (const Engine* engine : {&built, &shared}) {
    EXPECT_TRUE(engine->HasMetaData());
    EXPECT_EQ(textsOf(*engine->FindMetaData("B")), (MetaRow{"B", "2021-01-03", "2021-01-05"}));
    EXPECT_EQ(textsOf(*engine->FindMetaData("a")), (MetaRow{"a", "2021-01-04", "2021-01-06"}));
    EXPECT_EQ(textsOf(*engine->FindMetaData("aa")), (MetaRow{"aa", "2021-01-07", "2021-01-07"}));
    for (const std::string absent : {"", "A", "b", "aaa", "B ", "Cash"}) {
      EXPECT_FALSE(engine->FindMetaData(absent)) << absent;
      EXPECT_EQ(engine->ValidateSymbolDataIntegrity(absent, 1.0, PriceMode::Exact),
                Engine_t::Error_TickNotFound);
    }
  }
  ::testing::internal::CaptureStdout();
  const Engine empty(std::make_shared<const PriceStoreRows>(readPriceStoreRows("")), "empty.db",
                     std::make_shared<StoredPrices>());
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(empty.HasMetaData());
  EXPECT_FALSE(empty.FindMetaData("B"));
}

}  // namespace
}  // namespace velmora
