#include "backtest/sqlinterface.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "platform/common.h"
#include "platform/csv_reader.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

namespace velmora {

thread_local std::uint32_t sqlite_query::size = 0;
thread_local std::vector<sqlite_query> g_sqliteQuery;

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
  std::vector<sqlite_query>().swap(g_sqliteQuery);
  sqlite_query::size = 0;
}

namespace {

// The open connections of this thread.
std::vector<const sqlinterface*>& threadConnections() {
  thread_local std::vector<const sqlinterface*> connections;
  return connections;
}

// SQLite's allocation statistics take a process-wide mutex on every allocation, several per
// lookup, and nothing here reads them. SQLite accepts this only before its first use, so it is
// done once, ahead of the first connection.
void turnOffAllocationStatistics() {
  static const int code = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  static_cast<void>(code);
}

thread_local std::uint64_t t_statementCount = 0;

// The connections of this thread with a lookup transaction open: few, while a thread may hold
// thousands of connections.
std::vector<const sqlinterface*>& threadLookupConnections() {
  thread_local std::vector<const sqlinterface*> connections;
  return connections;
}

void endThreadLookups() {
  ++t_statementCount;
  const std::vector<const sqlinterface*> open = threadLookupConnections();
  for (const sqlinterface* connection : open) {
    connection->EndLookups();
  }
}

std::size_t countDigits(std::string_view text, std::size_t& position) {
  const std::size_t start = position;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
    ++position;
  }
  return position - start;
}

double parseDecimal(std::string_view number) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Overflow gives an infinity and underflow a tiny value or zero, as in SQL text.
    return std::strtod(std::string(number).c_str(), nullptr);
  }
  return value;
}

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
  const std::string_view symbol = rows.symbol(row);
  const std::string_view date = rows.date(row);
  sqlite3_bind_text(insert, 1, symbol.data(), static_cast<int>(symbol.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 2, date.data(), static_cast<int>(date.size()), SQLITE_STATIC);
  for (std::size_t field = 2; field < PriceRow::FIELD_COUNT; ++field) {
    bindValue(insert, static_cast<int>(field + 1), rows.number(row, field));
  }
  const int code = sqlite3_step(insert);
  sqlite3_reset(insert);
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

std::uint32_t checkedOffset(std::size_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("Price cache too large for the store");
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

void PriceStoreRows::reserveFor(std::string_view text_IN) {
  const auto lines = static_cast<std::size_t>(std::count(text_IN.begin(), text_IN.end(), '\n'));
  m_rows.reserve(lines + 1);
  // Dates are ten bytes in every cache that the system writes.
  m_dates.reserve((lines + 1) * ISO_DIGITS_LENGTH);
}

void PriceStoreRows::append(const PriceRow& row_IN) {
  Row row;
  if (m_symbols.empty() || m_symbols.back() != row_IN.symbol) {
    m_symbols.push_back(row_IN.symbol);
  }
  row.symbol = checkedOffset(m_symbols.size() - 1);
  row.dateAt = checkedOffset(m_dates.size());
  row.dateLength = checkedOffset(row_IN.date.size());
  m_dates.append(row_IN.date);
  row.storable = true;
  const std::array<const std::string*, NUMBER_COUNT> fields = {
      &row_IN.open,    &row_IN.high,     &row_IN.low,      &row_IN.close,
      &row_IN.volume,  &row_IN.dividend, &row_IN.split,    &row_IN.adjopen,
      &row_IN.adjhigh, &row_IN.adjlow,   &row_IN.adjclose, &row_IN.adjvolume};
  for (std::size_t i = 0; i < NUMBER_COUNT && row.storable; ++i) {
    const std::optional<SqlValue> number = numericLiteralValue(*fields[i]);
    if (!number) {
      row.storable = false;
    } else if (const auto* integer = std::get_if<std::int64_t>(&*number)) {
      row.numbers[i] = static_cast<std::uint64_t>(*integer);
      row.integers = static_cast<std::uint16_t>(row.integers | (1u << i));
    } else {
      row.numbers[i] = std::bit_cast<std::uint64_t>(std::get<double>(*number));
    }
  }
  if (!row.storable) {
    row.numbers = {};
    row.integers = 0;
  }
  m_rows.push_back(row);
}

std::string_view PriceStoreRows::symbol(std::size_t row_IN) const {
  return m_symbols[m_rows[row_IN].symbol];
}

std::string_view PriceStoreRows::date(std::size_t row_IN) const {
  const Row& row = m_rows[row_IN];
  return std::string_view(m_dates).substr(row.dateAt, row.dateLength);
}

SqlValue PriceStoreRows::number(std::size_t row_IN, std::size_t field_IN) const {
  const Row& row = m_rows[row_IN];
  const std::size_t i = field_IN - 2;
  if ((row.integers >> i) & 1u) {
    return static_cast<std::int64_t>(row.numbers[i]);
  }
  return std::bit_cast<double>(row.numbers[i]);
}

PriceStoreRows readPriceStoreRows(std::string_view text_IN) {
  PriceStoreRows rows;
  rows.reserveFor(text_IN);
  CsvReader<PriceRow> reader(text_IN);
  PriceRow row;
  while (reader.next(row)) {
    rows.append(row);
  }
  return rows;
}

std::uint64_t storeStatementCount() {
  return t_statementCount;
}

std::optional<SqlValue> numericLiteralValue(std::string_view text_IN) {
  const std::string_view text = trim(text_IN);
  std::size_t position = 0;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    ++position;
  }
  std::size_t digits = countDigits(text, position);
  bool isInteger = true;
  if (position < text.size() && text[position] == '.') {
    isInteger = false;
    ++position;
    digits += countDigits(text, position);
  }
  if (digits == 0) {
    return std::nullopt;
  }
  if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
    isInteger = false;
    ++position;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
      ++position;
    }
    if (countDigits(text, position) == 0) {
      return std::nullopt;
    }
  }
  if (position != text.size()) {
    return std::nullopt;
  }
  const std::string_view number = text.front() == '+' ? text.substr(1) : text;
  if (isInteger) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc()) {
      return SqlValue(value);
    }
  }
  return SqlValue(parseDecimal(number));
}

bool isShortDecimal(double value_IN) {
  static constexpr std::array<double, 11> SCALES = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5,
                                                    1e6, 1e7, 1e8, 1e9, 1e10};
  constexpr double FIFTEEN_DIGITS = 1e15;
  for (const double scale : SCALES) {
    const double scaled = value_IN * scale;
    if (!(std::fabs(scaled) < FIFTEEN_DIGITS)) {
      return false;  // larger scales only add digits; NaN and infinities end here too
    }
    // Any whole candidate will do: the division below decides. Both operands are exact, so
    // the quotient is the double nearest to the decimal whole / scale.
    const double whole =
        static_cast<double>(static_cast<std::int64_t>(scaled + (scaled < 0 ? -0.5 : 0.5)));
    if (whole / scale == value_IN) {
      return true;
    }
  }
  return false;
}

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

void sqlinterface::Close() {
  if (m_db != nullptr) {
    std::erase(threadConnections(), this);
  }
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

void releaseThreadStoreMemory() {
  for (const sqlinterface* connection : threadConnections()) {
    sqlite3_db_release_memory(connection->m_db);
  }
}

void sqlinterface::Connect(const std::string& databaseName_IN) {
  Close();
  turnOffAllocationStatistics();
  const int code =
      sqlite3_open_v2(databaseName_IN.c_str(), &m_db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    logLine("Can't open database: " + std::string(sqlite3_errmsg(m_db)));
    sqlite3_close(m_db);
    m_db = nullptr;
    return;
  }
  threadConnections().push_back(this);
}

void sqlinterface::BeginLookups() const {
  if (m_db == nullptr || (m_lookupsOpen && sqlite3_get_autocommit(m_db) == 0)) {
    return;
  }
  if (m_lookupsOpen) {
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
  if (sqlite3_get_autocommit(m_db) == 0) {
    sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
  }
}

std::uint64_t sqlinterface::Exec(const std::string& exec_IN) {
  if (exec_IN.empty()) {
    logLine("\x1b[0;33mWarning: Attempted to execute an empty SQL statement.\x1b[0m");
    return SQLITE_MISUSE;
  }
  if (m_db == nullptr) {
    return SQLITE_MISUSE;
  }
  endThreadLookups();
  char* error = nullptr;
  const int code = sqlite3_exec(m_db, exec_IN.c_str(), callback, nullptr, &error);
  sqlite3_free(error);
  return static_cast<std::uint64_t>(code);
}

sqlite3_stmt* sqlinterface::Prepare(const std::string& statement_IN) {
  if (m_db == nullptr) {
    return nullptr;
  }
  const auto found = m_statements.find(statement_IN);
  if (found != m_statements.end()) {
    return found->second;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(m_db, statement_IN.data(), static_cast<int>(statement_IN.size()),
                         SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  m_statements.emplace(statement_IN, statement);
  return statement;
}

std::uint64_t sqlinterface::ExecBound(const std::string& statement_IN,
                                      std::span<const SqlValue> values_IN) {
  endThreadLookups();
  return RunBound(Prepare(statement_IN), values_IN);
}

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
    callback(nullptr, columns, texts.data(), nullptr);
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return static_cast<std::uint64_t>(code == SQLITE_DONE ? SQLITE_OK : code);
}

void sqlinterface::requireStored(std::uint64_t code) const {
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
  // Every row is read before anything is inserted: a malformed line leaves the table empty.
  const PriceStoreRows rows = readPriceStoreRows(readWholeFile(tableAddress_IN));
  StoreRows(tableName_IN, rows);
  return rows.size();
}

std::uint64_t sqlinterface::LoadRows(const std::string& tableName_IN,
                                     const PriceStoreRows& rows_IN) {
  Exec(priceTableStatement(tableName_IN));
  return StoreRows(tableName_IN, rows_IN);
}

std::size_t sqlinterface::StoreRows(const std::string& tableName, const PriceStoreRows& rows) {
  // A transaction that cannot be begun, filled or committed (a full disk) is an error, and
  // undoes every insert.
  requireStored(Exec("BEGIN TRANSACTION;"));
  sqlite3_stmt* const insert = Prepare(priceInsertStatement(tableName));
  std::size_t failed = 0;
  try {
    for (std::size_t row = 0; row < rows.size(); ++row) {
      if (!rows.storable(row)) {
        continue;
      }
      const int code = insert == nullptr ? sqlite3_errcode(m_db) : insertRow(insert, rows, row);
      requireStored(static_cast<std::uint64_t>(code));
      failed += code == SQLITE_OK ? 0 : 1;
    }
    requireStored(Exec("END TRANSACTION;"));
  } catch (...) {
    Exec("ROLLBACK TRANSACTION;");
    throw;
  }
  if (insert != nullptr) {
    sqlite3_clear_bindings(insert);
  }

  Exec("BEGIN TRANSACTION;");
  Exec("CREATE INDEX indexedprice on " + tableName + std::string(m_indexStructure) + ";");
  Exec("END TRANSACTION;");
  return failed;
}

void sqlinterface::GenerateMetatable(const std::string& priceTable_IN,
                                     const std::string& metaTable_IN) {
  Exec("CREATE TABLE IF NOT EXISTS " + metaTable_IN +
       " (symbol TEXT, beginDate TEXT, endDate TEXT);");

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
  dates.resize(symbols.size() * 2);

  Exec("BEGIN TRANSACTION;");
  if (symbols.empty()) {
    Exec("");
  }
  const std::string insert =
      "INSERT INTO " + metaTable_IN + " (symbol, beginDate, endDate) VALUES (?, ?, ?);";
  for (std::size_t k = 0; k < symbols.size(); ++k) {
    const SqlValue values[] = {std::string_view(symbols[k]), std::string_view(dates[2 * k]),
                               std::string_view(dates[2 * k + 1])};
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
  free_sqlite_query();
  store.Exec("DROP TABLE IF EXISTS " + priceTable);
  store.Exec("DROP TABLE IF EXISTS " + metaTable);
}

}  // namespace

void buildPriceStore(sqlinterface& store_IN, const std::string& dbPath_IN,
                     const std::string& csvPath_IN, const std::string& priceTable_IN,
                     const std::string& metaTable_IN) {
  startPriceStore(store_IN, dbPath_IN, priceTable_IN, metaTable_IN);
  store_IN.LoadData(priceTable_IN, csvPath_IN);
  store_IN.GenerateMetatable(priceTable_IN, metaTable_IN);
  // The pages written stay in the file; the heap they took serves the next build.
  store_IN.ReleaseMemory();
}

bool buildPriceStore(sqlinterface& store_IN, const std::string& dbPath_IN,
                     const PriceStoreRows& rows_IN, const std::string& priceTable_IN,
                     const std::string& metaTable_IN) {
  startPriceStore(store_IN, dbPath_IN, priceTable_IN, metaTable_IN);
  const bool allStored = store_IN.LoadRows(priceTable_IN, rows_IN) == 0 && store_IN.m_db != nullptr;
  store_IN.GenerateMetatable(priceTable_IN, metaTable_IN);
  store_IN.ReleaseMemory();
  return allStored;
}

}  // namespace velmora
