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

// ln of the price over each moving average at day t, then over the previous day's price.
std::vector<double> trendSignals(const Matrix& prices, std::int32_t t) {
  const double sma20 = backfilledSMAAt(prices, 20, t);
  const double sma50 = backfilledSMAAt(prices, 50, t);
  const double sma200 = backfilledSMAAt(prices, 200, t);
  const double now = prices(0, t);
  const double previous = prices(0, t - 1);
  return {std::log(now / sma20), std::log(now / sma50), std::log(now / sma200),
          std::log(now / previous)};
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

QuorlAllocationResult CalculateQuorlAllocation(
    const std::vector<std::string>& asset_names_IN,
    const std::vector<std::vector<double>>& asset_prices_unit_IN,
    const QUORLParams& quorl_params_IN, double equity_IN) {
  const std::int32_t n = checkedInt32(static_cast<std::uint64_t>(asset_names_IN.size()));
  checkIndex(0, asset_prices_unit_IN.size());
  const std::int32_t t = static_cast<std::int32_t>(asset_prices_unit_IN.front().size()) - 1;

  std::vector<double> scores(static_cast<std::size_t>(n));
  std::vector<double> lastPrices(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    checkIndex(static_cast<std::size_t>(i), asset_prices_unit_IN.size());
    const Matrix prices(asset_prices_unit_IN[i]);
    const std::vector<double> signals = trendSignals(prices, t);
    if (i == 0) {
      scores[0] = quorl_params_IN.r_f;
    } else {
      const double utility = QuorlUtility(signals, quorl_params_IN.a, quorl_params_IN.b,
                                          quorl_params_IN.c, quorl_params_IN.d);
      scores[i] = std::isnan(utility) ? 0.0 : utility;
    }
    lastPrices[i] = prices(0, t);
  }

  const std::vector<double> weights = compute_softmax(scores, quorl_params_IN.beta);
  Matrix allocation = PortfolioAllocation<Logger_t::off>(asset_names_IN, Matrix(weights),
                                                         Matrix(lastPrices), equity_IN);
  return {std::move(allocation), std::move(scores)};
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
