// Peak resident memory of one market-data run over a hand-placed price file of 200,000 daily
// rows (about 15 MB), against the goal of ten times the input text plus 64 MB. The run is a
// child process started in its own temporary folder; its peak is the child's high-water mark.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dates.h"
#include "platform/files.h"

namespace {

constexpr std::size_t ROWS = 200'000;
constexpr double FIXED_ALLOWANCE_BYTES = 64.0 * 1024 * 1024;

// The three hand-placed files of SPY; returns the price file's size.
std::size_t placeQuoteFiles() {
  std::string prices = "Date,Open,High,Low,Close,Adj Close,Volume\n";
  velmora::Date date = velmora::makeDate(1950, 1, 2);
  for (std::size_t i = 0; i < ROWS; ++i, date = velmora::addDays(date, 1)) {
    if (static_cast<int>(date.year()) > 2100) {
      date = velmora::makeDate(1950, 1, 2);
    }
    prices += velmora::toIsoString(date) + ",470.100006,471.200012,468.299988," +
              std::to_string(470 + i % 13) + ".500000,465.250000," + std::to_string(81000000 + i) +
              "\n";
  }
  const std::string folder = ".cache/fetch/yahoo_manual/";
  velmora::writeWithDirs(folder + "SPY.csv", prices);
  velmora::writeWithDirs(folder + "SPY_splits.csv", "Date,Stock Splits\n2000-01-03,2:1\n");
  velmora::writeWithDirs(folder + "SPY_dividends.csv", "Date,Dividends\n2000-01-03,0.5\n");
  return prices.size();
}

// Runs market-data on the files; returns its peak resident memory in bytes.
double runPeakBytes() {
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    std::FILE* sink = std::freopen("/dev/null", "w", stdout);
    static_cast<void>(sink);
    std::string binary = VELMORA_MARKET_DATA_BINARY;
    std::vector<std::string> words = {binary,  "--user",     "bench",
                                      "--out", "merged.csv", "yahoo_manual:SPY"};
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("market-data failed");
  }
  return static_cast<double>(usage.ru_maxrss) * 1024;
}

void HandPlacedFileOf200000RowsPeakMemory(benchmark::State& state) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velmora-market-data-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::filesystem::current_path(pattern);
  const double inputBytes = static_cast<double>(placeQuoteFiles());
  double peakBytes = 0;
  for (auto _ : state) {
    peakBytes = std::max(peakBytes, runPeakBytes());
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(pattern);
  state.counters["input_MB"] = inputBytes / 1e6;
  state.counters["peak_MB"] = peakBytes / 1e6;
  state.counters["goal_MB"] = (10 * inputBytes + FIXED_ALLOWANCE_BYTES) / 1e6;
  state.counters["peak_per_input"] = peakBytes / inputBytes;
}

}  // namespace

BENCHMARK(HandPlacedFileOf200000RowsPeakMemory)->Unit(benchmark::kSecond)->Iterations(3);
