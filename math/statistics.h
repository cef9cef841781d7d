#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// Descriptive statistics. A list's length is taken as a 32-bit count N; sums run in index
// order from 0.0 and divisions by N divide by N as a double. Empty and constant inputs follow
// floating-point arithmetic (NaN is never replaced).

// Swing highs and lows found by compute_swings, each with its date text.
struct Swings {
  std::vector<double> swing_high_values;
  std::vector<double> swing_low_values;
  std::vector<std::string> swing_high_dates;
  std::vector<std::string> swing_low_dates;
};

double compute_mean(const std::vector<double>& array_IN);

// Population standard deviation (divides by N).
double compute_std(const std::vector<double>& array_IN);

// The square of compute_std.
double compute_variance(const std::vector<double>& array_IN);

// Geometric mean of the growth factors 1 + r; a negative factor counts as the reciprocal of
// its magnitude.
double compute_geometric_average(const std::vector<double>& array_IN);

// Autocorrelation at lag `tao`, both sums running over i = tao .. N - 1. A negative lag throws
// OutOfRangeError.
double compute_autocorrelation(const std::vector<double>& array_IN, std::int32_t tao);

// Autocorrelations for the lags 0 .. N / 5 - 1.
std::vector<double> compute_correlogram(const std::vector<double>& array_IN);

// Sum of dx * dy over the sum of |dx * dy| (as sqrt(dx^2 * dy^2)), dx and dy the deviations
// from the means. Throws std::runtime_error "compute_correlation: not same length".
double compute_correlation(const std::vector<double>& array_x_IN,
                           const std::vector<double>& array_y_IN);

// n x n table of compute_correlation over the log returns of the last `lookback_IN` prices of
// each series (the whole series when the lookback is not in 1 .. T - 1), 1.0 on the diagonal.
// Every series is read at the positions of the first one's window; a non-positive price gives
// return 0.0. Empty when the first series has fewer than two prices. Throws OutOfRangeError
// with no series or a series shorter than the first.
std::vector<std::vector<double>> compute_correlation_matrix(
    const std::vector<std::vector<double>>& prices_IN, std::int32_t lookback_IN);

// The table compute_correlation_matrix gives with the whole series, bit for bit, from the log
// returns of each series' prices (`count_IN` of each, as extendLogReturns writes them) rather
// than from the prices: for windows that grow from the same first day, each return is worked out
// once. Needs a count of at least 1. `scratch_IN` holds the deviations: kept by the caller from
// one table to the next, it is allocated once.
std::vector<std::vector<double>> correlationOfLogReturns(std::span<const double* const> returns_IN,
                                                         std::size_t count_IN,
                                                         std::vector<double>& scratch_IN);

// Appends to `returns_IN` the log returns of `prices_IN` it lacks, one per pair of neighbouring
// prices, as compute_correlation_matrix works them out: 0.0 where a price is not positive.
void extendLogReturns(const std::vector<double>& prices_IN, std::vector<double>& returns_IN);

// [intercept, slope] of the least-squares line. Throws std::runtime_error
// "compute_ordinary_least_squares: not same length".
std::array<double, 2> compute_ordinary_least_squares(const std::vector<double>& array_x_IN,
                                                     const std::vector<double>& array_y_IN);

// (x_i - mean) / population standard deviation, per value.
std::vector<double> compute_z_score(const std::vector<double>& array_IN);

// ln(a_i) - k * ln(b_i), per index. Throws OutOfRangeError unless the lengths are equal.
std::vector<double> compute_spread(const std::vector<double>& array_a,
                                   const std::vector<double>& array_b, double k);

// Turning points that differ from the previous recorded one of their kind by more than the
// fraction `swingPercentage_IN`. Throws OutOfRangeError for empty input or fewer prices than
// dates.
Swings compute_swings(const std::vector<double>& prices_IN,
                      const std::vector<std::string>& dates_IN, double swingPercentage_IN);

// Random processes. Local generators are fresh per call (makeLocalGenerator); the shared
// generator is the thread's default one (threadDefaultGenerator). No generator takes a seed.

// One noise draw: uniform over the 2^24 + 1 floats -1 + k * 2^-23, so both -1 and 1 can come
// up. Consumes one or more 32-bit outputs of `generator`.
template <class Generator>
float drawNoise(Generator& generator) {
  constexpr std::uint32_t LARGEST = 1u << 24;
  for (;;) {
    const std::uint32_t k = static_cast<std::uint32_t>(generator() & 0xFFFFFFFFu) >> 7;
    if (k <= LARGEST) {
      return static_cast<float>(k) * 0x1p-23f - 1.0f;
    }
  }
}

// n noise draws.
std::vector<double> generate_white_noise(std::int32_t n);

// y_0 = e_0; y_i = e_i + beta * y_(i-1). At least one value.
std::vector<double> generate_moving_average_process(double beta, std::int32_t n);

// y_0 = e_0; y_i = (alpha * y_(i-1) + beta * e_(i-1)) + e_i. At least one value.
std::vector<double> generate_arma_process(double alpha, double beta, std::int32_t n);

// y = (rho * y + alpha) + e_i from y = 0, one value per step.
std::vector<double> generate_autoregressive_process(double alpha, double rho, std::int32_t n);

// y = (rho * y + alpha) +/- e_t from y = 0, the sign an even choice on the shared generator.
std::vector<double> generate_autoregressive_process_dice(double alpha, double rho, double e_t,
                                                         std::int32_t n);

// Cosine half of Box-Muller from two uniform [0, 1) draws of the shared generator.
double sample_standard_normal();

// Exact geometric Brownian motion steps from S0. Throws std::invalid_argument when n < 1.
std::vector<double> generate_gbm_process(double S0, double mu, double sigma, double dt,
                                         std::int32_t n);

// `possible_futures` paths of `offset` zeros followed by `dice_rolls` equity levels, each level
// grown from the previous (from 1.0) by a return in per cent drawn from `return_distribution`.
// Throws std::invalid_argument at the first draw from an empty distribution.
std::vector<std::vector<double>> monte_carlo(const std::vector<double>& return_distribution,
                                             std::int32_t dice_rolls, std::int32_t possible_futures,
                                             std::uint64_t offset);

}  // namespace velmora
