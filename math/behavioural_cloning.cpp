/*
 * Builds per-asset signals from prices and their moving averages, turns them into a gate state and
 * an all-on or all-off gate decision with a reason, and logs a snapshot of that decision. It also
 * reshapes a price series into three regimes. The same signals become features for a
 * logistic-regression model, which is trained by plain SGD with L2 and scored with confusion
 * counts, accuracy and log loss. Each signal vector is read at positions 1 to 3 through checked
 * reads, so a vector needs at least four entries.
 */
#include "math/behavioural_cloning.h"

#include <algorithm>
#include <cmath>

#include "platform/errors.h"
#include "platform/log.h"
#include "platform/text.h"

namespace velmora {

namespace {

// Reads x[i]; a negative index is a read far past the end.
template <typename Value>
const Value& readAt(const std::vector<Value>& values, std::int32_t i) {
  const auto index = static_cast<std::size_t>(i);
  checkIndex(index, values.size());
  return values[index];
}

double& cellAt(std::vector<double>& values, std::int32_t i) {
  const auto index = static_cast<std::size_t>(i);
  checkIndex(index, values.size());
  return values[index];
}

std::int32_t countOf(const std::vector<std::vector<double>>& rows) {
  return static_cast<std::int32_t>(rows.size());
}

const char* gateText(bool on) {
  return on ? "ON" : "OFF";
}

// The three gates always share one value, so a decision is never mixed.
ZeltraDecision allGates(bool on, GateReason reason) {
  return ZeltraDecision{ZeltraAction{{on, on, on}}, reason};
}

// One pass over the examples in list order.
void sgdEpoch(LRModel& model, const std::vector<BCExample>& data, double lr, double l2) {
  std::vector<double>& w = model.w;
  const std::size_t d = w.size();
  for (const BCExample& example : data) {
    const std::vector<double>& x = example.features;
    // dot throws when the features are shorter than the weights, which also keeps the unchecked
    // x[j] below in range; extra features are ignored.
    const double z = dot(w, x) + model.b;
    const double p = sigmoid(z);
    // The log-loss gradient with respect to z is p minus the label: p = 0.8 with label 1 gives
    // -0.2, which moves each weight along its feature.
    const double g = p - static_cast<double>(example.label);
    for (std::size_t j = 0; j < d; ++j) {
      w[j] -= (x[j] * g + w[j] * l2) * lr;
    }
    // Only the weights get the L2 term; the bias is updated without it.
    model.b -= lr * g;
  }
}

LRModel untrainedModel(const std::vector<BCExample>& data) {
  if (data.empty()) {
    return LRModel{{}, 0.0};
  }
  // The weight length comes from the first example, so every example is expected to have at least
  // that many features.
  return LRModel{std::vector<double>(data.front().features.size(), 0.0), 0.0};
}

}  // namespace

std::string ZeltraAction::toString() const {
  return std::string("ZeltraAction{ Silver=") + gateText(gate[0]) + ", Rates=" + gateText(gate[1]) +
         ", Cyclicals=" + gateText(gate[2]) + " }";
}

// The tests run in order, and the first one that fails gives the reason: a weak trend that is also
// noisy reports WeakTrend. The comparisons are strict, so a value equal to its threshold passes.
ZeltraDecision zeltra_baseline_policy_with_reason(const ZeltraState& s) {
  if (s.mu_trend < TREND_ON) {
    return allGates(false, GateReason::WeakTrend);
  }
  if (s.phi > NOISE_MAX) {
    return allGates(false, GateReason::TooNoisy);
  }
  if (s.dd > DD_MAX) {
    return allGates(false, GateReason::TooDrawdown);
  }
  return allGates(true, GateReason::On);
}

ZeltraState compute_zeltra_state_from_signals(const std::vector<std::vector<double>>& signals,
                                              double dd) {
  double trendSum = 0.0;
  double noiseSum = 0.0;
  for (const std::vector<double>& s : signals) {
    // With signals from quorlSignalAt, exp undoes the log, so the per-asset trend is the mean of
    // price/SMA50 and price/SMA200: ratios 1.02 and 0.98 give 1.0.
    trendSum += std::exp(readAt(s, 1)) * 0.5 + std::exp(readAt(s, 2)) * 0.5;
    // exp(2·log r) is r squared, so a day-on-day ratio of 1.01 adds 1.0201 + 1 = 2.0201.
    noiseSum += std::exp(readAt(s, 3) * 2) + 1;
  }
  const auto n = static_cast<double>(signals.size());
  return ZeltraState{trendSum / n, noiseSum / n, dd};
}

std::vector<double> quorlSignalAt(const Matrix& P, const Matrix& SMA20, const Matrix& SMA50,
                                  const Matrix& SMA200, std::int32_t t) {
  const double toSma20 = P(0, t) / SMA20(0, t);
  const double toSma50 = P(0, t) / SMA50(0, t);
  const double toSma200 = P(0, t) / SMA200(0, t);
  // The day-on-day ratio reads t - 1, so t must be at least 1.
  const double dayOnDay = P(0, t) / P(0, t - 1);
  // The entries are ordered SMA20, SMA50, SMA200, day-on-day, and the readers above index them by
  // that order.
  return {std::log(toSma20), std::log(toSma50), std::log(toSma200), std::log(dayOnDay)};
}

std::string reasonToString(std::int32_t r) {
  // Any code outside 0 to 3 prints Unknown.
  switch (r) {
    case 0:
      return "On";
    case 1:
      return "WeakTrend";
    case 2:
      return "TooNoisy";
    case 3:
      return "TooDrawdown";
    default:
      return "Unknown";
  }
}

void printSnapshot(const std::string& label, std::int32_t t,
                   const std::vector<double>& mu_trend_series,
                   const std::vector<double>& phi_series, const std::vector<double>& dd_series,
                   const std::vector<std::int32_t>& gateReason) {
  // The decision is computed again from the stored series at t, while the printed reason comes
  // from gateReason. The index t is checked against each of the four series.
  const ZeltraState state{readAt(mu_trend_series, t), readAt(phi_series, t), readAt(dd_series, t)};
  const ZeltraDecision decision = zeltra_baseline_policy_with_reason(state);
  logLine("");
  logLine("ZeltraState (" + label + ", computed from Quorl signals):");
  logLine("  mu_trend = " + formatNumber(state.mu_trend));
  logLine("  phi      = " + formatNumber(state.phi));
  logLine("  dd       = " + formatNumber(state.dd));
  logLine("Zeltra decision (" + label + "):");
  logLine("  " + decision.action.toString());
  logLine("  reason   = " + reasonToString(readAt(gateReason, t)));
}

void applyRegimes(std::vector<double>& x) {
  const auto n = static_cast<std::int32_t>(x.size());
  // With n = 300, a = 100 and b = 200. The first loop starts at 1, so x[0] is never changed.
  const std::int32_t a = n / 3;
  const std::int32_t b = 2 * n / 3;
  // x[t] rescaled by `factor` against the already rewritten x[t-1].
  const auto carry = [&x](std::int32_t t, double factor) {
    const double previous = cellAt(x, t - 1);
    cellAt(x, t) = previous * (cellAt(x, t) / previous) * factor;
  };

  for (std::int32_t t = 1; t < a; ++t) {
    carry(t, 0.995);
  }
  for (std::int32_t t = a; t < b; ++t) {
    carry(t, 1.006);
    // With a = 100, spikes fall at t = 125, 150 and 175. t = 100 is skipped because t must be
    // above a + 5, and t + 1 < b keeps the drop inside the middle third. The next iteration then
    // scales the dropped value by 1.006 again.
    if (t + 1 < b && (t - a) % 25 == 0 && t > a + 5) {
      cellAt(x, t) = cellAt(x, t - 1) * 1.35;
      cellAt(x, t + 1) = cellAt(x, t) * 0.76;
    }
  }
  if (b + 1 < n) {
    // x[b] is left as it was, because the middle loop stops before b. The following loop starts at
    // b + 2 so this drop is kept.
    cellAt(x, b + 1) = cellAt(x, b) * 0.75;
  }
  for (std::int32_t t = b + 2; t < n; ++t) {
    carry(t, 1.0005);
  }
  if (b + 60 < n) {
    // The spike and drop overwrite values that the previous loop has already scaled.
    cellAt(x, b + 60) = cellAt(x, b + 59) * 1.28;
    if (b + 61 < n) {
      cellAt(x, b + 61) = cellAt(x, b + 60) * 0.8;
    }
  }
}

double sigmoid(double z) {
  // Each branch only takes exp of a non-positive number. For z = -1000, exp(z) underflows to 0 and
  // the result is 0 rather than inf/inf.
  if (z >= 0) {
    return 1.0 / (1.0 + std::exp(-z));
  }
  const double e = std::exp(z);
  return e / (1.0 + e);
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  // The first read past b's end would be at index b.size().
  if (b.size() < a.size()) {
    throw OutOfRangeError(b.size(), b.size());
  }
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sum += a[i] * b[i];
  }
  return sum;
}

double predictProb(const LRModel& m, const std::vector<double>& x) {
  return sigmoid(dot(m.w, x) + m.b);
}

int predict01(const LRModel& m, const std::vector<double>& x, double thresh) {
  return predictProb(m, x) >= thresh ? 1 : 0;
}

std::vector<double> bcFeaturesFromSignals(const std::vector<std::vector<double>>& signalsAtT) {
  const std::int32_t m = countOf(signalsAtT);
  if (m == 0) {
    // With no signals the result is six zeros, the same length as the normal result.
    return std::vector<double>(6, 0.0);
  }
  const auto count = static_cast<double>(m);
  double sumSma50 = 0.0;
  double sumSma200 = 0.0;
  double sumAbsRet = 0.0;
  for (const std::vector<double>& s : signalsAtT) {
    sumSma50 += readAt(s, 1);
    sumSma200 += readAt(s, 2);
    sumAbsRet += std::abs(readAt(s, 3));
  }
  const double meanSma50 = sumSma50 / count;
  const double meanSma200 = sumSma200 / count;
  const double meanAbsRet = sumAbsRet / count;
  double squaresSma50 = 0.0;
  double squaresSma200 = 0.0;
  double squaresAbsRet = 0.0;
  for (const std::vector<double>& s : signalsAtT) {
    // Unchecked reads are in range here because the first loop already checked every vector.
    const double dSma50 = s[1] - meanSma50;
    const double dSma200 = s[2] - meanSma200;
    const double dAbsRet = std::abs(s[3]) - meanAbsRet;
    squaresSma50 += dSma50 * dSma50;
    squaresSma200 += dSma200 * dSma200;
    squaresAbsRet += dAbsRet * dAbsRet;
  }
  // The last three features are population variances, divided by count and not count - 1. For
  // |returns| of 0.01 and 0.03, the mean is 0.02 and the variance is (0.0001 + 0.0001) / 2 =
  // 0.0001.
  return {meanSma50,
          meanSma200,
          meanAbsRet,
          squaresSma50 / count,
          squaresSma200 / count,
          squaresAbsRet / count};
}

std::vector<double> bcFeaturesFromSignalsAndDD(const std::vector<std::vector<double>>& signalsAtT,
                                               double dd) {
  std::vector<double> features = bcFeaturesFromSignals(signalsAtT);
  // The drawdown becomes the seventh feature, so a model trained on these vectors needs seven
  // weights.
  features.push_back(dd);
  return features;
}

LRModel trainLogRegSGD(const std::vector<BCExample>& data, std::int32_t epochs, double lr,
                       double l2) {
  // With epochs ≤ 0 the weights and bias stay zero, so every prediction is 0.5.
  LRModel model = untrainedModel(data);
  for (std::int32_t e = 0; e < epochs; ++e) {
    sgdEpoch(model, data, lr, l2);
  }
  return model;
}

LRModel trainLogRegSGDWithCurves(const std::vector<BCExample>& data, std::vector<double>& trainLoss,
                                 std::vector<double>& trainAcc, std::int32_t epochs, double lr,
                                 double l2, double thresh) {
  trainLoss.clear();
  trainAcc.clear();
  LRModel model = untrainedModel(data);
  if (data.empty()) {
    return model;
  }
  // A negative count trains no epoch, so it records none.
  const auto recorded = static_cast<std::size_t>(std::max(epochs, 0));
  trainLoss.resize(recorded);
  trainAcc.resize(recorded);
  const auto count = static_cast<double>(data.size());
  for (std::size_t e = 0; e < recorded; ++e) {
    sgdEpoch(model, data, lr, l2);
    double lossSum = 0.0;
    std::size_t correct = 0;
    // Loss and accuracy are taken over the whole training set after each epoch's updates, using
    // the model as it stands at that point.
    for (const BCExample& example : data) {
      const double p = predictProb(model, example.features);
      lossSum += logLoss01(p, example.label);
      const int prediction = p >= thresh ? 1 : 0;
      if (prediction == example.label) {
        ++correct;
      }
    }
    trainLoss[e] = lossSum / count;
    trainAcc[e] = static_cast<double>(correct) / count;
  }
  return model;
}

void evalBinary(const LRModel& m, const std::vector<BCExample>& data, int& tp, int& fp, int& tn,
                int& fn, double thresh) {
  tp = 0;
  fp = 0;
  tn = 0;
  fn = 0;
  for (const BCExample& example : data) {
    const int prediction = predict01(m, example.features, thresh);
    if (prediction == 1 && example.label == 1) {
      ++tp;
    } else if (prediction == 1 && example.label == 0) {
      ++fp;
    } else if (prediction == 0 && example.label == 0) {
      ++tn;
    } else {
      ++fn;
    }
  }
}

double accuracy(int tp, int fp, int tn, int fn) {
  const double total = static_cast<double>(tp) + static_cast<double>(fp) + static_cast<double>(tn) +
                       static_cast<double>(fn);
  // With all four counts at zero the result is 0 rather than 0/0.
  if (total == 0.0) {
    return 0.0;
  }
  return (static_cast<double>(tp) + static_cast<double>(tn)) / total;
}

double logLoss01(double p, int y) {
  constexpr double eps = 1e-12;
  constexpr double highest = 0.999999999999;
  // The clamping keeps the logarithms finite: p = 0 with y = 1 costs -ln(1e-12), about 27.6.
  if (p < eps) {
    p = eps;
  }
  if (p > highest) {
    p = highest;
  }
  const auto label = static_cast<double>(y);
  return -(label * std::log(p) + (1.0 - label) * std::log(1.0 - p));
}

}  // namespace velmora
