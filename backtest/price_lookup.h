#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backtest/kept_column.h"
#include "backtest/sqlinterface.h"
#include "platform/common.h"
#include "platform/dates.h"

struct sqlite3_stmt;

namespace velmora {

// How a price lookup picks its row: the row of that very date, or the latest on or before it.
// Every value other than Exact acts as LastKnown.
enum class PriceMode : std::int32_t {
  Exact = 0,
  LastKnown = 1,
};

// Whether a value of a price column is a price: finite and above 0. A close of 0, below 0, NaN
// or infinite is no close: nothing is traded, valued or scored at it.
bool isUsablePrice(double price);
// Whether the column holds prices (open, high, low, close and their adjusted forms).
bool isPriceColumn(std::size_t column);

// A date as the price store compares it: its "YYYY-MM-DD" text and, when the text has exactly
// that form, the number YYYYMMDD, which orders such texts as the text comparison does.
class StoreDate {
 public:
  explicit StoreDate(Date date);

  // The text, written into `room` for a date with a key (which keeps none of its own).
  std::string_view text(std::array<char, ISO_DIGITS_LENGTH>& room) const;
  bool hasKey() const { return m_hasKey; }
  std::uint32_t key() const { return m_key; }

 private:
  std::array<char, 24> m_text{};
  std::size_t m_length = 0;
  std::uint32_t m_key = 0;
  bool m_hasKey = false;
};

// A date as a day index places it: its count of days from 1970-01-01 when it is a valid date of
// the years 0 to 9999, else nothing. Made once for lookups of many symbols on one date.
struct LookupDay {
  explicit LookupDay(Date date);

  Date date;
  std::optional<std::int64_t> epochDay;
};

// The close of each of a run of consecutive days, as a price lookup gives it in either mode,
// written into room the caller holds: a cell per day in each, both of one size.
struct DailyCloses {
  std::span<double> exact;      // the day's own row; NaN without one
  std::span<double> lastKnown;  // the latest row on or before the day; NaN before the first
};

// The rows of one symbol in the price table, in (date, row) order: the date of every row and,
// once read, the values of a column.
class SymbolRows {
 public:
  SymbolRows() = default;
  explicit SymbolRows(std::vector<std::string> dates);
  SymbolRows(std::vector<std::string_view> dates);

  std::size_t size() const { return m_size; }
  // Rows dated before `date`, and rows dated on or before it.
  std::size_t countBefore(const StoreDate& date) const;
  std::size_t countThrough(const StoreDate& date) const;
  // The row's date against `date`: negative, zero or positive.
  int compare(std::size_t row, const StoreDate& date) const;
  bool sameDate(std::size_t a, std::size_t b) const;
  // The first row dated `date`, and the first row of the latest date on or before it.
  std::optional<std::size_t> exactRow(Date date) const { return exactRow(LookupDay(date)); }
  std::optional<std::size_t> lastKnownRow(Date date) const { return lastKnownRow(LookupDay(date)); }
  std::optional<std::size_t> exactRow(const LookupDay& day) const;
  std::optional<std::size_t> lastKnownRow(const LookupDay& day) const;
  // Whether both are answered from a per-day index rather than by searching the dates.
  bool hasDayIndex() const { return !m_knownRows.empty(); }
  // The closes of consecutive days from `first` on, one per cell of `closes`: for each day the
  // close exactValue gives at exactRow and the one lastUsableValue gives at lastKnownRow, NaN
  // for no row, read from the day index in one pass; false when the close column is not read
  // or the index cannot place those days.
  bool closesOfDays(Date first, const DailyCloses& closes) const;

  bool hasColumn(std::size_t column) const { return m_fieldOfColumn[column] != 0; }
  // The column's values while no other column is set; the column must have been set.
  const KeptColumn& column(std::size_t column) const { return fieldOf(column).values; }
  void setColumn(std::size_t column, std::span<const double> values);
  // The value of the column in the row, NaN for a price that is no price (see isUsablePrice).
  double exactValue(std::size_t column, std::size_t row) const;
  // For the first row of a day: the value of the first row with a usable price of the latest
  // day up to it that has one; NaN for none. Other columns than prices give the row's own value.
  double lastUsableValue(std::size_t column, std::size_t row) const;

 private:
  // Keeps the dates as YYYYMMDD keys; false (keeping none) when one has another form.
  template <typename Text>
  bool keepDateKeys(const std::vector<Text>& dates);
  std::string_view dateText(std::size_t row, std::array<char, 10>& room) const;
  // Fills the day index when every kept key is a calendar day, in order, over a span not much
  // longer than the rows.
  void indexDays();
  // The date's position in the day index: below 0 before the first day, past the end after the
  // last; nothing without an index or for a date the index cannot place.
  std::optional<std::int64_t> dayOffset(const LookupDay& day) const;

  std::size_t m_size = 0;
  // YYYYMMDD per row when every date has the "YYYY-MM-DD" form; the texts otherwise.
  std::vector<std::uint32_t> m_dateKeys;
  std::vector<std::string> m_dateTexts;
  // Whether the day at `offset` in the day index has rows of its own.
  bool hasOwnRows(std::size_t offset) const {
    return (m_ownRowDays[offset / 64] >> (offset % 64) & 1U) != 0;
  }

  // Per calendar day from the first row's date on: the first row of the latest day on or before
  // it, -1 for none, and a bit set when that day is the day itself. Empty without an index.
  std::int64_t m_firstDay = 0;
  std::vector<std::int32_t> m_knownRows;
  std::vector<std::uint64_t> m_ownRowDays;
  // A column that has been set: its values and, for a price column holding a price that is no
  // price, for each row the price of the first row with a usable one of the latest day up to the
  // row's day, NaN for none (null while every price of the column is usable).
  struct KeptField {
    KeptColumn values;
    std::unique_ptr<const KeptColumn> lastUsable;
  };
  const KeptField& fieldOf(std::size_t column) const {
    return m_fields[m_fieldOfColumn[column] - 1U];
  }

  // The columns set, in the order they were, and per column 1 + its place among them, 0 while
  // it is not set.
  std::vector<KeptField> m_fields;
  std::array<std::uint8_t, PriceRow::FIELD_COUNT> m_fieldOfColumn{};
};

// The rows of every symbol read so far from a price store, for the accounts built on it from the
// same price cache, and the rows the store was built from, to read a symbol from on its first
// lookup. Forgotten whenever a statement has run on a store of this thread since they were read,
// so that a later build is read again.
class StoredPrices {
 public:
  // The symbol's rows when read since the last statement, else null. A name that stays where it
  // is between calls (a ledger row, an entry of a list of symbols) is found again by its address
  // and its text, without hashing it.
  SymbolRows* find(const std::string& symbol);
  SymbolRows& keep(const std::string& symbol, SymbolRows rows);

  // Holds `rows`, the whole price table of the store just built, in place of every symbol read
  // before: a symbol is read from them on its first lookup, so that one of many symbols that is
  // never looked up takes no room of its own.
  void keepUnread(std::shared_ptr<const PriceStoreRows> rows);
  // The rows held by keepUnread, while they are; null otherwise.
  const std::shared_ptr<const PriceStoreRows>& unreadRows() const { return m_unreadRows; }
  // The held rows of the symbol that are stored, in (date, row) order, as the store's index
  // lists them; none when no rows are held or the symbol has none.
  std::vector<std::uint32_t> unreadRowsOf(std::string_view symbol) const;
  // Lets go of the held rows: symbols not read by then are read from the store itself.
  void releaseUnread();

 private:
  // A name as a caller holds it, and the kept name and rows it was found as.
  struct Found {
    const std::string* caller = nullptr;
    const std::string* name = nullptr;
    SymbolRows* rows = nullptr;
  };

  void forgetWhenStale();
  Found& slotOf(const std::string& caller);

  std::unordered_map<std::string, SymbolRows> m_symbols;
  // The names found last, by their caller's address; emptied with the rows.
  std::vector<Found> m_found;
  std::uint64_t m_statementCount = 0;
  // The rows held by keepUnread and the first row of each of their runs of one symbol, ordered
  // by symbol and then by row.
  std::shared_ptr<const PriceStoreRows> m_unreadRows;
  std::vector<std::uint32_t> m_runsBySymbol;
};

// An account's price lookups on its store. Each symbol's dates, and each column asked for, are
// read from the store once into arrays and answered from them: the same rows and the same
// doubles as one indexed query per lookup would give.
class PriceLookup {
 public:
  PriceLookup(sqlinterface& store_IN, std::string priceTable_IN,
              std::shared_ptr<StoredPrices> prices_IN);
  PriceLookup(const PriceLookup&) = delete;
  PriceLookup& operator=(const PriceLookup&) = delete;

  // Column `column_IN` of the symbol's row for the date (Exact: of that date; otherwise the
  // latest on or before it whose price is usable); NaN without a row, and for a price that is
  // no price. A column outside the row is an OutOfRangeError when there is a row.
  double Price(const std::string& symbol_IN, Date date_IN, int column_IN, PriceMode mode) const;

  // The last usable close of each of `count_IN` consecutive days, from `today_IN` backwards;
  // NaN for a day before the symbol's first usable close.
  std::vector<double> LastKnownClosesBackwards(const std::string& symbol_IN, Date today_IN,
                                               std::size_t count_IN) const;

  // The closes of consecutive days from `first_IN` on, one per cell of `closes_OUT`, each the
  // value Price gives for that day in either mode, read in one walk through the rows.
  void ClosesFrom(const std::string& symbol_IN, Date first_IN, const DailyCloses& closes_OUT) const;
  // The same, without keeping the symbol's prices when they are not kept yet and the rows the
  // store was built from are held: its closes are then taken from those rows for this call
  // only, so that a run that scans many symbols keeps the prices of those it trades alone.
  void ScanClosesFrom(const std::string& symbol_IN, Date first_IN,
                      const DailyCloses& closes_OUT) const;

  // Keeps the rows' dates and prices (open, high, low, close, dividend) per symbol as the store
  // holds them once `rows_IN` are its whole price table, so that they are not read back: each
  // symbol's are taken from the rows on its first lookup.
  void KeepRows(std::shared_ptr<const PriceStoreRows> rows_IN);

  const std::shared_ptr<StoredPrices>& sharedPrices() const { return m_prices; }

 private:
  // The symbol's rows with column `column` read; null when the store cannot be read.
  const SymbolRows* rowsWith(const std::string& symbol, std::size_t column) const;
  // Keeps the symbol's rows taken from the rows the store was built from; null when none are
  // held for it.
  SymbolRows* keepUnreadSymbol(const std::string& symbol) const;
  // The symbol's rows with `columns` set, taken from the rows the store was built from; none
  // when none are held for it.
  std::optional<SymbolRows> unreadSymbolRows(const std::string& symbol,
                                             std::span<const int> columns) const;
  sqlite3_stmt* columnRead(std::size_t column) const;
  // The value a REAL column gives back for `value` bound to it; `shortNumber` when it is known
  // to be a short decimal (see isShortDecimal).
  double storedReal(const SqlValue& value, bool shortNumber) const;

  sqlinterface& m_store;
  std::string m_priceTable;
  std::shared_ptr<StoredPrices> m_prices;
  // "date, <column>" of a symbol's rows in (date, row) order, per column; prepared on first use.
  mutable std::array<sqlite3_stmt*, PriceRow::FIELD_COUNT> m_columnReads{};
  // The date of the last lookup, placed: the lookups of one day's symbols follow each other.
  mutable LookupDay m_lastDay{Date{}};
};

}  // namespace velmora
