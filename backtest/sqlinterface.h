#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backtest/numeric_literals.h"
#include "backtest/price_store_rows.h"
#include "platform/common.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora {

// One result row collected by `callback`: an owned copy of each value's text, null as "".
struct sqlite_query {
  std::vector<std::string> memadrs;
  std::uint64_t rows = 0;  // number of values in the row

  // Rows collected on this thread since the last `free_sqlite_query`.
  static thread_local std::uint32_t size;
};

// The rows collected on this thread, in delivery order.
extern thread_local std::vector<sqlite_query> g_sqliteQuery;

// SQLite's per-row callback: appends one row to the thread's collector and lets SQLite go on.
int callback(void* NotUsed, int argc, char** argv, char** azColName);

// Releases every collected row of this thread.
void free_sqlite_query();

// Ends the lookup transactions of every connection of this thread: a thread that hands its
// connections to another for good ends them first.
void endThreadLookups();

// Storable rows handed to the store's copy statement batch by batch (see price_rows_table.h).
class PriceRowFeed;

// The price table could not be written (a full disk, an I/O error).
class PriceStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The price store connection of one account. Statements that carry values are prepared once
// per connection and kept until it closes.
struct sqlinterface {
  sqlite3* m_db = nullptr;
  static constexpr std::string_view m_indexStructure = "(symbol, date)";
  static constexpr std::string_view m_priceStructure_sqlite =
      "(symbol TEXT, date TEXT, open REAL, high REAL, low REAL, close REAL, volume INTEGER, "
      "dividend REAL, split INTEGER, adjopen REAL, adjhigh REAL, adjlow REAL, adjclose REAL, "
      "adjvolume INTEGER)";
  static constexpr std::string_view m_priceStructure_sqlite_insert =
      "(symbol, date, open, high, low, close, volume, dividend, split, adjopen, adjhigh, adjlow, "
      "adjclose, adjvolume)";

  sqlinterface() = default;
  sqlinterface(const sqlinterface&) = delete;
  sqlinterface& operator=(const sqlinterface&) = delete;
  ~sqlinterface();

  // Opens (creating when missing) the database file; prints "Can't open database: " and the
  // reason on failure, leaving `m_db` null. Never throws.
  void Connect(const std::string& databaseName_IN);

  // Runs SQL text (possibly several statements) with `callback` as the row callback and
  // returns SQLite's result code; empty text prints a warning and returns 21.
  std::uint64_t Exec(const std::string& exec_IN);

  // Runs one statement with `?` placeholders bound in order to `values_IN`; result rows reach
  // `callback` as with `Exec`. Returns SQLite's result code.
  std::uint64_t ExecBound(const std::string& statement_IN, std::span<const SqlValue> values_IN);

  // Creates and fills price table `tableName_IN` from the price cache CSV at
  // `tableAddress_IN`, read piece by piece as the rows are stored; returns the number of CSV
  // rows read. Throws FileError or CsvError, and PriceStoreError when the rows cannot be
  // stored; the table is then left empty.
  std::uint64_t LoadData(const std::string& tableName_IN, const std::string& tableAddress_IN);

  // The same from rows already read; returns the number of storable rows whose insert failed
  // for another reason than storage (those throw PriceStoreError).
  std::uint64_t LoadRows(const std::string& tableName_IN, const PriceStoreRows& rows_IN);

  // The same from rows handed over batch by batch.
  std::size_t LoadFeed(const std::string& tableName_IN, PriceRowFeed& rows_IN);

  // Builds the meta table (symbol, first date, last date) from the price table.
  void GenerateMetatable(const std::string& priceTable_IN, const std::string& metaTable_IN);

  // Builds the same meta table in one statement, which holds no row in memory, with the same
  // printed lines, when no symbol or date of the price table holds a NUL byte (GenerateMetatable
  // reads them back up to it).
  void WriteMetatable(const std::string& priceTable_IN, const std::string& metaTable_IN);

  // The connection's prepared form of `statement_IN`, prepared on first use; null when the
  // statement does not compile or no database is open.
  sqlite3_stmt* Prepare(const std::string& statement_IN);

  // Frees the cached pages that no statement uses; later reads take them from the file again.
  void ReleaseMemory() const;

  // The bytes of pages the connection keeps cached.
  std::size_t CachedBytes() const;

  // Opens a read transaction kept across lookups, so that each lookup does not take and drop
  // the file lock again. Exec and ExecBound first end the lookup transactions of every
  // connection of the thread, so builds and later reads see the current tables. A connection
  // with lookups open stays on the thread that opened them (see endThreadLookups).
  void BeginLookups() const;
  void EndLookups() const;

 private:
  std::uint64_t RunBound(sqlite3_stmt* statement, std::span<const SqlValue> values);
  // Inserts the storable rows in one transaction, then creates the index; returns the number
  // of failed inserts.
  std::size_t StoreRows(const std::string& tableName, PriceRowFeed& rows);
  // Inserts every storable row by one statement; false when a row failed for another reason
  // than storage. Throws what reading the rows threw.
  bool CopyRows(const std::string& tableName, PriceRowFeed& rows);
  // Inserts the storable rows one by one; returns the number that failed.
  std::size_t InsertEachRow(const std::string& tableName, const PriceStoreRows& rows);
  void CreateMetaTable(const std::string& metaTable);
  // Inserts `count` meta rows, the k-th as `entry` gives it.
  void InsertMetaRows(const std::string& metaTable, std::size_t count,
                      const std::function<SymbolDates(std::size_t)>& entry);
  // Throws PriceStoreError when `code` says that the database could not be written.
  void requireStored(std::uint64_t code) const;
  void Close();

  std::unordered_map<std::string, sqlite3_stmt*> m_statements;
  mutable bool m_lookupsOpen = false;
};

// The pragmas of every store build. A workspace's store is removed and built anew from the
// price cache at every rerun before anything reads it, so it needs neither a journal file nor
// synced writes: a build cut short leaves a file that the next rerun removes unread. The
// journal kept in memory still undoes a transaction that fails.
inline constexpr std::string_view PRICE_STORE_SETTINGS =
    "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;";

// Marks the last statement run through Exec and ExecBound on this thread: while it stays the
// same, no store of this thread has changed. No two threads ever show the same mark, so what
// was read on one thread is read again on another.
std::uint64_t storeStatementCount();

// Builds the store on `dbPath_IN` from the price cache at `csvPath_IN`: connect, pragmas,
// drop both tables, load the price table, build the meta table. Throws what LoadData throws.
void buildPriceStore(sqlinterface& store_IN, const std::string& dbPath_IN,
                     const std::string& csvPath_IN, const std::string& priceTable_IN,
                     const std::string& metaTable_IN);

// The same from rows already read; true when the database is open and every storable row
// was stored, so that the table holds exactly the rows' storable rows in order.
bool buildPriceStore(sqlinterface& store_IN, const std::string& dbPath_IN,
                     const PriceStoreRows& rows_IN, const std::string& priceTable_IN,
                     const std::string& metaTable_IN);

// A numeric column of the statement's current row as the double its text reads as, which is
// what a row collected by `callback` holds: NaN for null or text that is no number.
double columnNumber(sqlite3_stmt* statement_IN, int column_IN);

// The same value, always read back from the column's text.
double columnNumberFromText(sqlite3_stmt* statement_IN, int column_IN);

}  // namespace velmora
