#include "backtest/engine.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "platform/errors.h"
#include "platform/log.h"
#include "platform/text.h"

namespace velmora {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kSecondsPerDay = 86400;
constexpr std::size_t kPriceColumns = PriceRow::kFieldCount;

const std::string kCash = "Cash";
const std::string kDeposit = "Deposit";
const std::string kDividend = "Dividend";

// "YYYY-MM-DD" of a date, formatted without allocating.
class IsoDate {
 public:
  explicit IsoDate(Date date) {
    const int year = static_cast<int>(date.year());
    const unsigned month = static_cast<unsigned>(date.month());
    const unsigned day = static_cast<unsigned>(date.day());
    if (year >= 0 && year <= 9999) {
      writeDigits(0, static_cast<unsigned>(year), 4);
      m_text[4] = '-';
      writeDigits(5, month, 2);
      m_text[7] = '-';
      writeDigits(8, day, 2);
      m_length = 10;
    } else {
      m_length = static_cast<std::size_t>(
          std::snprintf(m_text.data(), m_text.size(), "%04d-%02u-%02u", year, month, day));
    }
  }

  std::string_view text() const { return {m_text.data(), m_length}; }

 private:
  void writeDigits(std::size_t at, unsigned value, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) {
      m_text[at + i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  }

  std::array<char, 24> m_text{};
  std::size_t m_length = 0;
};

void bindText(sqlite3_stmt* statement, int position, std::string_view text) {
  sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Resets a statement when the lookup leaves, so that no read stays open on the store.
class StatementReset {
 public:
  explicit StatementReset(sqlite3_stmt* statement) : m_statement(statement) {}
  StatementReset(const StatementReset&) = delete;
  StatementReset& operator=(const StatementReset&) = delete;
  ~StatementReset() { sqlite3_reset(m_statement); }

 private:
  sqlite3_stmt* m_statement;
};

// Readers release the thread's collected rows after reading.
void releaseCollectedRows() {
  if (sqlite_query::size != 0) {
    free_sqlite_query();
  }
}

std::string orderLine(std::string_view operation, std::string_view outcome, const std::string& date,
                      const std::string& asset) {
  std::string line;
  line.reserve(96);
  line.append("[").append(operation).append("] ").append(outcome).append(": Date=");
  line.append(date).append(" Asset=").append(asset);
  return line;
}

// Refuses an order whose quantity is negative or not finite, with the Negative line.
Event refuseQuantity(Event& event, std::string_view operation, bool logging) {
  event.status = Engine_t::Error_Negative;
  if (logging) {
    logLine(orderLine(operation, "Negative", event.date, event.asset) +
            " Qty=" + formatNumber(event.quantity));
  }
  return event;
}

}  // namespace

Engine::Engine(const std::string& csvPath_IN, const std::string& dbPath_IN) {
  buildPriceStore(m_sqliteDriver, dbPath_IN, csvPath_IN, m_priceTableName, m_metaTableName);
  m_sqliteDriver.Exec("SELECT * FROM " + m_metaTableName + ";");
  for (const sqlite_query& row : g_sqliteQuery) {
    checkIndex(2, row.memadrs.size());
    m_metaData.insert_or_assign(row.memadrs[0],
                                MetaData{row.memadrs[0], row.memadrs[1], row.memadrs[2]});
  }
  free_sqlite_query();

  const std::array<std::string, PriceRow::kFieldCount> columnNames = {
      "symbol",   "date",  "open",    "high",    "low",    "close",    "volume",
      "dividend", "split", "adjopen", "adjhigh", "adjlow", "adjclose", "adjvolume"};
  for (std::size_t column = 0; column < columnNames.size(); ++column) {
    const std::string lookup =
        "SELECT " + columnNames[column] + " FROM " + m_priceTableName + " WHERE symbol = ? AND ";
    // Of several rows of one symbol and date, every lookup takes the first in file order.
    m_exactPrice[column] = m_sqliteDriver.Prepare(lookup + "date = ? ORDER BY rowid LIMIT 1;");
    m_lastKnownPrice[column] =
        m_sqliteDriver.Prepare(lookup + "date <= ? ORDER BY date DESC, rowid ASC LIMIT 1;");
  }
  m_closesUpTo = m_sqliteDriver.Prepare("SELECT date, close FROM " + m_priceTableName +
                                        " WHERE symbol = ? AND date <= ? "
                                        "ORDER BY date DESC, rowid ASC;");
}

Date Engine::CurrentDate() const {
  return m_currentDate;
}

void Engine::Fund(double cashValue_IN) {
  m_buffer.Adjust(kCash, cashValue_IN);
  m_buffer.Adjust(kDeposit, cashValue_IN);
}

double Engine::GetEquity(Date date_IN, int index_IN) const {
  const std::uint64_t timestamp = DateToTimestamp(date_IN);
  const std::uint64_t epochs = m_buffer.Epoch();
  std::uint64_t epoch = epochs;
  if (m_runStarted) {
    // Epochs are consecutive days from the start, so the day's epoch is found by arithmetic.
    const std::uint64_t offset = timestamp - m_buffer.GetTimestamp(0);
    if (offset % kSecondsPerDay == 0 && offset / kSecondsPerDay < epochs) {
      epoch = offset / kSecondsPerDay;
    }
  } else {
    for (std::uint64_t i = 0; i < epochs; ++i) {
      if (m_buffer.GetTimestamp(i) == timestamp) {
        epoch = i;
        break;
      }
    }
  }
  if (epoch == epochs) {
    return kNaN;
  }
  const auto valueAt = [&](const std::string& name) {
    const std::optional<std::uint64_t> row = m_buffer.Row(name);
    checkIndex(0, row ? 1 : 0);  // an untracked name has no value to read
    return m_buffer.Value(*row, epoch);
  };
  double equity = valueAt(kCash) + valueAt(kDividend);
  const std::vector<std::string>& names = m_buffer.Names();
  for (std::uint64_t row = 0; row < names.size(); ++row) {
    const std::string& name = names[row];
    if (isAccountEntity(name)) {
      continue;
    }
    const double quantity = m_buffer.Value(row, epoch);
    if (!(quantity > 0)) {
      continue;
    }
    const double price = GetPrice(name, date_IN, index_IN, PriceMode::LastKnown);
    if (!std::isnan(price)) {
      equity += quantity * price;
    }
  }
  return equity;
}

const EventJournal& Engine::GetJournal() const {
  return m_journal;
}

std::vector<std::vector<double>> Engine::GetLastNClosePricesBatch(
    const std::vector<std::string>& symbols_IN, int N) const {
  std::vector<std::vector<double>> batch;
  batch.reserve(symbols_IN.size());
  const std::size_t count = N > 0 ? static_cast<std::size_t>(N) : 0;
  const IsoDate today(m_currentDate);
  for (const std::string& symbol : symbols_IN) {
    std::vector<double>& closes = batch.emplace_back();
    closes.reserve(count);
    if (count == 0) {
      continue;
    }
    // One descending walk over the symbol's rows up to today: the row for day d is the first
    // row dated on or before d, as the single last-known lookup picks it.
    bool haveRow = false;
    if (m_closesUpTo != nullptr) {
      m_sqliteDriver.BeginLookups();
      bindText(m_closesUpTo, 1, symbol);
      bindText(m_closesUpTo, 2, today.text());
      haveRow = sqlite3_step(m_closesUpTo) == SQLITE_ROW;
    }
    const StatementReset reset(m_closesUpTo);
    double rowClose = kNaN;
    bool rowCloseRead = false;
    double lastValidPrice = -1.0;
    std::chrono::sys_days day{m_currentDate};
    for (std::size_t k = 0; k < count; ++k, --day) {
      const IsoDate dayText{Date{day}};
      while (haveRow) {
        const auto* rowDate = reinterpret_cast<const char*>(sqlite3_column_text(m_closesUpTo, 0));
        const std::string_view rowDateText(
            rowDate != nullptr ? rowDate : "",
            static_cast<std::size_t>(sqlite3_column_bytes(m_closesUpTo, 0)));
        if (rowDateText <= dayText.text()) {
          break;
        }
        haveRow = sqlite3_step(m_closesUpTo) == SQLITE_ROW;
        rowCloseRead = false;
      }
      double price = kNaN;
      if (haveRow) {
        if (!rowCloseRead) {
          rowClose = columnNumber(m_closesUpTo, 1);
          rowCloseRead = true;
        }
        price = rowClose;
      }
      if (std::isnan(price) || price < 0) {
        closes.push_back(lastValidPrice > 0 ? lastValidPrice : 1.0);
      } else {
        closes.push_back(price);
        lastValidPrice = price;
      }
    }
    std::reverse(closes.begin(), closes.end());
  }
  releaseCollectedRows();
  return batch;
}

const Buffer& Engine::GetBuffer() const {
  return m_buffer;
}

std::vector<double> Engine::GetPrice(const std::vector<std::string>& symbols_IN, Date date_IN,
                                     int index_IN, PriceMode mode) const {
  std::vector<double> prices;
  prices.reserve(symbols_IN.size());
  for (const std::string& symbol : symbols_IN) {
    prices.push_back(GetPrice(symbol, date_IN, index_IN, mode));
  }
  return prices;
}

double Engine::GetPrice(const std::string& symbol_IN, Date date_IN, int index_IN,
                        PriceMode mode) const {
  // A column outside the row still looks the row up: only a found row makes it an error.
  const bool validColumn = index_IN >= 0 && static_cast<std::size_t>(index_IN) < kPriceColumns;
  const std::size_t column = validColumn ? static_cast<std::size_t>(index_IN) : 0;
  sqlite3_stmt* const statement =
      mode == PriceMode::Exact ? m_exactPrice[column] : m_lastKnownPrice[column];
  double price = kNaN;
  if (statement != nullptr) {
    m_sqliteDriver.BeginLookups();
    const IsoDate date(date_IN);
    bindText(statement, 1, symbol_IN);
    bindText(statement, 2, date.text());
    const StatementReset reset(statement);
    if (sqlite3_step(statement) == SQLITE_ROW) {
      checkIndex(static_cast<std::size_t>(index_IN), kPriceColumns);
      price = columnNumber(statement, 0);
    }
  }
  releaseCollectedRows();
  return price;
}

void Engine::IncrementDate() {
  m_currentDate = Date{std::chrono::sys_days{m_currentDate} + std::chrono::days{1}};
  for (const std::string& name : m_buffer.Entities()) {
    if (isAccountEntity(name)) {
      continue;
    }
    const double quantity = m_buffer.Level(name);
    if (!(quantity > 0)) {
      continue;
    }
    const double dividend =
        GetPrice(name, m_currentDate, price_column::kDividend, PriceMode::Exact);
    if (dividend > 0) {
      m_buffer.Adjust(kDividend, quantity * dividend);
    }
  }
  m_buffer.Step(DateToTimestamp(m_currentDate));
}

Engine_t Engine::Liquidate(Logger_t log) {
  Engine_t result = Engine_t::Success;
  for (const std::string& name : m_buffer.Entities()) {
    if (isAccountEntity(name) || !(m_buffer.Level(name) > 0)) {
      continue;
    }
    const Event exit = PositionExit(name, m_buffer.Level(name), Logger_t::on);
    if (log == Logger_t::on) {
      EventLogger(exit, toIsoString(m_currentDate), "Sell");
    }
    if (exit.status != Engine_t::Success) {
      result = Engine_t::Error_LiquidateFailed;
    }
  }
  return result;
}

Event Engine::PositionEntry(const std::string& assetName, double quantity, PriceMode mode,
                            Logger_t log) {
  const std::string date = toIsoString(m_currentDate);
  Event event(assetName, quantity, date, 0, Engine_t::Success);
  const bool logging = log == Logger_t::on;
  if (quantity < 0) {
    return refuseQuantity(event, "PositionEntry", logging);
  }
  const double price = GetPrice(assetName, m_currentDate, price_column::kClose, mode);
  const Engine_t integrity = ValidateSymbolDataIntegrity(assetName, price, mode);
  if (integrity != Engine_t::Success) {
    event.status = integrity;
    if (logging) {
      logLine(orderLine("PositionEntry", "Integrity", date, assetName) +
              " Price=" + formatNumber(price) + " Status=" + std::string(toString(integrity)));
    }
    return event;
  }
  if (!std::isfinite(quantity)) {
    return refuseQuantity(event, "PositionEntry", logging);
  }
  const double cost = price * quantity;
  const double cash = m_buffer.Level(kCash);
  if (cost > cash) {
    event.status = Engine_t::Error_TooPoor;
    if (logging) {
      logLine(orderLine("PositionEntry", "TooPoor", date, assetName) +
              " Qty=" + formatNumber(quantity) + " Price=" + formatNumber(price) +
              " Cost=" + formatNumber(cost) + " Cash=" + formatNumber(cash) +
              " Shortfall=" + formatNumber(cost - cash));
    }
    return event;
  }
  if (m_buffer.Exists(assetName) != CheckKey_t::Ok) {
    m_buffer.Track(assetName);
  }
  m_buffer.Adjust(assetName, quantity);
  m_buffer.Adjust(kCash, -cost);
  m_journal.AddEvent(Engine_t::Success, assetName, quantity, price, date);
  event.price = price;
  return event;
}

Event Engine::PositionExit(const std::string& assetName, double quantity, Logger_t log) {
  const std::string date = toIsoString(m_currentDate);
  Event event(assetName, quantity, date, 0, Engine_t::Success);
  const bool logging = log == Logger_t::on;
  if (quantity < 0) {
    return refuseQuantity(event, "PositionExit", logging);
  }
  if (m_buffer.Exists(assetName) != CheckKey_t::Ok) {
    event.status = Engine_t::Error_TickNotFound;
    if (logging) {
      logLine(orderLine("PositionExit", "TickNotFound", date, assetName) +
              " Qty=" + formatNumber(quantity));
    }
    return event;
  }
  const double price = GetPrice(assetName, m_currentDate, price_column::kClose, PriceMode::Exact);
  const Engine_t integrity = ValidateSymbolDataIntegrity(assetName, price, PriceMode::Exact);
  if (integrity != Engine_t::Success) {
    event.status = integrity;
    if (logging) {
      logLine(orderLine("PositionExit", "Integrity", date, assetName) +
              " Price=" + formatNumber(price) + " Status=" + std::string(toString(integrity)));
    }
    return event;
  }
  if (!std::isfinite(quantity)) {
    return refuseQuantity(event, "PositionExit", logging);
  }
  const double held = m_buffer.Level(assetName);
  if (quantity > held) {
    event.status = Engine_t::Error_TooPoor;
    if (logging) {
      logLine(orderLine("PositionExit", "TooPoor", date, assetName) +
              " Qty=" + formatNumber(quantity) + " Held=" + formatNumber(held) +
              " Shortfall=" + formatNumber(quantity - held));
    }
    return event;
  }
  m_buffer.Adjust(assetName, -quantity);
  m_buffer.Adjust(kCash, price * quantity);
  m_journal.MatchSellFIFO(assetName, quantity, price, date);
  event.price = price;
  return event;
}

void Engine::Refresh(double initialDeposit_IN, Date startDate_IN) {
  m_buffer = Buffer();
  m_journal = EventJournal();
  m_currentDate = startDate_IN;
  m_buffer.Step(DateToTimestamp(startDate_IN));
  m_buffer.Track(kDividend);
  m_buffer.Track(kDeposit);
  m_buffer.Track(kCash);
  Fund(initialDeposit_IN);
  m_runStarted = true;
}

Date Engine::TimestampToDate(std::uint64_t ts) const {
  return fromUnixSeconds(static_cast<std::int64_t>(ts));
}

std::uint64_t Engine::DateToTimestamp(Date d) const {
  return static_cast<std::uint64_t>(toUnixSeconds(d));
}

Engine_t Engine::ValidateSymbolDataIntegrity(const std::string& assetName_IN, double price_IN,
                                             PriceMode /*mode*/) const {
  if (!m_metaData.contains(assetName_IN)) {
    return Engine_t::Error_TickNotFound;
  }
  // A price of 0, below 0 or not finite is no price an order can fill at.
  if (!(std::isfinite(price_IN) && price_IN > 0)) {
    return Engine_t::Error_TickNotAvailableAtDate;
  }
  return Engine_t::Success;
}

Engine_t Engine::ProcessOrders(const std::vector<std::string>& assets,
                               const std::vector<double>& quantities, PriceMode mode,
                               Logger_t log) {
  if (assets.size() != quantities.size()) {
    return Engine_t::Error_List;
  }
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const Event entry = PositionEntry(assets[i], quantities[i], mode, Logger_t::on);
    if (log == Logger_t::on) {
      EventLogger(entry, toIsoString(m_currentDate), "Buy");
    }
    if (entry.status != Engine_t::Success) {
      return entry.status;
    }
  }
  return Engine_t::Success;
}

}  // namespace velmora

std::size_t std::hash<velmora::MetaData>::operator()(const velmora::MetaData& meta) const noexcept {
  const std::hash<std::string> hashText;
  std::size_t seed = hashText(meta.tickName);
  for (const std::string* text : {&meta.beginDate, &meta.endDate}) {
    seed ^= hashText(*text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
