// The account and workspace management routes against the real server binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json.h"
#include "runtime/context_profiles.h"
#include "runtime/user_runtime.h"
#include "tests/support/app_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::Browser;
using testing::CORE_ID;
using testing::FORBIDDEN_PAGE;
using testing::HeaderList;
using testing::HttpReply;
using testing::readFile;
using testing::ServerProcess;

const std::string NEW_PORTFOLIO_ID = "ctx_02D11C5B";
const std::string ENDING_COOKIE = "velmora_session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
// Only the start of the 500 page is fixed, because the internal error information after it varies;
// tests therefore match it with starts_with.
const std::string SERVER_ERROR_PAGE_START =
    "500 - Internal Server Error\n\nInternal Server Error\n\nInternal error information:\n";

// Counts newline characters, so a last line without a trailing newline is not counted: "a\nb"
// gives 1.
std::size_t countLines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Restarts each search one past the previous hit, so matches may overlap: "aa" occurs 2 times in
// "aaa".
std::size_t countOccurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Adds nothing to AppTest; it only gives the tests below their suite name.
class AccountAndWorkspaceRoutes : public testing::AppTest {};

// Builds the exact JSON text expected from /app/list_user_contexts. The comparison is textual, so
// the rows must come in the server's order; the tests pass them sorted by id.
std::string listing(const std::vector<ContextSummary>& rows) {
  Json contexts = Json::array();
  for (const ContextSummary& row : rows) {
    contexts.push_back(
        {{"displayName", row.displayName}, {"id", row.id}, {"isActive", row.isActive}});
  }
  return toJsonText(Json{{"contexts", contexts}});
}

// Checks a reply that carries only a status: an empty body with neither Content-Type nor Location.
// Set-Cookie is left to the caller, because some of these answers start a session and others must
// not.
void expectEmptyAnswer(const HttpReply& reply, int status) {
  EXPECT_EQ(reply.status, status);
  EXPECT_EQ(reply.body, "");
  EXPECT_FALSE(reply.header("Content-Type"));
  EXPECT_FALSE(reply.header("Location"));
}

// Walks accounts through their session life cycle in order. Later steps reuse cookies and sessions
// set up by earlier ones, so the steps cannot be reordered freely.
TEST_F(AccountAndWorkspaceRoutes, RegistrationLoginLogoutAndSessionStatus) {
  ServerProcess server = startServing();
  Browser alice;

  // Before any login, the status route answers 200 with plain text rather than an error status.
  const HttpReply anonymous = alice.get("/app/session_status");
  EXPECT_EQ(anonymous.status, 200);
  EXPECT_EQ(anonymous.body, "NOT_LOGGED_IN");
  EXPECT_EQ(anonymous.header("Content-Type"), "text/plain; charset=UTF-8");

  // Registration without an e-mail address seeds and reruns "Core" inside the request.
  const HttpReply registered =
      alice.post("/app/register", {{"username", "alice"}, {"password", "pw1"}});
  EXPECT_EQ(registered.status, 200);
  EXPECT_EQ(registered.header("Content-Type"), "application/json");
  EXPECT_EQ(registered.body, R"({"ok":true,"user":"alice"})");
  const std::vector<std::string> cookies = registered.headerValues("Set-Cookie");
  // Exactly one Set-Cookie header is expected. Only its attribute tail is checked, because the
  // session value differs on each run.
  ASSERT_EQ(cookies.size(), 1U);
  EXPECT_TRUE(cookies[0].ends_with("; Path=/; HttpOnly; SameSite=Strict")) << cookies[0];
  // Browser keeps the cookie from the reply, so alice's later requests carry the new session.
  ASSERT_FALSE(alice.cookie().empty());
  EXPECT_EQ(alice.get("/app/session_status").body, "LOGGED_IN");

  const HttpReply list = alice.get("/app/list_user_contexts");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.header("Content-Type"), "application/json");
  EXPECT_EQ(list.body, listing({{CORE_ID, "Core", true}}));
  // Core is seeded with a display name, the default profile and a price CSV. Its cache database
  // lives outside the workspace folder, under .cache/<user>.
  const fs::path core = workspaceFolder("alice", CORE_ID);
  EXPECT_EQ(readFile(core / "context.json"), R"({"displayName":"Core"})");
  EXPECT_EQ(readFile(core / "ssot.json"), DEFAULT_CONTEXT_PROFILE);
  EXPECT_EQ(countLines(readFile(core / "ssot.csv")), 5000U) << "ten symbols over 500 days";
  EXPECT_TRUE(fs::exists(directory() / ".cache/alice" / (CORE_ID + ".db")));
  // When no e-mail is sent, the account store records an empty one. The search uses the spacing
  // the server writes.
  const std::string accounts = readFile(directory() / ".cache/system/users_dev.json");
  EXPECT_NE(accounts.find(R"("email": "")"), std::string::npos) << accounts;
  EXPECT_NE(accounts.find(R"("userName": "alice")"), std::string::npos) << accounts;

  // A taken name answers 409 and leaves the live session alone, whoever asks.
  const std::string aliceSession = alice.cookie();
  // Compared with aliceSession afterwards to show that neither the refused registration nor the
  // repeated login below changes the session.
  const HttpReply taken = alice.post("/app/register", {{"username", "alice"}, {"password", "x"}});
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.header("Content-Type"), "application/json");
  EXPECT_EQ(taken.body, R"({"message":"User already exists.","ok":false})");
  EXPECT_TRUE(taken.headerValues("Set-Cookie").empty());
  EXPECT_EQ(alice.get("/app/session_status").body, "LOGGED_IN");

  // A login repeated by the logged-in user: 302, no body, no Location, the password unread.
  const HttpReply repeated = alice.post("/app/login", {{"user", "alice"}, {"password", "wrong"}});
  expectEmptyAnswer(repeated, 302);
  EXPECT_TRUE(repeated.headerValues("Set-Cookie").empty());
  // The cookie is unchanged: the repeated login neither replaces nor drops the session, even with
  // a wrong password.
  EXPECT_EQ(alice.cookie(), aliceSession);

  // A browser without a cookie: failed logins answer 401 with nothing else and start no session.
  Browser stranger;
  expectEmptyAnswer(stranger.post("/app/login", {{"user", "alice"}, {"password", "wrong"}}), 401);
  expectEmptyAnswer(stranger.post("/app/login", {{"user", "nobody"}, {"password", "pw1"}}), 401);
  EXPECT_TRUE(stranger.cookie().empty());
  // Case matters for names; white space around a password does not.
  expectEmptyAnswer(stranger.post("/app/login", {{"user", "Alice"}, {"password", "pw1"}}), 401);

  // The padded password is accepted. This browser gets its own session for alice, distinct from
  // the first one.
  Browser secondBrowser;
  const HttpReply login =
      secondBrowser.post("/app/login", {{"user", "alice"}, {"password", " pw1 "}});
  expectEmptyAnswer(login, 200);
  ASSERT_EQ(login.headerValues("Set-Cookie").size(), 1U);
  EXPECT_NE(secondBrowser.cookie(), aliceSession);
  EXPECT_EQ(secondBrowser.get("/app/list_user_contexts").body, listing({{CORE_ID, "Core", true}}));

  // Logout ends only this browser's session.
  const HttpReply logout = alice.post("/app/logout");
  expectEmptyAnswer(logout, 200);
  EXPECT_EQ(logout.headerValues("Set-Cookie"), std::vector<std::string>{ENDING_COOKIE});
  // Restores the cookie that logout ended, to prove the server forgot it. Logging out again is
  // refused with 403, and the status reads as logged out.
  alice.setCookie(aliceSession);
  const HttpReply secondLogout = alice.post("/app/logout");
  EXPECT_EQ(secondLogout.status, 403);
  EXPECT_EQ(secondLogout.body, FORBIDDEN_PAGE);
  EXPECT_EQ(alice.get("/app/session_status").body, "NOT_LOGGED_IN");
  // The second browser's session for the same user survives the logout.
  EXPECT_EQ(secondBrowser.get("/app/session_status").body, "LOGGED_IN");

  // A login as another user over a live session replaces it.
  Browser bobBrowser;
  ASSERT_EQ(bobBrowser.post("/app/register", {{"username", "bob"}, {"password", "pw2"}}).status,
            200);
  // Bob's session before the switch. It is reused below in a fresh browser to show the old session
  // was ended rather than kept alongside the new one.
  const std::string bobSession = bobBrowser.cookie();
  const HttpReply switched =
      bobBrowser.post("/app/login", {{"user", "alice"}, {"password", "pw1"}});
  expectEmptyAnswer(switched, 200);
  ASSERT_EQ(switched.headerValues("Set-Cookie").size(), 1U);
  EXPECT_NE(bobBrowser.cookie(), bobSession);
  Browser oldBob;
  oldBob.setCookie(bobSession);
  EXPECT_EQ(oldBob.get("/app/session_status").body, "NOT_LOGGED_IN");

  // The log is read only after the server stops, and the stop must exit with 0.
  EXPECT_EQ(server.stop(), 0);
  const std::string output = server.stdoutText();
  // Some fragments span two lines, which also checks the order of lines within one request.
  for (const std::string line :
       {"[GET: /app/session_status]\n[GET: /app/session_status]: NOT_LOGGED_IN\n",
        "[GET: /app/session_status]\n[GET: /app/session_status]: LOGGED_IN\n",
        "[POST: /app/register] Attempt by alice\n",
        "[POST: /app/register] Context initialized for alice\n",
        "[POST: /app/login] Called by alice\n[POST: /app/login] alice already logged in.\n",
        "[POST: /app/login] alice's login rejected.\n",
        "[POST: /app/login] nobody's login rejected.\n",
        "[POST: /app/login] alice's login approved.\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line;
  }
  // Two attempts by alice, the first registration and the refused repeat, show that a taken name
  // is logged before it is refused.
  EXPECT_EQ(countOccurrences(output, "[POST: /app/register] Attempt by alice\n"), 2U);
}

TEST_F(AccountAndWorkspaceRoutes, FailuresOfRegistrationAndOfLoginAfterTheAccountWasSaved) {
  ServerProcess server = startServing();

  // The account file cannot be replaced: no account, no session.
  fs::create_directories(directory() / ".cache/system/users_dev.json");
  Browser carol;
  const HttpReply unsaved =
      carol.post("/app/register", {{"username", "carol"}, {"password", "pw"}});
  EXPECT_EQ(unsaved.status, 500);
  EXPECT_EQ(unsaved.header("Content-Type"), "application/json");
  EXPECT_EQ(unsaved.body,
            R"({"message":"Registration failed (could not persist user).","ok":false})");
  EXPECT_TRUE(unsaved.headerValues("Set-Cookie").empty());
  // Removing the directory lets the next registration save carol. The failed attempt saved
  // nothing, so she can register again without a 409.
  fs::remove(directory() / ".cache/system/users_dev.json");

  // The user's folder is a plain file: the account is saved, the workspace cannot be made.
  std::ofstream(directory() / ".cache/carol") << "in the way";
  // A plain file at .cache/carol stops the user's folders from being made. The error text is
  // whatever the server reports, so only its presence is checked; it is reused below to match the
  // log line.
  const HttpReply uninitialized =
      carol.post("/app/register", {{"username", "carol"}, {"password", "pw"}});
  EXPECT_EQ(uninitialized.status, 500);
  EXPECT_EQ(uninitialized.header("Content-Type"), "application/json");
  const Json failure = parseJson(uninitialized.body);
  EXPECT_EQ(failure["message"], "Warning: unable to initialize user context.");
  EXPECT_EQ(failure["ok"], false);
  ASSERT_TRUE(failure["error"].is_string());
  EXPECT_FALSE(failure["error"].get<std::string>().empty());
  // The reply ends the session cookie, so the browser holds none afterwards even though the
  // account was saved.
  EXPECT_EQ(uninitialized.headerValues("Set-Cookie"), std::vector<std::string>{ENDING_COOKIE});
  EXPECT_TRUE(carol.cookie().empty());
  EXPECT_EQ(carol.get("/app/session_status").body, "NOT_LOGGED_IN");
  // The account itself stays saved, which is why the login below gets past the password check.
  EXPECT_NE(readFile(directory() / ".cache/system/users_dev.json").find(R"("userName": "carol")"),
            std::string::npos);

  // Login cannot load the workspaces either: the error page, but the new session stays.
  const HttpReply login = carol.post("/app/login", {{"user", "carol"}, {"password", "pw"}});
  EXPECT_EQ(login.status, 500);
  EXPECT_TRUE(login.body.starts_with(SERVER_ERROR_PAGE_START)) << login.body;
  // Unlike the failed registration above, this error keeps the new session cookie.
  EXPECT_FALSE(carol.cookie().empty());
  EXPECT_EQ(carol.get("/app/session_status").body, "LOGGED_IN");

  EXPECT_EQ(server.stop(), 0);
  // The logged line embeds the same error text that was returned in the JSON body.
  EXPECT_NE(
      server.stdoutText().find("[POST: /app/register] ERROR initializing context for carol: " +
                               failure["error"].get<std::string>() + "\n"),
      std::string::npos);
}

// Creates, lists, switches and deletes dave's workspaces. rows tracks the listing the server
// should return after each step.
TEST_F(AccountAndWorkspaceRoutes, CreateSwitchAndDeleteWorkspaces) {
  ServerProcess server = startServing();
  Browser dave;
  ASSERT_EQ(dave.post("/app/register", {{"username", "dave"}, {"password", "pw"}}).status, 200);

  // Without a display name the workspace is "New Portfolio"; a new workspace becomes active.
  const HttpReply created = dave.post("/app/create_user_context");
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.header("Content-Type"), "application/json");
  EXPECT_EQ(created.body, R"({"displayName":"New Portfolio","id":")" + NEW_PORTFOLIO_ID +
                              R"(","result":"Success"})");
  const fs::path newPortfolio = workspaceFolder("dave", NEW_PORTFOLIO_ID);
  EXPECT_EQ(readFile(newPortfolio / "context.json"), R"({"displayName":"New Portfolio"})");
  EXPECT_EQ(readFile(newPortfolio / "ssot.json"), DEFAULT_CONTEXT_PROFILE);
  EXPECT_EQ(countLines(readFile(newPortfolio / "ssot.csv")), 5000U);

  // A name containing quotes checks that JSON escaping round-trips. The expected id comes from
  // generateContextId, and the test relies on the server giving the same id.
  const std::string thirdName = "Income \"B\"";
  const std::string thirdId = generateContextId(thirdName);
  EXPECT_EQ(dave.post("/app/create_user_context", {{"displayName", thirdName}}).body,
            toJsonText(Json{{"displayName", thirdName}, {"id", thirdId}, {"result", "Success"}}));

  std::vector<ContextSummary> rows{{CORE_ID, "Core", false},
                                   {NEW_PORTFOLIO_ID, "New Portfolio", false},
                                   {thirdId, thirdName, true}};
  // The listing comes back ordered by id, so the expectations are sorted the same way. Which
  // workspace ends up in the middle depends on the generated ids.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(dave.get("/app/list_user_contexts").body, listing(rows));

  // Switching checks the id against the user's own workspaces.
  for (const std::string unknown : {"ctx_DEADBEEF", "../alice", ""}) {
    SCOPED_TRACE(unknown);
    const HttpReply reply = dave.post("/app/switch_user_context", {{"id", unknown}});
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(reply.body, R"({"error":"unknown_context"})");
  }
  // A request without any id field also gets 404.
  const HttpReply noId = dave.post("/app/switch_user_context");
  EXPECT_EQ(noId.status, 404);
  // rows[1] is whichever workspace sorts second. Switching to it moves the active flag away from
  // the newest workspace.
  const std::string middle = rows[1].id;
  const HttpReply switched = dave.post("/app/switch_user_context", {{"id", middle}});
  EXPECT_EQ(switched.status, 200);
  EXPECT_EQ(switched.header("Content-Type"), "application/json");
  EXPECT_EQ(switched.body, R"({"active":")" + middle + R"(","result":"Success"})");
  rows[1].isActive = true;
  rows[2].isActive = false;
  EXPECT_EQ(dave.get("/app/list_user_contexts").body, listing(rows));

  // Unknown ids never reach the disk.
  for (const std::string unknown : {"ctx_DEADBEEF", "../dave", ""}) {
    SCOPED_TRACE(unknown);
    const HttpReply reply = dave.post("/app/delete_user_runtime", {{"id", unknown}});
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, R"({"error":"unknown_context"})");
  }
  EXPECT_EQ(dave.post("/app/delete_user_runtime").status, 404);

  // Deleting the active workspace makes the smallest remaining id active and reruns it.
  const HttpReply deleted = dave.post("/app/delete_user_runtime", {{"id", middle}});
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.header("Content-Type"), "application/json");
  EXPECT_EQ(deleted.body, R"({"deleted":")" + middle + R"(","result":"Success"})");
  // The workspace folder is removed, but its cache database under .cache/dave is left in place.
  EXPECT_FALSE(fs::exists(workspaceFolder("dave", middle)));
  EXPECT_TRUE(fs::exists(directory() / ".cache/dave" / (middle + ".db")));
  rows.erase(rows.begin() + 1);
  // After the erase, rows[0] holds the smallest remaining id, so it becomes the active one.
  rows[0].isActive = true;
  EXPECT_EQ(dave.get("/app/list_user_contexts").body, listing(rows));

  // A workspace folder that is a link to elsewhere loses only the link; links inside a
  // folder are not followed.
  const fs::path outside = directory() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  // Replaces the remaining inactive workspace folder with a directory link pointing outside the
  // user's area.
  const fs::path linked = workspaceFolder("dave", rows[1].id);
  fs::remove_all(linked);
  fs::create_directory_symlink(outside, linked);
  EXPECT_EQ(dave.post("/app/delete_user_runtime", {{"id", rows[1].id}}).status, 200);
  // symlink_status looks at the link itself rather than its target. Together with keep.txt, this
  // shows the link went while the target stayed untouched.
  EXPECT_FALSE(fs::exists(fs::symlink_status(linked)));
  EXPECT_EQ(readFile(outside / "keep.txt"), "keep");

  const fs::path last = workspaceFolder("dave", rows[0].id);
  // A link placed inside the last workspace. Deleting the folder must remove the link without
  // entering it.
  fs::create_directory_symlink(outside, last / "escape");
  const HttpReply deletedLast = dave.post("/app/delete_user_runtime", {{"id", rows[0].id}});
  EXPECT_EQ(deletedLast.status, 200);
  EXPECT_FALSE(fs::exists(fs::symlink_status(last)));
  EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
  // With every workspace deleted, the listing is an empty array rather than an error.
  EXPECT_EQ(dave.get("/app/list_user_contexts").body, R"({"contexts":[]})");

  // Without any workspace.
  for (const HttpReply& reply :
       {dave.get("/app/configuration"), dave.post("/app/initialize_user_context")}) {
    // Routes that need an active workspace answer 410 once none is left.
    EXPECT_EQ(reply.status, 410);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(reply.body, R"({"error":"context_not_initialized"})");
  }
  const HttpReply updateWithout =
      dave.post("/app/update_configuration", {{"status", "success"}, {"data", "{}"}});
  EXPECT_EQ(updateWithout.status, 410);
  // The update route sends its 410 with a JSON Content-Type, and the test checks it exactly.
  EXPECT_EQ(updateWithout.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(updateWithout.body, R"({"error":"context_not_initialized"})");

  EXPECT_EQ(server.stop(), 0);
  const std::string output = server.stdoutText();
  // The switch route logs the requested id before checking it, so the unknown id appears in the
  // log too.
  EXPECT_NE(output.find("[POST: /app/switch_user_context] Switch to: ctx_DEADBEEF\n"),
            std::string::npos);
  EXPECT_NE(output.find("[POST: /app/switch_user_context] Switch to: " + middle + "\n"),
            std::string::npos);
  EXPECT_EQ(countOccurrences(output, "[POST: /app/create_user_context] Entry.\n"), 2U);
  // Counts the two create requests and the four listing requests this test made.
  EXPECT_EQ(countOccurrences(output, "[GET: /app/list_user_contexts] Entry.\n"), 4U);
  // Reruns: the registration, two creates and the two deletes that left a workspace.
  EXPECT_EQ(countOccurrences(output, "[SyncCache] Entry.\n"), 5U);
}

// Reads and rewrites erin's Core profile through the configuration routes, then resets it and
// rebuilds Core after deletion. The profile path tracks the file on disk throughout.
TEST_F(AccountAndWorkspaceRoutes, ConfigurationUpdatesAndInitializing) {
  ServerProcess server = startServing();
  Browser erin;
  ASSERT_EQ(erin.post("/app/register", {{"username", "erin"}, {"password", "pw"}}).status, 200);
  const fs::path profile = workspaceFolder("erin", CORE_ID) / "ssot.json";

  const HttpReply configuration = erin.get("/app/configuration");
  EXPECT_EQ(configuration.status, 200);
  EXPECT_EQ(configuration.header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(configuration.body, DEFAULT_CONTEXT_PROFILE);

  // A status of "error" is refused with 200 and a Fail result, and the file stays unchanged.
  const HttpReply refused =
      erin.post("/app/update_configuration", {{"status", "error"}, {"data", "{}"}});
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(
      refused.body,
      R"({"message":"[POST: update_configuration] Fail: Invalid JSON format.","result":"Fail"})");
  EXPECT_EQ(readFile(profile), DEFAULT_CONTEXT_PROFILE);

  // Changes one field of the default profile. The exact dump(2) text is what ends up on disk and
  // what the GET returns afterwards.
  Json changed = parseJson(DEFAULT_CONTEXT_PROFILE);
  changed["initial_deposit"] = 25000;
  const std::string changedText = changed.dump(2);
  const HttpReply updated =
      erin.post("/app/update_configuration", {{"status", "success"}, {"data", changedText}});
  EXPECT_EQ(updated.status, 200);
  EXPECT_EQ(updated.header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(
      updated.body,
      R"({"message":"[POST: update_configuration] Success: Go to portfolio view.","result":"Success"})");
  EXPECT_EQ(readFile(profile), changedText);
  EXPECT_EQ(erin.get("/app/configuration").body, changedText);

  // Leaving out either form field gives the generic 500 page instead of the Fail reply, and the
  // file keeps the last good profile.
  for (const HeaderList& fields : {HeaderList{{"data", "{}"}}, HeaderList{{"status", "success"}}}) {
    const HttpReply missing = erin.post("/app/update_configuration", fields);
    EXPECT_EQ(missing.status, 500);
    EXPECT_TRUE(missing.body.starts_with(SERVER_ERROR_PAGE_START)) << missing.body;
  }
  EXPECT_EQ(readFile(profile), changedText);

  // Text that is not JSON fails the rerun; the previous profile is put back.
  const HttpReply invalid =
      erin.post("/app/update_configuration", {{"status", "success"}, {"data", "{not json"}});
  EXPECT_EQ(invalid.status, 500);
  EXPECT_EQ(invalid.header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_TRUE(invalid.body.starts_with(SERVER_ERROR_PAGE_START)) << invalid.body;
  EXPECT_EQ(readFile(profile), changedText);

  // Initializing brings back the demonstration data.
  const HttpReply initialized = erin.post("/app/initialize_user_context");
  // Initializing overwrites the edited profile with the default and reseeds the CSV. The reply
  // body matches the one from registration.
  EXPECT_EQ(initialized.status, 200);
  EXPECT_EQ(initialized.header("Content-Type"), "application/json");
  EXPECT_EQ(initialized.body, R"({"ok":true,"user":"erin"})");
  EXPECT_EQ(readFile(profile), DEFAULT_CONTEXT_PROFILE);
  EXPECT_EQ(countLines(readFile(workspaceFolder("erin", CORE_ID) / "ssot.csv")), 5000U);

  // After the last workspace is gone, a new login makes "Core" again: a profile, no cache.
  ASSERT_EQ(erin.post("/app/delete_user_runtime", {{"id", CORE_ID}}).status, 200);
  ASSERT_EQ(erin.post("/app/logout").status, 200);
  // With no workspace left, this login recreates Core with only the default profile and no CSV.
  expectEmptyAnswer(erin.post("/app/login", {{"user", "erin"}, {"password", "pw"}}), 200);
  EXPECT_EQ(erin.get("/app/list_user_contexts").body, listing({{CORE_ID, "Core", true}}));
  EXPECT_EQ(readFile(profile), DEFAULT_CONTEXT_PROFILE);
  EXPECT_FALSE(fs::exists(workspaceFolder("erin", CORE_ID) / "ssot.csv"));

  // The profile file exists, yet the route answers 410 here while the workspace has no ssot.csv.
  const HttpReply missing = erin.get("/app/configuration");
  EXPECT_EQ(missing.status, 410);
  EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(missing.body, R"({"error":"configuration_missing"})");

  // Initializing a workspace without a price cache seeds it, as for a new one.
  std::ofstream(profile, std::ios::trunc) << "hand-edited";
  const HttpReply withoutCache = erin.post("/app/initialize_user_context");
  EXPECT_EQ(withoutCache.status, 200) << withoutCache.body;
  EXPECT_EQ(withoutCache.body, R"({"ok":true,"user":"erin"})");
  EXPECT_EQ(readFile(profile), DEFAULT_CONTEXT_PROFILE);
  EXPECT_EQ(countLines(readFile(workspaceFolder("erin", CORE_ID) / "ssot.csv")), 5000U);
  EXPECT_EQ(erin.get("/app/portfolio").status, 200);

  EXPECT_EQ(server.stop(), 0);
  const std::string output = server.stdoutText();
  // The Fail and Success replies above are each logged exactly once.
  EXPECT_EQ(countOccurrences(output, "[POST: update_configuration] Fail: Invalid JSON format.\n"),
            1U);
  EXPECT_EQ(
      countOccurrences(output, "[POST: update_configuration] Success: Go to portfolio view.\n"),
      1U);
  // Only two of this test's five update requests log a timing line, and the milliseconds are
  // matched loosely as digits and dots.
  const std::regex timing(R"(\[POST: /app/update_configuration\] Timing: [0-9.]+ ms\n)");
  EXPECT_EQ(std::distance(std::sregex_iterator(output.begin(), output.end(), timing),
                          std::sregex_iterator()),
            2);
}

}  // namespace
}  // namespace velmora
