#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dates.h"
#include "platform/json.h"
#include "runtime/context_profiles.h"
#include "tests/support/app_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/real_shaped_market.h"
#include "tests/support/server_process.h"

// A workspace of the real server run on a given profile and price cache, and the series of its
// three accounts read back from the portfolio answer.
namespace velmora::testing {

// The default profile with the window, deposit, benchmark and schedule of the run.
inline Json accountsProfile(Date begin, Date end, const std::string& benchmark, double deposit,
                            const std::vector<ScheduleDay>& schedule) {
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  profile["backtest_begin"] = toIsoString(begin);
  profile["backtest_end"] = toIsoString(end);
  profile["benchmark"] = benchmark;
  profile["initial_deposit"] = deposit;
  Json days = Json::array();
  for (const ScheduleDay& day : schedule) {
    days.push_back(Json{{"assets", scheduleAssetsText(day)}, {"date", toIsoString(day.date)}});
  }
  profile["portfolio_schedule"]["asset_schedule"] = days;
  return profile;
}

// What one run of a workspace's accounts left: the portfolio answer and the lines of the run.
struct AccountsRun {
  Json portfolio;
  std::string log;
};

// The lines from the last run of the accounts on.
inline std::string linesOfLastRun(const std::string& output) {
  const std::size_t lastRun = output.rfind("[ALGORITHMS: Discretionary] entry. ");
  EXPECT_NE(lastRun, std::string::npos) << "no run of the accounts";
  return lastRun == std::string::npos ? output : output.substr(lastRun);
}

inline Json portfolioOf(Browser& browser) {
  const HttpReply portfolio = browser.get("/app/portfolio");
  EXPECT_EQ(portfolio.status, 200) << portfolio.body.substr(0, 400);
  return portfolio.status == 200 ? parseJson(portfolio.body) : Json();
}

// Registers a user on a server started in `directory`, uploads the two files to the workspace
// of the registration and reads the portfolio answer.
inline AccountsRun runUploaded(const std::filesystem::path& directory, const std::string& profile,
                               const std::string& cache) {
  AccountsRun run;
  ServerProcess server = startServingApp(directory);
  Browser browser;
  EXPECT_EQ(browser.post("/app/register", {{"username", "wendy"}, {"password", "pw"}}).status, 200);
  const HttpReply uploaded =
      browser.send("POST", "/app/upload_user_context", multipartContentType(),
                   multipartBody({{"ssotJson", profile, "user_context_meta.json"},
                                  {"ssotCsv", cache, "user_context.csv"}}));
  EXPECT_EQ(uploaded.status, 200) << uploaded.body.substr(0, 400);
  if (uploaded.status == 200) {
    run.portfolio = portfolioOf(browser);
  }
  EXPECT_EQ(server.stop(), 0) << "the server ends cleanly";
  run.log = linesOfLastRun(server.stdoutText());
  return run;
}

// The same for a cache the upload refuses (a close of 1e999): the files are placed in the
// workspace of a registration while the server is down, and start-up runs them.
inline AccountsRun runPlaced(const std::filesystem::path& directory, const std::string& profile,
                             const std::string& cache) {
  AccountsRun run;
  {
    ServerProcess server = startServingApp(directory);
    Browser browser;
    EXPECT_EQ(browser.post("/app/register", {{"username", "wendy"}, {"password", "pw"}}).status,
              200);
    EXPECT_EQ(server.stop(), 0);
  }
  const std::filesystem::path workspace = directory / ".cache" / "wendy" / CORE_ID;
  writeFile(workspace / "ssot.json", profile);
  writeFile(workspace / "ssot.csv", cache);
  ServerProcess server = startServingApp(directory);
  Browser browser;
  EXPECT_EQ(browser.post("/app/login", {{"user", "wendy"}, {"password", "pw"}}).status, 200);
  run.portfolio = portfolioOf(browser);
  EXPECT_EQ(server.stop(), 0) << "the server ends cleanly";
  run.log = linesOfLastRun(server.stdoutText());
  return run;
}

// The numbers of a JSON array, the writer's "NaN" texts as NaN.
inline std::vector<double> numbersOf(const Json& array) {
  std::vector<double> numbers;
  for (const Json& value : array) {
    numbers.push_back(value.is_number() ? value.get<double>() : std::nan(""));
  }
  return numbers;
}

// "YYYY\MM\DD" or "YYYY-MM-DD".
inline Date dateOfAnswer(const std::string& text) {
  return readDateAtFixedPositions(text);
}

inline std::vector<Date> datesOf(const Json& array) {
  std::vector<Date> dates;
  for (const Json& text : array) {
    dates.push_back(dateOfAnswer(text.get<std::string>()));
  }
  return dates;
}

// An account's equity per day worked back from its percentage series, whose base is the
// deposit: equity = deposit + fraction x deposit.
inline std::vector<double> equityFromPercentages(const Json& percentage, double deposit) {
  std::vector<double> equity;
  for (const double fraction : numbersOf(percentage["values"])) {
    equity.push_back(deposit + fraction * deposit);
  }
  return equity;
}

// The units an account held at the end of each day, from its position snapshots: a held symbol
// with a close that day is listed under that day; one without keeps its units, as no order can
// fill without a close. `hasClose` says whether a symbol had a usable close on a day.
template <typename HasClose>
std::vector<std::map<std::string, double>> unitsFromSnapshots(const Json& snapshots,
                                                              const std::vector<Date>& dates,
                                                              const HasClose& hasClose) {
  std::map<std::size_t, const Json*> byTick;
  for (const Json& snapshot : snapshots) {
    byTick[snapshot["tick"].get<std::size_t>()] = &snapshot;
  }
  std::vector<std::map<std::string, double>> units(dates.size());
  std::map<std::string, double> held;
  for (std::size_t tick = 0; tick < dates.size(); ++tick) {
    std::map<std::string, double> listed;
    if (byTick.contains(tick)) {
      for (const Json& position : (*byTick[tick])["positions"]) {
        // A day without a priced holding repeats an earlier day's rows under their own date.
        if (dateOfAnswer(position["date"].get<std::string>()) == dates[tick]) {
          listed[position["symbol"].get<std::string>()] = position["quantity"].get<double>();
        }
      }
    }
    for (auto& [symbol, quantity] : held) {
      if (hasClose(symbol, dates[tick])) {
        quantity = 0;
      }
    }
    for (const auto& [symbol, quantity] : listed) {
      held[symbol] = quantity;
    }
    units[tick] = held;
  }
  return units;
}

// True within 1e-9 of the larger of |expected| and 1.
inline ::testing::AssertionResult agreesClosely(double actual, double expected) {
  if (std::abs(actual - expected) <= 1e-9 * std::max(1.0, std::abs(expected))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << actual << " is not " << expected << " (off by " << actual - expected << ")";
}

// The lines that tell of a refused order.
inline std::vector<std::string> refusedOrderLines(const std::string& log) {
  std::vector<std::string> refused;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[PositionEntry]") != std::string::npos ||
        line.find("[PositionExit]") != std::string::npos) {
      refused.push_back(line);
    }
  }
  return refused;
}

// The score-based account's days as its answer shows them: the equity and the units held at
// the end of each day.
struct ScoreAccountDays {
  std::vector<Date> dates;
  std::vector<double> equity;
  std::vector<std::map<std::string, double>> units;
};

inline ScoreAccountDays scoreAccountDays(const Json& portfolio, const MarketRows& rows,
                                         double deposit) {
  ScoreAccountDays days;
  days.dates = datesOf(portfolio["percentage_rebalance"]["dates"]);
  days.equity = equityFromPercentages(portfolio["percentage_rebalance"], deposit);
  const auto hasClose = [&rows](const std::string& symbol, Date date) {
    return !std::isnan(rows.closeOn(symbol, date));
  };
  days.units = unitsFromSnapshots(portfolio["rebalance_snapshot"], days.dates, hasClose);
  return days;
}

// The score-based account on every day of the run: its equity moves by what the units held
// overnight gain at their last usable closes and receive as dividends, as orders fill at the
// day's own close and move no money out of the account; each holding is worth at least 1e-9 of
// the equity (no dust).
inline void expectScoreAccountKeepsItsMoney(const Json& portfolio, const MarketRows& rows,
                                            double deposit) {
  const auto [dates, equity, units] = scoreAccountDays(portfolio, rows, deposit);
  ASSERT_FALSE(dates.empty());
  ASSERT_EQ(equity.size(), dates.size());
  EXPECT_TRUE(agreesClosely(equity[0], deposit));
  for (std::size_t t = 1; t < dates.size(); ++t) {
    double expected = equity[t - 1];
    for (const auto& [symbol, held] : units[t - 1]) {
      if (held > 0) {
        expected += held * (rows.lastUsableClose(symbol, dates[t]) -
                            rows.lastUsableClose(symbol, dates[t - 1]));
        expected += held * rows.dividendOn(symbol, dates[t]);
      }
    }
    EXPECT_TRUE(agreesClosely(equity[t], expected)) << toIsoString(dates[t]);
    for (const auto& [symbol, held] : units[t]) {
      if (held > 0) {
        EXPECT_GE(held * rows.lastUsableClose(symbol, dates[t]), 1e-9 * equity[t])
            << symbol << " on " << toIsoString(dates[t]);
      }
    }
  }
}

// The scheduled portfolio's equity, cash and dividends on every day, and the benchmark's equity,
// as the model works them out.
inline void expectPortfolioAsModelled(const Json& portfolio, const std::vector<ModelDay>& model) {
  const std::vector<Date> dates = datesOf(portfolio["close"]["dates"]);
  const std::vector<double> equity = numbersOf(portfolio["close"]["values"]);
  const std::vector<double> cash = numbersOf(portfolio["cash"]["values"]);
  const std::vector<double> dividends = numbersOf(portfolio["dividend"]["values"]);
  ASSERT_EQ(dates.size(), model.size());
  ASSERT_EQ(equity.size(), model.size());
  ASSERT_EQ(cash.size(), model.size());
  ASSERT_EQ(dividends.size(), model.size());
  for (std::size_t t = 0; t < model.size(); ++t) {
    const std::string day = toIsoString(model[t].date);
    ASSERT_EQ(dates[t], model[t].date) << day;
    EXPECT_TRUE(agreesClosely(equity[t], model[t].equity)) << "equity on " << day;
    EXPECT_TRUE(agreesClosely(cash[t], model[t].cash)) << "cash on " << day;
    EXPECT_TRUE(agreesClosely(dividends[t], model[t].dividends)) << "dividends on " << day;
  }
}

inline void expectBenchmarkAsModelled(const Json& portfolio, const std::vector<ModelDay>& model,
                                      double deposit) {
  const std::vector<Date> dates = datesOf(portfolio["percentage_benchmark"]["dates"]);
  const std::vector<double> equity =
      equityFromPercentages(portfolio["percentage_benchmark"], deposit);
  ASSERT_EQ(dates.size(), model.size());
  ASSERT_EQ(equity.size(), model.size());
  for (std::size_t t = 0; t < model.size(); ++t) {
    ASSERT_EQ(dates[t], model[t].date) << toIsoString(model[t].date);
    EXPECT_TRUE(agreesClosely(equity[t], model[t].equity))
        << "benchmark equity on " << toIsoString(model[t].date);
  }
}

}  // namespace velmora::testing
