// Memory the workspace's in-memory price cache holds per symbol when the cache has very many
// symbols of one row each, as an upload of such a cache makes it: lines like
// "S000123,1950-01-02,1,1,1,1,1,0,1,1,1,1,1,1" (43 bytes of text). The bytes malloc has handed
// out for the CachedPrices read from them, those beyond the packed cells themselves, the bytes
// the run symbols read with them hold (given back before the CachedPrices is measured), and the
// growth of the resident peak while reading, run symbols included. With a map of symbols each
// owning its cells and row starts: 192 heap bytes per symbol, 171 beyond the 21 bytes of packed
// cells, a peak growth of about 220; with the pooled form: 56, 35, and 92 (100,000 symbols) to
// 120 (390,000). The run symbols as a std::vector<std::string> held 42 (100,000) to 43 (390,000)
// bytes per symbol of 7 characters; as a TextList they hold 11, and the peak growth is 69 to 83.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <string>

#include "bench/generated_price_cache.h"
#include "bench/process_figures.h"
#include "platform/text_list.h"
#include "runtime/cached_prices.h"

namespace velmora {
namespace {

void BM_CachedPricesOfOneRowSymbols(benchmark::State& state) {
  const int symbols = static_cast<int>(state.range(0));
  const std::string text = bench::oneRowSymbolsCache(symbols);
  for (auto _ : state) {
    const double before = bench::heapBytes();
    const double residentBefore = bench::processMegabytes(::getpid(), "VmRSS");
    bench::resetResidentPeak(::getpid());
    CachedPrices prices;
    TextList runSymbols;
    readCachedPrices(text, prices, runSymbols);
    const double peak = bench::processMegabytes(::getpid(), "VmHWM");
    const double withRunSymbols = bench::heapBytes();
    runSymbols.clear();
    const double held = bench::heapBytes() - before;
    state.counters["run_symbols_bytes_per_symbol"] = (withRunSymbols - before - held) / symbols;
    state.counters["heap_bytes_per_symbol"] = held / symbols;
    state.counters["beyond_cells_bytes_per_symbol"] =
        (held - static_cast<double>(prices.cellBytes())) / symbols;
    state.counters["peak_growth_bytes_per_symbol"] =
        (peak - residentBefore) * 1024.0 * 1024.0 / symbols;
    state.counters["symbols"] = static_cast<double>(prices.size());
  }
  state.counters["text_bytes_per_symbol"] = static_cast<double>(text.size()) / symbols;
}

// 100,000 symbols, and the about 390,000 of an upload of 16 MiB.
BENCHMARK(BM_CachedPricesOfOneRowSymbols)
    ->Arg(100000)
    ->Arg(390000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
