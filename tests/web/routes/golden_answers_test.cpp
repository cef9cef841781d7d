// The portfolio, positions and correlation answers of fixed workspaces, compared byte for byte
// with stored copies. VELMORA_WRITE_GOLDEN=1 in the environment rewrites the copies instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/event_journal.h"
#include "backtest/json_exporters.h"
#include "math/optimization.h"
#include "platform/common.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/random.h"
#include "platform/text_list.h"
#include "runtime/context_profiles.h"
#include "runtime/user_context.h"
#include "tests/support/cache_tree.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/temp_dir.h"
#include "web/routes/portfolio_answers.h"
#include "web/routes/research_analytics.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t SEED = 20240611;

const fs::path GOLDEN_DIR = fs::path(VELMORA_TEST_DATA_DIR) / "golden";

bool rewritingGoldenCopies() {
  const char* flag = std::getenv("VELMORA_WRITE_GOLDEN");
  return flag != nullptr && std::string_view(flag) == "1";
}

// Where two texts first differ, with a little of each around it.
std::string firstDifference(std::string_view expected, std::string_view actual) {
  const auto [atExpected, atActual] =
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const std::size_t offset = static_cast<std::size_t>(atExpected - expected.begin());
  const std::size_t from = offset < 60 ? 0 : offset - 60;
  return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(actual.size()) +
         ", first difference at byte " + std::to_string(offset) + "\n  stored:  ..." +
         std::string(expected.substr(from, 120)) + "\n  current: ..." +
         std::string(actual.substr(from, 120));
}

void expectGolden(const std::string& fileName, const std::string& answer) {
  const fs::path path = GOLDEN_DIR / fileName;
  if (rewritingGoldenCopies()) {
    writeWithDirs(path.string(), answer);
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path;
  const std::string stored = readWholeFile(path.string());
  EXPECT_TRUE(stored == answer) << fileName << ": " << firstDifference(stored, answer);
}

// The answers as documents, put together from the exporters' document forms as the routes once
// wrote them; the routes' text must be the writer's text of these.
Json portfolioDocument(const UserContext& context) {
  const Engine& portfolio = *context.m_portfolio;
  const Engine& benchmark = *context.m_benchmark;
  const Engine& rebalance = *context.m_rebalance;
  Json answer = Json::object();
  answer["open"] = JSON_Equity(portfolio, price_column::OPEN);
  answer["high"] = JSON_Equity(portfolio, price_column::HIGH);
  answer["low"] = JSON_Equity(portfolio, price_column::LOW);
  answer["close"] = JSON_Equity(portfolio, price_column::CLOSE);
  answer["percentage_portfolio"] = JSON_Percentage(portfolio, price_column::CLOSE);
  answer["percentage_benchmark"] = JSON_Percentage(benchmark, price_column::CLOSE);
  answer["percentage_rebalance"] = JSON_Percentage(rebalance, price_column::CLOSE);
  answer["portfolio_snapshot"] = JSON_PositionSnapshotAllocation(portfolio, price_column::CLOSE);
  answer["rebalance_snapshot"] = JSON_PositionSnapshotAllocation(rebalance, price_column::CLOSE);
  answer["quorl_scores"] = QuorlScoresToJSON(*context.m_quorlScores);
  answer["cash"] = JSON_Cash(portfolio);
  answer["daily_returns_portfolio"] = JSON_DailyReturns(portfolio, price_column::CLOSE);
  answer["daily_returns_benchmark"] = JSON_DailyReturns(benchmark, price_column::CLOSE);
  answer["daily_returns_rebalance"] = JSON_DailyReturns(rebalance, price_column::CLOSE);
  answer["dividend"] = JSON_Dividend(portfolio);
  answer["allocation_evolution_portfolio"] =
      JSON_AllocationEvolution(portfolio, price_column::CLOSE);
  answer["allocation_evolution_rebalance"] =
      JSON_AllocationEvolution(rebalance, price_column::CLOSE);
  return answer;
}

Json positionsDocument(const UserContext& context) {
  const EventJournal& journal = context.m_portfolio->GetJournal();
  Json answer = Json::object();
  Json positions = Json::array();
  for (const Event& event : journal.Events()) {
    positions.push_back(EventToJSON(event));
    answer[event.asset] = cachedRowsJson(findCachedSymbol(*context.m_allData, event.asset).value());
  }
  const EventAnalytics statistics = journal.GenerateAnalytics();
  answer["positions"] = std::move(positions);
  answer["kelly"] = "Not implemented";
  answer["open_positions"] = statistics.open;
  answer["closed_trades"] = statistics.wins + statistics.losses;
  answer["winning_trades"] = statistics.wins;
  answer["losing_trades"] = statistics.losses;
  answer["average_win"] = statistics.averageWin;
  answer["average_loss"] = statistics.averageLoss;
  answer["total_win"] = statistics.totalWin;
  answer["total_loss"] = statistics.totalLoss;
  answer["average_holding_days"] = statistics.averageHoldingDays;
  return answer;
}

Json correlationDocument(const UserContext& context) {
  const Engine& portfolio = *context.m_portfolio;
  return JSON_CorrelationMatrix(portfolio, price_column::CLOSE,
                                static_cast<std::int32_t>(portfolio.GetBuffer().Epoch()));
}

// The answers of a workspace after its rerun, as the routes write them, each also compared with
// the writer's text of its document.
void expectGoldenAnswers(const UserContext& context, const std::string& caseName) {
  ASSERT_TRUE(context.m_portfolio && context.m_benchmark && context.m_rebalance);
  std::string portfolio;
  std::string positions;
  std::string correlation;
  std::string correlationOnThreads;
  std::string portfolioFromDocument;
  std::string positionsFromDocument;
  std::string correlationFromDocument;
  testing::capturedStdout([&] {
    portfolio = portfolioAnswer(*context.m_portfolio, *context.m_benchmark, *context.m_rebalance,
                                *context.m_quorlScores);
    positions = positionsAnswer(context.m_portfolio->GetJournal(), *context.m_allData);
    correlation = correlationAnswer(*context.m_portfolio, 1);
    correlationOnThreads = correlationAnswer(*context.m_portfolio, 6);
    portfolioFromDocument = toJsonText(portfolioDocument(context));
    positionsFromDocument = toJsonText(positionsDocument(context));
    correlationFromDocument = toJsonText(correlationDocument(context));
  });
  EXPECT_TRUE(portfolio == portfolioFromDocument)
      << caseName << " portfolio: " << firstDifference(portfolioFromDocument, portfolio);
  EXPECT_TRUE(positions == positionsFromDocument)
      << caseName << " positions: " << firstDifference(positionsFromDocument, positions);
  EXPECT_TRUE(correlation == correlationFromDocument)
      << caseName << " correlation: " << firstDifference(correlationFromDocument, correlation);
  EXPECT_TRUE(correlationOnThreads == correlation)
      << caseName
      << " correlation on 6 threads: " << firstDifference(correlation, correlationOnThreads);
  expectGolden(caseName + "_portfolio.json", portfolio);
  expectGolden(caseName + "_positions.json", positions);
  expectGolden(caseName + "_correlation.json", correlation);
}

// The text of an answer, or "error: " and the message of its failure.
std::string answerOrError(const std::function<Json()>& build) {
  try {
    return toJsonText(build());
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

// The research answer as the route builds it, for one triple of symbols.
Json researchView(const CachedPrices& allData, const std::string& sym1, const std::string& sym2,
                  const std::string& sym3) {
  const BaselineSeries baseline = readBaseline(allData, sym1);
  if (baseline.dates.empty()) {
    return Json{{"error", "No baseline data found"}};
  }
  return researchAnswer(baseline, sym2, getAlignedClose(allData, sym2, baseline.dates), sym3,
                        getAlignedClose(allData, sym3, baseline.dates));
}

// The views read from the cache tree, one line each: the watchlist, then for the first
// `symbolCount` symbols the analytics and the research view against the next two symbols.
std::string cacheViewTexts(const UserContext& context, std::size_t symbolCount) {
  const CachedPrices& tree = *context.m_allData;
  TextList symbols = context.m_symbols;
  symbols.push_back("MISSING");
  std::string text =
      "watchlist: " + answerOrError([&] { return watchlistAnswer(tree, symbols); }) + "\n";
  for (std::size_t i = 0; i < std::min(symbolCount, symbols.size()); ++i) {
    const std::string symbol(symbols[i]);
    text += "analytics " + symbol + ": " + answerOrError([&] {
              const std::optional<CachedSymbolRows> rows = findCachedSymbol(tree, symbol);
              if (!rows) {
                return Json{{"error", "unknown symbol"}};
              }
              return symbolAnalyticsAnswer(symbol, *rows);
            }) +
            "\n";
    const std::string sym2(symbols[(i + 1) % symbols.size()]);
    const std::string sym3(symbols[(i + 2) % symbols.size()]);
    text += "research " + symbol + ": " +
            answerOrError([&] { return researchView(tree, symbol, sym2, sym3); }) + "\n";
  }
  return text;
}

// A price cache with cells of every awkward kind: quoted, with commas and quotes inside, empty,
// "nan", "null", long, non-ASCII, dates of other forms, duplicated days, a symbol that starts
// late, a symbol met in two runs and an empty symbol.
std::string awkwardPriceCache() {
  const auto row = [](std::string& text, const std::string& symbol, const std::string& date,
                      const std::string& open, const std::string& close, const std::string& volume,
                      const std::string& dividend, const std::string& split,
                      const std::string& adjclose) {
    text += symbol + "," + date + "," + open + "," + close + ",0.5," + close + "," + volume + "," +
            dividend + "," + split + ",9,9,9," + adjclose + ",9\n";
  };
  std::string early;
  std::string late;
  Date day = makeDate(2020, 1, 1);
  for (int d = 0; d < 260; ++d) {
    const std::string date = toIsoString(day);
    const double close = 10.0 + (d % 17) * 0.37 - (d % 5) * 0.11;
    char number[64];
    std::snprintf(number, sizeof number, d % 3 == 0 ? "%.4f" : "%.18g", close);
    const std::string closeText = d == 40 ? "nan" : d == 41 ? "null" : d == 42 ? "-0" : number;
    row(early, "LONG", date, d % 7 == 0 ? "1e2" : "0.0050", closeText, d % 11 == 0 ? "" : "100003",
        d % 13 == 0 ? "\"0,25\"" : "0", d == 5 ? "\xc3\xa9t\xc3\xa9" : "1",
        d == 7   ? std::string(300, '7')
        : d == 8 ? "\"say \"\"hi\"\"\""
                 : "007");
    if (d % 50 == 9) {
      row(early, "LONG", date, "1", "12.5", "1", "0", "1", "12.5");  // the same day again
    }
    if (d >= 100) {
      row(late, "LATE", d == 120 ? "\"2020-4-5\"" : date, "2", d % 4 == 0 ? "+3.25" : "3.25", "7",
          "0", "1", " 3.25 ");
    }
    day = addDays(day, 1);
  }
  std::string text = early + late;
  row(text, "SHORT", "2020-01-01", "1", "2", "3", "0", "1", "2");
  row(text, "SHORT", "2020-01-02", "1", "null", "3", "0", "1", "2");
  row(text, "", "2020-01-01", "1", "4", "3", "0", "1", "4");
  row(text, "SHORT", "2020-01-03", "1", "5", "3", "0", "1", "5");
  return text;
}

bool isWeekend(Date date) {
  const std::chrono::weekday weekday{std::chrono::sys_days{date}};
  return weekday == std::chrono::Saturday || weekday == std::chrono::Sunday;
}

// Rows on weekdays but holidays through 2019: AAA all year, BBB with a quarterly dividend,
// LATE from May on, GAP pausing for three weeks in July, GONE ending with November.
std::string weekdayPriceCache() {
  const std::vector<std::string> holidays = {"2019-01-01", "2019-05-27", "2019-07-04", "2019-11-28",
                                             "2019-12-25"};
  std::string text;
  char line[256];
  for (const std::string symbol : {"AAA", "BBB", "LATE", "GAP", "GONE"}) {
    int t = 0;
    for (Date date = makeDate(2019, 1, 1); date <= makeDate(2019, 12, 31);
         date = addDays(date, 1), ++t) {
      const std::string iso = toIsoString(date);
      const bool paused = symbol == "GAP" && iso >= "2019-07-08" && iso <= "2019-07-26";
      if (isWeekend(date) || std::find(holidays.begin(), holidays.end(), iso) != holidays.end() ||
          paused || (symbol == "LATE" && iso < "2019-05-01") ||
          (symbol == "GONE" && iso > "2019-11-29")) {
        continue;
      }
      const double close = 20.0 + static_cast<double>(symbol.size()) * 7 +
                           5 * std::sin(t / (9.0 + static_cast<double>(symbol[0] % 7))) + t * 0.01;
      const bool paysDividend = symbol == "BBB" && static_cast<unsigned>(date.day()) == 15 &&
                                static_cast<unsigned>(date.month()) % 3 == 0;
      std::snprintf(
          line, sizeof line, "%s,%s,%.4f,%.4f,%.4f,%.4f,1000,%.4f,1,%.4f,%.4f,%.4f,%.4f,1000\n",
          symbol.c_str(), iso.c_str(), close * 0.99, close * 1.01, close * 0.98, close,
          paysDividend ? close * 0.03 : 0.0, close * 0.99, close * 1.01, close * 0.98, close);
      text += line;
    }
  }
  return text;
}

// The default profile over most of 2019 on the weekday cache: buys before LATE has rows, a sale
// of GONE after its last row, a deposit, and the score run over four of the symbols.
std::string weekdayProfile(const std::string& universeMode) {
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  profile["backtest_begin"] = "2019-02-01";
  profile["backtest_end"] = "2019-12-31";
  profile["benchmark"] = "BBB";
  profile["portfolio_schedule"]["asset_schedule"] =
      Json::array({Json{{"assets", "AAA,20,BBB,30,LATE,5"}, {"date", "2019-02-01"}},
                   Json{{"assets", "GAP,10,GONE,10"}, {"date", "2019-04-01"}},
                   Json{{"assets", "LATE,8"}, {"date", "2019-06-03"}},
                   Json{{"assets", "GONE,-10,BBB,-10,CASH,500"}, {"date", "2019-12-02"}}});
  profile["quorl_parameters"]["assets"] = "AAA,BBB,GAP,LATE";
  profile["quorl_parameters"]["rebalance_days"] = 7;
  profile["quorl_parameters"]["top_n_assets"] = 2;
  profile["quorl_parameters"]["universe_mode"] = universeMode;
  return profile.dump(2);
}

// A profile whose accounts never buy: every symbol it names is missing from the cache.
std::string emptyAccountsProfile() {
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  profile["backtest_begin"] = "2019-02-01";
  profile["backtest_end"] = "2019-04-30";
  profile["benchmark"] = "NOPE";
  profile["portfolio_schedule"]["asset_schedule"] =
      Json::array({Json{{"assets", "NOPE,5"}, {"date", "2019-02-04"}}});
  profile["quorl_parameters"]["assets"] = "NOPE,NADA";
  return profile.dump(2);
}

// The awkward cache run over its first months.
std::string awkwardProfile() {
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  profile["backtest_begin"] = "2020-01-02";
  profile["backtest_end"] = "2020-08-31";
  profile["benchmark"] = "LONG";
  profile["portfolio_schedule"]["asset_schedule"] =
      Json::array({Json{{"assets", "LONG,50,SHORT,3"}, {"date", "2020-01-02"}},
                   Json{{"assets", "LATE,10"}, {"date", "2020-04-20"}}});
  profile["quorl_parameters"]["assets"] = "LONG,LATE";
  return profile.dump(2);
}

class GoldenAnswers : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    random_testing::seedThreadDefaultGenerator(SEED);
    random_testing::seedLocalGenerators(SEED);
  }
  void TearDown() override {
    random_testing::seedLocalGenerators(std::nullopt);
    TempDirTest::TearDown();
  }
};

TEST_F(GoldenAnswers, SeededWorkspace) {
  UserContext context("ctx_70EA1983", "golden");
  testing::capturedStdout([&] {
    seedContext(context);
    rerunContext(context);
  });
  expectGoldenAnswers(context, "seeded");
}

TEST_F(GoldenAnswers, SeededCacheViews) {
  UserContext context("ctx_70EA1983", "golden");
  testing::capturedStdout([&] {
    seedContext(context);
    context.LoadCacheAsJson();
  });
  expectGolden("seeded_cache_views.txt", cacheViewTexts(context, 2));
}

TEST_F(GoldenAnswers, AwkwardCacheViews) {
  UserContext context("ctx_70EA1983", "golden");
  writeWithDirs(context.m_cachePath, awkwardPriceCache());
  testing::capturedStdout([&] { context.LoadCacheAsJson(); });
  expectGolden("awkward_cache_tree.json", toJsonText(testing::cacheTreeJson(*context.m_allData)));
  expectGolden("awkward_cache_views.txt", cacheViewTexts(context, context.m_symbols.size() + 1));
}

// A workspace of the given files after its rerun.
void expectGoldenAnswersOf(const std::string& cache, const std::string& profile,
                           const std::string& caseName) {
  UserContext context("ctx_70EA1983", "golden");
  writeWithDirs(context.m_cachePath, cache);
  writeWithDirs(context.m_cacheMetaPath, profile);
  testing::capturedStdout([&] { rerunContext(context); });
  expectGoldenAnswers(context, caseName);
}

TEST_F(GoldenAnswers, WeekdayWorkspace) {
  expectGoldenAnswersOf(weekdayPriceCache(), weekdayProfile("fixed"), "weekday");
}

// The figures of the weekday answers that a dividend moves, worked out from the cache rows: the
// schedule holds 20 AAA and 30 BBB from 2019-02-01 on, and BBB pays 3 % of its close on 03-15.
TEST_F(GoldenAnswers, WeekdayPortfolioTakesTheDividendOnItsExDate) {
  UserContext context("ctx_70EA1983", "golden");
  writeWithDirs(context.m_cachePath, weekdayPriceCache());
  writeWithDirs(context.m_cacheMetaPath, weekdayProfile("fixed"));
  testing::capturedStdout([&] { rerunContext(context); });
  ASSERT_TRUE(context.m_portfolio);
  const Engine& portfolio = *context.m_portfolio;
  const auto close = [&](const std::string& symbol, Date date) {
    return portfolio.GetPrice(symbol, date, price_column::CLOSE, PriceMode::Exact);
  };
  const Date start = makeDate(2019, 2, 1);
  const Date before = makeDate(2019, 3, 14);
  const Date exDate = makeDate(2019, 3, 15);
  const double cash = 10000 - 20 * close("AAA", start) - 30 * close("BBB", start);
  const double dividend =
      30 * portfolio.GetPrice("BBB", exDate, price_column::DIVIDEND, PriceMode::Exact);
  ASSERT_GT(dividend, 0);
  const Buffer& ledger = portfolio.GetBuffer();
  const auto dividendOn = [&](Date date) {
    const auto epoch = static_cast<std::uint64_t>(
        (std::chrono::sys_days{date} - std::chrono::sys_days{start}).count());
    return ledger.History("Dividend", epoch, 1)[0];
  };
  EXPECT_EQ(dividendOn(before), 0.0);
  EXPECT_EQ(dividendOn(exDate), dividend);
  // The LATE order of 02-01 is refused (LATE lists in May), so AAA and BBB are all it holds.
  EXPECT_NEAR(portfolio.GetEquity(before, price_column::CLOSE),
              cash + 20 * close("AAA", before) + 30 * close("BBB", before), 1e-9);
  EXPECT_NEAR(portfolio.GetEquity(exDate, price_column::CLOSE),
              cash + dividend + 20 * close("AAA", exDate) + 30 * close("BBB", exDate), 1e-9);
}

// The score account's units, worked out from its ledger and the cache rows: on each buy day D,
// what it can spend is the cash of D - 1 plus each holding with a close on D at that close (the
// cash its sales leave), and each unit is weight x 98 % of that / the close, the weights the
// softmax of the day's scores. The golden figures of that account follow from these units.
void expectScoreUnitsWorkedOut(const UserContext& context) {
  ASSERT_TRUE(context.m_rebalance && context.m_quorlScores);
  const Engine& account = *context.m_rebalance;
  const Buffer& ledger = account.GetBuffer();
  const std::optional<QUORLParams> params = context.m_profile.QUORLParameters();
  ASSERT_TRUE(params);
  const Date start = fromUnixSeconds(static_cast<std::int64_t>(ledger.GetTimestamp(0)));
  const auto epochOf = [&](Date date) {
    return static_cast<std::uint64_t>(
        (std::chrono::sys_days{date} - std::chrono::sys_days{start}).count());
  };
  const auto closeOn = [&](const std::string& symbol, Date date) {
    return account.GetPrice(symbol, date, price_column::CLOSE, PriceMode::Exact);
  };
  const std::vector<Event>& buys = account.GetJournal().Events();
  std::size_t next = 0;
  int days = 0;
  for (const QuorlScoreSnapshot& snapshot : *context.m_quorlScores) {
    if (next == buys.size() || parseIsoDate(buys[next].date) != snapshot.date) {
      continue;
    }
    const std::uint64_t before = epochOf(snapshot.date) - 1;
    double spendable = ledger.History("Cash", before, 1)[0];
    for (std::uint64_t row = 0; row < ledger.Names().size(); ++row) {
      const std::string& name = ledger.Names()[row];
      const double held = ledger.Value(row, before);
      const double close = isAccountEntity(name) ? NAN : closeOn(name, snapshot.date);
      if (held > 0 && std::isfinite(close) && close > 0) {
        spendable += close * held;
      }
    }
    const std::vector<double> weights = compute_softmax(snapshot.scores, params->beta);
    for (std::size_t i = 0; i < snapshot.assets.size(); ++i, ++next) {
      ASSERT_LT(next, buys.size());
      const Event& buy = buys[next];
      ASSERT_EQ(buy.asset, snapshot.assets[i]) << buy.date;
      const double close = closeOn(buy.asset, snapshot.date);
      EXPECT_EQ(buy.price, close) << buy.date << " " << buy.asset;
      EXPECT_EQ(buy.quantity, weights[i] * (spendable * 0.98) / close)
          << buy.date << " " << buy.asset;
    }
    ++days;
  }
  EXPECT_EQ(next, buys.size());
  EXPECT_GT(days, 10);
}

TEST_F(GoldenAnswers, WeekdayScoreUnitsAreEachWeightOfTheCashTheSalesLeaveOverTheClose) {
  UserContext context("ctx_70EA1983", "golden");
  writeWithDirs(context.m_cachePath, weekdayPriceCache());
  writeWithDirs(context.m_cacheMetaPath, weekdayProfile("fixed"));
  testing::capturedStdout([&] { rerunContext(context); });
  expectScoreUnitsWorkedOut(context);
}

TEST_F(GoldenAnswers, SeededScoreUnitsAreEachWeightOfTheCashTheSalesLeaveOverTheClose) {
  UserContext context("ctx_70EA1983", "golden");
  testing::capturedStdout([&] {
    seedContext(context);
    rerunContext(context);
  });
  expectScoreUnitsWorkedOut(context);
}

TEST_F(GoldenAnswers, WeekdayWorkspaceInRankedMode) {
  expectGoldenAnswersOf(weekdayPriceCache(), weekdayProfile("ranked"), "weekday_ranked");
}

// The figures of the ranked weekday answers that GONE's last row (2019-11-29) moves: the score
// account holds GONE then, and the first rebalance after it, on 12-06, sells it at that day's
// close and spends the money with the rest: nothing is left in cash, the weights stay as before.
TEST_F(GoldenAnswers, WeekdayRankedScoreRunSellsAnEndedSymbolAtItsLastCloseAndSpendsTheMoney) {
  UserContext context("ctx_70EA1983", "golden");
  writeWithDirs(context.m_cachePath, weekdayPriceCache());
  writeWithDirs(context.m_cacheMetaPath, weekdayProfile("ranked"));
  testing::capturedStdout([&] { rerunContext(context); });
  ASSERT_TRUE(context.m_rebalance);
  const Engine& account = *context.m_rebalance;
  const Date lastRow = makeDate(2019, 11, 29);
  const Date before = makeDate(2019, 12, 5);
  const Date sold = makeDate(2019, 12, 6);
  const Buffer& ledger = account.GetBuffer();
  const auto valueOn = [&](const std::string& name, Date date) {
    const auto epoch = static_cast<std::uint64_t>(
        (std::chrono::sys_days{date} - std::chrono::sys_days{makeDate(2019, 2, 1)}).count());
    return ledger.History(name, epoch, 1)[0];
  };
  const auto close = [&](const std::string& symbol, Date date) {
    return account.GetPrice(symbol, date, price_column::CLOSE, PriceMode::Exact);
  };
  const double gone = valueOn("GONE", before);
  ASSERT_GT(gone, 0);
  std::vector<std::pair<std::string, double>> sales;
  for (const Event& event : account.GetJournal().Events()) {
    for (const Match& match : event.sellMatches) {
      if (event.asset == "GONE" && match.sellDate > "2019-11-29") {
        sales.emplace_back(match.sellDate, match.sellPrice);
      }
    }
  }
  // GONE closes at 20 + 4 x 7 + 5 sin(t / 10) + t / 100 on day t of 2019 (11-29 is day 332),
  // written with four decimals.
  const double lastClose = 48 + 5 * std::sin(33.2) + 3.32;
  EXPECT_NEAR(close("GONE", lastRow), lastClose, 5e-5);
  EXPECT_EQ(sales,
            (std::vector<std::pair<std::string, double>>{{"2019-12-06", close("GONE", lastRow)}}));
  EXPECT_EQ(valueOn("GONE", sold), 0);
  // The equity carries on from the day before with GONE at its last close, and all of it but
  // the dividends received is invested again.
  double equity =
      valueOn("Cash", before) + valueOn("Dividend", sold) + gone * close("GONE", lastRow);
  for (const std::string symbol : {"AAA", "BBB", "LATE", "GAP"}) {
    const double held = valueOn(symbol, before);
    equity += held > 0 ? held * close(symbol, sold) : 0.0;
  }
  EXPECT_NEAR(account.GetEquity(sold, price_column::CLOSE), equity, 1e-9 * equity);
  EXPECT_NEAR(valueOn("Cash", sold), 0, 1e-9 * equity);
}

TEST_F(GoldenAnswers, WorkspaceWhoseAccountsNeverBuy) {
  expectGoldenAnswersOf(weekdayPriceCache(), emptyAccountsProfile(), "empty_accounts");
}

TEST_F(GoldenAnswers, AwkwardWorkspace) {
  expectGoldenAnswersOf(awkwardPriceCache(), awkwardProfile(), "awkward");
}

// The figures of the awkward answers that its closes of NaN, null and -0 (2020-02-10 to 02-12)
// move: the portfolio holds the 50 LONG bought at 10.26 on 01-02 and is valued at 11.15, the close
// of 02-08, the last one stored before them (02-09's row has a dividend that does not read).
TEST_F(GoldenAnswers, AwkwardPortfolioIsValuedAtTheLastUsableClose) {
  UserContext context("ctx_70EA1983", "golden");
  writeWithDirs(context.m_cachePath, awkwardPriceCache());
  writeWithDirs(context.m_cacheMetaPath, awkwardProfile());
  testing::capturedStdout([&] { rerunContext(context); });
  ASSERT_TRUE(context.m_portfolio);
  const double cash = 10000 - 50 * 10.26;
  for (int day = 8; day <= 12; ++day) {
    EXPECT_NEAR(context.m_portfolio->GetEquity(makeDate(2020, 2, day), price_column::CLOSE),
                cash + 50 * 11.15, 1e-9)
        << day;
  }
}

// The figures of the awkward answers that LONG's row of 2020-04-20 moves: rows with an empty
// volume (every 11th day) give no close, so the score run's risk-free symbol LONG has none on
// that rebalance day. It keeps its score of 0.5 and stays held, valued at 12.15 (04-19); LATE,
// at 3.25 since it listed, scores 0.4 (constant closes give signals of 0) and gets its weight
// 1 / (1 + e^(10 x 0.1)) of 98 % of what can be spent; LONG's weight stays in cash.
TEST_F(GoldenAnswers, AwkwardScoreRunKeepsTheRiskFreeWeightInCashWhileItHasNoClose) {
  UserContext context("ctx_70EA1983", "golden");
  writeWithDirs(context.m_cachePath, awkwardPriceCache());
  writeWithDirs(context.m_cacheMetaPath, awkwardProfile());
  testing::capturedStdout([&] { rerunContext(context); });
  ASSERT_TRUE(context.m_rebalance);
  const Engine& account = *context.m_rebalance;
  const Date today = makeDate(2020, 4, 20);
  const Date before = makeDate(2020, 4, 19);
  const Buffer& ledger = account.GetBuffer();
  const auto valueOn = [&](const std::string& name, Date date) {
    const auto epoch = static_cast<std::uint64_t>(
        (std::chrono::sys_days{date} - std::chrono::sys_days{makeDate(2020, 1, 2)}).count());
    return ledger.History(name, epoch, 1)[0];
  };
  EXPECT_TRUE(std::isnan(account.GetPrice("LONG", today, price_column::CLOSE, PriceMode::Exact)));

  const QuorlScoreSnapshot* snapshot = nullptr;
  for (const QuorlScoreSnapshot& one : *context.m_quorlScores) {
    snapshot = one.date == today ? &one : snapshot;
  }
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->assets, (std::vector<std::string>{"LONG", "LATE"}));
  ASSERT_EQ(snapshot->scores.size(), 2u);
  EXPECT_EQ(snapshot->scores[0], 0.5);
  EXPECT_NEAR(snapshot->scores[1], 0.4, 1e-12);

  const double longUnits = valueOn("LONG", before);
  EXPECT_EQ(valueOn("LONG", today), longUnits);
  const double lateBefore = valueOn("LATE", before);
  const double spendable = valueOn("Cash", before) + (lateBefore > 0 ? lateBefore * 3.25 : 0.0);
  EXPECT_NEAR(account.GetEquity(today, price_column::CLOSE) - valueOn("Dividend", today),
              spendable + longUnits * 12.15, 1e-9);
  const double lateWeight = 1 / (1 + std::exp(10 * (0.5 - snapshot->scores[1])));
  EXPECT_NEAR(lateWeight, 1 / (1 + std::exp(1.0)), 1e-10);
  EXPECT_NEAR(valueOn("LATE", today), 0.98 * spendable * lateWeight / 3.25, 1e-9);
  EXPECT_NEAR(valueOn("Cash", today), spendable * (1 - 0.98 * lateWeight), 1e-9);
}

// The ranked form invests the whole equity, so its last order of a rebalance must not be
// refused for a rounding step.
TEST_F(GoldenAnswers, SeededWorkspaceInRankedModeRefusesNoOrder) {
  UserContext context("ctx_70EA1983", "golden");
  const std::string output = testing::capturedStdout([&] {
    seedContext(context);
    Json profile = parseJson(readWholeFile(context.m_cacheMetaPath));
    profile["quorl_parameters"]["universe_mode"] = "ranked";
    writeWithDirs(context.m_cacheMetaPath, profile.dump(2));
    rerunContext(context);
  });
  const std::size_t scoreRun = output.find("[ALGORITHMS: BuyAndHold] exit. ");
  ASSERT_NE(scoreRun, std::string::npos);
  EXPECT_EQ(output.find("TooPoor", scoreRun), std::string::npos) << output.substr(scoreRun);
  ASSERT_TRUE(context.m_rebalance);
  EXPECT_FALSE(context.m_rebalance->GetJournal().Events().empty());
}

}  // namespace
}  // namespace velmora
