/*
 * Checks that starting VelmoraCoreInterface on different thread counts over the same stored users
 * gives identical output lines (once timings are masked) and identical portfolio and correlation
 * answers. It also checks that a failing workspace stops start-up at the same point on any count,
 * and that workspaces started on other threads give their cached store pages back and rerun to the
 * same answers. Each start-up copies the seeded "store" folder to a new folder and makes it the
 * current directory, since stored users and workspaces are read by relative path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "runtime/user_context.h"
#include "runtime/user_runtime.h"
#include "runtime/users.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/temp_dir.h"
#include "web/routes/core_interface.h"
#include "web/routes/kept_answers.h"
#include "web/routes/portfolio_answers.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::capturedStdout;

// The pages a store keeps after its cached pages were given back (its schema), and some room.
constexpr std::size_t GIVEN_BACK_BYTES = 64 * 1024;

// The log with the run times the algorithms print taken out.
std::string withoutTimings(const std::string& log) {
  // Timings differ between runs, so they are masked before logs from different thread counts are
  // compared.
  static const std::regex TIMING("Timing: [0-9.]+ ms");
  return std::regex_replace(log, TIMING, "Timing: - ms");
}

class StartUpThreads : public testing::TempDirTest {
 protected:
  // Stored users in "store/": seeded workspaces (each synthetic symbol its own random path),
  // user2 with two, user4 without a folder (start-up creates "Core" without a price cache),
  // user1 listed twice.
  void storeUsers() {
    // Seeding writes relative to the current directory, so everything lands in "store" and later
    // copies carry it.
    fs::create_directory("store");
    fs::current_path("store");
    std::vector<User> users;
    capturedStdout([&] {
      for (int i = 0; i < 9; ++i) {
        const std::string name = "user" + std::to_string(i);
        users.push_back({name, name + "@example.com", "not-a-hash"});
        // user4 is listed in the users file but gets no workspace folder.
        if (i == 4) {
          continue;
        }
        UserRuntime runtime;
        createContext(runtime, "Core", name);
        seedContext(*activeContext(runtime));
        if (i == 2) {
          createContext(runtime, "Research", name);
          seedContext(runtime.contexts.at(generateContextId("Research")));
        }
      }
      // The duplicate entry for user1 is written last in the users file.
      users.push_back(users[1]);
      writeWithDirs(Users::defaultUserFile(), formatUsersFile(users));
    });
    fs::current_path("..");
  }

  // What start-up printed, and every workspace's portfolio and correlation answers by user
  // and id.
  struct StartUp {
    std::string log;
    std::map<std::string, std::string> answers;
  };

  // Keys are "user/id" plus " portfolio" or " correlation"; a workspace without a portfolio
  // account gets the single entry "no accounts".
  static std::map<std::string, std::string> answersOf(const VelmoraCoreInterface& interface) {
    std::map<std::string, std::string> answers;
    for (const auto& [user, runtime] : interface.m_runtime) {
      for (const auto& [id, workspace] : runtime.contexts) {
        const std::string key = user + "/" + id;
        if (!workspace.m_portfolio) {
          answers[key] = "no accounts";
          continue;
        }
        answers[key + " portfolio"] =
            portfolioAnswer(*workspace.m_portfolio, *workspace.m_benchmark, *workspace.m_rebalance,
                            *workspace.m_quorlScores);
        answers[key + " correlation"] = correlationAnswer(*workspace.m_portfolio, 1);
      }
    }
    return answers;
  }

  // Start-up on `threads` threads on a fresh copy of the store in `folder`, then `then` done
  // with the interface in that folder.
  template <typename Then>
  StartUp startUp(std::size_t threads, const std::string& folder, Then&& then) {
    // fs::copy is used here without overwrite options, so each call needs a folder name not used
    // before in the test.
    fs::copy("store", folder, fs::copy_options::recursive);
    fs::current_path(folder);
    StartUp result;
    result.log = capturedStdout([&] {
      // The interface is built inside the capture so its start-up lines land in the log, and its
      // answers are read before it is destroyed.
      VelmoraCoreInterface interface(threads);
      then(interface);
      result.answers = answersOf(interface);
    });
    fs::current_path("..");
    return result;
  }

  StartUp startUp(std::size_t threads) {
    return startUp(threads, "run" + std::to_string(threads), [](VelmoraCoreInterface&) {});
  }
};

TEST_F(StartUpThreads, EveryThreadCountPrintsTheSameLinesAndServesTheSameBytes) {
  storeUsers();
  const StartUp one = startUp(1);
  // 8 seeded Core workspaces plus user2's Research give 9 × 2 = 18 answers, and user4's Core adds
  // one "no accounts" entry: 19.
  ASSERT_EQ(one.answers.size(), 19u);
  EXPECT_NE(one.log.find("[UserContext] Constructing: user4/"), std::string::npos);
  // user1's second start-up comes last.
  EXPECT_GT(one.log.rfind("[UserContext] Constructing: user1/"),
            one.log.rfind("[UserContext] Constructing: user8/"));
  const std::string linesOfOne = withoutTimings(one.log);
  for (const std::size_t threads : {2, 3, 8, 16}) {
    const StartUp many = startUp(threads);
    // The same text must come out for 2, 3, 8 and 16 threads as for 1, whatever order the threads
    // finish in.
    EXPECT_TRUE(withoutTimings(many.log) == linesOfOne) << threads << " threads printed:\n"
                                                        << many.log;
    ASSERT_EQ(many.answers.size(), one.answers.size()) << threads << " threads";
    for (const auto& [key, answer] : one.answers) {
      EXPECT_TRUE(many.answers.at(key) == answer) << key << " on " << threads << " threads";
    }
  }
}

TEST_F(StartUpThreads, AFailedStartUpPrintsTheLinesBeforeItAndNoneAfter) {
  storeUsers();
  // user5's profile cannot be read: start-up stops there on any number of threads.
  writeWithDirs("store/.cache/user5/" + generateContextId("Core") + "/ssot.json", "{not json");
  std::string linesOfOne;
  for (const std::size_t threads : {1, 4, 9}) {
    const std::string folder = "fail" + std::to_string(threads);
    fs::copy("store", folder, fs::copy_options::recursive);
    fs::current_path(folder);
    const std::string log = capturedStdout([&] {
      EXPECT_ANY_THROW(VelmoraCoreInterface interface(threads)) << threads << " threads";
    });
    fs::current_path("..");
    EXPECT_NE(log.find("[UserContext] Constructing: user4/"), std::string::npos) << threads;
    EXPECT_NE(log.find("[UserContext] Constructing: user5/"), std::string::npos) << threads;
    // No line mentions user6 on any thread count, so users after the failing one print nothing
    // even if other threads started them.
    EXPECT_EQ(log.find("user6/"), std::string::npos) << threads << " threads";
    if (threads == 1) {
      linesOfOne = withoutTimings(log);
    } else {
      EXPECT_TRUE(withoutTimings(log) == linesOfOne) << threads << " threads printed:\n" << log;
    }
  }
}

TEST_F(StartUpThreads, WorkspacesStartedOnOtherThreadsGiveBackTheirPagesAndRerunOnTheServingOne) {
  storeUsers();
  const StartUp one = startUp(1);
  // The largest number of cached bytes among the three accounts; a missing account counts as 0.
  const auto cachedBytes = [](const UserContext& workspace) {
    std::size_t bytes = 0;
    for (const auto& account :
         {workspace.m_portfolio, workspace.m_benchmark, workspace.m_rebalance}) {
      bytes = std::max(bytes, account ? account->Store().CachedBytes() : 0);
    }
    return bytes;
  };
  // The accounts keep no adjusted closes, so reading them reads the store on this thread.
  const auto readAdjustedCloses = [](const UserContext& workspace) {
    for (const std::string_view symbol : workspace.m_symbols) {
      workspace.m_portfolio->GetPrice(std::string(symbol), makeDate(2100, 1, 1), 12,
                                      PriceMode::LastKnown);
    }
  };
  // Checked after the capture of standard output, which would take the failures' lines too.
  std::vector<std::string> problems;
  const auto check = [&](bool holds, const std::string& what) {
    if (!holds) {
      problems.push_back(what);
    }
  };
  const StartUp many = startUp(4, "rerun4", [&](VelmoraCoreInterface& interface) {
    for (auto& [user, runtime] : interface.m_runtime) {
      for (auto& [id, workspace] : runtime.contexts) {
        const std::string key = user + "/" + id;
        const auto givenBack = [&](const std::string& after) {
          check(cachedBytes(workspace) <= GIVEN_BACK_BYTES,
                key + " keeps " + std::to_string(cachedBytes(workspace)) + " bytes " + after);
        };
        // Straight after a 4-thread start-up each workspace must already hold no more than
        // GIVEN_BACK_BYTES.
        givenBack("after start-up");
        if (!workspace.m_portfolio) {
          continue;
        }
        readAdjustedCloses(workspace);
        // Reading must grow the cache past the limit, or the later given-back checks would pass
        // without proving anything.
        check(cachedBytes(workspace) > GIVEN_BACK_BYTES, key + " read nothing");
        keptPortfolioAnswer(workspace);
        givenBack("after its answer");

        // After the rerun the workspace must again hold few pages, and its answers must match the
        // 1-thread start-up byte for byte.
        rerunContext(workspace);
        givenBack("after its rerun");
        readAdjustedCloses(workspace);
        check(*keptPortfolioAnswer(workspace) == one.answers.at(key + " portfolio"),
              key + " portfolio");
        check(*keptCorrelationAnswer(workspace, 1) == one.answers.at(key + " correlation"),
              key + " correlation");
        givenBack("after its answers");
      }
    }
  });
  EXPECT_EQ(problems, std::vector<std::string>{});
  // many.answers is taken after the reruns, so the reruns must leave every answer unchanged.
  EXPECT_EQ(many.answers, one.answers);
}

}  // namespace
}  // namespace velmora
