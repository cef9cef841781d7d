#include "runtime/cached_prices.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>

#include "platform/csv_file_reader.h"
#include "platform/csv_reader.h"
#include "platform/dates.h"
#include "platform/errors.h"

namespace velmora {
namespace {

// Cell tags: a length below SHORT_TEXT_LIMIT is a text of that many bytes; the decimal tags
// carry the sign in DECIMAL_NEGATIVE and the count of digits after the point in the low four
// bits, followed by the digits as a base-128 number; a date is followed by DDDDDDDD as four
// little-endian bytes; a long text by its length as four little-endian bytes.
constexpr unsigned SHORT_TEXT_LIMIT = 0xC0;
constexpr unsigned DECIMAL_TAG = 0xC0;
constexpr unsigned DECIMAL_NEGATIVE = 0x10;
constexpr unsigned DECIMAL_SCALE_MASK = 0x0F;
constexpr unsigned DATE_TAG = 0xE0;
constexpr unsigned LONG_TEXT_TAG = 0xE1;

// Digits a decimal may hold so that they fit an unsigned 64-bit number.
constexpr std::size_t MAX_DECIMAL_DIGITS = 19;

struct Decimal {
  bool negative = false;
  unsigned scale = 0;
  std::uint64_t digits = 0;
};

std::size_t writeDecimal(const Decimal& decimal, char* out) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, decimal.digits);
  std::size_t count = static_cast<std::size_t>(written.ptr - digits);
  std::size_t length = 0;
  if (decimal.negative) {
    out[length++] = '-';
  }
  // At least one digit before the point.
  for (std::size_t pad = count; pad < decimal.scale + 1; ++pad) {
    out[length++] = '0';
  }
  const std::size_t padded = std::max<std::size_t>(count, decimal.scale + 1);
  const std::size_t beforePoint = padded - decimal.scale;
  std::size_t digit = 0;
  for (std::size_t i = padded - count; i < beforePoint; ++i) {
    out[length++] = digits[digit++];
  }
  if (decimal.scale > 0) {
    out[length++] = '.';
    while (digit < count) {
      out[length++] = digits[digit++];
    }
  }
  return length;
}

// The decimal that writes back to exactly `text`, if there is one.
std::optional<Decimal> exactDecimal(std::string_view text) {
  Decimal decimal;
  std::size_t at = 0;
  if (at < text.size() && text[at] == '-') {
    decimal.negative = true;
    ++at;
  }
  std::size_t digitCount = 0;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9' || ++digitCount > MAX_DECIMAL_DIGITS) {
      return std::nullopt;
    }
    decimal.digits = decimal.digits * 10 + static_cast<std::uint64_t>(c - '0');
    if (point && ++decimal.scale > DECIMAL_SCALE_MASK) {
      return std::nullopt;
    }
  }
  if (digitCount == 0) {
    return std::nullopt;
  }
  char written[sizeof(CellRoom)];
  if (std::string_view(written, writeDecimal(decimal, written)) != text) {
    return std::nullopt;
  }
  return decimal;
}

void appendFourBytes(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

std::uint32_t fourBytesAt(const std::string& cells, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(cells[at + i])) << (8 * i);
  }
  return value;
}

unsigned tagAt(const std::string& cells, std::size_t at) {
  return static_cast<unsigned char>(cells[at]);
}

// Where the cell that starts at `at` ends.
std::size_t cellEnd(const std::string& cells, std::size_t at) {
  const unsigned tag = tagAt(cells, at);
  if (tag < SHORT_TEXT_LIMIT) {
    return at + 1 + tag;
  }
  if (tag == DATE_TAG) {
    return at + 5;
  }
  if (tag == LONG_TEXT_TAG) {
    return at + 5 + fourBytesAt(cells, at + 1);
  }
  std::size_t end = at + 1;
  while (tagAt(cells, end) & 0x80) {
    ++end;
  }
  return end + 1;
}

std::string_view cellAt(const std::string& cells, std::size_t at, CellRoom& room) {
  const unsigned tag = tagAt(cells, at);
  if (tag < SHORT_TEXT_LIMIT) {
    return std::string_view(cells).substr(at + 1, tag);
  }
  if (tag == DATE_TAG) {
    writeIsoDigitsKey(fourBytesAt(cells, at + 1), room.data());
    return {room.data(), ISO_DIGITS_LENGTH};
  }
  if (tag == LONG_TEXT_TAG) {
    return std::string_view(cells).substr(at + 5, fourBytesAt(cells, at + 1));
  }
  Decimal decimal;
  decimal.negative = (tag & DECIMAL_NEGATIVE) != 0;
  decimal.scale = tag & DECIMAL_SCALE_MASK;
  int shift = 0;
  for (std::size_t next = at + 1;; ++next) {
    const unsigned byte = tagAt(cells, next);
    decimal.digits |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) {
      break;
    }
  }
  return {room.data(), writeDecimal(decimal, room.data())};
}

// The row's cells by PriceCell.
std::array<const std::string*, PRICE_CELL_COUNT> cellsOf(const PriceRow& row) {
  return {&row.adjclose, &row.close, &row.date,  &row.dividend, &row.high,
          &row.low,      &row.open,  &row.split, &row.volume};
}

}  // namespace

void CachedSymbolRows::append(const PriceRow& row) {
  if (m_cells.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("Price cache too large for one symbol");
  }
  m_rowStarts.push_back(static_cast<std::uint32_t>(m_cells.size()));
  for (const std::string* text : cellsOf(row)) {
    appendCell(*text);
  }
}

void CachedSymbolRows::appendCell(std::string_view text) {
  if (const std::optional<std::uint32_t> date = isoDigitsKey(text)) {
    m_cells.push_back(static_cast<char>(DATE_TAG));
    appendFourBytes(m_cells, *date);
    return;
  }
  if (const std::optional<Decimal> decimal = exactDecimal(text)) {
    const unsigned tag = DECIMAL_TAG | (decimal->negative ? DECIMAL_NEGATIVE : 0) | decimal->scale;
    m_cells.push_back(static_cast<char>(tag));
    std::uint64_t digits = decimal->digits;
    while (digits >= 0x80) {
      m_cells.push_back(static_cast<char>((digits & 0x7F) | 0x80));
      digits >>= 7;
    }
    m_cells.push_back(static_cast<char>(digits));
    return;
  }
  if (text.size() < SHORT_TEXT_LIMIT) {
    m_cells.push_back(static_cast<char>(text.size()));
  } else {
    m_cells.push_back(static_cast<char>(LONG_TEXT_TAG));
    appendFourBytes(m_cells, static_cast<std::uint32_t>(text.size()));
  }
  m_cells.append(text);
}

void CachedSymbolRows::shrink() {
  m_cells.shrink_to_fit();
  m_rowStarts.shrink_to_fit();
}

std::string_view CachedSymbolRows::cell(std::size_t row, PriceCell cell, CellRoom& room) const {
  if (row >= m_rowStarts.size()) {
    throw OutOfRangeError(row, m_rowStarts.size());
  }
  std::size_t at = m_rowStarts[row];
  for (std::size_t skipped = 0; skipped < static_cast<std::size_t>(cell); ++skipped) {
    at = cellEnd(m_cells, at);
  }
  return cellAt(m_cells, at, room);
}

const CachedSymbolRows* findCachedSymbol(const CachedPrices& prices, std::string_view symbol) {
  const auto found = prices.symbols.find(symbol);
  return found == prices.symbols.end() ? nullptr : &found->second;
}

namespace {

template <typename Reader>
void readRows(Reader& reader, CachedPrices& prices, std::vector<std::string>& runSymbols,
              PriceStoreRows* storeRows) {
  std::string previousSymbol;
  CachedSymbolRows* current = nullptr;
  PriceRow row;
  while (reader.next(row)) {
    if constexpr (requires { reader.expectedRecords(); }) {
      if (storeRows != nullptr && reader.rowsRead() == 1) {
        storeRows->reserve(reader.expectedRecords());
      }
    }
    if (row.symbol != previousSymbol) {
      if (current != nullptr) {
        current->shrink();
      }
      current = &(prices.symbols[row.symbol] = CachedSymbolRows{});
      runSymbols.push_back(row.symbol);
      previousSymbol = row.symbol;
    }
    if (current == nullptr) {
      throw JsonAccessError("Key not found: " + row.symbol);
    }
    current->append(row);
    if (storeRows != nullptr) {
      storeRows->append(row);
    }
  }
  if (current != nullptr) {
    current->shrink();
  }
}

}  // namespace

void readCachedPrices(std::string_view text, CachedPrices& prices,
                      std::vector<std::string>& runSymbols) {
  CsvReader<PriceRow> reader(text);
  readRows(reader, prices, runSymbols, nullptr);
}

void readCachedPrices(std::string_view text, CachedPrices& prices,
                      std::vector<std::string>& runSymbols, PriceStoreRows& storeRows) {
  storeRows.reserveFor(text);
  CsvReader<PriceRow> reader(text);
  readRows(reader, prices, runSymbols, &storeRows);
}

void readCachedPricesFile(const std::string& path, CachedPrices& prices,
                          std::vector<std::string>& runSymbols, PriceStoreRows& storeRows) {
  CsvFileReader<PriceRow> reader(path);
  readRows(reader, prices, runSymbols, &storeRows);
}

Json cachedRowsJson(const CachedSymbolRows& rows) {
  Json prices = Json::array();
  auto& entries = prices.get_ref<Json::array_t&>();
  entries.reserve(rows.size());
  CellRoom room;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    Json entry = Json::object();
    for (std::size_t cell = 0; cell < PRICE_CELL_COUNT; ++cell) {
      entry[PRICE_CELL_KEYS[cell]] =
          std::string(rows.cell(row, static_cast<PriceCell>(cell), room));
    }
    entries.push_back(std::move(entry));
  }
  return prices;
}

void appendCachedRowsJson(std::string& out, const CachedSymbolRows& rows) {
  out.push_back('[');
  CellRoom room;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    out.append(row == 0 ? "{" : ",{");
    for (std::size_t cell = 0; cell < PRICE_CELL_COUNT; ++cell) {
      if (cell > 0) {
        out.push_back(',');
      }
      appendJsonString(out, PRICE_CELL_KEYS[cell]);
      out.push_back(':');
      appendJsonString(out, rows.cell(row, static_cast<PriceCell>(cell), room));
    }
    out.push_back('}');
  }
  out.push_back(']');
}

Json cachedSymbolJson(const std::string& symbol, const CachedSymbolRows& rows) {
  return Json{{"name", symbol}, {"prices", cachedRowsJson(rows)}};
}

}  // namespace velmora
