#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/buffer.h"
#include "backtest/event_journal.h"
#include "backtest/meta_table.h"
#include "backtest/price_lookup.h"
#include "backtest/sqlinterface.h"
#include "platform/common.h"
#include "platform/dates.h"

namespace velmora {

// Whether an order can fill at the price: finite and above 0.
bool isFillablePrice(double price);

// Fills the closes of a score window (oldest first) as the batch of last closes does: walking
// back from the newest, a close that is missing or no close takes the last usable one found,
// 1.0 before any.
void fillWindowCloses(std::span<double> closes);

class Engine;

// The account whose store another account shares.
struct SharedStore {
  const Engine& builtOn;
};

// One simulated brokerage account: a price store built from a price cache, a per-day ledger
// ("Dividend", "Deposit", "Cash" and the quantity of every symbol bought) and a trade journal.
// Orders fill at the day's close.
class Engine {
 public:
  // Builds the price store on `dbPath_IN` from the price cache at `csvPath_IN`. Throws what
  // reading the cache throws, after closing the store.
  Engine(const std::string& csvPath_IN, const std::string& dbPath_IN);
  // The same, sharing the rows read from the store with the other accounts built on the same
  // price cache and database.
  Engine(const std::string& csvPath_IN, const std::string& dbPath_IN,
         std::shared_ptr<StoredPrices> prices_IN);
  // Builds the price store on `dbPath_IN` from rows already read, and keeps them in `prices_IN`
  // for the accounts on this store to read their prices from (see ReleaseUnreadRows).
  Engine(std::shared_ptr<const PriceStoreRows> rows_IN, const std::string& dbPath_IN,
         std::shared_ptr<StoredPrices> prices_IN);
  // Another account on the store that `builtOn_IN` has just built: shares its connection, its
  // metadata and its rows without building it again. The tables are then the very ones a
  // rebuild from the same rows would leave. The connection closes with the last account on it.
  explicit Engine(SharedStore builtOn_IN);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  virtual ~Engine() = default;

  virtual Date CurrentDate() const;
  // Adds the amount to "Cash" and to "Deposit"; a negative amount is a withdrawal.
  virtual void Fund(double cashValue_IN);
  // Cash + dividends + held quantities at their last known price in column `index_IN`, at
  // the end of that day; NaN when no epoch carries that day.
  virtual double GetEquity(Date date_IN, int index_IN) const;
  virtual const EventJournal& GetJournal() const;
  // For each symbol, the closes of the N calendar days ending today, oldest first; a day
  // without a usable price repeats the last valid one found walking back (1.0 before any).
  virtual std::vector<std::vector<double>> GetLastNClosePricesBatch(
      const std::vector<std::string>& symbols_IN, int N) const;
  virtual const Buffer& GetBuffer() const;
  virtual std::vector<double> GetPrice(const std::vector<std::string>& symbols_IN, Date date_IN,
                                       int index_IN, PriceMode mode) const;
  // Column `index_IN` of the symbol's price row for the date; NaN when there is no row.
  virtual double GetPrice(const std::string& symbol_IN, Date date_IN, int index_IN,
                          PriceMode mode) const;
  // The close GetPrice gives in either mode for each of the days from `first_IN` on, one per
  // cell of `closes_OUT`.
  void GetDailyCloses(const std::string& symbol_IN, Date first_IN,
                      const DailyCloses& closes_OUT) const;
  // The same, without keeping the symbol's prices when they are not kept yet (see
  // PriceLookup::ScanClosesFrom).
  void ScanDailyCloses(const std::string& symbol_IN, Date first_IN,
                       const DailyCloses& closes_OUT) const;
  // Moves to the next calendar day, opens its epoch and credits the day's dividends into it.
  virtual void IncrementDate();
  // Sells every position; Error_LiquidateFailed when any exit failed.
  virtual Engine_t Liquidate(Logger_t log);
  // Entry and exit refuse a quantity that is negative or not finite as Error_Negative. An entry
  // whose cost passes the cash by at most 1e-9 of the cost buys the units the cash buys.
  virtual Event PositionEntry(const std::string& assetName, double quantity, PriceMode mode,
                              Logger_t log);
  // Sells at the exact day's close.
  virtual Event PositionExit(const std::string& assetName, double quantity, Logger_t log);
  // Sells at the latest usable close on or before the day: the sale of a symbol whose rows have
  // ended. Refused as PositionExit refuses.
  Event DelistingExit(const std::string& assetName, double quantity, Logger_t log);
  // Starts a run: fresh ledger and journal, the start date and the deposit.
  virtual void Refresh(double initialDeposit_IN, Date startDate_IN);
  virtual Date TimestampToDate(std::uint64_t ts) const;

  std::uint64_t DateToTimestamp(Date d) const;
  // The account's price store connection, shared with the accounts built on it.
  const sqlinterface& Store() const { return *m_sqliteDriver; }
  // Lets go of the rows the store was built from, for this account and those on its store: the
  // symbols not looked up by then are read from the store when they are.
  void ReleaseUnreadRows() const { m_prices.sharedPrices()->releaseUnread(); }
  // Whether the store knows any symbol.
  bool HasMetaData() const { return !m_metaData->empty(); }
  // The symbol's first and last date in the store, valid while an account on it lasts; nothing
  // for a symbol the store does not know.
  std::optional<MetaData> FindMetaData(std::string_view symbol) const;
  // Error_TickNotFound for an unknown symbol, else Error_TickNotAvailableAtDate unless the
  // price is finite and above 0.
  Engine_t ValidateSymbolDataIntegrity(const std::string& assetName_IN, double price_IN,
                                       PriceMode mode) const;
  // Buys in list order and stops at the first failure, returning its status.
  Engine_t ProcessOrders(const std::vector<std::string>& assets,
                         const std::vector<double>& quantities, PriceMode mode, Logger_t log);

 private:
  void ReadMetaData();
  Event ExitAtClose(const std::string& assetName, double quantity, PriceMode mode, Logger_t log);

  Date m_currentDate{std::chrono::year{1}, std::chrono::month{1}, std::chrono::day{1}};
  EventJournal m_journal;
  Buffer m_buffer;
  // Read once by the account that built the store, shared by the accounts on it; never null.
  std::shared_ptr<const MetaTable> m_metaData;
  const std::string m_metaTableName = "velmora_core_prices_meta";
  const std::string m_priceTableName = "velmora_core_prices";
  // Never null; shared by the accounts on one store.
  std::shared_ptr<sqlinterface> m_sqliteDriver;
  PriceLookup m_prices;
  // Set by Refresh: from then on epoch i is the i-th day after the start date.
  bool m_runStarted = false;
};

}  // namespace velmora
