#include "web/http/http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/router_server.h"
#include "tests/support/server_process.h"
#include "web/http/http_message.h"
#include "web/http/router.h"

namespace velmora {
namespace {

using testing::HttpConnection;
using testing::HttpReply;
using testing::ServerProcess;
using Clock = std::chrono::steady_clock;

constexpr std::size_t LARGE_BODY_BYTES = 48u << 20;
constexpr auto WRITE_TIME_LIMIT = std::chrono::seconds(2);

// Byte i of the large body.
char largeBodyByte(std::size_t i) {
  return static_cast<char>('a' + (i * 7 + i / 4093) % 26);
}

std::string largeBodyText() {
  std::string text(LARGE_BODY_BYTES, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = largeBodyByte(i);
  }
  return text;
}

// A server whose GET "/large" answers one body kept by the route, GET "/holders" the number
// of references to it besides the route's (at least one per answer being written), and
// GET "/small" a short text.
class HttpServerWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::waitUntilPortIsFree(testing::APP_PORT));
    m_server.emplace(ServerProcess::startFunction([] {
      const auto large = std::make_shared<const std::string>(largeBodyText());
      Router router;
      router.add("GET", "/large", "large", [&](HttpRequest&, HttpResponse& response) {
        response.setContentType("text/plain");
        response.writeShared(large);
      });
      router.add("GET", "/holders", "holders", [&](HttpRequest&, HttpResponse& response) {
        response.write(std::to_string(large.use_count() - 1));
      });
      router.add("GET", "/small", "small",
                 [](HttpRequest&, HttpResponse& response) { response.write("small"); });
      HttpServerSettings settings;
      settings.responseWriteTimeLimit = WRITE_TIME_LIMIT;
      return testing::serveRouter(router, std::move(settings));
    }));
    ASSERT_TRUE(m_server->waitUntilServing()) << m_server->stderrText();
  }

  void TearDown() override {
    if (m_server) {
      EXPECT_EQ(m_server->stop(), 0);
    }
  }

  static std::optional<std::string> bodyOf(const std::string& target) {
    const std::optional<HttpReply> reply = testing::httpRequest("GET", target);
    if (!reply || reply->status != 200) {
      return std::nullopt;
    }
    return reply->body;
  }

  // Asks for the number of holders until `wanted` holds for it; false when the time runs out.
  template <typename Wanted>
  static bool holdersBecome(Wanted wanted, std::chrono::seconds timeLimit) {
    const auto deadline = Clock::now() + timeLimit;
    while (Clock::now() < deadline) {
      const std::optional<std::string> holders = bodyOf("/holders");
      if (holders && wanted(std::stoi(*holders))) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::optional<ServerProcess> m_server;
};

// Reads one answer off the connection's socket a little at a time, so that the whole answer
// takes longer than the write time limit while every part of it is taken well within it.
std::optional<HttpReply> readSteadily(HttpConnection& connection) {
  std::string received;
  std::vector<char> chunk(256 * 1024);
  const auto deadline = Clock::now() + std::chrono::minutes(2);
  std::size_t wanted = std::string::npos;
  while (received.size() < wanted && Clock::now() < deadline) {
    const ssize_t got = ::recv(connection.nativeHandle(), chunk.data(), chunk.size(), 0);
    if (got <= 0) {
      return std::nullopt;
    }
    received.append(chunk.data(), static_cast<std::size_t>(got));
    const std::size_t headEnd = received.find("\r\n\r\n");
    const std::size_t lengthAt = received.find("Content-Length: ");
    if (wanted == std::string::npos && headEnd != std::string::npos && lengthAt < headEnd) {
      wanted = headEnd + 4 + std::stoull(received.substr(lengthAt + 16));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (received.size() != wanted) {
    return std::nullopt;
  }
  HttpReply reply;
  const std::size_t headEnd = received.find("\r\n\r\n");
  reply.status = std::stoi(received.substr(9, 3));
  reply.body = received.substr(headEnd + 4);
  reply.reason = received.substr(0, headEnd);
  return reply;
}

TEST_F(HttpServerWrites, ALargeBodyReachesAReaderWhoseWholeReadOutlastsTheWriteTimeLimit) {
  HttpConnection connection;
  ASSERT_TRUE(connection.send("GET", "/large"));
  const auto started = Clock::now();
  const std::optional<HttpReply> reply = readSteadily(connection);
  ASSERT_TRUE(reply);
  EXPECT_GT(Clock::now() - started, WRITE_TIME_LIMIT);
  EXPECT_EQ(reply->status, 200);
  // The head carries the body's length and the route's type as for any other answer.
  EXPECT_NE(reply->reason.find("Content-Length: " + std::to_string(LARGE_BODY_BYTES)),
            std::string::npos);
  EXPECT_NE(reply->reason.find("Content-Type: text/plain"), std::string::npos);
  ASSERT_EQ(reply->body.size(), LARGE_BODY_BYTES);
  std::size_t wrongBytes = 0;
  for (std::size_t i = 0; i < reply->body.size(); ++i) {
    wrongBytes += reply->body[i] != largeBodyByte(i) ? 1 : 0;
  }
  EXPECT_EQ(wrongBytes, 0u);
  // The connection goes on with the next request.
  const std::optional<HttpReply> next = connection.request("GET", "/small");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "small");
}

TEST_F(HttpServerWrites,
       ClientsThatReadNothingAreClosedAndGiveTheirAnswersBackWhileOthersAreServed) {
  constexpr int STALLED = 4;
  std::vector<std::unique_ptr<HttpConnection>> stalled;
  for (int c = 0; c < STALLED; ++c) {
    stalled.push_back(std::make_unique<HttpConnection>());
    const int bytes = 4096;
    ::setsockopt(stalled.back()->nativeHandle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    ASSERT_TRUE(stalled.back()->send("GET", "/large"));
  }
  ASSERT_TRUE(
      holdersBecome([](int holders) { return holders >= STALLED; }, std::chrono::seconds(20)));
  EXPECT_EQ(bodyOf("/small"), "small");
  // No part is taken within the limit, so each stalled connection is closed and lets go.
  EXPECT_TRUE(holdersBecome([](int holders) { return holders == 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(bodyOf("/small"), "small");
}

}  // namespace
}  // namespace velmora
