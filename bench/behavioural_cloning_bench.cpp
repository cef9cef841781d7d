#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "math/behavioural_cloning.h"

namespace {

std::atomic<std::int64_t> allocationCount{0};

}  // namespace

// Counts every allocation of the program, so that a run can report how many it made. GCC takes
// the malloc/free pair inside these replacements for a mismatch once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
#pragma GCC diagnostic pop

namespace velmora {
namespace {

constexpr int EXAMPLES = 100000;
constexpr int FEATURES = 7;
constexpr int EPOCHS = 100;

// Seven features in the ranges of the signal features and drawdown, labelled by a noisy
// linear rule.
const std::vector<BCExample>& examples() {
  static const std::vector<BCExample> data = [] {
    std::mt19937 generator(7);
    std::normal_distribution<double> feature(0.0, 0.05);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::vector<BCExample> made(EXAMPLES);
    for (BCExample& example : made) {
      example.features.resize(FEATURES);
      for (double& value : example.features) {
        value = feature(generator);
      }
      const double score = example.features[0] + example.features[1] - 2 * example.features[6];
      example.label = score + noise(generator) > 0 ? 1 : 0;
    }
    return made;
  }();
  return data;
}

void reportWork(benchmark::State& state, std::int64_t allocations) {
  state.SetItemsProcessed(state.iterations() * EPOCHS * EXAMPLES);
  state.counters["allocations_per_run"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_TrainLogRegSGD(benchmark::State& state) {
  const std::vector<BCExample>& data = examples();
  std::int64_t allocations = 0;
  for (auto _ : state) {
    const std::int64_t before = allocationCount.load(std::memory_order_relaxed);
    LRModel model = trainLogRegSGD(data, EPOCHS, 0.05, 1e-4);
    allocations += allocationCount.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(model.b);
  }
  reportWork(state, allocations);
}
BENCHMARK(BM_TrainLogRegSGD)->Unit(benchmark::kMillisecond);

// The same training with the loss and accuracy pass after every epoch.
void BM_TrainLogRegSGDWithCurves(benchmark::State& state) {
  const std::vector<BCExample>& data = examples();
  std::vector<double> loss;
  std::vector<double> acc;
  std::int64_t allocations = 0;
  for (auto _ : state) {
    const std::int64_t before = allocationCount.load(std::memory_order_relaxed);
    LRModel model = trainLogRegSGDWithCurves(data, loss, acc, EPOCHS, 0.05, 1e-4, 0.5);
    allocations += allocationCount.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(model.b);
  }
  reportWork(state, allocations);
}
BENCHMARK(BM_TrainLogRegSGDWithCurves)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
