/*
 * Writes the positions, portfolio and correlation answers directly as JSON text, with members in
 * ascending key order. The positions answer gathers one member writer per key in a sorted map and
 * lets appendObject emit them. The portfolio answer reserves room estimated from day and symbol
 * counts, then appends its members by hand in that same order. Quorl scores have both a Json form
 * and a direct text form that keeps the writer's member order, and the correlation answer hands
 * its work to a pool of the requested thread count.
 */
#include "web/routes/portfolio_answers.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "backtest/algorithms.h"
#include "backtest/engine.h"
#include "backtest/event_journal.h"
#include "backtest/json_exporters.h"
#include "platform/common.h"
#include "platform/conversions.h"
#include "platform/dates.h"
#include "platform/string_room.h"
#include "platform/work_pool.h"

namespace velmora {
namespace {

// Writes the value of one member.
using MemberWriter = std::function<void(std::string&)>;

// Writes an object from its members, which a map keeps in ascending key order; each member
// goes whole into one piece of the text.
void appendObject(std::string& out,
                  const std::map<std::string, MemberWriter, std::less<>>& members) {
  // std::less<> compares bytes, so an uppercase symbol such as "ABC" comes before "average_win",
  // which comes before "kelly".
  PiecedText pieces;
  pieces.tail().push_back('{');
  bool first = true;
  for (const auto& [key, write] : members) {
    std::string& text = pieces.tail();
    // Each member after the first is preceded by a comma, so an empty map gives just "{}".
    if (!first) {
      text.push_back(',');
    }
    first = false;
    appendJsonString(text, key);
    text.push_back(':');
    write(text);
  }
  pieces.tail().push_back('}');
  pieces.moveInto(out);
}

// The cached rows of each traded symbol, in the order the trades name them. Throws
// JsonAccessError for a symbol that is not cached.
std::map<std::string, CachedSymbolRows, std::less<>> tradedRows(const EventJournal& journal,
                                                                const CachedPrices& allData) {
  std::map<std::string, CachedSymbolRows, std::less<>> traded;
  for (const Event& event : journal.Events()) {
    // Each symbol is looked up once however many events name it.
    if (traded.contains(event.asset)) {
      continue;
    }
    const std::optional<CachedSymbolRows> rows = findCachedSymbol(allData, event.asset);
    // An empty cache is reported with a different message than a missing symbol. This check comes
    // first, so with no cache at all the first event already throws it.
    if (allData.empty()) {
      throw JsonAccessError("Value is not an object (looking up key: " + event.asset + ")");
    }
    if (!rows) {
      throw JsonAccessError("Key not found: " + event.asset);
    }
    traded.emplace(event.asset, *rows);
  }
  return traded;
}

MemberWriter doubleMember(double value) {
  return [value](std::string& out) { appendJsonDouble(out, value); };
}

MemberWriter integerMember(std::int64_t value) {
  return [value](std::string& out) { appendJsonInteger(out, value); };
}

// Room for the answer of accounts over `epochs` days holding up to `symbols` symbols each day:
// a position of a snapshot takes 140 to 170 bytes and its share in the allocation evolution 20
// to 25, so that a full answer neither outgrows the room nor leaves an eighth of it unused.
std::size_t portfolioAnswerRoom(std::uint64_t epochs, std::size_t symbols) {
  // Example: 250 days holding 10 symbols gives 250 × (600 + 180 × 10) = 600,000 bytes.
  constexpr std::size_t BYTES_PER_DAY = 600;
  constexpr std::size_t BYTES_PER_HELD_SYMBOL_AND_DAY = 180;
  return static_cast<std::size_t>(epochs) *
         (BYTES_PER_DAY + BYTES_PER_HELD_SYMBOL_AND_DAY * symbols);
}

std::size_t heldSymbolCount(const Engine& account) {
  std::size_t count = 0;
  for (const std::string& name : account.GetBuffer().Names()) {
    // Names the buffer marks as account entities are not held symbols and add nothing to the
    // count.
    count += isAccountEntity(name) ? 0 : 1;
  }
  return count;
}

}  // namespace

Json QuorlScoresToJSON(const std::vector<QuorlScoreSnapshot>& snapshots) {
  Json result = Json::array();
  for (const QuorlScoreSnapshot& snapshot : snapshots) {
    Json scores = Json::array();
    // Assets and scores are paired by index up to the shorter list, so 3 assets with 2 scores give
    // 2 entries.
    const std::size_t count = std::min(snapshot.assets.size(), snapshot.scores.size());
    for (std::size_t i = 0; i < count; ++i) {
      scores.push_back(Json{{"symbol", snapshot.assets[i]}, {"score", snapshot.scores[i]}});
    }
    result.push_back(Json{{"date", toIsoString(snapshot.date)}, {"scores", std::move(scores)}});
  }
  return result;
}

void appendQuorlScoresJson(std::string& out, const std::vector<QuorlScoreSnapshot>& snapshots) {
  out.push_back('[');
  for (std::size_t k = 0; k < snapshots.size(); ++k) {
    const QuorlScoreSnapshot& snapshot = snapshots[k];
    // Keys are written in the writer's sorted order: "date" then "scores", and inside each entry
    // "score" then "symbol". This makes the text match toJsonText of the Json form.
    out.append(k == 0 ? "{\"date\":" : ",{\"date\":");
    // writeIsoDate returns how many characters it wrote into the buffer, and only that many are
    // quoted.
    char date[16];
    appendJsonString(out, std::string_view(date, writeIsoDate(date, snapshot.date)));
    out.append(",\"scores\":[");
    const std::size_t count = std::min(snapshot.assets.size(), snapshot.scores.size());
    for (std::size_t i = 0; i < count; ++i) {
      out.append(i == 0 ? "{\"score\":" : ",{\"score\":");
      appendJsonDouble(out, snapshot.scores[i]);
      out.append(",\"symbol\":");
      appendJsonString(out, snapshot.assets[i]);
      out.push_back('}');
    }
    out.append("]}");
  }
  out.push_back(']');
}

std::string positionsAnswer(const EventJournal& journal, const CachedPrices& allData) {
  const auto traded = tradedRows(journal, allData);
  const EventAnalytics statistics = journal.GenerateAnalytics();
  std::map<std::string, MemberWriter, std::less<>> members;
  for (const auto& entry : traded) {
    // Each writer holds its own copy of the symbol's rows.
    const auto rows = entry.second;
    members.emplace(entry.first, [rows](std::string& out) { appendCachedRowsJson(out, rows); });
  }
  // The fixed members replace a symbol of the same name.
  members.insert_or_assign("positions", [&journal](std::string& out) {
    out.push_back('[');
    bool first = true;
    for (const Event& event : journal.Events()) {
      if (!first) {
        out.push_back(',');
      }
      first = false;
      appendEventJson(out, event);
    }
    out.push_back(']');
  });
  members.insert_or_assign("kelly",
                           [](std::string& out) { appendJsonString(out, "Not implemented"); });
  members.insert_or_assign("open_positions", integerMember(statistics.open));
  // Closed trades are counted as wins plus losses, so 7 wins and 3 losses give 10.
  members.insert_or_assign("closed_trades", integerMember(statistics.wins + statistics.losses));
  members.insert_or_assign("winning_trades", integerMember(statistics.wins));
  members.insert_or_assign("losing_trades", integerMember(statistics.losses));
  members.insert_or_assign("average_win", doubleMember(statistics.averageWin));
  members.insert_or_assign("average_loss", doubleMember(statistics.averageLoss));
  members.insert_or_assign("total_win", doubleMember(statistics.totalWin));
  members.insert_or_assign("total_loss", doubleMember(statistics.totalLoss));
  members.insert_or_assign("average_holding_days", doubleMember(statistics.averageHoldingDays));
  std::string answer;
  appendObject(answer, members);
  return answer;
}

std::string portfolioAnswer(const Engine& portfolio, const Engine& benchmark,
                            const Engine& rebalance,
                            const std::vector<QuorlScoreSnapshot>& quorlScores) {
  constexpr int CLOSE = price_column::CLOSE;
  std::string answer;
  // Room is estimated from the portfolio's day count and the symbols held by the portfolio and
  // rebalance accounts; the benchmark's symbols are not counted.
  answer.reserve(portfolioAnswerRoom(portfolio.GetBuffer().Epoch(),
                                     heldSymbolCount(portfolio) + heldSymbolCount(rebalance)));
  mapRoomAhead(answer);
  // The close equity goes into both its own series and the percentage.
  const std::vector<double> closeEquity = equityOfEachDay(portfolio, CLOSE);
  // The members in ascending key order.
  answer.append("{\"allocation_evolution_portfolio\":");
  appendAllocationEvolutionJson(answer, portfolio, CLOSE);
  answer.append(",\"allocation_evolution_rebalance\":");
  appendAllocationEvolutionJson(answer, rebalance, CLOSE);
  answer.append(",\"cash\":");
  appendCashJson(answer, portfolio);
  answer.append(",\"close\":");
  appendEquityJson(answer, portfolio, CLOSE, closeEquity);
  answer.append(",\"daily_returns_benchmark\":");
  appendDailyReturnsJson(answer, benchmark, CLOSE);
  answer.append(",\"daily_returns_portfolio\":");
  appendDailyReturnsJson(answer, portfolio, CLOSE);
  answer.append(",\"daily_returns_rebalance\":");
  appendDailyReturnsJson(answer, rebalance, CLOSE);
  answer.append(",\"dividend\":");
  appendDividendJson(answer, portfolio);
  answer.append(",\"high\":");
  appendEquityJson(answer, portfolio, price_column::HIGH);
  answer.append(",\"low\":");
  appendEquityJson(answer, portfolio, price_column::LOW);
  answer.append(",\"open\":");
  appendEquityJson(answer, portfolio, price_column::OPEN);
  // The benchmark supplies only daily returns and a percentage series. The rebalance account
  // supplies those plus its allocation evolution and snapshot.
  answer.append(",\"percentage_benchmark\":");
  appendPercentageJson(answer, benchmark, CLOSE);
  answer.append(",\"percentage_portfolio\":");
  // The portfolio percentage reuses the close equity already worked out rather than reading the
  // close column again.
  appendPercentageJson(answer, portfolio, closeEquity);
  answer.append(",\"percentage_rebalance\":");
  appendPercentageJson(answer, rebalance, CLOSE);
  answer.append(",\"portfolio_snapshot\":");
  appendPositionSnapshotAllocationJson(answer, portfolio, CLOSE);
  answer.append(",\"quorl_scores\":");
  appendQuorlScoresJson(answer, quorlScores);
  answer.append(",\"rebalance_snapshot\":");
  appendPositionSnapshotAllocationJson(answer, rebalance, CLOSE);
  answer.push_back('}');
  return answer;
}

std::string correlationAnswer(const Engine& portfolio, std::size_t threads) {
  // The lookback is the account's whole day count, narrowed to 32 bits by checkedInt32.
  const std::int32_t lookback = checkedInt32(portfolio.GetBuffer().Epoch());
  std::string answer;
  // The pool is created for each call and lives only until this answer is written.
  WorkPool pool(threads);
  appendCorrelationMatrixJson(answer, portfolio, price_column::CLOSE, lookback, pool);
  return answer;
}

}  // namespace velmora
