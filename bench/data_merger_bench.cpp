#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/data_merger.h"
#include "platform/dates.h"

namespace {

constexpr int SYMBOLS = 500;
constexpr int DAYS = 2500;

// One source's price cache text in the serializer's form: every symbol on the same days.
std::string sourceText(double priceShift) {
  std::string text;
  text.reserve(static_cast<std::size_t>(SYMBOLS) * DAYS * 80);
  const velmora::Date first = velmora::makeDate(2010, 1, 4);
  char line[256];
  for (int symbol = 0; symbol < SYMBOLS; ++symbol) {
    for (int day = 0; day < DAYS; ++day) {
      const double close = 50.0 + symbol * 0.5 + (day % 613) * 0.0625 + priceShift;
      const int length = std::snprintf(
          line, sizeof line, "S%03d,%s,%g,%g,%g,%g,%d,%g,1.0,0.0,0.0,0.0,%g,0.0\n", symbol,
          velmora::toIsoString(velmora::addDays(first, day)).c_str(), close - 0.25, close + 0.5,
          close - 0.5, close, 100000 + day, day % 63 == 0 ? 0.125 : 0.0, close * 0.98);
      text.append(line, static_cast<std::size_t>(length));
    }
  }
  return text;
}

// Two sources of 500 symbols x 2,500 days: the first fills the merger, every bar of the
// second is averaged into a held one.
void BM_MergeTwoSources(benchmark::State& state) {
  static const std::string nasdaq = sourceText(0.0);
  static const std::string yahoo = sourceText(0.375);
  for (auto _ : state) {
    velmora::DataMerger merger;
    benchmark::DoNotOptimize(merger.MergeCSV(nasdaq, "nasdaq"));
    benchmark::DoNotOptimize(merger.MergeCSV(yahoo, "yahoo"));
  }
  state.SetItemsProcessed(state.iterations() * 2 * SYMBOLS * DAYS);
}
BENCHMARK(BM_MergeTwoSources)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
