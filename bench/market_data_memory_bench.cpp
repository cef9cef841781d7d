// Peak resident memory of one market-data run, against the goal of ten times the input text
// plus 64 MB: a hand-placed price file of 200,000 daily rows (about 15 MB), a Nasdaq history
// document of about 58 MB and a gzip-encoded chart document of about 60 MB, the two
// documents served by a loopback server. The run is a child process started in its own
// temporary folder; its peak is the child's high-water mark.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dates.h"
#include "platform/files.h"
#include "tests/support/gzipped.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/server_process.h"

namespace {

using velmora::testing::LoopbackHttpServer;

constexpr std::size_t ROWS = 200'000;
constexpr std::size_t NASDAQ_ROWS = 515'000;
constexpr std::size_t CHART_BARS = 500'000;
constexpr double FIXED_ALLOWANCE_BYTES = 64.0 * 1024 * 1024;

// The dates of `count` days from 1950 on, starting again at 1950 after 2100.
std::vector<velmora::Date> days(std::size_t count) {
  std::vector<velmora::Date> dates;
  dates.reserve(count);
  velmora::Date date = velmora::makeDate(1950, 1, 2);
  for (std::size_t i = 0; i < count; ++i, date = velmora::addDays(date, 1)) {
    if (static_cast<int>(date.year()) > 2100) {
      date = velmora::makeDate(1950, 1, 2);
    }
    dates.push_back(date);
  }
  return dates;
}

// The three hand-placed files of SPY; returns the price file's size.
std::size_t placeQuoteFiles() {
  std::string prices = "Date,Open,High,Low,Close,Adj Close,Volume\n";
  const std::vector<velmora::Date> dates = days(ROWS);
  for (std::size_t i = 0; i < ROWS; ++i) {
    prices += velmora::toIsoString(dates[i]) + ",470.100006,471.200012,468.299988," +
              std::to_string(470 + i % 13) + ".500000,465.250000," + std::to_string(81000000 + i) +
              "\n";
  }
  const std::string folder = ".cache/fetch/yahoo_manual/";
  velmora::writeWithDirs(folder + "SPY.csv", prices);
  velmora::writeWithDirs(folder + "SPY_splits.csv", "Date,Stock Splits\n2000-01-03,2:1\n");
  velmora::writeWithDirs(folder + "SPY_dividends.csv", "Date,Dividends\n2000-01-03,0.5\n");
  return prices.size();
}

// "MM/DD/YYYY", as the Nasdaq service writes dates.
std::string usDate(velmora::Date date) {
  const std::string iso = velmora::toIsoString(date);
  return iso.substr(5, 2) + "/" + iso.substr(8, 2) + "/" + iso.substr(0, 4);
}

// A Nasdaq history document in the service's layout and member order.
std::string nasdaqDocument() {
  std::string rows;
  const std::vector<velmora::Date> dates = days(NASDAQ_ROWS);
  for (std::size_t i = 0; i < NASDAQ_ROWS; ++i) {
    const std::string cents = std::to_string(10 + i % 90);
    rows += std::string(i == 0 ? "" : ",") + R"({"date":")" + usDate(dates[i]) +
            R"(","close":"$4,7)" + std::to_string(i % 10) + "." + cents + R"(","volume":"81,)" +
            std::to_string(100 + i % 900) + R"(,512","open":"$470.)" + cents +
            R"(","high":"$471.)" + cents + R"(","low":"$468.)" + cents + R"("})";
  }
  return R"({"data":{"symbol":"SPY","totalRecords":)" + std::to_string(NASDAQ_ROWS) +
         R"(,"tradesTable":{"asOf":null,"headers":{"date":"Date","close":"Close/Last",)"
         R"("volume":"Volume","open":"Open","high":"High","low":"Low"},"rows":[)" +
         rows +
         R"(]}},"message":null,"status":{"rCode":200,"bCodeMessage":null,)"
         R"("developerMessage":null}})";
}

// A chart document in the chart service's layout, with dividends and splits.
std::string chartDocument() {
  std::string timestamps;
  std::string open;
  std::string high;
  std::string low;
  std::string close;
  std::string adjclose;
  std::string volume;
  const std::vector<velmora::Date> dates = days(CHART_BARS);
  for (std::size_t i = 0; i < CHART_BARS; ++i) {
    const std::string comma = i == 0 ? "" : ",";
    const std::string fraction = std::to_string(1000000000000 + i * 7919 % 999999999999);
    timestamps += comma + std::to_string(velmora::toUnixSeconds(dates[i]) + 14 * 3600 + 1800);
    open += comma + "470." + fraction;
    high += comma + "471." + fraction;
    low += comma + "468." + fraction;
    close += comma + (i % 1000 == 999 ? std::string("null") : "470." + fraction);
    adjclose += comma + "465." + fraction;
    volume += comma + std::to_string(81000000 + i);
  }
  return R"({"chart":{"result":[{"meta":{"currency":"USD","symbol":"SPY","dataGranularity":"1d"},)"
         R"("timestamp":[)" +
         timestamps +
         R"(],"events":{"dividends":{"946909800":{"amount":0.5,"date":946909800}},)"
         R"("splits":{"946909800":{"date":946909800,"numerator":2.0,)"
         R"("denominator":1.0,"splitRatio":"2:1"}}},"indicators":{"quote":[{"open":[)" +
         open + "],\"high\":[" + high + "],\"low\":[" + low + "],\"close\":[" + close +
         "],\"volume\":[" + volume + "]}],\"adjclose\":[{\"adjclose\":[" + adjclose +
         "]}]}}],\"error\":null}}";
}

// Runs market-data on `source`; returns its peak resident memory in bytes.
double runPeakBytes(const std::string& source) {
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    std::FILE* sink = std::freopen("/dev/null", "w", stdout);
    static_cast<void>(sink);
    sink = std::freopen("/dev/null", "w", stderr);
    ::_exit(velmora::testing::execBinary(VELMORA_MARKET_DATA_BINARY,
                                         {"--user", "bench", "--out", "merged.csv", source}));
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("market-data failed");
  }
  return static_cast<double>(usage.ru_maxrss) * 1024;
}

// Runs `source` in a temporary folder prepared by `prepare`, which returns the input's size.
template <typename Prepare>
void measure(benchmark::State& state, const std::string& source, Prepare prepare) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velmora-market-data-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::filesystem::current_path(pattern);
  double inputBytes = 0;
  double peakBytes = 0;
  try {
    inputBytes = static_cast<double>(prepare());
    for (auto _ : state) {
      peakBytes = std::max(peakBytes, runPeakBytes(source));
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(pattern);
  state.counters["input_MB"] = inputBytes / 1e6;
  state.counters["peak_MB"] = peakBytes / 1e6;
  state.counters["goal_MB"] = (10 * inputBytes + FIXED_ALLOWANCE_BYTES) / 1e6;
  state.counters["peak_per_input"] = peakBytes / inputBytes;
  state.counters["peak_per_goal"] = peakBytes / (10 * inputBytes + FIXED_ALLOWANCE_BYTES);
}

void HandPlacedFileOf200000RowsPeakMemory(benchmark::State& state) {
  measure(state, "yahoo_manual:SPY", placeQuoteFiles);
}

// Serves `body` as the answer to every request, with `headers`; the server's base goes to the
// environment variable `baseVariable` for the child.
void measureDownload(benchmark::State& state, const std::string& source,
                     const std::string& baseVariable, const std::string& document, bool gzip) {
  LoopbackHttpServer::Response response{200, {{"Content-Type", "application/json"}}, document};
  if (gzip) {
    response.body = velmora::testing::gzipped(document);
    response.headers.emplace_back("Content-Encoding", "gzip");
  }
  LoopbackHttpServer server([&response](const LoopbackHttpServer::Request&) { return response; });
  ::setenv(baseVariable.c_str(), server.base().c_str(), 1);
  measure(state, source, [&document] { return document.size(); });
  ::unsetenv(baseVariable.c_str());
}

void NasdaqDocumentOf58MBPeakMemory(benchmark::State& state) {
  measureDownload(state, "nasdaq:SPY:1950-01-02:2024-12-31", "VELMORA_NASDAQ_BASE",
                  nasdaqDocument(), false);
}

void ChartDocumentOf60MBPeakMemory(benchmark::State& state) {
  measureDownload(state, "yahoo:SPY:1950-01-02:2024-12-31", "VELMORA_YAHOO_BASE", chartDocument(),
                  true);
}

}  // namespace

BENCHMARK(HandPlacedFileOf200000RowsPeakMemory)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(NasdaqDocumentOf58MBPeakMemory)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(ChartDocumentOf60MBPeakMemory)->Unit(benchmark::kSecond)->Iterations(2);
