/*
 * Answers price lookups by symbol, date and column from a SQLite price table, keeping each
 * symbol's rows in memory once built. SymbolRows holds one symbol's dates in date order, as
 * YYYYMMDD keys when every date parses and as texts otherwise. With keys it may also hold a day
 * index giving each calendar day its latest row. Each column read is a KeptColumn, plus, for price
 * columns holding unusable entries, a column of the last usable price per day. StoredPrices caches
 * these rows by symbol and may hold unread store rows grouped into runs by symbol; it drops all of
 * it whenever storeStatementCount changes. PriceLookup builds rows from those held rows or from
 * one SELECT per column, then answers single prices and runs of daily closes from them.
 */
#include "backtest/price_lookup.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "platform/errors.h"

namespace velmora {

namespace {

// The answer for any day, row or price there is none of.
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t PRICE_COLUMNS = PriceRow::FIELD_COUNT;

// Indexed by the column number Price takes; columnRead puts the name into its SQL.
const std::array<std::string_view, PRICE_COLUMNS> COLUMN_NAMES = {
    "symbol",   "date",  "open",    "high",    "low",    "close",    "volume",
    "dividend", "split", "adjopen", "adjhigh", "adjlow", "adjclose", "adjvolume"};

// The REAL columns that the accounts and their answers read.
constexpr std::array<int, 5> KEPT_COLUMNS = {price_column::OPEN, price_column::HIGH,
                                             price_column::LOW, price_column::CLOSE,
                                             price_column::DIVIDEND};

// Orders two date keys as -1, 0 or 1, the same scale compare gives for texts.
int compareNumbers(std::uint32_t a, std::uint32_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Slots of the names found last per kept symbol: room for the lists of several callers; at most
// MOST_FOUND_SLOTS, so that a store of very many symbols, of which a run looks up few, does not
// take a slot table larger than its rows.
constexpr std::size_t FOUND_SLOTS_PER_SYMBOL = 8;
constexpr std::size_t MOST_FOUND_SLOTS = std::size_t{1} << 16;

// A power of two, so slotOf can mask instead of divide: 3 symbols give 24 and then 32 slots, while
// 10,000 symbols give 80,000, capped at 65,536.
std::size_t foundSlotsFor(std::size_t symbols) {
  return std::bit_ceil(std::min(FOUND_SLOTS_PER_SYMBOL * symbols, MOST_FOUND_SLOTS));
}

// A day index spans at most this many days per row, beyond a fixed allowance.
constexpr std::size_t INDEX_DAYS_PER_ROW = 8;
// With 100 rows, a span of up to 8 * 100 + 4096 = 4,896 days between the first and last date is
// indexed.
constexpr std::size_t INDEX_DAYS_ALLOWED = 4096;

// The calendar day of a YYYYMMDD key; nothing for a day the calendar lacks.
std::optional<std::int64_t> dayNumber(std::uint32_t key) {
  // The key's digits split as YYYY, MM and DD; chrono's ok() rejects a month of 13 or a day past
  // the month's end.
  const Date date{std::chrono::year{static_cast<int>(key / 10000)},
                  std::chrono::month{key / 100 % 100}, std::chrono::day{key % 100}};
  if (!date.ok()) {
    return std::nullopt;
  }
  // Days since the sys_days epoch, so consecutive days differ by one.
  return std::chrono::sys_days{date}.time_since_epoch().count();
}

// A day-index cell of -1 means no row is dated on or before that day.
std::optional<std::size_t> rowOf(std::int32_t row) {
  return row < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(row));
}

// The row a last-known lookup picks among the first `through` rows (those dated on or before
// the day): of the rows of the latest of those dates, the first in file order.
std::optional<std::size_t> lastKnownAmong(const SymbolRows& rows, std::size_t through) {
  // No row dated on or before the day.
  if (through == 0) {
    return std::nullopt;
  }
  std::size_t row = through - 1;
  // Rows one to `through - 1` are dated on or before the day. Walking back over equal dates
  // reaches the first row of the latest date: for dates A, B, B, C and `through` 3, row 2 steps
  // back to row 1.
  while (row > 0 && rows.sameDate(row - 1, row)) {
    --row;
  }
  return row;
}

// Steps `statement` through its rows: the date text of column 0 and the number of column 1.
class RowReader {
 public:
  // SQLITE_STATIC makes SQLite use the text without copying it, so `symbol` must outlive the
  // reader.
  RowReader(sqlite3_stmt* statement, const std::string& symbol) : m_statement(statement) {
    sqlite3_bind_text(statement, 1, symbol.data(), static_cast<int>(symbol.size()), SQLITE_STATIC);
  }
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;
  // Resetting and clearing lets the statement cached by columnRead be bound and stepped again by
  // the next reader.
  ~RowReader() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
  }

  bool next() { return sqlite3_step(m_statement) == SQLITE_ROW; }
  // A null date reads as "". The length comes from sqlite3_column_bytes, so the text is not cut at
  // a NUL byte.
  std::string date() const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, 0));
    return text == nullptr
               ? std::string()
               : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, 0)));
  }
  double value() const { return columnNumber(m_statement, 1); }

 private:
  sqlite3_stmt* m_statement;
};

}  // namespace

// NaN, infinities, zero and negative prices are not usable.
bool isUsablePrice(double price) {
  return std::isfinite(price) && price > 0;
}

// Only these columns get a last-usable column in setColumn; every other column keeps each value as
// read, NaN and zero included.
bool isPriceColumn(std::size_t column) {
  return (column >= static_cast<std::size_t>(price_column::OPEN) &&
          column <= static_cast<std::size_t>(price_column::CLOSE)) ||
         (column >= 9 && column <= static_cast<std::size_t>(price_column::ADJ_CLOSE));
}

// Years 0 to 9999 pack into a YYYYMMDD number, which orders as the ISO text does. Other years keep
// their formatted text, whose order need not follow the days.
StoreDate::StoreDate(Date date) {
  const int year = static_cast<int>(date.year());
  const unsigned month = static_cast<unsigned>(date.month());
  const unsigned day = static_cast<unsigned>(date.day());
  if (year >= 0 && year <= 9999 && month <= 99 && day <= 99) {
    m_key = static_cast<std::uint32_t>(year) * 10000 + month * 100 + day;
    m_hasKey = true;
  } else {
    const int written =
        std::snprintf(m_text.data(), m_text.size(), "%04d-%02u-%02u", year, month, day);
    m_length = static_cast<std::size_t>(written);
  }
}

// A keyed date is written into `room`, so the view lasts only as long as `room` does.
std::string_view StoreDate::text(std::array<char, ISO_DIGITS_LENGTH>& room) const {
  if (!m_hasKey) {
    return {m_text.data(), m_length};
  }
  writeIsoDigitsKey(m_key, room.data());
  return {room.data(), room.size()};
}

// Dates become keys, with a day index tried, only if every date parses; otherwise the texts are
// kept.
SymbolRows::SymbolRows(std::vector<std::string> dates) : m_size(dates.size()) {
  if (keepDateKeys(dates)) {
    indexDays();
  } else {
    m_dateTexts = std::move(dates);
  }
}

SymbolRows::SymbolRows(std::vector<std::string_view> dates) : m_size(dates.size()) {
  if (keepDateKeys(dates)) {
    indexDays();
  } else {
    m_dateTexts.assign(dates.begin(), dates.end());
  }
}

// The index is built only for keyed, date-ordered rows whose span is small enough, and only when
// row numbers fit in int32. Any early return leaves m_knownRows empty, so lookups fall back to
// binary search.
void SymbolRows::indexDays() {
  if (m_dateKeys.empty() || m_size >= static_cast<std::size_t>(INT32_MAX)) {
    return;
  }
  const std::optional<std::int64_t> first = dayNumber(m_dateKeys.front());
  const std::optional<std::int64_t> last = dayNumber(m_dateKeys.back());
  if (!first || !last || *last < *first ||
      static_cast<std::uint64_t>(*last - *first) >=
          INDEX_DAYS_PER_ROW * m_size + INDEX_DAYS_ALLOWED) {
    return;
  }
  // One cell per day from the first date through the last, both included.
  const auto days = static_cast<std::size_t>(*last - *first + 1);
  // First the first row of each day with rows, then carried to the days after it.
  std::vector<std::int32_t> knownRows(days, -1);
  // One bit per day, set for days that have rows of their own.
  std::vector<std::uint64_t> ownRowDays((days + 63) / 64);
  std::int64_t previous = *first;
  for (std::size_t row = 0; row < m_size; ++row) {
    // A key equal to the row before reuses that row's day number and skips the calendar work.
    const std::optional<std::int64_t> day =
        row > 0 && m_dateKeys[row] == m_dateKeys[row - 1] ? previous : dayNumber(m_dateKeys[row]);
    if (!day || *day < previous) {
      return;  // a day the calendar lacks, or out of order
    }
    const auto offset = static_cast<std::size_t>(*day - *first);
    if (knownRows[offset] < 0) {
      knownRows[offset] = static_cast<std::int32_t>(row);
      ownRowDays[offset / 64] |= std::uint64_t{1} << (offset % 64);
    }
    previous = *day;
  }
  // Carries each day's first row forward over days without rows: cells [0, -1, -1, 3, -1] become
  // [0, 0, 0, 3, 3].
  std::int32_t known = -1;
  for (std::int32_t& cell : knownRows) {
    known = cell >= 0 ? cell : known;
    cell = known;
  }
  m_firstDay = *first;
  m_knownRows = std::move(knownRows);
  m_ownRowDays = std::move(ownRowDays);
}

// epochDay is set only for valid dates of years 0 to 9999, the dates StoreDate keys. Other dates
// are looked up by search.
LookupDay::LookupDay(Date date_IN) : date(date_IN) {
  const int year = static_cast<int>(date.year());
  if (date.ok() && year >= 0 && year <= 9999) {
    epochDay = std::chrono::sys_days{date}.time_since_epoch().count();
  }
}

// Nothing without an index or an epoch day. The offset may be negative or fall past the index's
// last day, and callers check both.
std::optional<std::int64_t> SymbolRows::dayOffset(const LookupDay& day) const {
  if (m_knownRows.empty() || !day.epochDay) {
    return std::nullopt;
  }
  return *day.epochDay - m_firstDay;
}

// Through the index, a day is found only when it has rows of its own, and its cell then holds that
// day's first row. Without the index, the first row not dated before the day is taken when it
// bears that date.
std::optional<std::size_t> SymbolRows::exactRow(const LookupDay& day) const {
  if (const std::optional<std::int64_t> offset = dayOffset(day)) {
    const auto at = static_cast<std::size_t>(*offset);
    if (*offset < 0 || at >= m_knownRows.size() || !hasOwnRows(at)) {
      return std::nullopt;
    }
    return rowOf(m_knownRows[at]);
  }
  const StoreDate key(day.date);
  const std::size_t before = countBefore(key);
  if (before < m_size && compare(before, key) == 0) {
    return before;
  }
  return std::nullopt;
}

// Fills `count` days from `first` through the day index alone. False, writing nothing, when the
// index is missing, the sizes differ, the close column is not kept or a date falls outside what
// epochDay covers.
bool SymbolRows::closesOfDays(Date first, const DailyCloses& closes) const {
  const std::size_t count = closes.exact.size();
  const std::size_t close = price_column::CLOSE;
  if (count == 0 || closes.lastKnown.size() != count || !hasColumn(close)) {
    return false;
  }
  // Days between two that the index places are placed too.
  const std::optional<std::int64_t> from = dayOffset(LookupDay(first));
  const std::optional<std::int64_t> to =
      dayOffset(LookupDay(Date{std::chrono::sys_days{first} + std::chrono::days{count - 1}}));
  if (!from || !to) {
    return false;
  }
  const auto days = static_cast<std::int64_t>(m_knownRows.size());
  // Before the first day, on the indexed days, after the last: the cells of each part.
  const auto cellsBefore =
      static_cast<std::size_t>(std::clamp<std::int64_t>(-*from, 0, *to - *from + 1));
  const auto cellsAfter =
      static_cast<std::size_t>(std::clamp<std::int64_t>(*to - (days - 1), 0, *to - *from + 1));
  const std::size_t inside = count - cellsBefore - cellsAfter;
  std::fill_n(closes.exact.begin(), cellsBefore, QUIET_NAN);
  std::fill_n(closes.lastKnown.begin(), cellsBefore, QUIET_NAN);
  if (inside != 0) {
    const auto at = static_cast<std::size_t>(*from + static_cast<std::int64_t>(cellsBefore));
    const KeptField& field = fieldOf(close);
    if (field.lastUsable == nullptr) {
      // Every close is usable: a day's own close is its last known one.
      for (std::size_t k = 0; k < inside; ++k) {
        const std::int32_t known = m_knownRows[at + k];
        const double value =
            known < 0 ? QUIET_NAN : field.values.value(static_cast<std::size_t>(known));
        // An own-row day's cell holds that day's first row, so its exact close is that row's
        // close.
        closes.exact[cellsBefore + k] = hasOwnRows(at + k) ? value : QUIET_NAN;
        closes.lastKnown[cellsBefore + k] = value;
      }
    } else {
      // Some closes are unusable: the exact close is NaN for them, and the last known close comes
      // from the last-usable column.
      for (std::size_t k = 0; k < inside; ++k) {
        const std::int32_t known = m_knownRows[at + k];
        closes.exact[cellsBefore + k] =
            hasOwnRows(at + k) ? exactValue(close, static_cast<std::size_t>(known)) : QUIET_NAN;
        closes.lastKnown[cellsBefore + k] =
            known < 0 ? QUIET_NAN : lastUsableValue(close, static_cast<std::size_t>(known));
      }
    }
  }
  if (cellsAfter != 0) {
    // Days past the index's end share the answer of its last day, and none of them has an exact
    // close.
    const std::int32_t known = m_knownRows.back();
    const double last =
        known < 0 ? QUIET_NAN : lastUsableValue(close, static_cast<std::size_t>(known));
    std::fill_n(closes.exact.begin() + static_cast<std::ptrdiff_t>(count - cellsAfter), cellsAfter,
                QUIET_NAN);
    std::fill_n(closes.lastKnown.begin() + static_cast<std::ptrdiff_t>(count - cellsAfter),
                cellsAfter, last);
  }
  return true;
}

// Days past the index's end take its last day. Days before its start, or not indexable, fall
// through to the search over the rows.
std::optional<std::size_t> SymbolRows::lastKnownRow(const LookupDay& day) const {
  if (const std::optional<std::int64_t> offset = dayOffset(day)) {
    if (*offset < 0) {
      return std::nullopt;
    }
    const std::size_t at = std::min(static_cast<std::size_t>(*offset), m_knownRows.size() - 1);
    return rowOf(m_knownRows[at]);
  }
  return lastKnownAmong(*this, countThrough(StoreDate(day.date)));
}

// All or nothing: one date that does not parse drops every key already made, and the caller keeps
// the texts instead.
template <typename Text>
bool SymbolRows::keepDateKeys(const std::vector<Text>& dates) {
  m_dateKeys.reserve(dates.size());
  for (const Text& date : dates) {
    const std::optional<std::uint32_t> key = isoDigitsKey(date);
    if (!key) {
      m_dateKeys.clear();
      m_dateKeys.shrink_to_fit();
      return false;
    }
    m_dateKeys.push_back(*key);
  }
  return true;
}

std::string_view SymbolRows::dateText(std::size_t row, std::array<char, 10>& room) const {
  if (!m_dateTexts.empty()) {
    return m_dateTexts[row];
  }
  writeIsoDigitsKey(m_dateKeys[row], room.data());
  return {room.data(), room.size()};
}

// Keys compare as numbers when both sides have them. Otherwise both sides compare as texts, so a
// keyed row and a text-only StoreDate still order consistently.
int SymbolRows::compare(std::size_t row, const StoreDate& date) const {
  if (m_dateTexts.empty() && date.hasKey()) {
    return compareNumbers(m_dateKeys[row], date.key());
  }
  std::array<char, 10> room{};
  std::array<char, ISO_DIGITS_LENGTH> dateRoom{};
  const int order = dateText(row, room).compare(date.text(dateRoom));
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The count of rows dated before `date`, found by binary search; rows must be in date order.
// countThrough below also counts the rows dated on `date`.
std::size_t SymbolRows::countBefore(const StoreDate& date) const {
  std::size_t low = 0;
  std::size_t high = m_size;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (compare(middle, date) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

std::size_t SymbolRows::countThrough(const StoreDate& date) const {
  std::size_t low = 0;
  std::size_t high = m_size;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (compare(middle, date) <= 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

bool SymbolRows::sameDate(std::size_t a, std::size_t b) const {
  return m_dateTexts.empty() ? m_dateKeys[a] == m_dateKeys[b] : m_dateTexts[a] == m_dateTexts[b];
}

// m_fieldOfColumn holds a 1-based index into m_fields, 0 for a column not kept. Setting a column
// again replaces its values and drops its old last-usable column.
void SymbolRows::setColumn(std::size_t column, std::span<const double> values) {
  if (m_fieldOfColumn[column] == 0) {
    m_fields.reserve(m_fields.size() + 1);  // a few columns: no room to spare
    m_fields.emplace_back();
    m_fieldOfColumn[column] = static_cast<std::uint8_t>(m_fields.size());
  }
  KeptField& field = m_fields[m_fieldOfColumn[column] - 1U];
  field.values = KeptColumn(values);
  field.lastUsable.reset();
  // With no last-usable column, lastUsableValue and exactValue return the kept value itself.
  if (!isPriceColumn(column) || std::all_of(values.begin(), values.end(), isUsablePrice)) {
    return;
  }
  // Per day: the first usable price of the day, else the answer of the day before.
  std::vector<double> lastUsable(values.size());
  double usable = QUIET_NAN;
  for (std::size_t first = 0; first < values.size();) {
    std::size_t end = first + 1;
    while (end < values.size() && sameDate(first, end)) {
      ++end;
    }
    const auto found =
        std::find_if(values.begin() + static_cast<std::ptrdiff_t>(first),
                     values.begin() + static_cast<std::ptrdiff_t>(end), isUsablePrice);
    // Each row of a day shares the day's answer. For the days [NaN, 5.0] then [NaN], every cell
    // holds 5.0, and NaN stays only before the first usable price.
    usable = found != values.begin() + static_cast<std::ptrdiff_t>(end) ? *found : usable;
    std::fill(lastUsable.begin() + static_cast<std::ptrdiff_t>(first),
              lastUsable.begin() + static_cast<std::ptrdiff_t>(end), usable);
    first = end;
  }
  field.lastUsable = std::make_unique<const KeptColumn>(lastUsable);
}

double SymbolRows::exactValue(std::size_t column, std::size_t row) const {
  const KeptField& field = fieldOf(column);
  const double value = field.values.value(row);
  // Unusable values turn into NaN only in price columns that hold some unusable value.
  return field.lastUsable == nullptr || isUsablePrice(value) ? value : QUIET_NAN;
}

double SymbolRows::lastUsableValue(std::size_t column, std::size_t row) const {
  const KeptField& field = fieldOf(column);
  return field.lastUsable == nullptr ? field.values.value(row) : field.lastUsable->value(row);
}

// The fast path matches the slot of the caller's string object, both by address and by text,
// because an address can later belong to another string. A miss searches m_symbols and records the
// hit.
SymbolRows* StoredPrices::find(const std::string& symbol) {
  forgetWhenStale();
  if (!m_found.empty()) {
    const Found& slot = slotOf(symbol);
    if (slot.caller == &symbol && *slot.name == symbol) {
      return slot.rows;
    }
  }
  const auto found = m_symbols.find(symbol);
  if (found == m_symbols.end()) {
    return nullptr;
  }
  // The slot table grows as symbols are kept, and assigning it empties every slot.
  if (const std::size_t slots = foundSlotsFor(m_symbols.size()); m_found.size() < slots) {
    m_found.assign(slots, Found{});
  }
  slotOf(symbol) = Found{&symbol, &found->first, &found->second};
  return &found->second;
}

// Dividing the address by sizeof(std::string) gives neighbouring slots to neighbouring strings of
// a vector. The mask needs a power-of-two size, which foundSlotsFor gives.
StoredPrices::Found& StoredPrices::slotOf(const std::string& caller) {
  // Names side by side in a list take slots side by side.
  const auto place = reinterpret_cast<std::uintptr_t>(&caller) / sizeof(std::string);
  return m_found[place & (m_found.size() - 1)];
}

// Replaces rows kept before for the same symbol.
SymbolRows& StoredPrices::keep(const std::string& symbol, SymbolRows rows) {
  forgetWhenStale();
  return m_symbols.insert_or_assign(symbol, std::move(rows)).first->second;
}

// Drops every cached lookup and row, then groups the held rows into runs of one symbol. The runs
// are sorted so unreadRowsOf can binary search them.
void StoredPrices::keepUnread(std::shared_ptr<const PriceStoreRows> rows) {
  forgetWhenStale();
  m_found.clear();
  m_symbols.clear();
  m_runsBySymbol.clear();
  m_unreadRows = std::move(rows);
  if (m_unreadRows == nullptr) {
    return;
  }
  const PriceStoreRows& held = *m_unreadRows;
  m_runsBySymbol.reserve(held.runCount());
  // Rows of one run share their symbol's text, so a run begins where that text changes.
  std::string_view runSymbol;
  for (std::size_t row = 0; row < held.size(); ++row) {
    const std::string_view symbol = held.symbol(row);
    // Runs are told apart by where the symbol's view points, not by its text, so two runs of one
    // symbol stay apart.
    if (row == 0 || symbol.data() != runSymbol.data() || symbol.size() != runSymbol.size()) {
      m_runsBySymbol.push_back(static_cast<std::uint32_t>(row));
      runSymbol = symbol;
    }
  }
  // By symbol, and runs of one symbol in file order; sorted in place.
  std::sort(m_runsBySymbol.begin(), m_runsBySymbol.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int order = held.symbol(a).compare(held.symbol(b));
    return order < 0 || (order == 0 && a < b);
  });
}

// Collects the storable rows of every run of `symbol`. A stable sort by date keeps rows of one
// date in their row order.
std::vector<std::uint32_t> StoredPrices::unreadRowsOf(std::string_view symbol) const {
  std::vector<std::uint32_t> order;
  if (m_unreadRows == nullptr) {
    return order;
  }
  const PriceStoreRows& held = *m_unreadRows;
  auto run = std::lower_bound(
      m_runsBySymbol.begin(), m_runsBySymbol.end(), symbol,
      [&](std::uint32_t first, std::string_view name) { return held.symbol(first) < name; });
  for (; run != m_runsBySymbol.end() && held.symbol(*run) == symbol; ++run) {
    const std::string_view runSymbol = held.symbol(*run);
    for (std::size_t row = *run; row < held.size(); ++row) {
      const std::string_view rowSymbol = held.symbol(row);
      if (rowSymbol.data() != runSymbol.data() || rowSymbol.size() != runSymbol.size()) {
        break;
      }
      if (held.storable(row)) {
        order.push_back(static_cast<std::uint32_t>(row));
      }
    }
  }
  // In (date, row) order, as the column reads give them.
  const auto byDate = [&](std::uint32_t a, std::uint32_t b) {
    PriceStoreRows::DateRoom roomA;
    PriceStoreRows::DateRoom roomB;
    return held.date(a, roomA) < held.date(b, roomB);
  };
  if (!std::is_sorted(order.begin(), order.end(), byDate)) {
    std::stable_sort(order.begin(), order.end(), byDate);
  }
  return order;
}

void StoredPrices::releaseUnread() {
  m_unreadRows.reset();
  // Assigning an empty vector frees its storage, which clear would keep.
  m_runsBySymbol = {};
}

// A change in the store's statement count empties every cache, since rows read before may no
// longer match the table.
void StoredPrices::forgetWhenStale() {
  const std::uint64_t count = storeStatementCount();
  if (count != m_statementCount) {
    m_found.clear();
    m_symbols.clear();
    releaseUnread();
    m_statementCount = count;
  }
}

// Lookups given one StoredPrices share its rows; without one, the lookup makes its own.
PriceLookup::PriceLookup(sqlinterface& store_IN, std::string priceTable_IN,
                         std::shared_ptr<StoredPrices> prices_IN)
    : m_store(store_IN),
      m_priceTable(std::move(priceTable_IN)),
      m_prices(prices_IN ? std::move(prices_IN) : std::make_shared<StoredPrices>()) {}

// Each column's statement is prepared once and kept. A failed Prepare leaves null, so the next
// call tries again.
sqlite3_stmt* PriceLookup::columnRead(std::size_t column) const {
  sqlite3_stmt*& statement = m_columnReads[column];
  if (statement == nullptr) {
    statement = m_store.Prepare("SELECT date, " + std::string(COLUMN_NAMES[column]) + " FROM " +
                                m_priceTable + " WHERE symbol = ? ORDER BY date, rowid;");
  }
  return statement;
}

// Looks in the cached rows, then in the held unread rows, and reads the column from the table only
// when it is still missing. Dates are read only when new rows must be built.
const SymbolRows* PriceLookup::rowsWith(const std::string& symbol, std::size_t column) const {
  if (m_store.m_db == nullptr) {
    return nullptr;
  }
  SymbolRows* rows = m_prices->find(symbol);
  if (rows == nullptr) {
    rows = keepUnreadSymbol(symbol);
  }
  if (rows != nullptr && rows->hasColumn(column)) {
    return rows;
  }
  sqlite3_stmt* const statement = columnRead(column);
  if (statement == nullptr) {
    return nullptr;
  }
  std::vector<double> values;
  std::vector<std::string> dates;
  const auto read = [&](bool withDates) {
    values.clear();
    RowReader reader(statement, symbol);
    while (reader.next()) {
      if (withDates) {
        dates.push_back(reader.date());
      }
      values.push_back(reader.value());
    }
  };
  read(rows == nullptr);
  if (rows != nullptr && values.size() != rows->size()) {
    read(true);  // the table changed under the rows read before
    rows = nullptr;
  }
  if (rows == nullptr) {
    // New rows replace any stale rows kept for the symbol.
    rows = &m_prices->keep(symbol, SymbolRows(std::move(dates)));
  }
  rows->setColumn(column, values);
  return rows;
}

// The value a REAL column read would give for `value`. Short decimals read back as themselves,
// with -0 as +0; others round-trip through SQLite's own text of them.
double PriceLookup::storedReal(const SqlValue& value, bool shortNumber) const {
  const double number = std::holds_alternative<std::int64_t>(value)
                            ? static_cast<double>(std::get<std::int64_t>(value))
                            : std::get<double>(value);
  if (shortNumber || isShortDecimal(number)) {
    return number == 0 ? 0.0 : number;  // what columnNumber reads back
  }
  // Other values are read back through their text; SQLite itself writes it.
  sqlite3_stmt* const echo = m_store.Prepare("SELECT ?;");
  if (echo == nullptr) {
    return QUIET_NAN;
  }
  sqlite3_bind_double(echo, 1, number);
  const double read = sqlite3_step(echo) == SQLITE_ROW ? columnNumber(echo, 0) : QUIET_NAN;
  sqlite3_reset(echo);
  return read;
}

void PriceLookup::KeepRows(std::shared_ptr<const PriceStoreRows> rows_IN) {
  m_prices->keepUnread(std::move(rows_IN));
}

// Builds rows for `symbol` from the held store rows without keeping them. Each value passes
// through storedReal so it matches what a column read of the table would give.
std::optional<SymbolRows> PriceLookup::unreadSymbolRows(const std::string& symbol,
                                                        std::span<const int> columns) const {
  // Held here too: keeping the symbol may find the store changed and let go of the rows.
  const std::shared_ptr<const PriceStoreRows> rows = m_prices->unreadRows();
  if (rows == nullptr) {
    return std::nullopt;
  }
  const std::vector<std::uint32_t> order = m_prices->unreadRowsOf(symbol);
  if (order.empty()) {
    return std::nullopt;
  }
  std::vector<std::string> dates;
  dates.reserve(order.size());
  PriceStoreRows::DateRoom room;
  for (const std::uint32_t row : order) {
    dates.emplace_back(rows->date(row, room));
  }
  SymbolRows taken(std::move(dates));
  std::vector<double> values;
  values.reserve(order.size());
  for (const int column : columns) {
    const auto field = static_cast<std::size_t>(column);
    values.clear();
    for (const std::uint32_t row : order) {
      values.push_back(storedReal(rows->number(row, field), rows->isShortNumber(row, field)));
    }
    taken.setColumn(field, values);
  }
  return taken;
}

// Keeps all KEPT_COLUMNS at once, so later lookups of those columns need no read of the table.
SymbolRows* PriceLookup::keepUnreadSymbol(const std::string& symbol) const {
  std::optional<SymbolRows> taken = unreadSymbolRows(symbol, KEPT_COLUMNS);
  if (!taken) {
    return nullptr;
  }
  return &m_prices->keep(symbol, std::move(*taken));
}

double PriceLookup::Price(const std::string& symbol_IN, Date date_IN, int column_IN,
                          PriceMode mode) const {
  // A column outside the row still looks the row up: only a found row makes it an error.
  const bool validColumn = column_IN >= 0 && static_cast<std::size_t>(column_IN) < PRICE_COLUMNS;
  // Column 0 stands in for an invalid column during the lookup. checkIndex below throws only once
  // a row has been found.
  const std::size_t column = validColumn ? static_cast<std::size_t>(column_IN) : 0;
  const SymbolRows* rows = rowsWith(symbol_IN, column);
  if (rows == nullptr) {
    return QUIET_NAN;
  }
  // The LookupDay is kept between calls, so repeated lookups of one date skip its calendar work.
  if (m_lastDay.date != date_IN) {
    m_lastDay = LookupDay(date_IN);
  }
  const std::optional<std::size_t> row =
      mode == PriceMode::Exact ? rows->exactRow(m_lastDay) : rows->lastKnownRow(m_lastDay);
  if (!row) {
    return QUIET_NAN;
  }
  checkIndex(static_cast<std::size_t>(column_IN), PRICE_COLUMNS);
  return mode == PriceMode::Exact ? rows->exactValue(column, *row)
                                  : rows->lastUsableValue(column, *row);
}

std::vector<double> PriceLookup::LastKnownClosesBackwards(const std::string& symbol_IN,
                                                          Date today_IN,
                                                          std::size_t count_IN) const {
  std::vector<double> closes;
  closes.reserve(count_IN);
  const SymbolRows* rows =
      count_IN == 0 ? nullptr : rowsWith(symbol_IN, static_cast<std::size_t>(price_column::CLOSE));
  if (rows == nullptr) {
    closes.assign(count_IN, QUIET_NAN);
    return closes;
  }
  const std::size_t close = price_column::CLOSE;
  std::chrono::sys_days day{today_IN};
  // With an index, each day is a direct lookup. Without one, a count of rows dated on or before
  // the day only shrinks as the walk moves back.
  if (rows->hasDayIndex()) {
    for (std::size_t k = 0; k < count_IN; ++k, --day) {
      const std::optional<std::size_t> row = rows->lastKnownRow(Date{day});
      closes.push_back(row ? rows->lastUsableValue(close, *row) : QUIET_NAN);
    }
    return closes;
  }
  // The rows dated on or before the day shrink as the walk goes back.
  std::size_t through = rows->countThrough(StoreDate(Date{day}));
  for (std::size_t k = 0; k < count_IN; ++k, --day) {
    const StoreDate date{Date{day}};
    while (through > 0 && rows->compare(through - 1, date) > 0) {
      --through;
    }
    const std::optional<std::size_t> row = lastKnownAmong(*rows, through);
    closes.push_back(row ? rows->lastUsableValue(close, *row) : QUIET_NAN);
  }
  return closes;
}

// A symbol not yet kept gets close-only rows built from the held rows and answered through their
// day index, without keeping them. Anything else goes through ClosesFrom, which keeps the rows it
// builds.
void PriceLookup::ScanClosesFrom(const std::string& symbol_IN, Date first_IN,
                                 const DailyCloses& closes_OUT) const {
  if (m_store.m_db != nullptr && !closes_OUT.exact.empty() &&
      m_prices->find(symbol_IN) == nullptr) {
    constexpr std::array<int, 1> CLOSE_ONLY = {price_column::CLOSE};
    const std::optional<SymbolRows> rows = unreadSymbolRows(symbol_IN, CLOSE_ONLY);
    if (rows && rows->closesOfDays(first_IN, closes_OUT)) {
      return;
    }
  }
  ClosesFrom(symbol_IN, first_IN, closes_OUT);
}

void PriceLookup::ClosesFrom(const std::string& symbol_IN, Date first_IN,
                             const DailyCloses& closes_OUT) const {
  const std::size_t count = closes_OUT.exact.size();
  if (count == 0) {
    return;
  }
  // lastKnown must have room for every day exact has.
  checkIndex(count - 1, closes_OUT.lastKnown.size());
  const SymbolRows* rows = rowsWith(symbol_IN, static_cast<std::size_t>(price_column::CLOSE));
  if (rows != nullptr && rows->closesOfDays(first_IN, closes_OUT)) {
    return;
  }
  std::fill(closes_OUT.exact.begin(), closes_OUT.exact.end(), QUIET_NAN);
  std::fill(closes_OUT.lastKnown.begin(), closes_OUT.lastKnown.end(), QUIET_NAN);
  if (rows == nullptr) {
    return;
  }
  const std::chrono::sys_days first{first_IN};
  const std::chrono::sys_days last = first + std::chrono::days{count - 1};
  if (!StoreDate(Date{first}).hasKey() || !StoreDate(Date{last}).hasKey()) {
    // Texts of years outside 0-9999 do not sort as the days do: one lookup per day.
    for (std::size_t k = 0; k < count; ++k) {
      const Date day{first + std::chrono::days{k}};
      closes_OUT.exact[k] = Price(symbol_IN, day, price_column::CLOSE, PriceMode::Exact);
      closes_OUT.lastKnown[k] = Price(symbol_IN, day, price_column::CLOSE, PriceMode::LastKnown);
    }
    return;
  }
  const std::size_t close = price_column::CLOSE;
  std::chrono::sys_days day = first;
  // Starts with the rows dated before the first day; the loop below adds each day's rows as it
  // reaches them.
  std::size_t through = rows->countBefore(StoreDate(Date{first}));  // rows on or before the day
  for (std::size_t k = 0; k < count; ++k, ++day) {
    const StoreDate date{Date{day}};
    // `through` only grows as the days move forward, so the whole range costs one pass over the
    // rows.
    while (through < rows->size() && rows->compare(through, date) <= 0) {
      ++through;
    }
    const std::optional<std::size_t> row = lastKnownAmong(*rows, through);
    if (row) {
      closes_OUT.lastKnown[k] = rows->lastUsableValue(close, *row);
      // An exact close exists only when the chosen row is dated on this very day.
      if (rows->compare(*row, date) == 0) {
        closes_OUT.exact[k] = rows->exactValue(close, *row);
      }
    }
  }
}

}  // namespace velmora
