/*
 * Times CalculateQuorlAllocation alone for 5 and then 20 assets. Names, price series and
 * parameters are built before the timed loop, so each iteration measures only the call.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "math/optimization.h"

namespace velmora {
namespace {

// One rebalance of the score-based allocation: 250 prices per asset.
void BM_CalculateQuorlAllocation(benchmark::State& state) {
  const int assets = static_cast<int>(state.range(0));
  std::vector<std::string> names;
  std::vector<std::vector<double>> prices;
  for (int i = 0; i < assets; ++i) {
    names.push_back("A" + std::to_string(i));
    std::vector<double> series;
    for (int day = 0; day < 250; ++day) {
      // Each asset is a sine wave shifted by its index over a small upward drift, so asset 0
      // starts at 100.
      series.push_back(100.0 + 10.0 * std::sin(0.05 * day + i) + 0.1 * day);
    }
    prices.push_back(std::move(series));
  }
  QUORLParams params;
  params.a = {0.4, 0.3, 0.2, 0.1};
  params.b = {1, 1, 1, 1};
  params.c = {1, 1, 1, 1};
  params.d = {0, 0, 0, 0};
  params.r_f = 0.2;
  params.beta = 5.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CalculateQuorlAllocation(names, prices, params, 100000.0));
  }
}
BENCHMARK(BM_CalculateQuorlAllocation)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
