/*
 * Pins the gating policy and its learned counterpart with exact numbers. Signal rows of four
 * columns feed two paths: the state path averages them into mu_trend and phi, takes the drawdown
 * as given and hands the state to the baseline policy, which names the first failing test; the
 * feature path turns them into means and population variances for a logistic model trained by
 * stochastic gradient descent and scored by confusion counts. A written-out reference of the
 * update rule and a seeded generator make the training results exact and repeatable. Short inputs
 * and out-of-range days are expected to throw OutOfRangeError.
 */
#include "math/behavioural_cloning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.h"

#include "tests/support/captured_stdout.h"
#include "tests/support/expect_message.h"

namespace velmora {
namespace {

using testing::capturedStdout;
using ::testing::ElementsAre;
using testing::expectMessage;
using ::testing::IsEmpty;

constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

using Rows = std::vector<std::vector<double>>;

// ---- gate rule ----

struct GateCase {
  ZeltraState state;
  GateReason reason;
};

TEST(ZeltraPolicy, FirstFailingTestNamesTheReasonAndBoundariesPass) {
  // The fields are mu_trend, phi and dd. The boundary row shows the thresholds: mu_trend of at
  // least 1.05, phi of at most 2.5 and dd of at most 0.2 pass, so 1.0499, 2.6 and 0.21 each fail
  // their own test.
  const GateCase cases[] = {
      {{1.05, 2.5, 0.2}, GateReason::On},                   // every boundary value passes
      {{1.0499, 1, 0}, GateReason::WeakTrend},              //
      {{1.2, 2.6, 0.5}, GateReason::TooNoisy},              // noise is tested before drawdown
      {{1.2, 2.0, 0.21}, GateReason::TooDrawdown},          //
      {{1.0, 3.0, 0.5}, GateReason::WeakTrend},             // trend is tested first
      {{QUIET_NAN, QUIET_NAN, QUIET_NAN}, GateReason::On},  // NaN passes every test
      {{QUIET_NAN, 2.6, 0.0}, GateReason::TooNoisy},        //
      {{1.1, QUIET_NAN, 0.3}, GateReason::TooDrawdown},     //
      {{}, GateReason::On},                                 // the default state is all NaN
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.state.mu_trend) + " " +
                 ::testing::PrintToString(c.state.phi) + " " +
                 ::testing::PrintToString(c.state.dd));
    const ZeltraDecision decision = zeltra_baseline_policy_with_reason(c.state);
    EXPECT_EQ(decision.reason, c.reason);
    const bool on = c.reason == GateReason::On;
    // The gate is all or nothing: every basket is on exactly when the reason is On.
    EXPECT_THAT(decision.action.gate, ElementsAre(on, on, on));
  }
}

TEST(ZeltraPolicy, ActionTextNamesEachBasket) {
  const struct {
    std::array<bool, 3> gate;
    std::string text;
  } cases[] = {
      {{true, false, true}, "ZeltraAction{ Silver=ON, Rates=OFF, Cyclicals=ON }"},
      {{false, false, false}, "ZeltraAction{ Silver=OFF, Rates=OFF, Cyclicals=OFF }"},
      {{false, true, true}, "ZeltraAction{ Silver=OFF, Rates=ON, Cyclicals=ON }"},
  };
  // The three gate entries name Silver, Rates and Cyclicals in that order.
  for (const auto& c : cases) {
    EXPECT_EQ(ZeltraAction{c.gate}.toString(), c.text);
  }
}

TEST(ZeltraPolicy, ReasonTextsAndUnknownValues) {
  const struct {
    std::int32_t value;
    std::string text;
  } cases[] = {{0, "On"},          {1, "WeakTrend"}, {2, "TooNoisy"},
               {3, "TooDrawdown"}, {4, "Unknown"},   {-1, "Unknown"}};
  for (const auto& c : cases) {
    // Values 0 to 3 have names; any other int32, below or above, reads Unknown.
    EXPECT_EQ(reasonToString(c.value), c.text);
  }
}

// ---- state and signals ----

TEST(ZeltraState, MeansOverRowsAndDrawdownPassedThrough) {
  // A row of zeros gives mu_trend 1 and phi 2, and dd is passed through untouched.
  const ZeltraState flat = compute_zeltra_state_from_signals(Rows{{0, 0, 0, 0}}, 0.15);
  EXPECT_DOUBLE_EQ(flat.mu_trend, 1.0);
  EXPECT_DOUBLE_EQ(flat.phi, 2.0);
  EXPECT_DOUBLE_EQ(flat.dd, 0.15);

  const double l2 = std::log(2.0);
  // The first column (9 and -9) enters neither expected value; each is a mean over rows of a
  // per-row value built from exponentials of the signals, here mu_trend = (2 + 2.5) / 2 = 2.25 and
  // phi = (5 + 2) / 2 = 3.5.
  const ZeltraState two =
      compute_zeltra_state_from_signals(Rows{{9, l2, l2, l2}, {-9, 0, std::log(4.0), 0}}, 0.0);
  EXPECT_DOUBLE_EQ(two.mu_trend, ((2.0 + 2.0) / 2 + (1.0 + 4.0) / 2) / 2);
  EXPECT_DOUBLE_EQ(two.phi, ((4.0 + 1) + (1.0 + 1)) / 2);
}

TEST(ZeltraState, NoRowsGiveNaNMeansAndShortRowsThrow) {
  const ZeltraState empty = compute_zeltra_state_from_signals(Rows{}, 0.3);
  EXPECT_TRUE(std::isnan(empty.mu_trend));
  EXPECT_TRUE(std::isnan(empty.phi));
  EXPECT_DOUBLE_EQ(empty.dd, 0.3);
  // NaN means pass trend and noise, so the drawdown of 0.3, above 0.2, is the first failing test.
  EXPECT_EQ(zeltra_baseline_policy_with_reason(empty).reason, GateReason::TooDrawdown);

  EXPECT_THROW(compute_zeltra_state_from_signals(Rows{{0, 0, 0, 0}, {0, 0, 0}}, 0),
               OutOfRangeError);
}

TEST(QuorlSignal, LogRatiosOfPriceToAveragesAndPreviousDay) {
  const Matrix p(std::vector<double>{10, 20, 40});
  const Matrix sma20(std::vector<double>{10, 10, 20});
  const Matrix sma50(std::vector<double>{10, 10, 40});
  const Matrix sma200(std::vector<double>{10, 10, 80});
  // For day 2 the entries are log(40/20), log(40/40), log(40/80) and log(40/20) against the
  // previous day's price, in the order sma20, sma50, sma200, previous day.
  EXPECT_THAT(quorlSignalAt(p, sma20, sma50, sma200, 2),
              ElementsAre(std::log(2.0), 0.0, std::log(0.5), std::log(2.0)));
}

TEST(QuorlSignal, DayZeroAndDaysPastTheEndThrow) {
  const Matrix row(std::vector<double>{1, 2, 3});
  EXPECT_THROW(quorlSignalAt(row, row, row, row, 0), OutOfRangeError);  // reads day -1
  // Day 3 is past the last index 2 and throws with the matrix's own column-length message.
  expectMessage([&] { quorlSignalAt(row, row, row, row, 3); }, "opIndex[][]: column length error");
}

// ---- features ----

TEST(BCFeatures, MeansThenPopulationVariances) {
  // Three means then three population variances of columns 1 to 3, the third taken as an absolute
  // value: column 3 of {1, -1, 4} gives mean 2 and variance ((1-2)² + (1-2)² + (4-2)²) / 3 = 2; no
  // rows give all zeros.
  EXPECT_THAT(bcFeaturesFromSignals(Rows{{0, 1, 3, -2}, {0, 3, 5, 2}}),
              ElementsAre(2, 4, 2, 1, 1, 0));
  EXPECT_THAT(bcFeaturesFromSignals(Rows{{7, -1, 2, -0.5}}), ElementsAre(-1, 2, 0.5, 0, 0, 0));
  EXPECT_THAT(bcFeaturesFromSignals(Rows{{0, 0, 0, 1}, {0, 0, 0, -1}, {0, 0, 0, 4}}),
              ElementsAre(0, 0, 2, 0, 0, 2));
  EXPECT_THAT(bcFeaturesFromSignals(Rows{}), ElementsAre(0, 0, 0, 0, 0, 0));
}

TEST(BCFeatures, DrawdownAppendedAndShortRowsThrow) {
  EXPECT_THAT(bcFeaturesFromSignalsAndDD(Rows{{0, 1, 3, -2}, {0, 3, 5, 2}}, 0.25),
              ElementsAre(2, 4, 2, 1, 1, 0, 0.25));
  EXPECT_THAT(bcFeaturesFromSignalsAndDD(Rows{}, 0.1), ElementsAre(0, 0, 0, 0, 0, 0, 0.1));
  EXPECT_THROW(bcFeaturesFromSignals(Rows{{0, 1, 2}}), OutOfRangeError);
}

// ---- scoring and evaluation ----

TEST(LogisticScoring, SigmoidNeverOverflows) {
  const struct {
    double z;
    double expected;
  } cases[] = {{-800, 0.0},
               {0, 0.5},
               {800, 1.0},
               {2, 1.0 / (1.0 + std::exp(-2.0))},
               {-2, std::exp(-2.0) / (1.0 + std::exp(-2.0))}};
  for (const auto& c : cases) {
    // At z of plus or minus 800 the result is exactly 1 or 0 rather than an overflow or NaN.
    EXPECT_DOUBLE_EQ(sigmoid(c.z), c.expected) << c.z;
  }
  EXPECT_TRUE(std::isnan(sigmoid(QUIET_NAN)));
}

TEST(LogisticScoring, DotRunsOverTheFirstListAndNeedsTheSecondAsLong) {
  EXPECT_DOUBLE_EQ(dot({1, 2, 3}, {4, 5, 6}), 32.0);
  // The surplus 100 in the longer second list is ignored; a shorter second list throws when index
  // 2 is read against length 2.
  EXPECT_DOUBLE_EQ(dot({1, 2}, {4, 5, 100}), 14.0);
  EXPECT_DOUBLE_EQ(dot({}, {}), 0.0);
  try {
    dot({1, 2, 3}, {1, 2});
    ADD_FAILURE() << "no exception";
  } catch (const OutOfRangeError& error) {
    EXPECT_EQ(error.index(), 2u);
    EXPECT_EQ(error.length(), 2u);
  }
}

TEST(LogisticScoring, PredictionThresholdIsInclusiveAndNaNGivesZero) {
  // The weighted sum 2 × 0.25 − 1 × 1 plus the bias 0.5 is zero, giving probability exactly 0.5.
  const LRModel model{{2.0, -1.0}, 0.5};
  const std::vector<double> x{0.25, 1.0};  // z = 0
  EXPECT_DOUBLE_EQ(predictProb(model, x), 0.5);
  // The threshold is inclusive: probability 0.5 against threshold 0.5 predicts 1, against 0.50001
  // predicts 0.
  EXPECT_EQ(predict01(model, x, 0.5), 1);
  EXPECT_EQ(predict01(model, x, 0.50001), 0);
  EXPECT_EQ(predict01(LRModel{}, {}, 0.0), 0);  // default bias is NaN
}

TEST(LogisticScoring, AccuracyOfCounts) {
  EXPECT_DOUBLE_EQ(accuracy(0, 0, 0, 0), 0.0);
  // Arguments are tp, fp, tn, fn: (3 + 4) / 10 = 0.7; all zeros give 0 rather than a division by
  // zero.
  EXPECT_DOUBLE_EQ(accuracy(3, 1, 4, 2), 0.7);
  EXPECT_DOUBLE_EQ(accuracy(0, 5, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(accuracy(2147483647, 0, 2147483647, 0), 1.0);  // no integer overflow
}

TEST(LogisticScoring, LogLossClampsBothEnds) {
  const struct {
    double p;
    int y;
    double expected;
  } cases[] = {{0.0, 1, -std::log(1e-12)},         {1.0, 0, -std::log(1.0 - 0.999999999999)},
               {1e-13, 0, -std::log(1.0 - 1e-12)}, {0.5, 1, std::log(2.0)},
               {0.25, 0, -std::log(0.75)},         {0.8, 1, -std::log(0.8)}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(logLoss01(c.p, c.y), c.expected) << c.p << " " << c.y;
  }
  EXPECT_NEAR(logLoss01(0.0, 1), 27.631, 1e-3);
  EXPECT_NEAR(logLoss01(1.0, 0), 27.631, 1e-3);
  EXPECT_TRUE(std::isnan(logLoss01(QUIET_NAN, 1)));
}

TEST(LogisticScoring, ConfusionCountsPutOtherLabelsAmongFalseNegatives) {
  const LRModel model{{1.0}, 0.0};  // predicts 1 for positive x
  const std::vector<BCExample> data{{{1}, 1},  {{2}, 1}, {{1}, 0},  {{-1}, 0},
                                    {{-1}, 1}, {{3}, 2}, {{-3}, 7}, {{0}, 1}};
  int tp = -1, fp = -1, tn = -1, fn = -1;
  evalBinary(model, data, tp, fp, tn, fn, 0.5);
  EXPECT_EQ(tp, 3);  // includes x = 0 at the inclusive threshold
  EXPECT_EQ(fp, 1);
  EXPECT_EQ(tn, 1);
  EXPECT_EQ(fn, 3);

  // The counts, left from the call above, are reset to zero before counting an empty set.
  evalBinary(model, {}, tp, fp, tn, fn, 0.5);
  EXPECT_EQ(tp + fp + tn + fn, 0);
}

// ---- training ----

// The update rule written out separately: per example, every weight moves against
// (x_j * g + w_j * l2) * lr, then the bias against lr * g.
LRModel referenceTraining(const std::vector<BCExample>& data, int epochs, double lr, double l2) {
  // The feature count comes from the first example, so data must not be empty.
  const std::size_t d = data[0].features.size();
  std::vector<double> w(d, 0.0);
  double b = 0.0;
  for (int epoch = 0; epoch < epochs; ++epoch) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      double z = b;
      for (std::size_t j = 0; j < d; ++j) {
        z += w[j] * data[i].features[j];
      }
      const double p = 1.0 / (1.0 + std::exp(-z));
      const double g = p - data[i].label;
      // Weights go into a fresh vector so every update uses the weights from before this example,
      // and the bias uses the same g.
      std::vector<double> next(d);
      for (std::size_t j = 0; j < d; ++j) {
        next[j] = w[j] - lr * (g * data[i].features[j] + l2 * w[j]);
      }
      w = next;
      b = b - lr * g;
    }
  }
  return LRModel{w, b};
}

// Points on either side of the line x0 + 2 x1 = 0.5 with a margin of 0.1.
std::vector<BCExample> separableSet(int count) {
  std::mt19937 generator(20261215);
  std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
  std::vector<BCExample> data;
  while (static_cast<int>(data.size()) < count) {
    const double x0 = coordinate(generator);
    const double x1 = coordinate(generator);
    const double side = x0 + 2 * x1 - 0.5;
    if (std::abs(side) < 0.1) {
      continue;
    }
    data.push_back({{x0, x1}, side > 0 ? 1 : 0});
  }
  return data;
}

TEST(LogisticTraining, OneExampleOneStep) {
  // From w = 0 and b = 0: p = 0.5, g = −0.5, so w = 0 − 0.1 × (−0.5 × 1) = 0.05 and b = 0 − 0.1 ×
  // (−0.5) = 0.05.
  const LRModel model = trainLogRegSGD({{{1.0}, 1}}, 1, 0.1, 0.0);
  EXPECT_THAT(model.w, ElementsAre(0.05));
  EXPECT_DOUBLE_EQ(model.b, 0.05);
}

TEST(LogisticTraining, L2ShrinksWeightsButNotTheBias) {
  // Second step: p = sigmoid(0.1), g = p - 1; w = 0.05 - (g + 0.05 * 0.5) * 0.1.
  const LRModel model = trainLogRegSGD({{{1.0}, 1}}, 2, 0.1, 0.5);
  const double g = 1.0 / (1.0 + std::exp(-0.1)) - 1.0;
  EXPECT_DOUBLE_EQ(model.w[0], 0.05 - (g + 0.05 * 0.5) * 0.1);
  EXPECT_DOUBLE_EQ(model.b, 0.05 - 0.1 * g);
}

TEST(LogisticTraining, NoExamplesNoWeightsAndZeroBias) {
  const LRModel model = trainLogRegSGD({}, 10, 0.1, 0.0);
  EXPECT_THAT(model.w, IsEmpty());
  EXPECT_EQ(model.b, 0.0);

  std::vector<double> loss{1, 2};
  std::vector<double> acc{3};
  const LRModel curved = trainLogRegSGDWithCurves({}, loss, acc, 10, 0.1, 0.0, 0.5);
  EXPECT_THAT(curved.w, IsEmpty());
  EXPECT_EQ(curved.b, 0.0);
  EXPECT_THAT(loss, IsEmpty());
  EXPECT_THAT(acc, IsEmpty());
}

TEST(LogisticTraining, FeatureCountIsTheFirstExamples) {
  // The second example lacks the second feature the first one fixes, so training throws; extra
  // features in later examples are ignored, as the reference trained on the first feature alone
  // shows.
  EXPECT_THROW(trainLogRegSGD({{{1, 2}, 1}, {{1}, 0}}, 1, 0.1, 0.0), OutOfRangeError);
  const LRModel model = trainLogRegSGD({{{1}, 1}, {{1, 99}, 1}}, 3, 0.1, 0.0);
  EXPECT_EQ(model.w.size(), 1u);
  const LRModel reference = referenceTraining({{{1}, 1}, {{1}, 1}}, 3, 0.1, 0.0);
  EXPECT_DOUBLE_EQ(model.w[0], reference.w[0]);
}

TEST(LogisticTraining, MatchesTheReferenceUpdateRule) {
  const std::vector<BCExample> data{{{0.5, -1.2, 3.0}, 1},  {{-0.3, 0.8, 1.0}, 0},
                                    {{1.5, 0.1, -2.0}, 1},  {{0.0, 2.5, 0.4}, 0},
                                    {{-1.1, -0.7, 0.9}, 1}, {{2.2, 1.3, -0.6}, 0}};
  const LRModel model = trainLogRegSGD(data, 25, 0.05, 0.01);
  const LRModel reference = referenceTraining(data, 25, 0.05, 0.01);
  ASSERT_EQ(model.w.size(), reference.w.size());
  for (std::size_t j = 0; j < model.w.size(); ++j) {
    EXPECT_NEAR(model.w[j], reference.w[j], 1e-12) << j;
  }
  EXPECT_NEAR(model.b, reference.b, 1e-12);
}

TEST(LogisticTraining, LearnsASeparableSetAndItsLossFalls) {
  const std::vector<BCExample> data = separableSet(400);
  std::vector<double> loss;
  std::vector<double> acc;
  // The last argument, 0.5, is the threshold behind the accuracy curve; each curve gets one entry
  // per epoch.
  const LRModel model = trainLogRegSGDWithCurves(data, loss, acc, 30, 0.1, 0.0, 0.5);
  ASSERT_EQ(loss.size(), 30u);
  ASSERT_EQ(acc.size(), 30u);
  for (std::size_t e = 1; e < loss.size(); ++e) {
    // Loss must fall strictly at every epoch, and end below half its first value.
    EXPECT_LT(loss[e], loss[e - 1]) << e;
  }
  EXPECT_LT(loss.back(), 0.5 * loss.front());

  int tp = 0, fp = 0, tn = 0, fn = 0;
  evalBinary(model, data, tp, fp, tn, fn, 0.5);
  EXPECT_GE(accuracy(tp, fp, tn, fn), 0.95);
  // The last accuracy entry equals the final model's accuracy, so each entry is taken after its
  // epoch's updates.
  EXPECT_DOUBLE_EQ(acc.back(), accuracy(tp, fp, tn, fn));
}

TEST(LogisticTraining, CurvesTrainTheSameModelAndAverageOverExamples) {
  const std::vector<BCExample> data = separableSet(50);
  std::vector<double> loss;
  std::vector<double> acc;
  const LRModel curved = trainLogRegSGDWithCurves(data, loss, acc, 4, 0.2, 0.01, 0.5);
  const LRModel plain = trainLogRegSGD(data, 4, 0.2, 0.01);
  // Exact equality: recording the curves does not alter training.
  EXPECT_EQ(curved.w, plain.w);
  EXPECT_EQ(curved.b, plain.b);

  double lossSum = 0.0;
  for (const BCExample& example : data) {
    lossSum += logLoss01(predictProb(plain, example.features), example.label);
  }
  // The loss entry is the mean log loss over all 50 examples under the trained model.
  EXPECT_DOUBLE_EQ(loss.back(), lossSum / 50);

  // Zero or negative epochs leave both curves empty, clearing the values from the call above.
  trainLogRegSGDWithCurves(data, loss, acc, 0, 0.2, 0.01, 0.5);
  EXPECT_THAT(loss, IsEmpty());
  trainLogRegSGDWithCurves(data, loss, acc, -3, 0.2, 0.01, 0.5);
  EXPECT_THAT(acc, IsEmpty());
}

// ---- regimes ----

TEST(Regimes, ShortSeries) {
  std::vector<double> none;
  applyRegimes(none);
  EXPECT_THAT(none, IsEmpty());

  std::vector<double> one{5.0};
  applyRegimes(one);
  EXPECT_THAT(one, ElementsAre(5.0));

  std::vector<double> two{5.0, 6.0};
  EXPECT_THROW(applyRegimes(two), OutOfRangeError);  // the middle third starts at index 0
  EXPECT_THAT(two, ElementsAre(5.0, 6.0));

  std::vector<double> three{5.0, 6.0, 7.0};
  applyRegimes(three);
  EXPECT_EQ(three[0], 5.0);
  // With three values each third is one long, so only index 1, the middle third, is scaled by
  // 1.006.
  EXPECT_DOUBLE_EQ(three[1], 6.0 * 1.006);
  EXPECT_EQ(three[2], 7.0);
}

TEST(Regimes, ThreeThirdsWithSpikesAndACrash) {
  std::vector<double> x(300, 100.0);  // thirds start at 0, 100 and 200
  applyRegimes(x);
  // First third: its start stays and the rest scale by 0.995. Middle third: every day scales by
  // 1.006, the spike days 125, 150 and 175 by a further 1.35. Last third: its start stays, the
  // next day falls to 75, later days scale by 1.0005, with day 260 by a further 1.28 and 261 by
  // 1.28 × 0.8.
  const struct {
    int index;
    double expected;
  } cases[] = {
      {0, 100.0},
      {1, 99.5},
      {99, 99.5},
      {100, 100.6},
      {124, 100.6},
      {125, 100.6 * 1.35},  // spikes at 25, 50 and 75 days into the middle third
      {126, 100.6 * 1.35 * 0.76 * 1.006},
      {127, 100.6},
      {150, 100.6 * 1.35},
      {175, 100.6 * 1.35},
      {199, 100.6},
      {200, 100.0},  // the crash day leaves its start alone
      {201, 75.0},
      {202, 100.05},
      {259, 100.05},
      {260, 100.05 * 1.28},
      {261, 100.05 * 1.28 * 0.8},
      {262, 100.05},
      {299, 100.05},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(x[c.index], c.expected, 1e-9) << c.index;
  }
}

// ---- snapshot ----

TEST(Snapshot, EightLinesWithTheCallersReason) {
  const std::string out = capturedStdout([] {
    // Day 1 selects index 1 of each series: 1.2345678 prints with six significant digits as
    // 1.23457 and NaN as nan. The action line is all ON, which this state passes, while the reason
    // line reads index 3 of the last argument, TooDrawdown.
    printSnapshot("test", 1, {1.0, 1.2345678}, {2.0, QUIET_NAN}, {0.1, 0.05}, {0, 3});
  });
  EXPECT_EQ(out,
            "\n"
            "ZeltraState (test, computed from Quorl signals):\n"
            "  mu_trend = 1.23457\n"
            "  phi      = nan\n"
            "  dd       = 0.05\n"
            "Zeltra decision (test):\n"
            "  ZeltraAction{ Silver=ON, Rates=ON, Cyclicals=ON }\n"
            "  reason   = TooDrawdown\n");
}

TEST(Snapshot, DayOutsideTheSeries) {
  const std::string beforeAnything = capturedStdout([] {
    // Day 2 is past the two-entry phi series, and the throw comes before any output.
    EXPECT_THROW(printSnapshot("x", 2, {1, 1, 1}, {1, 1}, {0, 0, 0}, {0, 0, 0}), OutOfRangeError);
  });
  EXPECT_EQ(beforeAnything, "");

  const std::string afterSeven = capturedStdout([] {
    // Here only the last series lacks day 1: seven lines are printed first and the reason line
    // then throws. The state 1, 1, 0 fails the trend test, hence all OFF.
    EXPECT_THROW(printSnapshot("x", 1, {1.0, 1.0}, {1, 1}, {0, 0}, {0}), OutOfRangeError);
  });
  EXPECT_EQ(afterSeven,
            "\n"
            "ZeltraState (x, computed from Quorl signals):\n"
            "  mu_trend = 1\n"
            "  phi      = 1\n"
            "  dd       = 0\n"
            "Zeltra decision (x):\n"
            "  ZeltraAction{ Silver=OFF, Rates=OFF, Cyclicals=OFF }\n");

  EXPECT_THROW(printSnapshot("x", -1, {1}, {1}, {0}, {0}), OutOfRangeError);
}

}  // namespace
}  // namespace velmora
