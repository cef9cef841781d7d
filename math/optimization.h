#pragma once

#include <span>
#include <string>
#include <vector>

#include "math/matrix.h"
#include "platform/common.h"

namespace velmora {

// Units to hold per asset (n x 1) and each asset's raw score, the risk-free score first.
struct QuorlAllocationResult {
  Matrix allocation;
  std::vector<double> scores;
};

// Sum of a * exp(b * s) over sum of c * exp(d * s); NaN when the denominator is zero.
double QuorlUtility(const std::vector<double>& s, const std::vector<double>& a,
                    const std::vector<double>& b, const std::vector<double>& c,
                    const std::vector<double>& d);

// exp(score * beta) over their sum; all NaN when the sum is zero.
std::vector<double> compute_softmax(const std::vector<double>& scores_IN, double beta);

// Scores every asset but the first (the risk-free one, scored r_f) from its price trend on the
// last day, turns the scores into softmax weights and the weights into units of equity_IN.
QuorlAllocationResult CalculateQuorlAllocation(
    const std::vector<std::string>& asset_names_IN,
    const std::vector<std::vector<double>>& asset_prices_unit_IN,
    const QUORLParams& quorl_params_IN, double equity_IN);

// The units of CalculateQuorlAllocation as a list, with the scores.
struct QuorlUnits {
  std::vector<double> units;
  std::vector<double> scores;
};

QuorlUnits CalculateQuorlUnits(const std::vector<std::string>& asset_names_IN,
                               const std::vector<std::vector<double>>& asset_prices_unit_IN,
                               const QUORLParams& quorl_params_IN, double equity_IN);

// The scores of CalculateQuorlAllocation alone; no units are formed, so none can fail.
std::vector<double> CalculateQuorlScores(
    const std::vector<std::string>& asset_names_IN,
    const std::vector<std::vector<double>>& asset_prices_unit_IN,
    const QUORLParams& quorl_params_IN);

// The same two on price windows held elsewhere.
QuorlUnits CalculateQuorlWindowUnits(const std::vector<std::string>& asset_names_IN,
                                     const std::vector<std::span<const double>>& asset_prices_IN,
                                     const QUORLParams& quorl_params_IN, double equity_IN);
std::vector<double> CalculateQuorlWindowScores(
    const std::vector<std::string>& asset_names_IN,
    const std::vector<std::span<const double>>& asset_prices_IN,
    const QUORLParams& quorl_params_IN);

// Units of weight * equity at each price, one division per asset; a price that is not finite
// or not above 0 fails with the inverse error of a price diagonal that has no inverse.
std::vector<double> AllocationUnits(const std::vector<double>& weights_IN,
                                    const std::vector<double>& prices_IN, double equity_IN);

// AllocationUnits of the weights and prices (one row or column each) as an n x 1 matrix.
template <Logger_t logger>
Matrix PortfolioAllocation(const std::vector<std::string>& assets_IN, const Matrix& asset_ratios_IN,
                           const Matrix& asset_prices_unit_IN, double equity_IN);

extern template Matrix PortfolioAllocation<Logger_t::off>(const std::vector<std::string>&,
                                                          const Matrix&, const Matrix&, double);

}  // namespace velmora
