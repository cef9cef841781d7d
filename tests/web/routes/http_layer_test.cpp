/*
 * Tests the HTTP layer on its own. A child process serves a Router that holds
 * LayerProbeInterface's routes, whose methods echo what the layer hands them or fail on purpose,
 * plus a catch-all GET route after them. Each test talks to that server over real connections
 * through answerTo, so it sees cookies, headers, status codes and error pages as a browser would.
 * The fixture starts a fresh server per test and stops it in TearDown, and login hands out the
 * session cookie that most tests send back on later requests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/json.h"
#include "tests/support/app_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/router_server.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"
#include "web/http/http_error.h"
#include "web/http/http_message.h"
#include "web/http/request_session.h"
#include "web/http/router.h"
#include "web/routes/core_interface.h"
#include "web/routes/route_table.h"

namespace velmora {
namespace {

using testing::answerTo;
using testing::HeaderList;
using testing::HttpConnection;
using testing::HttpReply;
using testing::ServerProcess;

// Route methods that exercise the HTTP layer: sessions, bodies, failures.
class LayerProbeInterface : public VelmoraCoreInterface {
 public:
  // Starts a session holding the user name; the password is ignored, so any login succeeds, and
  // nothing is written to the body.
  void postLogin(const std::string& user, const std::string&, HttpRequest& request,
                 HttpResponse& response) override {
    startSession(response);
    storeSessionPayload(request, SessionSettings{user});
    response.end();
  }
  void postLogout(HttpRequest&, HttpResponse& response) override {
    endSession(response);
    response.end();
  }
  // Reports whether the request carries a live session and, if so, whose.
  void getSessionStatus(HttpRequest& request, HttpResponse& response) override {
    response.write(hasLiveSession(request) ? "LOGGED_IN " + loggedInUserName(request)
                                           : "NOT_LOGGED_IN");
  }
  void getPortfolio(HttpRequest& request, HttpResponse& response) override {
    response.write("portfolio of " + loggedInUserName(request));
  }
  // Echoes the plain form fields and each uploaded file, reading the file from its temporary path
  // while the request is still being handled. The path is returned so the test can check the file
  // is gone afterwards.
  void postUploadUserContext(HttpRequest& request, HttpResponse& response) override {
    Json answer = {{"fields", Json::object()}, {"files", Json::array()}};
    for (const auto& [name, value] : request.formFields()) {
      answer["fields"][name] = value;
    }
    for (const UploadedFile& file : request.uploadedFiles()) {
      std::ifstream in(file.path, std::ios::binary);
      std::ostringstream contents;
      contents << in.rdbuf();
      answer["files"].push_back({{"field", file.fieldName},
                                 {"fileName", file.fileName},
                                 {"path", file.path},
                                 {"contents", contents.str()}});
    }
    response.write(toJsonText(answer));
  }
  // Echoes the parsed JSON body, or a fixed text when the layer gives none.
  void postFetchResearchData(HttpRequest& request, HttpResponse& response) override {
    const std::optional<Json> body = request.jsonBody();
    response.write(body ? toJsonText(*body) : "no JSON body");
  }
  // Throws a plain exception to reach the 500 page.
  void getWatchlist(HttpRequest&, HttpResponse&) override {
    throw std::runtime_error("watchlist exploded");
  }
  // Sets a status and a cookie, then throws an HttpError with an empty message, so the test can
  // see which of them survive the error.
  void getCorrelation(HttpRequest&, HttpResponse& response) override {
    response.setStatus(201);
    response.setCookie("marker", "marker=1; Path=/");
    throw HttpError(409, "");
  }
  // These two write nothing, so the router goes on to later matching entries.
  void getPositions(HttpRequest&, HttpResponse&) override {}
  void postSwitchUserContext(HttpRequest&, HttpResponse&) override {}
};

class HttpLayer : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Every test's server listens on the same port, so the previous one must have released it.
    ASSERT_TRUE(testing::waitUntilPortIsFree(testing::APP_PORT));
    std::filesystem::create_directories("public");
    std::ofstream("public/positions") << "static positions";
    // The server runs in a child process. registerInterfaceRoutes adds the probe's routes first;
    // the catch-all GET added after them answers only /app/positions, and only when earlier
    // entries wrote nothing.
    m_server.emplace(ServerProcess::startFunction([] {
      LayerProbeInterface interface;
      Router router;
      registerInterfaceRoutes(router, interface);
      router.add("GET", "*", "static files", [](HttpRequest& request, HttpResponse& response) {
        if (request.path() == "/app/positions") {
          response.write("static positions");
        }
      });
      return testing::serveRouter(router);
    }));
    ASSERT_TRUE(m_server->waitUntilServing()) << m_server->stderrText();
  }

  // m_server stays empty if SetUp failed before starting it; a zero exit shows the server shut
  // down cleanly.
  void TearDown() override {
    if (m_server) {
      EXPECT_EQ(m_server->stop(), 0);
    }
    TempDirTest::TearDown();
  }

  // Posts a form login, with any extra headers placed after the form content type.
  static HttpReply login(const std::string& user, const HeaderList& extraHeaders = {}) {
    HeaderList headers = testing::FORM_CONTENT_TYPE;
    headers.insert(headers.end(), extraHeaders.begin(), extraHeaders.end());
    return answerTo("POST", "/app/login", headers,
                    testing::formBody({{"user", user}, {"password", "pw"}}));
  }

  // Turns a Set-Cookie value into a Cookie header that carries just its name=value pair.
  static HeaderList withCookie(const std::string& setCookie) {
    return {{"Cookie", testing::cookiePairOf(setCookie)}};
  }

  std::optional<ServerProcess> m_server;
};

// 86 characters of the URL-safe base64 alphabet, which is the unpadded length for 64 bytes,
// followed by the attributes in this exact order.
const std::regex SESSION_COOKIE(
    "velmora_session=[A-Za-z0-9_-]{86}; Path=/; HttpOnly; SameSite=Strict");
// An empty value with an expiry at the epoch, so the browser drops the cookie.
const std::string ENDING_COOKIE = "velmora_session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT";

TEST_F(HttpLayer, LoginSetsTheSessionCookieByteForByteAndTheSessionGatesRoutes) {
  const HttpReply loggedIn = login("alice");
  EXPECT_EQ(loggedIn.status, 200);
  EXPECT_EQ(loggedIn.body, "");
  // A route that writes nothing sends an empty body with no Content-Type header.
  EXPECT_FALSE(loggedIn.header("Content-Type"));
  const std::vector<std::string> cookies = loggedIn.headerValues("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_TRUE(std::regex_match(cookies[0], SESSION_COOKIE)) << cookies[0];

  EXPECT_EQ(answerTo("GET", "/app/portfolio", withCookie(cookies[0])).body, "portfolio of alice");
  EXPECT_EQ(answerTo("GET", "/app/session_status", withCookie(cookies[0])).body, "LOGGED_IN alice");
  // Without a cookie the status route still runs, but it reports no session.
  EXPECT_EQ(answerTo("GET", "/app/session_status").body, "NOT_LOGGED_IN");
}

TEST_F(HttpLayer, TheFirstCookieNamingALiveSessionIsTheRequestsSession) {
  const std::string alice = testing::cookiePairOf(login("alice").headerValues("Set-Cookie").at(0));
  // The first Cookie header names an unknown session; the second names alice and then another
  // unknown one. Alice's portfolio in the reply shows that dead session names are skipped across
  // headers and the first live one is used.
  const HttpReply reply = answerTo(
      "GET", "/app/portfolio",
      {{"Cookie", "other=1; velmora_session=unknown"}, {"Cookie", alice + "; velmora_session=x"}});
  EXPECT_EQ(reply.body, "portfolio of alice");
}

TEST_F(HttpLayer, LoginOverALiveSessionEndsItAndSendsOnlyTheNewCookie) {
  const std::string alice = login("alice").headerValues("Set-Cookie").at(0);
  // Logs in as bob while sending alice's cookie.
  const HttpReply bob = login("bob", withCookie(alice));
  const std::vector<std::string> cookies = bob.headerValues("Set-Cookie");
  // Only bob's cookie is sent; no ending cookie goes out for alice's replaced session.
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_TRUE(std::regex_match(cookies[0], SESSION_COOKIE));
  EXPECT_NE(cookies[0], alice);

  EXPECT_EQ(answerTo("GET", "/app/portfolio", withCookie(cookies[0])).body, "portfolio of bob");
  // Alice's cookie no longer opens a session: the portfolio route refuses it with 403 and the
  // status route reports no login.
  EXPECT_EQ(answerTo("GET", "/app/portfolio", withCookie(alice)).status, 403);
  EXPECT_EQ(answerTo("GET", "/app/session_status", withCookie(alice)).body, "NOT_LOGGED_IN");
}

TEST_F(HttpLayer, TwoLoginsAreIndependentAndLogoutEndsOnlyItsOwnSession) {
  const std::string first = login("alice").headerValues("Set-Cookie").at(0);
  const std::string second = login("alice").headerValues("Set-Cookie").at(0);
  EXPECT_NE(first, second);

  const HttpReply logout = answerTo("POST", "/app/logout", withCookie(first));
  EXPECT_EQ(logout.status, 200);
  EXPECT_EQ(logout.body, "");
  EXPECT_EQ(logout.headerValues("Set-Cookie"), std::vector<std::string>{ENDING_COOKIE});

  // The ended session cannot log out again, while the other session of the same user still works.
  EXPECT_EQ(answerTo("POST", "/app/logout", withCookie(first)).status, 403);
  EXPECT_EQ(answerTo("GET", "/app/portfolio", withCookie(second)).body, "portfolio of alice");
  // A trailing slash still reaches the logout route.
  EXPECT_EQ(answerTo("POST", "/app/logout/", withCookie(second)).headerValues("Set-Cookie"),
            std::vector<std::string>{ENDING_COOKIE});
}

TEST_F(HttpLayer, MultipartBodiesGiveFormFieldsAndTemporaryFilesRemovedAfterTheRequest) {
  const std::string cookie = login("alice").headerValues("Set-Cookie").at(0);
  HeaderList headers = testing::multipartContentType();
  headers.push_back(withCookie(cookie).front());
  // The length is given so the embedded NUL and the three bytes after it are kept: 5 + 2 + 16 + 1
  // + 3 = 27. The CRLF and the dashed line check that part contents are not taken for a boundary.
  const std::string binary("line1\r\n--not-a-boundary\0end", 27);
  const HttpReply reply = answerTo("POST", "/app/upload_user_context", headers,
                                   testing::multipartBody({{"note", "hello world", std::nullopt},
                                                           {"ssotJson", "{\"a\":1}", "ssot.json"},
                                                           {"ssotCsv", binary, "ssot.csv"}}));
  ASSERT_EQ(reply.status, 200);
  const Json answer = parseJson(reply.body);
  // The part without a file name becomes a form field; the two with file names become files, in
  // the order sent.
  EXPECT_EQ(answer["fields"], Json({{"note", "hello world"}}));
  ASSERT_EQ(answer["files"].size(), 2u);
  EXPECT_EQ(answer["files"][0]["field"], "ssotJson");
  EXPECT_EQ(answer["files"][0]["fileName"], "ssot.json");
  EXPECT_EQ(answer["files"][0]["contents"], "{\"a\":1}");
  EXPECT_EQ(answer["files"][1]["field"], "ssotCsv");
  EXPECT_EQ(answer["files"][1]["contents"], binary);
  // Temporary files must be deleted once the request ends.
  for (const Json& file : answer["files"]) {
    EXPECT_FALSE(std::filesystem::exists(file["path"].get<std::string>())) << file["path"];
  }
}

TEST_F(HttpLayer, UrlEncodedFormsWinOverTheQueryString) {
  // The query and the form both give `user`; the session's name shows that the body's value wins.
  const HttpReply reply = answerTo("POST", "/app/login?user=fromquery&password=pw",
                                   testing::FORM_CONTENT_TYPE, "user=fromform");
  const std::string cookie = reply.headerValues("Set-Cookie").at(0);
  EXPECT_EQ(answerTo("GET", "/app/portfolio", withCookie(cookie)).body, "portfolio of fromform");
}

TEST_F(HttpLayer, JsonBodiesAreParsedOnlyForJsonContentTypes) {
  const std::string cookie = login("alice").headerValues("Set-Cookie").at(0);
  struct Case {
    std::string contentType;
    std::string body;
    std::string answer;
  };
  // Content types are matched without regard to case, with parameters allowed and a +json suffix
  // accepted. Other types, broken JSON and an empty body give no parsed body, and the first case
  // shows the echo comes back with its keys in sorted order.
  for (const Case& sent : std::vector<Case>{
           {"application/json", R"({"sym2":"B","sym1":"A"})", R"({"sym1":"A","sym2":"B"})"},
           {"Application/JSON; charset=utf-8", "[1,2]", "[1,2]"},
           {"application/vnd.api+json", "{}", "{}"},
           {"text/plain", "{}", "no JSON body"},
           {"application/json", "{broken", "no JSON body"},
           {"application/json", "", "no JSON body"}}) {
    SCOPED_TRACE(sent.contentType + " " + sent.body);
    HeaderList headers{{"Content-Type", sent.contentType}};
    headers.push_back(withCookie(cookie).front());
    EXPECT_EQ(answerTo("POST", "/app/fetch_research_data", headers, sent.body).body, sent.answer);
  }
}

TEST_F(HttpLayer, AFailingRouteGetsThe500PageAndTheServerGoesOn) {
  const std::string cookie = login("alice").headerValues("Set-Cookie").at(0);
  const HttpReply failed = answerTo("GET", "/app/watchlist", withCookie(cookie));
  EXPECT_EQ(failed.status, 500);
  // After a fixed prefix, the page carries the exception's type, the route method's name and the
  // message.
  EXPECT_EQ(failed.header("Content-Type"), "text/plain; charset=UTF-8");
  const std::string prefix =
      "500 - Internal Server Error\n\nInternal Server Error\n\nInternal error information:\n";
  EXPECT_EQ(failed.body.substr(0, prefix.size()), prefix);
  EXPECT_NE(failed.body.find("std::runtime_error"), std::string::npos);
  EXPECT_NE(failed.body.find("getWatchlist"), std::string::npos);
  EXPECT_NE(failed.body.find("watchlist exploded"), std::string::npos);
  // A later request on the same session still succeeds, so the failure did not take the server
  // down.
  EXPECT_EQ(answerTo("GET", "/app/portfolio", withCookie(cookie)).body, "portfolio of alice");
}

TEST_F(HttpLayer, AnErrorWithAStatusReplacesTheRoutesStatusAndKeepsItsCookies) {
  const std::string cookie = login("alice").headerValues("Set-Cookie").at(0);
  const HttpReply reply = answerTo("GET", "/app/correlation", withCookie(cookie));
  // The 409 replaces the 201 the route set, the empty message leaves just the status text, and the
  // route's cookie is still sent.
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, "409 - Conflict\n\nConflict");
  EXPECT_EQ(reply.headerValues("Set-Cookie"), std::vector<std::string>{"marker=1; Path=/"});
}

TEST_F(HttpLayer, ARouteThatWritesNothingFallsThroughToLaterEntries) {
  const std::string cookie = login("alice").headerValues("Set-Cookie").at(0);
  // getPositions wrote nothing, so the catch-all entry answered.
  EXPECT_EQ(answerTo("GET", "/app/positions", withCookie(cookie)).body, "static positions");
  // switch_user_context also writes nothing and the catch-all takes only GET, so no entry answers
  // and the layer sends its 404 page naming the path.
  const HttpReply post = answerTo("POST", "/app/switch_user_context", withCookie(cookie));
  EXPECT_EQ(post.status, 404);
  EXPECT_EQ(post.body,
            "404 - Not Found\n\nNot Found\n\nInternal error information:\nNo routes match path "
            "'/app/switch_user_context'");
}

}  // namespace
}  // namespace velmora
