#include "backtest/price_rows_table.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backtest/price_store_rows.h"

namespace velmora {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Batches given in turn; the batch numbered `failAt` throws instead.
class BatchFeed final : public PriceRowFeed {
 public:
  explicit BatchFeed(std::vector<PriceStoreRows> batches, std::size_t failAt = SIZE_MAX)
      : m_batches(std::move(batches)), m_failAt(failAt) {}

  const PriceStoreRows* nextBatch() override {
    if (m_next == m_failAt) {
      throw std::runtime_error("batch unreadable");
    }
    return m_next < m_batches.size() ? &m_batches[m_next++] : nullptr;
  }
  const PriceStoreRows& allRows() override { return m_batches.front(); }
  std::size_t rowsRead() override { return 0; }
  bool storedTextsHoldNul() override { return false; }

 private:
  std::vector<PriceStoreRows> m_batches;
  std::size_t m_failAt;
  std::size_t m_next = 0;
};

std::string line(const std::string& symbol, const std::string& date, const std::string& close) {
  return symbol + "," + date + ",1,2,0.5," + close + ",100,0,1,1,2,0.5," + close + ",100\n";
}

class PriceRowsTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &m_db), SQLITE_OK);
    ASSERT_EQ(registerRowsModule(m_db), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(m_db); }

  // The rows of `select`, each column's type and text, with the feed bound to its one
  // parameter; `code` receives the last step's result.
  Rows read(const std::string& select, PriceRowFeed& feed, int& code) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(m_db, select.c_str(), -1, &statement, nullptr), SQLITE_OK);
    EXPECT_EQ(bindRowsFeed(statement, 1, feed), SQLITE_OK);
    Rows rows;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        row.push_back(text == nullptr ? "null" : text);
      }
    }
    sqlite3_finalize(statement);
    return rows;
  }

  sqlite3* m_db = nullptr;
};

// Empty batches and rows that cannot be stored are passed over; the others come in order, each
// number with the type its literal has.
TEST_F(PriceRowsTableTest, GivesTheStorableRowsOfEveryBatchInOrder) {
  std::vector<PriceStoreRows> batches;
  batches.push_back(
      readPriceStoreRows(line("AAA", "2021-01-04", "1.5") + line("AAA", "2021-01-05", "x")));
  batches.push_back(readPriceStoreRows(""));
  batches.push_back(readPriceStoreRows(line("BBB", "2021-01-04", "oops")));
  batches.push_back(readPriceStoreRows(line("BBB", "2021-01-05", "7")));
  BatchFeed feed(std::move(batches));
  int code = SQLITE_OK;
  const Rows rows = read("SELECT symbol, date, close, typeof(close), typeof(volume) FROM " +
                             std::string(ROWS_MODULE) + "(?);",
                         feed, code);
  EXPECT_EQ(code, SQLITE_DONE);
  EXPECT_EQ(rows, (Rows{{"AAA", "2021-01-04", "1.5", "real", "integer"},
                        {"BBB", "2021-01-05", "7", "integer", "integer"}}));
}

// What reading a batch throws ends the statement with an error and is kept in the feed.
TEST_F(PriceRowsTableTest, ABatchThatCannotBeReadEndsTheScanAndIsKept) {
  std::vector<PriceStoreRows> batches;
  batches.push_back(readPriceStoreRows(line("AAA", "2021-01-04", "1.5")));
  BatchFeed feed(std::move(batches), 1);
  int code = SQLITE_OK;
  const Rows rows = read("SELECT symbol FROM " + std::string(ROWS_MODULE) + "(?);", feed, code);
  EXPECT_EQ(code, SQLITE_ERROR);
  EXPECT_EQ(rows, (Rows{{"AAA"}}));
  ASSERT_TRUE(feed.m_failure);
  EXPECT_THROW(std::rethrow_exception(feed.m_failure), std::runtime_error);
}

}  // namespace
}  // namespace velmora
