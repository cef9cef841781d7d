#include "runtime/cached_prices.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/csv_file_reader.h"
#include "platform/csv_reader.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/plain_decimal.h"
#include "platform/text.h"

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

struct Decimal {
  bool negative = false;
  unsigned scale = 0;
  std::uint64_t digits = 0;
};

std::size_t writeDecimal(const Decimal& decimal, char* out) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, decimal.digits);
  const std::size_t count = static_cast<std::size_t>(written.ptr - digits);
  char* at = out;
  if (decimal.negative) {
    *at++ = '-';
  }
  if (count <= decimal.scale) {
    // Below one: a zero before the point and the zeros the digits leave after it.
    *at++ = '0';
    *at++ = '.';
    at = std::fill_n(at, decimal.scale - count, '0');
    at = std::copy_n(digits, count, at);
  } else {
    const std::size_t beforePoint = count - decimal.scale;
    at = std::copy_n(digits, beforePoint, at);
    if (decimal.scale > 0) {
      *at++ = '.';
      at = std::copy_n(digits + beforePoint, decimal.scale, at);
    }
  }
  return static_cast<std::size_t>(at - out);
}

// The decimal that writeDecimal writes back to exactly `text`, if there is one: digits before
// the point without a leading zero (a lone "0" aside), and digits after it when there is one.
std::optional<Decimal> exactDecimal(std::string_view text) {
  const std::optional<PlainDecimal> plain = scanPlainDecimal(text);
  if (!plain || !writesBackAsWritten(*plain) || plain->fractionDigits > DECIMAL_SCALE_MASK) {
    return std::nullopt;
  }
  return Decimal{plain->negative, static_cast<unsigned>(plain->fractionDigits), plain->digits};
}

// Writes `value` as four little-endian bytes at out[at]; returns where they end.
std::size_t writeFourBytes(char* out, std::size_t at, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out[at++] = static_cast<char>((value >> shift) & 0xFF);
  }
  return at;
}

std::uint32_t fourBytesAt(const char* cells, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(cells[at + i])) << (8 * i);
  }
  return value;
}

unsigned tagAt(const char* cells, std::size_t at) {
  return static_cast<unsigned char>(cells[at]);
}

// Where the cell that starts at `at` ends.
std::size_t cellEnd(const char* cells, std::size_t at) {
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

std::string_view cellAt(const char* cells, std::size_t at, CellRoom& room) {
  const unsigned tag = tagAt(cells, at);
  if (tag < SHORT_TEXT_LIMIT) {
    return {cells + at + 1, tag};
  }
  if (tag == DATE_TAG) {
    writeIsoDigitsKey(fourBytesAt(cells, at + 1), room.data());
    return {room.data(), ISO_DIGITS_LENGTH};
  }
  if (tag == LONG_TEXT_TAG) {
    return {cells + at + 5, fourBytesAt(cells, at + 1)};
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

std::string_view CachedSymbolRows::cell(std::size_t row, PriceCell cell, CellRoom& room) const {
  if (row >= m_rowCount) {
    throw OutOfRangeError(row, m_rowCount);
  }
  std::size_t at = m_rowStarts[row];
  for (std::size_t skipped = 0; skipped < static_cast<std::size_t>(cell); ++skipped) {
    at = cellEnd(m_cells, at);
  }
  return cellAt(m_cells, at, room);
}

CachedSymbol CachedPrices::symbolAt(std::size_t index) const {
  if (index >= m_records.size()) {
    throw OutOfRangeError(index, m_records.size());
  }
  const Record& record = m_records[index];
  return {nameOf(record), rowsOf(record)};
}

std::optional<CachedSymbolRows> CachedPrices::find(std::string_view symbol) const {
  const Record* const first = m_records.data();
  const Record* const last = first + m_records.size();
  const Record* const found = std::lower_bound(
      first, last, symbol,
      [this](const Record& record, std::string_view name) { return nameOf(record) < name; });
  if (found == last || nameOf(*found) != symbol) {
    return std::nullopt;
  }
  return rowsOf(*found);
}

namespace {

// The bound of the 32-bit places of the pools: names, rows, and a symbol's cells.
constexpr std::size_t PLACE_LIMIT = std::numeric_limits<std::uint32_t>::max();

}  // namespace

void CachedPricesBuilder::startRun(std::string_view symbol) {
  CachedPrices& prices = m_prices;
  if (prices.m_names.size() > PLACE_LIMIT || symbol.size() > PLACE_LIMIT - prices.m_names.size() ||
      prices.m_rowStarts.size() > PLACE_LIMIT) {
    throw std::length_error("Price cache too large");
  }
  m_inRun = false;
  const CachedPrices::Record record{prices.m_cells.size(),
                                    static_cast<std::uint32_t>(prices.m_names.size()),
                                    static_cast<std::uint32_t>(symbol.size()),
                                    static_cast<std::uint32_t>(prices.m_rowStarts.size()), 0};
  prices.m_names.append(symbol.data(), symbol.size());
  prices.m_records.push_back(record);
  m_inRun = true;
}

void CachedPricesBuilder::append(const PriceRow& row) {
  if (!m_inRun) {
    throw std::logic_error("A cached price row without a run of rows");
  }
  CachedPrices& prices = m_prices;
  CachedPrices::Record& run = prices.m_records[prices.m_records.size() - 1];
  const std::size_t start = prices.m_cells.size() - run.cellsBase;
  if (start > PLACE_LIMIT) {
    throw std::length_error("Price cache too large for one symbol");
  }
  if (prices.m_rowStarts.size() >= PLACE_LIMIT) {
    throw std::length_error("Price cache too large");
  }
  prices.m_rowStarts.push_back(static_cast<std::uint32_t>(start));
  const std::size_t cellsBefore = prices.m_cells.size();
  try {
    for (const std::string* text : cellsOf(row)) {
      appendCell(*text);
    }
  } catch (...) {
    // No row of fewer cells.
    prices.m_cells.resize(cellsBefore);
    prices.m_rowStarts.resize(prices.m_rowStarts.size() - 1);
    throw;
  }
  ++run.rowCount;
}

void CachedPricesBuilder::appendCell(std::string_view text) {
  ReallocArray<char>& cells = m_prices.m_cells;
  // A tag and up to ten base-128 digits of a 64-bit number.
  char packed[11];
  std::size_t length = 0;
  if (const std::optional<std::uint32_t> date = isoDigitsKey(text)) {
    packed[length++] = static_cast<char>(DATE_TAG);
    length = writeFourBytes(packed, length, *date);
    cells.append(packed, length);
    return;
  }
  if (const std::optional<Decimal> decimal = exactDecimal(text)) {
    const unsigned tag = DECIMAL_TAG | (decimal->negative ? DECIMAL_NEGATIVE : 0) | decimal->scale;
    packed[length++] = static_cast<char>(tag);
    std::uint64_t digits = decimal->digits;
    while (digits >= 0x80) {
      packed[length++] = static_cast<char>((digits & 0x7F) | 0x80);
      digits >>= 7;
    }
    packed[length++] = static_cast<char>(digits);
    cells.append(packed, length);
    return;
  }
  if (text.size() < SHORT_TEXT_LIMIT) {
    packed[length++] = static_cast<char>(text.size());
  } else {
    if (text.size() > PLACE_LIMIT) {
      throw std::length_error("Price cache too large for one symbol");
    }
    packed[length++] = static_cast<char>(LONG_TEXT_TAG);
    length = writeFourBytes(packed, length, static_cast<std::uint32_t>(text.size()));
  }
  cells.append(packed, length);
  cells.append(text.data(), text.size());
}

CachedPrices CachedPricesBuilder::finish() {
  CachedPrices prices = std::exchange(m_prices, CachedPrices{});
  m_inRun = false;
  using Record = CachedPrices::Record;
  Record* const first = prices.m_records.data();
  Record* const last = first + prices.m_records.size();
  // By name, and the runs of one name in the order they were started: a later run's name place
  // and first row are never before an earlier run's, and where both are the same, the earlier
  // run (and every run between) has no rows, so that the later has at least as many. Runs equal
  // in all three are runs without rows, alike.
  std::sort(first, last, [&prices](const Record& left, const Record& right) {
    const int order = prices.nameOf(left).compare(prices.nameOf(right));
    if (order != 0) {
      return order < 0;
    }
    if (left.nameAt != right.nameAt) {
      return left.nameAt < right.nameAt;
    }
    if (left.firstRow != right.firstRow) {
      return left.firstRow < right.firstRow;
    }
    return left.rowCount < right.rowCount;
  });
  // Each name's last run.
  Record* kept = first;
  for (Record* at = first; at != last; ++at) {
    if (at + 1 != last && prices.nameOf(at[1]) == prices.nameOf(*at)) {
      continue;
    }
    *kept++ = *at;
  }
  prices.m_records.resize(static_cast<std::size_t>(kept - first));
  prices.m_cells.shrink();
  prices.m_rowStarts.shrink();
  prices.m_names.shrink();
  prices.m_records.shrink();
  return prices;
}

std::optional<CachedSymbolRows> findCachedSymbol(const CachedPrices& prices,
                                                 std::string_view symbol) {
  return prices.find(symbol);
}

namespace {

// A numeric cell of a row with its column, its name and whether a row with a close must give it
// a value.
struct NumberColumn {
  std::string PriceRow::*cell;
  std::string_view name;
  bool required;
};

const std::array<NumberColumn, PriceStoreRows::NUMBER_COUNT> NUMBER_COLUMNS = {{
    {&PriceRow::open, "open", true},
    {&PriceRow::high, "high", true},
    {&PriceRow::low, "low", true},
    {&PriceRow::close, "close", true},
    {&PriceRow::volume, "volume", true},
    {&PriceRow::dividend, "dividend", false},
    {&PriceRow::split, "split", false},
    {&PriceRow::adjopen, "adjopen", false},
    {&PriceRow::adjhigh, "adjhigh", false},
    {&PriceRow::adjlow, "adjlow", false},
    {&PriceRow::adjclose, "adjclose", true},
    {&PriceRow::adjvolume, "adjvolume", false},
}};

// The cache's own text for a day without a value.
bool isNoValueWord(std::string_view text) {
  return text == "nan" || text == "-nan" || text == "NaN";
}

bool isCalendarDay(std::string_view text) {
  const std::optional<std::uint32_t> digits = isoDigitsKey(text);
  if (!digits) {
    return false;
  }
  const Date day{std::chrono::year(static_cast<int>(*digits / 10000)),
                 std::chrono::month((*digits / 100) % 100), std::chrono::day(*digits % 100)};
  return day.ok();
}

[[noreturn]] void refuseCell(std::string_view label, std::size_t line, std::size_t column,
                             std::string_view name, const std::string& cell,
                             std::string_view reason) {
  throw ConversionError(std::string(label) + " line " + std::to_string(line) + ", column " +
                        std::to_string(column) + " (" + std::string(name) + "): \"" +
                        excerpt(cell) + "\" " + std::string(reason));
}

// Throws ConversionError for the first cell of the row that is not what its column holds: the
// date a calendar day "YYYY-MM-DD"; each numeric cell a finite number, "nan", or empty where
// the column is optional; a row whose close is "null" may leave every numeric cell empty or
// "null".
void checkRowCells(const PriceRow& row, std::size_t line, std::string_view label) {
  if (!isCalendarDay(row.date)) {
    refuseCell(label, line, 2, "date", row.date, "is not a calendar day written YYYY-MM-DD.");
  }
  const bool noClose = row.close == "null";
  for (std::size_t i = 0; i < NUMBER_COLUMNS.size(); ++i) {
    const NumberColumn& column = NUMBER_COLUMNS[i];
    const std::string& cell = row.*column.cell;
    const std::string_view text = trim(cell);
    const bool mayBeEmpty = noClose || !column.required;
    if (readsAsFiniteDouble(text) || isNoValueWord(text) || (mayBeEmpty && text.empty()) ||
        (noClose && text == "null")) {
      continue;
    }
    refuseCell(label, line, i + 3, column.name, cell, "is not a number.");
  }
}

// Reads every row into `prices`, calling `check(row, line)` on each before it is kept. What was
// read before an error stays in `prices`; the run symbols give back their room of growth either
// way.
template <typename Reader, typename Check>
void readRows(Reader& reader, CachedPrices& prices, TextList& runSymbols, PriceStoreRows* storeRows,
              Check check) {
  CachedPricesBuilder builder(std::move(prices));
  try {
    std::string previousSymbol;
    bool inRun = false;
    PriceRow row;
    while (reader.next(row)) {
      check(std::as_const(row), reader.rowsRead());
      if (row.symbol != previousSymbol) {
        builder.startRun(row.symbol);
        runSymbols.push_back(row.symbol);
        previousSymbol = row.symbol;
        inRun = true;
      }
      if (!inRun) {
        throw JsonAccessError("Key not found: " + row.symbol);
      }
      builder.append(row);
      if (storeRows != nullptr) {
        storeRows->append(row);
      }
    }
  } catch (...) {
    prices = builder.finish();
    runSymbols.shrink_to_fit();
    throw;
  }
  prices = builder.finish();
  runSymbols.shrink_to_fit();
}

void keepEveryRow(const PriceRow&, std::size_t) {}

// Price cache text read whole, with its rows for the store.
template <typename Check>
void readTextRows(std::string_view text, CachedPrices& prices, TextList& runSymbols,
                  PriceStoreRows& storeRows, Check check) {
  CsvReader<PriceRow> reader(text);
  readRows(reader, prices, runSymbols, &storeRows, check);
}

}  // namespace

void readCachedPrices(std::string_view text, CachedPrices& prices, TextList& runSymbols) {
  CsvReader<PriceRow> reader(text);
  readRows(reader, prices, runSymbols, nullptr, keepEveryRow);
}

void readCachedPrices(std::string_view text, CachedPrices& prices, TextList& runSymbols,
                      PriceStoreRows& storeRows) {
  readTextRows(text, prices, runSymbols, storeRows, keepEveryRow);
}

void readCachedPricesFile(const std::string& path, CachedPrices& prices, TextList& runSymbols,
                          PriceStoreRows& storeRows) {
  CsvFileReader<PriceRow> reader(path);
  readRows(reader, prices, runSymbols, &storeRows, keepEveryRow);
}

CachedPricesRead readUploadedPrices(const MappedFile& file, std::string_view label) {
  auto prices = std::make_shared<CachedPrices>();
  auto storeRows = std::make_shared<PriceStoreRows>();
  TextList runSymbols;
  // The rows grow as they are read and checked, never ahead of the check: room reserved by the
  // text's newlines would be taken before the first row is refused. The text read is given
  // back as the rows grow, so the two are not held whole at once.
  constexpr std::size_t RELEASE_STEP = std::size_t{8} << 20;
  const std::string_view text = file.text();
  CsvReader<PriceRow> reader(text);
  std::size_t released = 0;
  readRows(reader, *prices, runSymbols, storeRows.get(),
           [&](const PriceRow& row, std::size_t line) {
             checkRowCells(row, line, label);
             const std::size_t read = text.size() - reader.unreadBytes();
             if (read - released >= RELEASE_STEP) {
               released = read;
               file.releaseBefore(released);
             }
           });
  return {file.identity(), std::move(prices), std::move(runSymbols), std::move(storeRows)};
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

Json cachedSymbolJson(std::string_view symbol, const CachedSymbolRows& rows) {
  return Json{{"name", symbol}, {"prices", cachedRowsJson(rows)}};
}

}  // namespace velmora
