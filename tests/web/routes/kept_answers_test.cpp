/*
 * Checks that the web routes keep each answer they build in the active workspace and serve the
 * same body again without rebuilding it. The fixture registers "alice" through an in-process
 * exchange, keeps her session cookie and calls routes through member pointers on
 * VelmoraCoreInterface. Each View pairs a route with a lambda that builds the expected text
 * straight from the UserContext. A first serve must equal that text, a second serve must return
 * the very same shared body pointer, and m_runAnswers must hold one entry per view. An upload or a
 * rerunning route must empty that store, so that later serves reflect the new run.
 */
#include "web/routes/kept_answers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backtest/engine.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/json.h"
#include "runtime/context_profiles.h"
#include "runtime/user_context.h"
#include "runtime/user_runtime.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/temp_dir.h"
#include "web/http/http_exchange.h"
#include "web/routes/core_interface.h"
#include "web/routes/portfolio_answers.h"
#include "web/routes/research_analytics.h"

namespace velmora {
namespace {

using testing::capturedStdout;
using Route = void (VelmoraCoreInterface::*)(HttpRequest&, HttpResponse&);

// One view with the uncached text of its answer, built straight from the workspace.
struct View {
  std::string name;
  Route route;
  std::string target;
  // Comparing the served body with this text shows the route sends exactly the answer the builder
  // makes from the current workspace state.
  std::function<std::string(const UserContext&)> freshText;
};

// The analytics symbol is a parameter because both the symbol_analytics target and its expected
// text depend on it: "FMI" for the seeded workspace, S40 after the fifty-symbol upload. Tests
// index this table by position (front() is portfolio, before[i] pairs with uploaded[i]), so the
// order must stay fixed.
std::vector<View> views(const std::string& analyticsSymbol) {
  return {
      {"portfolio", &VelmoraCoreInterface::getPortfolio, "/app/portfolio",
       [](const UserContext& c) {
         return portfolioAnswer(*c.m_portfolio, *c.m_benchmark, *c.m_rebalance, *c.m_quorlScores);
       }},
      {"positions", &VelmoraCoreInterface::getPositions, "/app/positions",
       [](const UserContext& c) {
         return positionsAnswer(c.m_portfolio->GetJournal(), *c.m_allData);
       }},
      {"correlation", &VelmoraCoreInterface::getCorrelation, "/app/correlation",
       [](const UserContext& c) { return correlationAnswer(*c.m_portfolio, 1); }},
      {"watchlist", &VelmoraCoreInterface::getWatchlist, "/app/watchlist",
       [](const UserContext& c) { return toJsonText(watchlistAnswer(*c.m_allData, c.m_symbols)); }},
      {"symbol_analytics", &VelmoraCoreInterface::getSymbolAnalytics,
       "/app/symbol_analytics?symbol=" + analyticsSymbol,
       [analyticsSymbol](const UserContext& c) {
         // value() is taken unconditionally, so the symbol has to be present in the workspace's
         // cached prices.
         return toJsonText(symbolAnalyticsAnswer(
             analyticsSymbol, findCachedSymbol(*c.m_allData, analyticsSymbol).value()));
       }},
  };
}

std::string symbolName(int index) {
  char name[8];
  // "S%02d" gives "S00" to "S49" for indexes 0 to 49, well inside the 8-byte buffer; index 40
  // gives "S40".
  std::snprintf(name, sizeof name, "S%02d", index);
  return name;
}

// 50 symbols over 260 weekdays from 2019-01-07 on.
std::string fiftySymbolCache() {
  std::string text;
  char line[256];
  for (int s = 0; s < 50; ++s) {
    // Each symbol starts at its own level: S00 at 20, S49 at 69.
    double close = 20.0 + s;
    Date day = makeDate(2019, 1, 7);  // a Monday
    for (int d = 0; d < 260; ++d) {
      // The offset s shifts the up/down pattern per symbol, so no two walks are identical: for s =
      // 0, d = 0 gives 0 < 6 (up by 0.4%), and d = 1 gives 7 (down by 0.45%).
      close *= ((d * 7 + s) % 11 < 6) ? 1.004 : 0.9955;
      std::snprintf(line, sizeof line,
                    "%s,%s,%.4f,%.4f,%.4f,%.4f,1000,0,1,%.4f,%.4f,%.4f,%.4f,1000\n",
                    symbolName(s).c_str(), toIsoString(day).c_str(), close * 0.995, close * 1.01,
                    close * 0.99, close, close * 0.995, close * 1.01, close * 0.99, close);
      text += line;
      // The walk starts on a Monday, so d % 5 == 4 is each Friday; stepping 3 days lands on the
      // next Monday, which leaves weekends out of the rows.
      day = addDays(day, d % 5 == 4 ? 3 : 1);
    }
  }
  return text;
}

// The benchmark is S00. The schedule buys S01, S02 and S40 (alternating symbol and count) on the
// first trading day after the start and takes 5 of S02 back in June, while the Quorl assets are
// S00 and S03 to S05.
std::string fiftySymbolProfile() {
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  profile["backtest_begin"] = "2019-01-07";
  profile["backtest_end"] = "2019-12-31";
  profile["benchmark"] = symbolName(0);
  profile["portfolio_schedule"]["asset_schedule"] = Json::array(
      {Json{{"assets", symbolName(1) + ",10," + symbolName(2) + ",5," + symbolName(40) + ",3"},
            {"date", "2019-01-08"}},
       Json{{"assets", symbolName(2) + ",-5"}, {"date", "2019-06-03"}}});
  profile["quorl_parameters"]["assets"] =
      symbolName(0) + "," + symbolName(3) + "," + symbolName(4) + "," + symbolName(5);
  return profile.dump(2);
}

class KeptAnswers : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    HttpExchange exchange(m_sessions, "POST", "/app/register", {}, "");
    capturedStdout([&] {
      m_interface.postRegister("alice", "pw", "", exchange.request(), exchange.response());
    });
    ASSERT_EQ(exchange.response().status(), 200) << exchange.response().body();
    // The first cookie's value has attributes after the first ';'. Keeping only what comes before
    // it leaves the name=value pair that serve() sends back as the Cookie header; without a ';',
    // find returns npos and the whole value is kept.
    const std::string& setCookie = exchange.response().cookies().front().second;
    m_cookie = setCookie.substr(0, setCookie.find(';'));
  }

  // at() throws if "alice" has no runtime, which SetUp's successful registration rules out.
  UserContext& workspace() { return *activeContext(m_interface.m_runtime.at("alice")); }

  // Runs a route as the logged-in user; returns the body as sent.
  std::shared_ptr<const std::string> serve(Route route, const std::string& target,
                                           const NameValueList& formFields = {}) {
    HttpExchange exchange(m_sessions, "GET", target, {{"Cookie", m_cookie}}, "");
    for (const auto& [name, value] : formFields) {
      exchange.request().addFormField(name, value);
    }
    // Route output to stdout is captured and discarded so that it stays out of the test log.
    capturedStdout([&] { (m_interface.*route)(exchange.request(), exchange.response()); });
    EXPECT_EQ(exchange.response().status(), 200) << target << ": " << exchange.response().body();
    // The body comes back as a shared pointer, and the tests rely on its identity: the same
    // pointer on a second serve means the kept answer was sent rather than rebuilt.
    return exchange.response().takeBody();
  }

  void upload(const std::string& profile, const std::string& priceCache) {
    writeWholeFile("upload.json", profile);
    writeWholeFile("upload.csv", priceCache);
    HttpExchange exchange(m_sessions, "POST", "/app/upload_user_context", {{"Cookie", m_cookie}},
                          "");
    exchange.request().addUploadedFile({"ssotJson", "meta.json", "upload.json"});
    exchange.request().addUploadedFile({"ssotCsv", "cache.csv", "upload.csv"});
    capturedStdout(
        [&] { m_interface.postUploadUserContext(exchange.request(), exchange.response()); });
    ASSERT_EQ(exchange.response().status(), 200) << exchange.response().body();
  }

  // Serves every view twice: both are the fresh text, the second from memory.
  void expectKeptFreshTexts(const std::vector<View>& table) {
    for (const View& view : table) {
      // The expected text is built before the first serve, from the same workspace state the route
      // will use.
      const std::string fresh = view.freshText(workspace());
      const auto first = serve(view.route, view.target);
      const auto again = serve(view.route, view.target);
      ASSERT_NE(first, nullptr) << view.name;
      EXPECT_EQ(*first, fresh) << view.name;
      // This compares pointers, not text, so it fails if the route built an equal but new body.
      EXPECT_EQ(again, first) << view.name << " was built again";
    }
    // This holds only if the store was empty before the loop, as it is after SetUp or right after
    // an upload.
    EXPECT_EQ(workspace().m_runAnswers->size(), table.size());
  }

  SessionStore m_sessions;
  VelmoraCoreInterface m_interface;
  std::string m_cookie;
};

TEST_F(KeptAnswers, TheSeededWorkspaceServesTheFreshBytesFromMemory) {
  expectKeptFreshTexts(views("FMI"));
}

TEST_F(KeptAnswers, AFiftySymbolUploadServesItsOwnFreshBytes) {
  const std::vector<View> seeded = views("FMI");
  std::vector<std::string> before;
  for (const View& view : seeded) {
    // These are the seeded workspace's bodies, kept to show later that the upload changes every
    // view.
    before.push_back(*serve(view.route, view.target));
  }
  upload(fiftySymbolProfile(), fiftySymbolCache());
  // The upload replaces the run, so no answer of the seeded run may remain.
  EXPECT_EQ(workspace().m_runAnswers->size(), 0u);
  ASSERT_EQ(workspace().m_symbols.size(), 50u);
  const std::vector<View> uploaded = views(symbolName(40));
  expectKeptFreshTexts(uploaded);
  for (std::size_t i = 0; i < uploaded.size(); ++i) {
    // Every view of the uploaded workspace must differ from the text the seeded workspace served
    // at the same table position.
    EXPECT_NE(*serve(uploaded[i].route, uploaded[i].target), before[i]) << uploaded[i].name;
  }
}

// Each route that reruns the active workspace leaves no answer of the earlier run behind.
TEST_F(KeptAnswers, RoutesThatRerunServeTheNewRun) {
  Json shorter = parseJson(DEFAULT_CONTEXT_PROFILE);
  // A different end date makes update_configuration produce a run whose portfolio text differs
  // from the kept one.
  shorter["backtest_end"] = "2019-01-02";
  const struct {
    std::string path;
    Route route;
    // Sets up what the route needs and returns its form fields.
    std::function<NameValueList()> prepare;
  } reruns[] = {
      {"update_configuration", &VelmoraCoreInterface::postUpdateConfiguration,
       [&] {
         return NameValueList{{"status", "success"}, {"data", shorter.dump(2)}};
       }},
      {"initialize", &VelmoraCoreInterface::postInitialize, [] { return NameValueList{}; }},
      {"delete_user_runtime", &VelmoraCoreInterface::postDeleteUserRuntime,
       [&] {
         // A second context is created only so that deleting it by id exercises the delete route
         // against the active workspace.
         std::string other;
         capturedStdout(
             [&] { other = createContext(m_interface.m_runtime.at("alice"), "Other", "alice"); });
         return NameValueList{{"id", other}};
       }},
  };
  const View portfolio = views("FMI").front();
  for (const auto& rerun : reruns) {
    const NameValueList fields = rerun.prepare();
    // A portfolio answer is kept first, so there is something for the rerun to drop; each
    // iteration starts from the state the previous rerun left.
    const auto kept = serve(portfolio.route, portfolio.target);
    serve(rerun.route, "/app/" + rerun.path, fields);
    EXPECT_EQ(workspace().m_runAnswers->size(), 0u) << rerun.path;
    const auto served = serve(portfolio.route, portfolio.target);
    // A different pointer shows the body was rebuilt, and the next check shows it matches the new
    // run's fresh text.
    EXPECT_NE(served, kept) << rerun.path;
    EXPECT_EQ(*served, portfolio.freshText(workspace())) << rerun.path;
  }
}

}  // namespace
}  // namespace velmora
