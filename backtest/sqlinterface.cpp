/*
 * Wraps a SQLite connection and builds the price store on it. Statements are prepared once per
 * text and cached. Result rows of Exec and ExecBound are copied into the thread's g_sqliteQuery by
 * callback. A load passes a file or held rows to a PriceRowFeed, copies them in one INSERT ...
 * SELECT inside a transaction, and falls back to row-by-row inserts when the copy fails other than
 * for storage. It then indexes the table and fills the meta table. Lookup transactions left open
 * are listed per thread, and each Exec or ExecBound commits those of its thread and draws a new
 * statement mark first.
 */
#include "backtest/sqlinterface.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "backtest/price_rows_table.h"
#include "platform/common.h"
#include "platform/csv_file_reader.h"
#include "platform/files.h"
#include "platform/log.h"

namespace velmora {

// Counts the rows collected on this thread, alongside g_sqliteQuery, until free_sqlite_query
// resets both.
thread_local std::uint32_t sqlite_query::size = 0;
thread_local std::vector<sqlite_query> g_sqliteQuery;

// Serves both as sqlite3_exec's callback and for RunBound. A NULL column becomes an empty string,
// so NULL and '' look alike afterwards. Returning 0 lets sqlite3_exec go on.
int callback(void* /*NotUsed*/, int argc, char** argv, char** /*azColName*/) {
  sqlite_query row;
  row.rows = static_cast<std::uint64_t>(argc);
  row.memadrs.reserve(row.rows);
  for (int i = 0; i < argc; ++i) {
    row.memadrs.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  g_sqliteQuery.push_back(std::move(row));
  ++sqlite_query::size;
  return 0;
}

void free_sqlite_query() {
  // Swapping with an empty vector frees the capacity as well as the rows.
  std::vector<sqlite_query>().swap(g_sqliteQuery);
  sqlite_query::size = 0;
}

namespace {

// SQLite's allocation statistics take a process-wide mutex on every allocation, several per
// lookup, and nothing here reads them. SQLite accepts this only before its first use, so it is
// done once, ahead of the first connection.
void turnOffAllocationStatistics() {
  // The static runs the call once per process. Its result is not needed.
  static const int code = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  static_cast<void>(code);
}

// Statement marks, drawn by every thread of the process.
std::atomic<std::uint64_t> g_statementMarks{0};

std::uint64_t nextStatementMark() {
  // Marks start at 1 and are unique across threads. Relaxed order is enough, because only
  // uniqueness is used.
  return g_statementMarks.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Every thread starts with a mark of its own, so two threads never report the same count.
thread_local std::uint64_t t_statementMark = nextStatementMark();

// The connections of this thread with a lookup transaction open: few, while a thread may hold
// thousands of connections.
std::vector<const sqlinterface*>& threadLookupConnections() {
  thread_local std::vector<const sqlinterface*> connections;
  return connections;
}

// SQLITE_STATIC binds the text without a copy, so it must outlive the step. RunBound steps before
// returning.
void bindValue(sqlite3_stmt* statement, int position, const SqlValue& value) {
  if (const auto* text = std::get_if<std::string_view>(&value)) {
    sqlite3_bind_text(statement, position, text->data(), static_cast<int>(text->size()),
                      SQLITE_STATIC);
  } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    sqlite3_bind_int64(statement, position, *integer);
  } else {
    sqlite3_bind_double(statement, position, std::get<double>(value));
  }
}

// With fourteen fields this gives "VALUES (?, ?, ?, ... ?)" with fourteen placeholders, in the
// column order of the insert list.
std::string priceInsertStatement(const std::string& tableName) {
  std::string statement = "INSERT INTO " + tableName + " " +
                          std::string(sqlinterface::m_priceStructure_sqlite_insert) + " VALUES (";
  for (std::size_t i = 0; i < PriceRow::FIELD_COUNT; ++i) {
    statement += i == 0 ? "?" : ", ?";
  }
  return statement + ");";
}

std::string priceTableStatement(const std::string& tableName) {
  return "CREATE TABLE IF NOT EXISTS " + tableName +
         std::string(sqlinterface::m_priceStructure_sqlite) + ";";
}

// Binds the row's fourteen values to the insert and runs it.
int insertRow(sqlite3_stmt* insert, const PriceStoreRows& rows, std::size_t row) {
  // Binding needs no copy of the texts, since the step runs before `room` goes out of scope. Field
  // 2 binds to parameter 3 and field 13 to parameter 14. Reset leaves the statement ready for the
  // next row, whose binds replace these.
  const std::string_view symbol = rows.symbol(row);
  PriceStoreRows::DateRoom room;
  const std::string_view date = rows.date(row, room);
  sqlite3_bind_text(insert, 1, symbol.data(), static_cast<int>(symbol.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 2, date.data(), static_cast<int>(date.size()), SQLITE_STATIC);
  for (std::size_t field = 2; field < PriceRow::FIELD_COUNT; ++field) {
    bindValue(insert, static_cast<int>(field + 1), rows.number(row, field));
  }
  const int code = sqlite3_step(insert);
  sqlite3_reset(insert);
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

// Rows read beforehand, as one batch.
class HeldRows final : public PriceRowFeed {
 public:
  explicit HeldRows(const PriceStoreRows& rows) : m_rows(rows) {}
  // Gives the held rows once, then null, which ends the virtual table's scan.
  const PriceStoreRows* nextBatch() override {
    return std::exchange(m_given, true) ? nullptr : &m_rows;
  }
  const PriceStoreRows& allRows() override { return m_rows; }
  std::size_t rowsRead() override { return m_rows.size(); }
  bool storedTextsHoldNul() override { return m_rows.storedTextsHoldNul(); }

 private:
  const PriceStoreRows& m_rows;
  bool m_given = false;
};

// Rows a batch at a time from the price cache file, read piece by piece as the store takes
// them, so that neither the text nor all rows are held at once.
class FileRows final : public PriceRowFeed {
 public:
  static constexpr std::size_t BATCH_ROWS = 1024;

  // Opens the file (throws FileError).
  explicit FileRows(const std::string& path) : m_path(path), m_reader(path) {}

  // m_batch is refilled in place, so the previous batch's texts are gone after this call. Once
  // allRows has read the file, no batches follow.
  const PriceStoreRows* nextBatch() override {
    if (m_allRead || !fill(m_batch)) {
      return nullptr;
    }
    return &m_batch;
  }
  // Reads the whole file again from its path, for the row-by-row fallback that follows a
  // rolled-back copy.
  const PriceStoreRows& allRows() override {
    m_all = readPriceStoreFile(m_path);
    m_allRead = true;
    return m_all;
  }
  std::size_t rowsRead() override { return m_allRead ? m_all.size() : m_reader.rowsRead(); }
  bool storedTextsHoldNul() override { return m_allRead ? m_all.storedTextsHoldNul() : m_nul; }

 private:
  // Reads the next rows into `batch`; false when none were left.
  bool fill(PriceStoreRows& batch) {
    // clear() keeps the chunks, so each batch reuses the last one's memory.
    batch.clear();
    while (batch.size() < BATCH_ROWS && m_reader.next(m_row)) {
      batch.append(m_row);
      // NUL bytes are noted only for storable rows, matching PriceStoreRows::storedTextsHoldNul.
      m_nul = m_nul ||
              (batch.storable(batch.size() - 1) && (m_row.symbol.find('\0') != std::string::npos ||
                                                    m_row.date.find('\0') != std::string::npos));
    }
    return batch.size() > 0;
  }

  std::string m_path;
  CsvFileReader<PriceRow> m_reader;
  PriceRow m_row;
  bool m_nul = false;  // a stored row's symbol or date holds a NUL byte
  PriceStoreRows m_batch;

  PriceStoreRows m_all;
  bool m_allRead = false;
};

std::string priceCopyStatement(const std::string& tableName) {
  const std::string columns(sqlinterface::m_priceStructure_sqlite_insert);
  // Reuses the insert's column list, without its first and last characters, as the select list
  // from the virtual table, with the feed as its one parameter.
  return "INSERT INTO " + tableName + " " + columns + " SELECT " +
         columns.substr(1, columns.size() - 2) + " FROM " + ROWS_MODULE + "(?);";
}

}  // namespace

// The value changes whenever this thread runs Exec or ExecBound. A caller holding an earlier value
// can therefore tell that a statement ran since.
std::uint64_t storeStatementCount() {
  return t_statementMark;
}

void endThreadLookups() {
  // The list is copied because EndLookups erases from it during the loop.
  const std::vector<const sqlinterface*> open = threadLookupConnections();
  for (const sqlinterface* connection : open) {
    connection->EndLookups();
  }
}

// Gives NaN for NULL and for any text that is not wholly one number. Examples: "1.5" gives 1.5,
// while "1.5x" and the empty text give NaN.
double columnNumberFromText(sqlite3_stmt* statement_IN, int column_IN) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_IN, column_IN));
  if (text == nullptr) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const char* const end = text + sqlite3_column_bytes(statement_IN, column_IN);
  double value = 0.0;
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return value;
}

double columnNumber(sqlite3_stmt* statement_IN, int column_IN) {
  switch (sqlite3_column_type(statement_IN, column_IN)) {
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(statement_IN, column_IN));
    case SQLITE_FLOAT: {
      // Skips writing the text and reading it back where both give this very value.
      const double value = sqlite3_column_double(statement_IN, column_IN);
      if (isShortDecimal(value)) {
        // Writing to text would turn -0.0 into "0.0", so 0.0 is returned to match that path.
        return value == 0 ? 0.0 : value;  // a negative zero's text is "0.0"
      }
      break;
    }
    default:
      break;
  }
  return columnNumberFromText(statement_IN, column_IN);
}

sqlinterface::~sqlinterface() {
  Close();
  free_sqlite_query();
}

// Every cached statement is finalized before sqlite3_close, which does not close a connection with
// statements still open. Closing a null handle does nothing.
void sqlinterface::Close() {
  if (m_lookupsOpen) {
    std::erase(threadLookupConnections(), this);
  }
  m_lookupsOpen = false;
  for (const auto& [text, statement] : m_statements) {
    sqlite3_finalize(statement);
  }
  m_statements.clear();
  sqlite3_close(m_db);
  m_db = nullptr;
}

void sqlinterface::ReleaseMemory() const {
  if (m_db != nullptr) {
    sqlite3_db_release_memory(m_db);
  }
}

// Gives 0 when the connection is closed or the status cannot be read.
std::size_t sqlinterface::CachedBytes() const {
  int current = 0;
  int highest = 0;
  if (m_db == nullptr ||
      sqlite3_db_status(m_db, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0) != SQLITE_OK) {
    return 0;
  }
  return static_cast<std::size_t>(current);
}

void sqlinterface::Connect(const std::string& databaseName_IN) {
  Close();
  turnOffAllocationStatistics();
  // NOMUTEX leaves the connection unserialized, so one thread at a time may use it.
  const int code =
      sqlite3_open_v2(databaseName_IN.c_str(), &m_db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    logLine("Can't open database: " + std::string(sqlite3_errmsg(m_db)));
    // A handle can come back even on failure, and it is closed here so that m_db stays null.
    sqlite3_close(m_db);
    m_db = nullptr;
    return;
  }
  // Needed before any copy statement on this connection can be prepared.
  registerRowsModule(m_db);
}

void sqlinterface::BeginLookups() const {
  // Nothing happens when the connection is closed or its own lookup transaction is still open. A
  // flag left set while autocommit is on means that transaction has ended, so a new one is begun.
  if (m_db == nullptr || (m_lookupsOpen && sqlite3_get_autocommit(m_db) == 0)) {
    return;
  }
  if (m_lookupsOpen) {
    // Erased before the push, so the connection is listed once.
    std::erase(threadLookupConnections(), this);
  }
  m_lookupsOpen = sqlite3_exec(m_db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (m_lookupsOpen) {
    threadLookupConnections().push_back(this);
  }
}

void sqlinterface::EndLookups() const {
  if (!m_lookupsOpen) {
    return;
  }
  m_lookupsOpen = false;
  std::erase(threadLookupConnections(), this);
  // COMMIT runs only if a transaction is still open on the connection.
  if (sqlite3_get_autocommit(m_db) == 0) {
    sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
  }
}

std::uint64_t sqlinterface::Exec(const std::string& exec_IN) {
  if (exec_IN.empty()) {
    // An empty statement logs this warning and runs nothing; the metatable code calls Exec("") for
    // that line alone.
    logLine("\x1b[0;33mWarning: Attempted to execute an empty SQL statement.\x1b[0m");
    return SQLITE_MISUSE;
  }
  if (m_db == nullptr) {
    return SQLITE_MISUSE;
  }
  // Open lookup transactions are committed first, so that this statement runs outside them.
  endThreadLookups();
  t_statementMark = nextStatementMark();
  char* error = nullptr;
  const int code = sqlite3_exec(m_db, exec_IN.c_str(), callback, nullptr, &error);
  sqlite3_free(error);
  return static_cast<std::uint64_t>(code);
}

sqlite3_stmt* sqlinterface::Prepare(const std::string& statement_IN) {
  if (m_db == nullptr) {
    return nullptr;
  }
  // Cached by exact text, so statements that differ only in spacing are prepared twice.
  const auto found = m_statements.find(statement_IN);
  if (found != m_statements.end()) {
    return found->second;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(m_db, statement_IN.data(), static_cast<int>(statement_IN.size()),
                         SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    // A failed prepare is not cached, so the next call tries again. The caller reads the cause
    // from sqlite3_errcode.
    sqlite3_finalize(statement);
    return nullptr;
  }
  m_statements.emplace(statement_IN, statement);
  return statement;
}

std::uint64_t sqlinterface::ExecBound(const std::string& statement_IN,
                                      std::span<const SqlValue> values_IN) {
  endThreadLookups();
  t_statementMark = nextStatementMark();
  return RunBound(Prepare(statement_IN), values_IN);
}

// A null statement reports the connection's last error, or SQLITE_MISUSE when closed.
std::uint64_t sqlinterface::RunBound(sqlite3_stmt* statement, std::span<const SqlValue> values) {
  if (statement == nullptr) {
    return m_db == nullptr ? SQLITE_MISUSE : static_cast<std::uint64_t>(sqlite3_errcode(m_db));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    bindValue(statement, static_cast<int>(i + 1), values[i]);
  }
  std::vector<char*> texts;
  int code = SQLITE_OK;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(statement);
    texts.resize(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
      texts[static_cast<std::size_t>(i)] =
          reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(statement, i)));
    }
    // callback copies the column texts before the next step invalidates them.
    callback(nullptr, columns, texts.data(), nullptr);
  }
  sqlite3_reset(statement);
  // Clearing the bindings leaves the cached statement with no pointers to the caller's values.
  sqlite3_clear_bindings(statement);
  return static_cast<std::uint64_t>(code == SQLITE_DONE ? SQLITE_OK : code);
}

void sqlinterface::requireStored(std::uint64_t code) const {
  // Extended codes carry the primary code in their low byte. Example: SQLITE_IOERR_WRITE (778)
  // gives 10, SQLITE_IOERR. Any other failure returns, and the caller handles it.
  const int primary = static_cast<int>(code & 0xFF);
  const bool storageFailed = primary == SQLITE_FULL || primary == SQLITE_IOERR ||
                             primary == SQLITE_NOMEM || primary == SQLITE_READONLY ||
                             primary == SQLITE_CORRUPT || primary == SQLITE_BUSY ||
                             primary == SQLITE_LOCKED || primary == SQLITE_CANTOPEN;
  if (m_db != nullptr && storageFailed) {
    throw PriceStoreError("Cannot store the price table: " + std::string(sqlite3_errstr(primary)));
  }
}

std::uint64_t sqlinterface::LoadData(const std::string& tableName_IN,
                                     const std::string& tableAddress_IN) {
  Exec(priceTableStatement(tableName_IN));
  // The rows go in one transaction: a malformed line undoes them all, leaving the table empty.
  FileRows rows(tableAddress_IN);
  StoreRows(tableName_IN, rows);
  // Gives the rows read, unstorable ones included, not the failed count that LoadFeed gives.
  return rows.rowsRead();
}

std::uint64_t sqlinterface::LoadRows(const std::string& tableName_IN,
                                     const PriceStoreRows& rows_IN) {
  HeldRows rows(rows_IN);
  return LoadFeed(tableName_IN, rows);
}

std::size_t sqlinterface::LoadFeed(const std::string& tableName_IN, PriceRowFeed& rows_IN) {
  Exec(priceTableStatement(tableName_IN));
  // Gives the number of storable rows that failed to insert.
  return StoreRows(tableName_IN, rows_IN);
}

std::size_t sqlinterface::StoreRows(const std::string& tableName, PriceRowFeed& rows) {
  // A transaction that cannot be begun, filled or committed (a full disk) is an error, and
  // undoes every insert.
  requireStored(Exec("BEGIN TRANSACTION;"));
  std::size_t failed = 0;
  try {
    // Storage failures and feed exceptions throw out of CopyRows. Only other failures return false
    // here.
    if (!CopyRows(tableName, rows)) {
      // Some row failed for another reason than storage: row by row, so that only those fail.
      Exec("ROLLBACK TRANSACTION;");
      requireStored(Exec("BEGIN TRANSACTION;"));
      // The fallback inserts each row from allRows inside a fresh transaction and counts the rows
      // that fail.
      failed = InsertEachRow(tableName, rows.allRows());
    }
    requireStored(Exec("END TRANSACTION;"));
  } catch (...) {
    Exec("ROLLBACK TRANSACTION;");
    throw;
  }

  // The index is built in its own transaction after the rows commit, and its result is not
  // checked.
  Exec("BEGIN TRANSACTION;");
  Exec("CREATE INDEX indexedprice on " + tableName + std::string(m_indexStructure) + ";");
  Exec("END TRANSACTION;");
  return failed;
}

bool sqlinterface::CopyRows(const std::string& tableName, PriceRowFeed& rows) {
  sqlite3_stmt* const copy = Prepare(priceCopyStatement(tableName));
  if (copy == nullptr) {
    requireStored(m_db == nullptr ? SQLITE_MISUSE
                                  : static_cast<std::uint64_t>(sqlite3_errcode(m_db)));
    return false;
  }
  // One step runs the whole INSERT ... SELECT, drawing every batch from the feed through the
  // virtual table.
  bindRowsFeed(copy, 1, rows);
  const int code = sqlite3_step(copy);
  sqlite3_reset(copy);
  sqlite3_clear_bindings(copy);
  // A feed exception is rethrown before the step's code is looked at. It is taken out of the feed,
  // so the feed holds none after this.
  if (rows.m_failure) {
    std::rethrow_exception(std::exchange(rows.m_failure, nullptr));
  }
  if (code == SQLITE_DONE) {
    return true;
  }
  requireStored(static_cast<std::uint64_t>(code));
  return false;
}

std::size_t sqlinterface::InsertEachRow(const std::string& tableName, const PriceStoreRows& rows) {
  sqlite3_stmt* const insert = Prepare(priceInsertStatement(tableName));
  std::size_t failed = 0;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    // Unstorable rows are skipped and are not counted as failed.
    if (!rows.storable(row)) {
      continue;
    }
    // Without a statement, every storable row counts the connection's error code.
    const int code = insert == nullptr ? sqlite3_errcode(m_db) : insertRow(insert, rows, row);
    requireStored(static_cast<std::uint64_t>(code));
    failed += code == SQLITE_OK ? 0 : 1;
  }
  if (insert != nullptr) {
    // Leaves no bound pointers into the rows' texts.
    sqlite3_clear_bindings(insert);
  }
  return failed;
}

void sqlinterface::GenerateMetatable(const std::string& priceTable_IN,
                                     const std::string& metaTable_IN) {
  CreateMetaTable(metaTable_IN);

  // Each result row's columns are appended in order, giving the distinct symbols.
  Exec("SELECT DISTINCT symbol FROM " + priceTable_IN + ";");
  std::vector<std::string> symbols;
  for (const sqlite_query& collected : g_sqliteQuery) {
    symbols.insert(symbols.end(), collected.memadrs.begin(), collected.memadrs.end());
  }
  free_sqlite_query();

  if (symbols.empty()) {
    Exec("");
  }
  const std::string firstDate = "SELECT MIN(date) FROM " + priceTable_IN + " WHERE symbol = ?;";
  const std::string lastDate = "SELECT MAX(date) FROM " + priceTable_IN + " WHERE symbol = ?;";
  // Each symbol adds two result rows, its MIN and then its MAX date, so the dates for symbol k sit
  // at 2k and 2k + 1. An aggregate always gives a row, and its NULL becomes "".
  for (const std::string& symbol : symbols) {
    const SqlValue value[] = {std::string_view(symbol)};
    ExecBound(firstDate, value);
    ExecBound(lastDate, value);
  }
  std::vector<std::string> dates;
  for (const sqlite_query& collected : g_sqliteQuery) {
    dates.push_back(collected.memadrs.empty() ? std::string() : collected.memadrs.front());
  }
  free_sqlite_query();
  // Pads with empty dates if fewer rows came back than two per symbol.
  dates.resize(symbols.size() * 2);

  InsertMetaRows(metaTable_IN, symbols.size(), [&](std::size_t k) -> SymbolDates {
    return {symbols[k], dates[2 * k], dates[2 * k + 1]};
  });
}

void sqlinterface::WriteMetatable(const std::string& priceTable_IN,
                                  const std::string& metaTable_IN) {
  CreateMetaTable(metaTable_IN);
  Exec("BEGIN TRANSACTION;");
  // The index on (symbol, date) gives each symbol's rows together and in date order.
  Exec("INSERT INTO " + metaTable_IN + " (symbol, beginDate, endDate) SELECT symbol, MIN(date), " +
       "MAX(date) FROM " + priceTable_IN + " GROUP BY symbol ORDER BY symbol;");
  // GenerateMetatable prints two lines when there are no rows: one for the empty symbol list, and
  // one from InsertMetaRows with a count of zero.
  if (m_db != nullptr && sqlite3_changes(m_db) == 0) {
    // The lines GenerateMetatable prints without rows.
    Exec("");
    Exec("");
  }
  Exec("END TRANSACTION;");
}

void sqlinterface::CreateMetaTable(const std::string& metaTable) {
  Exec("CREATE TABLE IF NOT EXISTS " + metaTable + " (symbol TEXT, beginDate TEXT, endDate TEXT);");
}

void sqlinterface::InsertMetaRows(const std::string& metaTable, std::size_t count,
                                  const std::function<SymbolDates(std::size_t)>& entry) {
  // All inserts share one transaction. Each entry's views only need to last through its ExecBound,
  // which steps at once.
  Exec("BEGIN TRANSACTION;");
  if (count == 0) {
    Exec("");
  }
  const std::string insert =
      "INSERT INTO " + metaTable + " (symbol, beginDate, endDate) VALUES (?, ?, ?);";
  for (std::size_t k = 0; k < count; ++k) {
    const SymbolDates row = entry(k);
    const SqlValue values[] = {row.symbol, row.first, row.last};
    ExecBound(insert, values);
  }
  Exec("END TRANSACTION;");
}

namespace {

// Connects, sets the pragmas and drops both tables: the start of every store build.
void startPriceStore(sqlinterface& store, const std::string& dbPath, const std::string& priceTable,
                     const std::string& metaTable) {
  store.Connect(dbPath);
  store.Exec(std::string(PRICE_STORE_SETTINGS));
  // Drops any rows the settings statements return.
  free_sqlite_query();
  store.Exec("DROP TABLE IF EXISTS " + priceTable);
  store.Exec("DROP TABLE IF EXISTS " + metaTable);
}

// The price table from the feed, then the meta table: in one statement when every storable row
// was stored and their texts read back whole, else symbol by symbol.
bool storePriceRows(sqlinterface& store, PriceRowFeed& rows, const std::string& priceTable,
                    const std::string& metaTable) {
  // True only when no storable row failed and the connection is open.
  const bool allStored = store.LoadFeed(priceTable, rows) == 0 && store.m_db != nullptr;
  // A symbol or date with a NUL byte sends the meta table through GenerateMetatable, symbol by
  // symbol, instead of one grouped INSERT.
  if (allStored && !rows.storedTextsHoldNul()) {
    store.WriteMetatable(priceTable, metaTable);
  } else {
    store.GenerateMetatable(priceTable, metaTable);
  }
  // The pages written stay in the file; the heap they took serves the next build.
  store.ReleaseMemory();
  return allStored;
}

}  // namespace

void buildPriceStore(sqlinterface& store_IN, const std::string& dbPath_IN,
                     const std::string& csvPath_IN, const std::string& priceTable_IN,
                     const std::string& metaTable_IN) {
  startPriceStore(store_IN, dbPath_IN, priceTable_IN, metaTable_IN);
  // The table is there, empty, when the file cannot be read.
  store_IN.Exec(priceTableStatement(priceTable_IN));
  // Throws FileError when the file cannot be opened. Whether all rows were stored is not reported
  // by this overload.
  FileRows rows(csvPath_IN);
  storePriceRows(store_IN, rows, priceTable_IN, metaTable_IN);
}

bool buildPriceStore(sqlinterface& store_IN, const std::string& dbPath_IN,
                     const PriceStoreRows& rows_IN, const std::string& priceTable_IN,
                     const std::string& metaTable_IN) {
  startPriceStore(store_IN, dbPath_IN, priceTable_IN, metaTable_IN);
  HeldRows rows(rows_IN);
  // This overload reports whether every storable row was stored.
  return storePriceRows(store_IN, rows, priceTable_IN, metaTable_IN);
}

}  // namespace velmora
