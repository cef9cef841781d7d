#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/text_list.h"
#include "runtime/cached_prices.h"

namespace velmora {

// Figures computed straight from a workspace's cached price rows. A close text "null" marks a
// day without a close; every other text must be a number (ConversionError otherwise).

// The baseline of the research view: the rows that have a close, as numbers, with their dates.
struct BaselineSeries {
  std::vector<std::string> dates;
  std::vector<double> open;
  std::vector<double> high;
  std::vector<double> low;
  std::vector<double> close;
};

// The baseline of `symbol`; empty when the symbol is absent.
BaselineSeries readBaseline(const CachedPrices& allData, const std::string& symbol);

// The closes of the rows that have one, in row order, with their date texts.
struct CloseSeries {
  std::vector<std::string> dates;
  std::vector<double> closes;
};

CloseSeries readCloses(const CachedSymbolRows& rows);

// One close of `sym` per baseline date: the close of the last row of that date, 0.0 when `sym`
// has none on it. Empty when `sym` is absent.
std::vector<double> getAlignedClose(const CachedPrices& allData, const std::string& sym,
                                    const std::vector<std::string>& masterDates);

// sig1[j] / sig2[j] where sig2[j] > 0, NaN elsewhere. Lists of different lengths give one NaN
// per entry of `sig1`.
std::vector<double> termStructureRatio(const std::vector<double>& sig1,
                                       const std::vector<double>& sig2);

// The answer of the research view for a baseline with at least one date.
Json researchAnswer(const BaselineSeries& baseline, const std::string& sym2,
                    const std::vector<double>& sig1Closes, const std::string& sym3,
                    const std::vector<double>& sig2Closes);

// The closes a watchlist's figures use: at most the last 252.
inline constexpr std::size_t WATCHLIST_WINDOW = 252;
inline constexpr std::size_t SPARKLINE_POINTS = 25;

// Offsets into a window of `windowLength` closes for the 25-point series: round((w - 1) k / 24)
// with halves away from zero, all 0 for w = 1, none for w = 0.
std::vector<std::size_t> sparklineIndices(std::size_t windowLength);

// {"symbol", "price": last close, "ann": window return, "std": annualised volatility of the
// window's daily returns, "series": 25 closes of the window}.
Json watchlistItem(std::string_view symbol, const std::vector<double>& closes);

// One watchlist item per symbol, in the given order; an absent symbol has no closes.
Json watchlistAnswer(const CachedPrices& allData, const TextList& symbols);

// The simple moving average of `closes` over `window`, its first `window` entries set to entry
// `window`. Throws "opIndex[][]: column length error" unless there are more closes than
// `window`.
std::vector<double> backFilledMovingAverage(const std::vector<double>& closes, int window);

// {"symbol", "data": the symbol's cache tree entry, "sma_20", "sma_50", "sma_200", "dates"}.
// Needs more than 200 closes.
Json symbolAnalyticsAnswer(const std::string& symbol, const CachedSymbolRows& rows);

}  // namespace velmora
