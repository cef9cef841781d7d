#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/price_store_rows.h"
#include "platform/common.h"
#include "platform/files.h"
#include "platform/json.h"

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

// One symbol's price rows in file order, each with its nine cell texts exactly as read. The
// cells are packed one after the other: a plain decimal or a "DDDD-DD-DD" date that is written
// back to the very same text is kept as a number, any other text as its bytes.
class CachedSymbolRows {
 public:
  void append(const PriceRow& row);
  // Gives back the room grown beyond the rows.
  void shrink();

  std::size_t size() const { return m_rowStarts.size(); }
  // The cell's text, in `room` when the cell is kept as a number.
  std::string_view cell(std::size_t row, PriceCell cell, CellRoom& room) const;

 private:
  void appendCell(std::string_view text);

  std::string m_cells;
  std::vector<std::uint32_t> m_rowStarts;
};

// The workspace's price cache in memory: per symbol, in ascending byte order, the rows of its
// last run of rows in the file. No symbol when the file is missing or has no rows.
struct CachedPrices {
  std::map<std::string, CachedSymbolRows, std::less<>> symbols;
};

// The rows of `symbol`, or nullptr.
const CachedSymbolRows* findCachedSymbol(const CachedPrices& prices, std::string_view symbol);

// Reads price cache text (the CSV rules of the price cache) into `prices`, appending each run
// of rows' symbol to `runSymbols`. A run replaces an earlier run of the same symbol. Throws
// CsvError for a malformed line and JsonAccessError "Key not found: " when the first rows have
// an empty symbol.
void readCachedPrices(std::string_view text, CachedPrices& prices,
                      std::vector<std::string>& runSymbols);

// The same, also keeping every row for the price store in `storeRows`.
void readCachedPrices(std::string_view text, CachedPrices& prices,
                      std::vector<std::string>& runSymbols, PriceStoreRows& storeRows);

// The same from the price cache file, read piece by piece rather than held whole. Throws
// FileError when it cannot be read.
void readCachedPricesFile(const std::string& path, CachedPrices& prices,
                          std::vector<std::string>& runSymbols, PriceStoreRows& storeRows);

// A price cache read from a file before the file was put in place as a workspace's cache: what
// reading that file gives, for as long as it is the same file.
struct CachedPricesRead {
  FileIdentity file;
  std::shared_ptr<const CachedPrices> prices;
  std::vector<std::string> runSymbols;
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
Json cachedSymbolJson(const std::string& symbol, const CachedSymbolRows& rows);

}  // namespace velmora
