/*
 * Drives a live server process over raw HTTP/1.1 connections to check how it handles requests that
 * send "Expect: 100-continue". Each test sends only a hand-built request head, reads what the
 * server answers before any body is sent, and then sends the body or checks that the connection
 * closes. SetUp starts the server and registers alice through the browser, so the browser's cookie
 * carries a live session. uploadBody and uploadHeaders build an upload from alice's workspace
 * files that passes 1 MiB. TearDown expects the server to stop with exit code 0.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/app_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace velmora {
namespace {

using testing::CORE_ID;
using testing::FORBIDDEN_PAGE;
using testing::HeaderList;
using testing::HttpConnection;
using testing::HttpReply;
using testing::ServerProcess;

// The deadline for answers that must come on the head alone or on a small body; full uploads get
// 60 seconds instead.
constexpr std::chrono::seconds ANSWER_TIME_LIMIT{5};

// The head of a request that asks to continue before sending `contentLength` bytes.
std::string headAskingToContinue(const std::string& method, const std::string& target,
                                 const HeaderList& headers, std::size_t contentLength) {
  // The caller's headers follow Host, and Expect and Content-Length come last. The empty line ends
  // the head, and no body bytes are sent here.
  std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8082\r\n";
  for (const auto& [name, value] : headers) {
    head.append(name).append(": ").append(value).append("\r\n");
  }
  head.append("Expect: 100-continue\r\nContent-Length: ")
      .append(std::to_string(contentLength))
      .append("\r\n\r\n");
  return head;
}

// The cache of the registered workspace four times over, each copy under other symbol names:
// over 1 MiB.
std::string enlargedCache(const std::string& cache) {
  std::string enlarged;
  for (int copy = 0; copy < 4; ++copy) {
    // The stream is rebuilt on every pass because the previous pass read it to the end.
    std::istringstream lines(cache);
    std::string line;
    while (std::getline(lines, line)) {
      const std::size_t comma = line.find(',');
      // Copy k appends k 'X' characters to the symbol. For example, "AAA,..." becomes "AAA",
      // "AAAX", "AAAXX" and "AAAXXX", so the four copies never repeat a symbol.
      enlarged.append(line.substr(0, comma)).append(std::string(copy, 'X'));
      // Every line gets a trailing newline, even if the cached file's last line had none.
      enlarged.append(line.substr(comma)).append("\n");
    }
  }
  return enlarged;
}

class ExpectContinueEndToEnd : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The server is started only after AppTest::SetUp has run, and it is kept in an optional so
    // TearDown can stop it.
    m_server.emplace(startServing());
    const HttpReply registered =
        m_browser.post("/app/register", {{"username", "alice"}, {"password", "secret"}});
    // A failure here stops the test before it runs, because every test relies on alice's session.
    ASSERT_EQ(registered.status, 200) << registered.body;
  }

  void TearDown() override {
    EXPECT_EQ(m_server->stop(), 0);
    AppTest::TearDown();
  }

  std::string uploadBody() const {
    // Only the CSV is enlarged; the JSON metadata file is sent as it was read.
    const auto folder = workspaceFolder("alice", CORE_ID);
    return testing::multipartBody(
        {{"ssotJson", testing::readFile(folder / "ssot.json"), "user_context_meta.json"},
         {"ssotCsv", enlargedCache(testing::readFile(folder / "ssot.csv")), "user_context.csv"}});
  }

  HeaderList uploadHeaders() const {
    HeaderList headers = testing::multipartContentType();
    // The cookie comes from the registration in SetUp, so uploads built with these headers are
    // authorised.
    headers.emplace_back("Cookie", m_browser.cookie());
    return headers;
  }

  std::optional<ServerProcess> m_server;
  testing::Browser m_browser;
};

TEST_F(ExpectContinueEndToEnd, ALargeUploadIsAnsweredContinueThenItsFinalAnswer) {
  const std::string body = uploadBody();
  // 1 << 20 is 1,048,576 bytes, so the body counts as a large upload.
  ASSERT_GT(body.size(), std::size_t{1} << 20);
  HttpConnection connection;
  ASSERT_TRUE(connection.sendRaw(
      headAskingToContinue("POST", "/app/upload_user_context", uploadHeaders(), body.size())));
  // Only the head has been sent at this point, so any answer here must have been produced without
  // the body.
  const std::optional<HttpReply> interim = connection.receive(ANSWER_TIME_LIMIT);
  ASSERT_TRUE(interim) << "no answer before the body";
  EXPECT_EQ(interim->status, 100);
  EXPECT_EQ(interim->reason, "Continue");
  EXPECT_TRUE(interim->body.empty());

  ASSERT_TRUE(connection.sendRaw(body));
  const std::optional<HttpReply> final = connection.receive(std::chrono::seconds(60));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->status, 200);
  EXPECT_EQ(final->body, "{\"result\":\"Success\"}");
  // keep-alive is required because the following request reuses this connection. That request can
  // only succeed if the server read exactly Content-Length body bytes.
  EXPECT_EQ(final->header("Connection"), "keep-alive");

  // The connection goes on with the next request.
  const std::optional<HttpReply> status =
      connection.request("GET", "/app/session_status", {{"Cookie", m_browser.cookie()}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->body, "LOGGED_IN");
}

TEST_F(ExpectContinueEndToEnd, ASmallFormIsAnsweredContinueThenItsFinalAnswer) {
  const std::string body = testing::formBody({{"user", "alice"}, {"password", "secret"}});
  HttpConnection connection;
  ASSERT_TRUE(connection.sendRaw(
      headAskingToContinue("POST", "/app/login", testing::FORM_CONTENT_TYPE, body.size())));
  const std::optional<HttpReply> interim = connection.receive(ANSWER_TIME_LIMIT);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(connection.sendRaw(body));
  const std::optional<HttpReply> final = connection.receive(ANSWER_TIME_LIMIT);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->status, 200) << final->body;
}

TEST_F(ExpectContinueEndToEnd, ARefusedHeadGetsItsFinalAnswerAtOnceAndTheConnectionCloses) {
  struct Case {
    std::string name;
    std::string target;
    std::string cookie;
    std::size_t contentLength;
    int status;
    std::string body;
  };
  // The cookie is captured once, so every case that needs a live session shares alice's session.
  const std::string live = m_browser.cookie();
  // 2 << 20 is 2,097,152 bytes. This length is announced in the head but never sent.
  const std::size_t twoMiB = std::size_t{2} << 20;
  const std::vector<Case> cases = {
      {"no session", "/app/upload_user_context", "", twoMiB, 403, FORBIDDEN_PAGE},
      {"dead session", "/app/upload_user_context", "velmora_session=gone", twoMiB, 403,
       FORBIDDEN_PAGE},
      {"no session, trailing slash", "/app/upload_user_context/", "", twoMiB, 403, FORBIDDEN_PAGE},
      {"over the size limit", "/app/upload_user_context", live, 524288001, 413,
       "413 - Payload Too Large\n\nRequest bodies are limited to 524288000 bytes."},
      {"unknown route", "/app/nothing", live, twoMiB, 404,
       "404 - Not Found\n\nNot Found\n\nInternal error information:\nNo routes match path "
       "'/app/nothing'"},
      {"GET-only route", "/app/portfolio", live, twoMiB, 404,
       "404 - Not Found\n\nNot Found\n\nInternal error information:\nNo routes match path "
       "'/app/portfolio'"},
      {"malformed target", "/app/%zz", live, twoMiB, 404,
       "404 - Not Found\n\nNot Found\n\nInternal error information:\nNo routes match path "
       "'/app/%zz'"},
  };
  // Each case opens its own connection because a refused head closes it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderList headers = testing::multipartContentType();
    // An empty cookie means no Cookie header is sent at all, rather than an empty one.
    if (!c.cookie.empty()) {
      headers.emplace_back("Cookie", c.cookie);
    }
    HttpConnection connection;
    ASSERT_TRUE(
        connection.sendRaw(headAskingToContinue("POST", c.target, headers, c.contentLength)));
    const std::optional<HttpReply> reply = connection.receive(ANSWER_TIME_LIMIT);
    ASSERT_TRUE(reply) << "no answer before the body";
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->header("Connection"), "close");
    // After its final answer the server must close the connection instead of waiting for the
    // announced body.
    EXPECT_TRUE(connection.closedWithoutAnswer(ANSWER_TIME_LIMIT)) << "nothing follows the answer";
  }
  // The session and the server are as they were.
  EXPECT_EQ(m_browser.get("/app/session_status").body, "LOGGED_IN");
}

// Both blocks pipeline a GET ahead of the upload head in one write. The GET must be answered
// before the upload gets its 100 or its refusal.
TEST_F(ExpectContinueEndToEnd, AnEarlierRequestOnTheConnectionIsAnsweredFirst) {
  const std::string body = uploadBody();
  const std::string statusRequest =
      "GET /app/session_status HTTP/1.1\r\nHost: x\r\nCookie: " + m_browser.cookie() + "\r\n\r\n";
  {
    HttpConnection connection;
    ASSERT_TRUE(
        connection.sendRaw(statusRequest + headAskingToContinue("POST", "/app/upload_user_context",
                                                                uploadHeaders(), body.size())));
    const std::optional<HttpReply> first = connection.receive(ANSWER_TIME_LIMIT);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "LOGGED_IN");
    const std::optional<HttpReply> interim = connection.receive(ANSWER_TIME_LIMIT);
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(connection.sendRaw(body));
    const std::optional<HttpReply> final = connection.receive(std::chrono::seconds(60));
    ASSERT_TRUE(final);
    EXPECT_EQ(final->body, "{\"result\":\"Success\"}");
  }
  {
    // Neither request here carries a cookie. The GET reports NOT_LOGGED_IN and the upload is
    // refused before any body is sent.
    HttpConnection connection;
    ASSERT_TRUE(
        connection.sendRaw("GET /app/session_status HTTP/1.1\r\nHost: x\r\n\r\n" +
                           headAskingToContinue("POST", "/app/upload_user_context",
                                                testing::multipartContentType(), body.size())));
    const std::optional<HttpReply> first = connection.receive(ANSWER_TIME_LIMIT);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "NOT_LOGGED_IN");
    const std::optional<HttpReply> refused = connection.receive(ANSWER_TIME_LIMIT);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->body, FORBIDDEN_PAGE);
  }
}

TEST_F(ExpectContinueEndToEnd, ABodySentWithoutWaitingIsReadAsUsual) {
  const std::string body = uploadBody();
  HttpConnection connection;
  ASSERT_TRUE(connection.sendRaw(
      headAskingToContinue("POST", "/app/upload_user_context", uploadHeaders(), body.size()) +
      body));
  std::optional<HttpReply> reply = connection.receive(std::chrono::seconds(60));
  ASSERT_TRUE(reply);
  // An interim 100 is tolerated but not required here, and the final answer is read after it.
  if (reply->status == 100) {
    reply = connection.receive(std::chrono::seconds(60));
    ASSERT_TRUE(reply);
  }
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "{\"result\":\"Success\"}");
}

TEST_F(ExpectContinueEndToEnd, AnHttp10HeadIsNotAnsweredContinue) {
  const std::string body = testing::formBody({{"user", "alice"}, {"password", "secret"}});
  HttpConnection connection;
  // An HTTP/1.0 head asking to continue. The body is withheld to show that the server does not
  // answer 100 to it.
  ASSERT_TRUE(connection.sendRaw(
      "POST /app/login HTTP/1.0\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Expect: 100-continue\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n"));
  // The short wait can only show that nothing arrived within 300 ms. After that, sending the body
  // must still lead to a normal login answer.
  EXPECT_FALSE(connection.receive(std::chrono::milliseconds(300)));
  ASSERT_TRUE(connection.sendRaw(body));
  const std::optional<HttpReply> reply = connection.receive(ANSWER_TIME_LIMIT);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
}

}  // namespace
}  // namespace velmora
