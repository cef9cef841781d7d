// Building the price store from a 1,000,000-row price cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "backtest/sqlinterface.h"
#include "platform/dates.h"
#include "platform/files.h"

namespace velmora {
namespace {

constexpr int kSymbols = 400;
constexpr int kDays = 2500;

// A cache in the synthetic market's form: symbol after symbol, ascending dates.
std::string generatedCache() {
  std::string text;
  text.reserve(static_cast<std::size_t>(kSymbols) * kDays * 96);
  const Date start = makeDate(2010, 1, 1);
  char line[256];
  for (int s = 0; s < kSymbols; ++s) {
    const std::string symbol = "SYM" + std::to_string(s);
    double close = 50.0 + s;
    for (int d = 0; d < kDays; ++d) {
      close *= (d % 7 < 4) ? 1.0031 : 0.9962;
      const std::string date = toIsoString(addDays(start, d));
      const int length = std::snprintf(
          line, sizeof line, "%s,%s,%.4f,%.4f,%.4f,%.4f,%d,0,1,%.4f,%.4f,%.4f,%.4f,%d\n",
          symbol.c_str(), date.c_str(), close * 0.99, close * 1.01, close * 0.98, close, 100000 + d,
          close * 0.99, close * 1.01, close * 0.98, close, 100000 + d);
      text.append(line, static_cast<std::size_t>(length));
    }
  }
  return text;
}

void BM_BuildPriceStore(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const std::filesystem::path folder = pattern;
  const std::string csvPath = (folder / "ssot.csv").string();
  const std::string dbPath = (folder / "ssot.db").string();
  writeWholeFile(csvPath, generatedCache());

  for (auto _ : state) {
    std::filesystem::remove(dbPath);
    sqlinterface store;
    buildPriceStore(store, dbPath, csvPath, "velmora_core_prices", "velmora_core_prices_meta");
  }
  state.SetItemsProcessed(state.iterations() * kSymbols * kDays);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_BuildPriceStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace velmora
