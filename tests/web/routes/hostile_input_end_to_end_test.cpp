/*
 * End-to-end tests that start the real app as a separate process and send it hostile input over
 * HTTP: oversized targets, bytes that are not UTF-8, deeply nested or out-of-range profiles,
 * uploads that cannot be stored, and unreadable folders. Each test checks that the app refuses the
 * input. The fixture's helpers read the seeded workspace and account files before and after, so
 * each test can require them to be byte-identical. expectNextStartUpServes then stops the server
 * and starts a fresh one from the same directory, which shows nothing on disk was left unreadable.
 * Login cost is compared in server CPU ticks read from /proc rather than wall time.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dates.h"
#include "platform/json.h"
#include "runtime/context_profiles.h"
#include "tests/support/app_fixture.h"
#include "tests/support/server_process.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::Browser;
using testing::CORE_ID;
using testing::HttpConnection;
using testing::HttpReply;
using testing::ServerProcess;

// Bytes the server must reject as not valid UTF-8; several tests send them as a form field value.
const std::string NOT_UTF8 = "\xFF\xFE";

// The exact 400 body the server sends for a form field that is not UTF-8; tests compare it whole,
// so any change in its wording breaks them.
std::string badFieldPage(const std::string& field) {
  return "400 - Bad Request\n\nError handling field '" + field + "': The value is not valid UTF-8.";
}

// Each test: the server must stay up through the hostile requests, leave the files as they
// were, and serve again after a restart.
class HostileInputEndToEnd : public testing::AppTest {
 protected:
  // Writes a known index page under the desktop app's public folder so expectServing can check
  // static serving against an exact body.
  void SetUp() override {
    AppTest::SetUp();
    testing::writeFile(directory() / "apps/app_desktop/public/index.html", "<html>index</html>\n");
  }

  // Registers `user`, whose "Core" is seeded and rerun.
  void registerUser(Browser& browser, const std::string& user) {
    const HttpReply reply = browser.post("/app/register", {{"username", user}, {"password", "pw"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  // Fetches the static index in a fresh request; a 200 with the page from SetUp shows the process
  // is still alive and serving after hostile input.
  static void expectServing() {
    const HttpReply index = testing::answerTo("GET", "/index.html");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<html>index</html>\n");
  }

  // Stops the server, starts a new one and logs `user` in: the workspace loads and serves.
  void expectNextStartUpServes(ServerProcess& server, const std::string& user) {
    // A zero exit status means the server shut down rather than crashed. The new process rereads
    // everything from disk, so a profile, account file or workspace left unreadable makes the
    // login or portfolio request below fail.
    EXPECT_EQ(server.stop(), 0);
    ServerProcess next = startServing();
    ASSERT_TRUE(next.waitUntilServing()) << next.stderrText();
    Browser browser;
    EXPECT_EQ(browser.post("/app/login", {{"user", user}, {"password", "pw"}}).status, 200);
    EXPECT_EQ(browser.get("/app/portfolio").status, 200);
    expectServing();
    EXPECT_EQ(next.stop(), 0);
  }

  // Raw text of a file in the user's seeded Core workspace, for byte-for-byte before and after
  // comparison.
  std::string coreFile(const std::string& user, const std::string& name) const {
    return testing::readFile(workspaceFolder(user, CORE_ID) / name);
  }

  // Raw text of the account store, which registration writes.
  std::string accountFile() const {
    return testing::readFile(directory() / ".cache/system/users_dev.json");
  }
};

TEST_F(HostileInputEndToEnd, LongRequestTargetsNeitherCrashNorReachTheRoutes) {
  ServerProcess server = startServing();
  // Targets of 8193, 40000 and 200000 bytes, all past the 8 KiB bound; "/" plus length-1 letters
  // makes each target exactly `length` bytes. The server may close the connection instead of
  // answering, so a missing reply is accepted, but any reply must be a 404 and the server must
  // still serve afterwards.
  for (const std::size_t length :
       {std::size_t{8 * 1024 + 1}, std::size_t{40000}, std::size_t{200000}}) {
    SCOPED_TRACE(length);
    HttpConnection connection;
    ASSERT_TRUE(connection.send("GET", "/" + std::string(length - 1, 'a')));
    const std::optional<HttpReply> reply = connection.receive();
    if (reply) {
      EXPECT_EQ(reply->status, 404);
    }
    expectServing();
  }
  // At 8192 bytes ("/" plus 8191 letters) the target is still taken and simply matches no file;
  // the short body shows the 404 page does not echo the target back.
  const std::string atTheBound = "/" + std::string(8 * 1024 - 1, 'b');
  const HttpReply reply = testing::answerTo("GET", atTheBound);
  EXPECT_EQ(reply.status, 404);
  EXPECT_LT(reply.body.size(), 1000u);
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(HostileInputEndToEnd, PathsThatDecodeToInvalidUtf8GetTheNotFoundPage) {
  ServerProcess server = startServing();
  // Each target percent-decodes to bytes that are not valid UTF-8: in the root, in a file name,
  // under /app and in a static folder. All must end at the ordinary 404 page.
  for (const char* target : {"/%FF", "/%C3%28.html", "/app/%ED%A0%80", "/css/%C0%AF"}) {
    SCOPED_TRACE(target);
    const HttpReply reply = testing::answerTo("GET", target);
    EXPECT_EQ(reply.status, 404);
    EXPECT_TRUE(reply.body.starts_with("404 - Not Found")) << reply.body;
  }
  expectServing();
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(HostileInputEndToEnd, RegistrationRefusesFieldsThatAreNotUtf8AndStoresNothing) {
  ServerProcess server = startServing();
  Browser browser;
  registerUser(browser, "alice");
  // The snapshot is taken after alice exists, so the refused registration below must leave the
  // store byte-identical.
  const std::string accountsBefore = accountFile();
  Browser other;
  const HttpReply reply = other.post(
      "/app/register", {{"username", "mallory"}, {"password", "pw"}, {"email", NOT_UTF8}});
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, badFieldPage("email"));
  EXPECT_EQ(accountFile(), accountsBefore);
  // No workspace folder may be created for the refused user either.
  EXPECT_FALSE(fs::exists(directory() / ".cache/mallory"));
  // A password that is not UTF-8 is refused with 400, before any credential check could answer
  // 401.
  EXPECT_EQ(other.post("/app/login", {{"user", "alice"}, {"password", NOT_UTF8}}).status, 400);
  expectNextStartUpServes(server, "alice");
}

TEST_F(HostileInputEndToEnd, WorkspaceNamesThatAreNotUtf8AreRefused) {
  ServerProcess server = startServing();
  Browser browser;
  registerUser(browser, "alice");
  const HttpReply reply = browser.post("/app/create_user_context", {{"displayName", NOT_UTF8}});
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, badFieldPage("displayName"));
  const HttpReply list = browser.get("/app/list_user_contexts");
  ASSERT_EQ(list.status, 200);
  const Json contexts = parseJson(list.body);
  // Only the seeded Core stays listed, and the folder count below confirms that no directory was
  // made on disk for the refused name.
  EXPECT_EQ(contexts["contexts"].size(), 1u);
  std::size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(directory() / ".cache/alice")) {
    folders += entry.is_directory() ? 1 : 0;
  }
  EXPECT_EQ(folders, 1u);
  expectNextStartUpServes(server, "alice");
}

// One refused profile: `label` names the test instance and `profile` is the JSON text posted as
// the new configuration.
struct RefusedProfileCase {
  const char* label;
  std::string profile;
};

// gtest prints parameters in failure messages; printing only the label keeps the 200 KB nested
// profiles out of the output.
void PrintTo(const RefusedProfileCase& c, std::ostream* out) {
  *out << c.label;
}

// The default profile with `key` set to `value`, or removed when `value` is null, as with `{}` in
// the cases below; it is dumped with two-space indent.
std::string defaultProfileWith(const char* key, const Json& value) {
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  if (value.is_null()) {
    profile.erase(key);
  } else {
    profile[key] = value;
  }
  return profile.dump(2);
}

// The default profile with `key` holding the JSON text `raw`.
std::string defaultProfileWithRawValue(const char* key, const std::string& raw) {
  // Sets the key to a unique string, then swaps the quoted string in the dumped text for `raw`.
  // The result can then hold text the Json type would not build, such as 100000 levels of nesting:
  // "initial_deposit": "velmora-placeholder" becomes "initial_deposit": [[[...]]].
  const std::string placeholder = "velmora-placeholder";
  std::string text = defaultProfileWith(key, placeholder);
  const std::string quoted = "\"" + placeholder + "\"";
  return text.replace(text.find(quoted), quoted.size(), raw);
}

class RefusedProfileEndToEnd : public HostileInputEndToEnd,
                               public ::testing::WithParamInterface<RefusedProfileCase> {};

TEST_P(RefusedProfileEndToEnd, UpdateLeavesTheWorkspaceAsItWas) {
  ServerProcess server = startServing();
  Browser browser;
  registerUser(browser, "alice");
  // A mode the server does not give the files it writes lets the check below prove that the
  // refused update did not replace ssot.json, not only that it wrote the same text.
  fs::permissions(workspaceFolder("alice", CORE_ID) / "ssot.json", fs::perms(0640));
  const std::string profileBefore = coreFile("alice", "ssot.json");
  const std::string cacheBefore = coreFile("alice", "ssot.csv");
  const std::string portfolioBefore = browser.get("/app/portfolio").body;

  // Timing the call catches deep nesting taking unbounded time to parse; ten seconds of wall time
  // is the limit.
  const auto started = std::chrono::steady_clock::now();
  const HttpReply reply = browser.post("/app/update_configuration",
                                       {{"status", "success"}, {"data", GetParam().profile}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Every case must be refused with 500, and the short body limit shows the error page does not
  // echo the posted profile.
  EXPECT_EQ(reply.status, 500) << reply.body.substr(0, 300);
  EXPECT_LT(reply.body.size(), 2000u);

  EXPECT_EQ(coreFile("alice", "ssot.json"), profileBefore);
  EXPECT_EQ(fs::status(workspaceFolder("alice", CORE_ID) / "ssot.json").permissions(),
            fs::perms(0640));
  EXPECT_EQ(coreFile("alice", "ssot.csv"), cacheBefore);
  EXPECT_EQ(browser.get("/app/portfolio").body, portfolioBefore);
  expectNextStartUpServes(server, "alice");
}

// Each label becomes the test name suffix, so labels must stay unique and hold only letters and
// digits. The cases cover nesting far too deep at the top and inside a value, text that is not
// JSON, a missing quorl_parameters section, a date that does not exist, and backtest windows that
// start too early or end too late.
INSTANTIATE_TEST_SUITE_P(
    Profiles, RefusedProfileEndToEnd,
    ::testing::Values(
        RefusedProfileCase{
            "NestedHundredThousandDeep",
            "{\"benchmark\":" + std::string(100000, '[') + std::string(100000, ']') + "}"},
        RefusedProfileCase{
            "ValueNestedHundredThousandDeep",
            defaultProfileWithRawValue("initial_deposit",
                                       std::string(100000, '[') + std::string(100000, ']'))},
        RefusedProfileCase{"NotJson", "this is not JSON"},
        RefusedProfileCase{"WithoutScoreParameters", defaultProfileWith("quorl_parameters", {})},
        RefusedProfileCase{"DateThatDoesNotRead", defaultProfileWith("backtest_end", "2019-02-30")},
        RefusedProfileCase{"WindowFromYearOne", defaultProfileWith("backtest_begin", "0001-01-01")},
        RefusedProfileCase{"WindowPast2100", defaultProfileWith("backtest_end", "2400-01-01")}),
    [](const ::testing::TestParamInfo<RefusedProfileCase>& info) { return info.param.label; });

TEST_F(HostileInputEndToEnd, RefusedUploadLeavesTheWorkspaceAsItWas) {
  ServerProcess server = startServing();
  Browser browser;
  registerUser(browser, "alice");
  const std::string profileBefore = coreFile("alice", "ssot.json");
  const std::string cacheBefore = coreFile("alice", "ssot.csv");
  const std::string portfolioBefore = browser.get("/app/portfolio").body;

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Three profiles the update route also refuses, sent here as a multipart upload with the
  // unchanged price cache. Each must give a Fail result with a short body and leave both files and
  // the portfolio as they were.
  for (const std::string& profile : {deep, defaultProfileWith("quorl_parameters", {}),
                                     defaultProfileWith("backtest_begin", "0001-01-01")}) {
    const HttpReply reply =
        browser.send("POST", "/app/upload_user_context", testing::multipartContentType(),
                     testing::multipartBody({{"ssotJson", profile, "user_context_meta.json"},
                                             {"ssotCsv", cacheBefore, "user_context.csv"}}));
    EXPECT_EQ(parseJson(reply.body)["result"], "Fail");
    EXPECT_LT(reply.body.size(), 2000u);
    EXPECT_EQ(coreFile("alice", "ssot.json"), profileBefore);
    EXPECT_EQ(coreFile("alice", "ssot.csv"), cacheBefore);
    EXPECT_EQ(browser.get("/app/portfolio").body, portfolioBefore);
  }
  expectNextStartUpServes(server, "alice");
}

TEST_F(HostileInputEndToEnd, AccountFileIsOwnerOnlyAndReplacedWorkspaceFilesBecomeOwnerOnly) {
  ServerProcess server = startServing();
  Browser browser;
  registerUser(browser, "alice");
  const fs::path accounts = directory() / ".cache/system/users_dev.json";
  // The account store is written readable and writable by its owner only.
  EXPECT_EQ(fs::status(accounts).permissions(), fs::perms(0600));
  const fs::path profile = workspaceFolder("alice", CORE_ID) / "ssot.json";
  // Loosening the profile's mode first means the 0600 seen after the update shows the server sets
  // owner-only mode on the file it writes, whatever mode the file had before.
  fs::permissions(profile, fs::perms(0604));
  Json changed = parseJson(coreFile("alice", "ssot.json"));
  changed["initial_deposit"] = 12345;
  ASSERT_EQ(
      browser.post("/app/update_configuration", {{"status", "success"}, {"data", changed.dump(2)}})
          .status,
      200);
  EXPECT_EQ(fs::status(profile).permissions(), fs::perms(0600));
  // A second registration rewrites the account store, which must stay 0600.
  registerUser(browser, "bob");
  EXPECT_EQ(fs::status(accounts).permissions(), fs::perms(0600));
  expectNextStartUpServes(server, "alice");
}

// The middle of several timings, in milliseconds.
// CPU time the process `pid` has used so far, in clock ticks; unlike wall time it does not
// grow when other programs load the machine.
long processCpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself contain ')', so parsing starts two
  // characters past the last ')', at field 3. The loop discards fields 3 to 13, which leaves utime
  // and stime, fields 14 and 15.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int index = 3; index < 14; ++index) {
    fields >> field;
  }
  long userTicks = 0;
  long systemTicks = 0;
  fields >> userTicks >> systemTicks;
  return userTicks + systemTicks;
}

// Server CPU ticks spent on five calls of `call`.
long serverTicksOf(const ServerProcess& server, const std::function<void()>& call) {
  // The difference counts only the server's own CPU use over the five calls, so other load on the
  // machine does not skew the comparison.
  const long before = processCpuTicks(server.pid());
  for (int i = 0; i < 5; ++i) {
    call();
  }
  return processCpuTicks(server.pid()) - before;
}

TEST_F(HostileInputEndToEnd, LoginsOfUnknownUsersTakeAsLongAsWrongPasswords) {
  ServerProcess server = startServing();
  Browser browser;
  registerUser(browser, "alice");
  // Each call logs in from a fresh browser, so no session carries over between calls.
  const long wrongPassword = serverTicksOf(server, [] {
    Browser stranger;
    EXPECT_EQ(stranger.post("/app/login", {{"user", "alice"}, {"password", "nope"}}).status, 401);
  });
  const long unknownUser = serverTicksOf(server, [] {
    Browser stranger;
    EXPECT_EQ(stranger.post("/app/login", {{"user", "nobody1"}, {"password", "nope"}}).status, 401);
  });
  // Without the dummy verify the unknown name cost the server a hundred times less.
  EXPECT_GT(wrongPassword, 0);
  // The unknown name must cost more than a third of the wrong-password cost: at 30 ticks for wrong
  // passwords, the unknown user needs more than 10. A much cheaper refusal would let response time
  // tell which names exist.
  EXPECT_GT(unknownUser, wrongPassword / 3) << unknownUser << " ticks against " << wrongPassword;
  expectNextStartUpServes(server, "alice");
}

TEST_F(HostileInputEndToEnd, AnUnreadableCacheFolderStopsStartUp) {
  {
    // The first server registers alice and is stopped, so her files exist on disk before the cache
    // folder is made unreadable.
    ServerProcess server = startServing();
    Browser browser;
    registerUser(browser, "alice");
    EXPECT_EQ(server.stop(), 0);
  }
  // The test directory must stay enterable for the other user, while .cache gets no permissions at
  // all.
  fs::permissions(directory(), fs::perms(0755));
  fs::permissions(directory() / ".cache", fs::perms::none);
  const std::string folder = directory().string();
  // Permissions bind only a user other than root.
  ServerProcess unprivileged = ServerProcess::startFunction([folder]() -> int {
    // setgid comes before setuid because a process that has given up root can no longer change its
    // group. Exit 126 marks a failed identity switch rather than a result from the app.
    if (::chdir(folder.c_str()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      return 126;
    }
    return testing::execBinary(VELMORA_APP_BINARY, {});
  });
  const std::optional<int> status = unprivileged.waitForExit();
  // Permissions are restored before any skip or check, so the next start-up and the cleanup can
  // reach the folder again.
  fs::permissions(directory() / ".cache", fs::perms(0755));
  if (status == 126) {
    GTEST_SKIP() << "cannot take another user's identity here";
  }
  // Start-up must exit with status 1 and name the cache folder in its error output.
  EXPECT_EQ(status, 1);
  EXPECT_NE(unprivileged.stderrText().find(".cache"), std::string::npos)
      << unprivileged.stderrText();
  // Alice's data is untouched: a normal start lets her log in.
  ServerProcess next = startServing();
  Browser browser;
  EXPECT_EQ(browser.post("/app/login", {{"user", "alice"}, {"password", "pw"}}).status, 200);
  EXPECT_EQ(next.stop(), 0);
}

// A price cache of `days` rows per symbol whose store takes far more room than its text.
std::string compactPriceCache(const std::vector<std::string>& symbols, int days) {
  // Each row repeats fixed prices and is about 55 bytes, so eight symbols of 1200 days give about
  // 528,000 bytes of text, under the 600 KiB checked below.
  std::string text;
  for (const std::string& symbol : symbols) {
    Date day = makeDate(2015, 1, 1);
    for (int i = 0; i < days; ++i, day = addDays(day, 1)) {
      text += symbol + "," + toIsoString(day) + ",1.5,1.5,1.5,1.5,1,0,1,1.5,1.5,1.5,1.5,1\n";
    }
  }
  return text;
}

TEST_F(HostileInputEndToEnd, APriceStoreThatCannotBeWrittenFailsTheUploadAndChangesNothing) {
  // Files may not grow past 720 KB, like a disk that fills up while the store is built: a
  // seeded workspace's database fits, that of the upload below does not.
  ServerProcess server = testing::startAppIgnoringFileSizeSignal(directory(), [] {
    // Soft and hard limits are both 720 KiB, so the server cannot raise its own limit; the lambda
    // reports whether the limit took hold.
    const rlimit limit{720 * 1024, 720 * 1024};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
  ASSERT_TRUE(server.waitUntilServing()) << server.stderrText();
  Browser browser;
  registerUser(browser, "alice");
  const std::string profileBefore = coreFile("alice", "ssot.json");
  const std::string cacheBefore = coreFile("alice", "ssot.csv");
  const std::string portfolioBefore = browser.get("/app/portfolio").body;

  const std::string priceCache =
      compactPriceCache({"AAA", "BBB", "CCC", "DDD", "EEE", "FFF", "GGG", "HHH"}, 1200);
  // The upload text itself stays well under the limit, so only building the price store can
  // overflow it.
  ASSERT_LT(priceCache.size(), 600u * 1024u);
  const HttpReply reply =
      browser.send("POST", "/app/upload_user_context", testing::multipartContentType(),
                   testing::multipartBody({{"ssotJson", profileBefore, "user_context_meta.json"},
                                           {"ssotCsv", priceCache, "user_context.csv"}}));
  const Json answer = parseJson(reply.body);
  EXPECT_EQ(answer["result"], "Fail");
  // The message must come from the step that stores the price table, not from parsing the upload.
  EXPECT_TRUE(answer["message"].get<std::string>().starts_with("Cannot store the price table"))
      << reply.body;
  EXPECT_EQ(coreFile("alice", "ssot.json"), profileBefore);
  EXPECT_EQ(coreFile("alice", "ssot.csv"), cacheBefore);
  EXPECT_EQ(browser.get("/app/portfolio").body, portfolioBefore);
  expectServing();
  expectNextStartUpServes(server, "alice");
}

}  // namespace
}  // namespace velmora
