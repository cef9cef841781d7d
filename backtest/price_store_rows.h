#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/numeric_literals.h"
#include "platform/common.h"
#include "platform/dates.h"

namespace velmora {

// A symbol of the price table with its textually smallest and largest date: a meta row.
struct SymbolDates {
  std::string_view symbol;
  std::string_view first;
  std::string_view last;
};

// Bytes appended in chunks that never move once written: growing never copies what is kept
// nor holds an old and a new room at once.
class ChunkedBytes {
 public:
  struct Place {
    std::uint32_t chunk = 0;
    std::uint32_t at = 0;
  };

  ChunkedBytes() = default;
  // A copy keeps each chunk's room, so that bytes appended to it go where they would go in
  // the original.
  ChunkedBytes(const ChunkedBytes& other_IN);
  ChunkedBytes& operator=(const ChunkedBytes& other_IN);
  ChunkedBytes(ChunkedBytes&&) noexcept = default;
  ChunkedBytes& operator=(ChunkedBytes&&) noexcept = default;
  ~ChunkedBytes() = default;

  // Makes room for `size_IN` more bytes in one piece and gives the place where they would go.
  Place roomFor(std::size_t size_IN);
  // Appends the bytes in one piece and gives their place.
  Place keep(std::string_view bytes_IN);
  const char* at(Place place_IN) const { return m_chunks[place_IN.chunk].data() + place_IN.at; }
  // Forgets every byte, keeping the chunks.
  void clear();

 private:
  std::vector<std::string> m_chunks;
  std::size_t m_current = 0;  // the chunk appended to
};

// The price cache read once for the store: every row in file order with its symbol and date
// texts and its twelve numeric fields typed as SQL numeric literals (see numericLiteralValue).
// A row with a numeric field that is no number is kept but not stored. Rows are kept in blocks
// of 256: a date "DDDD-DD-DD" as its eight digits, a symbol once per run of rows, and a storable
// row's numbers each in one to nine bytes by its form, so that even the shortest rows take
// less room than their text.
class PriceStoreRows {
 public:
  static constexpr std::size_t NUMBER_COUNT = PriceRow::FIELD_COUNT - 2;
  using DateRoom = std::array<char, ISO_DIGITS_LENGTH>;

  // Forgets every row, keeping the room.
  void clear();
  // Types the row's fields and keeps it.
  void append(const PriceRow& row_IN);

  // Rows read, the unstorable ones included.
  std::size_t size() const { return m_size; }
  // Runs of rows of one symbol, the rows of each sharing its symbol's text.
  std::size_t runCount() const { return m_runSymbols.size(); }
  bool storable(std::size_t row_IN) const;
  std::string_view symbol(std::size_t row_IN) const;
  // The row's date text, written into `room_IN` when it is "DDDD-DD-DD".
  std::string_view date(std::size_t row_IN, DateRoom& room_IN) const;
  // Field `field_IN` (2 to 13, the price column index) of a storable row as it is bound.
  SqlValue number(std::size_t row_IN, std::size_t field_IN) const;
  // The twelve numbers of a storable row, fields 2 to 13 in order, as number() gives them.
  void readNumbers(std::size_t row_IN, std::array<SqlValue, NUMBER_COUNT>& numbers_OUT) const;
  // Whether that number was written with at most fifteen digits and at most ten decimals, so
  // that isShortDecimal holds for it and a REAL column gives it back unchanged.
  bool isShortNumber(std::size_t row_IN, std::size_t field_IN) const;
  // Whether the symbol or the date of a storable row holds a NUL byte, at which the texts read
  // back from the store end.
  bool storedTextsHoldNul() const;

 private:
  static constexpr std::size_t BLOCK_ROWS = 256;

  // The rows of one block; their numbers lie one after another from `numbers` on.
  struct Block {
    ChunkedBytes::Place numbers;
    // Bit per row: the row begins a run of its symbol.
    std::array<std::uint64_t, BLOCK_ROWS / 64> runStarts{};
    // Per word of runStarts, the runs begun before its first row.
    std::array<std::uint32_t, BLOCK_ROWS / 64> runsBefore{};
    // The date's key "DDDDDDDD", or OTHER_DATE with the index of its text in m_otherDates.
    std::array<std::uint32_t, BLOCK_ROWS> dates;
    // Where the row's numbers end, past `numbers`; an unstorable row has none.
    std::array<std::uint16_t, BLOCK_ROWS> numbersEnd;
  };

  // A text kept in m_texts.
  struct KeptText {
    ChunkedBytes::Place place;
    std::uint32_t size = 0;
  };

  std::string_view text(const KeptText& text_IN) const;
  // The row's encoded numbers; empty when it is not storable.
  std::string_view numbers(std::size_t row_IN) const;

  std::deque<Block> m_blocks;
  std::size_t m_size = 0;
  ChunkedBytes m_numbers;
  ChunkedBytes m_texts;
  // One per run of rows of the same symbol.
  std::deque<KeptText> m_runSymbols;
  std::deque<KeptText> m_otherDates;
};

// Reads price cache text into rows for the store. Throws CsvError for a malformed line.
PriceStoreRows readPriceStoreRows(std::string_view text_IN);

// The same from the price cache file, read piece by piece. Throws FileError and CsvError.
PriceStoreRows readPriceStoreFile(const std::string& path_IN);

}  // namespace velmora
