// Six years of weekday quotes shaped like real ones (cent prices, the exchange's holidays,
// listings years apart, a delisting, dividends with their price drop), uploaded to a workspace of
// the real server: the scheduled portfolio and buy-and-hold of each symbol are worth, on every
// calendar day, what a plain model of the accounts works out from the rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "platform/dates.h"
#include "platform/json.h"
#include "tests/support/app_fixture.h"
#include "tests/support/real_shaped_market.h"
#include "tests/support/workspace_accounts.h"

namespace velmora {
namespace {

using testing::ModelDay;
using testing::ScheduleDay;

constexpr double DEPOSIT = 10000;
const Date BEGIN = makeDate(2014, 1, 2);
const Date END = makeDate(2019, 12, 31);

// Ex-dates on Mondays and on the day after a holiday as well as mid-week.
const std::vector<testing::SymbolSpec> SYMBOLS = {
    {"OAKM",
     BEGIN,
     END,
     41.37,
     11,
     0.012,
     {{"2014-05-08", 0.205},
      {"2015-05-26", 0.205},
      {"2016-11-07", 0.205},
      {"2017-08-09", 0.22},
      {"2018-02-07", 0.22},
      {"2019-01-22", 0.22}},
     {}},
    {"BRIX",
     makeDate(2015, 6, 15),
     END,
     18.64,
     23,
     0.018,
     {{"2015-12-14", 0.31},
      {"2016-06-13", 0.31},
      {"2017-12-11", 0.31},
      {"2018-06-11", 0.34},
      {"2019-06-10", 0.34}},
     {}},
    {"CYLN",
     makeDate(2017, 3, 1),
     END,
     112.50,
     37,
     0.009,
     {{"2017-09-05", 0.96},
      {"2018-03-05", 0.96},
      {"2018-09-04", 0.96},
      {"2019-03-04", 1.02},
      {"2019-09-03", 1.02}},
     {}},
    {"DUNE",
     BEGIN,
     makeDate(2018, 8, 31),
     27.80,
     53,
     0.015,
     {{"2014-09-02", 0.12},
      {"2015-09-08", 0.12},
      {"2016-09-06", 0.12},
      {"2017-09-05", 0.12},
      {"2018-07-05", 0.12}},
     {}},
};

// Whole units worth `share` of the deposit at the day's close.
double unitsFor(const testing::MarketRows& rows, const std::string& symbol, Date date,
                double share) {
  return testing::wholeUnitsFor(rows, symbol, date, share * DEPOSIT);
}

// Fixed shares of the deposit in each symbol as it lists, part of OAKM sold, money paid in, and
// BRIX sold out a week before its last dividend; DUNE is held past its last row.
std::vector<ScheduleDay> scheduleOn(const testing::MarketRows& rows) {
  const double oakm = unitsFor(rows, "OAKM", BEGIN, 0.30);
  const double brix = unitsFor(rows, "BRIX", makeDate(2015, 6, 15), 0.20);
  return {
      {BEGIN, {{"OAKM", oakm}, {"DUNE", unitsFor(rows, "DUNE", BEGIN, 0.25)}}},
      {makeDate(2015, 6, 15), {{"BRIX", brix}}},
      {makeDate(2016, 3, 1), {{"OAKM", -std::floor(oakm / 2)}}},
      {makeDate(2017, 3, 1),
       {{"CASH", 5000}, {"CYLN", unitsFor(rows, "CYLN", makeDate(2017, 3, 1), 0.30)}}},
      {makeDate(2019, 6, 3), {{"BRIX", -brix}}},
  };
}

std::string profileText(const std::vector<ScheduleDay>& schedule, const std::string& benchmark) {
  Json profile = testing::accountsProfile(BEGIN, END, benchmark, DEPOSIT, schedule);
  profile["quorl_parameters"]["assets"] = "OAKM,BRIX,CYLN,DUNE";
  return profile.dump(2);
}

// A day's figures worked out by hand from the rows; `account` is the benchmark symbol, empty for
// the scheduled portfolio (whose dividends are pinned too).
struct PinnedDay {
  Date date;
  std::string account;
  double equity = 0;
  double dividends = 0;
};

// The portfolio holds 72 OAKM = floor(3000 / 41.37) and 89 DUNE = floor(2500 / 27.80) from
// 2014-01-02, 107 BRIX = floor(2000 / 18.64) from 2015-06-15, 36 OAKM after selling 36 at 47.67
// on 2016-03-01, 26 CYLN = floor(3000 / 112.50) from 2017-03-01 (with 5000 paid in), and no
// BRIX after selling at 12.79 on 2019-06-03. Buy-and-hold keeps 200 of 10000 as cash.
const std::vector<PinnedDay> PINNED_DAYS = {
    // cash 10000 - 72 x 41.37 - 89 x 27.80 = 4547.16; 4547.16 + 72 x 39.64 + 89 x 34.30
    {makeDate(2014, 5, 7), "", 10453.94, 0},
    // OAKM's ex-date: 72 x 0.205 = 14.76; 4547.16 + 14.76 + 72 x 39.96 + 89 x 35.04
    {makeDate(2014, 5, 8), "", 10557.60, 14.76},
    // Memorial Day: Friday's 4547.16 + 25.44 + 72 x 49.76 + 89 x 43.07, with 14.76 + 89 x 0.12
    {makeDate(2015, 5, 25), "", 11988.55, 25.44},
    // the day after it is OAKM's ex-date: 25.44 + 72 x 0.205 = 40.20;
    // 4547.16 + 40.20 + 72 x 48.49 + 89 x 43.07
    {makeDate(2015, 5, 26), "", 11911.87, 40.20},
    // the Sunday before a Monday ex-date: cash 4547.16 - 107 x 18.64 + 36 x 47.67 = 4268.80,
    // dividends 2 x 14.76 + 3 x 89 x 0.12 + 2 x 107 x 0.31 = 127.90;
    // 4268.80 + 127.90 + 36 x 53.66 + 89 x 31.25 + 107 x 16.68 (Friday's closes)
    {makeDate(2016, 11, 6), "", 10894.47, 127.90},
    // 127.90 + 36 x 0.205 = 135.28; 4268.80 + 135.28 + 36 x 54.29 + 89 x 31.59 + 107 x 17.16
    {makeDate(2016, 11, 7), "", 11006.15, 135.28},
    // DUNE ended on 2018-08-31 at 31.56; CYLN's ex-date after Labor Day: dividends
    // 135.28 + 2 x 36 x 0.22 + 2 x 89 x 0.12 + 107 x (0.31 + 0.34) + 3 x 26 x 0.96 = 316.91,
    // cash 4268.80 + 5000 - 26 x 112.50 = 6343.80;
    // 6343.80 + 316.91 + 36 x 48.26 + 89 x 31.56 + 107 x 19.26 + 26 x 138.56
    {makeDate(2018, 9, 4), "", 16870.29, 316.91},
    // no BRIX dividend of 2019-06-10 after the sale: 316.91 + 36 x 0.22 + 2 x 26 x 1.02 = 377.87,
    // cash 6343.80 + 107 x 12.79 = 7712.33; 7712.33 + 377.87 + 36 x 41.64 + 89 x 31.56 + 26 x
    // 124.63
    {makeDate(2019, 12, 31), "", 15638.46, 377.87},
    // 200 + 9800 / 41.37 x (0.205 + 0.205 + 48.49)
    {makeDate(2015, 5, 26), "OAKM", 11783.7563451777, 0},
    // BRIX lists on 2015-06-15: 10000 in cash until then, bought at its first close 18.64;
    // 200 + 9800 / 18.64 x (3 x 0.31 + 2 x 0.34 + 12.78)
    {makeDate(2015, 6, 14), "BRIX", 10000, 0},
    {makeDate(2019, 12, 31), "BRIX", 7765.55793991416, 0},
    // CYLN lists on 2017-03-01, bought at 112.50; 200 + 9800 / 112.50 x (3 x 0.96 + 138.56)
    {makeDate(2017, 2, 28), "CYLN", 10000, 0},
    {makeDate(2017, 3, 1), "CYLN", 10000, 0},
    {makeDate(2018, 9, 4), "CYLN", 12520.9955555556, 0},
    // DUNE held past its last close 31.56: 200 + 9800 / 27.80 x (5 x 0.12 + 31.56)
    {makeDate(2019, 12, 31), "DUNE", 11536.9784172662, 0},
};

class RealShapedAccounts : public testing::AppTest,
                           public ::testing::WithParamInterface<std::string> {};

TEST_P(RealShapedAccounts, EveryDayIsWorthWhatTheModelWorksOutFromTheRows) {
  const std::string cache = testing::marketCache(SYMBOLS);
  const testing::MarketRows rows(cache);
  for (const testing::SymbolSpec& spec : SYMBOLS) {
    for (const auto& [exDate, dividend] : spec.dividends) {
      ASSERT_EQ(rows.dividendOn(spec.symbol, parseIsoDate(exDate)), dividend)
          << spec.symbol << " pays on " << exDate << ", an exchange day of its rows";
    }
  }
  const std::vector<ScheduleDay> schedule = scheduleOn(rows);
  int refused = 0;
  const std::vector<ModelDay> portfolio =
      testing::modelScheduledAccount(rows, DEPOSIT, BEGIN, END, schedule, &refused);
  ASSERT_EQ(refused, 0) << "the model fills every order of the schedule";
  const std::vector<ModelDay> benchmark =
      testing::modelBuyAndHold(rows, DEPOSIT, BEGIN, END, GetParam());

  const testing::AccountsRun run =
      testing::runUploaded(directory(), profileText(schedule, GetParam()), cache);
  ASSERT_TRUE(run.portfolio.is_object());
  EXPECT_EQ(testing::refusedOrderLines(run.log), std::vector<std::string>{});

  testing::expectPortfolioAsModelled(run.portfolio, portfolio);
  testing::expectBenchmarkAsModelled(run.portfolio, benchmark, DEPOSIT);
  testing::expectScoreAccountKeepsItsMoney(run.portfolio, rows, DEPOSIT);

  // The days pinned by hand agree with the model and with the server.
  const std::vector<double> equity = testing::numbersOf(run.portfolio["close"]["values"]);
  const std::vector<double> dividends = testing::numbersOf(run.portfolio["dividend"]["values"]);
  const std::vector<double> benchmarkEquity =
      testing::equityFromPercentages(run.portfolio["percentage_benchmark"], DEPOSIT);
  for (const PinnedDay& pin : PINNED_DAYS) {
    if (!pin.account.empty() && pin.account != GetParam()) {
      continue;
    }
    const auto t = static_cast<std::size_t>(
        (std::chrono::sys_days{pin.date} - std::chrono::sys_days{BEGIN}).count());
    SCOPED_TRACE(toIsoString(pin.date) + " " + (pin.account.empty() ? "portfolio" : pin.account));
    ASSERT_LT(t, portfolio.size());
    if (pin.account.empty()) {
      EXPECT_TRUE(testing::agreesClosely(portfolio[t].equity, pin.equity));
      EXPECT_TRUE(testing::agreesClosely(portfolio[t].dividends, pin.dividends));
      EXPECT_TRUE(testing::agreesClosely(equity.at(t), pin.equity));
      EXPECT_TRUE(testing::agreesClosely(dividends.at(t), pin.dividends));
    } else {
      EXPECT_TRUE(testing::agreesClosely(benchmark[t].equity, pin.equity));
      EXPECT_TRUE(testing::agreesClosely(benchmarkEquity.at(t), pin.equity));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Benchmarks, RealShapedAccounts,
                         ::testing::Values("OAKM", "BRIX", "CYLN", "DUNE"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace velmora
