#include <benchmark/benchmark.h>

#include <cstdint>

#include "math/matrix.h"

namespace velmora {
namespace {

// The ledger's growth: one column per day, each row carrying its previous value forward.
void BM_AppendColumns(benchmark::State& state) {
  const std::uint64_t rows = 50;
  const std::uint64_t columns = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    Matrix m(rows, 0, 0.0);
    for (std::uint64_t c = 0; c < columns; ++c) {
      m.storage().Reshape(rows, c + 1);
      for (std::uint64_t r = 0; r < rows; ++r) {
        m.opIndexAssign(c == 0 ? 0.0 : m(r, c - 1) + 1.0, r, c);
      }
    }
    benchmark::DoNotOptimize(m(rows - 1, columns - 1));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(columns));
}
BENCHMARK(BM_AppendColumns)->Arg(10000)->Unit(benchmark::kMillisecond);

// Element reads over a 1 x 250 price row, as the filters do.
void BM_ElementRead(benchmark::State& state) {
  Matrix prices(1, 250, 1.0);
  for (auto _ : state) {
    double sum = 0.0;
    for (int c = 0; c < prices.Columns(); ++c) {
      sum += prices(0, c);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 250);
}
BENCHMARK(BM_ElementRead);

}  // namespace
}  // namespace velmora
