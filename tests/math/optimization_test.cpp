/*
 * Tests the QUORL allocation. Each asset gets a utility score from moving-average signals, the
 * scores become softmax weights, and the weights become unit counts at the last price. Hand-worked
 * cases fix scores and units, and failure cases fix error types and texts. Randomised cases check
 * that the list and window forms agree bit for bit with the matrix-based CalculateQuorlAllocation
 * and PortfolioAllocation. The list and window forms are CalculateQuorlScores,
 * CalculateQuorlWindowScores, CalculateQuorlUnits and AllocationUnits. The first asset's score is
 * the fixed params.r_f rather than one computed from its prices.
 */
#include "math/optimization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "math/filters.h"
#include "platform/errors.h"

#include "tests/support/expect_message.h"
namespace velmora {
namespace {

using testing::expectMessage;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Shared NaN; checks on results use std::isnan or bit patterns, since NaN never equals itself.
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

// a = 0.4, b = 1, c = 1, d = 0 for every signal: the utility is 0.1 * sum of exp(s).
QUORLParams tenthOfExpSum(double r_f, double beta) {
  QUORLParams params;
  params.a = {0.4, 0.4, 0.4, 0.4};
  params.b = {1, 1, 1, 1};
  params.c = {1, 1, 1, 1};
  params.d = {0, 0, 0, 0};
  // r_f is the first asset's fixed score, and beta multiplies the scores inside the softmax
  // exponent.
  params.r_f = r_f;
  params.beta = beta;
  return params;
}

std::vector<double> constant(std::size_t count, double price) {
  // A flat series: each moving average equals the price, so all four log signals are zero.
  return std::vector<double>(count, price);
}

TEST(QuorlAllocationTest, TwoAssetsWorkedByHand) {
  // Asset 1: 200 days at 100, then 110. At t = 200: SMA20 = 2010 / 20 = 100.5,
  // SMA50 = 5010 / 50 = 100.2, SMA200 = 20010 / 200 = 100.05, previous price 100, so
  // U = 0.1 * (110/100.5 + 110/100.2 + 110/100.05 + 1.1) = 0.43917820292642135.
  // Weights: e^(0.5 * 2) and e^(2U) over their sum = 0.5303734543548381, 0.469626545645162;
  // units = weight * 10000 / last price.
  std::vector<double> trending = constant(200, 100.0);
  // One jump at the end makes the last price 110 while the averages stay near 100.
  trending.push_back(110.0);
  const QuorlAllocationResult result = CalculateQuorlAllocation(
      {"CASH", "GROWTH"}, {constant(201, 50.0), trending}, tenthOfExpSum(0.5, 2.0), 10000.0);

  ASSERT_EQ(result.scores.size(), 2u);
  // The first asset takes r_f = 0.5 exactly, whatever its prices.
  EXPECT_EQ(result.scores[0], 0.5);
  EXPECT_NEAR(result.scores[1], 0.43917820292642135, 1e-13);
  ASSERT_EQ(result.allocation.Rows(), 2);
  ASSERT_EQ(result.allocation.Columns(), 1);
  EXPECT_NEAR(result.allocation(0, 0), 0.5303734543548381 * 10000.0 / 50.0, 1e-9);
  EXPECT_NEAR(result.allocation(1, 0), 0.469626545645162 * 10000.0 / 110.0, 1e-9);
  EXPECT_NEAR(result.allocation(0, 0), 106.0746908709676, 1e-9);
  EXPECT_NEAR(result.allocation(1, 0), 42.69332233137836, 1e-9);
  // Units times last prices give back the whole equity, because the weights sum to one.
  const double invested = result.allocation(0, 0) * 50.0 + result.allocation(1, 0) * 110.0;
  EXPECT_NEAR(invested, 10000.0, 1e-8);
}

TEST(QuorlAllocationTest, EqualScoresGiveEqualWeights) {
  // A constant series has signals 0, so its utility is sum(a) / sum(c) = 2 / 4.
  QUORLParams params = tenthOfExpSum(0.5, 10.0);
  // With every a at 0.5 the flat asset's utility equals r_f, so the softmax splits 1000 evenly:
  // 500 each, over prices 10 and 20.
  params.a = {0.5, 0.5, 0.5, 0.5};
  const QuorlAllocationResult result = CalculateQuorlAllocation(
      {"CASH", "FLAT"}, {constant(201, 10.0), constant(201, 20.0)}, params, 1000.0);
  ASSERT_EQ(result.scores.size(), 2u);
  EXPECT_EQ(result.scores[0], 0.5);
  EXPECT_NEAR(result.scores[1], 0.5, 1e-15);
  EXPECT_NEAR(result.allocation(0, 0), 500.0 / 10.0, 1e-12);
  EXPECT_NEAR(result.allocation(1, 0), 500.0 / 20.0, 1e-12);
}

TEST(QuorlAllocationTest, RiskFreeAssetKeepsItsFixedScore) {
  std::vector<double> rising;
  // The first asset's steadily rising prices leave its score at r_f = -0.25.
  for (int day = 0; day < 201; ++day) {
    rising.push_back(100.0 + day);
  }
  const QuorlAllocationResult result = CalculateQuorlAllocation(
      {"CASH", "FLAT"}, {rising, constant(201, 20.0)}, tenthOfExpSum(-0.25, 1.0), 1000.0);
  EXPECT_EQ(result.scores[0], -0.25);
  // The flat asset scores sum(a)/sum(c) = 1.6/4 = 0.4.
  EXPECT_NEAR(result.scores[1], 0.4, 1e-15);
}

TEST(QuorlAllocationTest, SingleAssetTakesEverything) {
  // Shortening a to three entries does not fail with one asset, because the only asset takes r_f.
  QUORLParams params = tenthOfExpSum(0.3, 4.0);
  params.a = {1, 2, 3};
  const QuorlAllocationResult result =
      CalculateQuorlAllocation({"CASH"}, {constant(250, 8.0)}, params, 1000.0);
  EXPECT_THAT(result.scores, ElementsAre(0.3));
  // The single weight is 1, so units are 1000 / 8 = 125.
  EXPECT_EQ(result.allocation(0, 0), 125.0);
}

TEST(QuorlAllocationTest, ParameterLengthMismatchFailsFromTheSecondAsset) {
  QUORLParams params = tenthOfExpSum(0.3, 4.0);
  // c is one entry short, so the length check fails once the second asset builds its signals.
  params.c = {1, 1, 1};
  expectMessage(
      [&] {
        CalculateQuorlAllocation({"CASH", "FLAT"}, {constant(201, 1.0), constant(201, 2.0)}, params,
                                 1000.0);
      },
      "Signal and parameter vectors must be of equal length");
}

TEST(QuorlAllocationTest, NeedsTwoHundredAndOnePrices) {
  expectMessage(
      [] {
        // With 200 prices per asset a read runs past the last column, so 201 is the fewest prices
        // that score.
        CalculateQuorlAllocation({"CASH", "FLAT"}, {constant(200, 1.0), constant(200, 2.0)},
                                 tenthOfExpSum(0.0, 1.0), 1000.0);
      },
      "opIndex[][]: column length error");

  // With 201 prices SMA200 at t leaves out the first price: 1000 followed by 200 prices of 100
  // has signals 0, so the utility is sum(a) / sum(c) = 10 / 4.
  QUORLParams params = tenthOfExpSum(0.0, 1.0);
  params.a = {1, 2, 3, 4};
  std::vector<double> prices{1000.0};
  const std::vector<double> flat = constant(200, 100.0);
  prices.insert(prices.end(), flat.begin(), flat.end());
  const QuorlAllocationResult result =
      CalculateQuorlAllocation({"CASH", "JUMP"}, {constant(201, 1.0), prices}, params, 1000.0);
  EXPECT_NEAR(result.scores[1], 2.5, 1e-13);
}

TEST(QuorlAllocationTest, ZeroDenominatorScoresZero) {
  QUORLParams params = tenthOfExpSum(0.0, 1.0);
  // c all zero makes the denominator zero. The allocation scores that asset 0, and with r_f also 0
  // beta splits 1000 evenly: 500 units at 1 and 250 at 2.
  params.c = {0, 0, 0, 0};
  const QuorlAllocationResult result = CalculateQuorlAllocation(
      {"CASH", "FLAT"}, {constant(201, 1.0), constant(201, 2.0)}, params, 1000.0);
  EXPECT_THAT(result.scores, ElementsAre(0.0, 0.0));
  EXPECT_DOUBLE_EQ(result.allocation(0, 0), 500.0);
  EXPECT_DOUBLE_EQ(result.allocation(1, 0), 250.0);
}

TEST(QuorlAllocationTest, Failures) {
  // No price series, or fewer series than names, throws OutOfRangeError.
  EXPECT_THROW(CalculateQuorlAllocation({"CASH"}, {}, tenthOfExpSum(0.0, 1.0), 1.0),
               OutOfRangeError);
  EXPECT_THROW(CalculateQuorlAllocation({"CASH", "MISSING"}, {constant(201, 1.0)},
                                        tenthOfExpSum(0.0, 1.0), 1.0),
               OutOfRangeError);
  // A NaN risk-free score is kept; its NaN weight gives a NaN unit count, which no order takes.
  const QuorlAllocationResult notANumber =
      CalculateQuorlAllocation({"CASH"}, {constant(201, 1.0)}, tenthOfExpSum(QUIET_NAN, 1.0), 1.0);
  EXPECT_TRUE(std::isnan(notANumber.allocation(0, 0)));
  expectMessage(
      [] {
        // A zero last price fails with the matrix inverse's determinant message.
        CalculateQuorlAllocation({"CASH", "FREE"}, {constant(201, 1.0), constant(201, 0.0)},
                                 tenthOfExpSum(0.0, 1.0), 1.0);
      },
      "Inverse error: determinant must be non-zero\n");
}

TEST(QuorlUtilityTest, RatioOfExponentialSums) {
  // (1 * e^0 + 1 * e^ln2) / (1 * e^0 + 1 * e^-ln2) = 3 / 1.5.
  EXPECT_NEAR(QuorlUtility({0, std::log(2.0)}, {1, 1}, {1, 1}, {1, 1}, {1, -1}), 2.0, 1e-15);
  const std::vector<double> s{0.1, -0.2, 0.3, 0.0};
  // With d = 0 the denominator is sum(c) = 4 and the numerator is 0.4 times the sum of exp(s),
  // which gives 0.1 times that sum.
  const double expected = 0.1 * (std::exp(0.1) + std::exp(-0.2) + std::exp(0.3) + std::exp(0.0));
  EXPECT_NEAR(QuorlUtility(s, {0.4, 0.4, 0.4, 0.4}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}),
              expected, 1e-15);
  // Unlike the allocation, QuorlUtility returns NaN for a zero denominator, and NaN for empty
  // vectors too.
  EXPECT_TRUE(std::isnan(QuorlUtility(s, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1})));
  EXPECT_TRUE(std::isnan(QuorlUtility({}, {}, {}, {}, {})));
  // A parameter vector whose length differs from the signals throws.
  expectMessage(
      [] {
        QuorlUtility({1, 2}, {1, 2}, {1, 2}, {1, 2}, {1});
      },
      "Signal and parameter vectors must be of equal length");
}

TEST(SoftmaxTest, WeightsSumToOne) {
  // exp(0) : exp(ln 3) is 1 : 3, which gives weights 0.25 and 0.75.
  const std::vector<double> weights = compute_softmax({0.0, std::log(3.0)}, 1.0);
  ASSERT_EQ(weights.size(), 2u);
  EXPECT_NEAR(weights[0], 0.25, 1e-15);
  EXPECT_NEAR(weights[1], 0.75, 1e-15);

  const std::vector<double> many = compute_softmax({0.3, -1.2, 2.5, 0.0, 0.7}, 1.7);
  double total = 0.0;
  for (const double weight : many) {
    // With beta 1.7 every weight is positive and the five sum to one within 1e-15.
    EXPECT_GT(weight, 0.0);
    total += weight;
  }
  EXPECT_NEAR(total, 1.0, 1e-15);
  // Equal scores split exactly evenly, even at beta 10.
  EXPECT_THAT(compute_softmax({0.5, 0.5}, 10.0), ElementsAre(0.5, 0.5));
}

TEST(SoftmaxTest, OverflowAndUnderflowGiveNaN) {
  // exp(1000) overflows to inf and exp(-1000) underflows to 0, so normalising is inf/inf or 0/0
  // and each weight is NaN.
  for (const double score : {1000.0, -1000.0}) {
    const std::vector<double> weights = compute_softmax({score, score}, 1.0);
    ASSERT_EQ(weights.size(), 2u);
    EXPECT_TRUE(std::isnan(weights[0])) << score;
    EXPECT_TRUE(std::isnan(weights[1])) << score;
  }
  // No scores give no weights.
  EXPECT_THAT(compute_softmax({}, 1.0), IsEmpty());
}

TEST(PortfolioAllocationTest, UnitsOfWeightedEquity) {
  // Units are weight * equity / price: 0.25*100/2 = 12.5 and 0.75*100/4 = 18.75, returned as a
  // column.
  const Matrix units =
      PortfolioAllocation<Logger_t::off>({"A", "B"}, Matrix(std::vector<double>{0.25, 0.75}),
                                         Matrix(std::vector<double>{2, 4}), 100.0);
  ASSERT_EQ(units.Rows(), 2);
  ASSERT_EQ(units.Columns(), 1);
  EXPECT_DOUBLE_EQ(units(0, 0), 12.5);
  EXPECT_DOUBLE_EQ(units(1, 0), 18.75);
}

TEST(PortfolioAllocationTest, EachUnitIsWeightTimesEquityOverItsPrice) {
  struct Case {
    const char* name;
    std::vector<double> weights;
    std::vector<double> prices;
    double equity;
    std::vector<double> units;
  };
  // Worked by hand: 0.125 x 1 / 0.1 = 1.25; 0.5 x 1000 / 0.2 = 2500; 1 x 3e9 / 1 = 3e9, beyond a
  // 32-bit count; 0.5 x 10000 / 1e-9 = 5e12; 0.5 x 10000 / 1e-300 = 5e303.
  const std::vector<Case> cases = {
      {"EightPricesOfATenth", std::vector<double>(8, 0.125), std::vector<double>(8, 0.1), 1.0,
       std::vector<double>(8, 1.25)},
      {"TwelvePennyPrices",
       std::vector<double>(12, 1.0 / 12),
       {0.1, 0.12, 0.15, 0.18, 0.2, 0.21, 0.22, 0.24, 0.25, 0.27, 0.29, 0.3},
       1200.0,
       {1000, 100 / 0.12, 100 / 0.15, 100 / 0.18, 500, 100 / 0.21, 100 / 0.22, 100 / 0.24, 400,
        100 / 0.27, 100 / 0.29, 100 / 0.3}},
      {"ManyUnits", {1.0}, {1.0}, 3e9, {3e9}},
      {"ABillionthOfAUnit", {0.5, 0.5}, {1e-9, 2.0}, 10000.0, {5e12, 2500}},
      {"FarBelowAnyCent", {0.5}, {1e-300}, 10000.0, {5e303}},
      {"NegativeWeightAndEquity", {-0.25, 0.75}, {2, 4}, -100.0, {12.5, -18.75}},
  };
  for (const Case& c : cases) {
    // The names list is empty here; units come from weights, prices and equity alone.
    const Matrix units =
        PortfolioAllocation<Logger_t::off>({}, Matrix(c.weights), Matrix(c.prices), c.equity);
    ASSERT_EQ(units.Rows(), static_cast<std::int32_t>(c.units.size())) << c.name;
    ASSERT_EQ(units.Columns(), 1) << c.name;
    for (std::size_t i = 0; i < c.units.size(); ++i) {
      // The tolerance is relative, 1e-15 of each expected unit.
      EXPECT_NEAR(units(static_cast<std::int32_t>(i), 0), c.units[i], 1e-15 * std::fabs(c.units[i]))
          << c.name << " unit " << i;
    }
  }
}

TEST(PortfolioAllocationTest, OnlyAPriceThatIsNoPriceFails) {
  constexpr double INFINITE = std::numeric_limits<double>::infinity();
  const std::string singular = "Inverse error: determinant must be non-zero\n";
  // A zero, negative, NaN or infinite price fails as a singular inverse, even though the other
  // price is valid.
  for (const double price : {0.0, -0.0, -2.0, QUIET_NAN, INFINITE, -INFINITE}) {
    expectMessage(
        [&] {
          PortfolioAllocation<Logger_t::off>({}, Matrix(std::vector<double>{0.5, 0.5}),
                                             Matrix(std::vector<double>{1.0, price}), 1.0);
        },
        singular);
  }
  // A weight or an equity that is no number gives units that are none; a price that small
  // gives units beyond any double.
  EXPECT_TRUE(std::isnan(PortfolioAllocation<Logger_t::off>(
      {}, Matrix(std::vector<double>{QUIET_NAN}), Matrix(std::vector<double>{1.0}), 1.0)(0, 0)));
  EXPECT_TRUE(std::isnan(PortfolioAllocation<Logger_t::off>(
      {}, Matrix(std::vector<double>{1.0}), Matrix(std::vector<double>{1.0}), QUIET_NAN)(0, 0)));
  // 0.5 * 1e4 / 1e-320 is beyond the largest double, so the unit is +inf.
  EXPECT_EQ(PortfolioAllocation<Logger_t::off>({}, Matrix(std::vector<double>{0.5}),
                                               Matrix(std::vector<double>{1e-320}), 1e4)(0, 0),
            INFINITE);
}

// The bits of each unit, or the failure's type and message.
template <typename Compute>
std::string unitsOutcome(const Compute& compute) {
  // Joins the unit bits with spaces, or prefixes the failure with its kind, so one string compares
  // success and failure. ConversionError is caught first so that it gets its own prefix.
  try {
    std::string bits;
    for (const double unit : compute()) {
      bits += std::to_string(std::bit_cast<std::uint64_t>(unit)) + " ";
    }
    return bits;
  } catch (const ConversionError& error) {
    return std::string("conversion: ") + error.what();
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

TEST(AllocationUnitsTest, BitForBitAndFailureForFailureAsPortfolioAllocation) {
  constexpr double INFINITE = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> weights;
    std::vector<double> prices;
    double equity;
  };
  // Hand cases cover signed zeros in weights, prices and equity, a subnormal weight, infinities,
  // NaN, a large equity, a tiny price and mismatched lengths. Any difference in bits, error kind
  // or message fails.
  std::vector<Case> cases = {
      {{0.25, 0.75}, {2, 4}, 100.0},
      {{0.0, -0.0, 0.0}, {3, -2, 5}, 10.0},
      {{-0.0, -0.0}, {3, 7}, 10.0},
      {{0.0, 0.0}, {3, -7}, -0.0},
      {{0.5, 0.5}, {3, 7}, -0.0},
      {{1e-320, 0.5}, {1e6, 7}, 1e-5},
      {{0.5, 0.5}, {3, INFINITE}, 10.0},
      {{0.5, QUIET_NAN}, {3, 7}, 10.0},
      {{0.5, 0.5}, {3, 7}, INFINITE},
      {{0.5, 0.5}, {3, 7}, QUIET_NAN},
      {{0.5, 0.5}, {3, 7}, 1e10},
      {{0.5, 0.5}, {3, QUIET_NAN}, 10.0},
      {{0.5, 0.5}, {1e-8, 7}, 10.0},
      {std::vector<double>(8, 0.125), std::vector<double>(8, 0.1), 1.0},
      {{0.5, 0.5, 0.5}, {3, 7}, 10.0},
      {{0.5}, {3, 7}, 10.0},
  };
  std::mt19937 generator(31);
  std::uniform_real_distribution<double> price(0.5, 900);
  std::uniform_real_distribution<double> weight(-0.2, 1);
  // 300 random cases of 1 to 12 assets. Every fifth case has negative prices at odd positions,
  // every third has only signed-zero weights, and every seventh has a negative equity.
  for (int k = 0; k < 300; ++k) {
    Case random{std::vector<double>(1 + static_cast<std::size_t>(k % 12)), {}, 0};
    for (std::size_t i = 0; i < random.weights.size(); ++i) {
      random.prices.push_back((k % 5 == 0 && i % 2 == 1 ? -1 : 1) * price(generator));
      random.weights[i] = k % 3 == 0 ? (i % 2 == 0 ? 0.0 : -0.0) : weight(generator);
    }
    random.equity = k % 7 == 0 ? -1000.0 : 12345.678;
    cases.push_back(random);
  }
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Case& one = cases[c];
    EXPECT_EQ(unitsOutcome([&] { return AllocationUnits(one.weights, one.prices, one.equity); }),
              unitsOutcome([&] {
                return toDouble_v(PortfolioAllocation<Logger_t::off>(
                    {}, Matrix(one.weights), Matrix(one.prices), one.equity));
              }))
        << "case " << c;
  }
}

// The score of a window from the whole filtered series of each moving average.
double filteredSeriesScore(const std::vector<double>& prices, const QUORLParams& params) {
  // t is the index of the last price.
  const auto t = static_cast<std::int32_t>(prices.size()) - 1;
  const Matrix row(prices);
  const double now = prices.back();
  // The four signals are log ratios of the last price: to the backfilled 20-, 50- and 200-day
  // averages at t, and to the previous price.
  const std::vector<double> signals{
      std::log(now / backfilledSMA(row, 20)(0, t)), std::log(now / backfilledSMA(row, 50)(0, t)),
      std::log(now / backfilledSMA(row, 200)(0, t)), std::log(now / prices[prices.size() - 2])};
  const double utility = QuorlUtility(signals, params.a, params.b, params.c, params.d);
  // A NaN utility becomes 0; the window scores must match this bit for bit.
  return std::isnan(utility) ? 0.0 : utility;
}

TEST(QuorlAllocationTest, WindowsScoredTogetherGiveEachWindowsOwnFilteredScore) {
  std::mt19937 generator(41);
  std::normal_distribution<double> shock(0.0, 0.02);
  // A random walk: a random start, then each close is the previous close times exp of a normal
  // shock.
  const auto walk = [&](std::size_t length) {
    std::vector<double> closes;
    double close = 20 + 200 * std::abs(shock(generator)) * 50;
    for (std::size_t t = 0; t < length; ++t) {
      close *= std::exp(shock(generator));
      closes.push_back(close);
    }
    return closes;
  };
  struct Case {
    const char* name;
    std::size_t length;
    // Changes one window of the list.
    std::function<void(std::vector<double>&)> change;
  };
  // Each case damages one series with a zero, negative, huge, NaN or infinite close, or shortens
  // every series to the 201 minimum.
  const std::vector<Case> cases = {
      {"Plain", 250, [](std::vector<double>&) {}},
      {"AZeroClose", 250, [](std::vector<double>& p) { p[100] = 0.0; }},
      {"ANegativeClose", 250, [](std::vector<double>& p) { p[240] = -2.0; }},
      {"AHugeClose", 250, [](std::vector<double>& p) { p[3] = 2e300; }},
      {"ANotANumber", 250, [](std::vector<double>& p) { p[7] = std::nan(""); }},
      {"AnInfiniteClose", 250, [](std::vector<double>& p) { p[249] = INFINITY; }},
      {"JustTheLongestWindow", 201, [](std::vector<double>&) {}},
  };
  const QUORLParams params = tenthOfExpSum(0.5, 10);
  for (const Case& c : cases) {
    // Lists of 1 to 19 windows, so that those formed together come whole and in part.
    for (std::size_t n = 1; n < 20; n += 3) {
      std::vector<std::vector<double>> prices;
      for (std::size_t i = 0; i < n; ++i) {
        prices.push_back(walk(c.length));
      }
      // Only the middle series is changed, so the damaged one sits among normal ones.
      c.change(prices[n / 2]);
      const std::vector<std::string> names(n, "X");
      const std::vector<double> scores = CalculateQuorlScores(names, prices, params);
      ASSERT_EQ(scores.size(), n);
      // The first series gets r_f whatever its prices.
      EXPECT_EQ(scores[0], params.r_f);
      for (std::size_t i = 1; i < n; ++i) {
        const double expected = filteredSeriesScore(prices[i], params);
        // Comparing bits means NaN and signed-zero scores match only when identical.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(scores[i]), std::bit_cast<std::uint64_t>(expected))
            << c.name << ", " << n << " windows, window " << i << ": " << scores[i] << " against "
            << expected;
      }
      // The same series, passed as spans over the vectors, must give identical scores through the
      // window form.
      const std::vector<std::span<const double>> windows(prices.begin(), prices.end());
      EXPECT_EQ(CalculateQuorlWindowScores(names, windows, params), scores) << c.name;
    }
  }
}

TEST(QuorlAllocationTest, ListFormsGiveTheScoresAndUnitsOfTheMatrixForm) {
  std::mt19937 generator(37);
  std::normal_distribution<double> shock(0.0, 0.02);
  for (int k = 0; k < 40; ++k) {
    // 1 to 9 assets of 250 closes each.
    const std::size_t n = 1 + static_cast<std::size_t>(k % 9);
    std::vector<std::string> names(n, "X");
    std::vector<std::vector<double>> prices(n);
    for (std::vector<double>& series : prices) {
      double close = 10 + 90 * std::abs(shock(generator)) * 50;
      for (int t = 0; t < 250; ++t) {
        close *= std::exp(shock(generator));
        series.push_back(close);
      }
    }
    const QUORLParams params = tenthOfExpSum(0.5, 10);
    const QuorlAllocationResult matrixForm =
        CalculateQuorlAllocation(names, prices, params, 98765.4321);
    // The list form runs on the same names, prices, parameters and equity as the matrix form.
    const QuorlUnits listForm = CalculateQuorlUnits(names, prices, params, 98765.4321);
    EXPECT_EQ(listForm.scores, matrixForm.scores);
    EXPECT_EQ(CalculateQuorlScores(names, prices, params), matrixForm.scores);
    std::vector<double> lastPrices;
    for (const std::vector<double>& series : prices) {
      lastPrices.push_back(series.back());
    }
    // Reference units recomputed straight from the softmax of the matrix form's scores and the
    // last prices.
    const Matrix dense = PortfolioAllocation<Logger_t::off>(
        names, Matrix(compute_softmax(matrixForm.scores, params.beta)), Matrix(lastPrices),
        98765.4321);
    ASSERT_EQ(matrixForm.allocation.Rows(), static_cast<std::int32_t>(n));
    ASSERT_EQ(matrixForm.allocation.Columns(), 1);
    ASSERT_EQ(listForm.units.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto r = static_cast<std::int32_t>(i);
      // Both the matrix form and the list form must equal the reference units bit for bit.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(matrixForm.allocation(r, 0)),
                std::bit_cast<std::uint64_t>(dense(r, 0)));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(listForm.units[i]),
                std::bit_cast<std::uint64_t>(dense(r, 0)));
    }
  }
}

}  // namespace
}  // namespace velmora
