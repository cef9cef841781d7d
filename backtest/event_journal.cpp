/*
 * Keeps the filled buys of a run in the order they were added, each with a trade ID one above the
 * last, and allocates each sell across the asset's open buys oldest first by lowering their
 * remaining quantity and attaching a match. GenerateAnalytics reads those matches back, so its
 * figures only cover sells matched before it is called. The rest formats events as trade log lines
 * and as JSON, once as a Json object and once written straight as text with keys in ascending
 * order. The std::hash specializations fold in every field that the defaulted equality compares.
 */
#include "backtest/event_journal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/errors.h"
#include "platform/log.h"
#include "platform/text.h"

namespace velmora {

// The remaining quantity starts equal to the full quantity, so a buy with a quantity above 0 is
// open from the moment it is made.
Event::Event(std::string asset_IN, double qty_IN, std::string date_IN, std::uint32_t id_IN,
             Engine_t status_IN)
    : quantity(qty_IN),
      quantityRemaining(qty_IN),
      asset(std::move(asset_IN)),
      date(std::move(date_IN)),
      tradeID(id_IN),
      status(status_IN) {}

void EventJournal::AddEvent(Engine_t status, const std::string& asset, double quantity,
                            double price, const std::string& date) {
  // The ID is taken from the journal's counter, which starts at 1 and rises by one for every added
  // event.
  Event event(asset, quantity, date, m_nextTradeID, status);
  event.price = price;
  m_events.push_back(std::move(event));
  ++m_nextTradeID;
}

void EventJournal::MatchSellFIFO(const std::string& assetName, double quantity, double sellPrice,
                                 const std::string& currentDateString) {
  double left = quantity;
  // Events sit in the order they were added, so this walk matches first in, first out. Example:
  // buys of 5 and 10 and a sell of 8 give a match of 5 (remaining 0) and then a match of 3
  // (remaining 7).
  for (Event& event : m_events) {
    if (event.asset != assetName || !event.IsOpen()) {
      continue;
    }
    const double matched = std::min(event.quantityRemaining, left);
    event.sellMatches.push_back(Match{sellPrice, matched, currentDateString});
    event.quantityRemaining -= matched;
    left -= matched;
    // Written as a negated comparison, so a NaN rest also ends the walk.
    if (!(left > 0)) {
      break;
    }
  }
  // Only a warning: the matches already made stay, and nothing records the rest.
  if (left > 0) {
    logLine("[EventJournal] WARNING: Unmatched sell quantity " + formatNumber(left) + " for " +
            assetName);
  }
}

Date EventJournal::ParseDate(const std::string& dateStr) {
  return parseIsoDate(dateStr);
}

namespace {

// Whole days from the buy to the sell; 0 when either date does not parse.
double holdingDays(const std::string& buyDate, const std::string& sellDate) {
  try {
    // Converting to sys_days makes the subtraction a count of whole days, negative when the sell
    // date comes before the buy date.
    const auto from = std::chrono::sys_days{EventJournal::ParseDate(buyDate)};
    const auto to = std::chrono::sys_days{EventJournal::ParseDate(sellDate)};
    return static_cast<double>((to - from).count());
  } catch (const DateError&) {
    return 0.0;
  }
}

std::string formatted(const char* pattern, auto... arguments) {
  // A null buffer of size 0 makes snprintf return the length without writing anything. The second
  // call is given size + 1 because std::string keeps room for the terminating NUL at
  // data()[size()].
  const int length = std::snprintf(nullptr, 0, pattern, arguments...);
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, pattern, arguments...);
  return text;
}

void combineHash(std::size_t& seed, std::size_t value) {
  // Mixes shifted copies of the seed into each value, so the same values in another order give
  // another hash.
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

EventAnalytics EventJournal::GenerateAnalytics() const {
  EventAnalytics analytics;
  double totalHoldingDays = 0.0;
  std::size_t matchCount = 0;
  for (const Event& event : m_events) {
    // Events whose quantity is 0, negative or NaN are left out of every count and total.
    if (!(event.quantity > 0)) {
      continue;
    }
    if (event.IsOpen()) {
      ++analytics.open;
    }
    for (const Match& match : event.sellMatches) {
      // Example: a buy filled at 10, with 3 sold at 12, gives +6, a win. A match with a P&L of
      // exactly 0 counts as neither a win nor a loss, but its days still enter the holding
      // average.
      const double pnl = (match.sellPrice - event.price) * match.matchedQuantity;
      if (pnl > 0) {
        ++analytics.wins;
        analytics.totalWin += pnl;
      } else if (pnl < 0) {
        ++analytics.losses;
        analytics.totalLoss += pnl;
      }
      totalHoldingDays += holdingDays(event.date, match.sellDate);
      ++matchCount;
    }
    // Closed needs a remaining quantity of exactly 0 and at least one match.
    if (event.IsClosed()) {
      ++analytics.closed;
    }
  }
  // Averages stay 0 when there is nothing to divide by. averageLoss comes out negative, since
  // totalLoss sums negative amounts.
  if (analytics.wins > 0) {
    analytics.averageWin = analytics.totalWin / analytics.wins;
  }
  if (analytics.losses > 0) {
    analytics.averageLoss = analytics.totalLoss / analytics.losses;
  }
  if (matchCount > 0) {
    analytics.averageHoldingDays = totalHoldingDays / static_cast<double>(matchCount);
  }
  return analytics;
}

void EventLogger(const Event& ev, const std::string& currentDateStr, std::string_view side) {
  const std::string sideText(side);
  // Quantity and price are printed with two decimals.
  if (ev.status == Engine_t::Success) {
    logLine(formatted("[TradeLogger] %s %.2f %s for %.2f successful at %s", sideText.c_str(),
                      ev.quantity, ev.asset.c_str(), ev.price, currentDateStr.c_str()));
  } else {
    const std::string status(toString(ev.status));
    logLine(formatted("[TradeLogger] %s %s failed at %s due to %s", sideText.c_str(),
                      ev.asset.c_str(), currentDateStr.c_str(), status.c_str()));
  }
}

Json EventToJSON(const Event& ev) {
  // With no matches the member is null rather than an empty array, and the text form below writes
  // the same.
  Json matches = nullptr;
  if (!ev.sellMatches.empty()) {
    matches = Json::array();
    for (const Match& match : ev.sellMatches) {
      matches.push_back(Json{{"sellPrice", match.sellPrice},
                             {"matchedQuantity", match.matchedQuantity},
                             {"sellDate", match.sellDate}});
    }
  }
  return Json{{"status", std::string(toString(ev.status))},
              {"asset", ev.asset},
              {"quantity", ev.quantity},
              {"quantityRemaining", ev.quantityRemaining},
              {"price", ev.price},
              {"date", ev.date},
              {"tradeID", ev.tradeID},
              {"sellMatches", std::move(matches)}};
}

void appendEventJson(std::string& out, const Event& ev) {
  // Keys are written in ascending order so that this text matches what the Json object form gives.
  out.append("{\"asset\":");
  appendJsonString(out, ev.asset);
  out.append(",\"date\":");
  appendJsonString(out, ev.date);
  out.append(",\"price\":");
  appendJsonDouble(out, ev.price);
  out.append(",\"quantity\":");
  appendJsonDouble(out, ev.quantity);
  out.append(",\"quantityRemaining\":");
  appendJsonDouble(out, ev.quantityRemaining);
  out.append(",\"sellMatches\":");
  if (ev.sellMatches.empty()) {
    out.append("null");
  } else {
    for (std::size_t i = 0; i < ev.sellMatches.size(); ++i) {
      const Match& match = ev.sellMatches[i];
      // The first match opens the array and every later one is preceded by a comma.
      out.append(i == 0 ? "[{\"matchedQuantity\":" : ",{\"matchedQuantity\":");
      appendJsonDouble(out, match.matchedQuantity);
      out.append(",\"sellDate\":");
      appendJsonString(out, match.sellDate);
      out.append(",\"sellPrice\":");
      appendJsonDouble(out, match.sellPrice);
      out.push_back('}');
    }
    out.push_back(']');
  }
  out.append(",\"status\":");
  appendJsonString(out, toString(ev.status));
  out.append(",\"tradeID\":");
  appendJsonUnsigned(out, ev.tradeID);
  out.push_back('}');
}

}  // namespace velmora

// Every field that equality compares goes into the hash, so equal matches hash equal.
std::size_t std::hash<velmora::Match>::operator()(const velmora::Match& match) const noexcept {
  std::size_t seed = std::hash<double>{}(match.sellPrice);
  velmora::combineHash(seed, std::hash<double>{}(match.matchedQuantity));
  velmora::combineHash(seed, std::hash<std::string>{}(match.sellDate));
  return seed;
}

std::size_t std::hash<velmora::Event>::operator()(const velmora::Event& event) const noexcept {
  std::size_t seed = std::hash<double>{}(event.quantity);
  velmora::combineHash(seed, std::hash<double>{}(event.quantityRemaining));
  velmora::combineHash(seed, std::hash<double>{}(event.price));
  velmora::combineHash(seed, std::hash<std::string>{}(event.asset));
  velmora::combineHash(seed, std::hash<std::string>{}(event.date));
  velmora::combineHash(seed, std::hash<std::uint32_t>{}(event.tradeID));
  velmora::combineHash(seed, std::hash<velmora::Engine_t>{}(event.status));
  // Matches are folded in list order, so the order of matches changes the hash.
  for (const velmora::Match& match : event.sellMatches) {
    velmora::combineHash(seed, std::hash<velmora::Match>{}(match));
  }
  return seed;
}

std::size_t std::hash<velmora::EventAnalytics>::operator()(
    const velmora::EventAnalytics& analytics) const noexcept {
  // The five doubles, then the four counts, are folded in a fixed order.
  std::size_t seed = 0;
  for (const double value : {analytics.totalWin, analytics.totalLoss, analytics.averageWin,
                             analytics.averageLoss, analytics.averageHoldingDays}) {
    velmora::combineHash(seed, std::hash<double>{}(value));
  }
  for (const std::int32_t count :
       {analytics.open, analytics.closed, analytics.wins, analytics.losses}) {
    velmora::combineHash(seed, std::hash<std::int32_t>{}(count));
  }
  return seed;
}
