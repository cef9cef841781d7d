// A generated market with rows on weekdays only and a quarterly dividend, uploaded to a workspace
// of the real server: what its three accounts show on days without a row and on rebalance days.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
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

// Also set as initial_deposit in the profile, which lets percentages be turned back into equity.
constexpr double DEPOSIT = 10000;
const Date FIRST_ROW = makeDate(2019, 1, 1);
const Date LAST_ROW = makeDate(2020, 12, 31);
// Weekdays that still get no rows.
const std::set<std::string> HOLIDAYS = {"2019-07-04", "2019-12-25", "2020-01-01", "2020-07-03"};
const std::string DIVIDEND_SYMBOL = "BBB";

bool isWeekend(Date date) {
  const std::chrono::weekday weekday{std::chrono::sys_days{date}};
  return weekday == std::chrono::Saturday || weekday == std::chrono::Sunday;
}

// Decides which dates the generated cache has rows for; the tests reuse it to find answer dates
// without rows.
bool hasRows(const std::string& isoDate) {
  return !isWeekend(parseIsoDate(isoDate)) && !HOLIDAYS.contains(isoDate);
}

std::string decimal(double value) {
  char text[32];
  // Fixed six decimals so each price has a plain decimal form.
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// The close of each symbol on day t of the market.
double closeOn(const std::string& symbol, int t) {
  // Deterministic smooth curves of t; any symbol other than AAA, BBB and CCC follows the last
  // curve, the one DDD uses. All stay positive, for example BBB never falls below 36.
  if (symbol == "AAA") {
    return 50 * (1 + 0.0004 * t) * (1 + 0.05 * std::sin(t / 17.0));
  }
  if (symbol == "BBB") {
    return 40 * (1 + 0.1 * std::sin(t / 29.0 + 1));
  }
  if (symbol == "CCC") {
    return 120 * std::exp(0.0006 * t) * (1 + 0.08 * std::sin(t / 11.0 + 2));
  }
  return 15 * (1 + 0.2 * std::sin(t / 43.0 + 3));
}

// The market: symbol -> date -> dividend per unit, for the days with a dividend.
using Dividends = std::map<std::string, std::map<std::string, double>>;

// The cache text goes to the upload; the dividend map lets the test total what held quantities
// received.
struct Market {
  std::string cache;
  Dividends dividends;
};

// Four symbols with rows on weekdays that are not holidays; BBB pays 4 % of its close on the
// first such day from the 15th of March, June, September and December.
Market weekdayMarket() {
  Market market;
  for (const std::string symbol : {"AAA", "BBB", "CCC", "DDD"}) {
    // A dividend due on the 15th waits for the next day with rows; 2019-06-15 is a Saturday, so it
    // is paid on Monday 2019-06-17.
    bool dividendDue = false;
    int t = 0;
    // t advances every calendar day, days without rows included, because the increment runs on
    // continue too.
    for (Date date = FIRST_ROW; date <= LAST_ROW; date = addDays(date, 1), ++t) {
      const unsigned month = static_cast<unsigned>(date.month());
      if (symbol == DIVIDEND_SYMBOL && month % 3 == 0 && static_cast<unsigned>(date.day()) == 15) {
        dividendDue = true;
      }
      const std::string iso = toIsoString(date);
      if (!hasRows(iso)) {
        continue;
      }
      const double close = closeOn(symbol, t);
      double dividend = 0;
      if (dividendDue) {
        dividend = 0.04 * close;
        market.dividends[symbol][iso] = dividend;
        dividendDue = false;
      }
      // Open, high and low are 0.99, 1.01 and 0.98 of the close; the same four columns repeat as
      // adjusted prices, with volume 1000 and split 1.
      const std::string prices = decimal(close * 0.99) + "," + decimal(close * 1.01) + "," +
                                 decimal(close * 0.98) + "," + decimal(close);
      market.cache += symbol + "," + iso + "," + prices + ",1000," + decimal(dividend) + ",1," +
                      prices + ",1000\n";
    }
  }
  return market;
}

std::string profileText(const std::string& universeMode) {
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  profile["backtest_begin"] = "2019-09-06";  // a Friday
  profile["backtest_end"] = "2020-12-31";
  profile["benchmark"] = "AAA";
  profile["initial_deposit"] = DEPOSIT;
  // On 2020-03-02, a Monday with rows, 10 AAA are sold and 15 CCC bought.
  profile["portfolio_schedule"]["asset_schedule"] =
      Json::array({Json{{"assets", "AAA,20,BBB,30"}, {"date", "2019-09-06"}},
                   Json{{"assets", "AAA,-10,CCC,15"}, {"date", "2020-03-02"}}});
  profile["quorl_parameters"]["assets"] = "AAA,BBB,CCC,DDD";
  // Rebalance every 5 days into the top 2 assets, in the universe mode given by the test
  // parameter.
  profile["quorl_parameters"]["rebalance_days"] = 5;
  profile["quorl_parameters"]["top_n_assets"] = 2;
  profile["quorl_parameters"]["universe_mode"] = universeMode;
  return profile.dump(2);
}

std::vector<std::string> texts(const Json& array) {
  return array.get<std::vector<std::string>>();
}

std::vector<double> numbers(const Json& array) {
  return array.get<std::vector<double>>();
}

double sum(const std::vector<double>& values) {
  double total = 0;
  for (const double value : values) {
    total += value;
  }
  return total;
}

// The held quantity of each symbol in one position snapshot.
std::map<std::string, double> quantitiesOf(const Json& snapshot) {
  std::map<std::string, double> quantities;
  for (const Json& position : snapshot["positions"]) {
    quantities[position["symbol"].get<std::string>()] = position["quantity"].get<double>();
  }
  return quantities;
}

double valueOf(const Json& snapshot) {
  double total = 0;
  for (const Json& position : snapshot["positions"]) {
    total += position["value"].get<double>();
  }
  return total;
}

class WeekdayMarketEndToEnd : public testing::AppTest,
                              public ::testing::WithParamInterface<std::string> {
 protected:
  // Registers a user, uploads the market with a profile of the universe mode and returns the
  // portfolio answer; `log` receives the lines of the upload's run.
  Json portfolioAfterUpload(const Market& market, std::string& log) {
    // The server starts and stops inside this call, so the whole log is read after it exits.
    ServerProcess server = startServing();
    const HttpReply registered =
        m_browser.post("/app/register", {{"username", "wendy"}, {"password", "pw"}});
    EXPECT_EQ(registered.status, 200) << registered.body;
    const HttpReply uploaded = m_browser.send(
        "POST", "/app/upload_user_context", testing::multipartContentType(),
        testing::multipartBody({{"ssotJson", profileText(GetParam()), "user_context_meta.json"},
                                {"ssotCsv", market.cache, "user_context.csv"}}));
    EXPECT_EQ(uploaded.status, 200) << uploaded.body;
    const HttpReply portfolio = m_browser.get("/app/portfolio");
    EXPECT_EQ(portfolio.status, 200) << portfolio.body;
    EXPECT_EQ(server.stop(), 0);
    const std::string output = server.stdoutText();
    // Keeping only the text from the last algorithm entry cuts off the earlier runs in the output.
    const std::size_t lastRun = output.rfind("[ALGORITHMS: Discretionary] entry. ");
    EXPECT_NE(lastRun, std::string::npos);
    // Falls back to the whole output when no marker is found; EXPECT_NE above already reports that
    // case.
    log = lastRun == std::string::npos ? output : output.substr(lastRun);
    return parseJson(portfolio.body);
  }

  testing::Browser m_browser;
};

TEST_P(WeekdayMarketEndToEnd, DaysWithoutRowsAndRebalancesLeaveTheAccountsInvested) {
  const Market market = weekdayMarket();
  std::string log;
  const Json answer = portfolioAfterUpload(market, log);
  ASSERT_TRUE(answer.is_object());

  EXPECT_EQ(log.find("TooPoor"), std::string::npos) << "an order was refused as too poor";
  EXPECT_EQ(log.find("Integrity"), std::string::npos) << "an order met a day without a price";

  // Every account's return is 0 on a day without rows.
  for (const std::string account : {"portfolio", "benchmark", "rebalance"}) {
    SCOPED_TRACE(account);
    const std::vector<std::string> dates = texts(answer["percentage_" + account]["dates"]);
    const std::vector<double> returns =
        numbers(answer["daily_returns_" + account]["daily_returns"]);
    // There is one return fewer than dates; returns[k - 1] belongs to dates[k].
    ASSERT_EQ(returns.size() + 1, dates.size());
    int daysWithoutRows = 0;
    for (std::size_t k = 1; k < dates.size(); ++k) {
      if (!hasRows(dates[k])) {
        EXPECT_EQ(returns[k - 1], 0.0) << dates[k];
        ++daysWithoutRows;
      }
    }
    // 2019-09-06 to 2020-12-31 spans 483 days, about 138 of them weekend days, plus the holidays
    // in that range.
    EXPECT_GT(daysWithoutRows, 130);
  }

  // A held account keeps the weights of the day before on a day without rows.
  for (const std::string account : {"portfolio", "rebalance"}) {
    SCOPED_TRACE(account);
    const std::vector<std::string> dates = texts(answer["percentage_" + account]["dates"]);
    const Json& weights = answer["allocation_evolution_" + account]["values"];
    ASSERT_EQ(weights.size(), dates.size());
    for (std::size_t k = 1; k < dates.size(); ++k) {
      const std::vector<double> before = numbers(weights[k - 1]);
      // Days before anything is held, with all weights zero, are skipped.
      if (hasRows(dates[k]) || sum(before) == 0) {
        continue;
      }
      EXPECT_EQ(numbers(weights[k]), before) << dates[k];
      // Weights are percentages and must still add up to 100.
      EXPECT_NEAR(sum(numbers(weights[k])), 100, 1e-9) << dates[k];
    }
  }

  // Each rebalance invests at least 97 % of the equity without the dividends received.
  const std::vector<std::string> dates = texts(answer["percentage_rebalance"]["dates"]);
  const std::vector<double> percentages = numbers(answer["percentage_rebalance"]["values"]);
  // Lets each snapshot look up what was held at the tick before it.
  std::map<std::size_t, std::map<std::string, double>> heldAtEnd;  // by tick
  for (const Json& snapshot : answer["rebalance_snapshot"]) {
    heldAtEnd[snapshot["tick"].get<std::size_t>()] = quantitiesOf(snapshot);
  }
  double dividends = 0;
  double lastEquity = 0;
  int rebalances = 0;
  std::map<std::string, double> previous;
  for (const Json& snapshot : answer["rebalance_snapshot"]) {
    const auto tick = snapshot["tick"].get<std::size_t>();
    ASSERT_LT(tick, dates.size());
    // Dividends paid on a snapshot's date are credited to the quantities held at the previous tick
    // and add up across the whole run.
    if (tick > 0 && heldAtEnd.contains(tick - 1)) {
      for (const auto& [symbol, quantity] : heldAtEnd[tick - 1]) {
        const auto paid = market.dividends.find(symbol);
        if (paid != market.dividends.end() && paid->second.contains(dates[tick])) {
          dividends += quantity * paid->second.at(dates[tick]);
        }
      }
    }
    const std::map<std::string, double> held = quantitiesOf(snapshot);
    // Percentages are fractions of the deposit, so 0.05 gives 10500.
    const double equity = percentages[tick] * DEPOSIT + DEPOSIT;
    lastEquity = equity;
    // An unchanged holding is not counted as a rebalance, though its equity is still recorded.
    if (held == previous) {
      continue;
    }
    previous = held;
    ++rebalances;
    EXPECT_TRUE(hasRows(dates[tick])) << dates[tick];
    // The received dividends are taken out of the equity before the 97 % share is checked.
    EXPECT_GE(valueOf(snapshot) / (equity - dividends), 0.97) << dates[tick];
  }
  EXPECT_GT(rebalances, 60);
  EXPECT_GT(dividends, 0.0);
  if (GetParam() == "fixed") {
    EXPECT_GT(dividends, 0.02 * lastEquity) << "the dividends pass the 2 % kept as cash";
  }
}

// Each instance is named after its universe mode.
INSTANTIATE_TEST_SUITE_P(UniverseModes, WeekdayMarketEndToEnd, ::testing::Values("fixed", "ranked"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace velmora
