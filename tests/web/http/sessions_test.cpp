/*
 * Tests session ids, the cookie texts, SessionSettings equality and hashing, and the request-level
 * session calls over one shared SessionStore. A login starts a session through the response, then
 * stores a payload through the request. Later exchanges find the session through the Cookie
 * header. Ending a session or starting a new one removes the old entry from the store.
 */
#include "web/http/sessions.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <unordered_set>

#include "web/http/http_error.h"
#include "web/http/http_exchange.h"
#include "web/http/request_session.h"

namespace velmora {
namespace {

// Every id must be 86 characters from the URL-safe alphabet, and 200 ids must all differ.
TEST(SessionIds, AreEightySixUrlSafeCharactersAndDistinct) {
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    const std::string id = newSessionId();
    EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9_-]{86}"))) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 200u);
}

// The live cookie carries HttpOnly and SameSite=Strict. The ending cookie clears the value with an
// epoch Expires, and adds Secure only when asked.
TEST(SessionCookies, HaveTheirExactTexts) {
  EXPECT_EQ(sessionCookieText("velmora_session", "abc", "/"),
            "velmora_session=abc; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(endingCookieText("velmora_session", "/", false),
            "velmora_session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(endingCookieText("velmora_session", "/", true),
            "velmora_session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Secure");
}

// Names compare case-sensitively, and a default SessionSettings differs from "alice", so the set
// keeps two entries.
TEST(SessionSettingsRecord, ComparesAndHashesByName) {
  const SessionSettings alice{"alice"};
  EXPECT_EQ(alice, SessionSettings{"alice"});
  EXPECT_NE(alice, SessionSettings{"Alice"});
  std::unordered_set<SessionSettings> set{alice, SessionSettings{"alice"}, SessionSettings{}};
  EXPECT_EQ(set.size(), 2u);
}

class RequestSessions : public ::testing::Test {
 protected:
  // A Cookie header is added only when text is given. Every exchange shares m_store, so a session
  // started in one is found by later ones.
  std::unique_ptr<HttpExchange> exchange(const std::string& cookieHeader = "") {
    NameValueList headers;
    if (!cookieHeader.empty()) {
      headers.emplace_back("Cookie", cookieHeader);
    }
    return std::make_unique<HttpExchange>(m_store, "GET", "/", headers, "");
  }

  // Logs `user` in on a fresh request and returns the session id.
  std::string logIn(const std::string& user) {
    // The session must be started before the payload is stored, because storing without a session
    // throws.
    auto login = exchange();
    startSession(login->response());
    storeSessionPayload(login->request(), SessionSettings{user});
    // The id is read through the request, even though the session was started through the response
    // of the same exchange.
    return login->request().session().id();
  }

  SessionStore m_store;
};

TEST_F(RequestSessions, StartingStoresPathAndSecureFlagAndSetsTheCookie) {
  auto login = exchange();
  EXPECT_FALSE(hasLiveSession(login->request()));
  startSession(login->response());
  ASSERT_TRUE(hasLiveSession(login->request()));
  const std::string id = login->request().session().id();
  // A fresh session holds the cookie path and the secure flag, but no "auth" entry yet.
  const SessionValues& values = *m_store.find(id);
  EXPECT_EQ(std::get<std::string>(values.at("$sessionCookiePath")), "/");
  EXPECT_EQ(std::get<bool>(values.at("$sessionCookieSecure")), false);
  EXPECT_FALSE(values.contains("auth"));
  EXPECT_EQ(login->response().cookies(),
            (NameValueList{{"velmora_session", sessionCookieText("velmora_session", id, "/")}}));
  // With no payload stored, the given fallback comes back.
  EXPECT_EQ(readSessionPayload(login->request(), SessionSettings{"fallback"}).m_userName,
            "fallback");
}

TEST_F(RequestSessions, ALaterRequestFindsItsSessionByTheFirstLiveCookie) {
  const std::string id = logIn("alice");
  // The first "velmora_session" value is unknown to the store and is passed over in favour of the
  // later one. The other cookie is ignored.
  auto later = exchange("velmora_session=dead; other=1; velmora_session=" + id);
  EXPECT_TRUE(hasLiveSession(later->request()));
  EXPECT_EQ(loggedInUserName(later->request()), "alice");
  auto stranger = exchange("velmora_session=dead");
  EXPECT_FALSE(hasLiveSession(stranger->request()));
  EXPECT_EQ(loggedInUserName(stranger->request()), "");
  // An unknown session cookie is not answered with any cookie.
  EXPECT_TRUE(stranger->response().cookies().empty());
}

TEST_F(RequestSessions, StartingOverALiveSessionEndsItAndSendsOnlyTheNewCookie) {
  const std::string alice = logIn("alice");
  auto relogin = exchange("velmora_session=" + alice);
  startSession(relogin->response());
  storeSessionPayload(relogin->request(), SessionSettings{"bob"});
  const std::string bob = relogin->request().session().id();
  EXPECT_NE(bob, alice);
  // Starting over removes the old entry, so only bob's session remains.
  EXPECT_EQ(m_store.find(alice), nullptr);
  EXPECT_EQ(m_store.size(), 1u);
  EXPECT_EQ(relogin->response().cookies(),
            (NameValueList{{"velmora_session", sessionCookieText("velmora_session", bob, "/")}}));
}

TEST_F(RequestSessions, EndingSetsTheEndingCookieAndForgetsTheSession) {
  const std::string id = logIn("alice");
  auto logout = exchange("velmora_session=" + id);
  // The ending cookie here has no Secure part, matching the false flag stored when the session
  // started.
  endSession(logout->response());
  EXPECT_FALSE(hasLiveSession(logout->request()));
  EXPECT_EQ(m_store.size(), 0u);
  EXPECT_EQ(logout->response().cookies(),
            (NameValueList{{"velmora_session", endingCookieText("velmora_session", "/", false)}}));

  auto without = exchange();
  // With no session, ending sends no cookie at all.
  endSession(without->response());
  EXPECT_TRUE(without->response().cookies().empty());
}

TEST_F(RequestSessions, StoringAPayloadWithoutASessionIsAnError) {
  auto request = exchange();
  EXPECT_THROW(storeSessionPayload(request->request(), SessionSettings{"x"}), std::logic_error);
}

}  // namespace
}  // namespace velmora
