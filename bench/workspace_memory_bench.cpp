// Memory of workspaces after their rerun, and once the portfolio, positions, correlation and
// watchlist answers are kept, measured in this process: resident bytes with freed memory given
// back first, and the bytes malloc has handed out. A seeded workspace (10 symbols x 500 days)
// and a 50-symbol, 10-year one; beside them the same price cache as a JSON tree of texts (the
// form it was once kept in) and as the packed rows.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/generated_price_cache.h"
#include "bench/silenced_stdout.h"
#include "platform/common.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/work_pool.h"
#include "runtime/cached_prices.h"
#include "runtime/context_profiles.h"
#include "runtime/user_context.h"
#include "tests/support/cache_tree.h"
#include "web/routes/kept_answers.h"

namespace {

using velmora::Json;
using velmora::UserContext;

constexpr int SEEDED_WORKSPACES = 5;
constexpr int LARGE_SYMBOLS = 50;
constexpr int LARGE_DAYS = 2520;

using velmora::bench::SilencedStdout;

// Resident bytes of this process once freed memory is given back.
double residentBytes() {
  ::malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  double size = 0;
  double resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// Bytes handed out by malloc and not yet freed.
double heapBytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// The working directory moved into a fresh temporary folder for as long as the guard lives.
class ScratchDirectory {
 public:
  ScratchDirectory() : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(m_folder.file(""));
  }
  ~ScratchDirectory() { std::filesystem::current_path(m_previous); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

 private:
  velmora::bench::BenchFolder m_folder;
  std::filesystem::path m_previous;
};

std::unique_ptr<UserContext> seededWorkspace(int index) {
  auto context = std::make_unique<UserContext>("ctx_0000000" + std::to_string(index), "memory");
  velmora::seedContext(*context);
  velmora::rerunContext(*context);
  return context;
}

// Default profile over the generated market's ten years, trading its first symbols.
std::string largeProfile() {
  Json profile = velmora::parseJson(velmora::DEFAULT_CONTEXT_PROFILE);
  profile["backtest_begin"] = "2010-01-04";
  profile["backtest_end"] = "2019-08-30";
  profile["benchmark"] = "SYM0";
  profile["portfolio_schedule"]["asset_schedule"] =
      Json::array({Json{{"assets", "SYM0,10,SYM1,10,SYM2,10"}, {"date", "2010-01-04"}},
                   Json{{"assets", "SYM1,-5"}, {"date", "2015-06-01"}}});
  profile["quorl_parameters"]["assets"] = "SYM0,SYM1,SYM2,SYM3";
  return profile.dump(2);
}

void buildViewAnswers(const UserContext& context) {
  benchmark::DoNotOptimize(velmora::keptPortfolioAnswer(context));
  benchmark::DoNotOptimize(velmora::keptPositionsAnswer(context));
  benchmark::DoNotOptimize(velmora::keptCorrelationAnswer(context, velmora::hardwareThreads()));
  benchmark::DoNotOptimize(velmora::keptWatchlistAnswer(context));
}

void BM_SeededWorkspace(benchmark::State& state) {
  const ScratchDirectory scratch;
  const SilencedStdout silenced;
  // One workspace first, so that what every workspace shares is already resident.
  const std::unique_ptr<UserContext> warmUp = seededWorkspace(0);
  buildViewAnswers(*warmUp);
  for (auto _ : state) {
    std::vector<std::unique_ptr<UserContext>> workspaces;
    const double before = residentBytes();
    const double heapBefore = heapBytes();
    for (int i = 1; i <= SEEDED_WORKSPACES; ++i) {
      workspaces.push_back(seededWorkspace(i));
    }
    const double afterRun = residentBytes();
    state.counters["heap_mb_per_workspace_after_run"] =
        (heapBytes() - heapBefore) / SEEDED_WORKSPACES / (1024.0 * 1024.0);

    for (const auto& context : workspaces) {
      buildViewAnswers(*context);
    }
    const double withAnswers = residentBytes();
    state.counters["mb_per_workspace_after_run"] =
        (afterRun - before) / SEEDED_WORKSPACES / (1024.0 * 1024.0);
    state.counters["mb_per_workspace_with_answers"] =
        (withAnswers - before) / SEEDED_WORKSPACES / (1024.0 * 1024.0);
  }
}
BENCHMARK(BM_SeededWorkspace)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LargeWorkspace(benchmark::State& state) {
  const ScratchDirectory scratch;
  const SilencedStdout silenced;
  const std::unique_ptr<UserContext> warmUp = seededWorkspace(0);
  buildViewAnswers(*warmUp);
  const std::string csv = velmora::bench::generatedPriceCache(LARGE_SYMBOLS, LARGE_DAYS);
  const double rows = static_cast<double>(LARGE_SYMBOLS) * LARGE_DAYS;
  for (auto _ : state) {
    UserContext context("ctx_00000009", "memory");
    velmora::writeWithDirs(context.m_cachePath, csv);
    velmora::writeWithDirs(context.m_cacheMetaPath, largeProfile());
    const double heapBefore = heapBytes();
    velmora::rerunContext(context);
    const double heapAfterRun = heapBytes();
    buildViewAnswers(context);
    const double heapWithAnswers = heapBytes();
    const double database =
        static_cast<double>(std::filesystem::file_size(velmora::contextDatabasePath(context)));
    state.counters["database_mb"] = database / (1024.0 * 1024.0);
    state.counters["heap_bytes_per_row_after_run"] = (heapAfterRun - heapBefore) / rows;
    state.counters["heap_bytes_per_row_with_answers"] = (heapWithAnswers - heapBefore) / rows;
  }
}
BENCHMARK(BM_LargeWorkspace)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PriceCacheAsJsonTree(benchmark::State& state) {
  const std::string csv = velmora::bench::generatedPriceCache(LARGE_SYMBOLS, LARGE_DAYS);
  for (auto _ : state) {
    const double before = residentBytes();
    std::vector<std::string> symbols;
    const Json tree = velmora::testing::textCellTree(csv, symbols);
    state.counters["bytes_per_row"] =
        (residentBytes() - before) / (static_cast<double>(LARGE_SYMBOLS) * LARGE_DAYS);
  }
}
BENCHMARK(BM_PriceCacheAsJsonTree)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PriceCacheAsPackedRows(benchmark::State& state) {
  const std::string csv = velmora::bench::generatedPriceCache(LARGE_SYMBOLS, LARGE_DAYS);
  for (auto _ : state) {
    const double before = residentBytes();
    velmora::CachedPrices prices;
    velmora::TextList symbols;
    velmora::readCachedPrices(csv, prices, symbols);
    state.counters["bytes_per_row"] =
        (residentBytes() - before) / (static_cast<double>(LARGE_SYMBOLS) * LARGE_DAYS);
  }
}
BENCHMARK(BM_PriceCacheAsPackedRows)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
