// A weekday-only market where one symbol starts late, one pauses for 120 days and one ends a year
// early, uploaded to a workspace of the real server: the score-based account trades on without a
// refused order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dates.h"
#include "platform/json.h"
#include "runtime/context_profiles.h"
#include "tests/support/app_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace velmora {
namespace {

using testing::HttpReply;
using testing::ServerProcess;

const Date FIRST_ROW = makeDate(2019, 1, 1);
const Date LAST_ROW = makeDate(2021, 12, 31);
const Date LATE_START = makeDate(2020, 5, 1);
const Date GAP_START = makeDate(2020, 9, 1);
constexpr int GAP_DAYS = 120;
const Date ENDS_LAST_ROW = makeDate(2020, 12, 31);
constexpr int REBALANCE_DAYS = 5;
const std::vector<std::string> SYMBOLS = {"FULL", "LATE", "GAP", "ENDS"};

bool isWeekend(Date date) {
  const std::chrono::weekday weekday{std::chrono::sys_days{date}};
  return weekday == std::chrono::Saturday || weekday == std::chrono::Sunday;
}

bool hasRow(const std::string& symbol, Date date) {
  if (isWeekend(date)) {
    return false;
  }
  if (symbol == "LATE") {
    return date >= LATE_START;
  }
  if (symbol == "GAP") {
    return date < GAP_START || date >= addDays(GAP_START, GAP_DAYS);
  }
  if (symbol == "ENDS") {
    return date <= ENDS_LAST_ROW;
  }
  return true;
}

std::string decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

double closeOn(const std::string& symbol, int t) {
  if (symbol == "FULL") {
    return 50 * (1 + 0.0004 * t) * (1 + 0.05 * std::sin(t / 17.0));
  }
  if (symbol == "LATE") {
    return 40 * (1 + 0.1 * std::sin(t / 29.0 + 1));
  }
  if (symbol == "GAP") {
    return 120 * std::exp(0.0006 * t) * (1 + 0.08 * std::sin(t / 11.0 + 2));
  }
  return 15 * (1 + 0.2 * std::sin(t / 43.0 + 3));
}

// The price cache, with a dividend of 1 % of the close every 40th row of FULL; with
// `weekendSymbol`, WKND has rows on every day and closes as FULL does.
std::string changingMarket(bool weekendSymbol = false) {
  std::string cache;
  std::vector<std::string> symbols = SYMBOLS;
  if (weekendSymbol) {
    symbols.push_back("WKND");
  }
  for (const std::string& symbol : symbols) {
    int t = 0;
    int rows = 0;
    for (Date date = FIRST_ROW; date <= LAST_ROW; date = addDays(date, 1), ++t) {
      if (symbol != "WKND" && !hasRow(symbol, date)) {
        continue;
      }
      const double close = closeOn(symbol == "WKND" ? "FULL" : symbol, t);
      const double dividend = symbol == "FULL" && ++rows % 40 == 0 ? 0.01 * close : 0.0;
      const std::string prices = decimal(close * 0.99) + "," + decimal(close * 1.01) + "," +
                                 decimal(close * 0.98) + "," + decimal(close);
      cache += symbol + "," + toIsoString(date) + "," + prices + ",1000," + decimal(dividend) +
               ",1," + prices + ",1000\n";
    }
  }
  return cache;
}

std::string profileText(const std::string& universeMode,
                        const std::string& assets = "FULL,LATE,GAP,ENDS") {
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  profile["backtest_begin"] = "2019-09-06";
  profile["backtest_end"] = "2021-12-31";
  profile["benchmark"] = "FULL";
  profile["initial_deposit"] = 10000;
  profile["portfolio_schedule"]["asset_schedule"] =
      Json::array({Json{{"assets", "FULL,20,GAP,10"}, {"date", "2019-09-06"}},
                   Json{{"assets", "FULL,-10,ENDS,15"}, {"date", "2020-03-02"}}});
  profile["quorl_parameters"]["assets"] = assets;
  profile["quorl_parameters"]["rebalance_days"] = REBALANCE_DAYS;
  profile["quorl_parameters"]["top_n_assets"] = 2;
  profile["quorl_parameters"]["universe_mode"] = universeMode;
  return profile.dump(2);
}

std::map<std::string, double> quantitiesOf(const Json& snapshot) {
  std::map<std::string, double> quantities;
  for (const Json& position : snapshot["positions"]) {
    quantities[position["symbol"].get<std::string>()] = position["quantity"].get<double>();
  }
  return quantities;
}

class ChangingUniverseEndToEnd : public testing::AppTest,
                                 public ::testing::WithParamInterface<std::string> {
 protected:
  // Registers, uploads the two files, then keeps the portfolio answer and the lines written
  // from the benchmark run's end on (the score run's).
  void uploadAndRun(const std::string& profile, const std::string& cache) {
    ServerProcess server = startServing();
    ASSERT_EQ(m_browser.post("/app/register", {{"username", "wendy"}, {"password", "pw"}}).status,
              200);
    const HttpReply uploaded =
        m_browser.send("POST", "/app/upload_user_context", testing::multipartContentType(),
                       testing::multipartBody({{"ssotJson", profile, "user_context_meta.json"},
                                               {"ssotCsv", cache, "user_context.csv"}}));
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    const HttpReply portfolio = m_browser.get("/app/portfolio");
    ASSERT_EQ(portfolio.status, 200) << portfolio.body;
    m_answer = parseJson(portfolio.body);
    EXPECT_EQ(server.stop(), 0);
    const std::string output = server.stdoutText();
    const std::size_t lastRun = output.rfind("[ALGORITHMS: BuyAndHold] exit. ");
    ASSERT_NE(lastRun, std::string::npos);
    m_scoreLog = output.substr(lastRun);
  }

  testing::Browser m_browser;
  Json m_answer;
  std::string m_scoreLog;
};

TEST_P(ChangingUniverseEndToEnd, TheScoreRunTradesOnWithoutARefusedOrder) {
  ASSERT_NO_FATAL_FAILURE(uploadAndRun(profileText(GetParam()), changingMarket()));
  const std::string& log = m_scoreLog;
  const Json& answer = m_answer;

  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    for (const std::string& symbol : SYMBOLS) {
      const bool refused =
          line.find("TooPoor") != std::string::npos || line.find("Integrity") != std::string::npos;
      EXPECT_FALSE(refused && line.find("Asset=" + symbol) != std::string::npos) << line;
    }
  }

  // The holdings change at every rebalance: never more than the interval and a weekend apart.
  const std::vector<std::string> dates =
      answer["percentage_rebalance"]["dates"].get<std::vector<std::string>>();
  std::map<std::string, double> previous;
  std::size_t lastChange = 0;
  int changes = 0;
  for (const Json& snapshot : answer["rebalance_snapshot"]) {
    const auto tick = snapshot["tick"].get<std::size_t>();
    const std::map<std::string, double> held = quantitiesOf(snapshot);
    if (held == previous) {
      continue;
    }
    ASSERT_LT(tick, dates.size());
    if (changes > 0) {
      EXPECT_LE(tick - lastChange, static_cast<std::size_t>(REBALANCE_DAYS + 2)) << dates[tick];
    }
    previous = held;
    lastChange = tick;
    ++changes;
  }
  EXPECT_GT(changes, 100);
  EXPECT_LE(dates.size() - 1 - lastChange, static_cast<std::size_t>(REBALANCE_DAYS + 2));
}

// The score account's weights by symbol on each day, in percent of what it holds.
std::map<std::string, std::vector<double>> weightsBySymbol(const Json& allocation) {
  std::map<std::string, std::vector<double>> weights;
  const std::vector<std::string> names = allocation["name"].get<std::vector<std::string>>();
  for (const Json& day : allocation["values"]) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      weights[names[i]].push_back(day[i].get<double>());
    }
  }
  return weights;
}

// With WKND trading on every day beside the weekday symbols and GAP, the risk-free symbol of the
// fixed list, pausing: no rebalance on a weekend, ENDS sold at the first rebalance after its
// rows end, GAP's score its own and no other symbol's while it has no close.
TEST_P(ChangingUniverseEndToEnd, WeekendRowsAnEndedAndAPausedRiskFreeSymbolTradeOnWeekdays) {
  ASSERT_NO_FATAL_FAILURE(
      uploadAndRun(profileText(GetParam(), "GAP,FULL,LATE,ENDS,WKND"), changingMarket(true)));
  const std::string& log = m_scoreLog;
  const Json& answer = m_answer;
  for (const char* refusal : {"TooPoor", "Integrity", "Negative"}) {
    EXPECT_EQ(log.find(refusal), std::string::npos) << refusal;
  }

  // WKND's holding on a Saturday or Sunday is that of the Friday before.
  std::map<std::string, double> friday;
  int weekendDays = 0;
  for (const Json& snapshot : answer["rebalance_snapshot"]) {
    std::string date = snapshot["date"].get<std::string>();
    std::replace(date.begin(), date.end(), '\\', '-');
    const std::map<std::string, double> held = quantitiesOf(snapshot);
    if (!isWeekend(parseIsoDate(date))) {
      friday = held;
    } else if (!friday.empty()) {
      EXPECT_EQ(held.contains("WKND") ? held.at("WKND") : 0.0,
                friday.contains("WKND") ? friday.at("WKND") : 0.0)
          << date;
      ++weekendDays;
    }
  }
  EXPECT_GT(weekendDays, 100);

  // ENDS weighs nothing from a rebalance after its last row on; WKND never takes the account.
  const Json& allocation = answer["allocation_evolution_rebalance"];
  const std::vector<std::string> days = allocation["dates"].get<std::vector<std::string>>();
  const std::map<std::string, std::vector<double>> weights = weightsBySymbol(allocation);
  const std::string soldBy = toBackslashString(addDays(ENDS_LAST_ROW, REBALANCE_DAYS + 3));
  ASSERT_TRUE(weights.contains("ENDS"));
  for (std::size_t k = 0; k < days.size(); ++k) {
    if (days[k] >= soldBy) {
      EXPECT_EQ(weights.at("ENDS")[k], 0.0) << days[k];
    }
    if (weights.contains("WKND")) {
      EXPECT_LT(weights.at("WKND")[k], 60.0) << days[k];
    }
  }

  // While GAP pauses, the fixed list's scores start with GAP's own and no other is 0.5.
  if (GetParam() == "fixed") {
    int pausedDays = 0;
    for (const Json& day : answer["quorl_scores"]) {
      const std::string date = day["date"].get<std::string>();
      if (date < toIsoString(addDays(GAP_START, REBALANCE_DAYS + 3)) ||
          date >= toIsoString(addDays(GAP_START, GAP_DAYS))) {
        continue;
      }
      ++pausedDays;
      const Json& scores = day["scores"];
      ASSERT_FALSE(scores.empty()) << date;
      EXPECT_EQ(scores[0], (Json{{"score", 0.5}, {"symbol", "GAP"}})) << date;
      for (std::size_t i = 1; i < scores.size(); ++i) {
        EXPECT_NE(scores[i]["score"].get<double>(), 0.5) << date;
        EXPECT_NE(scores[i]["symbol"], "GAP") << date;
      }
    }
    EXPECT_GT(pausedDays, 100);
  }
}

INSTANTIATE_TEST_SUITE_P(UniverseModes, ChangingUniverseEndToEnd,
                         ::testing::Values("fixed", "ranked"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace velmora
