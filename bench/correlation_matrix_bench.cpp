// The correlation view's pattern: one correlation matrix per day over a window growing from
// the first day.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "math/statistics.h"

namespace {

std::vector<std::vector<double>> randomWalks(std::size_t count, std::size_t days) {
  std::mt19937 generator(1);
  std::normal_distribution<double> step(0.0, 0.02);
  std::vector<std::vector<double>> series(count, std::vector<double>(days));
  for (auto& prices : series) {
    double level = 100.0;
    for (double& price : prices) {
      level *= std::exp(step(generator));
      price = level;
    }
  }
  return series;
}

void GrowingWindowRun(benchmark::State& state) {
  const std::size_t symbols = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t DAYS = 500;
  const std::vector<std::vector<double>> series = randomWalks(symbols, DAYS);
  std::vector<std::vector<double>> window(symbols);
  for (auto _ : state) {
    for (std::size_t t = 0; t < DAYS; ++t) {
      for (std::size_t s = 0; s < symbols; ++s) {
        window[s].assign(series[s].begin(), series[s].begin() + static_cast<long>(t) + 1);
      }
      benchmark::DoNotOptimize(velmora::compute_correlation_matrix(window, 0));
    }
  }
}
BENCHMARK(GrowingWindowRun)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
