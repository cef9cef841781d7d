#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "backtest/price_store_rows.h"
#include "platform/common.h"
#include "platform/files.h"
#include "platform/index_iterator.h"
#include "platform/json.h"
#include "platform/realloc_array.h"
#include "platform/text_list.h"

namespace velmora {

// The cells a cached price row keeps, in the order of the keys of its JSON entry.
enum class PriceCell : std::uint8_t {
  AdjClose,
  Close,
  Date,
  Dividend,
  High,
  Low,
  Open,
  Split,
  Volume,
};

inline constexpr std::size_t PRICE_CELL_COUNT = 9;

// The JSON key of each cell, by PriceCell.
inline constexpr std::array<std::string_view, PRICE_CELL_COUNT> PRICE_CELL_KEYS{
    "adjclose", "close", "date", "dividend", "high", "low", "open", "split", "volume"};

// Where a cell kept as a number is written back as text.
using CellRoom = std::array<char, 32>;

// One symbol's price rows in file order, each with its nine cell texts exactly as read: a view
// onto the pools of the CachedPrices that gives it, valid while that CachedPrices lives (moved
// or not) and is not read into again. The cells are packed one after the other: a plain decimal
// or a "DDDD-DD-DD" date that is written back to the very same text is kept as a number, any
// other text as its bytes.
class CachedSymbolRows {
 public:
  // No rows.
  CachedSymbolRows() = default;

  std::size_t size() const { return m_rowCount; }
  // The cell's text, in `room` when the cell is kept as a number. Throws OutOfRangeError for a
  // row beyond the rows.
  std::string_view cell(std::size_t row, PriceCell cell, CellRoom& room) const;

 private:
  friend class CachedPrices;
  CachedSymbolRows(const char* cells, const std::uint32_t* rowStarts, std::size_t rowCount)
      : m_cells(cells), m_rowStarts(rowStarts), m_rowCount(rowCount) {}

  // The symbol's cells; each row starts at m_cells + m_rowStarts[row].
  const char* m_cells = nullptr;
  const std::uint32_t* m_rowStarts = nullptr;
  std::size_t m_rowCount = 0;
};

// A symbol of the cache with its rows, as the walk over a CachedPrices gives them.
struct CachedSymbol {
  std::string_view symbol;
  CachedSymbolRows rows;
};

// The workspace's price cache in memory: per symbol, in ascending byte order, the rows of its
// last run of rows in the file. No symbol when the file is missing or has no rows. Every
// symbol's packed cells are in one pool, the starts of every row in another (each relative to
// its symbol's cells), the names in a third, and one small record per symbol, sorted by name,
// tells where its name, cells and rows are. Built by a CachedPricesBuilder (or the readers
// below); const reads are safe from several threads at once.
class CachedPrices {
 public:
  // Walks the symbols in ascending byte order of their names.
  using Iterator = IndexIterator<CachedPrices, CachedSymbol>;

  std::size_t size() const { return m_records.size(); }
  bool empty() const { return m_records.size() == 0; }
  // The symbols in ascending byte order of their names.
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, m_records.size()}; }
  // The index-th symbol in that order.
  CachedSymbol symbolAt(std::size_t index) const;
  CachedSymbol operator[](std::size_t index) const { return symbolAt(index); }
  // The rows of `symbol`, if it is cached.
  std::optional<CachedSymbolRows> find(std::string_view symbol) const;
  // The bytes of packed cells held, those of runs a later run replaced included.
  std::size_t cellBytes() const { return m_cells.size(); }

 private:
  friend class CachedPricesBuilder;

  // Where one symbol's name, cells and rows are in the pools.
  struct Record {
    std::uint64_t cellsBase;
    std::uint32_t nameAt;
    std::uint32_t nameLength;
    std::uint32_t firstRow;
    std::uint32_t rowCount;
  };

  std::string_view nameOf(const Record& record) const {
    return {m_names.data() + record.nameAt, record.nameLength};
  }
  CachedSymbolRows rowsOf(const Record& record) const {
    return {m_cells.data() + record.cellsBase, m_rowStarts.data() + record.firstRow,
            record.rowCount};
  }

  ReallocArray<char> m_cells;
  ReallocArray<std::uint32_t> m_rowStarts;
  ReallocArray<char> m_names;
  ReallocArray<Record> m_records;
};

// Builds a CachedPrices run of rows by run of rows, in file order: a run replaces the earlier
// runs of its symbol. The replaced runs' rows stay in the pools, unused.
class CachedPricesBuilder {
 public:
  CachedPricesBuilder() = default;
  // Goes on from `prices`, whose symbols are runs before the runs to come.
  explicit CachedPricesBuilder(CachedPrices prices) : m_prices(std::move(prices)) {}

  // Starts a run of rows of `symbol`. Throws std::length_error "Price cache too large" when the
  // names or the rows of every run pass 32 bits.
  void startRun(std::string_view symbol);
  // Appends a row to the run started last. Throws std::length_error "Price cache too large for
  // one symbol" when the run's cells before the row pass 32 bits, std::logic_error when no run
  // was started.
  void append(const PriceRow& row);
  // The prices built, sorted by name with each symbol's last run; leaves the builder empty.
  CachedPrices finish();

 private:
  void appendCell(std::string_view text);

  CachedPrices m_prices;
  // Whether the last record is a run started here, which rows go to.
  bool m_inRun = false;
};

// The rows of `symbol`, if it is cached: a view valid while `prices` lives.
std::optional<CachedSymbolRows> findCachedSymbol(const CachedPrices& prices,
                                                 std::string_view symbol);

// Reads price cache text (the CSV rules of the price cache) into `prices`, appending each run
// of rows' symbol to `runSymbols` (a symbol of two runs twice). A run replaces an earlier run of
// the same symbol, also one `prices` held before. Throws CsvError for a malformed line and
// JsonAccessError "Key not found: " when the first rows have an empty symbol; the rows read before
// stay in `prices`.
void readCachedPrices(std::string_view text, CachedPrices& prices, TextList& runSymbols);

// The same, also keeping every row for the price store in `storeRows`.
void readCachedPrices(std::string_view text, CachedPrices& prices, TextList& runSymbols,
                      PriceStoreRows& storeRows);

// The same from the price cache file, read piece by piece rather than held whole. Throws
// FileError when it cannot be read.
void readCachedPricesFile(const std::string& path, CachedPrices& prices, TextList& runSymbols,
                          PriceStoreRows& storeRows);

// A price cache read from a file before the file was put in place as a workspace's cache: what
// reading that file gives, for as long as it is the same file.
struct CachedPricesRead {
  FileIdentity file;
  std::shared_ptr<const CachedPrices> prices;
  // Each run of rows' symbol in file order.
  TextList runSymbols;
  std::shared_ptr<const PriceStoreRows> storeRows;
};

// Reads an uploaded price cache as readCachedPricesFile would, checking each row before it is
// kept, so that what is held grows with the rows read: the date is a calendar day written
// "YYYY-MM-DD"; every numeric cell is a finite number, "nan" or empty, and the open, high, low,
// close, volume and adjclose cells are not empty unless the close is "null", which also lets
// every numeric cell be "null". Throws ConversionError "<label> line N, column C (name):
// \"<cell>\" is not a number." (or "... is not a calendar day written YYYY-MM-DD.") for the
// first cell that is not, and what readCachedPrices throws.
CachedPricesRead readUploadedPrices(const MappedFile& file, std::string_view label);

// The rows as the cache tree's "prices": one object of nine texts per row.
Json cachedRowsJson(const CachedSymbolRows& rows);

// Appends the text toJsonText gives for cachedRowsJson(rows).
void appendCachedRowsJson(std::string& out, const CachedSymbolRows& rows);

// The cache tree's entry of a symbol: {"name": symbol, "prices": rows}.
Json cachedSymbolJson(std::string_view symbol, const CachedSymbolRows& rows);

}  // namespace velmora
