#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common.h"
#include "platform/dates.h"
#include "platform/json.h"

namespace velmora {

// One sell allocation against one buy.
struct Match {
  double sellPrice = 0.0;
  double matchedQuantity = 0.0;
  std::string sellDate;  // "YYYY-MM-DD"

  bool operator==(const Match&) const = default;
};

// One order; the journal keeps the filled buys.
struct Event {
  double quantity = 0.0;
  double quantityRemaining = 0.0;  // units of a buy not yet matched by sells
  double price = std::numeric_limits<double>::quiet_NaN();  // NaN until filled
  std::string asset;
  std::string date;  // "YYYY-MM-DD"
  std::uint32_t tradeID = 0;
  Engine_t status = Engine_t::Success;
  std::vector<Match> sellMatches;

  Event() = default;
  Event(std::string asset_IN, double qty_IN, std::string date_IN, std::uint32_t id_IN,
        Engine_t status_IN);

  bool IsOpen() const { return quantity > 0 && quantityRemaining > 0; }
  bool IsClosed() const { return quantity > 0 && quantityRemaining == 0 && !sellMatches.empty(); }

  bool operator==(const Event&) const = default;
};

// Profit figures of the matched buy-sell pairs. Wins and losses count matches; open and
// closed count buys.
struct EventAnalytics {
  double totalWin = 0.0;
  double totalLoss = 0.0;
  double averageWin = 0.0;
  double averageLoss = 0.0;
  double averageHoldingDays = 0.0;
  std::int32_t open = 0;
  std::int32_t closed = 0;
  std::int32_t wins = 0;
  std::int32_t losses = 0;

  bool operator==(const EventAnalytics&) const = default;
};

// The filled buys of one account run, with sells matched first in, first out.
class EventJournal {
 public:
  EventJournal() = default;
  EventJournal(const EventJournal&) = default;
  EventJournal(EventJournal&&) = default;
  EventJournal& operator=(const EventJournal&) = default;
  EventJournal& operator=(EventJournal&&) = default;
  virtual ~EventJournal() = default;

  virtual void AddEvent(Engine_t status, const std::string& asset, double quantity, double price,
                        const std::string& date);
  // Allocates a sell to the open buys of the asset, oldest first; warns about any rest.
  virtual void MatchSellFIFO(const std::string& assetName, double quantity, double sellPrice,
                             const std::string& currentDateString);
  virtual EventAnalytics GenerateAnalytics() const;
  virtual const std::vector<Event>& Events() const { return m_events; }

  // Reads "YYYY-MM-DD"; throws DateError for other text.
  static Date ParseDate(const std::string& dateStr);

 private:
  std::vector<Event> m_events;
  std::uint32_t m_nextTradeID = 1;
};

// Writes the trade line of an order; `side` is "Buy" or "Sell".
void EventLogger(const Event& ev, const std::string& currentDateStr, std::string_view side);

// The order as a JSON object; a NaN price stays a NaN number.
Json EventToJSON(const Event& ev);

// Appends the text toJsonText gives for EventToJSON(ev).
void appendEventJson(std::string& out, const Event& ev);

}  // namespace velmora

template <>
struct std::hash<velmora::Match> {
  std::size_t operator()(const velmora::Match& match) const noexcept;
};

template <>
struct std::hash<velmora::Event> {
  std::size_t operator()(const velmora::Event& event) const noexcept;
};

template <>
struct std::hash<velmora::EventAnalytics> {
  std::size_t operator()(const velmora::EventAnalytics& analytics) const noexcept;
};
