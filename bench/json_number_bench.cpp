// The JSON writer's number text beside the "%.18g" text it replaces, over prices and returns
// like those of the views.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/json.h"

namespace {

std::vector<double> viewLikeNumbers() {
  // A fixed seed gives the same 8,192 numbers on every run, so both benchmarks format identical
  // input. The values alternate between prices in [5, 500) and changes around 0 with standard
  // deviation 0.01.
  std::mt19937_64 generator(42);
  std::uniform_real_distribution<double> price(5.0, 500.0);
  std::normal_distribution<double> change(0.0, 0.01);
  std::vector<double> values;
  for (int i = 0; i < 4096; ++i) {
    values.push_back(price(generator));
    values.push_back(change(generator));
  }
  return values;
}

std::string printfText(double value) {
  char buffer[40];
  const int length = std::snprintf(buffer, sizeof buffer, "%.18g", value);
  std::string text(buffer, static_cast<std::size_t>(length));
  // %g prints an integral value without a decimal point (42.0 prints as "42"), so ".0" is appended
  // to keep a fractional part.
  if (text.find_first_of(".e") == std::string::npos) {
    text += ".0";
  }
  return text;
}

void BM_NumberTextPrintf(benchmark::State& state) {
  const std::vector<double> values = viewLikeNumbers();
  for (auto _ : state) {
    for (const double value : values) {
      benchmark::DoNotOptimize(printfText(value));
    }
  }
  // The items counted are numbers formatted, 8,192 per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_NumberTextPrintf);

void BM_NumberTextWriter(benchmark::State& state) {
  const std::vector<double> values = viewLikeNumbers();
  for (auto _ : state) {
    for (const double value : values) {
      benchmark::DoNotOptimize(velmora::formatJsonDouble(value));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_NumberTextWriter);

}  // namespace
