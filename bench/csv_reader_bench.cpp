/*
 * Times how fast the CSV reader parses a price cache held in memory. One million generated rows
 * are built once, and each iteration parses all of them with a fresh reader and counts the rows.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/common.h"
#include "platform/csv_reader.h"

namespace {

std::string generatedPriceCache(int rows) {
  std::string text;
  text.reserve(static_cast<std::size_t>(rows) * 110);
  char line[256];
  for (int i = 0; i < rows; ++i) {
    // The close repeats every 977 rows, rising from 100.0 to 461.12 (976 × 0.37 = 361.12), so the
    // field widths still vary.
    const double close = 100.0 + (i % 977) * 0.37;
    const int length =
        std::snprintf(line, sizeof line,
                      "SYM%03d,2018-%02d-%02d,%.4f,%.4f,%.4f,%.4f,%d,0,1,%.4f,%.4f,%.4f,%.4f,%d\n",
                      i % 100, 1 + (i / 28) % 12, 1 + i % 28, close, close * 1.01, close * 0.99,
                      close, 1000000 + i, close, close * 1.01, close * 0.99, close, 1000000 + i);
    text.append(line, static_cast<std::size_t>(length));
  }
  return text;
}

void BM_ReadPriceCache(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string text = generatedPriceCache(rows);
  for (auto _ : state) {
    velmora::CsvReader<velmora::PriceRow> reader(text);
    velmora::PriceRow row;
    std::size_t count = 0;
    while (reader.next(row)) {
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

BENCHMARK(BM_ReadPriceCache)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
