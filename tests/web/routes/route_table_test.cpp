/*
 * Tests the route table: how route method names map to HTTP methods, which paths get a
 * trailing-slash twin, and, through a Router filled by registerInterfaceRoutes with a recording
 * interface, the registered entry order, field binding from form and query, session gating, twin
 * redirects and the not-found page. Each dispatch builds a new HttpExchange over the fixture's
 * shared SessionStore, so sessions created in a test are found by later dispatches that send their
 * cookie.
 */
#include "web/routes/route_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/app_routes.h"
#include "tests/support/temp_dir.h"
#include "web/http/http_exchange.h"
#include "web/http/router.h"
#include "web/routes/core_interface.h"

namespace velmora {
namespace {

// A leading word picks the method only when the name ends there or continues with an uppercase
// letter, digit or underscore ("get2", "query_all"); otherwise, as with "getter", "settle" or
// "login", the method is POST.
TEST(RouteMethodNames, MapToHttpMethodsByWordPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"getPortfolio", "GET"},
      {"get", "GET"},
      {"query_all", "GET"},
      {"putThing", "PUT"},
      {"setValue", "PUT"},
      {"updateX", "PATCH"},
      {"patch", "PATCH"},
      {"addItem", "POST"},
      {"createUserContext", "POST"},
      {"postUpdateConfiguration", "POST"},
      {"removeAll", "DELETE"},
      {"eraseIt", "DELETE"},
      {"deleteUser", "DELETE"},
      {"getter", "POST"},
      {"settle", "POST"},
      {"login", "POST"},
      {"get2", "GET"},
  };
  for (const auto& [name, method] : cases) {
    EXPECT_EQ(httpMethodForRouteName(name), method) << name;
  }
}

// A path already ending in a slash is its own twin; the root and wildcard paths have none.
TEST(TrailingSlashTwins, AddOneSlashExceptForTheRootAndWildcards) {
  EXPECT_EQ(trailingSlashTwin("/app/login"), "/app/login/");
  EXPECT_EQ(trailingSlashTwin("/app/login/"), "/app/login/");
  EXPECT_EQ(trailingSlashTwin("/"), std::nullopt);
  EXPECT_EQ(trailingSlashTwin("/files/*"), std::nullopt);
}

// Records which route methods ran and with what.
class RecordingInterface : public VelmoraCoreInterface {
 public:
  void postRegister(const std::string& username, const std::string& password,
                    const std::string& email, HttpRequest&, HttpResponse& response) override {
    calls.push_back("postRegister " + username + "|" + password + "|" + email);
    response.end();
  }
  void postLogin(const std::string& user, const std::string& password, HttpRequest&,
                 HttpResponse& response) override {
    calls.push_back("postLogin " + user + "|" + password);
    response.end();
  }
  void getSessionStatus(HttpRequest&, HttpResponse& response) override {
    calls.push_back("getSessionStatus");
    response.end();
  }
  void getPortfolio(HttpRequest&, HttpResponse& response) override {
    calls.push_back("getPortfolio");
    response.end();
  }
  std::vector<std::string> calls;
};

class RouteTable : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    m_interface = std::make_unique<RecordingInterface>();
    registerInterfaceRoutes(m_router, *m_interface);
  }

  // Requests are always sent as form posts with this Host; the returned reference points into
  // m_exchange and becomes invalid at the next dispatch.
  HttpResponse& dispatch(const std::string& method, const std::string& target,
                         const std::string& formBody = "", const std::string& cookie = "") {
    NameValueList headers{{"Host", "127.0.0.1:8082"},
                          {"Content-Type", "application/x-www-form-urlencoded"}};
    if (!cookie.empty()) {
      headers.emplace_back("Cookie", cookie);
    }
    m_exchange = std::make_unique<HttpExchange>(m_sessions, method, target, headers, formBody);
    m_router.dispatch(m_exchange->request(), m_exchange->response());
    return m_exchange->response();
  }

  SessionStore m_sessions;
  Router m_router;
  std::unique_ptr<RecordingInterface> m_interface;
  std::unique_ptr<HttpExchange> m_exchange;
};

// The 19 table routes are registered in order, each directly followed by its slash twin, giving 38
// entries with the twins at odd indices.
TEST_F(RouteTable, HasNineteenRoutesEachFollowedByItsTwinInTableOrder) {
  const std::vector<testing::AppRoute>& expected = testing::APP_ROUTES;
  ASSERT_EQ(expected.size(), 19u);
  const std::vector<RouterEntry>& entries = m_router.entries();
  ASSERT_EQ(entries.size(), 38u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[2 * i].method, expected[i].method);
    EXPECT_EQ(entries[2 * i].path, expected[i].path);
    EXPECT_EQ(entries[2 * i + 1].method, expected[i].method);
    EXPECT_EQ(entries[2 * i + 1].path, expected[i].path + "/");
  }
}

TEST_F(RouteTable, RegisterAndLoginGetTheirBoundFields) {
  dispatch("POST", "/app/register?username=queryname&password=qpw", "username=formname");
  dispatch("POST", "/app/register/", "username=alice&password=&email=a%40b.c");
  dispatch("POST", "/app/login?user=bob", "password=secret");
  EXPECT_EQ(m_interface->calls,
            (std::vector<std::string>{"postRegister formname|qpw|", "postRegister alice||a@b.c",
                                      "postLogin bob|secret"}));
}

// username is bound first and is missing, so the request fails with 400 before the password is
// read and postRegister never runs.
TEST_F(RouteTable, AFailingFieldStopsBeforeLaterFieldsAndTheRouteMethod) {
  const HttpResponse& response = dispatch("POST", "/app/register", "password=x");
  EXPECT_EQ(response.status(), 400);
  EXPECT_EQ(response.body(),
            "400 - Bad Request\n\nError handling field 'username': Missing form field.");
  EXPECT_TRUE(m_interface->calls.empty());
}

TEST_F(RouteTable, GatedRoutesWithoutASessionGetTheForbiddenPage) {
  const HttpResponse& response = dispatch("GET", "/app/portfolio");
  EXPECT_EQ(response.status(), 403);
  EXPECT_EQ(response.body(), "403 - Forbidden\n\nNot authorized to perform this action!");
  EXPECT_TRUE(m_interface->calls.empty());
}

// A session only passes the gate if it holds an "auth" value; the bare session is refused like no
// session.
TEST_F(RouteTable, ASessionWithoutTheAuthValueIsRefusedAndOneWithItIsLetThrough) {
  m_sessions.create("bare", {});
  EXPECT_EQ(dispatch("GET", "/app/portfolio", "", "velmora_session=bare").status(), 403);
  m_sessions.create("alice", {{"auth", SessionSettings{"alice"}}});
  EXPECT_EQ(dispatch("GET", "/app/portfolio", "", "velmora_session=alice").status(), 200);
  EXPECT_EQ(m_interface->calls, std::vector<std::string>{"getPortfolio"});
}

// session_status is not gated, so it runs with no cookie.
TEST_F(RouteTable, SessionStatusRunsWithoutASession) {
  EXPECT_EQ(dispatch("GET", "/app/session_status").status(), 200);
  EXPECT_EQ(m_interface->calls, std::vector<std::string>{"getSessionStatus"});
}

// A GET on a twin answers 302 to the absolute path without its slash, built from the Host header,
// keeps the query, and does not run the route.
TEST_F(RouteTable, GetTwinsRedirectWithoutCallingTheRoute) {
  m_sessions.create("alice", {{"auth", SessionSettings{"alice"}}});
  const HttpResponse& response =
      dispatch("GET", "/app/portfolio/?x=1&y=2", "", "velmora_session=alice");
  EXPECT_EQ(response.status(), 302);
  EXPECT_EQ(response.header("Location"), "http://127.0.0.1:8082/app/portfolio?x=1&y=2");
  EXPECT_EQ(response.body(), "redirecting...");
  EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_TRUE(m_interface->calls.empty());
}

// An empty query "?" is kept, a '#' after the '?' is kept as part of the query, and a '#' before
// any '?' drops the rest of the target.
TEST_F(RouteTable, GetTwinsKeepOnlyAQueryThatFollowsThePath) {
  m_sessions.create("alice", {{"auth", SessionSettings{"alice"}}});
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/app/portfolio/", "http://127.0.0.1:8082/app/portfolio"},
      {"/app/portfolio/?", "http://127.0.0.1:8082/app/portfolio?"},
      {"/app/portfolio/?a=1#b?c", "http://127.0.0.1:8082/app/portfolio?a=1#b?c"},
      {"/app/portfolio/#x?y=2", "http://127.0.0.1:8082/app/portfolio"},
  };
  for (const auto& [target, location] : cases) {
    const HttpResponse& response = dispatch("GET", target, "", "velmora_session=alice");
    EXPECT_EQ(response.status(), 302) << target;
    EXPECT_EQ(response.header("Location"), location) << target;
  }
  EXPECT_TRUE(m_interface->calls.empty());
}

// register has only POST entries, so a GET gets 404, and the message quotes the whole target,
// query included.
TEST_F(RouteTable, AMethodWithoutAnEntryForThePathGetsTheNotFoundPage) {
  const HttpResponse& response = dispatch("GET", "/app/register?a=b");
  EXPECT_EQ(response.status(), 404);
  EXPECT_EQ(response.body(),
            "404 - Not Found\n\nNot Found\n\nInternal error information:\nNo routes match path "
            "'/app/register?a=b'");
}

TEST_F(RouteTable, TheInterfaceReportsTheFixedPort) {
  EXPECT_EQ(m_interface->Port(), 8082);
}

}  // namespace
}  // namespace velmora
