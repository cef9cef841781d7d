/*
 * End-to-end tests that start the app as its own process, drive it over HTTP through a Browser,
 * and then inspect the workspace files it leaves under ".cache". The fixture's helpers register
 * and log in users, upload a profile and price cache or update the profile, and read back
 * ssot.json and ssot.csv, stray names, spooled uploads and store sizes. Two tests kill the server
 * at random instants inside a request and check that no workspace is left half changed. Others
 * lower the server's soft file-size limit with prlimit so that writes fail the way they do on a
 * full disk, then check that the old files, the views and later start-ups survive. The remaining
 * tests cover file modes, the reserved "system" user name, refused price cells and leftover
 * account-file temporaries.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dates.h"
#include "platform/json.h"
#include "profile/synthetic_market.h"
#include "runtime/context_profiles.h"
#include "runtime/user_runtime.h"
#include "tests/support/app_fixture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::Browser;
using testing::CORE_ID;
using testing::HttpReply;
using testing::ServerProcess;

// Days per symbol of a price cache whose rerun takes about half a second (some 6 MB).
constexpr int BIG_CACHE_DAYS = 5500;
// Number of kill-and-restart rounds in the first test. The change kind there is round % 4, so 20
// rounds give each of the four kinds five times.
constexpr int KILL_ROUNDS = 20;

// Parses the default profile, sets or replaces one top-level key, and dumps it with a two-space
// indent. The kill test expects this exact text in ssot.json after an accepted change.
std::string defaultProfileWith(const char* key, const Json& value) {
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  profile[key] = value;
  return profile.dump(2);
}

// A price cache of `days` rows per symbol whose store takes far more room than its text.
std::string compactPriceCache(int symbols, int days) {
  // Symbols are named S0, S1, and so on, and each gets `days` consecutive calendar days from
  // 2015-01-01. Every row repeats the same constants, so compactPriceCache(8, 3000) gives 24000
  // short rows.
  std::string text;
  for (int s = 0; s < symbols; ++s) {
    const std::string symbol = "S" + std::to_string(s);
    Date day = makeDate(2015, 1, 1);
    for (int i = 0; i < days; ++i, day = addDays(day, 1)) {
      text += symbol + "," + toIsoString(day) + ",1.5,1.5,1.5,1.5,1,0,1,1.5,1.5,1.5,1.5,1\n";
    }
  }
  return text;
}

// The profile and price cache of one workspace. The defaulted == lets a test compare a whole
// workspace against its before or after state in one check.
struct WorkspaceFiles {
  std::string profile;
  std::string cache;
  bool operator==(const WorkspaceFiles&) const = default;
};

class WorkspaceChangeEndToEnd : public testing::AppTest {
 protected:
  // The ASSERT only returns from this helper, not from the calling test, so a failed registration
  // is reported but the test goes on.
  static void registerUser(const std::string& user) {
    Browser browser;
    const HttpReply reply = browser.post("/app/register", {{"username", user}, {"password", "pw"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  // Returns the Browser holding the session cookie. EXPECT rather than ASSERT, because a helper
  // that returns a value cannot use ASSERT.
  static Browser loggedIn(const std::string& user) {
    Browser browser;
    EXPECT_EQ(browser.post("/app/login", {{"user", user}, {"password", "pw"}}).status, 200);
    return browser;
  }

  // Sends both workspace files as one multipart request, the profile under ssotJson and the cache
  // under ssotCsv.
  static HttpReply upload(Browser& browser, const std::string& profile, const std::string& cache) {
    return browser.send("POST", "/app/upload_user_context", testing::multipartContentType(),
                        testing::multipartBody({{"ssotJson", profile, "user_context_meta.json"},
                                                {"ssotCsv", cache, "user_context.csv"}}));
  }

  // The update form carries only the profile, so the price cache stays as it is.
  static HttpReply update(Browser& browser, const std::string& profile) {
    return browser.post("/app/update_configuration", {{"status", "success"}, {"data", profile}});
  }

  // Reads only the user's core workspace, never any other context of that user.
  WorkspaceFiles filesOf(const std::string& user) const {
    const fs::path folder = workspaceFolder(user, CORE_ID);
    return {testing::readFile(folder / "ssot.json"), testing::readFile(folder / "ssot.csv")};
  }

  // The names in the user's workspace folder that are not its own three files.
  std::vector<std::string> strayFiles(const std::string& user) const {
    // context.json counts as the workspace's own, so only other names, such as a leftover
    // ".incoming" file, are reported.
    const std::set<std::string> own{"context.json", "ssot.csv", "ssot.json"};
    std::vector<std::string> stray;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(workspaceFolder(user, CORE_ID))) {
      if (!own.contains(entry.path().filename().string())) {
        stray.push_back(entry.path().filename().string());
      }
    }
    return stray;
  }

  // Counts the entries in the upload spool folder. A folder that was never created counts as zero.
  std::size_t spooledFiles() const {
    const fs::path folder = directory() / ".cache/.uploads";
    if (!fs::exists(folder)) {
      return 0;
    }
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  // Every user logs in and sees the portfolio and the watchlist.
  static void expectServesEveryone(const std::vector<std::string>& users) {
    for (const std::string& user : users) {
      Browser browser = loggedIn(user);
      EXPECT_EQ(browser.get("/app/portfolio").status, 200) << user;
      EXPECT_EQ(browser.get("/app/watchlist").status, 200) << user;
    }
  }

  // fs::file_size throws if the store of the core workspace does not exist.
  std::uintmax_t databaseSize(const std::string& user) const {
    return fs::file_size(directory() / ".cache" / user / (CORE_ID + ".db"));
  }

  // The app with SIGXFSZ ignored; limitFileSize then fails its writes the way a full disk does.
  ServerProcess startLimitable() {
    ServerProcess server = testing::startAppIgnoringFileSizeSignal(directory());
    // EXPECT, so a server that fails to come up is reported with its stderr while the caller still
    // receives the process.
    EXPECT_TRUE(server.waitUntilServing()) << server.stderrText();
    return server;
  }

  // Sends the request from another thread, kills the server `delayMs` later and starts it
  // again.
  void killDuringRequest(std::optional<ServerProcess>& server, const std::string& target,
                         const testing::HeaderList& headers, const std::string& body, int delayMs) {
    // The thread captures by reference; the join below keeps those references valid. Exceptions
    // are swallowed because the kill usually drops the connection before any reply arrives.
    std::thread sender([&] {
      try {
        testing::httpRequest("POST", target, headers, body);
      } catch (const std::exception&) {
      }
    });
    // The delay runs from the moment the thread starts, not from when the server receives the
    // request.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // A process ended by a signal reports 128 plus the signal number, e.g. 137 for SIGKILL on
    // Linux.
    EXPECT_EQ(server->stop(SIGKILL), 128 + SIGKILL);
    sender.join();
    // The killed process object is destroyed before a new server starts on the same directory.
    server.reset();
    server.emplace(startServing());
  }

  static void limitFileSize(const ServerProcess& server, rlim_t bytes) {
    // Only the soft limit moves: raising a hard one again needs a privilege.
    const rlimit limit{bytes, RLIM_INFINITY};
    // Applies to the already running server by pid. A nullptr for the old limit means it is not
    // read back.
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  }
};

// The order matters: round % 4 walks these kinds in the declared order.
enum class ChangeKind { AcceptedUpdate, RefusedUpdate, AcceptedUpload, RefusedUpload };

TEST_F(WorkspaceChangeEndToEnd, KillsAtRandomInstantsLeaveEachWorkspaceWhollyOldOrWhollyNew) {
  std::optional<ServerProcess> server(startServing());
  registerUser("alice");
  registerUser("bob");
  // Two caches of the same length. Each upload round sends whichever one the workspace does not
  // hold at that moment.
  const std::string cacheA = fantasyCsvText(BIG_CACHE_DAYS);
  const std::string cacheB = fantasyCsvText(BIG_CACHE_DAYS);
  {
    Browser alice = loggedIn("alice");
    // Seeds alice with the big cache, so every later rerun is long enough for a kill to land
    // inside it.
    ASSERT_EQ(upload(alice, std::string(DEFAULT_CONTEXT_PROFILE), cacheA).status, 200);
  }
  // How long one accepted change takes; kills fall anywhere within one and a half of it.
  const auto started = std::chrono::steady_clock::now();
  {
    Browser alice = loggedIn("alice");
    ASSERT_EQ(update(alice, defaultProfileWith("initial_deposit", 10001)).status, 200);
  }
  const auto changeTime = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // For example, a change that took 400 ms gives 400 * 3 / 2 + 20 = 620, so delays are drawn
  // uniformly from 0 to 620 ms.
  const int window = static_cast<int>(changeTime.count() * 3 / 2) + 20;

  // Seeded afresh on each run, so the kill instants differ between runs. A failing round prints
  // its delay.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delays(0, window);
  int endedNew = 0;
  for (int round = 0; round < KILL_ROUNDS; ++round) {
    const auto kind = static_cast<ChangeKind>(round % 4);
    // Read from disk every round, because the previous round may have left either the old files or
    // the new ones.
    const WorkspaceFiles before = filesOf("alice");
    const std::string otherCache = before.cache == cacheA ? cacheB : cacheA;
    const std::string profile = defaultProfileWith("initial_deposit", 20000 + round);
    const std::string refusedProfile = defaultProfileWith("backtest_begin", "1800-01-01");
    // Starts equal to `before`. The refused kinds leave it so, and for them the only passing
    // outcome is the unchanged files.
    WorkspaceFiles changed = before;
    std::string target = "/app/update_configuration";
    testing::HeaderList headers = testing::FORM_CONTENT_TYPE;
    std::string body;
    switch (kind) {
      case ChangeKind::AcceptedUpdate:
        changed.profile = profile;
        body = testing::formBody({{"status", "success"}, {"data", profile}});
        break;
      case ChangeKind::RefusedUpdate:
        body = testing::formBody({{"status", "success"}, {"data", refusedProfile}});
        break;
      case ChangeKind::AcceptedUpload:
      // The refused upload sends text that is not JSON as the profile, together with the other
      // cache.
      case ChangeKind::RefusedUpload: {
        const bool accepted = kind == ChangeKind::AcceptedUpload;
        if (accepted) {
          changed = {profile, otherCache};
        }
        target = "/app/upload_user_context";
        headers = testing::multipartContentType();
        body = testing::multipartBody(
            {{"ssotJson", accepted ? profile : "not JSON", "user_context_meta.json"},
             {"ssotCsv", otherCache, "user_context.csv"}});
        break;
      }
    }
    Browser alice = loggedIn("alice");
    // killDuringRequest sends through testing::httpRequest, not through the Browser, so the
    // session cookie is added by hand.
    headers.emplace_back("Cookie", alice.cookie());
    const int delay = delays(random);
    killDuringRequest(server, target, headers, body, delay);
    ASSERT_TRUE(server->waitUntilServing()) << server->stderrText();

    const WorkspaceFiles after = filesOf("alice");
    // For refused kinds both flags are true. endedNew counts only rounds whose files moved from
    // `before` to `changed`.
    const bool isOld = after == before;
    const bool isNew = after == changed;
    EXPECT_TRUE(isOld || isNew) << "round " << round << " killed after " << delay << " ms";
    endedNew += isNew && !isOld ? 1 : 0;
    // After the restart, neither a temporary next to the workspace files nor a spooled upload may
    // survive.
    EXPECT_TRUE(strayFiles("alice").empty()) << "round " << round;
    EXPECT_EQ(spooledFiles(), 0u) << "round " << round;
    expectServesEveryone({"alice", "bob"});
  }
  // Printed for information only. Nothing asserts on endedNew, so a run in which every kill came
  // before the change took hold still passes.
  std::printf("%d kill rounds within %d ms, %d ended with the new files; one change took %lld ms\n",
              KILL_ROUNDS, window, endedNew, static_cast<long long>(changeTime.count()));
  EXPECT_EQ(server->stop(), 0);
}

TEST_F(WorkspaceChangeEndToEnd, AFullDiskAtEachStepOfAChangeLeavesTheOldFiles) {
  ServerProcess server = startLimitable();
  registerUser("alice");
  registerUser("bob");
  // Bob's workspace tells how much room the store of the new cache takes.
  const std::string cache = compactPriceCache(8, 3000);
  const std::string profile = std::string(DEFAULT_CONTEXT_PROFILE);
  Browser bob = loggedIn("bob");
  ASSERT_EQ(upload(bob, profile, cache).status, 200);
  const std::uintmax_t newStore = databaseSize("bob");
  const std::uintmax_t oldStore = databaseSize("alice");
  // The larger of what a failing step must still be able to write: the old store, or the uploaded
  // copy of the cache.
  const std::uintmax_t written = std::max<std::uintmax_t>(oldStore, cache.size());
  // Requires the new store to exceed 1.25 times `written`. For example, written = 800000 needs
  // newStore > 1000000, which leaves room for a limit halfway between the two.
  ASSERT_GT(newStore, written + written / 4) << newStore << " against " << written;

  Browser alice = loggedIn("alice");
  const WorkspaceFiles before = filesOf("alice");
  const std::string portfolioBefore = alice.get("/app/portfolio").body;
  // One failure point: its label, the soft limit in bytes, upload or update, the profile sent, and
  // the text the reply must contain.
  struct Step {
    const char* label;
    rlim_t limit;
    bool upload;
    std::string profile;
    const char* failure;
  };
  // The padding of 200000 spaces makes ssot.json larger than the 64 KiB limit of the second step.
  const std::string padded =
      defaultProfileWith("initial_deposit", 15000) + std::string(200000, ' ');
  // The limits in order: half the cache text, so the upload's temporary copy fails; 64 KiB, so the
  // new profile cannot be written; the midpoint between `written` and the new store, so only the
  // store fails; and half the old store, so both the new rerun and the rerun of the previous files
  // fail.
  const std::vector<Step> steps{
      {"copy of the uploaded part", cache.size() / 2, true, profile,
       "Cannot write the temporary file of an upload: File too large"},
      {"write of the new file", 64 * 1024, false, padded,
       "Cannot write file '.cache/alice/ctx_70EA1983/ssot.json.incoming': File too large"},
      {"rerun", (written + newStore) / 2, true, profile, "Cannot store the price table"},
      {"roll-back", oldStore / 2, false, defaultProfileWith("initial_deposit", 15000),
       "Cannot store the price table"},
  };
  for (const Step& step : steps) {
    limitFileSize(server, step.limit);
    const HttpReply reply =
        step.upload ? upload(alice, step.profile, cache) : update(alice, step.profile);
    // Lifted right after the reply, so the checks below and the server's own later writes run
    // without the limit.
    limitFileSize(server, RLIM_INFINITY);
    EXPECT_NE(reply.body.find(step.failure), std::string::npos) << step.label << ": " << reply.body;
    // An upload failure is judged by the "result" field of its JSON; its status is not checked. An
    // update failure must answer 500.
    if (step.upload) {
      EXPECT_EQ(parseJson(reply.body)["result"], "Fail") << step.label << ": " << reply.body;
    } else {
      EXPECT_EQ(reply.status, 500) << step.label << ": " << reply.body;
    }
    EXPECT_EQ(filesOf("alice"), before) << step.label;
    EXPECT_TRUE(strayFiles("alice").empty()) << step.label;
    EXPECT_EQ(spooledFiles(), 0u) << step.label;
    const HttpReply portfolio = alice.get("/app/portfolio");
    EXPECT_EQ(portfolio.status, 200) << step.label;
    // Byte-identical, so the portfolio still comes from what the last good rerun built.
    EXPECT_EQ(portfolio.body, portfolioBefore) << step.label;
  }
  EXPECT_EQ(server.stop(), 0);
  // The roll-back's rerun failed too; the workspace kept what its last good rerun built.
  EXPECT_NE(server.stdoutText().find("Rerun of the previous files failed"), std::string::npos);
  // A restart without any limit still finds the old files, and both users are served.
  ServerProcess next = startServing();
  EXPECT_EQ(filesOf("alice"), before);
  expectServesEveryone({"alice", "bob"});
  EXPECT_EQ(next.stop(), 0);
}

// Every file below ".cache" is 0600 and every folder 0700; a description of each that is not.
std::vector<std::string> looserModes(const fs::path& root) {
  // Each description is the path and its octal mode, e.g. "…/ssot.json 644".
  std::vector<std::string> looser;
  auto check = [&](const fs::path& path) {
    // lstat checks a link itself rather than the file it points to. The ASSERT only leaves this
    // lambda, not the test.
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so those count as looser too.
    const unsigned mode = info.st_mode & 07777;
    const unsigned wanted = S_ISDIR(info.st_mode) ? 0700u : 0600u;
    if (mode != wanted) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%o", mode);
      looser.push_back(path.string() + " " + octal);
    }
  };
  // The recursive iterator does not yield the root, so the root is checked on its own first.
  check(root);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    check(entry.path());
  }
  return looser;
}

TEST_F(WorkspaceChangeEndToEnd, TheStoreIsPrivateFromCreationOnAndLooserModesAreTightened) {
  {
    ServerProcess server = startServing();
    registerUser("alice");
    Browser alice = loggedIn("alice");
    // An update, an upload and the creation of a second context each write under ".cache". Every
    // file they produce must come out private.
    ASSERT_EQ(update(alice, defaultProfileWith("initial_deposit", 12345)).status, 200);
    ASSERT_EQ(upload(alice, std::string(DEFAULT_CONTEXT_PROFILE), filesOf("alice").cache).status,
              200);
    ASSERT_EQ(alice.post("/app/create_user_context", {{"displayName", "Second"}}).status, 200);
    EXPECT_EQ(looserModes(directory() / ".cache"), std::vector<std::string>{});
    EXPECT_EQ(server.stop(), 0);
  }
  // With the server stopped, a file, the account file, a workspace folder and a user folder are
  // loosened. The next start-up must tighten all four.
  fs::permissions(workspaceFolder("alice", CORE_ID) / "ssot.json", fs::perms(0644));
  fs::permissions(directory() / ".cache/system/users_dev.json", fs::perms(0666));
  fs::permissions(workspaceFolder("alice", CORE_ID), fs::perms(0755));
  fs::permissions(directory() / ".cache/alice", fs::perms(0775));
  ServerProcess server = startServing();
  EXPECT_EQ(looserModes(directory() / ".cache"), std::vector<std::string>{});
  expectServesEveryone({"alice"});
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(WorkspaceChangeEndToEnd, TheNameOfTheServersOwnFolderCannotBeRegistered) {
  ServerProcess server = startServing();
  registerUser("alice");
  // Snapshot of the account file, so the refusal can be shown to have written nothing.
  const std::string accounts = testing::readFile(directory() / ".cache/system/users_dev.json");
  Browser browser;
  const HttpReply reply =
      browser.post("/app/register", {{"username", "system"}, {"password", "pw"}});
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body,
            "400 - Bad Request\n\nError handling field 'username': The user name \"system\" is "
            "reserved.");
  // The refused registration sets no session cookie.
  EXPECT_TRUE(browser.cookie().empty());
  EXPECT_EQ(testing::readFile(directory() / ".cache/system/users_dev.json"), accounts);
  EXPECT_FALSE(fs::exists(workspaceFolder("system", CORE_ID)));
  // Other letter cases are other names.
  EXPECT_EQ(Browser().post("/app/register", {{"username", "System"}, {"password", "pw"}}).status,
            200);
  EXPECT_EQ(server.stop(), 0);

  // An account of that name stored before is left alone: it loads and logs in.
  std::string edited = testing::readFile(directory() / ".cache/system/users_dev.json");
  // Seven is the length of "\"alice\"" including its quotes, so alice's stored record now carries
  // the user name "system".
  edited.replace(edited.find("\"alice\""), 7, "\"system\"");
  testing::writeFile(directory() / ".cache/system/users_dev.json", edited);
  ServerProcess next = startServing();
  // "System" was registered above with a different letter case and must be served as well.
  expectServesEveryone({"System"});
  Browser system = loggedIn("system");
  EXPECT_EQ(system.get("/app/list_user_contexts").status, 200);
  // Start-up and login leave the account file exactly as edited, keeping the reserved name.
  EXPECT_EQ(testing::readFile(directory() / ".cache/system/users_dev.json"), edited);
  EXPECT_EQ(next.stop(), 0);
}

TEST_F(WorkspaceChangeEndToEnd, ACacheWithLettersInItsPriceCellsIsRefusedAndTheViewsStillAnswer) {
  ServerProcess server = startServing();
  registerUser("alice");
  Browser alice = loggedIn("alice");
  const WorkspaceFiles before = filesOf("alice");
  const std::string watchlistBefore = alice.get("/app/watchlist").body;
  // The cache ends in a newline, so the appended row is line lines + 1 when counting from 1.
  const std::size_t lines =
      static_cast<std::size_t>(std::count(before.cache.begin(), before.cache.end(), '\n'));

  const HttpReply reply =
      upload(alice, before.profile, before.cache + "X,2018-01-01,a,b,c,d,e,f,g,h,i,j,k,l\n");
  // Column 3 is the first price cell after the symbol and the date; its letter makes the whole
  // upload fail.
  EXPECT_EQ(reply.status, 500);
  const Json answer = parseJson(reply.body);
  EXPECT_EQ(answer["result"], "Fail");
  EXPECT_EQ(answer["message"], "ssotCsv line " + std::to_string(lines + 1) +
                                   ", column 3 (open): \"a\" is not a number.");
  EXPECT_EQ(filesOf("alice"), before);
  const HttpReply watchlist = alice.get("/app/watchlist");
  EXPECT_EQ(watchlist.status, 200);
  // The refused upload changes neither the files nor what the watchlist shows.
  EXPECT_EQ(watchlist.body, watchlistBefore);

  // A day without prices keeps its "null" close.
  const std::string nullDay = before.cache + "X,2018-01-02,1,1,1,null,0,0,1,1,1,1,null,0\n";
  EXPECT_EQ(upload(alice, before.profile, nullDay).status, 200);
  EXPECT_EQ(alice.get("/app/watchlist").status, 200);
  EXPECT_EQ(server.stop(), 0);
  // The restart reruns the workspace that now holds the row with null prices, and the views must
  // still answer.
  ServerProcess next = startServing();
  expectServesEveryone({"alice"});
  EXPECT_EQ(next.stop(), 0);
}

// The user names in the account file.
std::vector<std::string> accountNames(const fs::path& directory) {
  // A missing account file yields no names, for example right after a kill that came before the
  // first save.
  std::vector<std::string> names;
  const fs::path file = directory / ".cache/system/users_dev.json";
  if (!fs::exists(file)) {
    return names;
  }
  for (const Json& record : parseJson(testing::readFile(file))) {
    names.push_back(record["userName"].get<std::string>());
  }
  return names;
}

// What below ".cache" breaks the rule that a workspace has all its files: a workspace folder
// without its profile or price cache, a new folder never placed, a temporary of the account file.
std::vector<std::string> incompleteWorkspaces(const fs::path& directory) {
  // User folders are scanned with their entries: any name starting with a dot is reported, and so
  // is any folder lacking one of the three workspace files. Plain files such as stores are not
  // reported.
  std::vector<std::string> found;
  for (const fs::directory_entry& user : fs::directory_iterator(directory / ".cache")) {
    const std::string userName = user.path().filename().string();
    if (!user.is_directory() || userName == ".uploads") {
      continue;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(user.path())) {
      const std::string name = entry.path().filename().string();
      const bool incomplete = entry.is_directory() && (!fs::exists(entry.path() / "ssot.csv") ||
                                                       !fs::exists(entry.path() / "ssot.json") ||
                                                       !fs::exists(entry.path() / "context.json"));
      if (name.starts_with(".") || incomplete) {
        found.push_back(userName + "/" + name);
      }
    }
  }
  return found;
}

TEST_F(WorkspaceChangeEndToEnd, KillsInsideCreateAndRegisterLeaveNoWorkspaceWithoutItsFiles) {
  constexpr int ROUNDS_EACH = 10;
  std::optional<ServerProcess> server(startServing());
  registerUser("alice");
  // How long one create and one registration take; kills fall anywhere within 1.5 of them.
  auto timed = [](const std::function<void()>& step) {
    const auto started = std::chrono::steady_clock::now();
    step();
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count());
  };
  // The ASSERT inside this lambda ends only the lambda, so a failed create still yields a time.
  const int createTime = timed([&] {
    Browser alice = loggedIn("alice");
    ASSERT_EQ(alice.post("/app/create_user_context", {{"displayName", "Timed"}}).status, 200);
  });
  // Adds a user named "timed", who is then among those served after every round.
  const int registerTime = timed([&] { registerUser("timed"); });

  std::mt19937 random(std::random_device{}());
  int created = 0;
  int registered = 0;
  for (int round = 0; round < 2 * ROUNDS_EACH; ++round) {
    // Even rounds create a context for alice and odd rounds register a user. Both use "round<N>"
    // as their name.
    const bool creating = round % 2 == 0;
    const std::string name = "round" + std::to_string(round);
    Browser alice = loggedIn("alice");
    testing::HeaderList headers = testing::FORM_CONTENT_TYPE;
    std::string target = "/app/register";
    std::string body = testing::formBody({{"username", name}, {"password", "pw"}});
    if (creating) {
      target = "/app/create_user_context";
      body = testing::formBody({{"displayName", name}});
      headers.emplace_back("Cookie", alice.cookie());
    }
    // For example, a create time of 200 ms gives a window of 310 ms.
    const int window = (creating ? createTime : registerTime) * 3 / 2 + 10;
    const int delay = std::uniform_int_distribution<int>(0, window)(random);
    killDuringRequest(server, target, headers, body, delay);
    ASSERT_TRUE(server->waitUntilServing()) << server->stderrText();

    const std::string trace = "round " + std::to_string(round) + ", killed after " +
                              std::to_string(delay) + " of " + std::to_string(window) + " ms";
    EXPECT_EQ(incompleteWorkspaces(directory()), std::vector<std::string>{}) << trace;
    const std::vector<std::string> users = accountNames(directory());
    // The name stands in the account file only if the registration's save finished before the
    // kill.
    const bool newUser = std::find(users.begin(), users.end(), name) != users.end();
    registered += newUser ? 1 : 0;
    // A create counts as kept if its folder exists; the check above has already shown that such a
    // folder holds all three files.
    created += fs::exists(workspaceFolder("alice", generateContextId(name))) ? 1 : 0;
    if (newUser) {
      // A registration that was kept must also have its core workspace with its price cache.
      EXPECT_TRUE(fs::exists(workspaceFolder(name, CORE_ID) / "ssot.csv")) << trace;
    }
    // Every account kept so far, including "timed" and earlier round users, must log in with "pw"
    // and be served.
    expectServesEveryone(users);
  }
  std::printf("%d create and %d register rounds: %d creates and %d registrations kept\n",
              ROUNDS_EACH, ROUNDS_EACH, created, registered);
  EXPECT_EQ(server->stop(), 0);
}

TEST_F(WorkspaceChangeEndToEnd, ACreateRefusedOnAFullDiskLeavesNoFolderAndAFullDiskStartUpServes) {
  std::optional<ServerProcess> server(startServing());
  registerUser("alice");
  registerUser("bob");
  // Half of this size is used as a limit below, too small for a copy of the core cache.
  const std::uintmax_t cacheSize = fs::file_size(workspaceFolder("alice", CORE_ID) / "ssot.csv");
  Browser alice = loggedIn("alice");
  const std::string portfolioBefore = alice.get("/app/portfolio").body;
  struct Step {
    const char* label;
    rlim_t limit;
    const char* failure;
  };
  // The store of the new workspace cannot be built where a folder is in its way.
  const fs::path blockedStore =
      directory() / ".cache/alice" / (generateContextId("Research") + ".db") / "in the way";
  // Step one limits writes so the new workspace's seed copy fails. Step two lifts the limit but
  // puts the folder in the way, so the first rerun fails.
  const std::vector<Step> steps{
      {"write of the seed", cacheSize / 2, "File too large"},
      {"first rerun", RLIM_INFINITY, "Directory not empty"},
  };
  for (const Step& step : steps) {
    limitFileSize(*server, step.limit);
    // The blocking folder is made only for the unlimited step.
    if (step.limit == RLIM_INFINITY) {
      fs::create_directories(blockedStore);
    }
    const HttpReply reply = alice.post("/app/create_user_context", {{"displayName", "Research"}});
    limitFileSize(*server, RLIM_INFINITY);
    // Removing the blocked store's path after every step leaves nothing behind for the next step.
    fs::remove_all(blockedStore.parent_path());
    EXPECT_EQ(reply.status, 500) << step.label;
    EXPECT_NE(reply.body.find(step.failure), std::string::npos) << step.label << ": " << reply.body;
    EXPECT_FALSE(fs::exists(workspaceFolder("alice", generateContextId("Research")))) << step.label;
    EXPECT_EQ(incompleteWorkspaces(directory()), std::vector<std::string>{}) << step.label;
    // Only the core context is listed, so no failed create shows up as a context.
    EXPECT_EQ(alice.get("/app/list_user_contexts").body,
              R"({"contexts":[{"displayName":"Core","id":"ctx_70EA1983","isActive":true}]})")
        << step.label;
    EXPECT_EQ(alice.get("/app/portfolio").body, portfolioBefore) << step.label;
  }
  EXPECT_EQ(server->stop(), 0);
  server.reset();

  // Started on the full disk: no store can be built, yet everyone is served and no file is
  // left half made.
  const rlim_t full = static_cast<rlim_t>(cacheSize / 2);
  // The child enters the app directory and sets its own soft limit before exec. It exits with 126
  // if either call fails.
  ServerProcess onFullDisk = ServerProcess::startFunction([this, full]() -> int {
    const rlimit limit{full, RLIM_INFINITY};
    if (::chdir(directory().c_str()) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return 126;
    }
    return testing::execBinary(VELMORA_APP_BINARY, {});
  });
  ASSERT_TRUE(onFullDisk.waitUntilServing()) << onFullDisk.stderrText();
  for (const std::string user : {"alice", "bob"}) {
    Browser browser = loggedIn(user);
    EXPECT_EQ(browser.get("/app/list_user_contexts").status, 200) << user;
    // Logins and listings work, but the portfolio answers 503 because no store could be built.
    EXPECT_EQ(browser.get("/app/portfolio").status, 503) << user;
  }
  EXPECT_EQ(onFullDisk.stop(), 0);
  EXPECT_NE(onFullDisk.stdoutText().find("[Start-up] Workspace alice/ctx_70EA1983 left as it "
                                         "was: Cannot store the price table"),
            std::string::npos)
      << onFullDisk.stdoutText().substr(0, 4000);
  // Even though every store failed, the full-disk start-up leaves no half-made workspace.
  EXPECT_EQ(incompleteWorkspaces(directory()), std::vector<std::string>{});

  // With room again, every workspace is rerun.
  ServerProcess next = startServing();
  expectServesEveryone({"alice", "bob"});
  Browser again = loggedIn("alice");
  EXPECT_EQ(again.get("/app/portfolio").body, portfolioBefore);
  EXPECT_EQ(next.stop(), 0);
}

// The server itself ignores SIGXFSZ: a write past its file-size limit fails that request only.
TEST_F(WorkspaceChangeEndToEnd, AWritePastTheFileSizeLimitRefusesOnlyThatRequest) {
  ServerProcess server = startServing();
  registerUser("alice");
  registerUser("bob");
  Browser alice = loggedIn("alice");
  Browser bob = loggedIn("bob");
  const WorkspaceFiles before = filesOf("alice");
  // 64 KiB is too small for the cache of 400 days, so its write fails with "File too large".
  limitFileSize(server, 64 * 1024);
  const HttpReply refused = upload(alice, before.profile, fantasyCsvText(400));
  EXPECT_EQ(refused.status, 500) << refused.body;
  EXPECT_NE(refused.body.find("File too large"), std::string::npos) << refused.body;
  // While the limit still stands, another user and a new anonymous session are answered, so the
  // server kept running.
  EXPECT_EQ(bob.get("/app/watchlist").status, 200);
  EXPECT_EQ(Browser().get("/app/session_status").body, "NOT_LOGGED_IN");
  limitFileSize(server, RLIM_INFINITY);
  // Once the limit is lifted, alice's files are unchanged and her portfolio answers again.
  EXPECT_EQ(filesOf("alice"), before);
  EXPECT_EQ(alice.get("/app/portfolio").status, 200);
  EXPECT_EQ(server.stop(), 0);
}

// A temporary of the account file that a kill during its save left goes at start-up.
TEST_F(WorkspaceChangeEndToEnd, StartUpRemovesLeftoverTemporariesOfTheAccountFile) {
  {
    ServerProcess server = startServing();
    registerUser("alice");
    EXPECT_EQ(server.stop(), 0);
  }
  // A dot-prefixed copy of the account file's name, like a temporary its save would leave. Its
  // content "[\n" is unfinished JSON.
  const fs::path leftover = directory() / ".cache/system/.users_dev.json.k3j9x0qa";
  testing::writeFile(leftover, "[\n");
  ServerProcess server = startServing();
  // Start-up has removed the leftover, and the real account file still loads alice.
  EXPECT_FALSE(fs::exists(leftover));
  expectServesEveryone({"alice"});
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace velmora
