#pragma once

#include <cstddef>
#include <exception>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora {

class PriceStoreRows;

// Storable rows handed to the store's copy statement batch by batch.
class PriceRowFeed {
 public:
  virtual ~PriceRowFeed() = default;
  // The next rows; null when none are left. Throws what reading them throws.
  virtual const PriceStoreRows* nextBatch() = 0;
  // Every row from the first, for storing them one by one.
  virtual const PriceStoreRows& allRows() = 0;
  // Rows read, the unstorable ones included.
  virtual std::size_t rowsRead() = 0;
  // Whether the symbol or the date of a storable row holds a NUL byte, asked once the rows are
  // stored.
  virtual bool storedTextsHoldNul() = 0;

  // What reading a batch threw while the copy statement ran.
  std::exception_ptr m_failure;
};

// The storable rows of a PriceRowFeed as a table that one INSERT ... SELECT reads, so that
// the rows are not bound and stepped one by one: "SELECT ... FROM velmora_price_rows(?)" with
// the feed bound by bindRowsFeed.
inline constexpr const char* ROWS_MODULE = "velmora_price_rows";

// Makes the table known to the connection; SQLite's result code.
int registerRowsModule(sqlite3* db_IN);

// Binds `feed_IN` to the statement's parameter `position_IN`, the table's one argument.
int bindRowsFeed(sqlite3_stmt* statement_IN, int position_IN, PriceRowFeed& feed_IN);

}  // namespace velmora
