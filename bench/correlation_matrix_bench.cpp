// The correlation view's pattern: one correlation matrix per day over a window growing from
// the first day; and the first correlation answer of 50 symbols held over 10 years, on one
// thread and on every thread, beside numpy's arithmetic of the same formula on the same prices.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backtest/engine.h"
#include "bench/generated_price_cache.h"
#include "bench/python_peer.h"
#include "math/statistics.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/work_pool.h"
#include "web/routes/portfolio_answers.h"

namespace {

std::vector<std::vector<double>> randomWalks(std::size_t count, std::size_t days) {
  std::mt19937 generator(1);
  std::normal_distribution<double> step(0.0, 0.02);
  std::vector<std::vector<double>> series(count, std::vector<double>(days));
  for (auto& prices : series) {
    double level = 100.0;
    for (double& price : prices) {
      level *= std::exp(step(generator));
      price = level;
    }
  }
  return series;
}

void GrowingWindowRun(benchmark::State& state) {
  const std::size_t symbols = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t DAYS = 500;
  const std::vector<std::vector<double>> series = randomWalks(symbols, DAYS);
  std::vector<std::vector<double>> window(symbols);
  for (auto _ : state) {
    for (std::size_t t = 0; t < DAYS; ++t) {
      for (std::size_t s = 0; s < symbols; ++s) {
        window[s].assign(series[s].begin(), series[s].begin() + static_cast<long>(t) + 1);
      }
      benchmark::DoNotOptimize(velmora::compute_correlation_matrix(window, 0));
    }
  }
}
BENCHMARK(GrowingWindowRun)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);

// One day's table of the correlation answer: `symbols` series of log returns worked out once.
void OneDayFromLogReturns(benchmark::State& state) {
  const std::size_t symbols = static_cast<std::size_t>(state.range(0));
  const std::size_t days = static_cast<std::size_t>(state.range(1));
  const std::vector<std::vector<double>> series = randomWalks(symbols, days + 1);
  std::vector<std::vector<double>> returns(symbols);
  std::vector<const double*> pointers;
  for (std::size_t s = 0; s < symbols; ++s) {
    velmora::extendLogReturns(series[s], returns[s]);
    pointers.push_back(returns[s].data());
  }
  std::vector<double> scratch;
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::correlationOfLogReturns(pointers, days, scratch));
  }
}
BENCHMARK(OneDayFromLogReturns)->Args({50, 1800})->Args({10, 1800})->Unit(benchmark::kMicrosecond);

// A price cache of weekdays from `first` to `last`, each symbol its own random walk seeded by
// its index: daily log steps of its own drift and volatility, high and low around the close.
std::string randomWalkPriceCache(int symbols, velmora::Date first, velmora::Date last) {
  std::string text;
  char line[256];
  for (int s = 0; s < symbols; ++s) {
    std::mt19937_64 generator(static_cast<std::uint64_t>(s) + 1);
    const double drift = std::uniform_real_distribution<double>(-0.0002, 0.0006)(generator);
    const double volatility = std::uniform_real_distribution<double>(0.005, 0.03)(generator);
    std::normal_distribution<double> step(drift, volatility);
    const std::string symbol = "RW" + std::to_string(s);
    double close = std::uniform_real_distribution<double>(5.0, 500.0)(generator);
    for (velmora::Date date = first; date <= last; date = velmora::addDays(date, 1)) {
      const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{date}}.c_encoding();
      if (weekday == 0 || weekday == 6) {
        continue;
      }
      const double open = close;
      close *= std::exp(step(generator));
      const int length = std::snprintf(
          line, sizeof line, "%s,%s,%.4f,%.4f,%.4f,%.4f,%d,0,1,%.4f,%.4f,%.4f,%.4f,%d\n",
          symbol.c_str(), velmora::toIsoString(date).c_str(), open, std::max(open, close) * 1.004,
          std::min(open, close) * 0.996, close, 100000, open, std::max(open, close) * 1.004,
          std::min(open, close) * 0.996, close, 100000);
      text.append(line, static_cast<std::size_t>(length));
    }
  }
  return text;
}

// An account holding `symbols` random walks from the first of 10 years of days to the last.
struct TenYearAccount {
  TenYearAccount(const velmora::bench::BenchFolder& folder, int symbols) {
    const velmora::Date first = velmora::makeDate(2010, 1, 4);
    const velmora::Date last = velmora::makeDate(2019, 12, 31);
    const std::string csv = folder.file("ssot.csv");
    velmora::writeWithDirs(csv, randomWalkPriceCache(symbols, first, last));
    account = std::make_unique<velmora::Engine>(csv, folder.file("prices.db"));
    account->Refresh(1e9, first);
    for (int s = 0; s < symbols; ++s) {
      account->PositionEntry("RW" + std::to_string(s), 10, velmora::PriceMode::Exact,
                             velmora::Logger_t::off);
    }
    while (account->TimestampToDate(
               account->GetBuffer().GetTimestamp(account->GetBuffer().Epoch() - 1)) < last) {
      account->IncrementDate();
    }
  }

  // The close of each symbol on each day of the run, as the answer reads it.
  std::vector<std::vector<double>> closes(int symbols) const {
    const velmora::Buffer& buffer = account->GetBuffer();
    std::vector<std::vector<double>> table(static_cast<std::size_t>(symbols));
    for (std::uint64_t e = 0; e < buffer.Epoch(); ++e) {
      const velmora::Date date = account->TimestampToDate(buffer.GetTimestamp(e));
      for (int s = 0; s < symbols; ++s) {
        const double price =
            account->GetPrice("RW" + std::to_string(s), date, velmora::price_column::CLOSE,
                              velmora::PriceMode::LastKnown);
        table[static_cast<std::size_t>(s)].push_back(price > 0 ? price : 0.0);
      }
    }
    return table;
  }

  std::unique_ptr<velmora::Engine> account;
};

double secondsOfAnswer(const velmora::Engine& account, std::size_t threads, std::size_t& bytes) {
  const auto started = std::chrono::steady_clock::now();
  bytes = velmora::correlationAnswer(account, threads).size();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Ours on one thread and on every thread, then the numpy peer on the same closes; the last
// day's matrix summed on both sides shows they worked out the same numbers.
void CorrelationAnswerBesideNumpy(benchmark::State& state) {
  if (!velmora::bench::pythonPeerAvailable()) {
    state.SkipWithError("python3 with numpy is missing: run bench/peer_packages.sh");
    return;
  }
  const int symbols = static_cast<int>(state.range(0));
  const velmora::bench::BenchFolder folder;
  const TenYearAccount run(folder, symbols);
  const std::vector<std::vector<double>> closes = run.closes(symbols);
  const std::string pricesFile = folder.file("closes.csv");
  {
    std::ofstream out(pricesFile);
    char number[32];
    for (const std::vector<double>& row : closes) {
      for (std::size_t d = 0; d < row.size(); ++d) {
        std::snprintf(number, sizeof number, "%.17g", row[d]);
        out << (d > 0 ? "," : "") << number;
      }
      out << '\n';
    }
  }
  const std::size_t threads = velmora::hardwareThreads();
  std::size_t bytes = 0;
  double oneThread = 0;
  double everyThread = 0;
  for (auto _ : state) {
    oneThread = secondsOfAnswer(*run.account, 1, bytes);
    everyThread = secondsOfAnswer(*run.account, threads, bytes);
  }
  const velmora::bench::PeerOutput peer = velmora::bench::runPythonPeer(
      velmora::bench::peerScript("numpy_correlation_peer.py"), {pricesFile, "1"});
  double lastDaySum = 0;
  for (const std::vector<double>& row : velmora::compute_correlation_matrix(closes, 0)) {
    for (const double cell : row) {
      lastDaySum += std::isnan(cell) ? 0.0 : cell;
    }
  }
  state.counters["days"] = static_cast<double>(closes.front().size());
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["answer_mb"] = static_cast<double>(bytes) / 1e6;
  state.counters["ours_1_thread_s"] = oneThread;
  state.counters["ours_all_threads_s"] = everyThread;
  state.counters["numpy_s"] = peer.values.at("seconds");
  state.counters["ratio_1_thread_to_numpy"] = oneThread / peer.values.at("seconds");
  state.counters["ratio_all_threads_to_numpy"] = everyThread / peer.values.at("seconds");
  state.counters["ours_last_day_sum"] = lastDaySum;
  state.counters["numpy_last_day_sum"] = peer.values.at("checksum");
}
BENCHMARK(CorrelationAnswerBesideNumpy)
    ->ArgName("symbols")
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
