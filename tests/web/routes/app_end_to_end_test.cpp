/*
 * Runs the real server as a child process in a fixture directory and drives it over loopback HTTP
 * to check routing, static files, error pages, connection handling, command-line options,
 * privilege lowering and start-up order. AppTest supplies directory(), startServing() and
 * startApp(), and each test writes its files before starting the process. Tests that serve end
 * with stop() returning 0. Start-up failures are judged by the exit status from waitForExit, by
 * the stderr text and by whether APP_PORT still accepts connections. Ordering claims compare the
 * positions at which log lines are found in stdoutText.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/banner.h"
#include "tests/support/app_fixture.h"
#include "tests/support/app_routes.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace velmora {
namespace {

using testing::answerTo;
using testing::FORBIDDEN_PAGE;
using testing::HeaderList;
using testing::HttpConnection;
using testing::HttpReply;
using testing::ServerProcess;
using testing::writeFile;

// The target is echoed verbatim, query string included, so "/nothing?x=1&y=%20" appears with its
// escape undecoded.
std::string notFoundPage(const std::string& target) {
  return "404 - Not Found\n\nNot Found\n\nInternal error information:\nNo routes match path '" +
         target + "'";
}

class AppEndToEnd : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Returning after a base-class fatal failure avoids writing files into a directory that was
    // never set up.
    if (HasFatalFailure()) {
      return;
    }
    writeFile(directory() / "apps/app_desktop/public/index.html", "<html>index</html>\n");
    writeFile(directory() / "apps/app_desktop/public/css/site.css", "body{}\n");
    // Placed one level above public/, so a path that escaped the public folder by one step would
    // reach this file.
    writeFile(directory() / "apps/app_desktop/secret.txt", "outside the public folder\n");
  }

  static HttpReply postForm(std::string_view target, const HeaderList& fields) {
    // Sends the fields as a urlencoded form body with the matching content type.
    return answerTo("POST", target, testing::FORM_CONTENT_TYPE, testing::formBody(fields));
  }
};

TEST_F(AppEndToEnd, AppRedirectsToTheIndexPageWhichIsServedFromThePublicFolder) {
  ServerProcess server = startServing();

  const HttpReply redirect = answerTo("GET", "/app");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header("Location"), "index.html");
  EXPECT_EQ(redirect.body, "");
  // This redirect has a relative Location, no body and no Content-Type, unlike the trailing-slash
  // redirects tested below.
  EXPECT_FALSE(redirect.header("Content-Type"));

  const HttpReply index = answerTo("GET", "/index.html");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<html>index</html>\n");
  EXPECT_EQ(index.header("Content-Type"), "text/html; charset=UTF-8");

  const HttpReply nested = answerTo("GET", "/css/site.css");
  EXPECT_EQ(nested.status, 200);
  EXPECT_EQ(nested.body, "body{}\n");

  EXPECT_EQ(server.stop(), 0);
}

TEST_F(AppEndToEnd, StaticPathsThatLeaveThePublicFolderAreNotServed) {
  ServerProcess server = startServing();
  // Covers raw dots, percent-encoded dots in either case, encoded slashes, an encoded NUL, an
  // invalid escape, a folder and the root. Each must get 404 and must not leak the text of
  // secret.txt.
  for (const std::string target :
       {"/../secret.txt", "/%2e%2e/secret.txt", "/css/..%2f..%2fsecret.txt",
        "/css/%2E%2E/%2E%2E/secret.txt", "/index.html%00.txt", "/%zz", "/css", "/"}) {
    SCOPED_TRACE(target);
    const HttpReply reply = answerTo("GET", target);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body.find("outside the public folder"), std::string::npos);
  }
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(AppEndToEnd, UnmatchedRequestsGetTheNotFoundPageByteForByte) {
  ServerProcess server = startServing();
  struct Case {
    std::string method;
    std::string target;
  };
  // Unmatched here also means the wrong method for an existing path, or a path differing only in
  // case, as in "/app/Portfolio".
  for (const Case& unmatched : std::vector<Case>{{"GET", "/nothing?x=1&y=%20"},
                                                 {"GET", "/app/register"},
                                                 {"POST", "/app/session_status"},
                                                 {"POST", "/app/portfolio"},
                                                 {"POST", "/index.html"},
                                                 {"GET", "/app/Portfolio"}}) {
    SCOPED_TRACE(unmatched.method + " " + unmatched.target);
    const HttpReply reply = answerTo(unmatched.method, unmatched.target);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.reason, "Not Found");
    EXPECT_EQ(reply.body, notFoundPage(unmatched.target));
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=UTF-8");
  }
  EXPECT_EQ(server.stop(), 0);
}

using testing::AppRoute;

// Built once before any test runs and shared by the two gated-route tests.
const std::vector<AppRoute> GATED_ROUTES = testing::gatedRoutes();

TEST_F(AppEndToEnd, GatedRoutesWithoutASessionGetTheForbiddenPageByteForByte) {
  ServerProcess server = startServing();
  for (const AppRoute& route : GATED_ROUTES) {
    SCOPED_TRACE(route.method + " " + route.path);
    const HttpReply reply =
        answerTo(route.method, route.path, {{"Cookie", "velmora_session=stale"}});
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.reason, "Forbidden");
    EXPECT_EQ(reply.body, FORBIDDEN_PAGE);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_TRUE(reply.headerValues("Set-Cookie").empty());
  }
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(AppEndToEnd, PostTwinsRunTheSameBindingAndGetTwinsRedirectWithoutTheSlash) {
  ServerProcess server = startServing();
  for (const AppRoute& route : GATED_ROUTES) {
    SCOPED_TRACE(route.method + " " + route.path + "/");
    const HttpReply reply = answerTo(route.method, route.path + "/?a=1&b=two");
    if (route.method == "POST") {
      EXPECT_EQ(reply.status, 403);
      EXPECT_EQ(reply.body, FORBIDDEN_PAGE);
    } else {
      EXPECT_EQ(reply.status, 302);
      EXPECT_EQ(reply.header("Location"), "http://127.0.0.1:8082" + route.path + "?a=1&b=two");
      EXPECT_EQ(reply.body, "redirecting...");
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=UTF-8");
    }
  }
  const HttpReply status = answerTo("GET", "/app/session_status/");
  EXPECT_EQ(status.status, 302);
  EXPECT_EQ(status.header("Location"), "http://127.0.0.1:8082/app/session_status");

  // The twin runs the real validation, so a two-letter user name gets 400 rather than a redirect.
  const HttpReply registerTwin = postForm("/app/register/", {{"username", "ab"}});
  EXPECT_EQ(registerTwin.status, 400);
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(AppEndToEnd, BadFieldsGetTheBadRequestPageByteForByte) {
  ServerProcess server = startServing();
  struct Case {
    std::string target;
    HeaderList fields;
    std::string message;
  };
  // Register checks username before password, and each field's first failing rule is reported.
  // Lengths run from 3 to 32 characters, so 33 fails. A leading digit and a dot are each refused.
  // Login names its field "user".
  const std::vector<Case> cases{
      {"/app/register",
       {{"password", "pw"}},
       "Error handling field 'username': Missing form field."},
      {"/app/register",
       {{"username", "alice"}},
       "Error handling field 'password': Missing form field."},
      {"/app/register",
       {{"username", "ab"}, {"password", "pw"}},
       "Error handling field 'username': The user name must be at least 3 characters long."},
      {"/app/register",
       {{"username", std::string(33, 'a')}, {"password", "pw"}},
       "Error handling field 'username': The user name must not be longer than 32 characters."},
      {"/app/register",
       {{"username", "1abc"}, {"password", "pw"}},
       "Error handling field 'username': A user name must not begin with a number."},
      {"/app/register",
       {{"username", "al.ice"}, {"password", "pw"}},
       "Error handling field 'username': A user name may only contain numbers, letters and one "
       "of (-_)"},
      {"/app/login",
       {{"user", "ab"}, {"password", "pw"}},
       "Error handling field 'user': The user name must be at least 3 characters long."},
      {"/app/login", {{"user", "alice"}}, "Error handling field 'password': Missing form field."},
  };
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.message);
    const HttpReply reply = postForm(bad.target, bad.fields);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.reason, "Bad Request");
    EXPECT_EQ(reply.body, "400 - Bad Request\n\n" + bad.message);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=UTF-8");
  }
  // Fields can come from the query string of a POST with no body.
  const HttpReply fromQuery = answerTo("POST", "/app/login?user=ab");
  EXPECT_EQ(fromQuery.body,
            "400 - Bad Request\n\nError handling field 'user': The user name must be at least 3 "
            "characters long.");
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(AppEndToEnd, KeepAliveConnectionServesSeveralRequests) {
  ServerProcess server = startServing();
  {
    HttpConnection connection;
    // All three requests share one connection. The inner scope closes it before the server is
    // stopped.
    for (int i = 0; i < 3; ++i) {
      const std::optional<HttpReply> reply = connection.request("GET", "/app");
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 302);
    }
  }
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(AppEndToEnd, IdleAndHalfSentRequestsDoNotHoldUpOtherClients) {
  ServerProcess server = startServing();
  HttpConnection idle;
  HttpConnection halfSent;
  // The half-sent request announces 100 body bytes but sends five, and the idle connection sends
  // nothing. A third client must still be answered within two seconds.
  ASSERT_TRUE(
      halfSent.sendRaw("POST /app/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nuser="));
  const auto started = std::chrono::steady_clock::now();
  const HttpReply reply = answerTo("GET", "/app");
  EXPECT_EQ(reply.status, 302);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(AppEndToEnd, ARequestAnnouncingMoreThanTheLimitIsRefusedBeforeItsBody) {
  ServerProcess server = startServing();
  {
    HttpConnection connection;
    // One byte over the length limit: the server closes the connection with no answer and without
    // waiting for the body.
    ASSERT_TRUE(connection.sendRaw(
        "POST /app/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: 524288001\r\n\r\n"));
    EXPECT_TRUE(connection.closedWithoutAnswer(std::chrono::seconds(5)));
  }
  {
    HttpConnection connection;
    // Exactly at the limit: the server waits for the full body, so even an invalid form gets no
    // reply within 300 ms.
    ASSERT_TRUE(connection.sendRaw(
        "POST /app/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: 524288000\r\n\r\nuser=ab"));
    EXPECT_FALSE(connection.receive(std::chrono::milliseconds(300)))
        << "a request within the limit is read in full before it is answered";
  }
  // Shows the server still serves after both refused connections.
  EXPECT_EQ(answerTo("GET", "/app").status, 302);
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(AppEndToEnd, InterruptAndTerminationStopTheServerWithStatusZero) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    ServerProcess server = startServing();
    // Both SIGINT and SIGTERM end the process with status 0 and leave the port closed.
    EXPECT_EQ(server.stop(signal), 0);
    EXPECT_FALSE(testing::portAcceptsConnections(testing::APP_PORT));
  }
}

TEST_F(AppEndToEnd, StartUpPrintsTheBannerThenTheListeningAddress) {
  ServerProcess server = startServing();
  EXPECT_EQ(server.stop(), 0);
  const std::string output = server.stdoutText();
  const std::string banner = App("Velmora Studio", "Aug 23, 2026");
  // Output must begin with exactly the banner text, and the listening line must come after it.
  EXPECT_EQ(output.substr(0, banner.size()), banner);
  EXPECT_NE(output.find("[HTTP] Listening on http://127.0.0.1:8082/", banner.size()),
            std::string::npos);
}

TEST_F(AppEndToEnd, HelpPrintsTheOptionListAfterListeningAndExitsWithoutServing) {
  for (const std::string option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    // Help is printed after the listening line and the process exits with 0. The port is no longer
    // accepting connections afterwards, so nothing is served.
    ServerProcess server = startApp({option});
    EXPECT_EQ(server.waitForExit(), 0);
    const std::string output = server.stdoutText();
    const std::size_t listening = output.find("[HTTP] Listening on");
    const std::size_t usage = output.find("Usage: app [options]");
    EXPECT_NE(listening, std::string::npos);
    EXPECT_NE(usage, std::string::npos);
    EXPECT_LT(listening, usage);
    for (const std::string name :
         {"--help", "--uid, --user", "--gid, --group", "-d, --disthost", "--distport",
          "-v, --verbose", "--vv, --vverbose", "--vvv", "--vvvv"}) {
      EXPECT_NE(output.find(name), std::string::npos) << name;
    }
    EXPECT_FALSE(testing::portAcceptsConnections(testing::APP_PORT));
  }
}

TEST_F(AppEndToEnd, AnUnknownOptionIsReportedWithTheOptionListAndNothingIsServed) {
  ServerProcess server = startApp({"--bogus"});
  // An unknown option also exits with status 0 and prints the option list.
  EXPECT_EQ(server.waitForExit(), 0);
  const std::string output = server.stdoutText();
  EXPECT_NE(output.find("Unrecognized command line option: --bogus\n"), std::string::npos);
  EXPECT_NE(output.find("Usage: app [options]"), std::string::npos);
}

TEST_F(AppEndToEnd, LoadBalancerOptionsAreAcceptedAndLoggedAsUnavailable) {
  // Accepts "-d" with a separate value and "--distport=" with an attached one. Neither registers;
  // both only produce a log line.
  ServerProcess server = startServing({"-d", "balancer.local", "--distport=9000"});
  EXPECT_EQ(server.stop(), 0);
  EXPECT_NE(server.stdoutText().find("[HTTP] Registration with a load balancer is not available"),
            std::string::npos);
}

// The "Uid:", "Gid:" or "Groups:" line of a process's status, without its label.
std::string processStatusLine(pid_t pid, const std::string& label) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind from position 0 is a prefix test. The returned text starts right after the colon,
    // leading tab included; the function returns "" when the file or label is missing.
    if (line.rfind(label + ":", 0) == 0) {
      return line.substr(label.size() + 1);
    }
  }
  return "";
}

TEST_F(AppEndToEnd, PrivilegesAreLoweredToTheGivenUserAndGroupBeforeServing) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "switching users needs root";
  }
  // Mixes a user given by name with a group given by number.
  ServerProcess server = startServing({"--user", "nobody", "--gid=65534"});
  // All four ids on each line (real, effective, saved, filesystem) must match, and the
  // supplementary groups shrink to the single given group.
  EXPECT_EQ(processStatusLine(server.pid(), "Uid"), "\t65534\t65534\t65534\t65534");
  EXPECT_EQ(processStatusLine(server.pid(), "Gid"), "\t65534\t65534\t65534\t65534");
  EXPECT_EQ(processStatusLine(server.pid(), "Groups"), "\t65534 ");
  EXPECT_EQ(answerTo("GET", "/app").status, 302);
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(AppEndToEnd, AnUnknownUserStopsTheProcessWithStatusOne) {
  // Resolving an unknown name fails before listening, with exit status 1 and the name in stderr.
  ServerProcess server = startApp({"--uid", "no-such-user-velmora"});
  EXPECT_EQ(server.waitForExit(), 1);
  EXPECT_NE(server.stderrText().find("Unknown user: no-such-user-velmora"), std::string::npos);
  EXPECT_FALSE(testing::portAcceptsConnections(testing::APP_PORT));
}

TEST_F(AppEndToEnd, DebugVerbosityFromTheConfigurationFileLogsFieldErrors) {
  // The unrelated key must be ignored, while "vverbose" raises logging enough that the field error
  // text reaches stdout.
  writeFile(directory() / "velmora_http.json", R"({"vverbose": true, "unrelated": 1})");
  ServerProcess server = startServing();
  EXPECT_EQ(postForm("/app/login", {{"user", "ab"}}).status, 400);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_NE(server.stdoutText().find(
                "Error handling field 'user': The user name must be at least 3 characters long."),
            std::string::npos);
}

TEST_F(AppEndToEnd, AMalformedConfigurationFileStopsTheProcessWithStatusOne) {
  // A configuration that fails to parse exits with 1, and the file name appears in stderr.
  writeFile(directory() / "velmora_http.json", "{not json");
  ServerProcess server = startApp();
  EXPECT_EQ(server.waitForExit(), 1);
  EXPECT_NE(server.stderrText().find("velmora_http.json"), std::string::npos);
  EXPECT_FALSE(testing::portAcceptsConnections(testing::APP_PORT));
}

TEST_F(AppEndToEnd, AMalformedAccountFileStopsStartUpBeforeListening) {
  // A truncated JSON array in the accounts file.
  writeFile(directory() / ".cache/system/users_dev.json", "[{\"userName\": \"alice\"");
  ServerProcess server = startApp();
  EXPECT_EQ(server.waitForExit(), 1);
  EXPECT_FALSE(server.stderrText().empty());
  EXPECT_EQ(server.stdoutText().find("[HTTP] Listening"), std::string::npos);
}

std::string usersFile(const std::vector<std::string>& names) {
  std::string text = "[";
  for (const std::string& name : names) {
    // A comma is added only once text holds more than "[". {"a","b"} thus gives
    // "[{...a...},{...b...}]".
    text += (text.size() > 1 ? "," : "") + std::string("{\"userName\":\"") + name +
            "\",\"email\":\"\",\"passwordHash\":\"[1, 2]\"}";
  }
  return text + "]";
}

TEST_F(AppEndToEnd, AMalformedWorkspaceFileStopsStartUpBeforeListening) {
  writeFile(directory() / ".cache/system/users_dev.json", usersFile({"alice"}));
  for (const std::string file : {"context.json", "ssot.json"}) {
    SCOPED_TRACE(file);
    // Clears the previous iteration's workspace, so only the current file is malformed.
    std::filesystem::remove_all(directory() / ".cache/alice");
    writeFile(directory() / ".cache/alice/ctx_70EA1983" / file, "{\"displayName\":");
    ServerProcess server = startApp();
    EXPECT_EQ(server.waitForExit(), 1);
    EXPECT_FALSE(server.stderrText().empty());
    EXPECT_EQ(server.stdoutText().find("[HTTP] Listening"), std::string::npos);
  }
}

TEST_F(AppEndToEnd, HelpComesAfterEveryWorkspaceWasRerun) {
  writeFile(directory() / ".cache/system/users_dev.json", usersFile({"alice"}));
  ServerProcess server = startApp({"--help"});
  EXPECT_EQ(server.waitForExit(), 0);
  const std::string output = server.stdoutText();
  // The rerun line must come before the usage text, so workspaces are rerun before help is
  // handled.
  const std::size_t rerun = output.find("[RunBacktests] Skipped: engines not initialized.");
  EXPECT_NE(rerun, std::string::npos);
  EXPECT_LT(rerun, output.find("Usage: app [options]"));
}

TEST_F(AppEndToEnd, AUserWithoutWorkspacesGetsCoreBeforeTheServerListens) {
  writeFile(directory() / ".cache/system/users_dev.json", usersFile({"alice"}));
  ServerProcess server = startServing();
  EXPECT_EQ(server.stop(), 0);
  // A user listed without any workspace folder gets one whose context.json holds only the display
  // name "Core". An ssot.json is created but no ssot.csv.
  const std::filesystem::path core = directory() / ".cache/alice/ctx_70EA1983";
  std::ifstream context(core / "context.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(context), {}), "{\"displayName\":\"Core\"}");
  EXPECT_TRUE(std::filesystem::exists(core / "ssot.json"));
  EXPECT_FALSE(std::filesystem::exists(core / "ssot.csv"));
  const std::string output = server.stdoutText();
  const std::size_t constructed = output.find("[UserContext] Constructing: alice/ctx_70EA1983");
  const std::size_t rerun = output.find("[RunBacktests] Skipped: engines not initialized.");
  const std::size_t listening = output.find("[HTTP] Listening");
  // Order must be construction, then rerun, then listening.
  EXPECT_LT(constructed, rerun);
  EXPECT_LT(rerun, listening);
  EXPECT_NE(listening, std::string::npos);
}

TEST_F(AppEndToEnd, WorkspacesAreRerunUserByUserInAscendingIdOrder) {
  // Users are listed zed before amy, and each user's ids are written B before A.
  writeFile(directory() / ".cache/system/users_dev.json", usersFile({"zed", "amy"}));
  for (const std::string user : {"zed", "amy"}) {
    for (const std::string id : {"ctx_BBBBBBBB", "ctx_AAAAAAAA"}) {
      writeFile(directory() / ".cache" / user / id / "context.json",
                "{\"displayName\":\"" + id + "\"}");
    }
  }
  ServerProcess server = startServing();
  EXPECT_EQ(server.stop(), 0);
  const std::string output = server.stdoutText();
  std::vector<std::size_t> positions;
  for (const std::string database : {".cache/zed/ctx_AAAAAAAA.db", ".cache/zed/ctx_BBBBBBBB.db",
                                     ".cache/amy/ctx_AAAAAAAA.db", ".cache/amy/ctx_BBBBBBBB.db"}) {
    positions.push_back(output.find("[InitEngines] Removing SQLite DB if present: " + database));
    EXPECT_NE(positions.back(), std::string::npos) << database;
  }
  // The rerun follows the user order of the file, not alphabetical order, and runs ids in
  // ascending order within each user.
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
}

TEST_F(AppEndToEnd, ATakenPortStopsStartUpWithStatusOne) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const int reuse = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(testing::APP_PORT);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  ServerProcess server = startApp();
  const std::optional<int> status = server.waitForExit();
  ::close(listener);
  EXPECT_EQ(status, 1);
  EXPECT_NE(server.stderrText().find("Cannot listen on 127.0.0.1:8082"), std::string::npos)
      << server.stderrText();
}

}  // namespace
}  // namespace velmora
