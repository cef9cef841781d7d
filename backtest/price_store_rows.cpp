#include "backtest/price_store_rows.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

#include "platform/csv_file_reader.h"
#include "platform/csv_reader.h"
#include "platform/dates.h"
#include "platform/string_room.h"
#include "platform/text.h"

namespace velmora {
namespace {

std::uint32_t checkedOffset(std::size_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("Price cache too large for the store");
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

void PriceStoreRows::reserveFor(std::string_view text_IN) {
  reserve(countNewlines(text_IN) + 1);
}

void PriceStoreRows::reserve(std::size_t rows_IN) {
  m_rows.reserve(rows_IN);
  mapRoomAhead(m_rows.data(), m_rows.size() * sizeof(Row), m_rows.capacity() * sizeof(Row));
  // Dates are ten bytes in every cache that the system writes.
  m_dates.reserve(rows_IN * ISO_DIGITS_LENGTH);
  mapRoomAhead(m_dates);
}

void PriceStoreRows::clear() {
  m_rows.clear();
  m_symbols.clear();
  m_dates.clear();
}

void PriceStoreRows::append(const PriceRow& row_IN) {
  if (m_symbols.empty() || m_symbols.back() != row_IN.symbol) {
    m_symbols.push_back(row_IN.symbol);
  }
  const std::uint32_t symbol = checkedOffset(m_symbols.size() - 1);
  const std::uint32_t dateAt = checkedOffset(m_dates.size());
  checkedOffset(m_dates.size() + row_IN.date.size());
  Row row;
  row.symbol = symbol;
  row.dateAt = dateAt;
  m_dates.append(row_IN.date);
  row.storable = true;
  const std::array<const std::string*, NUMBER_COUNT> fields = {
      &row_IN.open,    &row_IN.high,     &row_IN.low,      &row_IN.close,
      &row_IN.volume,  &row_IN.dividend, &row_IN.split,    &row_IN.adjopen,
      &row_IN.adjhigh, &row_IN.adjlow,   &row_IN.adjclose, &row_IN.adjvolume};
  for (std::size_t i = 0; i < NUMBER_COUNT && row.storable; ++i) {
    std::optional<SqlValue> number;
    if (std::optional<PlainLiteral> plain = plainLiteral(*fields[i])) {
      number = plain->value;
      if (plain->decimals <= MAX_SHORT_DECIMALS) {
        row.shortNumbers = static_cast<std::uint16_t>(row.shortNumbers | (1u << i));
      }
    } else {
      number = otherLiteralValue(*fields[i]);
    }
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
    row.shortNumbers = 0;
  }
  m_rows.push_back(row);
}

std::string_view PriceStoreRows::symbol(std::size_t row_IN) const {
  return m_symbols[m_rows[row_IN].symbol];
}

std::string_view PriceStoreRows::date(std::size_t row_IN) const {
  const Row& row = m_rows[row_IN];
  const std::size_t end = row_IN + 1 < m_rows.size() ? m_rows[row_IN + 1].dateAt : m_dates.size();
  return std::string_view(m_dates).substr(row.dateAt, end - row.dateAt);
}

SqlValue PriceStoreRows::number(std::size_t row_IN, std::size_t field_IN) const {
  const Row& row = m_rows[row_IN];
  const std::size_t i = field_IN - 2;
  if ((row.integers >> i) & 1u) {
    return static_cast<std::int64_t>(row.numbers[i]);
  }
  return std::bit_cast<double>(row.numbers[i]);
}

bool PriceStoreRows::isShortNumber(std::size_t row_IN, std::size_t field_IN) const {
  return (m_rows[row_IN].shortNumbers >> (field_IN - 2)) & 1u;
}

StoredSymbolDates PriceStoreRows::storedSymbolDates() const {
  StoredSymbolDates dates;
  for (std::size_t row = 0; row < m_rows.size(); ++row) {
    if (m_rows[row].storable) {
      dates.add(symbol(row), date(row));
    }
  }
  return dates;
}

void StoredSymbolDates::add(std::string_view symbol_IN, std::string_view date_IN) {
  // Collected texts end at a NUL byte.
  m_nul = m_nul || date_IN.find('\0') != std::string_view::npos;
  if (m_runs.empty() || m_runs.back().symbol != symbol_IN) {
    m_nul = m_nul || symbol_IN.find('\0') != std::string_view::npos;
    m_runs.push_back({std::string(symbol_IN), std::string(date_IN), std::string(date_IN)});
    return;
  }
  Run& run = m_runs.back();
  if (date_IN < run.first) {
    run.first.assign(date_IN);
  }
  if (date_IN > run.last) {
    run.last.assign(date_IN);
  }
}

std::optional<std::vector<SymbolDates>> StoredSymbolDates::entries() const {
  if (m_nul) {
    return std::nullopt;
  }
  std::vector<SymbolDates> entries;
  entries.reserve(m_runs.size());
  for (const Run& run : m_runs) {
    entries.push_back({run.symbol, run.first, run.last});
  }
  // In byte order, one entry per symbol, as the table's index lists them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SymbolDates& a, const SymbolDates& b) { return a.symbol < b.symbol; });
  std::vector<SymbolDates> merged;
  for (const SymbolDates& entry : entries) {
    if (!merged.empty() && merged.back().symbol == entry.symbol) {
      merged.back().first = std::min(merged.back().first, entry.first);
      merged.back().last = std::max(merged.back().last, entry.last);
    } else {
      merged.push_back(entry);
    }
  }
  return merged;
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

PriceStoreRows readPriceStoreFile(const std::string& path_IN) {
  PriceStoreRows rows;
  CsvFileReader<PriceRow> reader(path_IN);
  PriceRow row;
  if (reader.next(row)) {
    rows.reserve(reader.expectedRecords());
    do {
      rows.append(row);
    } while (reader.next(row));
  }
  return rows;
}

}  // namespace velmora
