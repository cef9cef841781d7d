// The portfolio view's sixteen exporter calls and the correlation view, over three accounts of
// a 500-day run holding every ticker of the synthetic market: as documents written by the JSON
// writer, and as the answers' text written straight from the accounts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "backtest/algorithms.h"
#include "backtest/engine.h"
#include "backtest/json_exporters.h"
#include "platform/dates.h"
#include "platform/work_pool.h"
#include "profile/synthetic_market.h"
#include "web/routes/portfolio_answers.h"

namespace {

// The number of days each account's run covers. It is also passed as the last argument of
// JSON_CorrelationMatrix.
constexpr int DAYS = 500;
// Each account enters a position in each of these tickers at the start of its run.
const std::array<const char*, 10> TICKERS{"FMI",  "GOLD", "OIL",  "METL", "AGRI",
                                          "TEKA", "TEKB", "INDU", "UTIL", "ENER"};

// Generates the market cache once in a temporary folder and runs three identically built accounts
// over it. The folder is removed when the object is destroyed.
class Workspace {
 public:
  Workspace() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      m_folder = pattern;
    }
    const std::string csv = m_folder + "/ssot.csv";
    velmora::generateFantasyCSV(csv, DAYS);
    for (auto& account : m_accounts) {
      // All three accounts use the same cache and database path. Each one is fully run before the
      // next is created.
      account = std::make_unique<velmora::Engine>(csv, m_folder + "/prices.db");
      run(*account);
    }
  }
  ~Workspace() { std::filesystem::remove_all(m_folder); }

  velmora::Engine& account(std::size_t i) { return *m_accounts[i]; }

 private:
  static void run(velmora::Engine& account) {
    // Each account starts at 2018-01-01, enters its positions, then advances DAYS − 1 = 499 times,
    // so its history covers 500 days.
    account.Refresh(100000, velmora::makeDate(2018, 1, 1));
    for (const char* ticker : TICKERS) {
      account.PositionEntry(ticker, 10, velmora::PriceMode::Exact, velmora::Logger_t::off);
    }
    for (int day = 1; day < DAYS; ++day) {
      account.IncrementDate();
    }
  }

  std::string m_folder;
  std::array<std::unique_ptr<velmora::Engine>, 3> m_accounts;
};

Workspace& workspace() {
  // Built on the first benchmark that asks for it and shared by all of them, so the costly setup
  // runs once per program.
  static Workspace instance;
  return instance;
}

void PortfolioView(benchmark::State& state) {
  velmora::Engine& portfolio = workspace().account(0);
  velmora::Engine& benchmarkAccount = workspace().account(1);
  velmora::Engine& rebalance = workspace().account(2);
  for (auto _ : state) {
    // The sixteen exporter results are gathered into one object and serialized, so the timing
    // covers both building and writing the document.
    velmora::Json answer = velmora::Json::object();
    answer["open"] = velmora::JSON_Equity(portfolio, 2);
    answer["high"] = velmora::JSON_Equity(portfolio, 3);
    answer["low"] = velmora::JSON_Equity(portfolio, 4);
    answer["close"] = velmora::JSON_Equity(portfolio, 5);
    answer["percentage_portfolio"] = velmora::JSON_Percentage(portfolio, 5);
    answer["percentage_benchmark"] = velmora::JSON_Percentage(benchmarkAccount, 5);
    answer["percentage_rebalance"] = velmora::JSON_Percentage(rebalance, 5);
    answer["portfolio_snapshot"] = velmora::JSON_PositionSnapshotAllocation(portfolio, 5);
    answer["rebalance_snapshot"] = velmora::JSON_PositionSnapshotAllocation(rebalance, 5);
    answer["cash"] = velmora::JSON_Cash(portfolio);
    answer["daily_returns_portfolio"] = velmora::JSON_DailyReturns(portfolio, 5);
    answer["daily_returns_benchmark"] = velmora::JSON_DailyReturns(benchmarkAccount, 5);
    answer["daily_returns_rebalance"] = velmora::JSON_DailyReturns(rebalance, 5);
    answer["dividend"] = velmora::JSON_Dividend(portfolio);
    answer["allocation_evolution_portfolio"] = velmora::JSON_AllocationEvolution(portfolio, 5);
    answer["allocation_evolution_rebalance"] = velmora::JSON_AllocationEvolution(rebalance, 5);
    benchmark::DoNotOptimize(velmora::toJsonText(answer));
  }
}
BENCHMARK(PortfolioView)->Unit(benchmark::kMillisecond);

// The same answer written straight to text, as the route writes it.
void PortfolioViewText(benchmark::State& state) {
  velmora::Engine& portfolio = workspace().account(0);
  velmora::Engine& benchmarkAccount = workspace().account(1);
  velmora::Engine& rebalance = workspace().account(2);
  for (auto _ : state) {
    // Writes the same answer as text directly from the three accounts. The empty braces pass a
    // default-constructed last argument.
    benchmark::DoNotOptimize(velmora::portfolioAnswer(portfolio, benchmarkAccount, rebalance, {}));
  }
}
BENCHMARK(PortfolioViewText)->Unit(benchmark::kMillisecond);

void CorrelationView(benchmark::State& state) {
  velmora::Engine& portfolio = workspace().account(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        velmora::toJsonText(velmora::JSON_CorrelationMatrix(portfolio, 5, DAYS)));
  }
}
BENCHMARK(CorrelationView)->Unit(benchmark::kMillisecond);

void CorrelationViewText(benchmark::State& state) {
  velmora::Engine& portfolio = workspace().account(0);
  for (auto _ : state) {
    // The text version receives the machine's thread count from hardwareThreads().
    benchmark::DoNotOptimize(velmora::correlationAnswer(portfolio, velmora::hardwareThreads()));
  }
}
BENCHMARK(CorrelationViewText)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The price store's share: one exact lookup per ticker and day, as the daily-returns,
// allocation and snapshot exporters each make.
void ExactLookupsOfTheRun(benchmark::State& state) {
  // Each iteration makes 500 days × 10 tickers = 5,000 exact lookups over calendar days from
  // 2018-01-01, isolating the price store's share of the exporters' cost.
  velmora::Engine& portfolio = workspace().account(0);
  const velmora::Date first = velmora::makeDate(2018, 1, 1);
  for (auto _ : state) {
    for (int day = 0; day < DAYS; ++day) {
      for (const char* ticker : TICKERS) {
        benchmark::DoNotOptimize(
            portfolio.GetPrice(ticker, velmora::addDays(first, day), 5, velmora::PriceMode::Exact));
      }
    }
  }
}
BENCHMARK(ExactLookupsOfTheRun)->Unit(benchmark::kMillisecond);

}  // namespace
