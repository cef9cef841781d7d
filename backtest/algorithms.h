#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "backtest/engine.h"
#include "backtest/shared_list.h"
#include "math/matrix.h"
#include "platform/common.h"
#include "platform/dates.h"

namespace velmora {

// The scores of the most recent rebalance, as they stood on one simulated day; the days up to the
// next rebalance share its lists.
struct QuorlScoreSnapshot {
  Date date;
  SharedList<std::string> assets;
  SharedList<double> scores;

  bool operator==(const QuorlScoreSnapshot&) const = default;
};

// One universe symbol with its score, ranked highest first.
struct RankedScore {
  std::string symbol;
  double score = 0.0;

  bool operator==(const RankedScore&) const = default;
};

// Replays a dated schedule: element i of the names and of the quantities belong to date i.
// Only a schedule of type "units" places orders; a "CASH" row funds the account.
void Discretionary(Engine& engine_IN, double initial_deposit_IN, Date start_date_IN,
                   Date end_date_IN, const std::vector<std::vector<std::string>>& asset_names_IN,
                   const std::vector<Matrix>& asset_ratios_IN,
                   const std::vector<Date>& asset_dates_IN, const std::string& scheduleType_IN);

// Buys the first symbol with 98 % of the deposit on the first day on or after the start date
// with its own close, at that close, and holds it; a symbol without a close is never bought.
void BuyAndHold(Engine& engine_IN, double initial_deposit_IN, Date start_date_IN, Date end_date_IN,
                const std::vector<std::string>& asset_names_IN, const Matrix& asset_ratios_IN);

// Quorl, RankedQuorl and Rebalance trade only at the close of the day itself. A rebalance that
// falls due runs on the first day on which at least half of the run's listed symbols (those
// between their first and their last row that day) have their own close, so a weekend or a
// holiday with a few rows waits; the interval counts on from the day it ran. A symbol without a
// close that day (not started yet or paused) is neither bought nor sold: its holding stays,
// valued at its last known close, and the others trade, scored and weighted as a list without it.
// A holding whose rows have ended is sold at its last close at the first rebalance after them,
// and the money is spent in that rebalance. The risk-free symbol keeps its score without a
// close, its weight then stays in cash, and no other symbol takes that score (nor the ranked
// universe's risk-free score while the universe's first symbol has no close). Orders are sized
// on what the account can spend once its sales are done: the equity without the dividends
// received, which never reach the cash, and without the holdings that have no close that day.
// Rebalance sizes its rebuy so as well.

// Score-based allocation over a fixed asset list, rebalanced every `rebalance_day_IN` days
// from the day after the start date; one snapshot per simulated day.
std::vector<QuorlScoreSnapshot> Quorl(Engine& engine_IN, double initial_deposit_IN,
                                      Date start_date_IN, Date end_date_IN,
                                      const std::vector<std::string>& asset_names_IN,
                                      const QUORLParams& quorl_params_IN,
                                      std::int32_t rebalance_day_IN);

// Most closes a ranked run holds at once, over all its symbols.
inline constexpr std::size_t RANKED_HELD_CLOSES = std::size_t{1} << 21;

// Score-based allocation over the risk-free symbol plus the `top_n_assets_IN` best-scored
// symbols of the universe; the snapshots hold the universe's scores. Over a universe too large
// for `held_closes_IN` closes to cover two score windows of each symbol, the windows are read
// when scored rather than from a table, with the same result.
std::vector<QuorlScoreSnapshot> RankedQuorl(
    Engine& engine_IN, double initial_deposit_IN, Date start_date_IN, Date end_date_IN,
    const std::string& risk_free_symbol_IN, const std::vector<std::string>& universe_symbols_IN,
    const QUORLParams& quorl_params_IN, std::int32_t top_n_assets_IN, std::int32_t rebalance_day_IN,
    std::size_t held_closes_IN = RANKED_HELD_CLOSES);

// Fixed weights (a 1 x n row), sold and rebought every `rebalance_day_IN` + 1 days; each symbol
// keeps its own weight, so the weight of one without a close stays as cash until the next time,
// and the weights of the symbols whose rows have ended go to the others in proportion to theirs.
void Rebalance(Engine& engine_IN, double initial_deposit_IN, Date start_date_IN, Date end_date_IN,
               const std::vector<std::string>& asset_names_IN, const Matrix& asset_ratios_IN,
               std::int32_t rebalance_day_IN);

}  // namespace velmora

template <>
struct std::hash<velmora::QuorlScoreSnapshot> {
  std::size_t operator()(const velmora::QuorlScoreSnapshot& snapshot) const noexcept;
};

template <>
struct std::hash<velmora::RankedScore> {
  std::size_t operator()(const velmora::RankedScore& ranked) const noexcept;
};
