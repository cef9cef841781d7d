#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/common.h"

namespace velmora::testing {

// The score-based allocation's parameters of the built-in profiles over `assets`: weights of
// 0.4, numerator exponents of 1, denominator weights of 1 and exponents of 0 for four signals, a
// risk-free score of 0.5 and a temperature of 10.
inline QUORLParams builtInScoreParams(std::vector<std::string> assets = {}) {
  QUORLParams params;
  params.assets = std::move(assets);
  params.a = {0.4, 0.4, 0.4, 0.4};
  params.b = {1, 1, 1, 1};
  params.c = {1, 1, 1, 1};
  params.d = {0, 0, 0, 0};
  params.r_f = 0.5;
  params.beta = 10;
  return params;
}

}  // namespace velmora::testing
