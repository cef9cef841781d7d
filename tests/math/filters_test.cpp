/*
 * Tests the signal filters: a coefficient filter with initial state, simple, backfilled and
 * exponential moving averages, a Butterworth routine, a forward-backward zero-phase filter and
 * small index-list helpers. Expected values come from three sources: hand calculations, a
 * reference recursion written here (definedRecursion) compared bit for bit, or exact rational
 * references rounded to double. Several tests also pin side effects. filter divides the caller's B
 * and A by a[0] in place but leaves the signal alone. Error messages are matched word for word
 * through expectMessage. The helper row builds one-row Matrix values, and expectRow checks the
 * shape and then each column.
 */
#include "math/filters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/errors.h"

#include "tests/support/expect_message.h"
namespace velmora {
namespace {

using testing::expectMessage;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

Matrix row(const std::vector<double>& values) {
  return Matrix(values);
}

// The ASSERTs return from this helper on a shape mismatch, so the loop never reads past the
// columns. A tolerance of 0.0 demands exact equality, and the streamed index names the failing
// column.
void expectRow(const Matrix& actual, const std::vector<double>& expected, double tolerance) {
  ASSERT_EQ(actual.Rows(), 1);
  ASSERT_EQ(actual.Columns(), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual(0, i), expected[i], tolerance) << i;
  }
}

TEST(FilterTest, SecondOrderImpulseResponseByHand) {
  // y[i] = x[i] + 0.5 x[i-1] + 0.5 y[i-1] - 0.25 y[i-2], worked out on paper: every value is
  // a short binary fraction, so the results are exact.
  Matrix B = row({1, 0.5});
  Matrix A = row({1, -0.5, 0.25});
  // The impulse response equals the coefficients' recursion directly, because A[0] is already 1
  // and filter's normalisation changes nothing.
  expectRow(filter(B, A, row({1, 0, 0, 0, 0, 0}), row({0})), {1, 1, 0.25, -0.125, -0.125, -0.03125},
            0.0);
}

TEST(FilterTest, InitialStateByHand) {
  // b = (1, 2, 3), a = (1, 0.5, -0.25), state (5, 7): y0 = 1 + 5; y1 = -1 + (2 - 3) + 7;
  // y2 = 2 + (-2 - 2.5) + (3 + 1.5); y3 = 0 + (4 - 1) + (-3 + 1.25).
  Matrix B = row({1, 2, 3});
  Matrix A = row({1, 0.5, -0.25});
  expectRow(filter(B, A, row({1, -1, 2, 0}), row({5, 7})), {6, 5, 2, 1.25}, 0.0);
}

// The recursion exactly as defined: z[m-1] = (b[m] x[i-m] - a[m] y[i-m]) + z[m] for m = n-1 down
// to 1 where i >= m, then y[i] = b[0] x[i] + z[0].
std::vector<double> definedRecursion(std::vector<double> b, std::vector<double> a,
                                     std::vector<double> z, const std::vector<double>& x) {
  // Pads the shorter coefficient list and the state with zeros to a common length n. z[n-1]
  // therefore stays 0 and starts each chain of sums.
  const std::size_t n = std::max(a.size(), b.size());
  b.resize(n, 0.0);
  a.resize(n, 0.0);
  z.resize(n, 0.0);
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // m runs downwards, so each z[m-1] adds onto the z[m] formed earlier for the same sample, and
    // the terms are summed from the oldest lag. While i < m, z[m-1] keeps its previous value, so
    // the caller's state reaches early outputs. With n = 3 and i = 1, only m = 1 runs: z[0] = b1
    // x0 - a1 y0 + z[1], where z[1] is still the second state entry (7 in InitialStateByHand).
    for (std::size_t m = n - 1; m >= 1; --m) {
      if (i >= m) {
        z[m - 1] = (b[m] * x[i - m] - a[m] * y[i - m]) + z[m];
      }
    }
    y[i] = b[0] * x[i] + z[0];
  }
  return y;
}

// Compares with EXPECT_EQ rather than a tolerance, so filter must add in the same order as
// definedRecursion. Orders 1 to 8 and lengths from 0 to 61 are covered.
TEST(FilterTest, MatchesTheDefinedRecursionBitForBit) {
  std::mt19937 generator(4242);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  const auto draw = [&](std::size_t count) {
    std::vector<double> values(count);
    for (double& v : values) {
      v = value(generator);
    }
    return values;
  };
  for (const std::size_t order : {1u, 2u, 3u, 5u, 8u}) {
    for (const std::size_t length : {0u, 1u, 3u, 9u, 10u, 11u, 12u, 61u}) {
      const std::vector<double> b = draw(order);
      std::vector<double> a = draw(order);
      // a[0] = 1 makes filter's division by the first feedback coefficient exact, so its
      // coefficients stay bit-identical to the vectors the reference uses.
      a[0] = 1.0;
      for (std::size_t m = 1; m < a.size(); ++m) {
        a[m] *= 0.3 / static_cast<double>(order);  // keeps the recursion stable
      }
      const std::vector<double> z = draw(order - 1);
      const std::vector<double> x = draw(length);
      Matrix B(b);
      Matrix A(a);
      // B and A are separate Matrix copies because filter may rescale them, while b and a are
      // still needed unchanged for the reference.
      const Matrix result = filter(B, A, Matrix(x), z.empty() ? Matrix() : Matrix(z));
      const std::vector<double> expected = definedRecursion(b, a, z, x);
      ASSERT_EQ(result.Columns(), static_cast<int>(length));
      for (std::size_t i = 0; i < length; ++i) {
        EXPECT_EQ(result(0, i), expected[i]) << order << "/" << length << "/" << i;
      }
    }
  }
}

// SMA must match this sum bit for bit. Each term is weighted by 1.0 / window before adding, so a
// running total divided once would fail.
TEST(MovingAverageTest, SumsOldestToNewestExactly) {
  // Each output is x[i-n+1] / n + ... + x[i] / n added from the oldest term, with 1/n = 1.0 / n.
  std::mt19937 generator(99);
  std::uniform_real_distribution<double> price(50.0, 150.0);
  std::vector<double> prices(250);
  for (double& p : prices) {
    p = price(generator);
  }
  for (const int window : {20, 50, 200}) {
    const double weight = 1.0 / window;
    const Matrix average = SMA(Matrix(prices), window);
    for (int i = 0; i < 250; ++i) {
      double sum = 0.0;
      // Starting at min(i, window - 1) uses only samples that exist. i = 0 gives just weight *
      // prices[0], so early entries treat missing samples as zero.
      for (int m = std::min(i, window - 1); m >= 1; --m) {
        sum = weight * prices[i - m] + sum;
      }
      EXPECT_EQ(average(0, i), weight * prices[i] + sum) << window << "/" << i;
    }
  }
}

TEST(FilterTest, OrderOneStateIsAddedToEveryOutput) {
  Matrix B = row({1});
  Matrix A = row({1});
  // With a single coefficient no state entry is ever updated, so the state 5 is added to every
  // output: 1 + 5, 2 + 5, 3 + 5.
  expectRow(filter(B, A, row({1, 2, 3}), row({5})), {6, 7, 8}, 0.0);
}

TEST(FilterTest, NormalisesTheCallersCoefficients) {
  Matrix B = row({4, 2});
  Matrix A = row({2, 0});
  // B and A are divided by a[0] = 2 in place, giving b = (2, 1) and a = (1, 0), so the impulse
  // response is 2, 1, 0. The next two lines check that rescaling on the caller's matrices.
  expectRow(filter(B, A, row({1, 0, 0}), row({0})), {2, 1, 0}, 0.0);
  expectRow(A, {1, 0}, 0.0);
  expectRow(B, {2, 1}, 0.0);
}

TEST(FilterTest, LeavesTheInputAlone) {
  Matrix B = row({0.5, 0.5});
  Matrix A = row({1});
  const Matrix X = row({2, 4});
  expectRow(filter(B, A, X, row({0})), {1, 3}, 0.0);
  expectRow(X, {2, 4}, 0.0);
}

// Each bad feedback row must be rejected before B is touched, which the check that B is still {3}
// confirms. A 1x0 matrix counts as all-zero rather than empty, and a NaN in second place still
// reports the zero first coefficient.
TEST(FilterTest, FeedbackChecks) {
  struct Case {
    Matrix A;
    const char* message;
  };
  const Case cases[] = {
      {Matrix(), "The feedback filter coefficients are empty."},
      {Matrix(2, 2, 1.0), "The feedback filter coefficients is not a row vector."},
      {row({0, 0}), "At least one of the feedback filter coefficients has to be non-zero."},
      {Matrix(1, 0, 0.0), "At least one of the feedback filter coefficients has to be non-zero."},
      {row({0, 1}), "First feedback coefficient has to be non-zero."},
      {row({0, QUIET_NAN}), "First feedback coefficient has to be non-zero."},
  };
  for (const Case& c : cases) {
    Matrix A = c.A;
    Matrix B = row({3});
    expectMessage([&] { filter(B, A, row({1, 2}), row({0})); }, c.message);
    expectRow(B, {3}, 0.0);
  }
}

TEST(MovingAverageTest, SimpleMovingAverage) {
  expectRow(SMA(row({1, 2, 3, 4}), 2), {0.5, 1.5, 2.5, 3.5}, 0.0);
  // Window 3 gives 3/3, (3 + 6)/3, (3 + 6 + 9)/3 and 27/3. The 1e-15 tolerance allows for the
  // inexact weight 1/3.
  expectRow(SMA(row({3, 6, 9, 12}), 3), {1, 3, 6, 9}, 1e-15);
  expectRow(SMA(row({1, 2, 3}), 0), {0, 0, 0}, 0.0);
  // A window of 0 yields zeros, while a negative window fails converting to a size.
  EXPECT_THROW(SMA(row({1, 2, 3}), -1), ConversionError);
}

// The NaN at index 2 stays in every later output, even at index 5, where a window of 2 covers only
// 5 and 6. Outputs are therefore not recomputed from a fresh window.
TEST(MovingAverageTest, NaNSpreadsToEveryLaterEntry) {
  const Matrix average = SMA(row({1, 2, QUIET_NAN, 4, 5, 6}), 2);
  EXPECT_EQ(average(0, 0), 0.5);
  EXPECT_EQ(average(0, 1), 1.5);
  for (int i = 2; i < 6; ++i) {
    EXPECT_TRUE(std::isnan(average(0, i))) << i;
  }
}

TEST(MovingAverageTest, BackfilledTakesEntryWindow) {
  // Entries before index window copy the entry at index window (2.5 at index 2 here). A window
  // equal to the length therefore asks for a column that does not exist.
  expectRow(backfilledSMA(row({1, 2, 3, 4}), 2), {2.5, 2.5, 2.5, 3.5}, 0.0);
  expectRow(backfilledSMA(row({1, 2, 3, 4}), 0), {0, 0, 0, 0}, 0.0);
  expectMessage([] { backfilledSMA(row({1, 2, 3, 4}), 4); }, "opIndex[][]: column length error");
}

// The bits of a value, or the message of the error that stopped it.
template <typename Compute>
std::string outcome(const Compute& compute) {
  try {
    const double value = compute();
    return std::to_string(std::bit_cast<std::uint64_t>(value));
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

// backfilledSMAAt, in both its Matrix and std::vector forms, must give exactly entry t of the full
// backfilledSMA or fail with the same message. Windows include -1 and 0, and t runs one step past
// both ends.
TEST(MovingAverageTest, OneBackfilledEntryIsTheEntryOfTheWholeSeries) {
  std::mt19937 generator(20261215);
  std::uniform_real_distribution<double> exponent(-30.0, 30.0);
  std::uniform_int_distribution<int> length(0, 260);
  std::vector<std::vector<double>> series;
  for (int k = 0; k < 40; ++k) {
    std::vector<double> prices(static_cast<std::size_t>(k < 30 ? length(generator) : 250));
    // exponent / 3 lies in [-10, 10], so series scales span 10^-10 to 10^10. The first 30 series
    // have random lengths from 0 to 260, the last 10 have length 250.
    const double scale = std::pow(10.0, exponent(generator) / 3);
    for (double& price : prices) {
      price = scale * std::exp(exponent(generator) / 30);
    }
    series.push_back(prices);
  }
  // Series where the feedback terms do not vanish.
  for (const double odd : {QUIET_NAN, std::numeric_limits<double>::infinity(), 0.0, -0.0, -3.5,
                           1e300, 1e308, std::numeric_limits<double>::denorm_min()}) {
    std::vector<double> prices(250, 10.0);
    prices[120] = odd;
    series.push_back(prices);
  }
  for (const std::vector<double>& prices : series) {
    const Matrix matrix = row(prices);
    const int last = static_cast<int>(prices.size());
    for (const int window : {-1, 0, 1, 2, 3, 4, 5, 7, 20, 50, 200}) {
      for (int t = -1; t <= last; ++t) {
        const std::string whole = outcome([&] { return backfilledSMA(matrix, window)(0, t); });
        ASSERT_EQ(outcome([&] { return backfilledSMAAt(matrix, window, t); }), whole)
            << "length " << last << " window " << window << " entry " << t;
        ASSERT_EQ(outcome([&] { return backfilledSMAAt(prices, window, t); }), whole)
            << "as a list: length " << last << " window " << window << " entry " << t;
      }
    }
  }
}

TEST(MovingAverageTest, ExponentialFromZeroState) {
  // Starts from a zero state with y = alpha x + (1 - alpha) y_prev. With alpha = 0.5 and input 10,
  // 10 this gives 5, then 5 + 2.5.
  expectRow(EMA(row({10, 10}), 0.5), {5, 7.5}, 0.0);
  // 0.25 x + 0.75 y: 1, 0.75 + 0.5, 0.9375 + 0.
  expectRow(EMA(row({4, 2, 0}), 0.25), {1, 1.25, 0.9375}, 0.0);
}

TEST(ButterworthTest, SecondOrderByHand) {
  // w_n = 1, epsilon = 0.5: feedback (1, 1, 1), so y[i] = x[i] - y[i-1] - y[i-2] repeats
  // 1, -1, 0 after an impulse.
  expectRow(Butterworth(row({1, 0, 0, 0, 0, 0, 0}), 1.0, 1.0, 0.5), {1, -1, 0, 1, -1, 0, 1}, 0.0);
  // w_n = 2, epsilon = 0.25: feedback (4, 1, 1) normalised to (1, 0.25, 0.25), numerator 4 / 4;
  // y = 1, -0.25, 0.0625 - 0.25, 0.046875 + 0.0625, -0.02734375 + 0.046875.
  expectRow(Butterworth(row({1, 0, 0, 0, 0}), 4.0, 2.0, 0.25),
            {1, -0.25, -0.1875, 0.109375, 0.01953125}, 0.0);
  expectMessage(
      [] {
        // Following the feedback values above (1 for w_n = 1, 4 for w_n = 2), w_n = 0 makes the
        // leading feedback coefficient zero, so filter's check fires.
        Butterworth(row({1, 2}), 1.0, 0.0, 0.5);
      },
      "First feedback coefficient has to be non-zero.");
}

// References for the forward-backward filter: the same procedure (odd extension, steady-state
// initial conditions from the companion system, two passes of a textbook transposed direct
// form II recursion) evaluated in exact rational arithmetic, then rounded to double.
TEST(ZeroPhaseTest, FirstOrderAgainstExactReference) {
  Matrix B = row({0.5});
  Matrix A = row({1, -0.5});
  // The 1e-12 tolerance covers the difference between floating-point evaluation and the exactly
  // computed reference.
  expectRow(zero_phase(B, A, row({1, 2, 4, 3, 5, 0, 2, 1})),
            {0.9922479391098022, 1.8594958782196045, 2.656491756439209, 2.781733512878418,
             2.797842025756836, 1.7128715515136719, 1.4843368530273438, 0.9979705810546875},
            1e-12);
}

TEST(ZeroPhaseTest, SecondOrderAgainstExactReference) {
  Matrix B = row({0.25, 0.5, 0.25});
  Matrix A = row({1, -0.5, 0.25});
  expectRow(zero_phase(B, A, row({3, 1, 4, 1, 5, 9, 2, 6, 5, 3})),
            {5.372221507288891, 3.887895310527205, 3.797972300232181, 5.672618566688874,
             8.589708609532359, 10.300059488767552, 10.037752638364005, 9.070722237022387,
             7.6390443535314665, 5.270641246603595},
            1e-12);
}

TEST(ZeroPhaseTest, SymmetricFirFilterKeepsARamp) {
  // A symmetric kernel with unit gain maps a straight line onto itself once the delay is undone.
  Matrix B = row({0.25, 0.5, 0.25});
  Matrix A = row({1});
  expectRow(zero_phase(B, A, row({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
            1e-12);
}

// Scaling every coefficient by a0, including negative a0, must not change the result, so
// zero_phase normalises by the first feedback coefficient.
TEST(ZeroPhaseTest, CoefficientsScaledByTheirFirstFeedbackGiveTheSameResult) {
  const Matrix signal = row({3, 1, 4, 1, 5, 9, 2, 6, 5, 3});
  Matrix unitB = row({0.25, 0.5, 0.25});
  Matrix unitA = row({1, -0.5, 0.25});
  const Matrix expected = zero_phase(unitB, unitA, signal);
  for (const double a0 : {2.0, 0.5, -3.0}) {
    Matrix B = row({0.25 * a0, 0.5 * a0, 0.25 * a0});
    Matrix A = row({a0, -0.5 * a0, 0.25 * a0});
    const Matrix result = zero_phase(B, A, signal);
    ASSERT_EQ(result.Columns(), expected.Columns());
    for (std::int32_t k = 0; k < result.Columns(); ++k) {
      EXPECT_NEAR(result(0, k), expected(0, k), 1e-12) << "a0 " << a0 << " at " << k;
    }
  }
}

TEST(ZeroPhaseTest, LengthAndCoefficientErrors) {
  const std::string tooShort =
      "Input data too short! Data must have length more than 3 times filter order.";
  Matrix B = row({0.25, 0.5, 0.25});
  Matrix A = row({1, -0.5, 0.25});
  // With three coefficients (order 2), 6 samples are rejected and 7 are accepted, so the length
  // must exceed 3 * 2.
  expectMessage([&] { zero_phase(B, A, row({1, 2, 3, 4, 5, 6})); }, tooShort);
  EXPECT_EQ(zero_phase(B, A, row({1, 2, 3, 4, 5, 6, 7})).Columns(), 7);

  Matrix single = row({1});
  Matrix singleA = row({1});
  EXPECT_THROW(zero_phase(single, singleA, row({1, 2})), OutOfRangeError);

  Matrix none;
  Matrix noneA;
  expectMessage(
      [&] {
        zero_phase(none, noneA, row({1, 2}));
      },
      "The feedback filter coefficients are empty.");

  Matrix singular = row({1, 1});
  Matrix singularA = row({1, -1});
  expectMessage(
      [&] {
        // a = (1, -1) puts a pole at one, which makes the linear system for the steady-state
        // initial conditions singular, and its inverse fails.
        zero_phase(singular, singularA, row({1, 2, 3, 4}));
      },
      "Inverse error: determinant must be non-zero\n");
}

TEST(IndexListTest, RangesAndConstants) {
  std::vector<std::int32_t> indices{9};
  // Appends start to end inclusive in steps (2, 5, 8). A start past the end appends nothing, and
  // start equal to end appends one value.
  add_index_range(indices, 2, 8, 3);
  EXPECT_THAT(indices, ElementsAre(9, 2, 5, 8));
  add_index_range(indices, 4, 3, 1);
  add_index_range(indices, 7, 7, 5);
  EXPECT_THAT(indices, ElementsAre(9, 2, 5, 8, 7));
  // Appends count copies of the value, so a count of 0 appends nothing.
  add_index_const(indices, -1, 2);
  add_index_const(indices, 4, 0);
  EXPECT_THAT(indices, ElementsAre(9, 2, 5, 8, 7, -1, -1));

  std::vector<double> values{1.5};
  append_vector(values, {2.5, 3.5});
  append_vector(values, {});
  EXPECT_THAT(values, ElementsAre(1.5, 2.5, 3.5));
}

TEST(IndexListTest, SubvectorReverse) {
  const Matrix values = row({5, 6, 7, 8});
  // Returns the entries from the first index down to the second, both included. A first index
  // below the second gives an empty list, and a first index past the end fails on the column
  // lookup.
  EXPECT_THAT(subvector_reverse(values, 2, 1), ElementsAre(7, 6));
  EXPECT_THAT(subvector_reverse(values, 3, 0), ElementsAre(8, 7, 6, 5));
  EXPECT_THAT(subvector_reverse(values, 1, 2), IsEmpty());
  expectMessage([&] { subvector_reverse(values, 4, 3); }, "opIndex[][]: column length error");
}

}  // namespace
}  // namespace velmora
