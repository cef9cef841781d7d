/*
 * Exercises the statistics code in velmora with GoogleTest: descriptive measures, the log-return
 * correlation table, swing detection and random-process generators. Most cases pin behaviour on
 * edge input, such as empty lists, mismatched lengths, zero, negative or NaN prices, by expecting
 * NaN, an empty result, OutOfRangeError or std::invalid_argument, or an exact error message. The
 * correlation-table tests rebuild each cell from compute_correlation of the log returns computed
 * here and demand bit-for-bit equality. Random tests run in the RandomProcess fixture, which seeds
 * this thread's local or default generator before drawing. For the default generator, a
 * std::mt19937 with the same seed can replay the draws.
 */
#include "math/statistics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/random.h"

namespace velmora {
namespace {

// Injected into inputs to check that NaN spreads into results, or is skipped where the spec says
// so.
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

// Runs the call and returns what() of any std::exception it throws, or an empty string if it
// returns normally; this lets tests compare the exact text, which EXPECT_THROW cannot.
std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// ---- descriptive statistics ----

TEST(Statistics, MeanStdAndVarianceUsePopulationForm) {
  // Mean 2.5 and deviations -1.5, -0.5, 0.5, 1.5, whose squares sum to 5; dividing by n = 4 gives
  // 1.25.
  const std::vector<double> values{1, 2, 3, 4};
  EXPECT_DOUBLE_EQ(compute_mean(values), 2.5);
  EXPECT_DOUBLE_EQ(compute_std(values), std::sqrt(1.25));  // not sqrt(5/3)
  EXPECT_NEAR(compute_variance(values), 1.25, 1e-15);
  // A single value has deviation 0, so the result is 0 rather than a division by n - 1 = 0.
  EXPECT_DOUBLE_EQ(compute_std({7}), 0.0);
}

TEST(Statistics, EmptyListsGiveNaN) {
  EXPECT_TRUE(std::isnan(compute_mean({})));
  EXPECT_TRUE(std::isnan(compute_std({})));
  EXPECT_TRUE(std::isnan(compute_variance({})));
  // The geometric average also gives NaN on an empty list, not 1.
  EXPECT_TRUE(std::isnan(compute_geometric_average({})));
}

TEST(Statistics, GeometricAverageOfGrowthFactors) {
  struct Case {
    std::vector<double> returns;
    double expected;
  };
  // Each return r enters as the factor 1 + r; the last case has factors 1.21 and 1.0, and the
  // square root of their product is 1.1.
  const std::vector<Case> cases{
      {{0.1, -0.1}, 0.99498743710662},  // sqrt(1.1 * 0.9)
      {{-2}, 1.0},                      // factor -1 counts as 1 / |-1|
      {{-3}, 0.5},                      // factor -2 counts as 1 / 2
      {{-1}, 0.0},                      // ln 0
      {{0.21, 0.0}, 1.1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(compute_geometric_average(c.returns), c.expected, 1e-14);
  }
  // One NaN return makes the whole average NaN rather than being skipped.
  EXPECT_TRUE(std::isnan(compute_geometric_average({0.1, QUIET_NAN})));
}

TEST(Statistics, AutocorrelationSumsOnlyFromTheLag) {
  // Mean 3, so the deviations are -2, -1, 0, 1, 2.
  const std::vector<double> values{1, 2, 3, 4, 5};
  // At lag 0 the numerator and denominator are the same sum, so the result is exactly 1.
  EXPECT_DOUBLE_EQ(compute_autocorrelation(values, 0), 1.0);
  // numerator (2 + 0 + 0 + 2) / 5, denominator (1 + 0 + 1 + 4) / 5; the textbook form gives 0.4
  EXPECT_NEAR(compute_autocorrelation(values, 1), 4.0 / 6.0, 1e-15);
  // A lag equal to or beyond the length leaves no pairs and gives NaN, while a negative lag
  // throws.
  EXPECT_TRUE(std::isnan(compute_autocorrelation(values, 5)));
  EXPECT_TRUE(std::isnan(compute_autocorrelation(values, 50)));
  EXPECT_THROW(compute_autocorrelation(values, -1), OutOfRangeError);
}

TEST(Statistics, CorrelogramCoversLagsBelowAFifthOfTheLength) {
  const std::vector<double> twelve{1, 3, 2, 5, 4, 6, 8, 7, 9, 11, 10, 12};
  // The number of lags is the length divided by 5 with integer division: 12 gives 2 (lags 0 and
  // 1), 5 gives 1, and 4 gives 0.
  const std::vector<double> lags = compute_correlogram(twelve);
  ASSERT_EQ(lags.size(), 2u);
  EXPECT_DOUBLE_EQ(lags[0], 1.0);
  EXPECT_NEAR(lags[1], 377.0 / 451.0, 1e-14);
  EXPECT_TRUE(compute_correlogram({1, 2, 3, 4}).empty());
  EXPECT_EQ(compute_correlogram({1, 2, 3, 4, 5}).size(), 1u);
}

TEST(Statistics, CorrelationOfTinyAndHugeDeviationsStaysFinite) {
  // Products of deviations near 1e-200 or 1e200: their squares would underflow to 0 or
  // overflow to infinity.
  const std::vector<double> x{1, 2, 3, 2, 5};
  const std::vector<double> y{2, 1, 4, 3, 6};
  const double unscaled = compute_correlation(x, y);
  // Scaling both series by one factor leaves any correlation unchanged, so each scaled result must
  // stay within 1e-12 of the unscaled one and no larger than 1 in magnitude.
  for (const double scale : {1e-100, 1e-140, 1e100, 1e140}) {
    std::vector<double> scaledX;
    std::vector<double> scaledY;
    for (std::size_t i = 0; i < x.size(); ++i) {
      scaledX.push_back(x[i] * scale);
      scaledY.push_back(y[i] * scale);
    }
    const double result = compute_correlation(scaledX, scaledY);
    EXPECT_NEAR(result, unscaled, 1e-12) << scale;
    EXPECT_LE(std::fabs(result), 1.0) << scale;
  }
}

TEST(Statistics, CorrelationIsTheShareOfConsistentlySignedCoMovement) {
  struct Case {
    std::vector<double> x;
    std::vector<double> y;
    double expected;
  };
  // Every case equals the sum of the deviation products over the sum of their absolute values. In
  // the first case the products are all non-negative, so the result is 1.
  const std::vector<Case> cases{
      {{1, 2, 3}, {1, 2, 10}, 1.0},  // Pearson would give 0.912
      {{1, 2, 3}, {3, 2, 1}, -1.0},
      // deviations x: -1, 1, -1, 1; y: -1.5, -0.5, 0.5, 1.5; products 1.5, -0.5, -0.5, 1.5
      {{0, 2, 0, 2}, {0, 1, 2, 3}, 2.0 / 4.0},
  };
  for (const Case& c : cases) {
    // Exact equality holds because each expected value is a ratio of small exactly representable
    // sums.
    EXPECT_EQ(compute_correlation(c.x, c.y), c.expected);
  }
  // A constant x has all deviations 0, so the ratio is 0/0; an empty pair of lists also gives NaN.
  EXPECT_TRUE(std::isnan(compute_correlation({5, 5, 5}, {1, 2, 3})));
  EXPECT_TRUE(std::isnan(compute_correlation({}, {})));
  EXPECT_EQ(messageOf([] {
              compute_correlation({1, 2, 3}, {1, 2, 3, 4});
            }),
            "compute_correlation: not same length");
}

TEST(Statistics, OrdinaryLeastSquaresGivesInterceptThenSlope) {
  // The result is {intercept, slope}: the line y = 1 + 2x passes through all three points.
  const std::array<double, 2> fit = compute_ordinary_least_squares({0, 1, 2}, {1, 3, 5});
  EXPECT_DOUBLE_EQ(fit[0], 1.0);
  EXPECT_DOUBLE_EQ(fit[1], 2.0);
  // x mean 2.5 and y mean 4; the cross-deviation sum is 3 + 0.5 + 0.5 + 3 = 7 and the x
  // squared-deviation sum is 5.
  const std::array<double, 2> noisy = compute_ordinary_least_squares({1, 2, 3, 4}, {2, 3, 5, 6});
  EXPECT_NEAR(noisy[1], 1.4, 1e-15);  // 7 / 5
  EXPECT_NEAR(noisy[0], 0.5, 1e-15);  // 4 - 1.4 * 2.5
  // Equal x values make the squared-deviation sum 0, so the slope is a division by zero and is not
  // finite.
  EXPECT_FALSE(std::isfinite(compute_ordinary_least_squares({2, 2}, {1, 3})[1]));
  EXPECT_EQ(messageOf([] {
              compute_ordinary_least_squares({1}, {1, 2});
            }),
            "compute_ordinary_least_squares: not same length");
}

TEST(Statistics, ZScoreUsesThePopulationDeviation) {
  // Mean 3 and population deviation 1 give exactly ±1; the sample deviation would give about
  // ±0.707.
  EXPECT_THAT(compute_z_score({2, 4}), ::testing::ElementsAre(-1.0, 1.0));
  EXPECT_THAT(
      compute_z_score({1, 2, 3, 4}),
      ::testing::Pointwise(::testing::DoubleNear(1e-15),
                           std::vector<double>{-1.5 / std::sqrt(1.25), -0.5 / std::sqrt(1.25),
                                               0.5 / std::sqrt(1.25), 1.5 / std::sqrt(1.25)}));
  // A constant list has deviation 0, so every score is NaN but the length is kept.
  const std::vector<double> constant = compute_z_score({3, 3});
  ASSERT_EQ(constant.size(), 2u);
  EXPECT_TRUE(std::isnan(constant[0]) && std::isnan(constant[1]));
  EXPECT_TRUE(compute_z_score({}).empty());
}

TEST(Statistics, SpreadIsTheLogOfAMinusKTimesTheLogOfB) {
  const double ln4 = 1.3862943611198906;
  // ln 8 - 1·ln 2 = ln 4 and ln 1 - 1·ln 4 = -ln 4.
  EXPECT_THAT(compute_spread({8, 1}, {2, 4}, 1.0),
              ::testing::Pointwise(::testing::DoubleNear(1e-15), std::vector<double>{ln4, -ln4}));
  // ln 4 - 2·ln 2 = 0 and ln 1 - 2·ln 1 = 0.
  EXPECT_THAT(compute_spread({4, 1}, {2, 1}, 2.0),
              ::testing::Pointwise(::testing::DoubleNear(1e-15), std::vector<double>{0.0, 0.0}));
  EXPECT_TRUE(compute_spread({}, {}, 3.0).empty());
  // A length mismatch in either direction throws, not only when the first list is shorter.
  EXPECT_THROW(compute_spread({1, 2}, {1}, 1.0), OutOfRangeError);
  EXPECT_THROW(compute_spread({1}, {1, 2}, 1.0), OutOfRangeError);
}

// ---- correlation matrix ----

// `count` series of `days` prices from 50 on, each day's log return normal with sd 0.02.
template <typename Generator>
std::vector<std::vector<double>> randomWalkPrices(Generator& generator, std::size_t count,
                                                  std::size_t days) {
  std::normal_distribution<double> step(0.0, 0.02);
  // The generator is taken by reference, so repeated calls keep drawing from one stream and give
  // different series.
  std::vector<std::vector<double>> series(count, std::vector<double>(days));
  for (auto& prices : series) {
    // Each series restarts at 50, and its first stored price already includes one step.
    double level = 50.0;
    for (double& price : prices) {
      level *= std::exp(step(generator));
      price = level;
    }
  }
  return series;
}

// Reference log returns: one fewer value than prices, and none for fewer than two prices.
std::vector<double> logReturnsOf(const std::vector<double>& prices) {
  std::vector<double> returns;
  for (std::size_t t = 1; t < prices.size(); ++t) {
    const double p0 = prices[t - 1];
    const double p1 = prices[t];
    // A zero or negative price at either end gives a return of 0. A NaN price fails both
    // comparisons, so it reaches the log and gives NaN.
    returns.push_back(p0 <= 0 || p1 <= 0 ? 0.0 : std::log(p1 / p0));
  }
  return returns;
}

const std::vector<double> SERIES_A{10, 11, 12, 11, 13, 12, 14, 13, 15, 17};
const std::vector<double> SERIES_B{20, 19, 21, 22, 20, 23, 22, 24, 23, 25};
// The zero at index 3 sets the zero-price rule to work in the matrix tests.
const std::vector<double> SERIES_C{5, 5.5, 5.2, 0, 5.4, 5.6, 5.3, 5.9, 6.1, 6.0};

// Checks a 3×3 table with a unit diagonal and the upper triangle near the given values. The lower
// triangle must equal the upper exactly, so both halves must hold the same double.
void expectSymmetricTable(const std::vector<std::vector<double>>& table, double ab, double ac,
                          double bc) {
  ASSERT_EQ(table.size(), 3u);
  for (const auto& row : table) {
    ASSERT_EQ(row.size(), 3u);
  }
  EXPECT_EQ(table[0][0], 1.0);
  EXPECT_EQ(table[1][1], 1.0);
  EXPECT_EQ(table[2][2], 1.0);
  EXPECT_NEAR(table[0][1], ab, 1e-12);
  EXPECT_NEAR(table[0][2], ac, 1e-12);
  EXPECT_NEAR(table[1][2], bc, 1e-12);
  EXPECT_EQ(table[1][0], table[0][1]);
  EXPECT_EQ(table[2][0], table[0][2]);
  EXPECT_EQ(table[2][1], table[1][2]);
}

TEST(CorrelationMatrix, WholeSeriesForLookbacksOutsideTheWindow) {
  // Reference values from an independent evaluation of the definition; series C has a zero
  // price, so both of its neighbouring returns are 0.
  for (const std::int32_t lookback : {0, -3, 10, 20}) {
    SCOPED_TRACE(lookback);
    expectSymmetricTable(compute_correlation_matrix({SERIES_A, SERIES_B, SERIES_C}, lookback),
                         -0.8049518105072274, -0.6108208865869427, -0.0007475216206745644);
  }
}

TEST(CorrelationMatrix, LookbackUsesTheLastPricesOfEverySeries) {
  // Lookback 5 keeps the last five prices of each series, giving four returns per series.
  expectSymmetricTable(compute_correlation_matrix({SERIES_A, SERIES_B, SERIES_C}, 5),
                       -0.7729329486935976, -0.91632662564017, 0.5463149604414839);
}

TEST(CorrelationMatrix, EqualsTheCorrelationOfTheLogReturnsBitForBit) {
  std::mt19937 generator(7);
  std::vector<std::vector<double>> series = randomWalkPrices(generator, 6, 300);
  // A zero, a negative and a NaN price in different series exercise the zero-return rule and NaN
  // spreading inside the table.
  series[2][100] = 0.0;
  series[4][7] = -1.0;
  series[5][200] = QUIET_NAN;
  for (const std::int32_t lookback : {0, 150, 299}) {
    const std::vector<std::vector<double>> table = compute_correlation_matrix(series, lookback);
    // The window starts lookback prices before the end, so 299 starts at index 1 and 0 keeps every
    // price.
    const std::size_t first = lookback == 0 ? 0 : 300 - static_cast<std::size_t>(lookback);
    ASSERT_EQ(table.size(), series.size());
    for (std::size_t i = 0; i < series.size(); ++i) {
      for (std::size_t j = 0; j < series.size(); ++j) {
        if (i == j) {
          EXPECT_EQ(table[i][j], 1.0);
          continue;
        }
        const std::vector<double> windowI(series[i].begin() + first, series[i].end());
        const std::vector<double> windowJ(series[j].begin() + first, series[j].end());
        const double expected = compute_correlation(logReturnsOf(windowI), logReturnsOf(windowJ));
        // NaN never equals itself, so NaN cells are matched with isnan instead of EXPECT_EQ.
        if (std::isnan(expected)) {
          EXPECT_TRUE(std::isnan(table[i][j])) << i << "," << j;
        } else {
          EXPECT_EQ(table[i][j], expected) << i << "," << j;
        }
      }
    }
  }
}

// Same bits or both NaN.
bool sameCell(double a, double b) {
  return std::isnan(a) ? std::isnan(b) : a == b;
}

// Tables of up to 37 series take every lane width the table is computed in; each cell must be
// the correlation of its two series alone, and the table from returns worked out once must be
// the table from each window's prices, for windows growing from the first day.
TEST(Statistics, CorrelationTablesMatchEachPairAndGrowingWindowsBitForBit) {
  std::mt19937_64 generator(11);
  // n = 1 is included: then n - 1 and n / 2 are both 0, so all three injected prices land in the
  // single series.
  for (const std::size_t n : {1u, 2u, 3u, 4u, 8u, 9u, 10u, 11u, 16u, 17u, 19u, 20u, 37u}) {
    std::vector<std::vector<double>> series = randomWalkPrices(generator, n, 40);
    series[0][5] = 0.0;
    series[n - 1][9] = -2.0;
    series[n / 2][30] = QUIET_NAN;
    // returns[s] carries over from one window to the next, and after each extendLogReturns call it
    // must hold exactly `last` returns.
    std::vector<std::vector<double>> returns(n);
    // Working buffer passed to every correlationOfLogReturns call, so it is reused across tables
    // of different sizes.
    std::vector<double> scratch;
    for (std::size_t last = 1; last < 40; ++last) {
      std::vector<std::vector<double>> windows;
      std::vector<const double*> pointers;
      for (std::size_t s = 0; s < n; ++s) {
        // The window holds prices 0 through last, that is last + 1 prices.
        windows.emplace_back(series[s].begin(), series[s].begin() + static_cast<long>(last) + 1);
        extendLogReturns(windows.back(), returns[s]);
        ASSERT_EQ(returns[s].size(), last);
        // The pointer is taken after extendLogReturns, because appending may reallocate the vector
        // and move its data.
        pointers.push_back(returns[s].data());
      }
      const auto fromPrices = compute_correlation_matrix(windows, 0);
      const auto fromReturns = correlationOfLogReturns(pointers, last, scratch);
      ASSERT_EQ(fromPrices.size(), n);
      ASSERT_EQ(fromReturns.size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
          EXPECT_TRUE(sameCell(fromReturns[i][j], fromPrices[i][j])) << n << ":" << i << "," << j;
          // The pairwise cross-check runs only for last = 13, 26 and 39, which keeps its cost
          // down.
          if (i != j && last % 13 == 0) {
            const double pair =
                compute_correlation(logReturnsOf(windows[i]), logReturnsOf(windows[j]));
            EXPECT_TRUE(sameCell(fromPrices[i][j], pair)) << n << ":" << i << "," << j;
          }
        }
      }
    }
  }
}

TEST(CorrelationMatrix, ShortWindowsAndConstantSeries) {
  // One price per series, or none, gives no return and so an empty table.
  EXPECT_TRUE(compute_correlation_matrix({{4.0}, {5.0}}, 0).empty());
  EXPECT_TRUE(compute_correlation_matrix({{}}, 0).empty());

  // One return per series: the deviations are 0, so off-diagonal entries are 0/0.
  const auto single = compute_correlation_matrix({{1, 2}, {3, 5}}, 0);
  ASSERT_EQ(single.size(), 2u);
  EXPECT_EQ(single[0][0], 1.0);
  EXPECT_TRUE(std::isnan(single[0][1]));

  // Lookback 1 leaves no return at all.
  const auto none = compute_correlation_matrix({{1, 2, 3}, {3, 5, 4}}, 1);
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[1][1], 1.0);
  EXPECT_TRUE(std::isnan(none[1][0]));

  // The diagonal stays 1 even where the series is constant and every off-diagonal cell is 0/0.
  const auto constant = compute_correlation_matrix({{2, 2, 2, 2}, {1, 2, 4, 3}}, 0);
  EXPECT_EQ(constant[0][0], 1.0);
  EXPECT_EQ(constant[1][1], 1.0);
  EXPECT_TRUE(std::isnan(constant[0][1]));
  EXPECT_TRUE(std::isnan(constant[1][0]));
}

TEST(CorrelationMatrix, OtherSeriesAreReadAtTheFirstSeriesPositions) {
  // The longer series is read at positions 0..3, not at its own end.
  const auto longer = compute_correlation_matrix({{1, 2, 4, 3}, {1, 2, 4, 3, 100, 1}}, 0);
  EXPECT_EQ(longer[0][1], 1.0);
  // A second series shorter than the first throws, as does an empty list of series.
  EXPECT_THROW(compute_correlation_matrix({{1, 2, 4, 3}, {1, 2, 4}}, 0), OutOfRangeError);
  EXPECT_THROW(compute_correlation_matrix({}, 0), OutOfRangeError);
}

// ---- swings ----

TEST(Swings, RecordsTurnsThatDifferEnough) {
  const std::vector<double> prices{10, 12, 11, 13, 9, 14};
  const std::vector<std::string> dates{"D0", "D1", "D2", "D3", "D4", "D5"};

  // Prices run 10, 12, 11, 13, 9, 14. The final rise to 14 records no high, since no later fall
  // follows it.
  const Swings five = compute_swings(prices, dates, 0.05);
  EXPECT_THAT(five.swing_high_values, ::testing::ElementsAre(12.0, 13.0));
  EXPECT_THAT(five.swing_high_dates, ::testing::ElementsAre("D1", "D3"));
  EXPECT_THAT(five.swing_low_values, ::testing::ElementsAre(11.0, 9.0));
  EXPECT_THAT(five.swing_low_dates, ::testing::ElementsAre("D2", "D4"));

  // At the higher threshold only the first pair is kept.
  const Swings twenty = compute_swings(prices, dates, 0.2);
  EXPECT_THAT(twenty.swing_high_values, ::testing::ElementsAre(12.0));
  EXPECT_THAT(twenty.swing_high_dates, ::testing::ElementsAre("D1"));
  EXPECT_THAT(twenty.swing_low_values, ::testing::ElementsAre(11.0));
  EXPECT_THAT(twenty.swing_low_dates, ::testing::ElementsAre("D2"));
}

TEST(Swings, DirectionStartsUpAndFlatOrNaNDaysDoNotTurnDown) {
  // The direction starts as up, so the first fall makes the first price, 10 on A, a high.
  const Swings fallingFirst = compute_swings({10, 8, 9}, {"A", "B", "C"}, 0.05);
  EXPECT_THAT(fallingFirst.swing_high_values, ::testing::ElementsAre(10.0));
  EXPECT_THAT(fallingFirst.swing_high_dates, ::testing::ElementsAre("A"));
  EXPECT_THAT(fallingFirst.swing_low_values, ::testing::ElementsAre(8.0));

  // The flat day counts as up and moves the peak; the two NaN changes move nothing.
  const Swings flat =
      compute_swings({10, 12, 12, QUIET_NAN, 13, 11}, {"A", "B", "C", "D", "E", "F"}, 0.05);
  EXPECT_THAT(flat.swing_high_dates, ::testing::ElementsAre("C"));
  EXPECT_TRUE(flat.swing_low_values.empty());

  // Extra prices past the dates are ignored.
  const Swings tail = compute_swings({10, 12, 11, 1}, {"A", "B", "C"}, 0.05);
  EXPECT_THAT(tail.swing_high_values, ::testing::ElementsAre(12.0));
  EXPECT_TRUE(tail.swing_low_values.empty());
}

TEST(Swings, EmptyOrShortInputThrows) {
  // Throws on empty prices, empty dates, or more dates than prices; a single price yields no
  // swings.
  EXPECT_THROW(compute_swings({}, {"A"}, 0.05), OutOfRangeError);
  EXPECT_THROW(compute_swings({1.0}, {}, 0.05), OutOfRangeError);
  EXPECT_THROW(compute_swings({1.0, 2.0}, {"A", "B", "C"}, 0.05), OutOfRangeError);
  EXPECT_TRUE(compute_swings({1.0}, {"A"}, 0.05).swing_high_values.empty());
}

// ---- random processes ----

// Fixes the seeds of this thread's generators for one test.
class RandomProcess : public ::testing::Test {
 protected:
  // Clears the local seed so later tests do not inherit it; the default generator's seed is not
  // reset here.
  void TearDown() override { random_testing::seedLocalGenerators(std::nullopt); }

  static void seedLocal(std::uint32_t seed) { random_testing::seedLocalGenerators(seed); }
  static void seedShared(std::uint32_t seed) { random_testing::seedThreadDefaultGenerator(seed); }
};

// Hands out a fixed list of 32-bit outputs.
struct ScriptedBits {
  using result_type = std::uint32_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 0xFFFFFFFFu; }
  // at() throws std::out_of_range if a draw asks for more outputs than were scripted.
  result_type operator()() { return outputs.at(next++); }
  std::vector<result_type> outputs;
  // Counts the outputs used so far, so a test can see how many were consumed.
  std::size_t next = 0;
};

TEST_F(RandomProcess, NoiseDrawCoversTheClosedInterval) {
  ScriptedBits bits{{0u, 0x80000000u, 0x40000000u, 0xFFFFFFFFu, 0x80000080u, 0x80000000u}};
  EXPECT_EQ(drawNoise(bits), -1.0f);
  EXPECT_EQ(drawNoise(bits), 1.0f);
  EXPECT_EQ(drawNoise(bits), 0.0f);
  // Outputs beyond the 2^24 + 1 values are drawn again.
  EXPECT_EQ(drawNoise(bits), 1.0f);
  // Four draws used all six outputs, so two outputs were rejected and drawn again.
  EXPECT_EQ(bits.next, 6u);
}

TEST_F(RandomProcess, WhiteNoiseStaysWithinMinusOneToOne) {
  seedLocal(11);
  const std::vector<double> noise = generate_white_noise(100000);
  ASSERT_EQ(noise.size(), 100000u);
  double sum = 0.0;
  double squares = 0.0;
  for (const double e : noise) {
    ASSERT_GE(e, -1.0);
    ASSERT_LE(e, 1.0);
    // Each value must be exactly a float widened to double.
    ASSERT_EQ(static_cast<double>(static_cast<float>(e)), e);
    sum += e;
    squares += e * e;
  }
  EXPECT_NEAR(sum / 100000, 0.0, 0.01);            // standard error 0.0018
  EXPECT_NEAR(squares / 100000, 1.0 / 3.0, 0.01);  // uniform variance 1/3
  EXPECT_TRUE(generate_white_noise(0).empty());
  // A count of zero or less gives an empty list.
  EXPECT_TRUE(generate_white_noise(-4).empty());
}

TEST_F(RandomProcess, LocalGeneratorsAreFreshPerCall) {
  seedLocal(5);
  const std::vector<double> first = generate_white_noise(8);
  const std::vector<double> second = generate_white_noise(8);
  // One seed fixes the sequence of calls rather than each call: consecutive calls differ, and
  // reseeding repeats the first.
  EXPECT_NE(first, second);
  seedLocal(5);
  EXPECT_EQ(generate_white_noise(8), first);
}

TEST_F(RandomProcess, MovingAverageFeedsBackThePreviousOutput) {
  seedLocal(21);
  // Reseeding to 21 before the process makes it draw the same noise e as this call.
  const std::vector<double> e = generate_white_noise(50);
  seedLocal(21);
  const std::vector<double> y = generate_moving_average_process(0.7, 50);
  ASSERT_EQ(y.size(), 50u);
  EXPECT_EQ(y[0], e[0]);
  for (std::size_t i = 1; i < y.size(); ++i) {
    // Each output is the noise plus 0.7 times the previous output, with y[0] = e[0].
    EXPECT_EQ(y[i], e[i] + 0.7 * y[i - 1]) << i;
  }
  seedLocal(21);
  EXPECT_EQ(generate_moving_average_process(0.0, 50), e);
  // A count of 1 or less still yields one value.
  for (const std::int32_t count : {0, 1, -2}) {
    const std::vector<double> one = generate_moving_average_process(0.7, count);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_LE(std::abs(one[0]), 1.0);
  }
}

TEST_F(RandomProcess, ArmaFollowsItsRecurrence) {
  seedLocal(33);
  const std::vector<double> e = generate_white_noise(60);
  seedLocal(33);
  const std::vector<double> y = generate_arma_process(0.5, -0.3, 60);
  ASSERT_EQ(y.size(), 60u);
  EXPECT_EQ(y[0], e[0]);
  for (std::size_t i = 1; i < y.size(); ++i) {
    // The grouping follows the evaluation order, since EXPECT_EQ needs the same rounding:
    // 0.5·y[i-1] - 0.3·e[i-1], then + e[i].
    EXPECT_EQ(y[i], (0.5 * y[i - 1] + -0.3 * e[i - 1]) + e[i]) << i;
  }
  const std::vector<double> one = generate_arma_process(0.5, -0.3, 0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_LE(std::abs(one[0]), 1.0);
}

TEST_F(RandomProcess, AutoregressiveFollowsItsRecurrence) {
  seedLocal(44);
  const std::vector<double> e = generate_white_noise(60);
  seedLocal(44);
  const std::vector<double> y = generate_autoregressive_process(0.2, 0.9, 60);
  ASSERT_EQ(y.size(), 60u);
  // The previous value starts at 0, so y[0] = 0.2 + e[0].
  double expected = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    expected = (0.9 * expected + 0.2) + e[i];
    EXPECT_EQ(y[i], expected) << i;
  }
  EXPECT_EQ(y[0], 0.2 + e[0]);
  seedLocal(44);
  // With a coefficient of 0 the output is the level plus noise.
  const std::vector<double> level = generate_autoregressive_process(3.0, 0.0, 60);
  for (std::size_t i = 0; i < level.size(); ++i) {
    EXPECT_EQ(level[i], 3.0 + e[i]);
  }
  // Unlike the moving-average and ARMA processes, a count of 0 gives an empty list here.
  EXPECT_TRUE(generate_autoregressive_process(0.2, 0.9, 0).empty());
}

TEST_F(RandomProcess, DiceProcessAddsOrSubtractsTheShock) {
  seedShared(55);
  // Level and coefficient of 0 with a shock of 1 leave each value as the shock alone, +1 or -1.
  const std::vector<double> unit = generate_autoregressive_process_dice(0, 0, 1, 200);
  ASSERT_EQ(unit.size(), 200u);
  int ups = 0;
  for (const double value : unit) {
    ASSERT_TRUE(value == 1.0 || value == -1.0) << value;
    ups += value == 1.0 ? 1 : 0;
  }
  EXPECT_GT(ups, 50);
  EXPECT_LT(ups, 150);

  seedShared(66);
  const std::vector<double> y = generate_autoregressive_process_dice(0.1, 0.8, 0.25, 40);
  // The default generator seeded with 66 must match std::mt19937(66): an equal-weight choice of
  // index 1 means the shock is added.
  std::mt19937 replay(66);
  double expected = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const bool up = weightedChoice(replay, {0.5, 0.5}) == 1;
    expected = (0.8 * expected + 0.1) + (up ? 0.25 : -0.25);
    EXPECT_EQ(y[i], expected) << i;
  }
  EXPECT_TRUE(generate_autoregressive_process_dice(0.1, 0.8, 0.25, 0).empty());
}

// Each normal uses two fresh uniforms, z = sqrt(-2 ln u1)·cos(2π u2), and the sine partner is not
// reused.
TEST_F(RandomProcess, StandardNormalIsBoxMullerOfTwoSharedDraws) {
  seedShared(77);
  const double z0 = sample_standard_normal();
  const double z1 = sample_standard_normal();
  std::mt19937 replay(77);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const double z : {z0, z1}) {
    const double u1 = unit(replay);
    const double u2 = unit(replay);
    EXPECT_NEAR(z, std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2), 1e-14);
  }

  seedShared(78);
  double sum = 0.0;
  double squares = 0.0;
  constexpr int COUNT = 100000;
  for (int i = 0; i < COUNT; ++i) {
    const double z = sample_standard_normal();
    sum += z;
    squares += z * z;
  }
  EXPECT_NEAR(sum / COUNT, 0.0, 0.02);      // standard error 0.0032
  EXPECT_NEAR(squares / COUNT, 1.0, 0.03);  // standard error 0.0045
}

TEST_F(RandomProcess, GbmWithoutVolatilityIsDeterministic) {
  // With sigma 0 every step multiplies by exp(0) = 1; a count of 1 returns only the start.
  EXPECT_THAT(generate_gbm_process(100, 0, 0, 1.0 / 252, 3), ::testing::ElementsAre(100, 100, 100));
  EXPECT_THAT(generate_gbm_process(42, 0.3, 0.5, 1.0 / 252, 1), ::testing::ElementsAre(42));
  // mu 0.252 times dt 1/252 gives a log step of 0.001, so price i is 50·e^(0.001·i).
  const std::vector<double> drift = generate_gbm_process(50, 0.252, 0, 1.0 / 252, 5);
  for (std::size_t i = 0; i < drift.size(); ++i) {
    EXPECT_NEAR(drift[i], 50 * std::exp(0.001 * static_cast<double>(i)), 1e-12);
  }
  // A count of zero or less throws std::invalid_argument.
  EXPECT_THROW(generate_gbm_process(100, 0, 0, 1.0 / 252, 0), std::invalid_argument);
  EXPECT_THROW(generate_gbm_process(100, 0, 0, 1.0 / 252, -1), std::invalid_argument);
}

TEST_F(RandomProcess, GbmStepsUseOneNormalDrawEach) {
  seedShared(88);
  const std::vector<double> path = generate_gbm_process(100, 0.06, 0.14, 1.0 / 252, 30);
  // Reseeding lets sample_standard_normal replay, one by one, the draws each step used.
  seedShared(88);
  ASSERT_EQ(path.size(), 30u);
  EXPECT_EQ(path[0], 100.0);
  for (std::size_t i = 1; i < path.size(); ++i) {
    const double z = sample_standard_normal();
    // The log step is (mu - sigma²/2)·dt + sigma·sqrt(dt)·z.
    const double exponent = (0.06 - 0.14 * 0.14 / 2) / 252 + std::sqrt(1.0 / 252) * 0.14 * z;
    EXPECT_NEAR(path[i], path[i - 1] * std::exp(exponent), 1e-12 * path[i]) << i;
  }
}

TEST_F(RandomProcess, GbmLogReturnsMatchDriftAndVolatility) {
  struct Case {
    double mu;
    double sigma;
    double dt;
  };
  constexpr int PATHS = 1000;
  constexpr std::int32_t STEPS = 201;
  for (const Case c :
       {Case{0.1, 0.2, 1.0}, Case{0.06, 0.14, 1.0 / 252}, Case{0.15, 0.55, 1.0 / 252}}) {
    seedShared(99);
    std::vector<double> logReturns;
    for (int p = 0; p < PATHS; ++p) {
      // Each path of 201 prices gives 200 log returns, 200000 per case.
      const std::vector<double> path = generate_gbm_process(100, c.mu, c.sigma, c.dt, STEPS);
      for (std::size_t i = 1; i < path.size(); ++i) {
        logReturns.push_back(std::log(path[i] / path[i - 1]));
      }
    }
    const double n = static_cast<double>(logReturns.size());
    const double variance = c.sigma * c.sigma * c.dt;
    // Bounds of eight standard errors: the mean's is sqrt(variance / n), the variance's
    // variance * sqrt(2 / n).
    EXPECT_NEAR(compute_mean(logReturns), (c.mu - c.sigma * c.sigma / 2) * c.dt,
                8 * std::sqrt(variance / n));
    EXPECT_NEAR(compute_variance(logReturns), variance, 8 * variance * std::sqrt(2 / n));
  }
}

TEST_F(RandomProcess, MonteCarloGrowsEachPathFromOne) {
  // Returns are in percent, so 10 means a factor of 1.1 from 1 after three leading zeros. The path
  // length is the fourth argument plus the step count, here 3 + 2 = 5.
  const std::vector<std::vector<double>> paths = monte_carlo({10}, 2, 1, 3);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_THAT(paths[0], ::testing::ElementsAre(0.0, 0.0, 0.0, 1.1, 1.2100000000000002));

  // A return of -100 percent gives factor 0, once per path.
  EXPECT_EQ(monte_carlo({-100}, 1, 2, 0), (std::vector<std::vector<double>>{{0.0}, {0.0}}));
  EXPECT_TRUE(monte_carlo({10}, 2, 0, 3).empty());
  // With no steps nothing is drawn, so an empty distribution is allowed; with a step it throws.
  EXPECT_EQ(monte_carlo({}, 0, 1, 2), (std::vector<std::vector<double>>{{0.0, 0.0}}));
  EXPECT_THROW(monte_carlo({}, 1, 1, 2), std::invalid_argument);
  // Steps -1 with 3 give length 2, and -5 with 3 give a negative total and an empty path.
  EXPECT_EQ(monte_carlo({10}, -1, 1, 3), (std::vector<std::vector<double>>{{0.0, 0.0}}));
  EXPECT_EQ(monte_carlo({10}, -5, 1, 3), (std::vector<std::vector<double>>{{}}));
}

TEST_F(RandomProcess, MonteCarloDrawsEveryReturnOfTheDistribution) {
  seedLocal(3);
  // Returns of -50 and 100 percent give factors 0.5 and 2.0; over 400 one-step paths both should
  // appear, with halves between 100 and 300.
  const std::vector<std::vector<double>> paths = monte_carlo({-50, 100}, 1, 400, 0);
  int halves = 0;
  for (const auto& path : paths) {
    ASSERT_EQ(path.size(), 1u);
    ASSERT_TRUE(path[0] == 0.5 || path[0] == 2.0) << path[0];
    halves += path[0] == 0.5 ? 1 : 0;
  }
  EXPECT_GT(halves, 100);
  EXPECT_LT(halves, 300);
}

}  // namespace
}  // namespace velmora
