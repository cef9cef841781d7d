// Markets of symbols far below a cent and of symbols that trade on alternate weekdays, uploaded to
// a workspace of the real server: the score-based account trades them without an error, a refused
// order or an order of a rounding residue.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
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

// The rows start months before the backtest window set in profileText (2019-10-01 to 2020-06-30),
// so every walk already has history when the run begins.
const Date FIRST_ROW = makeDate(2019, 1, 1);
const Date LAST_ROW = makeDate(2020, 6, 30);

unsigned weekdayOf(Date date) {
  // c_encoding numbers Sunday as 0 through Saturday as 6, so 1 to 5 are Monday to Friday.
  return std::chrono::weekday{std::chrono::sys_days{date}}.c_encoding();
}

bool everyWeekday(Date date) {
  return weekdayOf(date) >= 1 && weekdayOf(date) <= 5;
}

bool mondayToWednesday(Date date) {
  return weekdayOf(date) >= 1 && weekdayOf(date) <= 3;
}

// This calendar and mondayToWednesday share no day, so on any weekday only one pair of the
// alternating symbols has a close.
bool thursdayAndFriday(Date date) {
  return weekdayOf(date) == 4 || weekdayOf(date) == 5;
}

struct Walk {
  std::string symbol;
  double low;
  double high;
  std::function<bool(Date)> trades = everyWeekday;
};

// Each symbol's own walk of closes kept within its bounds, a row on each day it trades.
std::string priceCache(const std::vector<Walk>& walks) {
  std::string cache;
  char line[512];
  // Pre-incrementing gives the first walk seed 8, the next 9 and so on, so each walk is
  // reproducible from its position in the list.
  std::uint32_t seed = 7;
  for (const Walk& walk : walks) {
    std::mt19937 generator(++seed);
    std::normal_distribution<double> shock(0.0, 0.03);
    double close = std::uniform_real_distribution<double>(walk.low, walk.high)(generator);
    for (Date date = FIRST_ROW; date <= LAST_ROW; date = addDays(date, 1)) {
      // The walk steps and is clamped on every calendar day, including days it does not trade, but
      // it writes rows only on trading days.
      close = std::clamp(close * std::exp(shock(generator)), walk.low, walk.high);
      if (!walk.trades(date)) {
        continue;
      }
      // %.17g keeps enough digits for a double to read back exactly, so closes near 1e-9 survive
      // the text form; all eight price fields carry the same close.
      std::snprintf(line, sizeof line,
                    "%s,%s,%.17g,%.17g,%.17g,%.17g,1000,0,1,%.17g,%.17g,%.17g,%.17g,1000\n",
                    walk.symbol.c_str(), toIsoString(date).c_str(), close, close, close, close,
                    close, close, close, close);
      cache += line;
    }
  }
  return cache;
}

std::vector<Walk> farBelowACentWalks() {
  // PLAIN comes first, so it becomes the benchmark and the only scheduled asset. At NANO's ceiling
  // of 3e-9, any holding worth more than about 6.44 exceeds 2147483647 units.
  return {{"PLAIN", 20, 40}, {"NANO", 1e-9, 3e-9}, {"MICRO", 1e-6, 4e-6}, {"TENTH", 0.08, 0.12}};
}

std::vector<Walk> alternatingWalks() {
  return {{"MON", 40, 60, mondayToWednesday},
          {"TUE", 10, 30, mondayToWednesday},
          {"THU", 70, 90, thursdayAndFriday},
          {"FRI", 5, 9, thursdayAndFriday}};
}

struct SizingCase {
  const char* name;
  std::vector<Walk> walks;
  std::string universeMode;
  int rebalanceDays;
  // Some holding is beyond a 32-bit count.
  bool unitsBeyondThirtyTwoBits;
};

// This lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const SizingCase& param, std::ostream* out) {
  *out << param.name;
}

std::string profileText(const SizingCase& c) {
  std::string assets;
  for (const Walk& walk : c.walks) {
    // The symbols are joined with commas, for example "PLAIN,NANO,MICRO,TENTH".
    assets += (assets.empty() ? "" : ",") + walk.symbol;
  }
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  profile["backtest_begin"] = "2019-10-01";
  profile["backtest_end"] = "2020-06-30";
  profile["benchmark"] = c.walks.front().symbol;
  profile["initial_deposit"] = 10000;
  profile["portfolio_schedule"]["asset_schedule"] =
      Json::array({Json{{"assets", c.walks.front().symbol + ",10"}, {"date", "2019-10-01"}}});
  profile["quorl_parameters"]["assets"] = assets;
  profile["quorl_parameters"]["rebalance_days"] = c.rebalanceDays;
  // top_n equals the number of symbols, so the score account may hold every symbol at once.
  profile["quorl_parameters"]["top_n_assets"] = static_cast<int>(c.walks.size());
  profile["quorl_parameters"]["universe_mode"] = c.universeMode;
  return profile.dump(2);
}

class OrderSizingEndToEnd : public testing::AppTest,
                            public ::testing::WithParamInterface<SizingCase> {
 protected:
  testing::Browser m_browser;
};

TEST_P(OrderSizingEndToEnd, TheScoreRunTradesWithoutAnErrorARefusedOrAResidueOrder) {
  const SizingCase& c = GetParam();
  std::string log;
  Json answer;
  {
    // The server lives only inside this block, so it has stopped and its output is complete before
    // the log is parsed; a failed ASSERT returns from the whole test.
    ServerProcess server = startServing();
    ASSERT_EQ(m_browser.post("/app/register", {{"username", "sizer"}, {"password", "pw"}}).status,
              200);
    const HttpReply uploaded = m_browser.send(
        "POST", "/app/upload_user_context", testing::multipartContentType(),
        testing::multipartBody({{"ssotJson", profileText(c), "user_context_meta.json"},
                                {"ssotCsv", priceCache(c.walks), "user_context.csv"}}));
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    const HttpReply portfolio = m_browser.get("/app/portfolio");
    ASSERT_EQ(portfolio.status, 200) << portfolio.body;
    answer = parseJson(portfolio.body);
    EXPECT_EQ(server.stop(), 0);
    const std::string output = server.stdoutText();
    // Only the text from the last occurrence of this marker onward is checked, which the test
    // takes as the score run's part of the output.
    const std::size_t scoreRun = output.rfind("[ALGORITHMS: BuyAndHold] exit. ");
    ASSERT_NE(scoreRun, std::string::npos);
    log = output.substr(scoreRun);
  }

  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("[Position"), std::string::npos) << line;
    EXPECT_EQ(line.find("Inverse error"), std::string::npos) << line;
    EXPECT_EQ(line.find("Conversion error"), std::string::npos) << line;
    // Any line naming a position message, either conversion error or a left-out order fails the
    // test, with the line shown.
    EXPECT_EQ(line.find("Order left out"), std::string::npos) << line;
  }

  // Each snapshot holds only positions worth at least 1e-9 of what it holds.
  int held = 0;
  bool beyondThirtyTwoBits = false;
  for (const Json& snapshot : answer["rebalance_snapshot"]) {
    double total = 0;
    for (const Json& position : snapshot["positions"]) {
      total += position["value"].get<double>();
    }
    for (const Json& position : snapshot["positions"]) {
      // For example, a snapshot totalling 10000 fails if any position is worth under 1e-5, which
      // catches orders of a rounding leftover.
      EXPECT_GE(position["value"].get<double>(), 1e-9 * total)
          << snapshot["date"].get<std::string>() << " " << position["symbol"].get<std::string>();
      // The largest 32-bit signed count is 2147483647; the cases below expect holdings beyond it
      // only for the sub-cent markets.
      beyondThirtyTwoBits =
          beyondThirtyTwoBits || position["quantity"].get<double>() > 2147483647.0;
    }
    held += snapshot["positions"].empty() ? 0 : 1;
  }
  // More than 100 snapshots with holdings shows the account actually traded through the window.
  EXPECT_GT(held, 100);
  EXPECT_EQ(beyondThirtyTwoBits, c.unitsBeyondThirtyTwoBits);
}

// The name lambda makes each case's name the test suffix, and the two sub-cent cases differ only
// in universe mode.
INSTANTIATE_TEST_SUITE_P(
    Markets, OrderSizingEndToEnd,
    ::testing::Values(SizingCase{"FarBelowACentFixed", farBelowACentWalks(), "fixed", 3, true},
                      SizingCase{"FarBelowACentRanked", farBelowACentWalks(), "ranked", 3, true},
                      SizingCase{"NothingHeldHasACloseOnSomeDaysRanked", alternatingWalks(),
                                 "ranked", 1, false}),
    [](const ::testing::TestParamInfo<SizingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
