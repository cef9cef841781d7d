/*
 * Computes descriptive statistics over vectors of doubles and generates random series. Most
 * statistics share sumOf, so every mean is an index-order sum divided by the 32-bit count.
 * compute_correlation and both matrix functions turn their inputs into deviations with
 * writeDeviations. The matrix path runs prices or ready log returns through per-series deviations,
 * then a day-major table padded to whole tiles, then tiled four-lane sums, and finally ratios
 * mirrored into a symmetric table. On x86-64 builds without AVX2, the tiled sums switch at run
 * time to an AVX2 copy when the CPU has it. Most generators use a fresh local generator per call,
 * but the dice process, sample_standard_normal and therefore generate_gbm_process advance the
 * thread's shared one.
 */
#include "math/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "platform/errors.h"
#include "platform/random.h"

namespace velmora {

namespace {

// Every division by N in this file goes through this 32-bit count, so means and variances all
// divide by the same value.
std::int32_t countOf(const std::vector<double>& values) {
  return static_cast<std::int32_t>(values.size());
}

// Plain left-to-right sum from 0.0, so the same values give the same mean in every caller.
double sumOf(const double* values, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    sum += values[i];
  }
  return sum;
}

// Deviations from the mean, written to `deviations` (which may be `values`).
void writeDeviations(const double* values, std::size_t count, double* deviations) {
  // The mean is taken in full before anything is written, so in-place use works: element i is read
  // before it is overwritten, and no later element depends on it. With count 0 the mean is NaN,
  // but nothing is written.
  const double mean = sumOf(values, count) / static_cast<double>(static_cast<std::int32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    deviations[i] = values[i] - mean;
  }
}

// Sum of dx * dy over the sum of |dx * dy|, both in index order. Taking |dx * dy| rather than
// sqrt(dx^2 * dy^2) keeps tiny and huge deviations from underflowing or overflowing, and the
// same products on both sides keep the ratio within [-1, 1].
double signWeightedCorrelation(const double* dx, const double* dy, std::size_t count) {
  double coMovement = 0.0;
  double magnitude = 0.0;
  for (std::size_t t = 0; t < count; ++t) {
    const double product = dx[t] * dy[t];
    coMovement += product;
    magnitude += std::fabs(product);
  }
  // When every product is zero, as when either series is constant, this is 0/0 and gives NaN.
  // Example: dx = {1, -1, 0} and dy = {1, 0, -1} give products {1, 0, 0} and a ratio of 1.
  return coMovement / magnitude;
}

// Four doubles side by side; on hardware without wide registers the compiler splits them.
using Lanes = double __attribute__((vector_size(32)));
using LaneBits = std::int64_t __attribute__((vector_size(32)));
constexpr std::size_t LANES = 4;
// A tile of the table: LANES rows by LANES columns.
constexpr std::size_t TILE_ROWS = LANES;
// Days summed per pass over the tiles: their deviations stay in the nearest cache.
constexpr std::size_t DAYS_PER_PASS = 64;

// The running sums of one tile, row by row, one lane per cell; plain doubles, so that no
// alignment of wide registers is asked of the memory that holds them.
struct TileSums {
  double coMovement[TILE_ROWS][LANES] = {};
  double magnitude[TILE_ROWS][LANES] = {};
};

// memcpy asks no alignment of `from`, which may point anywhere inside a day's row of the column
// table or into a TileSums.
[[gnu::always_inline]] inline void loadLanes(const double* from, Lanes& lanes) {
  std::memcpy(&lanes, from, sizeof lanes);
}

[[gnu::always_inline]] inline void storeLanes(const Lanes& lanes, double* to) {
  std::memcpy(to, &lanes, sizeof lanes);
}

// Adds x * y to the co-movement and its magnitude to the magnitude, lane by lane.
[[gnu::always_inline]] inline void addProduct(Lanes& coMovement, Lanes& magnitude, double x,
                                              const Lanes& y, const LaneBits& magnitudeBits) {
  // Broadcasts the row series' value for the day to every lane, so lane k gets its product with
  // column j + k. The AND clears only the sign bit, giving per lane the value std::fabs gives in
  // signWeightedCorrelation.
  const Lanes product = Lanes{x, x, x, x} * y;
  coMovement += product;
  magnitude += (Lanes)((LaneBits)product & magnitudeBits);
}

// Adds days t0 .. t1 - 1 to the sums of the tile of rows i .. i + 3 and columns j .. j + 3, the
// deviations of day t standing side by side at columns + t * stride. Each lane performs the
// same operations in the same order as signWeightedCorrelation, so the results are identical;
// multiplying and adding stay two steps, never one fused step.
[[gnu::always_inline]] inline void addDaysToTile(const double* columns, std::size_t stride,
                                                 std::size_t i, std::size_t j, std::size_t t0,
                                                 std::size_t t1, TileSums& sums) {
  // The four named accumulator pairs below are written for exactly four rows; changing TILE_ROWS
  // without them stops the build here.
  static_assert(TILE_ROWS == 4);
  // Every bit but the sign: a vector cast keeps the bits.
  const LaneBits magnitudeBits = LaneBits{} + std::numeric_limits<std::int64_t>::max();
  // Named one by one, so that all eight sums stay in registers.
  Lanes c0, c1, c2, c3, m0, m1, m2, m3;
  // Sums are loaded from `sums` before the day loop and stored back after it, so a tile resumes
  // pass after pass and each cell keeps adding days in increasing order. Precondition: j + 3 <
  // stride, so the four-wide load stays inside the day's row.
  loadLanes(sums.coMovement[0], c0);
  loadLanes(sums.coMovement[1], c1);
  loadLanes(sums.coMovement[2], c2);
  loadLanes(sums.coMovement[3], c3);
  loadLanes(sums.magnitude[0], m0);
  loadLanes(sums.magnitude[1], m1);
  loadLanes(sums.magnitude[2], m2);
  loadLanes(sums.magnitude[3], m3);
  for (std::size_t t = t0; t < t1; ++t) {
    // Cell (r, k) of the tile accumulates series i + r times series j + k: day[i + r] is the
    // scalar and lane k of y is day[j + k].
    const double* day = columns + t * stride;
    Lanes y;
    loadLanes(day + j, y);
    addProduct(c0, m0, day[i], y, magnitudeBits);
    addProduct(c1, m1, day[i + 1], y, magnitudeBits);
    addProduct(c2, m2, day[i + 2], y, magnitudeBits);
    addProduct(c3, m3, day[i + 3], y, magnitudeBits);
  }
  storeLanes(c0, sums.coMovement[0]);
  storeLanes(c1, sums.coMovement[1]);
  storeLanes(c2, sums.coMovement[2]);
  storeLanes(c3, sums.coMovement[3]);
  storeLanes(m0, sums.magnitude[0]);
  storeLanes(m1, sums.magnitude[1]);
  storeLanes(m2, sums.magnitude[2]);
  storeLanes(m3, sums.magnitude[3]);
}

// The correlations of every tile on or above the diagonal, in the order of `tiles`, from the
// deviations of `count` days side by side (`stride` per day, a whole number of tiles).
[[gnu::always_inline]] inline void sumTiles(
    const double* columns, std::size_t stride, std::size_t count,
    const std::vector<std::pair<std::size_t, std::size_t>>& tiles, std::vector<TileSums>& sums) {
  // Every tile takes the whole block of days before the next block starts; because each tile's
  // sums persist in sums[k], each cell still adds days 0 .. count - 1 in order. Example: count =
  // 150 gives passes over days 0..63, 64..127 and 128..149. `sums` needs at least tiles.size()
  // entries.
  for (std::size_t t0 = 0; t0 < count; t0 += DAYS_PER_PASS) {
    const std::size_t t1 = std::min(count, t0 + DAYS_PER_PASS);
    for (std::size_t k = 0; k < tiles.size(); ++k) {
      addDaysToTile(columns, stride, tiles[k].first, tiles[k].second, t0, t1, sums[k]);
    }
  }
}

#if defined(__x86_64__) && !defined(__AVX2__)
// On x86-64 builds not already targeting AVX2, the always-inlined sumTiles is compiled twice: here
// with AVX2 enabled, so a four-double Lanes fits one register, and below for the build's baseline.
[[gnu::target("avx2")]] void sumTilesWide(
    const double* columns, std::size_t stride, std::size_t count,
    const std::vector<std::pair<std::size_t, std::size_t>>& tiles, std::vector<TileSums>& sums) {
  sumTiles(columns, stride, count, tiles, sums);
}

void sumTilesNarrow(const double* columns, std::size_t stride, std::size_t count,
                    const std::vector<std::pair<std::size_t, std::size_t>>& tiles,
                    std::vector<TileSums>& sums) {
  sumTiles(columns, stride, count, tiles, sums);
}

void sumTilesOfHardware(const double* columns, std::size_t stride, std::size_t count,
                        const std::vector<std::pair<std::size_t, std::size_t>>& tiles,
                        std::vector<TileSums>& sums) {
  // The CPU is queried once, on the first call; the static keeps the answer for every later call.
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) {
    sumTilesWide(columns, stride, count, tiles, sums);
  } else {
    sumTilesNarrow(columns, stride, count, tiles, sums);
  }
}
#else
// Other builds have a single copy of sumTiles, compiled for the build's own target.
void sumTilesOfHardware(const double* columns, std::size_t stride, std::size_t count,
                        const std::vector<std::pair<std::size_t, std::size_t>>& tiles,
                        std::vector<TileSums>& sums) {
  sumTiles(columns, stride, count, tiles, sums);
}
#endif

// The n x n sign-weighted correlations of n series of `count` deviations each, stored one
// after another; 1.0 on the diagonal. Symmetric in its two series, bit for bit.
std::vector<std::vector<double>> correlationOfDeviations(const std::vector<double>& deviations,
                                                         std::size_t n, std::size_t count) {
  // Entries start at 0.0. The loop then sets each cell with i < j and its mirror, and the diagonal
  // is set last.
  std::vector<std::vector<double>> result(n, std::vector<double>(n));
  // The deviations of each day side by side, so that neighbouring series fill the lanes; the
  // columns past the last series are zeros.
  const std::size_t stride = (n + LANES - 1) / LANES * LANES;
  // Example: n = 5 gives stride 8, so columns 5..7 of every day stay zero. Day t's row starts at t
  // * stride, while series i's block in `deviations` starts at i * count.
  std::vector<double> columns(stride * count, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double* from = deviations.data() + i * count;
    for (std::size_t t = 0; t < count; ++t) {
      columns[t * stride + i] = from[t];
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> tiles;
  // Only tiles on or right of the diagonal are listed, in row-block order: for stride 8 these are
  // (0, 0), (0, 4) and (4, 4). Tiles below the diagonal are never summed.
  for (std::size_t i = 0; i < stride; i += TILE_ROWS) {
    for (std::size_t j = i; j < stride; j += LANES) {
      tiles.emplace_back(i, j);
    }
  }
  std::vector<TileSums> sums(tiles.size());
  sumTilesOfHardware(columns.data(), stride, count, tiles, sums);
  for (std::size_t k = 0; k < tiles.size(); ++k) {
    const auto [i0, j0] = tiles[k];
    for (std::size_t r = 0; r < TILE_ROWS; ++r) {
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        const std::size_t i = i0 + r;
        const std::size_t j = j0 + lane;
        // Keeps only cells above the diagonal among real series. This drops cells on or under the
        // diagonal inside a diagonal tile, and padding columns, whose zero deviations give 0/0. A
        // covering tile exists for every kept cell, since j > i puts j's column block at or right
        // of i's. One ratio goes to both halves, which keeps the table symmetric bit for bit.
        if (i < j && j < n) {
          const double ratio = sums[k].coMovement[r][lane] / sums[k].magnitude[r][lane];
          result[i][j] = ratio;
          result[j][i] = ratio;
        }
      }
    }
  }
  // Set after the loop and without the sums, so the diagonal is 1.0 even for a series whose
  // deviations are all zero. With count 0, every off-diagonal cell is 0/0, NaN.
  for (std::size_t i = 0; i < n; ++i) {
    result[i][i] = 1.0;
  }
  return result;
}

// The log return from p0 to p1; 0.0 when either price is not positive.
double logReturn(double p0, double p1) {
  if (p0 <= 0.0 || p1 <= 0.0) {
    return 0.0;
  }
  return std::log(p1 / p0);
}

// True when `candidate` lies strictly outside last * (1 +/- fraction).
bool differsEnough(double candidate, double last, double fraction) {
  // Example: last = 100 and fraction = 0.05 accept 106 or 94 but not 100.
  return candidate > last * (1.0 + fraction) || candidate < last * (1.0 - fraction);
}

}  // namespace

double compute_mean(const std::vector<double>& array_IN) {
  // An empty list gives 0.0 / 0.0, NaN.
  return sumOf(array_IN.data(), array_IN.size()) / static_cast<double>(countOf(array_IN));
}

double compute_std(const std::vector<double>& array_IN) {
  const double mean = compute_mean(array_IN);
  double sum = 0.0;
  for (const double value : array_IN) {
    // Example: {1, 3} has mean 2 and squared deviations summing to 2, so the result is sqrt(2 / 2)
    // = 1.
    sum += (value - mean) * (value - mean);
  }
  return std::sqrt(sum / static_cast<double>(countOf(array_IN)));
}

double compute_variance(const std::vector<double>& array_IN) {
  // Goes through the square root and back, so the result can differ in the last bit from the sum
  // of squares over N.
  const double deviation = compute_std(array_IN);
  return deviation * deviation;
}

double compute_geometric_average(const std::vector<double>& array_IN) {
  double logSum = 0.0;
  for (const double value : array_IN) {
    const double factor = 1.0 + value;
    // A factor of 0 adds log(0) = -inf. A negative factor subtracts the log of its magnitude: r =
    // -3 gives factor -2 and adds -ln 2, as a factor of 0.5 would. Example: {0.1, -0.5} gives
    // exp((ln 1.1 + ln 0.5) / 2) = sqrt(0.55), about 0.742; the result is the mean factor, not a
    // return.
    if (factor >= 0.0) {
      logSum += std::log(factor);
    } else {
      logSum -= std::log(-factor);
    }
  }
  return std::exp(logSum / static_cast<double>(countOf(array_IN)));
}

double compute_autocorrelation(const std::vector<double>& array_IN, std::int32_t tao) {
  if (tao < 0) {
    throw OutOfRangeError(static_cast<std::size_t>(tao), array_IN.size());
  }
  const std::int32_t count = countOf(array_IN);
  const double n = static_cast<double>(count);
  const double mean = compute_mean(array_IN);
  double numerator = 0.0;
  double denominator = 0.0;
  // Both sums share the range and the 1 / n scaling, which cancels apart from rounding. Lag 0
  // makes each numerator term equal its denominator term, giving 1; a lag of N or more leaves both
  // sums at 0 and gives NaN. Example: {1, 2, 3, 4} at lag 1 has mean 2.5, numerator terms 0.75,
  // -0.25, 0.75 and denominator terms 0.25, 0.25, 2.25, giving 1.25 / 2.75, about 0.455.
  for (std::int32_t i = tao; i < count; ++i) {
    const double later = array_IN[static_cast<std::size_t>(i)] - mean;
    const double earlier = array_IN[static_cast<std::size_t>(i - tao)] - mean;
    numerator += later * earlier / n;
    denominator += later * later / n;
  }
  return numerator / denominator;
}

std::vector<double> compute_correlogram(const std::vector<double>& array_IN) {
  // Integer division: N = 12 gives lags 0 and 1, and fewer than 5 values give an empty list.
  const std::int32_t lags = countOf(array_IN) / 5;
  std::vector<double> result;
  result.reserve(static_cast<std::size_t>(std::max(lags, 0)));
  for (std::int32_t tao = 0; tao < lags; ++tao) {
    result.push_back(compute_autocorrelation(array_IN, tao));
  }
  return result;
}

double compute_correlation(const std::vector<double>& array_x_IN,
                           const std::vector<double>& array_y_IN) {
  if (array_x_IN.size() != array_y_IN.size()) {
    throw std::runtime_error("compute_correlation: not same length");
  }
  const std::size_t count = array_x_IN.size();
  // One buffer holds both deviation lists, dx in its first half and dy in its second. Empty inputs
  // reach 0/0 and give NaN.
  std::vector<double> scratch(2 * count);
  double* dx = scratch.data();
  double* dy = dx + count;
  writeDeviations(array_x_IN.data(), count, dx);
  writeDeviations(array_y_IN.data(), count, dy);
  return signWeightedCorrelation(dx, dy, count);
}

std::vector<std::vector<double>> compute_correlation_matrix(
    const std::vector<std::vector<double>>& prices_IN, std::int32_t lookback_IN) {
  if (prices_IN.empty()) {
    throw OutOfRangeError(0, 0);
  }
  // The first series' length sets the window used for every series.
  const std::int32_t total = countOf(prices_IN[0]);
  if (total < 2) {
    return {};
  }
  const std::size_t n = prices_IN.size();
  // Example: total = 10 and lookback 4 give start 6, so prices 6..9 and three returns. A lookback
  // of 0, below 0, or 10 and more uses all ten prices and gives nine returns. Lookback 1 gives
  // start 9 and no returns, which skips the length check and leaves every off-diagonal cell NaN.
  const std::int32_t start = (lookback_IN > 0 && lookback_IN < total) ? total - lookback_IN : 0;
  const std::size_t returnCount = static_cast<std::size_t>(total - start - 1);
  const std::size_t first = static_cast<std::size_t>(start);
  if (returnCount > 0) {
    for (const std::vector<double>& series : prices_IN) {
      // Longer series are accepted; only their positions first .. total - 1 are read.
      if (series.size() < static_cast<std::size_t>(total)) {
        throw OutOfRangeError(std::max(first, series.size()), series.size());
      }
    }
  }

  // Per series: its returns, turned in place into deviations.
  std::vector<double> scratch(n * returnCount);
  for (std::size_t i = 0; i < n; ++i) {
    double* deviations = scratch.data() + i * returnCount;
    const double* prices = prices_IN[i].data() + first;
    for (std::size_t t = 0; t < returnCount; ++t) {
      deviations[t] = logReturn(prices[t], prices[t + 1]);
    }
    // In place: writeDeviations takes the mean before it overwrites anything.
    writeDeviations(deviations, returnCount, deviations);
  }

  return correlationOfDeviations(scratch, n, returnCount);
}

std::vector<std::vector<double>> correlationOfLogReturns(std::span<const double* const> returns_IN,
                                                         std::size_t count_IN,
                                                         std::vector<double>& scratch_IN) {
  const std::size_t n = returns_IN.size();
  // resize keeps the vector's capacity, so reusing the same scratch for tables of the same or
  // smaller size allocates nothing new. The return series are only read; their deviations go to
  // scratch_IN, and each pointer must reach count_IN values.
  scratch_IN.resize(n * count_IN);
  for (std::size_t i = 0; i < n; ++i) {
    writeDeviations(returns_IN[i], count_IN, scratch_IN.data() + i * count_IN);
  }
  return correlationOfDeviations(scratch_IN, n, count_IN);
}

void extendLogReturns(const std::vector<double>& prices_IN, std::vector<double>& returns_IN) {
  // Resumes at the first price pair without a return: with 5 prices and 2 returns, it adds the
  // returns of pairs (2, 3) and (3, 4). It assumes the existing returns came from the same leading
  // prices. Fewer than two prices add nothing.
  while (returns_IN.size() + 1 < prices_IN.size()) {
    const std::size_t t = returns_IN.size();
    returns_IN.push_back(logReturn(prices_IN[t], prices_IN[t + 1]));
  }
}

std::array<double, 2> compute_ordinary_least_squares(const std::vector<double>& array_x_IN,
                                                     const std::vector<double>& array_y_IN) {
  if (array_x_IN.size() != array_y_IN.size()) {
    throw std::runtime_error("compute_ordinary_least_squares: not same length");
  }
  const double meanX = compute_mean(array_x_IN);
  const double meanY = compute_mean(array_y_IN);
  double coVariation = 0.0;
  double variationX = 0.0;
  for (std::size_t i = 0; i < array_x_IN.size(); ++i) {
    const double dx = array_x_IN[i] - meanX;
    coVariation += dx * (array_y_IN[i] - meanY);
    variationX += dx * dx;
  }
  // Example: x = {0, 1, 2} and y = {1, 3, 5} give means 1 and 3, coVariation 4 and variationX 2,
  // so slope 2 and intercept 1. A constant x makes variationX 0, so the slope is infinite or NaN.
  const double slope = coVariation / variationX;
  return {meanY - slope * meanX, slope};
}

std::vector<double> compute_z_score(const std::vector<double>& array_IN) {
  const double mean = compute_mean(array_IN);
  const double deviation = compute_std(array_IN);
  std::vector<double> result;
  result.reserve(array_IN.size());
  for (const double value : array_IN) {
    // Constant input gives deviation 0, so every value becomes a division by zero, infinite or
    // NaN.
    result.push_back((value - mean) / deviation);
  }
  return result;
}

std::vector<double> compute_spread(const std::vector<double>& array_a,
                                   const std::vector<double>& array_b, double k) {
  if (array_a.size() != array_b.size()) {
    const std::size_t shorter = std::min(array_a.size(), array_b.size());
    // Both arguments are the shorter length.
    throw OutOfRangeError(shorter, shorter);
  }
  std::vector<double> result;
  result.reserve(array_a.size());
  for (std::size_t i = 0; i < array_a.size(); ++i) {
    // std::log gives -inf at 0 and NaN below it, so non-positive values pass through as those
    // results.
    result.push_back(std::log(array_a[i]) - k * std::log(array_b[i]));
  }
  return result;
}

Swings compute_swings(const std::vector<double>& prices_IN,
                      const std::vector<std::string>& dates_IN, double swingPercentage_IN) {
  // Rejects empty prices or dates before element 0 is read. Prices past the number of dates are
  // never read by the loop.
  checkIndex(0, prices_IN.size());
  checkIndex(0, dates_IN.size());
  if (prices_IN.size() < dates_IN.size()) {
    throw OutOfRangeError(prices_IN.size(), prices_IN.size());
  }
  Swings swings;
  // Because direction starts as up, a first move down records day 0's price as a swing high.
  double peak = prices_IN[0];
  double trough = prices_IN[0];
  std::size_t peakDay = 0;
  std::size_t troughDay = 0;
  int direction = 1;
  for (std::size_t j = 1; j < dates_IN.size(); ++j) {
    const int previousDirection = direction;
    const double change = prices_IN[j] - prices_IN[j - 1];
    // A flat day counts as up. A NaN change fails both tests, so that day changes neither the
    // extremes nor the direction.
    if (change >= 0.0) {
      peak = prices_IN[j];
      peakDay = j;
      direction = 1;
    } else if (change < 0.0) {
      trough = prices_IN[j];
      troughDay = j;
      direction = -1;
    }
    // A turn from up to down records the last up day's price as a high, and the reverse records a
    // low. Example: prices 1, 3, 2 record a high of 3 with the second date when day 2 turns down.
    // A turn rejected by differsEnough is not kept, so the next one is compared with the older
    // recorded value.
    if (previousDirection == 1 && direction == -1) {
      if (swings.swing_high_values.empty() ||
          differsEnough(peak, swings.swing_high_values.back(), swingPercentage_IN)) {
        swings.swing_high_values.push_back(peak);
        swings.swing_high_dates.push_back(dates_IN[peakDay]);
      }
    } else if (previousDirection == -1 && direction == 1) {
      if (swings.swing_low_values.empty() ||
          differsEnough(trough, swings.swing_low_values.back(), swingPercentage_IN)) {
        swings.swing_low_values.push_back(trough);
        swings.swing_low_dates.push_back(dates_IN[troughDay]);
      }
    }
  }
  return swings;
}

namespace {

double noiseFrom(std::mt19937& generator) {
  // Widens the float noise to double, which loses nothing.
  return static_cast<double>(drawNoise(generator));
}

}  // namespace

std::vector<double> generate_white_noise(std::int32_t n) {
  // A fresh local generator per call, so the thread's shared generator is not advanced.
  std::mt19937 generator = makeLocalGenerator();
  std::vector<double> result;
  result.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (std::int32_t i = 0; i < n; ++i) {
    result.push_back(noiseFrom(generator));
  }
  return result;
}

std::vector<double> generate_moving_average_process(double beta, std::int32_t n) {
  std::mt19937 generator = makeLocalGenerator();
  std::vector<double> result;
  // The first value is pushed before the loop, so there is always at least one, even when n is 0
  // or negative.
  result.reserve(static_cast<std::size_t>(std::max(n, 1)));
  result.push_back(noiseFrom(generator));
  for (std::int32_t i = 1; i < n; ++i) {
    result.push_back(noiseFrom(generator) + beta * result.back());
  }
  return result;
}

std::vector<double> generate_arma_process(double alpha, double beta, std::int32_t n) {
  std::mt19937 generator = makeLocalGenerator();
  std::vector<double> result;
  result.reserve(static_cast<std::size_t>(std::max(n, 1)));
  // The first noise is both y_0 and the e_(i-1) of the second step.
  double previousNoise = noiseFrom(generator);
  result.push_back(previousNoise);
  for (std::int32_t i = 1; i < n; ++i) {
    const double noise = noiseFrom(generator);
    // The parentheses fix the order of the additions and so the rounding.
    result.push_back((alpha * result.back() + beta * previousNoise) + noise);
    previousNoise = noise;
  }
  return result;
}

std::vector<double> generate_autoregressive_process(double alpha, double rho, std::int32_t n) {
  std::mt19937 generator = makeLocalGenerator();
  std::vector<double> result;
  result.reserve(static_cast<std::size_t>(std::max(n, 0)));
  double y = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    // The starting y = 0 is not output; the first value is alpha plus the first noise.
    y = (rho * y + alpha) + noiseFrom(generator);
    result.push_back(y);
  }
  return result;
}

std::vector<double> generate_autoregressive_process_dice(double alpha, double rho, double e_t,
                                                         std::int32_t n) {
  // Each step advances the thread's shared generator, so later users of it on this thread see a
  // different sequence.
  std::mt19937& generator = threadDefaultGenerator();
  const std::vector<double> evenOdds{0.5, 0.5};
  std::vector<double> result;
  result.reserve(static_cast<std::size_t>(std::max(n, 0)));
  double y = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    // A choice of 1 adds e_t; any other result subtracts it.
    if (weightedChoice(generator, evenOdds) == 1) {
      y = (rho * y + alpha) + e_t;
    } else {
      y = (rho * y + alpha) - e_t;
    }
    result.push_back(y);
  }
  return result;
}

double sample_standard_normal() {
  std::mt19937& generator = threadDefaultGenerator();
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double u1 = unit(generator);
  const double u2 = unit(generator);
  // The logarithm is taken in double. Only the square root, the cosine and their product use long
  // double before narrowing back to double.
  const long double radius = std::sqrt(static_cast<long double>(-2.0 * std::log(u1)));
  const long double cosine = std::cos(static_cast<long double>(2.0 * std::numbers::pi * u2));
  return static_cast<double>(radius * cosine);
}

std::vector<double> generate_gbm_process(double S0, double mu, double sigma, double dt,
                                         std::int32_t n) {
  if (n < 1) {
    throw std::invalid_argument("generate_gbm_process: count below 1");
  }
  std::vector<double> result(static_cast<std::size_t>(n));
  result[0] = S0;
  // sigma * 0.5 * sigma is sigma^2 / 2. Example: mu = 0.05, sigma = 0.2 and dt = 1 give drift 0.03
  // and scale 0.2; a draw of z = 0 multiplies the price by e^0.03, about 1.030.
  const double drift = (mu - sigma * 0.5 * sigma) * dt;
  const double shockScale = std::sqrt(dt) * sigma;
  for (std::size_t i = 1; i < result.size(); ++i) {
    // Each step takes two uniform draws from the thread's shared generator.
    const double z = sample_standard_normal();
    result[i] = result[i - 1] * std::exp(drift + shockScale * z);
  }
  return result;
}

std::vector<std::vector<double>> monte_carlo(const std::vector<double>& return_distribution,
                                             std::int32_t dice_rolls, std::int32_t possible_futures,
                                             std::uint64_t offset) {
  std::mt19937 generator = makeLocalGenerator();
  // A negative step count shortens the path instead of wrapping the unsigned sum.
  const std::uint64_t steps =
      dice_rolls >= 0
          ? offset + static_cast<std::uint64_t>(dice_rolls)
          : offset - std::min(offset, static_cast<std::uint64_t>(-std::int64_t{dice_rolls}));
  // Example: offset 5 with dice_rolls -3 gives 2 steps, both zeros. Offset 2 with dice_rolls -5
  // gives 0 steps and empty paths.
  std::vector<std::vector<double>> paths;
  paths.reserve(static_cast<std::size_t>(std::max(possible_futures, 0)));
  for (std::int32_t path = 0; path < possible_futures; ++path) {
    std::vector<double> levels;
    levels.reserve(steps);
    double level = 1.0;
    for (std::uint64_t j = 0; j < steps; ++j) {
      // The first `offset` entries are zeros and draw nothing, so an empty distribution throws
      // only once a path reaches a real step.
      if (j < offset) {
        levels.push_back(0.0);
        continue;
      }
      if (return_distribution.empty()) {
        throw std::invalid_argument("monte_carlo: empty interval to draw from");
      }
      std::uniform_int_distribution<std::size_t> pick(0, return_distribution.size() - 1);
      // Grows the level by a per-cent return: r = 5 takes 1.0 to 0.05 + 1.0 = 1.05. Each path
      // restarts from 1.0, and all paths draw in turn from one generator.
      level = return_distribution[pick(generator)] / 100 * level + level;
      levels.push_back(level);
    }
    paths.push_back(std::move(levels));
  }
  return paths;
}

}  // namespace velmora
