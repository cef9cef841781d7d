// The three backtests of a workspace on the demonstration market and on a larger one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "backtest/algorithms.h"
#include "backtest/engine.h"
#include "math/matrix.h"
#include "platform/common.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "profile/synthetic_market.h"

namespace velmora {
namespace {

// A scratch folder for one market's price cache and database.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name)
      : m_path(std::filesystem::temp_directory_path() /
               ("velmora-bench-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(m_path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  std::string file(const std::string& name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

// Sends standard output to /dev/null while alive, so the run's log lines cost no terminal time.
class SilencedStdout {
 public:
  SilencedStdout() {
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    std::FILE* sink = std::fopen("/dev/null", "w");
    ::dup2(::fileno(sink), STDOUT_FILENO);
    std::fclose(sink);
  }
  ~SilencedStdout() {
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
  }

 private:
  int m_saved = -1;
};

struct Backtest {
  Date begin;
  Date end;
  double deposit = 10000;
  std::vector<std::vector<std::string>> scheduleSymbols;
  std::vector<Matrix> scheduleValues;
  std::vector<Date> scheduleDates;
  std::string benchmark;
  QUORLParams params;
  std::int32_t rebalance = 21;
};

QUORLParams scoreParams(std::vector<std::string> assets) {
  QUORLParams params;
  params.assets = std::move(assets);
  params.a = {0.4, 0.4, 0.4, 0.4};
  params.b = {1, 1, 1, 1};
  params.c = {1, 1, 1, 1};
  params.d = {0, 0, 0, 0};
  params.r_f = 0.5;
  params.beta = 10;
  return params;
}

// The demonstration profile's backtest on the ten-symbol market.
Backtest demonstrationBacktest() {
  Backtest backtest;
  backtest.begin = makeDate(2018, 6, 1);
  backtest.end = makeDate(2019, 5, 1);
  backtest.scheduleSymbols = {{"GOLD", "UTIL"}, {"GOLD"}, {"INDU"}, {"UTIL", "CASH"}, {"TEKA"}};
  backtest.scheduleValues = {Matrix(std::vector<double>{2, 100}), Matrix(std::vector<double>{-2}),
                             Matrix(std::vector<double>{10}),
                             Matrix(std::vector<double>{-100, 100}),
                             Matrix(std::vector<double>{12})};
  backtest.scheduleDates = {makeDate(2018, 6, 2), makeDate(2018, 8, 3), makeDate(2018, 12, 3),
                            makeDate(2019, 2, 7), makeDate(2019, 2, 15)};
  backtest.benchmark = "FMI";
  backtest.params = scoreParams({"FMI", "GOLD", "METL", "TEKA"});
  return backtest;
}

std::string symbolName(int k) {
  return "S" + std::string(k < 10 ? "0" : "") + std::to_string(k);
}

// A ten-year market of 50 random walks on every calendar day from 2010-01-01.
constexpr int kLargeSymbols = 50;
constexpr int kLargeDays = 3653;

void writeLargeMarket(const std::string& path) {
  std::mt19937 generator(20240601);
  std::normal_distribution<double> shock(0.0, 0.015);
  std::string text;
  const Date first = makeDate(2010, 1, 1);
  char line[256];
  for (int k = 0; k < kLargeSymbols; ++k) {
    double close = 20.0 + 10.0 * k;
    for (int t = 0; t < kLargeDays; ++t) {
      close *= std::exp(0.0002 + shock(generator));
      const std::string date = toIsoString(addDays(first, t));
      std::snprintf(line, sizeof line,
                    "%s,%s,%.4f,%.4f,%.4f,%.4f,1000,0,1,%.4f,%.4f,%.4f,%.4f,1000\n",
                    symbolName(k).c_str(), date.c_str(), close, close, close, close, close, close,
                    close, close);
      text += line;
    }
  }
  writeWholeFile(path, text);
}

Backtest largeBacktest() {
  Backtest backtest;
  backtest.begin = makeDate(2011, 1, 1);
  backtest.end = makeDate(2019, 12, 31);
  for (int year = 2011; year <= 2019; ++year) {
    backtest.scheduleSymbols.push_back({symbolName(year % kLargeSymbols), "CASH"});
    backtest.scheduleValues.push_back(Matrix(std::vector<double>{5, 100}));
    backtest.scheduleDates.push_back(makeDate(year, 3, 1));
  }
  backtest.benchmark = symbolName(0);
  backtest.params = scoreParams({symbolName(0), symbolName(1), symbolName(2), symbolName(3)});
  return backtest;
}

// The three accounts of a workspace on one price cache.
struct Accounts {
  std::unique_ptr<Engine> portfolio;
  std::unique_ptr<Engine> benchmark;
  std::unique_ptr<Engine> rebalance;
};

Accounts openAccounts(const ScratchFolder& folder) {
  const std::string csv = folder.file("ssot.csv");
  const std::string db = folder.file("prices.db");
  const auto prices = std::make_shared<StoredPrices>();
  return {std::make_unique<Engine>(csv, db, prices), std::make_unique<Engine>(csv, db, prices),
          std::make_unique<Engine>(csv, db, prices)};
}

std::vector<std::string> symbolsOf(int count) {
  std::vector<std::string> symbols;
  for (int k = 0; k < count; ++k) {
    symbols.push_back(symbolName(k));
  }
  return symbols;
}

void runThree(Accounts& accounts, const Backtest& backtest,
              const std::vector<std::string>& rankedUniverse) {
  Discretionary(*accounts.portfolio, backtest.deposit, backtest.begin, backtest.end,
                backtest.scheduleSymbols, backtest.scheduleValues, backtest.scheduleDates, "units");
  BuyAndHold(*accounts.benchmark, backtest.deposit, backtest.begin, backtest.end,
             {backtest.benchmark}, Matrix(std::vector<double>{1.0}));
  if (rankedUniverse.empty()) {
    benchmark::DoNotOptimize(Quorl(*accounts.rebalance, backtest.deposit, backtest.begin,
                                   backtest.end, backtest.params.assets, backtest.params,
                                   backtest.rebalance));
  } else {
    benchmark::DoNotOptimize(RankedQuorl(*accounts.rebalance, backtest.deposit, backtest.begin,
                                         backtest.end, backtest.params.assets.front(),
                                         rankedUniverse, backtest.params,
                                         backtest.params.top_n_assets, backtest.rebalance));
  }
}

void BM_DemonstrationMarket(benchmark::State& state) {
  const ScratchFolder folder("demo");
  generateFantasyCSV(folder.file("ssot.csv"), 500);
  const SilencedStdout silenced;
  Accounts accounts = openAccounts(folder);
  const Backtest backtest = demonstrationBacktest();
  for (auto _ : state) {
    runThree(accounts, backtest, {});
  }
}
BENCHMARK(BM_DemonstrationMarket)->Unit(benchmark::kMillisecond);

// One algorithm at a time on the demonstration market: 0 Discretionary, 1 BuyAndHold, 2 Quorl.
void BM_DemonstrationAlgorithm(benchmark::State& state) {
  const ScratchFolder folder("demo-one");
  generateFantasyCSV(folder.file("ssot.csv"), 500);
  const SilencedStdout silenced;
  Engine engine(folder.file("ssot.csv"), folder.file("prices.db"));
  const Backtest backtest = demonstrationBacktest();
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        Discretionary(engine, backtest.deposit, backtest.begin, backtest.end,
                      backtest.scheduleSymbols, backtest.scheduleValues, backtest.scheduleDates,
                      "units");
        break;
      case 1:
        BuyAndHold(engine, backtest.deposit, backtest.begin, backtest.end, {backtest.benchmark},
                   Matrix(std::vector<double>{1.0}));
        break;
      default:
        benchmark::DoNotOptimize(Quorl(engine, backtest.deposit, backtest.begin, backtest.end,
                                       backtest.params.assets, backtest.params,
                                       backtest.rebalance));
    }
  }
}
BENCHMARK(BM_DemonstrationAlgorithm)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_LargeMarket(benchmark::State& state) {
  const ScratchFolder folder("large");
  writeLargeMarket(folder.file("ssot.csv"));
  const SilencedStdout silenced;
  Accounts accounts = openAccounts(folder);
  const Backtest backtest = largeBacktest();
  const std::vector<std::string> universe =
      state.range(0) ? symbolsOf(kLargeSymbols) : std::vector<std::string>{};
  for (auto _ : state) {
    runThree(accounts, backtest, universe);
  }
}
// 0: the fixed four-asset score run; 1: the ranked run over all 50 symbols.
BENCHMARK(BM_LargeMarket)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace velmora
