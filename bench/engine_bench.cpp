// Price lookups of an account on a 1,000,000-row store.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "backtest/engine.h"
#include "bench/generated_price_cache.h"
#include "platform/files.h"

namespace velmora {
namespace {

constexpr int SYMBOLS = 400;
constexpr int DAYS = 2500;

// One store for every benchmark of the program.
struct Store {
  // The constructor body runs after folder exists. It writes 400 symbols × 2,500 weekdays
  // (1,000,000 rows) and lets the engine build its store from that file.
  Store() {
    writeWholeFile(folder.file("ssot.csv"), bench::generatedPriceCache(SYMBOLS, DAYS));
    engine = std::make_unique<Engine>(folder.file("ssot.csv"), folder.file("ssot.db"));
  }
  // Declared before engine, so it is destroyed after it, and the engine's files stay in place for
  // the engine's whole life.
  bench::BenchFolder folder;
  std::unique_ptr<Engine> engine;
};

Store& store() {
  // A function-local static builds the store once, on first use, and every benchmark below shares
  // it.
  static Store shared;
  return shared;
}

struct Lookup {
  std::string symbol;
  Date date;
};

// A backtest's pattern: day after day, the same ten symbols, weekends included.
std::vector<Lookup> walkingLookups() {
  std::vector<Lookup> list;
  const Date first = makeDate(2012, 1, 2);
  for (int day = 0; day < 2000; ++day) {
    for (int s = 0; s < 10; ++s) {
      // The ten symbols SYM0, SYM41, …, SYM369 are spread across the 400 generated symbols.
      list.push_back({"SYM" + std::to_string(s * 41), addDays(first, day)});
    }
  }
  return list;
}

// Lookups scattered over every symbol and ten years.
std::vector<Lookup> scatteredLookups() {
  std::vector<Lookup> list;
  const Date first = makeDate(2010, 1, 4);
  for (int i = 0; i < 20000; ++i) {
    // The multipliers 37 and 131 scatter consecutive lookups. For example, i=1 asks for SYM37 on
    // day 131 and i=2 asks for SYM74 on day 262. These are calendar days, so some dates fall on
    // weekends, where the cache has no row.
    list.push_back({"SYM" + std::to_string((i * 37) % SYMBOLS), addDays(first, (i * 131) % 3400)});
  }
  return list;
}

void lookupPrices(benchmark::State& state, PriceMode mode, const std::vector<Lookup>& list) {
  const Engine& engine = *store().engine;
  std::size_t i = 0;
  for (auto _ : state) {
    // The index wraps around the list, so each iteration costs exactly one lookup whatever the
    // iteration count.
    const Lookup& lookup = list[i++ % list.size()];
    benchmark::DoNotOptimize(engine.GetPrice(lookup.symbol, lookup.date, 5, mode));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetPriceExactWalking(benchmark::State& state) {
  lookupPrices(state, PriceMode::Exact, walkingLookups());
}
void BM_GetPriceLastKnownWalking(benchmark::State& state) {
  lookupPrices(state, PriceMode::LastKnown, walkingLookups());
}
void BM_GetPriceExactScattered(benchmark::State& state) {
  lookupPrices(state, PriceMode::Exact, scatteredLookups());
}
void BM_GetPriceLastKnownScattered(benchmark::State& state) {
  lookupPrices(state, PriceMode::LastKnown, scatteredLookups());
}
BENCHMARK(BM_GetPriceExactWalking)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetPriceLastKnownWalking)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetPriceExactScattered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetPriceLastKnownScattered)->Unit(benchmark::kMicrosecond);

void BM_GetLastNClosePricesBatch(benchmark::State& state) {
  Engine& engine = *store().engine;
  std::vector<std::string> symbols;
  for (int s = 0; s < 10; ++s) {
    symbols.push_back("SYM" + std::to_string(s * 41));
  }
  // The refresh runs once, outside the timed loop, so its cost is not counted.
  engine.Refresh(100000, makeDate(2016, 6, 15));
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.GetLastNClosePricesBatch(symbols, 250));
  }
  state.SetItemsProcessed(state.iterations() * 10 * 250);
}
BENCHMARK(BM_GetLastNClosePricesBatch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
