// Building the price store from a 1,000,000-row price cache.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "backtest/sqlinterface.h"
#include "bench/generated_price_cache.h"
#include "platform/files.h"

namespace velmora {
namespace {

constexpr int SYMBOLS = 400;
constexpr int DAYS = 2500;

void BM_BuildPriceStore(benchmark::State& state) {
  const bench::BenchFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const std::string csvPath = folder.file("ssot.csv");
  const std::string dbPath = folder.file("ssot.db");
  writeWholeFile(csvPath, bench::generatedPriceCache(SYMBOLS, DAYS));

  for (auto _ : state) {
    std::filesystem::remove(dbPath);
    sqlinterface store;
    buildPriceStore(store, dbPath, csvPath, "velmora_core_prices", "velmora_core_prices_meta");
  }
  state.SetItemsProcessed(state.iterations() * SYMBOLS * DAYS);
}
BENCHMARK(BM_BuildPriceStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace velmora
