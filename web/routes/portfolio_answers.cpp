#include "web/routes/portfolio_answers.h"

#include <algorithm>
#include <cstdint>

#include "backtest/algorithms.h"
#include "backtest/engine.h"
#include "backtest/event_journal.h"
#include "backtest/json_exporters.h"
#include "platform/common.h"
#include "platform/conversions.h"
#include "platform/dates.h"

namespace velmora {

Json QuorlScoresToJSON(const std::vector<QuorlScoreSnapshot>& snapshots) {
  Json result = Json::array();
  for (const QuorlScoreSnapshot& snapshot : snapshots) {
    Json scores = Json::array();
    const std::size_t count = std::min(snapshot.assets.size(), snapshot.scores.size());
    for (std::size_t i = 0; i < count; ++i) {
      scores.push_back(Json{{"symbol", snapshot.assets[i]}, {"score", snapshot.scores[i]}});
    }
    result.push_back(Json{{"date", toIsoString(snapshot.date)}, {"scores", std::move(scores)}});
  }
  return result;
}

Json positionsAnswer(const EventJournal& journal, const CachedPrices& allData) {
  Json answer = Json::object();
  Json positions = Json::array();
  for (const Event& event : journal.Events()) {
    positions.push_back(EventToJSON(event));
    if (hasMember(answer, event.asset)) {
      continue;
    }
    const CachedSymbolRows* rows = findCachedSymbol(allData, event.asset);
    if (allData.symbols.empty()) {
      throw JsonAccessError("Value is not an object (looking up key: " + event.asset + ")");
    }
    if (rows == nullptr) {
      throw JsonAccessError("Key not found: " + event.asset);
    }
    answer[event.asset] = cachedRowsJson(*rows);
  }
  const EventAnalytics statistics = journal.GenerateAnalytics();
  // The fixed members go last, so they win over a symbol of the same name.
  answer["positions"] = std::move(positions);
  answer["kelly"] = "Not implemented";
  answer["open_positions"] = statistics.open;
  answer["closed_trades"] = statistics.wins + statistics.losses;
  answer["winning_trades"] = statistics.wins;
  answer["losing_trades"] = statistics.losses;
  answer["average_win"] = statistics.averageWin;
  answer["average_loss"] = statistics.averageLoss;
  answer["total_win"] = statistics.totalWin;
  answer["total_loss"] = statistics.totalLoss;
  answer["average_holding_days"] = statistics.averageHoldingDays;
  return answer;
}

Json portfolioAnswer(const Engine& portfolio, const Engine& benchmark, const Engine& rebalance,
                     const std::vector<QuorlScoreSnapshot>& quorlScores) {
  Json answer = Json::object();
  answer["open"] = JSON_Equity(portfolio, price_column::OPEN);
  answer["high"] = JSON_Equity(portfolio, price_column::HIGH);
  answer["low"] = JSON_Equity(portfolio, price_column::LOW);
  answer["close"] = JSON_Equity(portfolio, price_column::CLOSE);
  answer["percentage_portfolio"] = JSON_Percentage(portfolio, price_column::CLOSE);
  answer["percentage_benchmark"] = JSON_Percentage(benchmark, price_column::CLOSE);
  answer["percentage_rebalance"] = JSON_Percentage(rebalance, price_column::CLOSE);
  answer["portfolio_snapshot"] = JSON_PositionSnapshotAllocation(portfolio, price_column::CLOSE);
  answer["rebalance_snapshot"] = JSON_PositionSnapshotAllocation(rebalance, price_column::CLOSE);
  answer["quorl_scores"] = QuorlScoresToJSON(quorlScores);
  answer["cash"] = JSON_Cash(portfolio);
  answer["daily_returns_portfolio"] = JSON_DailyReturns(portfolio, price_column::CLOSE);
  answer["daily_returns_benchmark"] = JSON_DailyReturns(benchmark, price_column::CLOSE);
  answer["daily_returns_rebalance"] = JSON_DailyReturns(rebalance, price_column::CLOSE);
  answer["dividend"] = JSON_Dividend(portfolio);
  answer["allocation_evolution_portfolio"] =
      JSON_AllocationEvolution(portfolio, price_column::CLOSE);
  answer["allocation_evolution_rebalance"] =
      JSON_AllocationEvolution(rebalance, price_column::CLOSE);
  return answer;
}

Json correlationAnswer(const Engine& portfolio) {
  const std::int32_t lookback = checkedInt32(portfolio.GetBuffer().Epoch());
  return JSON_CorrelationMatrix(portfolio, price_column::CLOSE, lookback);
}

}  // namespace velmora
