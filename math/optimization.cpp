#include "math/optimization.h"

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
double priceAt(const std::vector<double>& prices, std::int32_t column) {
  if (column >= 0 && static_cast<std::size_t>(column) < prices.size()) {
    return prices[static_cast<std::size_t>(column)];
  }
  return Matrix(prices)(0, column);
}

// ln of the price over each moving average at day t, then over the previous day's price.
std::vector<double> trendSignals(const std::vector<double>& prices, std::int32_t t) {
  const double sma20 = backfilledSMAAt(prices, 20, t);
  const double sma50 = backfilledSMAAt(prices, 50, t);
  const double sma200 = backfilledSMAAt(prices, 200, t);
  const double now = priceAt(prices, t);
  const double previous = priceAt(prices, t - 1);
  return {std::log(now / sma20), std::log(now / sma50), std::log(now / sma200),
          std::log(now / previous)};
}

// Each asset's score (the first one's the risk-free score) and its price on the last day.
struct ScoredAssets {
  std::vector<double> scores;
  std::vector<double> lastPrices;
};

ScoredAssets scoreAssets(const std::vector<std::string>& asset_names,
                         const std::vector<std::vector<double>>& asset_prices,
                         const QUORLParams& params) {
  const std::int32_t n = checkedInt32(static_cast<std::uint64_t>(asset_names.size()));
  checkIndex(0, asset_prices.size());
  const std::int32_t t = static_cast<std::int32_t>(asset_prices.front().size()) - 1;
  ScoredAssets scored{std::vector<double>(static_cast<std::size_t>(n)),
                      std::vector<double>(static_cast<std::size_t>(n))};
  for (std::int32_t i = 0; i < n; ++i) {
    const auto asset = static_cast<std::size_t>(i);
    checkIndex(asset, asset_prices.size());
    const std::vector<double>& prices = asset_prices[asset];
    const std::vector<double> signals = trendSignals(prices, t);
    if (i == 0) {
      scored.scores[0] = params.r_f;
    } else {
      const double utility = QuorlUtility(signals, params.a, params.b, params.c, params.d);
      scored.scores[asset] = std::isnan(utility) ? 0.0 : utility;
    }
    scored.lastPrices[asset] = priceAt(prices, t);
  }
  return scored;
}

// Cell i of the product of the price diagonal's inverse with the invested amounts, as the
// product forms it: the reciprocal times amount i, then the zeros 0 / p_i times every other
// amount, in column order.
double productCell(const std::vector<double>& prices, const std::vector<double>& invested,
                   std::size_t i) {
  const double reciprocal = 1.0 / prices[i];
  const double zero = 0.0 / prices[i];
  double cell = (i == 0 ? reciprocal : zero) * invested[0];
  for (std::size_t k = 1; k < invested.size(); ++k) {
    cell = invested[k] * (k == i ? reciprocal : zero) + cell;
  }
  return cell;
}

}  // namespace

double QuorlUtility(const std::vector<double>& s, const std::vector<double>& a,
                    const std::vector<double>& b, const std::vector<double>& c,
                    const std::vector<double>& d) {
  const std::size_t n = s.size();
  if (a.size() != n || b.size() != n || c.size() != n || d.size() != n) {
    throw std::runtime_error("Signal and parameter vectors must be of equal length");
  }
  double numerator = 0.0;
  double denominator = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    numerator += a[i] * std::exp(b[i] * s[i]);
    denominator += c[i] * std::exp(d[i] * s[i]);
  }
  if (denominator == 0.0) {
    return QUIET_NAN;
  }
  return numerator / denominator;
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
  return scoreAssets(asset_names_IN, asset_prices_unit_IN, quorl_params_IN).scores;
}

QuorlUnits CalculateQuorlUnits(const std::vector<std::string>& asset_names_IN,
                               const std::vector<std::vector<double>>& asset_prices_unit_IN,
                               const QUORLParams& quorl_params_IN, double equity_IN) {
  ScoredAssets scored = scoreAssets(asset_names_IN, asset_prices_unit_IN, quorl_params_IN);
  const std::vector<double> weights = compute_softmax(scored.scores, quorl_params_IN.beta);
  if (weights.empty()) {
    // No asset: the matrix form decides what an empty allocation gives.
    const Matrix units = PortfolioAllocation<Logger_t::off>(asset_names_IN, Matrix(weights),
                                                            Matrix(scored.lastPrices), equity_IN);
    return {toDouble_v(units), std::move(scored.scores)};
  }
  return {DiagonalUnits(weights, scored.lastPrices, equity_IN), std::move(scored.scores)};
}

QuorlAllocationResult CalculateQuorlAllocation(
    const std::vector<std::string>& asset_names_IN,
    const std::vector<std::vector<double>>& asset_prices_unit_IN,
    const QUORLParams& quorl_params_IN, double equity_IN) {
  QuorlUnits units =
      CalculateQuorlUnits(asset_names_IN, asset_prices_unit_IN, quorl_params_IN, equity_IN);
  return {Matrix(units.units).T(), std::move(units.scores)};
}

std::vector<double> DiagonalUnits(const std::vector<double>& weights_IN,
                                  const std::vector<double>& prices_IN, double equity_IN) {
  std::vector<double> invested(weights_IN.size());
  bool allFinite = true;
  std::size_t negative = 0;
  for (std::size_t i = 0; i < weights_IN.size(); ++i) {
    invested[i] = weights_IN[i] * equity_IN;
    allFinite = allFinite && std::isfinite(invested[i]);
    negative += std::signbit(invested[i]) ? 1 : 0;
  }
  requireInvertibleDiagonal(prices_IN);
  if (invested.size() != prices_IN.size()) {
    throw MatrixError("matrix multiplication: wrong dimensions.");
  }
  std::vector<double> units(invested.size());
  for (std::size_t i = 0; i < invested.size(); ++i) {
    if (!allFinite) {
      units[i] = productCell(prices_IN, invested, i);
      continue;
    }
    // The other columns add zeros, which leave a value that is not zero as it is; a sum of
    // zeros is -0 only when every one of them is.
    const double unit = (1.0 / prices_IN[i]) * invested[i];
    if (unit != 0.0) {
      units[i] = unit;
      continue;
    }
    const bool zeroNegative = std::signbit(0.0 / prices_IN[i]);
    const std::size_t negativeOthers = negative - (std::signbit(invested[i]) ? 1 : 0);
    const std::size_t others = invested.size() - 1;
    const bool othersNegative = zeroNegative ? negativeOthers == 0 : negativeOthers == others;
    units[i] = std::signbit(unit) && othersNegative ? -0.0 : 0.0;
  }
  for (const double unit : units) {
    checkedInt32(unit);
  }
  return units;
}

template <Logger_t logger>
Matrix PortfolioAllocation(const std::vector<std::string>& /*assets_IN*/,
                           const Matrix& asset_ratios_IN, const Matrix& asset_prices_unit_IN,
                           double equity_IN) {
  const Matrix invested = (asset_ratios_IN * equity_IN).T();
  const Matrix inversePrices = DiagInv(asset_prices_unit_IN);
  Matrix units = inversePrices * invested;
  toInt_v(units);
  return units;
}

template Matrix PortfolioAllocation<Logger_t::off>(const std::vector<std::string>&, const Matrix&,
                                                   const Matrix&, double);

}  // namespace velmora
