// Memory the accounts' kept prices hold once an engine has built its store from the rows of a
// price cache, before any lookup and once every symbol has been looked up: the bytes malloc has
// handed out for them, per storable row. A 100-symbol random walk over 5,000 weekdays (prices
// of four decimals, dividends now and then), the same with a close of 0 now and then, the
// shortest rows a cache can store (every price 1), and such rows of 100,000 symbols of one row
// each. Then, for 100,000 symbols of seven characters of one row each: the bytes the meta data
// of the store holds per symbol once read and the growth of the resident peak while it is read,
// the same for such symbols whose dates are all distinct, and the most bytes operator new had
// handed out at once while the store's meta rows were written, per symbol.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "backtest/engine.h"
#include "backtest/meta_table.h"
#include "backtest/numeric_literals.h"
#include "backtest/price_store_rows.h"
#include "backtest/sqlinterface.h"
#include "bench/generated_price_cache.h"
#include "bench/process_figures.h"
#include "bench/random_walk_market.h"
#include "platform/dates.h"

namespace {

// Bytes handed out by operator new and not yet freed, and the most of them since the last reset.
std::atomic<std::int64_t> g_liveBytes{0};
std::atomic<std::int64_t> g_peakBytes{0};

}  // namespace

// Counts the bytes of every allocation by new, so that a run can report the most held at once.
// GCC takes the malloc/free pair inside these replacements for a mismatch once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  const std::int64_t live =
      g_liveBytes.fetch_add(static_cast<std::int64_t>(::malloc_usable_size(block))) +
      static_cast<std::int64_t>(::malloc_usable_size(block));
  std::int64_t peak = g_peakBytes.load();
  while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
  }
  return block;
}

void operator delete(void* block) noexcept {
  if (block != nullptr) {
    g_liveBytes.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(block)));
  }
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  operator delete(block);
}
#pragma GCC diagnostic pop

namespace velmora {
namespace {

constexpr int SYMBOLS = 100;
constexpr int DAYS = 5000;

// The cache with the close of every `every`-th row set to 0.
std::string withZeroCloses(const std::string& text, std::size_t every) {
  std::string out;
  out.reserve(text.size());
  std::size_t line = 0;
  for (std::size_t at = 0; at < text.size(); ++line) {
    const std::size_t end = text.find('\n', at) + 1;
    const std::string_view row(text.data() + at, end - at);
    if (line % every != every - 1) {
      out.append(row);
    } else {
      // The close is the sixth field.
      std::size_t comma = 0;
      for (int field = 0; field < 5; ++field) {
        comma = row.find(',', comma) + 1;
      }
      const std::size_t closeEnd = row.find(',', comma);
      out.append(row.substr(0, comma)).append("0").append(row.substr(closeEnd));
    }
    at = end;
  }
  return out;
}

// Rows of every price 1 and no dividend on `days` weekdays from 1950-01-02 on, per symbol.
std::string shortestRows(int symbols, int days) {
  std::string text;
  char line[64];
  for (int s = 0; s < symbols; ++s) {
    Date date = makeDate(1950, 1, 2);  // a Monday
    for (int d = 0; d < days; ++d, date = addDays(date, d % 5 == 0 ? 3 : 1)) {
      const int length = std::snprintf(line, sizeof line, "A%d,%s,1,1,1,1,1,0,1,1,1,1,1,1\n", s,
                                       toIsoString(date).c_str());
      text.append(line, static_cast<std::size_t>(length));
    }
  }
  return text;
}

constexpr int META_SYMBOLS = 100000;
const std::string PRICE_TABLE = "velmora_core_prices";
const std::string META_TABLE = "velmora_core_prices_meta";

// Each symbol of the rows once, in their order.
std::vector<std::string> symbolsOf(const PriceStoreRows& rows) {
  std::vector<std::string> symbols;
  std::unordered_set<std::string_view> seen;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (seen.insert(rows.symbol(row)).second) {
      symbols.emplace_back(rows.symbol(row));
    }
  }
  return symbols;
}

// The heap the kept prices take per storable row: once the store is built, before any lookup
// ("unread"), and once every symbol has been looked up ("kept").
void measureKeptPrices(benchmark::State& state, const std::string& text) {
  const bench::BenchFolder folder;
  const auto rows = std::make_shared<const PriceStoreRows>(readPriceStoreRows(text));
  const std::vector<std::string> symbols = symbolsOf(*rows);
  double rowCount = 0;
  for (std::size_t row = 0; row < rows->size(); ++row) {
    rowCount += rows->storable(row) ? 1 : 0;
  }
  for (auto _ : state) {
    const double before = bench::heapBytes();
    const auto prices = std::make_shared<StoredPrices>();
    {
      const Engine engine(rows, folder.file("kept.db"), prices);
      state.counters["unread_bytes_per_row"] = (bench::heapBytes() - before) / rowCount;
      for (const std::string& symbol : symbols) {
        benchmark::DoNotOptimize(
            engine.GetPrice(symbol, makeDate(1950, 1, 2), price_column::CLOSE, PriceMode::Exact));
      }
      engine.ReleaseUnreadRows();
    }
    state.counters["kept_bytes_per_row"] = (bench::heapBytes() - before) / rowCount;
  }
  state.counters["rows"] = rowCount;
}

void BM_KeptPricesRandomWalk(benchmark::State& state) {
  measureKeptPrices(state, bench::randomWalkPriceCache(SYMBOLS, DAYS));
}

void BM_KeptPricesRandomWalkWithZeroCloses(benchmark::State& state) {
  measureKeptPrices(state, withZeroCloses(bench::randomWalkPriceCache(SYMBOLS, DAYS), 97));
}

void BM_KeptPricesShortestRows(benchmark::State& state) {
  measureKeptPrices(state, shortestRows(SYMBOLS, DAYS));
}

void BM_KeptPricesOneRowPerSymbol(benchmark::State& state) {
  measureKeptPrices(state, shortestRows(100000, 1));
}

// The bytes the meta table read from `store` holds per symbol, and the growth of the resident
// peak while it is read.
void measureMetaRead(benchmark::State& state, sqlinterface& store) {
  for (auto _ : state) {
    // The free pages of the heap go back first, so that the read's own show in the peak.
    ::malloc_trim(0);
    const double before = bench::heapBytes();
    const double residentBefore = bench::processMegabytes(::getpid(), "VmRSS");
    bench::resetResidentPeak(::getpid());
    const MetaTable table = readMetaTable(store, META_TABLE);
    state.counters["held_bytes_per_symbol"] = (bench::heapBytes() - before) / META_SYMBOLS;
    state.counters["read_peak_resident_bytes_per_symbol"] =
        (bench::processMegabytes(::getpid(), "VmHWM") - residentBefore) * 1024 * 1024 /
        META_SYMBOLS;
  }
}

// The meta data an engine reads from the store it built, per symbol: every symbol of one date.
void BM_MetaDataHeldPerSymbol(benchmark::State& state) {
  const bench::BenchFolder folder;
  const PriceStoreRows rows = readPriceStoreRows(bench::oneRowSymbolsCache(META_SYMBOLS));
  sqlinterface store;
  buildPriceStore(store, folder.file("meta.db"), rows, PRICE_TABLE, META_TABLE);
  measureMetaRead(state, store);
}

// The same for a meta table of seven-character symbols whose dates are all distinct.
void BM_MetaDataHeldPerSymbolAllDatesDistinct(benchmark::State& state) {
  const bench::BenchFolder folder;
  sqlinterface store;
  store.Connect(folder.file("meta.db"));
  store.Exec(std::string(PRICE_STORE_SETTINGS));
  store.Exec("CREATE TABLE " + META_TABLE + " (symbol TEXT, beginDate TEXT, endDate TEXT);");
  store.Exec("BEGIN TRANSACTION;");
  const std::string insert = "INSERT INTO " + META_TABLE + " VALUES (?, ?, ?);";
  Date day = makeDate(1500, 1, 1);
  char symbol[16];
  for (int s = 0; s < META_SYMBOLS; ++s) {
    std::snprintf(symbol, sizeof symbol, "S%06d", s);
    const std::string begin = toIsoString(day);
    const std::string end = toIsoString(day = addDays(day, 1));
    day = addDays(day, 1);
    const SqlValue values[] = {std::string_view(symbol), begin, end};
    store.ExecBound(insert, values);
  }
  store.Exec("END TRANSACTION;");
  free_sqlite_query();
  // As a build leaves it.
  store.ReleaseMemory();
  measureMetaRead(state, store);
}

// The meta rows written once the price table holds them, as a build writes them.
void BM_MetaRowsWrittenPeakPerSymbol(benchmark::State& state) {
  const bench::BenchFolder folder;
  const PriceStoreRows rows = readPriceStoreRows(bench::oneRowSymbolsCache(META_SYMBOLS));
  sqlinterface store;
  store.Connect(folder.file("meta.db"));
  store.Exec(std::string(PRICE_STORE_SETTINGS));
  free_sqlite_query();
  store.LoadRows(PRICE_TABLE, rows);
  for (auto _ : state) {
    store.Exec("DROP TABLE IF EXISTS " + META_TABLE);
    const std::int64_t before = g_liveBytes.load();
    g_peakBytes.store(before);
    store.WriteMetatable(PRICE_TABLE, META_TABLE);
    state.counters["peak_bytes_per_symbol"] =
        static_cast<double>(g_peakBytes.load() - before) / META_SYMBOLS;
  }
}

BENCHMARK(BM_KeptPricesRandomWalk)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_KeptPricesRandomWalkWithZeroCloses)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_KeptPricesShortestRows)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_KeptPricesOneRowPerSymbol)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MetaDataHeldPerSymbol)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MetaDataHeldPerSymbolAllDatesDistinct)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MetaRowsWrittenPeakPerSymbol)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace velmora
