/*
 * Exposes a PriceRowFeed to SQLite as a read-only virtual table, so that one INSERT ... SELECT
 * copies every storable row without binding and stepping them one by one. The feed is bound with
 * sqlite3_bind_pointer under a type tag. It reaches rowsFilter as the equality argument on the
 * hidden source column, and rowsBestIndex refuses any plan without that argument. The cursor walks
 * the feed batch by batch, skips rows with no stored numbers, and decodes a row's twelve numbers
 * once, on the first numeric column SQLite asks for. An exception thrown by the feed cannot pass
 * through SQLite's C frames, so it is caught and parked in the feed's m_failure.
 */
#include "backtest/price_rows_table.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <exception>
#include <string_view>
#include <variant>

#include "backtest/price_store_rows.h"
#include "platform/common.h"

namespace velmora {
namespace {

// The pointer type the feed is bound as.
constexpr const char* ROWS_POINTER_TYPE = "velmora_price_row_feed";
// Symbol, date and the twelve numbers take columns 0 to 13, so the hidden source column's index
// equals the field count: 14.
constexpr int ROWS_SOURCE_COLUMN = static_cast<int>(PriceRow::FIELD_COUNT);

// base must stay the first member, because SQLite hands back only a sqlite3_vtab_cursor pointer
// and rowsCursor casts it to the whole cursor.
struct RowsCursor {
  sqlite3_vtab_cursor base{};
  PriceRowFeed* feed = nullptr;
  const PriceStoreRows* rows = nullptr;  // the current batch, null after the last
  std::size_t row = 0;
  // The date text given to SQLite points into this room (SQLITE_STATIC), so it must stay unchanged
  // until the next date call.
  PriceStoreRows::DateRoom dateRoom{};  // the current row's date text while SQLite reads it
  // The current row's numbers, read once for its columns.
  std::array<SqlValue, PriceStoreRows::NUMBER_COUNT> numbers{};
  // Cleared by every move, so the numbers decoded for one row are never served for the next.
  bool numbersRead = false;
};

RowsCursor& rowsCursor(sqlite3_vtab_cursor* cursor) {
  return *reinterpret_cast<RowsCursor*>(cursor);
}

// Moves to the next storable row from the cursor's, taking batches as they run out. An
// exception from the feed is kept in the feed for the copy statement's caller.
int skipUnstorableRows(RowsCursor& cursor) {
  // The loop advances within a batch past unstorable rows and asks for a new batch once the row
  // index passes the end. For example, with a batch of three rows where row 1 is unstorable,
  // starting at row 1 it stops at row 2, and starting at row 3 it fetches the next batch at row 0.
  // A null batch ends the loop, which rowsEof reports as the end.
  cursor.numbersRead = false;
  try {
    while (cursor.rows != nullptr &&
           (cursor.row >= cursor.rows->size() || !cursor.rows->storable(cursor.row))) {
      if (cursor.row >= cursor.rows->size()) {
        cursor.rows = cursor.feed->nextBatch();
        cursor.row = 0;
      } else {
        ++cursor.row;
      }
    }
  } catch (...) {
    // A null batch makes rowsEof report the end, and SQLITE_ERROR stops the statement; CopyRows
    // rethrows the kept exception after the step.
    cursor.feed->m_failure = std::current_exception();
    cursor.rows = nullptr;
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int rowsConnect(sqlite3* db, void* /*aux*/, int /*argc*/, const char* const* /*argv*/,
                sqlite3_vtab** table, char** /*error*/) {
  // The source column is HIDDEN, so it stays out of SELECT * and can be given as the table's
  // argument, as in velmora_price_rows(?).
  const int code = sqlite3_declare_vtab(
      db,
      "CREATE TABLE x(symbol, date, open, high, low, close, volume, dividend, split, adjopen, "
      "adjhigh, adjlow, adjclose, adjvolume, source HIDDEN)");
  if (code != SQLITE_OK) {
    return code;
  }
  *table = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (*table == nullptr) {
    return SQLITE_NOMEM;
  }
  **table = sqlite3_vtab{};
  return SQLITE_OK;
}

int rowsDisconnect(sqlite3_vtab* table) {
  sqlite3_free(table);
  return SQLITE_OK;
}

// Only a scan given its rows can be planned.
int rowsBestIndex(sqlite3_vtab* /*table*/, sqlite3_index_info* info) {
  // argvIndex 1 puts the feed pointer in rowsFilter's argv[0], and omit spares SQLite from
  // checking the constraint again on every row.
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    if (constraint.iColumn == ROWS_SOURCE_COLUMN && constraint.usable != 0 &&
        constraint.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      info->aConstraintUsage[i].argvIndex = 1;
      info->aConstraintUsage[i].omit = 1;
      info->estimatedCost = 1.0;
      return SQLITE_OK;
    }
  }
  // SQLITE_CONSTRAINT marks this plan unusable, so a query that does not give the feed fails to
  // plan instead of scanning nothing.
  return SQLITE_CONSTRAINT;
}

int rowsOpen(sqlite3_vtab* /*table*/, sqlite3_vtab_cursor** cursor) {
  auto* opened = static_cast<RowsCursor*>(sqlite3_malloc(sizeof(RowsCursor)));
  if (opened == nullptr) {
    return SQLITE_NOMEM;
  }
  *opened = RowsCursor{};
  *cursor = &opened->base;
  return SQLITE_OK;
}

int rowsClose(sqlite3_vtab_cursor* cursor) {
  sqlite3_free(cursor);
  return SQLITE_OK;
}

int rowsFilter(sqlite3_vtab_cursor* cursor, int /*indexNumber*/, const char* /*indexText*/,
               int argc, sqlite3_value** argv) {
  // Starting at an empty batch lets the first skip fetch the first real batch through the same
  // path as every later one. sqlite3_value_pointer gives null for a value bound under another tag,
  // and then the cursor is at its end at once.
  static const PriceStoreRows NO_ROWS;
  RowsCursor& rows = rowsCursor(cursor);
  void* bound = argc > 0 ? sqlite3_value_pointer(argv[0], ROWS_POINTER_TYPE) : nullptr;
  rows.feed = static_cast<PriceRowFeed*>(bound);
  rows.rows = rows.feed != nullptr ? &NO_ROWS : nullptr;
  rows.row = 0;
  return skipUnstorableRows(rows);
}

int rowsNext(sqlite3_vtab_cursor* cursor) {
  RowsCursor& rows = rowsCursor(cursor);
  ++rows.row;
  return skipUnstorableRows(rows);
}

int rowsEof(sqlite3_vtab_cursor* cursor) {
  return rowsCursor(cursor).rows == nullptr ? 1 : 0;
}

void resultText(sqlite3_context* context, std::string_view text) {
  // SQLITE_STATIC passes no copy: the text lies in the batch's chunks or in dateRoom, and both
  // stay untouched until the cursor moves.
  sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

int rowsColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  RowsCursor& rows = rowsCursor(cursor);
  // Columns 2 to 13 map to numbers[column - 2]; for example, column 5 (close) reads numbers[3].
  // The hidden column reads as NULL.
  if (column == 0) {
    resultText(context, rows.rows->symbol(rows.row));
  } else if (column == 1) {
    resultText(context, rows.rows->date(rows.row, rows.dateRoom));
  } else if (column < ROWS_SOURCE_COLUMN) {
    if (!rows.numbersRead) {
      rows.rows->readNumbers(rows.row, rows.numbers);
      rows.numbersRead = true;
    }
    const SqlValue& value = rows.numbers[static_cast<std::size_t>(column) - 2];
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      sqlite3_result_int64(context, *integer);
    } else {
      sqlite3_result_double(context, std::get<double>(value));
    }
  } else {
    sqlite3_result_null(context);
  }
  return SQLITE_OK;
}

int rowsRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = static_cast<sqlite3_int64>(rowsCursor(cursor).row);
  return SQLITE_OK;
}

// Without xCreate the table exists on every connection that knows the module, by its name.
const sqlite3_module& rowsModule() {
  // Built once on first use. Callbacks left null, xUpdate among them, make the table read-only.
  static const sqlite3_module MODULE = [] {
    sqlite3_module module{};
    module.xConnect = rowsConnect;
    module.xBestIndex = rowsBestIndex;
    module.xDisconnect = rowsDisconnect;
    module.xOpen = rowsOpen;
    module.xClose = rowsClose;
    module.xFilter = rowsFilter;
    module.xNext = rowsNext;
    module.xEof = rowsEof;
    module.xColumn = rowsColumn;
    module.xRowid = rowsRowid;
    return module;
  }();
  return MODULE;
}

}  // namespace

int registerRowsModule(sqlite3* db_IN) {
  // No client data and no destructor. Connect registers the module on every connection, before any
  // copy statement is prepared.
  return sqlite3_create_module_v2(db_IN, ROWS_MODULE, &rowsModule(), nullptr, nullptr);
}

int bindRowsFeed(sqlite3_stmt* statement_IN, int position_IN, PriceRowFeed& feed_IN) {
  // The null destructor leaves the feed with the caller, who must keep it alive until the
  // statement is reset.
  return sqlite3_bind_pointer(statement_IN, position_IN, &feed_IN, ROWS_POINTER_TYPE, nullptr);
}

}  // namespace velmora
