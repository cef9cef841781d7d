/*
 * Runs a simulated trading account over a day-by-day ledger. Refresh clears the ledger and
 * journal, opens the start date's epoch and funds Cash and Deposit. Each IncrementDate then opens
 * the next day's epoch and credits dividends on the holdings carried into it. PositionEntry and
 * the exits trade at a close read from the stored prices; they check metadata, price, quantity and
 * cash or holding before moving units and cash together and recording the trade in the journal.
 * GetEquity values one epoch from Cash, Dividend and each positive holding at its last known
 * price, and every price read releases the thread's collected query rows afterwards.
 */
#include "backtest/engine.h"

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

constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t SECONDS_PER_DAY = 86400;

const std::string CASH = "Cash";
const std::string DEPOSIT = "Deposit";
const std::string DIVIDEND = "Dividend";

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

// Orders sized on the whole cash can cost one rounding step more than it.
constexpr double ROUNDING_SHARE = 1e-9;

bool isRoundingShortfall(double cost, double cash) {
  return std::isfinite(cost) && cost - cash <= ROUNDING_SHARE * cost;
}

// The most units at `price` whose cost stays within `cash`.
double unitsAffordable(double cash, double price) {
  // Starts from the quotient and steps down one representable value at a time until the product no
  // longer exceeds cash, since cash / price times price can round just above cash.
  double units = cash / price;
  while (units > 0 && price * units > cash) {
    units = std::nextafter(units, 0.0);
  }
  return units;
}

// Refuses an order whose quantity is negative or not finite, with the Negative line.
Event refuseQuantity(Event& event, std::string_view operation, bool logging) {
  // A NaN or infinite quantity is reported with the same Negative status as a negative one.
  event.status = Engine_t::Error_Negative;
  if (logging) {
    logLine(orderLine(operation, "Negative", event.date, event.asset) +
            " Qty=" + formatNumber(event.quantity));
  }
  return event;
}

}  // namespace

bool isFillablePrice(double price) {
  return isUsablePrice(price);
}

// Walks from the newest close back to the oldest, replacing each unusable close with the nearest
// later usable one, or with 1.0 when none follows: [NaN, 5, NaN] becomes [5, 5, 1].
void fillWindowCloses(std::span<double> closes) {
  double lastValidPrice = -1.0;
  for (auto price = closes.rbegin(); price != closes.rend(); ++price) {
    if (!isUsablePrice(*price)) {
      *price = lastValidPrice > 0 ? lastValidPrice : 1.0;
    } else {
      lastValidPrice = *price;
    }
  }
}

Engine::Engine(const std::string& csvPath_IN, const std::string& dbPath_IN)
    : Engine(csvPath_IN, dbPath_IN, std::make_shared<StoredPrices>()) {}

Engine::Engine(const std::string& csvPath_IN, const std::string& dbPath_IN,
               std::shared_ptr<StoredPrices> prices_IN)
    : m_sqliteDriver(std::make_shared<sqlinterface>()),
      m_prices(*m_sqliteDriver, m_priceTableName, std::move(prices_IN)) {
  buildPriceStore(*m_sqliteDriver, dbPath_IN, csvPath_IN, m_priceTableName, m_metaTableName);
  ReadMetaData();
}

Engine::Engine(std::shared_ptr<const PriceStoreRows> rows_IN, const std::string& dbPath_IN,
               std::shared_ptr<StoredPrices> prices_IN)
    : m_sqliteDriver(std::make_shared<sqlinterface>()),
      m_prices(*m_sqliteDriver, m_priceTableName, std::move(prices_IN)) {
  // The rows are kept in memory for price reads only when every one of them was stored.
  const bool allStored =
      buildPriceStore(*m_sqliteDriver, dbPath_IN, *rows_IN, m_priceTableName, m_metaTableName);
  ReadMetaData();
  if (allStored) {
    m_prices.KeepRows(std::move(rows_IN));
  }
}

// Shares another engine's metadata, driver and stored prices without building anything; the ledger
// and journal are not shared.
Engine::Engine(SharedStore builtOn_IN)
    : m_metaData(builtOn_IN.builtOn.m_metaData),
      m_sqliteDriver(builtOn_IN.builtOn.m_sqliteDriver),
      m_prices(*m_sqliteDriver, m_priceTableName, builtOn_IN.builtOn.m_prices.sharedPrices()) {}

void Engine::ReadMetaData() {
  m_metaData = std::make_shared<const MetaTable>(readMetaTable(*m_sqliteDriver, m_metaTableName));
}

Date Engine::CurrentDate() const {
  return m_currentDate;
}

void Engine::Fund(double cashValue_IN) {
  // Deposit accumulates only funding, so it stays apart from the Cash that trades spend.
  m_buffer.Adjust(CASH, cashValue_IN);
  m_buffer.Adjust(DEPOSIT, cashValue_IN);
}

double Engine::GetEquity(Date date_IN, int index_IN) const {
  const std::uint64_t timestamp = DateToTimestamp(date_IN);
  const std::uint64_t epochs = m_buffer.Epoch();
  std::uint64_t epoch = epochs;
  if (m_runStarted) {
    // Epochs are consecutive days from the start, so the day's epoch is found by arithmetic.
    const std::uint64_t offset = timestamp - m_buffer.GetTimestamp(0);
    if (offset % SECONDS_PER_DAY == 0 && offset / SECONDS_PER_DAY < epochs) {
      epoch = offset / SECONDS_PER_DAY;
    }
  } else {
    // Before Refresh has run, the epoch is found by an exact timestamp match.
    for (std::uint64_t i = 0; i < epochs; ++i) {
      if (m_buffer.GetTimestamp(i) == timestamp) {
        epoch = i;
        break;
      }
    }
  }
  // A date with no epoch gives NaN rather than a partial value.
  if (epoch == epochs) {
    return QUIET_NAN;
  }
  const auto valueAt = [&](const std::string& name) {
    const std::optional<std::uint64_t> row = m_buffer.Row(name);
    checkIndex(0, row ? 1 : 0);  // an untracked name has no value to read
    return m_buffer.Value(*row, epoch);
  };
  // Deposit is left out because it only records funding that Cash already holds.
  double equity = valueAt(CASH) + valueAt(DIVIDEND);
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
    // A holding without any known price adds nothing rather than turning the total into NaN.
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
  // An N of zero or less asks for no closes.
  const std::size_t count = N > 0 ? static_cast<std::size_t>(N) : 0;
  for (const std::string& symbol : symbols_IN) {
    std::vector<double> closes = m_prices.LastKnownClosesBackwards(symbol, m_currentDate, count);
    // Closes arrive newest first and are turned oldest first before the gaps are filled.
    std::reverse(closes.begin(), closes.end());
    fillWindowCloses(closes);
    batch.push_back(std::move(closes));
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
  const double price = m_prices.Price(symbol_IN, date_IN, index_IN, mode);
  releaseCollectedRows();
  return price;
}

void Engine::GetDailyCloses(const std::string& symbol_IN, Date first_IN,
                            const DailyCloses& closes_OUT) const {
  m_prices.ClosesFrom(symbol_IN, first_IN, closes_OUT);
  releaseCollectedRows();
}

void Engine::ScanDailyCloses(const std::string& symbol_IN, Date first_IN,
                             const DailyCloses& closes_OUT) const {
  m_prices.ScanClosesFrom(symbol_IN, first_IN, closes_OUT);
  releaseCollectedRows();
}

void Engine::IncrementDate() {
  m_currentDate = Date{std::chrono::sys_days{m_currentDate} + std::chrono::days{1}};
  m_buffer.Step(DateToTimestamp(m_currentDate));
  // A dividend belongs to its ex-date: the day's close no longer holds it.
  const std::vector<std::string>& names = m_buffer.Names();
  const std::uint64_t newest = m_buffer.Epoch() - 1;
  for (std::uint64_t row = 0; row < names.size(); ++row) {
    const std::string& name = names[row];
    if (isAccountEntity(name)) {
      continue;
    }
    // Only holdings carried into the new day are checked, and only a dividend dated exactly this
    // day counts. It goes to the Dividend row, not to Cash: 10 units paid 0.5 add 5.0.
    const double quantity = m_buffer.Value(row, newest);
    if (!(quantity > 0)) {
      continue;
    }
    const double dividend = GetPrice(name, m_currentDate, price_column::DIVIDEND, PriceMode::Exact);
    if (std::isfinite(dividend) && dividend > 0) {
      m_buffer.Adjust(DIVIDEND, quantity * dividend);
    }
  }
}

Engine_t Engine::Liquidate(Logger_t log) {
  Engine_t result = Engine_t::Success;
  for (const std::string& name : m_buffer.Entities()) {
    if (isAccountEntity(name) || !(m_buffer.Level(name) > 0)) {
      continue;
    }
    // The exit always logs its own refusal lines; log only controls the Sell event line. A failed
    // sale does not stop the others, and the whole call then reports Error_LiquidateFailed.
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
  // A NaN quantity is not below zero, so it passes here and is refused after the price check.
  if (quantity < 0) {
    return refuseQuantity(event, "PositionEntry", logging);
  }
  const double price = GetPrice(assetName, m_currentDate, price_column::CLOSE, mode);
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
  double cost = price * quantity;
  const double cash = m_buffer.Level(CASH);
  // A cost that exceeds cash only by rounding is cut to the most units the cash covers, and the
  // event reports the reduced quantity. A larger gap falls through to TooPoor.
  if (cost > cash && isRoundingShortfall(cost, cash)) {
    quantity = unitsAffordable(cash, price);
    cost = price * quantity;
    event.quantity = quantity;
    event.quantityRemaining = quantity;
  }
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
  // The symbol gets a ledger row on its first purchase; units and cash then move in the same
  // epoch.
  if (m_buffer.Exists(assetName) != CheckKey_t::Ok) {
    m_buffer.Track(assetName);
  }
  m_buffer.Adjust(assetName, quantity);
  m_buffer.Adjust(CASH, -cost);
  m_journal.AddEvent(Engine_t::Success, assetName, quantity, price, date);
  event.price = price;
  return event;
}

Event Engine::PositionExit(const std::string& assetName, double quantity, Logger_t log) {
  // A normal exit needs a close on the current day itself.
  return ExitAtClose(assetName, quantity, PriceMode::Exact, log);
}

Event Engine::DelistingExit(const std::string& assetName, double quantity, Logger_t log) {
  // A delisted holding may sell at its last known close when the current day has none.
  return ExitAtClose(assetName, quantity, PriceMode::LastKnown, log);
}

Event Engine::ExitAtClose(const std::string& assetName, double quantity, PriceMode mode,
                          Logger_t log) {
  const std::string date = toIsoString(m_currentDate);
  Event event(assetName, quantity, date, 0, Engine_t::Success);
  const bool logging = log == Logger_t::on;
  if (quantity < 0) {
    return refuseQuantity(event, "PositionExit", logging);
  }
  // Selling requires a ledger row for the symbol, and this is checked before any price is read.
  if (m_buffer.Exists(assetName) != CheckKey_t::Ok) {
    event.status = Engine_t::Error_TickNotFound;
    if (logging) {
      logLine(orderLine("PositionExit", "TickNotFound", date, assetName) +
              " Qty=" + formatNumber(quantity));
    }
    return event;
  }
  const double price = GetPrice(assetName, m_currentDate, price_column::CLOSE, mode);
  const Engine_t integrity = ValidateSymbolDataIntegrity(assetName, price, mode);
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
  // Selling more than is held is refused as TooPoor, and the ledger is left unchanged.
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
  m_buffer.Adjust(CASH, price * quantity);
  m_journal.MatchSellFIFO(assetName, quantity, price, date);
  event.price = price;
  return event;
}

void Engine::Refresh(double initialDeposit_IN, Date startDate_IN) {
  m_buffer = Buffer();
  m_journal = EventJournal();
  m_currentDate = startDate_IN;
  // The start epoch is opened before tracking, so Track does not open its own epoch at timestamp
  // 0. The account rows then take rows 0, 1 and 2.
  m_buffer.Step(DateToTimestamp(startDate_IN));
  m_buffer.Track(DIVIDEND);
  m_buffer.Track(DEPOSIT);
  m_buffer.Track(CASH);
  Fund(initialDeposit_IN);
  // From here on, GetEquity locates epochs by day arithmetic.
  m_runStarted = true;
}

Date Engine::TimestampToDate(std::uint64_t ts) const {
  return fromUnixSeconds(static_cast<std::int64_t>(ts));
}

std::uint64_t Engine::DateToTimestamp(Date d) const {
  return static_cast<std::uint64_t>(toUnixSeconds(d));
}

std::optional<MetaData> Engine::FindMetaData(std::string_view symbol) const {
  return m_metaData->find(symbol);
}

Engine_t Engine::ValidateSymbolDataIntegrity(const std::string& assetName_IN, double price_IN,
                                             PriceMode /*mode*/) const {
  if (!m_metaData->find(assetName_IN)) {
    return Engine_t::Error_TickNotFound;
  }
  if (!isFillablePrice(price_IN)) {
    return Engine_t::Error_TickNotAvailableAtDate;
  }
  return Engine_t::Success;
}

Engine_t Engine::ProcessOrders(const std::vector<std::string>& assets,
                               const std::vector<double>& quantities, PriceMode mode,
                               Logger_t log) {
  // Mismatched lists place no order at all.
  if (assets.size() != quantities.size()) {
    return Engine_t::Error_List;
  }
  for (std::size_t i = 0; i < assets.size(); ++i) {
    // Orders run in list order and stop at the first failure, whose status is returned; earlier
    // purchases stay in place.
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
