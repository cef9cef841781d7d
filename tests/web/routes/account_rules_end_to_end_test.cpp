// Awkward weekday markets uploaded to a workspace of the real server, one row of the table each:
// every account of the workspace runs through without an exception or a refused order, the
// scheduled portfolio and the benchmark are worth what a plain model of the accounts works out on
// every day, and the score-based account keeps equity = cash + dividends + units x last usable
// close on every day, without dust holdings.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dates.h"
#include "platform/json.h"
#include "tests/support/app_fixture.h"
#include "tests/support/real_shaped_market.h"
#include "tests/support/workspace_accounts.h"

namespace velmora {
namespace {

using testing::MarketRows;
using testing::ScheduleDay;
using testing::SymbolSpec;

constexpr double DEPOSIT = 10000;
const Date FIRST_ROW = makeDate(2018, 1, 2);
const Date LAST_ROW = makeDate(2019, 12, 31);

// Four weekday symbols over two years, each on a walk of its own with a quarterly dividend.
std::vector<SymbolSpec> weekdaySymbols() {
  return {
      {"ALFA",
       FIRST_ROW,
       LAST_ROW,
       52.10,
       101,
       0.011,
       {{"2018-03-05", 0.31},
        {"2018-06-04", 0.31},
        {"2018-09-04", 0.31},
        {"2018-12-03", 0.33},
        {"2019-03-04", 0.33},
        {"2019-06-03", 0.33},
        {"2019-09-03", 0.33},
        {"2019-12-02", 0.35}},
       {}},
      {"BETA",
       FIRST_ROW,
       LAST_ROW,
       23.75,
       202,
       0.017,
       {{"2018-05-29", 0.12}, {"2018-11-23", 0.12}, {"2019-05-28", 0.14}, {"2019-11-29", 0.14}},
       {}},
      {"GAMA",
       FIRST_ROW,
       LAST_ROW,
       118.40,
       303,
       0.008,
       {{"2018-02-20", 0.85}, {"2018-08-06", 0.85}, {"2019-02-19", 0.90}, {"2019-08-05", 0.90}},
       {}},
      {"DLTA",
       FIRST_ROW,
       LAST_ROW,
       9.62,
       404,
       0.021,
       {{"2018-04-02", 0.05}, {"2018-10-01", 0.05}, {"2019-04-01", 0.06}, {"2019-10-01", 0.06}},
       {}},
  };
}

SymbolSpec& symbolOf(std::vector<SymbolSpec>& symbols, const std::string& name) {
  for (SymbolSpec& spec : symbols) {
    if (spec.symbol == name) {
      return spec;
    }
  }
  throw std::runtime_error("no symbol " + name);
}

// Writes `text` as the close of the symbol's rows on `count` exchange days from `first` on.
void writeCloses(SymbolSpec& spec, Date first, int count, const std::string& text) {
  for (Date date = first; count > 0; date = testing::nextDay(date)) {
    if (testing::isExchangeDay(date)) {
      spec.closeTexts[toIsoString(date)] = text;
      --count;
    }
  }
}

// Whole units worth `share` of the deposit at the day's close.
double unitsFor(const MarketRows& rows, const std::string& symbol, Date date, double share) {
  return testing::wholeUnitsFor(rows, symbol, date, share * DEPOSIT);
}

// One row of the table: a market, the profile's window, benchmark and schedule, and what the
// row checks beyond what every row does.
struct AccountRule {
  const char* name;
  std::function<std::vector<SymbolSpec>()> market;
  Date begin;
  Date end;
  std::string benchmark;
  std::function<std::vector<ScheduleDay>(const MarketRows&)> schedule;
  std::vector<std::string> scoreAssets;
  // The upload refuses the cache (a close of 1e999): it is placed in the workspace and read at
  // start-up instead.
  bool placedByHand = false;
  std::function<void(const testing::AccountsRun&, const MarketRows&)> alsoCheck;
};

void PrintTo(const AccountRule& rule, std::ostream* out) {
  *out << rule.name;
}

// Shares of the deposit in three symbols on the first day, part of one sold later and the
// fourth bought.
std::vector<ScheduleDay> plainSchedule(const MarketRows& rows, Date first, Date later) {
  return {
      {first,
       {{"ALFA", unitsFor(rows, "ALFA", first, 0.3)},
        {"BETA", unitsFor(rows, "BETA", first, 0.2)},
        {"GAMA", unitsFor(rows, "GAMA", first, 0.2)}}},
      {later,
       {{"BETA", -std::floor(unitsFor(rows, "BETA", first, 0.2) / 2)},
        {"DLTA", unitsFor(rows, "DLTA", later, 0.1)}}},
  };
}

const std::vector<std::string> ALL_FOUR = {"ALFA", "BETA", "GAMA", "DLTA"};
const std::vector<std::string> PENNY_SYMBOLS = {"PNA", "PNB", "PNC", "PND", "PNE", "PNF",
                                                "PNG", "PNH", "PNI", "PNJ", "PNK", "PNL"};

// A market whose ALFA closes are `text` on the first day of the window, when the benchmark
// buys, and through seven days in the middle, across a rebalance of every interval.
std::function<std::vector<SymbolSpec>()> badClosesOfAlfa(const std::string& text) {
  return [text] {
    std::vector<SymbolSpec> symbols = weekdaySymbols();
    SymbolSpec& alfa = symbolOf(symbols, "ALFA");
    writeCloses(alfa, makeDate(2018, 3, 1), 1, text);
    writeCloses(alfa, makeDate(2018, 9, 10), 7, text);
    writeCloses(alfa, makeDate(2019, 4, 22), 2, text);
    return symbols;
  };
}

AccountRule badClosesRule(const char* name, const std::string& text, bool placedByHand) {
  return {name,
          badClosesOfAlfa(text),
          makeDate(2018, 3, 1),
          LAST_ROW,
          "ALFA",
          [](const MarketRows& rows) {
            return plainSchedule(rows, makeDate(2018, 3, 2), makeDate(2019, 1, 7));
          },
          ALL_FOUR,
          placedByHand,
          {}};
}

// The days after the first on which the score-based account's units change.
std::vector<std::size_t> tradeTicks(const testing::ScoreAccountDays& days) {
  std::vector<std::size_t> ticks;
  for (std::size_t t = 1; t < days.units.size(); ++t) {
    if (days.units[t] != days.units[t - 1]) {
      ticks.push_back(t);
    }
  }
  return ticks;
}

// A Saturday with the rows of one symbol of four is no trading day of the score-based account.
void expectTradesOnExchangeDaysOnly(const testing::AccountsRun& run, const MarketRows& rows) {
  const testing::ScoreAccountDays days = testing::scoreAccountDays(run.portfolio, rows, DEPOSIT);
  const std::vector<std::size_t> ticks = tradeTicks(days);
  EXPECT_GT(ticks.size(), 50u);
  for (const std::size_t t : ticks) {
    EXPECT_TRUE(testing::isExchangeDay(days.dates[t])) << toIsoString(days.dates[t]);
  }
}

// The first rebalance after DLTA's last row sells it at its last close and spends the money:
// the holdings with a close that day are worth at least 97 % of the equity less the dividends
// received, which never reach the cash.
void expectEndedHoldingSpentAtTheNextRebalance(const testing::AccountsRun& run,
                                               const MarketRows& rows) {
  const testing::ScoreAccountDays days = testing::scoreAccountDays(run.portfolio, rows, DEPOSIT);
  double dividends = 0;
  for (std::size_t t = 1; t < days.dates.size(); ++t) {
    for (const auto& [symbol, held] : days.units[t - 1]) {
      dividends += held * rows.dividendOn(symbol, days.dates[t]);
    }
    if (days.dates[t] <= makeDate(2019, 3, 29) || days.units[t] == days.units[t - 1]) {
      continue;
    }
    double priced = 0;
    for (const auto& [symbol, held] : days.units[t]) {
      const double close = rows.closeOn(symbol, days.dates[t]);
      priced += std::isnan(close) ? 0 : held * close;
    }
    EXPECT_GE(priced, 0.97 * (days.equity[t] - dividends)) << toIsoString(days.dates[t]);
    return;
  }
  ADD_FAILURE() << "no rebalance after DLTA's last row";
}

// While ALFA, the risk-free symbol, has no rows, no other symbol is given its score (0.5).
void expectNoSymbolTakesTheRiskFreeScore(const testing::AccountsRun& run, const MarketRows&) {
  int daysSeen = 0;
  for (const Json& day : run.portfolio["quorl_scores"]) {
    const Date date = parseIsoDate(day["date"].get<std::string>());
    if (date < makeDate(2018, 9, 3) || date > makeDate(2019, 3, 21)) {
      continue;
    }
    ++daysSeen;
    for (const Json& score : day["scores"]) {
      if (score["symbol"] != "ALFA") {
        EXPECT_NE(score["score"], 0.5) << score["symbol"] << " on " << toIsoString(date);
      }
    }
  }
  EXPECT_GT(daysSeen, 150);
}

const std::vector<AccountRule> ACCOUNT_RULES = {
    {"WeekendRowsAmongWeekdaySymbols",
     [] {
       std::vector<SymbolSpec> symbols = weekdaySymbols();
       symbolOf(symbols, "DLTA").saturdayRows = true;
       return symbols;
     },
     makeDate(2018, 1, 6),  // a Saturday: the benchmark buys on Monday at Monday's close
     LAST_ROW, "BETA",
     [](const MarketRows& rows) {
       return std::vector<ScheduleDay>{
           {makeDate(2018, 1, 8),
            {{"ALFA", unitsFor(rows, "ALFA", makeDate(2018, 1, 8), 0.3)},
             {"DLTA", unitsFor(rows, "DLTA", makeDate(2018, 1, 8), 0.3)}}},
           {makeDate(2018, 6, 9), {{"DLTA", unitsFor(rows, "DLTA", makeDate(2018, 6, 9), 0.1)}}},
       };
     },
     ALL_FOUR, false, expectTradesOnExchangeDaysOnly},
    badClosesRule("ZeroCloses", "0", false),
    badClosesRule("NegativeCloses", "-4.1", false),
    badClosesRule("NaNCloses", "nan", false),
    badClosesRule("InfiniteCloses", "1e999", true),
    {"BenchmarkListsAYearLate",
     [] {
       std::vector<SymbolSpec> symbols = weekdaySymbols();
       symbolOf(symbols, "GAMA").firstRow = makeDate(2019, 1, 2);
       symbolOf(symbols, "GAMA").dividends = {{"2019-02-19", 0.90}, {"2019-08-05", 0.90}};
       return symbols;
     },
     FIRST_ROW, LAST_ROW, "GAMA",
     [](const MarketRows& rows) {
       return std::vector<ScheduleDay>{
           {FIRST_ROW, {{"ALFA", unitsFor(rows, "ALFA", FIRST_ROW, 0.4)}}},
           {makeDate(2019, 1, 2), {{"GAMA", unitsFor(rows, "GAMA", makeDate(2019, 1, 2), 0.2)}}},
       };
     },
     ALL_FOUR, false,
     [](const testing::AccountsRun& run, const MarketRows& rows) {
       // All cash until GAMA lists, then bought at its own first close.
       const std::vector<double> equity =
           testing::equityFromPercentages(run.portfolio["percentage_benchmark"], DEPOSIT);
       const std::vector<Date> dates =
           testing::datesOf(run.portfolio["percentage_benchmark"]["dates"]);
       for (std::size_t t = 0; t < dates.size() && dates[t] < makeDate(2019, 1, 3); ++t) {
         EXPECT_TRUE(testing::agreesClosely(equity[t], DEPOSIT)) << toIsoString(dates[t]);
       }
       const double units = DEPOSIT * 0.98 / rows.closeOn("GAMA", makeDate(2019, 1, 2));
       const double close = rows.closeOn("GAMA", makeDate(2019, 1, 3));
       const std::size_t t = static_cast<std::size_t>(
           (std::chrono::sys_days{makeDate(2019, 1, 3)} - std::chrono::sys_days{FIRST_ROW})
               .count());
       EXPECT_TRUE(testing::agreesClosely(equity.at(t), 0.02 * DEPOSIT + units * close));
     }},
    {"DividendsAfterWeekendsAndHolidays",
     [] {
       std::vector<SymbolSpec> symbols = weekdaySymbols();
       // Monthly on the first exchange day of the month, often a Monday or after New Year's Day.
       for (SymbolSpec& spec : symbols) {
         spec.dividends.clear();
         for (std::chrono::year_month month = FIRST_ROW.year() / FIRST_ROW.month();
              month <= LAST_ROW.year() / LAST_ROW.month(); month += std::chrono::months{1}) {
           Date exDate = month / 1;
           while (!testing::isExchangeDay(exDate)) {
             exDate = testing::nextDay(exDate);
           }
           spec.dividends[toIsoString(exDate)] = 0.004 * spec.firstClose;
         }
       }
       return symbols;
     },
     FIRST_ROW,
     LAST_ROW,
     "DLTA",
     [](const MarketRows& rows) { return plainSchedule(rows, FIRST_ROW, makeDate(2018, 12, 3)); },
     ALL_FOUR,
     false,
     {}},
    {"SymbolEndsEarly",
     [] {
       std::vector<SymbolSpec> symbols = weekdaySymbols();
       symbolOf(symbols, "DLTA").lastRow = makeDate(2019, 3, 29);
       return symbols;
     },
     FIRST_ROW, LAST_ROW, "ALFA",
     [](const MarketRows& rows) { return plainSchedule(rows, FIRST_ROW, makeDate(2018, 12, 3)); },
     ALL_FOUR, false, expectEndedHoldingSpentAtTheNextRebalance},
    {"PausedRiskFreeSymbol",
     [] {
       std::vector<SymbolSpec> symbols = weekdaySymbols();
       // ALFA, the first score asset and so the risk-free one, has no rows for 200 days.
       symbolOf(symbols, "ALFA").pause = {{makeDate(2018, 9, 3), makeDate(2019, 3, 21)}};
       symbolOf(symbols, "ALFA").dividends.erase("2018-09-04");
       symbolOf(symbols, "ALFA").dividends.erase("2018-12-03");
       symbolOf(symbols, "ALFA").dividends.erase("2019-03-04");
       return symbols;
     },
     FIRST_ROW, LAST_ROW, "BETA",
     [](const MarketRows& rows) { return plainSchedule(rows, FIRST_ROW, makeDate(2018, 12, 3)); },
     ALL_FOUR, false, expectNoSymbolTakesTheRiskFreeScore},
    {"TwelvePennySymbols",
     [] {
       std::vector<SymbolSpec> symbols;
       for (int k = 0; k < 12; ++k) {
         SymbolSpec penny{std::string("PN") + static_cast<char>('A' + k),
                          FIRST_ROW,
                          LAST_ROW,
                          0.1 + 0.2 * k / 11,
                          static_cast<std::uint64_t>(500 + k),
                          0.03,
                          {},
                          {}};
         penny.decimals = 4;
         symbols.push_back(penny);
       }
       return symbols;
     },
     FIRST_ROW,
     LAST_ROW,
     "PNC",
     [](const MarketRows& rows) {
       return std::vector<ScheduleDay>{
           {FIRST_ROW,
            {{"PNA", unitsFor(rows, "PNA", FIRST_ROW, 0.3)},
             {"PNL", unitsFor(rows, "PNL", FIRST_ROW, 0.3)}}},
       };
     },
     PENNY_SYMBOLS,
     false,
     {}},
};

std::string profileText(const AccountRule& rule, const std::vector<ScheduleDay>& schedule,
                        const std::string& universeMode) {
  Json profile = testing::accountsProfile(rule.begin, rule.end, rule.benchmark, DEPOSIT, schedule);
  std::string assets;
  for (const std::string& symbol : rule.scoreAssets) {
    assets += (assets.empty() ? "" : ",") + symbol;
  }
  Json& score = profile["quorl_parameters"];
  score["assets"] = assets;
  score["rebalance_days"] = 5;
  score["top_n_assets"] = 2;
  score["universe_mode"] = universeMode;
  return profile.dump(2);
}

class AccountRulesEndToEnd
    : public testing::AppTest,
      public ::testing::WithParamInterface<std::tuple<AccountRule, std::string>> {};

TEST_P(AccountRulesEndToEnd, EveryAccountRunsThroughAndKeepsItsMoneyOnEveryDay) {
  const auto& [rule, universeMode] = GetParam();
  const std::string cache = testing::marketCache(rule.market());
  const MarketRows rows(cache);
  const std::vector<ScheduleDay> schedule = rule.schedule(rows);
  int refused = 0;
  const std::vector<testing::ModelDay> portfolio =
      testing::modelScheduledAccount(rows, DEPOSIT, rule.begin, rule.end, schedule, &refused);
  ASSERT_EQ(refused, 0) << "the schedule's orders all have a close to fill at";
  const std::vector<testing::ModelDay> benchmark =
      testing::modelBuyAndHold(rows, DEPOSIT, rule.begin, rule.end, rule.benchmark);

  const std::string profile = profileText(rule, schedule, universeMode);
  const testing::AccountsRun run = rule.placedByHand
                                       ? testing::runPlaced(directory(), profile, cache)
                                       : testing::runUploaded(directory(), profile, cache);
  ASSERT_TRUE(run.portfolio.is_object()) << "the run and the answer went through";
  EXPECT_EQ(testing::refusedOrderLines(run.log), std::vector<std::string>{});

  testing::expectPortfolioAsModelled(run.portfolio, portfolio);
  testing::expectBenchmarkAsModelled(run.portfolio, benchmark, DEPOSIT);
  testing::expectScoreAccountKeepsItsMoney(run.portfolio, rows, DEPOSIT);
  if (rule.alsoCheck) {
    rule.alsoCheck(run, rows);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AccountRulesEndToEnd,
    ::testing::Combine(::testing::ValuesIn(ACCOUNT_RULES), ::testing::Values("fixed", "ranked")),
    [](const ::testing::TestParamInfo<std::tuple<AccountRule, std::string>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

}  // namespace
}  // namespace velmora
