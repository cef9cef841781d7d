#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/numeric_literals.h"
#include "platform/common.h"

namespace velmora {

// A symbol of the price table with its textually smallest and largest date: a meta row.
struct SymbolDates {
  std::string_view symbol;
  std::string_view first;
  std::string_view last;
};

// The meta rows of storable rows given one after another: per symbol its textually smallest
// and largest date.
class StoredSymbolDates {
 public:
  void add(std::string_view symbol_IN, std::string_view date_IN);
  // Each symbol once and in byte order, as a table holding exactly the rows given lists them;
  // nothing when a symbol or date holds a NUL byte, at which the texts read back from the
  // table end. The entries point into this object.
  std::optional<std::vector<SymbolDates>> entries() const;

 private:
  struct Run {
    std::string symbol;
    std::string first;
    std::string last;
  };
  // One per run of rows of the same symbol.
  std::vector<Run> m_runs;
  bool m_nul = false;
};

// The price cache read once for the store: every row in file order with its symbol and date
// texts and its twelve numeric fields typed as SQL numeric literals (see numericLiteralValue).
// A row with a numeric field that is no number is kept but not stored.
class PriceStoreRows {
 public:
  static constexpr std::size_t NUMBER_COUNT = PriceRow::FIELD_COUNT - 2;

  // Makes room for the rows of price cache text, one per line.
  void reserveFor(std::string_view text_IN);
  // Makes room for so many rows of ten-byte dates.
  void reserve(std::size_t rows_IN);
  // Forgets every row, keeping the room.
  void clear();
  // Types the row's fields and keeps it.
  void append(const PriceRow& row_IN);

  // Rows read, the unstorable ones included.
  std::size_t size() const { return m_rows.size(); }
  bool storable(std::size_t row_IN) const { return m_rows[row_IN].storable; }
  std::string_view symbol(std::size_t row_IN) const;
  std::string_view date(std::size_t row_IN) const;
  // Field `field_IN` (2 to 13, the price column index) of a storable row as it is bound.
  SqlValue number(std::size_t row_IN, std::size_t field_IN) const;
  // Whether that number was written with at most fifteen digits and at most ten decimals, so
  // that isShortDecimal holds for it and a REAL column gives it back unchanged.
  bool isShortNumber(std::size_t row_IN, std::size_t field_IN) const;
  // The meta rows of the storable rows.
  StoredSymbolDates storedSymbolDates() const;

 private:
  struct Row {
    std::uint32_t symbol = 0;        // index into m_symbols
    std::uint32_t dateAt = 0;        // offset into m_dates; the date ends where the next begins
    std::uint16_t integers = 0;      // bit i: number i is an integer, else a double
    std::uint16_t shortNumbers = 0;  // bit i: see isShortNumber
    bool storable = false;
    // Left unset until written: zeroing the row for each append costs more than filling it.
    std::array<std::uint64_t, NUMBER_COUNT> numbers;
  };

  std::vector<Row> m_rows;
  // One entry per run of rows of the same symbol.
  std::vector<std::string> m_symbols;
  std::string m_dates;
};

// Reads price cache text into rows for the store. Throws CsvError for a malformed line.
PriceStoreRows readPriceStoreRows(std::string_view text_IN);

// The same from the price cache file, read piece by piece. Throws FileError and CsvError.
PriceStoreRows readPriceStoreFile(const std::string& path_IN);

}  // namespace velmora
