#include "backtest/algorithms.h"

#include <algorithm>
#include <cmath>

#include "math/optimization.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "platform/stopwatch.h"
#include "platform/text.h"

namespace velmora {
namespace {

std::size_t combineHash(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Closing prices handed to the score function at each rebalance.
constexpr int SCORE_WINDOW = 250;
// Share of the equity invested by the buy-and-hold and fixed-list score runs.
constexpr double INVESTED_SHARE = 0.98;

void advanceTo(Engine& engine, Date date) {
  while (engine.CurrentDate() < date) {
    engine.IncrementDate();
  }
}

std::string timingText(const Stopwatch& stopwatch) {
  return formatMilliseconds(stopwatch.elapsedMicroseconds()) + " ms";
}

// The cells of a matrix row by row.
std::vector<double> flatValues(const Matrix& matrix) {
  std::vector<double> values;
  const auto rows = static_cast<std::uint64_t>(std::max(matrix.Rows(), 0));
  const auto columns = static_cast<std::uint64_t>(std::max(matrix.Columns(), 0));
  values.reserve(rows * columns);
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < columns; ++c) {
      values.push_back(matrix(r, c));
    }
  }
  return values;
}

// The day counter of the score-based runs; an interval of 0 rebalances every day.
std::int32_t nextTradeDayCounter(std::int32_t counter, std::int32_t interval) {
  if (interval == 0) {
    return 0;
  }
  return (counter + 1) % interval;
}

// NaN scores rank last, so the ordering stays a strict weak one.
bool ranksBefore(const RankedScore& a, const RankedScore& b) {
  if (std::isnan(a.score)) {
    return false;
  }
  if (std::isnan(b.score)) {
    return true;
  }
  return a.score > b.score;
}

std::vector<RankedScore> rankUniverse(const std::vector<std::string>& universe,
                                      const std::vector<double>& scores,
                                      const std::string& risk_free_symbol) {
  std::vector<RankedScore> ranked;
  const std::size_t count = std::min(universe.size(), scores.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (universe[i] != risk_free_symbol) {
      ranked.push_back({universe[i], scores[i]});
    }
  }
  std::sort(ranked.begin(), ranked.end(), ranksBefore);
  return ranked;
}

std::vector<std::string> selectAssets(const std::string& risk_free_symbol,
                                      const std::vector<RankedScore>& ranked,
                                      std::int32_t top_n_assets) {
  std::vector<std::string> selected;
  if (!risk_free_symbol.empty()) {
    selected.push_back(risk_free_symbol);
  }
  const auto top_count = static_cast<std::size_t>(
      std::clamp<std::int64_t>(top_n_assets, 0, static_cast<std::int64_t>(ranked.size())));
  for (std::size_t i = 0; i < top_count; ++i) {
    selected.push_back(ranked[i].symbol);
  }
  return selected;
}

// True when each symbol that trades in this period (its first row on or before today, its last
// on or after) has a row today; a rebalance waits for such a day.
bool isTradingDay(const Engine& engine, const std::vector<std::string>& symbols) {
  const Date today = engine.CurrentDate();
  const std::string todayText = toIsoString(today);
  for (const std::string& symbol : symbols) {
    const MetaData* meta = engine.FindMetaData(symbol);
    if (meta == nullptr || todayText < meta->beginDate || todayText > meta->endDate) {
      continue;
    }
    if (std::isnan(engine.GetPrice(symbol, today, price_column::CLOSE, PriceMode::Exact))) {
      return false;
    }
  }
  return true;
}

// What the account can spend on a rebalance: its equity without the dividends, which are
// counted in the equity but never paid into the cash.
double spendableEquity(const Engine& engine) {
  const double equity = engine.GetEquity(engine.CurrentDate(), price_column::CLOSE);
  return equity - engine.GetBuffer().Level("Dividend");
}

void placeScheduleRow(Engine& engine, const std::vector<std::string>& names,
                      const std::vector<double>& quantities) {
  for (std::size_t j = 0; j < quantities.size(); ++j) {
    checkIndex(j, names.size());
    const double quantity = quantities[j];
    const std::string& name = names[j];
    if (name == "CASH") {
      engine.Fund(quantity);
    } else if (quantity > 0) {
      engine.PositionEntry(name, quantity, PriceMode::Exact, Logger_t::on);
    } else {
      engine.PositionExit(name, -quantity, Logger_t::on);
    }
  }
}

// Buys `asset_names` in the fixed weights at today's exact closes with `equity`.
void buyFixedWeights(Engine& engine, const std::vector<std::string>& asset_names,
                     const Matrix& asset_ratios, double equity) {
  const Matrix prices(
      engine.GetPrice(asset_names, engine.CurrentDate(), price_column::CLOSE, PriceMode::Exact));
  const Matrix units =
      PortfolioAllocation<Logger_t::off>(asset_names, asset_ratios, prices, equity);
  engine.ProcessOrders(asset_names, toDouble_v(units), PriceMode::Exact, Logger_t::off);
}

}  // namespace

void Discretionary(Engine& engine_IN, double initial_deposit_IN, Date start_date_IN,
                   Date end_date_IN, const std::vector<std::vector<std::string>>& asset_names_IN,
                   const std::vector<Matrix>& asset_ratios_IN,
                   const std::vector<Date>& asset_dates_IN, const std::string& scheduleType_IN) {
  const Stopwatch stopwatch;
  logLine("[ALGORITHMS: Discretionary] entry. ");
  engine_IN.Refresh(initial_deposit_IN, start_date_IN);
  for (std::size_t i = 0; i < asset_dates_IN.size(); ++i) {
    advanceTo(engine_IN, asset_dates_IN[i]);
    if (scheduleType_IN != "units") {
      continue;
    }
    checkIndex(i, asset_names_IN.size());
    checkIndex(i, asset_ratios_IN.size());
    placeScheduleRow(engine_IN, asset_names_IN[i], flatValues(asset_ratios_IN[i]));
  }
  advanceTo(engine_IN, end_date_IN);
  logLine("[ALGORITHMS: Discretionary] Finish Timing: " + timingText(stopwatch));
  logLine("");
}

void BuyAndHold(Engine& engine_IN, double initial_deposit_IN, Date start_date_IN, Date end_date_IN,
                const std::vector<std::string>& asset_names_IN, const Matrix& /*asset_ratios_IN*/) {
  engine_IN.Refresh(initial_deposit_IN, start_date_IN);
  logLine("[ALGORITHMS: BuyAndHold] entry. ");
  const std::vector<double> prices = engine_IN.GetPrice(asset_names_IN, engine_IN.CurrentDate(),
                                                        price_column::CLOSE, PriceMode::LastKnown);
  checkIndex(0, prices.size());
  const std::vector<double> units{initial_deposit_IN * INVESTED_SHARE / prices[0]};
  engine_IN.ProcessOrders(asset_names_IN, units, PriceMode::LastKnown, Logger_t::off);
  advanceTo(engine_IN, end_date_IN);
  logLine("[ALGORITHMS: BuyAndHold] exit. ");
}

std::vector<QuorlScoreSnapshot> Quorl(Engine& engine_IN, double initial_deposit_IN,
                                      Date start_date_IN, Date end_date_IN,
                                      const std::vector<std::string>& asset_names_IN,
                                      const QUORLParams& quorl_params_IN,
                                      std::int32_t rebalance_day_IN) {
  logLine("[ALGORITHMS: QUORL] entry. ");
  const Stopwatch stopwatch;
  engine_IN.Refresh(initial_deposit_IN, start_date_IN);
  engine_IN.IncrementDate();
  std::vector<QuorlScoreSnapshot> snapshots;
  if (asset_names_IN.empty()) {
    return snapshots;
  }
  std::int32_t trade_day_counter = 0;
  std::vector<std::string> active_score_assets;
  std::vector<double> active_scores;
  while (engine_IN.CurrentDate() < end_date_IN) {
    const bool rebalancing = trade_day_counter == 0 && isTradingDay(engine_IN, asset_names_IN);
    if (rebalancing) {
      const auto prices_batch = engine_IN.GetLastNClosePricesBatch(asset_names_IN, SCORE_WINDOW);
      const double equity = spendableEquity(engine_IN);
      const QuorlAllocationResult result = CalculateQuorlAllocation(
          asset_names_IN, prices_batch, quorl_params_IN, equity * INVESTED_SHARE);
      active_score_assets = asset_names_IN;
      active_scores = result.scores;
      engine_IN.Liquidate(Logger_t::off);
      engine_IN.ProcessOrders(asset_names_IN, toDouble_v(result.allocation), PriceMode::LastKnown,
                              Logger_t::off);
    }
    snapshots.push_back({engine_IN.CurrentDate(), active_score_assets, active_scores});
    engine_IN.IncrementDate();
    if (trade_day_counter != 0 || rebalancing) {
      trade_day_counter = nextTradeDayCounter(trade_day_counter, rebalance_day_IN);
    }
  }
  logLine("[ALGORITHMS: QUORL] Finish Timing: " + timingText(stopwatch));
  logLine("");
  return snapshots;
}

std::vector<QuorlScoreSnapshot> RankedQuorl(Engine& engine_IN, double initial_deposit_IN,
                                            Date start_date_IN, Date end_date_IN,
                                            const std::string& risk_free_symbol_IN,
                                            const std::vector<std::string>& universe_symbols_IN,
                                            const QUORLParams& quorl_params_IN,
                                            std::int32_t top_n_assets_IN,
                                            std::int32_t rebalance_day_IN) {
  const Stopwatch stopwatch;
  engine_IN.Refresh(initial_deposit_IN, start_date_IN);
  std::vector<QuorlScoreSnapshot> snapshots;
  if (universe_symbols_IN.empty()) {
    return snapshots;
  }
  std::int32_t trade_day_counter = 0;
  std::vector<std::string> active_score_assets;
  std::vector<double> active_scores;
  std::vector<std::string> tradable = universe_symbols_IN;
  tradable.push_back(risk_free_symbol_IN);
  while (engine_IN.CurrentDate() < end_date_IN) {
    const bool rebalancing = trade_day_counter == 0 && isTradingDay(engine_IN, tradable);
    if (rebalancing) {
      const auto prices_batch =
          engine_IN.GetLastNClosePricesBatch(universe_symbols_IN, SCORE_WINDOW);
      const double equity = spendableEquity(engine_IN);
      const QuorlAllocationResult result =
          CalculateQuorlAllocation(universe_symbols_IN, prices_batch, quorl_params_IN, equity);
      active_score_assets = universe_symbols_IN;
      active_scores = result.scores;

      const std::vector<RankedScore> ranked =
          rankUniverse(universe_symbols_IN, result.scores, risk_free_symbol_IN);
      const std::vector<std::string> selected_assets =
          selectAssets(risk_free_symbol_IN, ranked, top_n_assets_IN);

      const auto selected_prices_batch =
          engine_IN.GetLastNClosePricesBatch(selected_assets, SCORE_WINDOW);
      const double equity2 = spendableEquity(engine_IN);
      const QuorlAllocationResult selected_result = CalculateQuorlAllocation(
          selected_assets, selected_prices_batch, quorl_params_IN, equity2);
      engine_IN.Liquidate(Logger_t::off);
      engine_IN.ProcessOrders(selected_assets, toDouble_v(selected_result.allocation),
                              PriceMode::Exact, Logger_t::off);
    }
    snapshots.push_back({engine_IN.CurrentDate(), active_score_assets, active_scores});
    engine_IN.IncrementDate();
    if (trade_day_counter != 0 || rebalancing) {
      trade_day_counter = nextTradeDayCounter(trade_day_counter, rebalance_day_IN);
    }
  }
  logLine("[ALGORITHMS: RankedQuorl] Timing: " + timingText(stopwatch));
  return snapshots;
}

void Rebalance(Engine& engine_IN, double initial_deposit_IN, Date start_date_IN, Date end_date_IN,
               const std::vector<std::string>& asset_names_IN, const Matrix& asset_ratios_IN,
               std::int32_t rebalance_day_IN) {
  logLine("[ALGORITHMS: Rebalance] entry. ");
  const Stopwatch stopwatch;
  std::int32_t trade_day_counter = 0;
  engine_IN.Refresh(initial_deposit_IN, start_date_IN);
  if (asset_names_IN.empty()) {
    advanceTo(engine_IN, end_date_IN);
    return;
  }
  if (isTradingDay(engine_IN, asset_names_IN)) {
    buyFixedWeights(engine_IN, asset_names_IN, asset_ratios_IN, initial_deposit_IN);
  } else {
    trade_day_counter = rebalance_day_IN;  // buys on the first trading day
  }
  while (engine_IN.CurrentDate() < end_date_IN) {
    engine_IN.IncrementDate();
    if (trade_day_counter != rebalance_day_IN) {
      ++trade_day_counter;
      continue;
    }
    if (!isTradingDay(engine_IN, asset_names_IN)) {
      continue;
    }
    trade_day_counter = 0;
    if (engine_IN.Liquidate(Logger_t::off) == Engine_t::Success) {
      buyFixedWeights(engine_IN, asset_names_IN, asset_ratios_IN, spendableEquity(engine_IN));
    } else {
      trade_day_counter = rebalance_day_IN;
    }
  }
  logLine("[ALGORITHMS: Rebalance] Timing: " + timingText(stopwatch));
}

}  // namespace velmora

std::size_t std::hash<velmora::QuorlScoreSnapshot>::operator()(
    const velmora::QuorlScoreSnapshot& snapshot) const noexcept {
  std::size_t seed = std::hash<int>{}(static_cast<int>(snapshot.date.year()));
  seed = velmora::combineHash(seed, static_cast<unsigned>(snapshot.date.month()));
  seed = velmora::combineHash(seed, static_cast<unsigned>(snapshot.date.day()));
  for (const std::string& asset : snapshot.assets) {
    seed = velmora::combineHash(seed, std::hash<std::string>{}(asset));
  }
  for (double score : snapshot.scores) {
    seed = velmora::combineHash(seed, std::hash<double>{}(score));
  }
  return seed;
}

std::size_t std::hash<velmora::RankedScore>::operator()(
    const velmora::RankedScore& ranked) const noexcept {
  return velmora::combineHash(std::hash<std::string>{}(ranked.symbol),
                              std::hash<double>{}(ranked.score));
}
