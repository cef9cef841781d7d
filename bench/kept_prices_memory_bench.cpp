// Memory the accounts' kept prices hold once an engine has built its store from the rows of a
// price cache, before any lookup and once every symbol has been looked up: the bytes malloc has
// handed out for them, per storable row. A 100-symbol random walk over 5,000 weekdays (prices
// of four decimals, dividends now and then), the same with a close of 0 now and then, the
// shortest rows a cache can store (every price 1), and such rows of 100,000 symbols of one row
// each.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "backtest/engine.h"
#include "backtest/price_store_rows.h"
#include "bench/generated_price_cache.h"
#include "bench/random_walk_market.h"
#include "platform/dates.h"

namespace velmora {
namespace {

constexpr int SYMBOLS = 100;
constexpr int DAYS = 5000;

// Bytes handed out by malloc and not yet freed.
double heapBytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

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
    const double before = heapBytes();
    const auto prices = std::make_shared<StoredPrices>();
    {
      const Engine engine(rows, folder.file("kept.db"), prices);
      state.counters["unread_bytes_per_row"] = (heapBytes() - before) / rowCount;
      for (const std::string& symbol : symbols) {
        benchmark::DoNotOptimize(
            engine.GetPrice(symbol, makeDate(1950, 1, 2), price_column::CLOSE, PriceMode::Exact));
      }
      engine.ReleaseUnreadRows();
    }
    state.counters["kept_bytes_per_row"] = (heapBytes() - before) / rowCount;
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

BENCHMARK(BM_KeptPricesRandomWalk)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_KeptPricesRandomWalkWithZeroCloses)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_KeptPricesShortestRows)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_KeptPricesOneRowPerSymbol)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace velmora
