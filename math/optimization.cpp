/*
 * Scores assets from price-trend signals and turns the scores into holdings. For each asset, the
 * last day's price is compared with its 20-, 50- and 200-entry moving averages and with the
 * previous day. The four log ratios feed a ratio of exponential sums, and the first asset takes
 * the fixed r_f score instead. Scores go through a softmax with beta, retried with shifted
 * exponents when it overflows or underflows. AllocationUnits then divides weight times equity by
 * each last price. The vector-based entry points wrap their series as spans and forward to the
 * window versions, which all pass through scoreAssets.
 */
#include "math/optimization.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "math/filters.h"
#include "platform/conversions.h"
#include "platform/errors.h"

namespace velmora {

namespace {

constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

// Entry `column` of the series as a row; out of range, the matrix read's own error.
double priceAt(std::span<const double> prices, std::int32_t column) {
  if (column >= 0 && static_cast<std::size_t>(column) < prices.size()) {
    return prices[static_cast<std::size_t>(column)];
  }
  return Matrix(std::vector<double>(prices.begin(), prices.end()))(0, column);
}

// The moving averages of the trend signals, shortest first.
constexpr std::array<std::int32_t, 3> SIGNAL_WINDOWS = {20, 50, 200};
// Four signals: one per window plus the day-over-day ratio.
constexpr std::size_t SIGNAL_COUNT = SIGNAL_WINDOWS.size() + 1;

// ln of the price over each moving average at day t, then over the previous day's price.
std::array<double, SIGNAL_COUNT> trendSignals(std::span<const double> prices,
                                              const std::array<double, 3>& averages,
                                              std::int32_t t) {
  const double now = priceAt(prices, t);
  // t - 1 is read even at t = 0, so a one-entry series fails through priceAt.
  const double previous = priceAt(prices, t - 1);
  return {std::log(now / averages[0]), std::log(now / averages[1]), std::log(now / averages[2]),
          std::log(now / previous)};
}

std::array<double, SIGNAL_COUNT> trendSignals(std::span<const double> prices, std::int32_t t) {
  // The averages come from backfilledSMAAt over a copy of the whole series, one window at a time.
  const std::vector<double> row(prices.begin(), prices.end());
  return trendSignals(
      prices,
      {backfilledSMAAt(row, SIGNAL_WINDOWS[0], t), backfilledSMAAt(row, SIGNAL_WINDOWS[1], t),
       backfilledSMAAt(row, SIGNAL_WINDOWS[2], t)},
      t);
}

void requireSignalLengths(std::size_t n, const std::vector<double>& a, const std::vector<double>& b,
                          const std::vector<double>& c, const std::vector<double>& d) {
  // Every parameter vector must hold exactly one entry per signal, and the check runs before any
  // exp.
  if (a.size() != n || b.size() != n || c.size() != n || d.size() != n) {
    throw std::runtime_error("Signal and parameter vectors must be of equal length");
  }
}

double utilityOf(std::span<const double> s, const std::vector<double>& a,
                 const std::vector<double>& b, const std::vector<double>& c,
                 const std::vector<double>& d) {
  requireSignalLengths(s.size(), a, b, c, d);
  double numerator = 0.0;
  double denominator = 0.0;
  // Example: four signals of 0 with every parameter 1 give 4 / 4 = 1.
  for (std::size_t i = 0; i < s.size(); ++i) {
    numerator += a[i] * std::exp(b[i] * s[i]);
    denominator += c[i] * std::exp(d[i] * s[i]);
  }
  // Only an exact zero is caught here; infinite or NaN sums pass through as they are.
  if (denominator == 0.0) {
    return QUIET_NAN;
  }
  return numerator / denominator;
}

// A utility that is not a number, or overflowed, scores 0.
double scoreOf(const std::array<double, SIGNAL_COUNT>& signals, const QUORLParams& params) {
  const double utility = utilityOf(signals, params.a, params.b, params.c, params.d);
  return std::isfinite(utility) ? utility : 0.0;
}

// The softmax weights of the scores; when a term overflows, each exponent less the largest,
// which gives the same weights without the overflow.
std::vector<double> softmaxWeights(const std::vector<double>& scores, double beta) {
  std::vector<double> weights = compute_softmax(scores, beta);
  // compute_softmax returns all NaN when every term underflows to 0, and an overflowing term
  // yields inf / inf. Both cases take the shifted path below.
  if (std::all_of(weights.begin(), weights.end(), [](double w) { return std::isfinite(w); })) {
    return weights;
  }
  double largest = -std::numeric_limits<double>::infinity();
  for (const double score : scores) {
    largest = std::max(largest, score * beta);
  }
  // largest is -inf for an empty list or when every product is -inf, and inf when one is inf; in
  // those cases the first weights are returned unchanged.
  if (!std::isfinite(largest)) {
    return weights;
  }
  double total = 0.0;
  // Example: scores 1000 and 999 with beta 1 overflow exp. Shifted, they give exp(0) = 1 and
  // exp(-1) ≈ 0.368, so the weights are ≈ 0.731 and 0.269.
  for (std::size_t i = 0; i < scores.size(); ++i) {
    weights[i] = std::exp(scores[i] * beta - largest);
    total += weights[i];
  }
  for (double& weight : weights) {
    weight /= total;
  }
  return weights;
}

// Each asset's score (the first one's the risk-free score) and its price on the last day.
struct ScoredAssets {
  std::vector<double> scores;
  std::vector<double> lastPrices;
};

ScoredAssets scoreAssets(const std::vector<std::string>& asset_names,
                         const std::vector<std::span<const double>>& asset_prices,
                         const QUORLParams& params) {
  // n comes from the names, not the series, so each asset index is checked against asset_prices
  // before use.
  const std::int32_t n = checkedInt32(static_cast<std::uint64_t>(asset_names.size()));
  checkIndex(0, asset_prices.size());
  // t is the last index of the first asset's series, and every asset is read at that same t.
  const std::int32_t t = static_cast<std::int32_t>(asset_prices.front().size()) - 1;
  ScoredAssets scored{std::vector<double>(static_cast<std::size_t>(n)),
                      std::vector<double>(static_cast<std::size_t>(n))};
  // Assets whose averages come from their windows' own sums alone are averaged together after
  // the others; neither can fail then, so the failures stay those of the asset order.
  std::vector<std::size_t> plain;
  std::vector<std::span<const double>> plainPrices;
  for (std::int32_t i = 0; i < n; ++i) {
    const auto asset = static_cast<std::size_t>(i);
    checkIndex(asset, asset_prices.size());
    const std::span<const double> prices = asset_prices[asset];
    // The batched path needs a series as long as the first one with t >= 200, so the 200-entry
    // window fits.
    if (i > 0 && t >= SIGNAL_WINDOWS.back() && prices.size() == asset_prices.front().size() &&
        hasVanishingFeedback(prices)) {
      requireSignalLengths(SIGNAL_COUNT, params.a, params.b, params.c, params.d);
      plain.push_back(asset);
      plainPrices.push_back(prices);
      continue;
    }
    // The first asset's signals are still computed, so its reads can fail even though its score is
    // r_f.
    const std::array<double, SIGNAL_COUNT> signals = trendSignals(prices, t);
    scored.scores[asset] = i == 0 ? params.r_f : scoreOf(signals, params);
    scored.lastPrices[asset] = priceAt(prices, t);
  }
  // averages[w][k] is window w's average at day t for the k-th batched asset.
  std::array<std::vector<double>, SIGNAL_WINDOWS.size()> averages;
  for (std::size_t w = 0; w < SIGNAL_WINDOWS.size(); ++w) {
    averages[w] = windowAveragesAt(plainPrices, SIGNAL_WINDOWS[w], t);
  }
  // Batched assets get their scores and last prices written back at their original positions.
  for (std::size_t k = 0; k < plain.size(); ++k) {
    const std::array<double, SIGNAL_COUNT> signals =
        trendSignals(plainPrices[k], {averages[0][k], averages[1][k], averages[2][k]}, t);
    scored.scores[plain[k]] = scoreOf(signals, params);
    scored.lastPrices[plain[k]] = priceAt(plainPrices[k], t);
  }
  return scored;
}

std::vector<std::span<const double>> windowsOf(const std::vector<std::vector<double>>& prices) {
  // The spans view the callers' vectors, which stay alive for the whole forwarded call.
  return {prices.begin(), prices.end()};
}

// A price an allocation can divide by: finite and above 0.
bool isAllocationPrice(double price) {
  return std::isfinite(price) && price > 0;
}

}  // namespace

double QuorlUtility(const std::vector<double>& s, const std::vector<double>& a,
                    const std::vector<double>& b, const std::vector<double>& c,
                    const std::vector<double>& d) {
  return utilityOf(s, a, b, c, d);
}

std::vector<double> compute_softmax(const std::vector<double>& scores_IN, double beta) {
  std::vector<double> weights(scores_IN.size());
  double total = 0.0;
  for (std::size_t i = 0; i < scores_IN.size(); ++i) {
    weights[i] = std::exp(scores_IN[i] * beta);
    total += weights[i];
  }
  if (total == 0.0) {
    return std::vector<double>(scores_IN.size(), QUIET_NAN);
  }
  for (double& weight : weights) {
    weight /= total;
  }
  return weights;
}

std::vector<double> CalculateQuorlScores(
    const std::vector<std::string>& asset_names_IN,
    const std::vector<std::vector<double>>& asset_prices_unit_IN,
    const QUORLParams& quorl_params_IN) {
  return CalculateQuorlWindowScores(asset_names_IN, windowsOf(asset_prices_unit_IN),
                                    quorl_params_IN);
}

std::vector<double> CalculateQuorlWindowScores(
    const std::vector<std::string>& asset_names_IN,
    const std::vector<std::span<const double>>& asset_prices_IN,
    const QUORLParams& quorl_params_IN) {
  return scoreAssets(asset_names_IN, asset_prices_IN, quorl_params_IN).scores;
}

QuorlUnits CalculateQuorlUnits(const std::vector<std::string>& asset_names_IN,
                               const std::vector<std::vector<double>>& asset_prices_unit_IN,
                               const QUORLParams& quorl_params_IN, double equity_IN) {
  return CalculateQuorlWindowUnits(asset_names_IN, windowsOf(asset_prices_unit_IN), quorl_params_IN,
                                   equity_IN);
}

QuorlUnits CalculateQuorlWindowUnits(const std::vector<std::string>& asset_names_IN,
                                     const std::vector<std::span<const double>>& asset_prices_IN,
                                     const QUORLParams& quorl_params_IN, double equity_IN) {
  ScoredAssets scored = scoreAssets(asset_names_IN, asset_prices_IN, quorl_params_IN);
  // The weights follow the score order, so the risk-free share is weights[0].
  const std::vector<double> weights = softmaxWeights(scored.scores, quorl_params_IN.beta);
  // The units are formed from lastPrices; only the scores are moved out.
  return {AllocationUnits(weights, scored.lastPrices, equity_IN), std::move(scored.scores)};
}

QuorlAllocationResult CalculateQuorlAllocation(
    const std::vector<std::string>& asset_names_IN,
    const std::vector<std::vector<double>>& asset_prices_unit_IN,
    const QUORLParams& quorl_params_IN, double equity_IN) {
  QuorlUnits units =
      CalculateQuorlUnits(asset_names_IN, asset_prices_unit_IN, quorl_params_IN, equity_IN);
  return {Matrix(units.units).T(), std::move(units.scores)};
}

std::vector<double> AllocationUnits(const std::vector<double>& weights_IN,
                                    const std::vector<double>& prices_IN, double equity_IN) {
  // Prices are checked before sizes, so a bad price reports the inverse error even when the
  // lengths also differ.
  if (!std::all_of(prices_IN.begin(), prices_IN.end(), isAllocationPrice)) {
    throw MatrixError(SINGULAR_INVERSE);
  }
  if (weights_IN.size() != prices_IN.size()) {
    throw MatrixError("matrix multiplication: wrong dimensions.");
  }
  std::vector<double> units(weights_IN.size());
  // Example: weight 0.25 of equity 10000 at price 50 is 0.25 * 10000 / 50 = 50 units.
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = weights_IN[i] * equity_IN / prices_IN[i];
  }
  return units;
}

template <Logger_t logger>
Matrix PortfolioAllocation(const std::vector<std::string>& /*assets_IN*/,
                           const Matrix& asset_ratios_IN, const Matrix& asset_prices_unit_IN,
                           double equity_IN) {
  // assets_IN is not read; only the ratios, prices and equity determine the units.
  const std::vector<double> units =
      AllocationUnits(toDouble_v(asset_ratios_IN), toDouble_v(asset_prices_unit_IN), equity_IN);
  return Matrix(units).T();
}

// Explicit instantiation for Logger_t::off, matching the extern template declaration in the
// header.
template Matrix PortfolioAllocation<Logger_t::off>(const std::vector<std::string>&, const Matrix&,
                                                   const Matrix&, double);

}  // namespace velmora
