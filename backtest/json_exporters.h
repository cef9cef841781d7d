#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "backtest/engine.h"
#include "platform/json.h"

namespace velmora {

class WorkPool;

// JSON series of a finished account run, one entry per epoch of its ledger, oldest first.
// `index_IN` is the price column (2 open, 3 high, 4 low, 5 close). Exact prices are those of
// the very day of the epoch; a missing one (NaN) counts as absent. Dates are backslash dates
// ("YYYY\MM\DD") except in JSON_Percentage.

// {"name": "Equity", "values": equity per day (NaN as 0), "dates" only when index_IN is 5}.
Json JSON_Equity(const Engine& engine_IN, std::int32_t index_IN);

// {"name": "EquityPercentage", "values", "dates" (ISO)}: (equity - deposits) per day as a
// fraction of the initial capital.
Json JSON_Percentage(const Engine& engine_IN, std::int32_t index_IN);

// {"name": "Cash", "values", "dates"}.
Json JSON_Cash(const Engine& engine_IN);

// {"name": "Dividend", "values", "dates"}: dividends received so far.
Json JSON_Dividend(const Engine& engine_IN);

// {"daily_returns"}: per-cent change of cash plus exactly priced holdings from day to day.
Json JSON_DailyReturns(const Engine& engine_IN, std::int32_t index_IN);

// {"name": symbols, "values": per day each symbol's per-cent share of the priced holdings,
// "dates"}.
Json JSON_AllocationEvolution(const Engine& engine_IN, std::int32_t index_IN);

// Per day from the first priced position on: {"tick", "date", "positions"}, the positions
// sorted by value, largest first; a day without priced positions repeats the last snapshot.
Json JSON_PositionSnapshotAllocation(const Engine& engine_IN, std::int32_t index_IN);

// {"symbols", "lookback": lookback_IN (only echoed), "matrix": per day [] when fewer than two
// symbols are held, else {"symbols": held, "matrix": correlations of their log returns from the
// first day on}}.
Json JSON_CorrelationMatrix(const Engine& engine_IN, std::int32_t index_IN,
                            std::int32_t lookback_IN);

// The same series written straight to text: each appends to `out` the very bytes that
// toJsonText gives for the value of the exporter above.
void appendEquityJson(std::string& out, const Engine& engine_IN, std::int32_t index_IN);
void appendPercentageJson(std::string& out, const Engine& engine_IN, std::int32_t index_IN);
// GetEquity on the day of each epoch in column `index_IN`: the series both of the above write
// from, which they take as `equity_IN` when it was computed once for both.
std::vector<double> equityOfEachDay(const Engine& engine_IN, std::int32_t index_IN);
void appendEquityJson(std::string& out, const Engine& engine_IN, std::int32_t index_IN,
                      std::span<const double> equity_IN);
void appendPercentageJson(std::string& out, const Engine& engine_IN,
                          std::span<const double> equity_IN);
void appendCashJson(std::string& out, const Engine& engine_IN);
void appendDividendJson(std::string& out, const Engine& engine_IN);
void appendDailyReturnsJson(std::string& out, const Engine& engine_IN, std::int32_t index_IN);
void appendAllocationEvolutionJson(std::string& out, const Engine& engine_IN,
                                   std::int32_t index_IN);
void appendPositionSnapshotAllocationJson(std::string& out, const Engine& engine_IN,
                                          std::int32_t index_IN);
// The days' correlations are worked out on the threads of `pool_IN`.
void appendCorrelationMatrixJson(std::string& out, const Engine& engine_IN, std::int32_t index_IN,
                                 std::int32_t lookback_IN, WorkPool& pool_IN);

}  // namespace velmora
