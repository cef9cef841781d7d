#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "math/matrix.h"

namespace velmora {

// Zeltra regime policy: a market state from the allocation's price signals, a fixed rule that
// switches three basket gates, and a logistic-regression learner for cloning that rule.
// List reads outside a list throw OutOfRangeError.

// Market regime state; every field NaN by default.
struct ZeltraState {
  // Mean over the assets of the average of price/SMA50 and price/SMA200.
  double mu_trend = std::numeric_limits<double>::quiet_NaN();
  // Mean over the assets of (p_t / p_t-1)^2 + 1.
  double phi = std::numeric_limits<double>::quiet_NaN();
  // Drawdown as a fraction (0.2 is 20 %).
  double dd = std::numeric_limits<double>::quiet_NaN();
};

// Gate 0 is the Silver basket, gate 1 Rates, gate 2 Cyclicals.
struct ZeltraAction {
  std::array<bool, 3> gate{};

  // ZeltraAction{ Silver=ON, Rates=OFF, Cyclicals=ON }
  std::string toString() const;
};

enum class GateReason : std::int32_t {
  On = 0,
  WeakTrend = 1,
  TooNoisy = 2,
  TooDrawdown = 3,
};

struct ZeltraDecision {
  ZeltraAction action;
  GateReason reason = GateReason::On;
};

struct BCExample {
  std::vector<double> features;
  std::int32_t label = 0;
};

// One weight per feature and a bias.
struct LRModel {
  std::vector<double> w;
  double b = std::numeric_limits<double>::quiet_NaN();
};

inline constexpr double TREND_ON = 1.05;
inline constexpr double NOISE_MAX = 2.5;
inline constexpr double DD_MAX = 0.2;

// First match wins: mu_trend < TREND_ON, phi > NOISE_MAX, dd > DD_MAX switch every gate off;
// otherwise every gate is on. NaN passes every test.
ZeltraDecision zeltra_baseline_policy_with_reason(const ZeltraState& s);

// State from one signal row per asset (see quorlSignalAt) and the caller's drawdown. No rows
// give NaN means.
ZeltraState compute_zeltra_state_from_signals(const std::vector<std::vector<double>>& signals,
                                              double dd);

// ln(p/SMA20), ln(p/SMA50), ln(p/SMA200) and ln(p_t / p_t-1) at day t of 1 x T rows.
std::vector<double> quorlSignalAt(const Matrix& P, const Matrix& SMA20, const Matrix& SMA50,
                                  const Matrix& SMA200, std::int32_t t);

// "On", "WeakTrend", "TooNoisy", "TooDrawdown"; "Unknown" for any other value.
std::string reasonToString(std::int32_t r);

// Prints the state of day t, the rule's decision and the reason gateReason[t] in eight lines.
void printSnapshot(const std::string& label, std::int32_t t,
                   const std::vector<double>& mu_trend_series,
                   const std::vector<double>& phi_series, const std::vector<double>& dd_series,
                   const std::vector<std::int32_t>& gateReason);

// Imprints a weak first third, a rising middle third with spikes and a crash-then-recovery last
// third on the series, in place.
void applyRegimes(std::vector<double>& x);

// Logistic function in the form that cannot overflow.
double sigmoid(double z);

// Sum of a[i] * b[i] over the length of a.
double dot(const std::vector<double>& a, const std::vector<double>& b);

double predictProb(const LRModel& m, const std::vector<double>& x);

// 1 when the probability is at least thresh, else 0 (NaN gives 0).
int predict01(const LRModel& m, const std::vector<double>& x, double thresh);

// Means of ln(p/SMA50), ln(p/SMA200) and |ln(p_t / p_t-1)| over the rows, then their
// population variances; six zeros without rows.
std::vector<double> bcFeaturesFromSignals(const std::vector<std::vector<double>>& signalsAtT);

// The six features followed by dd.
std::vector<double> bcFeaturesFromSignalsAndDD(const std::vector<std::vector<double>>& signalsAtT,
                                               double dd);

// Plain SGD over the examples in list order, L2 on the weights only; the feature count is the
// first example's. No examples give no weights and bias 0.
LRModel trainLogRegSGD(const std::vector<BCExample>& data, std::int32_t epochs, double lr,
                       double l2);

// As trainLogRegSGD, and after each epoch the mean log loss and the accuracy at thresh over all
// examples.
LRModel trainLogRegSGDWithCurves(const std::vector<BCExample>& data, std::vector<double>& trainLoss,
                                 std::vector<double>& trainAcc, std::int32_t epochs, double lr,
                                 double l2, double thresh);

// Confusion counts at thresh; a label other than 0 or 1 counts as a false negative.
void evalBinary(const LRModel& m, const std::vector<BCExample>& data, int& tp, int& fp, int& tn,
                int& fn, double thresh);

// (tp + tn) over the total, 0 when the total is 0.
double accuracy(int tp, int fp, int tn, int fn);

// Binary cross-entropy with p clamped to [1e-12, 0.999999999999].
double logLoss01(double p, int y);

}  // namespace velmora
