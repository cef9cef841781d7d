// The three backtests of a workspace on the demonstration market and on larger ones, and the
// scheduled portfolio with the benchmark and their equity series beside a plain loop of that job.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "backtest/algorithms.h"
#include "backtest/engine.h"
#include "backtest/json_exporters.h"
#include "backtest/price_store_rows.h"
#include "bench/process_figures.h"
#include "bench/python_peer.h"
#include "bench/random_walk_market.h"
#include "bench/silenced_stdout.h"
#include "math/matrix.h"
#include "platform/common.h"
#include "platform/csv_reader.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/json.h"
#include "profile/synthetic_market.h"
#include "tests/support/score_params.h"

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

using velmora::bench::SilencedStdout;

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
  backtest.params = testing::builtInScoreParams({"FMI", "GOLD", "METL", "TEKA"});
  return backtest;
}

std::string symbolName(int k) {
  return "S" + std::string(k < 10 ? "0" : "") + std::to_string(k);
}

// Ten-year markets of random walks on every calendar day from 2010-01-01.
constexpr int LARGE_SYMBOLS = 50;
constexpr int LARGE_DAYS = 3653;

void writeLargeMarket(const std::string& path, int symbols = LARGE_SYMBOLS) {
  std::mt19937 generator(20240601);
  std::normal_distribution<double> shock(0.0, 0.015);
  std::string text;
  const Date first = makeDate(2010, 1, 1);
  char line[256];
  for (int k = 0; k < symbols; ++k) {
    double close = 20.0 + 10.0 * k;
    for (int t = 0; t < LARGE_DAYS; ++t) {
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
    backtest.scheduleSymbols.push_back({symbolName(year % LARGE_SYMBOLS), "CASH"});
    backtest.scheduleValues.push_back(Matrix(std::vector<double>{5, 100}));
    backtest.scheduleDates.push_back(makeDate(year, 3, 1));
  }
  backtest.benchmark = symbolName(0);
  backtest.params =
      testing::builtInScoreParams({symbolName(0), symbolName(1), symbolName(2), symbolName(3)});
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
      state.range(0) ? symbolsOf(LARGE_SYMBOLS) : std::vector<std::string>{};
  for (auto _ : state) {
    runThree(accounts, backtest, universe);
  }
}
// 0: the fixed four-asset score run; 1: the ranked run over all 50 symbols.
BENCHMARK(BM_LargeMarket)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// Any statement on the thread makes the accounts read their prices from the store again, as
// they do after a rerun.
void forgetReadPrices(const ScratchFolder& folder) {
  sqlinterface store;
  store.Connect(folder.file("prices.db"));
  store.Exec("SELECT 1;");
  free_sqlite_query();
}

// The ranked run alone over every symbol of the market; arguments: symbols, and 1 when the run
// reads its prices from the store again as after a rerun, 0 when they are read already.
void BM_RankedQuorlLargeMarket(benchmark::State& state) {
  const ScratchFolder folder("ranked");
  const int symbols = static_cast<int>(state.range(0));
  writeLargeMarket(folder.file("ssot.csv"), symbols);
  const SilencedStdout silenced;
  Accounts accounts = openAccounts(folder);
  const Backtest backtest = largeBacktest();
  const std::vector<std::string> universe = symbolsOf(symbols);
  const bool afterRerun = state.range(1) != 0;
  if (!afterRerun) {
    benchmark::DoNotOptimize(RankedQuorl(*accounts.rebalance, backtest.deposit, backtest.begin,
                                         backtest.end, backtest.params.assets.front(), universe,
                                         backtest.params, backtest.params.top_n_assets,
                                         backtest.rebalance));
  }
  for (auto _ : state) {
    if (afterRerun) {
      state.PauseTiming();
      forgetReadPrices(folder);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(RankedQuorl(*accounts.rebalance, backtest.deposit, backtest.begin,
                                         backtest.end, backtest.params.assets.front(), universe,
                                         backtest.params, backtest.params.top_n_assets,
                                         backtest.rebalance));
  }
}
BENCHMARK(BM_RankedQuorlLargeMarket)
    ->Args({LARGE_SYMBOLS, 1})
    ->Args({LARGE_SYMBOLS, 0})
    ->Args({500, 1})
    ->Args({500, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A cache of `symbols` symbols with one row each, all on 2019-06-03: a ranked run over it
// scores every symbol on that day and none on the others.
std::string oneRowSymbolsOnOneDay(int symbols) {
  std::string text;
  char line[96];
  for (int s = 0; s < symbols; ++s) {
    const int close = 1 + s % 97;
    const int length =
        std::snprintf(line, sizeof line, "S%06d,2019-06-03,%d,%d,%d,%d,1,0,1,%d,%d,%d,%d,1\n", s,
                      close, close, close, close, close, close, close, close);
    text.append(line, static_cast<std::size_t>(length));
  }
  return text;
}

// The ranked run over a universe of one-row symbols, daily through 2019, from an account built
// on them: its time and its resident peak above the resident size before it, in MB. Argument 1:
// the symbols; argument 2: 0 for the closes a run holds by default, which past some 4,200
// symbols reads the windows it scores when it scores them, 1 for a table of every symbol's
// closes over two score windows, what a run over so many symbols held before.
void BM_RankedQuorlOverManyOneRowSymbols(benchmark::State& state) {
  const ScratchFolder folder("ranked-one-row");
  const int symbols = static_cast<int>(state.range(0));
  writeWholeFile(folder.file("ssot.csv"), oneRowSymbolsOnOneDay(symbols));
  const SilencedStdout silenced;
  Engine engine(folder.file("ssot.csv"), folder.file("prices.db"));
  std::vector<std::string> universe;
  for (int s = 0; s < symbols; ++s) {
    char name[16];
    std::snprintf(name, sizeof name, "S%06d", s);
    universe.emplace_back(name);
  }
  const std::size_t held =
      state.range(1) == 0 ? RANKED_HELD_CLOSES : universe.size() * (2 * 249 + 1) + 1;
  const QUORLParams params = testing::builtInScoreParams({universe.front()});
  double peak = 0;
  for (auto _ : state) {
    const double before = bench::processMegabytes(::getpid(), "VmRSS");
    bench::resetResidentPeak(::getpid());
    const std::vector<QuorlScoreSnapshot> snapshots =
        RankedQuorl(engine, 10000, makeDate(2019, 1, 1), makeDate(2019, 12, 31), universe.front(),
                    universe, params, 10, 1, held);
    peak = bench::processMegabytes(::getpid(), "VmHWM") - before;
    benchmark::DoNotOptimize(snapshots.data());
  }
  state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_RankedQuorlOverManyOneRowSymbols)
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Args({390'000, 0})
    ->Args({390'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The ranked run's job for the numpy and pandas peer: its dates, deposit, symbols and parameters.
Json rankedPeerJob(const Backtest& backtest, const std::vector<std::string>& universe, int repeat) {
  const QUORLParams& params = backtest.params;
  return Json{{"begin", toIsoString(backtest.begin)},
              {"end", toIsoString(backtest.end)},
              {"deposit", backtest.deposit},
              {"risk_free", params.assets.front()},
              {"universe", universe},
              {"top_n", params.top_n_assets},
              {"rebalance", backtest.rebalance},
              {"a", params.a},
              {"b", params.b},
              {"c", params.c},
              {"d", params.d},
              {"r_f", params.r_f},
              {"beta", params.beta},
              {"repeat", repeat}};
}

// The ranked run alone beside the numpy and pandas peer (bench/numpy_ranked_peer.py) doing the
// same job on the same market in the same run, both on prices already read: the mean and best
// times of each, the ratio of the means and the final equities. bench/ranked_peer.sh installs the
// peer's Debian packages and runs this benchmark.
// Argument 1: 0 for the calendar-day market of writeLargeMarket, 1 for ten years of weekdays of
// random walks with each symbol's own drift and volatility (bench/random_walk_market.h).
// Argument 2: 0 when each of our runs finds its prices read already by the run before; 1 when
// it reads them from the store again, as after a statement on another store of the thread; 2
// when its account is built afresh from the price cache's rows before it, as a rerun builds its
// accounts, which keeps the rows' prices without reading them back.
void BM_RankedQuorlBesideNumpy(benchmark::State& state) {
  if (!bench::pythonPeerAvailable()) {
    state.SkipWithError("python3 with numpy and pandas is missing: run bench/ranked_peer.sh");
    return;
  }
  const ScratchFolder folder("ranked-peer");
  const int symbols = static_cast<int>(state.range(0));
  const bool weekdayWalks = state.range(1) != 0;
  Backtest backtest = largeBacktest();
  std::vector<std::string> universe;
  if (weekdayWalks) {
    writeWholeFile(folder.file("ssot.csv"),
                   bench::randomWalkPriceCache(symbols, 2610, 20100104, "RW"));
    for (int k = 0; k < symbols; ++k) {
      universe.push_back("RW" + std::to_string(k));
    }
    backtest.params = testing::builtInScoreParams({"RW0", "RW1", "RW2", "RW3"});
  } else {
    writeLargeMarket(folder.file("ssot.csv"), symbols);
    universe = symbolsOf(symbols);
  }
  constexpr int PEER_REPEAT = 5;
  writeWholeFile(folder.file("job.json"), rankedPeerJob(backtest, universe, PEER_REPEAT).dump());
  const auto run = [&](Engine& engine) {
    return RankedQuorl(engine, backtest.deposit, backtest.begin, backtest.end,
                       backtest.params.assets.front(), universe, backtest.params,
                       backtest.params.top_n_assets, backtest.rebalance);
  };
  double total = 0;
  double best = std::numeric_limits<double>::infinity();
  int runs = 0;
  double final = 0;
  {
    const SilencedStdout silenced;
    Accounts accounts = openAccounts(folder);
    benchmark::DoNotOptimize(run(*accounts.rebalance));
    const auto rows =
        std::make_shared<const PriceStoreRows>(readPriceStoreFile(folder.file("ssot.csv")));
    for (auto _ : state) {
      if (state.range(2) == 1) {
        forgetReadPrices(folder);
      } else if (state.range(2) == 2) {
        accounts.rebalance.reset();
        std::filesystem::remove(folder.file("rerun.db"));
        accounts.rebalance = std::make_unique<Engine>(rows, folder.file("rerun.db"),
                                                      std::make_shared<StoredPrices>());
      }
      const auto started = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(run(*accounts.rebalance));
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      state.SetIterationTime(seconds);
      total += seconds;
      best = std::min(best, seconds);
      ++runs;
    }
    final = accounts.rebalance->GetEquity(backtest.end, price_column::CLOSE);
  }
  const bench::PeerOutput peer =
      bench::runPythonPeer(bench::peerScript("numpy_ranked_peer.py"),
                           {folder.file("ssot.csv"), folder.file("job.json")});
  const double peerMean = peer.values.at("mean_seconds");
  state.counters["ours_ms"] = 1000 * total / runs;
  state.counters["ours_best_ms"] = 1000 * best;
  state.counters["numpy_ms"] = 1000 * peerMean;
  state.counters["numpy_best_ms"] = 1000 * peer.values.at("seconds");
  state.counters["numpy_read_ms"] = 1000 * peer.values.at("load_seconds");
  state.counters["ratio_ours_to_numpy"] = (total / runs) / peerMean;
  state.counters["ours_final"] = final;
  state.counters["numpy_final"] = peer.values.at("final_equity");
  state.counters["finals_agree_to_the_cent"] =
      std::abs(final - peer.values.at("final_equity")) < 0.005 ? 1 : 0;
}
BENCHMARK(BM_RankedQuorlBesideNumpy)
    ->Args({50, 0, 0})
    ->Args({500, 0, 0})
    ->Args({50, 1, 0})
    ->Args({500, 1, 0})
    ->Args({50, 1, 1})
    ->Args({500, 1, 1})
    ->Args({50, 1, 2})
    ->Args({500, 1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// The last equity of each of the two series.
struct FinalEquities {
  double portfolio = 0;
  double benchmark = 0;
};

FinalEquities scheduledAndBenchmark(Accounts& accounts, const Backtest& backtest) {
  Discretionary(*accounts.portfolio, backtest.deposit, backtest.begin, backtest.end,
                backtest.scheduleSymbols, backtest.scheduleValues, backtest.scheduleDates, "units");
  BuyAndHold(*accounts.benchmark, backtest.deposit, backtest.begin, backtest.end,
             {backtest.benchmark}, Matrix(std::vector<double>{1.0}));
  const Json portfolio = JSON_Equity(*accounts.portfolio, price_column::CLOSE);
  const Json benchmark = JSON_Equity(*accounts.benchmark, price_column::CLOSE);
  return {portfolio["values"].back().get<double>(), benchmark["values"].back().get<double>()};
}

// The price cache in plain arrays: close and dividend per symbol and day, NaN without a row.
struct ReferenceMarket {
  Date first;
  std::map<std::string, std::size_t> symbols;
  std::vector<std::vector<double>> closes;
  std::vector<std::vector<double>> dividends;
};

ReferenceMarket readReferenceMarket(const std::string& path) {
  ReferenceMarket market{makeDate(2010, 1, 1), {}, {}, {}};
  const std::string text = readWholeFile(path);
  CsvReader<PriceRow> reader(text);
  PriceRow row;
  while (reader.next(row)) {
    const auto [entry, added] = market.symbols.try_emplace(row.symbol, market.closes.size());
    if (added) {
      market.closes.emplace_back(LARGE_DAYS, std::nan(""));
      market.dividends.emplace_back(LARGE_DAYS, std::nan(""));
    }
    const auto day =
        (std::chrono::sys_days{parseIsoDate(row.date)} - std::chrono::sys_days{market.first})
            .count();
    market.closes[entry->second][static_cast<std::size_t>(day)] = std::stod(row.close);
    market.dividends[entry->second][static_cast<std::size_t>(day)] = std::stod(row.dividend);
  }
  return market;
}

// One account in the plain loop: cash, deposits, dividends and the units held per symbol, with
// the last close seen of each.
struct ReferenceAccount {
  double cash = 0;
  double deposits = 0;
  double dividends = 0;
  std::vector<double> units;
  std::vector<double> lastClose;
};

// Walks the days of the backtest: dividends, orders at the day's close, the equity at the last
// known closes. Returns the equity series.
template <typename Orders>
std::vector<double> referenceRun(const ReferenceMarket& market, const Backtest& backtest,
                                 Orders orders) {
  const std::size_t symbols = market.closes.size();
  ReferenceAccount account{backtest.deposit, backtest.deposit, 0, std::vector<double>(symbols, 0.0),
                           std::vector<double>(symbols, std::nan(""))};
  const auto begin = static_cast<std::size_t>(
      (std::chrono::sys_days{backtest.begin} - std::chrono::sys_days{market.first}).count());
  const auto end = static_cast<std::size_t>(
      (std::chrono::sys_days{backtest.end} - std::chrono::sys_days{market.first}).count());
  for (std::size_t s = 0; s < symbols; ++s) {
    for (std::size_t d = 0; d <= begin; ++d) {
      if (!std::isnan(market.closes[s][d])) {
        account.lastClose[s] = market.closes[s][d];
      }
    }
  }
  std::vector<double> equity;
  equity.reserve(end - begin + 1);
  for (std::size_t day = begin; day <= end; ++day) {
    if (day > begin) {
      for (std::size_t s = 0; s < symbols; ++s) {
        if (!std::isnan(market.closes[s][day])) {
          account.lastClose[s] = market.closes[s][day];
        }
      }
    }
    orders(account, day);
    // Dividends of the next day count for this day, as the ledger credits them.
    if (day < end) {
      for (std::size_t s = 0; s < symbols; ++s) {
        const double dividend = market.dividends[s][day + 1];
        if (account.units[s] > 0 && dividend > 0) {
          account.dividends += account.units[s] * dividend;
        }
      }
    }
    double value = account.cash + account.dividends;
    for (std::size_t s = 0; s < symbols; ++s) {
      if (account.units[s] > 0 && !std::isnan(account.lastClose[s])) {
        value += account.units[s] * account.lastClose[s];
      }
    }
    equity.push_back(value);
  }
  return equity;
}

FinalEquities referenceScheduledAndBenchmark(const ReferenceMarket& market,
                                             const Backtest& backtest) {
  const auto dayOf = [&](Date date) {
    return static_cast<std::size_t>(
        (std::chrono::sys_days{date} - std::chrono::sys_days{market.first}).count());
  };
  const std::vector<double> portfolio =
      referenceRun(market, backtest, [&](ReferenceAccount& account, std::size_t day) {
        for (std::size_t i = 0; i < backtest.scheduleDates.size(); ++i) {
          if (dayOf(backtest.scheduleDates[i]) != day) {
            continue;
          }
          for (std::size_t j = 0; j < backtest.scheduleSymbols[i].size(); ++j) {
            const std::string& name = backtest.scheduleSymbols[i][j];
            const double units = backtest.scheduleValues[i](0, static_cast<std::int32_t>(j));
            if (name == "CASH") {
              account.cash += units;
              account.deposits += units;
              continue;
            }
            const std::size_t s = market.symbols.at(name);
            const double close = market.closes[s][day];
            if (std::isnan(close)) {
              continue;
            }
            if (units > 0 && close * units <= account.cash) {
              account.units[s] += units;
              account.cash -= close * units;
            } else if (units <= 0 && -units <= account.units[s]) {
              account.units[s] += units;
              account.cash -= close * units;
            }
          }
        }
      });
  const std::size_t held = market.symbols.at(backtest.benchmark);
  const std::vector<double> benchmark =
      referenceRun(market, backtest, [&](ReferenceAccount& account, std::size_t day) {
        if (day == dayOf(backtest.begin)) {
          const double units = backtest.deposit * 0.98 / account.lastClose[held];
          account.units[held] = units;
          account.cash -= account.lastClose[held] * units;
        }
      });
  return {portfolio.back(), benchmark.back()};
}

void reportGap(benchmark::State& state, const FinalEquities& ours, const FinalEquities& plain) {
  state.counters["portfolio_equity"] = ours.portfolio;
  state.counters["benchmark_equity"] = ours.benchmark;
  state.counters["gap_to_plain_loop"] =
      std::fabs(ours.portfolio - plain.portfolio) + std::fabs(ours.benchmark - plain.benchmark);
}

// The scheduled portfolio and the buy-and-hold benchmark with their equity series, each run
// reading its prices from the store; argument: symbols in the market.
void BM_ScheduledAndBenchmarkWithEquity(benchmark::State& state) {
  const ScratchFolder folder("scheduled");
  writeLargeMarket(folder.file("ssot.csv"), static_cast<int>(state.range(0)));
  const SilencedStdout silenced;
  Accounts accounts = openAccounts(folder);
  const Backtest backtest = largeBacktest();
  FinalEquities ours;
  for (auto _ : state) {
    state.PauseTiming();
    forgetReadPrices(folder);
    state.ResumeTiming();
    ours = scheduledAndBenchmark(accounts, backtest);
  }
  reportGap(state, ours,
            referenceScheduledAndBenchmark(readReferenceMarket(folder.file("ssot.csv")), backtest));
}
BENCHMARK(BM_ScheduledAndBenchmarkWithEquity)
    ->Arg(50)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same job as a plain loop over the days on prices already in arrays.
void BM_PlainLoopScheduledAndBenchmark(benchmark::State& state) {
  const ScratchFolder folder("plain");
  writeLargeMarket(folder.file("ssot.csv"), static_cast<int>(state.range(0)));
  const ReferenceMarket market = readReferenceMarket(folder.file("ssot.csv"));
  const Backtest backtest = largeBacktest();
  FinalEquities plain;
  for (auto _ : state) {
    plain = referenceScheduledAndBenchmark(market, backtest);
  }
  state.counters["portfolio_equity"] = plain.portfolio;
  state.counters["benchmark_equity"] = plain.benchmark;
}
BENCHMARK(BM_PlainLoopScheduledAndBenchmark)
    ->Arg(50)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace velmora
