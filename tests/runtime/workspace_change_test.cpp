/*
 * Tests the staged replacement of a workspace's files. stageFiles writes each new file beside its
 * target under INCOMING_SUFFIX. A change then works path by path: it renames the old file aside
 * under PREVIOUS_SUFFIX and moves the incoming one into place. recoverWorkspaceFolder is checked
 * at every point a kill could stop that sequence, and replaceFilesAndRerun is checked with a rerun
 * that accepts the new files and one that refuses them. Further tests cover start-up recovery
 * across a user's workspaces, removals cut short, and the tightening of modes under the store.
 */
#include "runtime/workspace_change.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backtest/engine.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "runtime/context_profiles.h"
#include "runtime/user_context.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::capturedStdout;

const std::string FOLDER = ".cache/rita/ctx_70EA1983";
const std::string PROFILE = FOLDER + "/ssot.json";
const std::string CACHE = FOLDER + "/ssot.csv";

// Names are sorted because directory_iterator gives no fixed order, and the tests compare whole
// lists.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// lstat reports a link's own mode rather than its target's. The 07777 mask drops the file-type
// bits, so the result compares directly with literals such as 0600. A failed lstat records a test
// failure and returns 0 from the zeroed struct.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A change stopped after `renamed` of its steps: each step renames one old file aside or one
// new file into its place, in the order the change takes them.
struct InterruptedChange {
  const char* label;
  bool cacheExisted;
  // Counts the steps already taken. With both files present: 0 means staged only, 1 the profile
  // set aside, 2 the new profile in place, 3 the cache set aside and 4 both replaced. Without an
  // old cache, 2 leaves the new cache still staged and 3 puts it in place.
  int renamed;
};

class InterruptedChangeTest : public testing::TempDirTest,
                              public ::testing::WithParamInterface<InterruptedChange> {};

// Whatever step a kill stopped the change at, recovery puts back exactly the old files.
TEST_P(InterruptedChangeTest, RecoveryPutsBackTheOldFiles) {
  writeOwnerOnlyFile(PROFILE, "old profile");
  if (GetParam().cacheExisted) {
    writeOwnerOnlyFile(CACHE, "old cache");
  }
  const StagedChange change = stageFiles({{PROFILE, "new profile"}, {CACHE, "new cache"}});
  // Replays the change's renames by hand, spending one unit of `steps` per rename until none are
  // left.
  int steps = GetParam().renamed;
  for (const std::string& path : change.paths) {
    // The aside step is skipped when no old file exists. For example, with cacheExisted false and
    // renamed 3, the profile goes aside (2 left), the new profile goes in (1 left), there is no
    // old cache to move, and the new cache goes in (0 left).
    if (steps > 0 && fileExists(path)) {
      renameFile(path, path + std::string(PREVIOUS_SUFFIX));
      --steps;
    }
    if (steps > 0) {
      renameFile(path + std::string(INCOMING_SUFFIX), path);
      --steps;
    }
  }

  // True means an unfinished change was found and rolled back. The second call at the end returns
  // false, so recovery leaves nothing behind that would look unfinished.
  EXPECT_TRUE(recoverWorkspaceFolder(FOLDER));
  EXPECT_EQ(readWholeFile(PROFILE), "old profile");
  if (GetParam().cacheExisted) {
    EXPECT_EQ(readWholeFile(CACHE), "old cache");
    EXPECT_EQ(folderEntries(FOLDER), (std::vector<std::string>{"ssot.csv", "ssot.json"}));
  } else {
    // A file the change was adding is removed again rather than kept.
    EXPECT_FALSE(fileExists(CACHE));
    EXPECT_EQ(folderEntries(FOLDER), (std::vector<std::string>{"ssot.json"}));
  }
  EXPECT_FALSE(recoverWorkspaceFolder(FOLDER));
}

INSTANTIATE_TEST_SUITE_P(Steps, InterruptedChangeTest,
                         ::testing::Values(InterruptedChange{"Staged", true, 0},
                                           InterruptedChange{"ProfileAside", true, 1},
                                           InterruptedChange{"ProfileReplaced", true, 2},
                                           InterruptedChange{"CacheAside", true, 3},
                                           InterruptedChange{"BothReplaced", true, 4},
                                           InterruptedChange{"NewCacheStaged", false, 2},
                                           InterruptedChange{"NewCacheInPlace", false, 3}),
                         [](const ::testing::TestParamInfo<InterruptedChange>& info) {
                           // The labels become the suffixes of the test names, so each must be a
                           // valid test-name identifier.
                           return info.param.label;
                         });

class WorkspaceChangeTest : public testing::TempDirTest {};

// With the new profile in place and only a PREVIOUS copy beside it, recovery reports nothing to
// roll back. It keeps the new profile, deletes the old copy, the stray incoming cache and the
// hidden temp file, and leaves context.json, which is not part of the change.
TEST_F(WorkspaceChangeTest, LeftoversOfAKeptChangeGoAndTheNewFilesStay) {
  writeOwnerOnlyFile(PROFILE, "new profile");
  writeOwnerOnlyFile(PROFILE + std::string(PREVIOUS_SUFFIX), "old profile");
  writeOwnerOnlyFile(CACHE + std::string(INCOMING_SUFFIX), "half");
  writeOwnerOnlyFile(FOLDER + "/.ssot.csv.k3j4h5g6", "half-written");
  writeOwnerOnlyFile(FOLDER + "/context.json", "{\"displayName\":\"Core\"}");

  EXPECT_FALSE(recoverWorkspaceFolder(FOLDER));
  EXPECT_EQ(readWholeFile(PROFILE), "new profile");
  EXPECT_EQ(folderEntries(FOLDER), (std::vector<std::string>{"context.json", "ssot.json"}));
}

TEST_F(WorkspaceChangeTest, AStagedChangeThatCannotBeWrittenLeavesNothing) {
  writeOwnerOnlyFile(PROFILE, "old profile");
  // A folder where the incoming file would go makes its write fail.
  fs::create_directories(CACHE + std::string(INCOMING_SUFFIX) + "/blocked");
  // capturedStdout keeps whatever stageFiles prints on failure off the test output.
  EXPECT_THROW(capturedStdout([] { stageFiles({{PROFILE, "new"}, {CACHE, "new"}}); }), FileError);
  // The blocking folder is the test's own, so it is removed before the listing. What remains then
  // shows that the incoming profile written before the failure is gone.
  fs::remove_all(CACHE + std::string(INCOMING_SUFFIX));
  EXPECT_EQ(folderEntries(FOLDER), (std::vector<std::string>{"ssot.json"}));
  EXPECT_EQ(readWholeFile(PROFILE), "old profile");
}

TEST_F(WorkspaceChangeTest, AMovedFileIsStagedAsItStandsAndTheTextsAreLetGo) {
  writeOwnerOnlyFile(PROFILE, "old profile");
  writeOwnerOnlyFile(".cache/.uploads/velmora-upload-1", "new cache");
  std::vector<FileUpdate> updates;
  updates.emplace_back(PROFILE, "new profile");
  // A moved file is staged by renaming the upload, so the source is gone afterwards and the
  // incoming file holds its bytes with mode 0600.
  updates.push_back(fileMovedInto(CACHE, ".cache/.uploads/velmora-upload-1"));
  const StagedChange change = stageFiles(std::move(updates));
  // The staged paths keep the order of the updates.
  EXPECT_EQ(change.paths, (std::vector<std::string>{PROFILE, CACHE}));
  EXPECT_FALSE(fileExists(".cache/.uploads/velmora-upload-1"));
  EXPECT_EQ(readWholeFile(CACHE + std::string(INCOMING_SUFFIX)), "new cache");
  EXPECT_EQ(modeOf(CACHE + std::string(INCOMING_SUFFIX)), 0600u);
  EXPECT_EQ(readWholeFile(PROFILE + std::string(INCOMING_SUFFIX)), "new profile");
  EXPECT_EQ(readWholeFile(PROFILE), "old profile");

  // A move that fails leaves nothing staged, as a failed write does.
  std::vector<FileUpdate> missing;
  missing.emplace_back(PROFILE, "newer profile");
  missing.push_back(fileMovedInto(CACHE, ".cache/.uploads/absent"));
  // The profile's incoming file is written before the move fails and must be deleted again; only
  // the untouched profile remains.
  EXPECT_THROW(capturedStdout([&] { stageFiles(std::move(missing)); }), FileError);
  EXPECT_EQ(folderEntries(FOLDER), (std::vector<std::string>{"ssot.json"}));
  EXPECT_EQ(readWholeFile(PROFILE), "old profile");
}

TEST_F(WorkspaceChangeTest, AnAcceptedChangeLeavesOnlyTheNewFilesAndARefusedOneTheOld) {
  UserContext context("ctx_70EA1983", "rita");
  // The seed files are staged, swapped in and rerun, which builds the portfolio engine.
  capturedStdout([&] { replaceFilesAndRerun(context, seedFiles(context)); });
  const std::string seededProfile = readWholeFile(PROFILE);
  const std::string seededCache = readWholeFile(CACHE);
  EXPECT_EQ(seededProfile, DEFAULT_CONTEXT_PROFILE);
  EXPECT_NE(context.m_portfolio, nullptr);
  EXPECT_EQ(folderEntries(FOLDER), (std::vector<std::string>{"ssot.csv", "ssot.json"}));
  EXPECT_EQ(modeOf(PROFILE), 0600u);
  EXPECT_EQ(modeOf(CACHE), 0600u);
  // The workspace folder itself is owner-only, 0700.
  EXPECT_EQ(modeOf(FOLDER), 0700u);

  const std::shared_ptr<Engine> accounts = context.m_portfolio;
  EXPECT_ANY_THROW(capturedStdout([&] {
    // The rerun throws on a profile that is not JSON. The old files must come back byte for byte,
    // with no leftovers and the portfolio still set.
    replaceFilesAndRerun(context, {{PROFILE, "not json"}, {CACHE, "A,2020-01-01,1\n"}});
  }));
  EXPECT_EQ(readWholeFile(PROFILE), seededProfile);
  EXPECT_EQ(readWholeFile(CACHE), seededCache);
  EXPECT_EQ(folderEntries(FOLDER), (std::vector<std::string>{"ssot.csv", "ssot.json"}));
  EXPECT_NE(context.m_portfolio, nullptr);
}

TEST_F(WorkspaceChangeTest, AWorkspaceKeptAfterAFailedRollBackHoldsNoAnswerOfTheOldRun) {
  UserContext context("ctx_70EA1983", "rita");
  capturedStdout([&] { replaceFilesAndRerun(context, seedFiles(context)); });
  const std::shared_ptr<Engine> accounts = context.m_portfolio;
  // The weak pointer lets the test see whether the answer cache still holds this text, without
  // keeping it alive itself.
  const std::weak_ptr<const std::string> oldAnswer =
      context.m_runAnswers->textOf("probe", [] { return std::string(1000, 'a'); });
  // The old files no longer rerun either, so the roll-back keeps what the last run built.
  writeOwnerOnlyFile(CACHE, "\"A,2020-01-01,1\n");
  const std::string log = capturedStdout([&] {
    EXPECT_ANY_THROW(replaceFilesAndRerun(context, {{PROFILE, "not json"}, {CACHE, "B"}}));
  });
  // The log names the failed rerun of the rolled-back files. The engine built by the last good run
  // stays in place, while the answer cache is emptied and the old text freed.
  EXPECT_NE(log.find("Rerun of the previous files failed"), std::string::npos) << log;
  EXPECT_EQ(context.m_portfolio, accounts);
  EXPECT_EQ(context.m_runAnswers->size(), 0u);
  EXPECT_TRUE(oldAnswer.expired());
}

TEST_F(WorkspaceChangeTest, ARemovalCutShortIsFinishedAtStartUp) {
  // A folder prefixed ".removed-" is what a removal cut short leaves behind; start-up deletes it
  // and keeps the live workspace.
  writeOwnerOnlyFile(".cache/rita/.removed-ctx_02D11C5B/ssot.csv", "half removed");
  writeOwnerOnlyFile(PROFILE, "profile");
  capturedStdout([] { recoverUserWorkspaces("rita"); });
  EXPECT_EQ(folderEntries(".cache/rita"), (std::vector<std::string>{"ctx_70EA1983"}));

  // Removing the only workspace empties the user's folder; removing it again, when it no longer
  // exists, must not throw.
  removeWorkspaceFiles("rita", "ctx_70EA1983");
  EXPECT_TRUE(folderEntries(".cache/rita").empty());
  EXPECT_NO_THROW(removeWorkspaceFiles("rita", "ctx_70EA1983"));
}

TEST_F(WorkspaceChangeTest, StartUpLogsOneLineForEachRolledBackWorkspace) {
  writeOwnerOnlyFile(PROFILE, "old profile");
  // Staging without swapping leaves an incoming file. Start-up rolls it back and logs exactly one
  // line, and the untouched workspace logs nothing.
  stageFiles({{PROFILE, "new profile"}});
  writeOwnerOnlyFile(".cache/rita/ctx_02D11C5B/ssot.json", "untouched");
  const std::string log = capturedStdout([] { recoverUserWorkspaces("rita"); });
  EXPECT_EQ(log, "[Start-up] Rolled back an unfinished change of workspace rita/ctx_70EA1983\n");
  EXPECT_EQ(readWholeFile(PROFILE), "old profile");
}

TEST_F(WorkspaceChangeTest, LooserModesAreTightenedAndLinksLeftAlone) {
  writeWithDirs(".cache/rita/ctx_70EA1983/ssot.json", "x", 0644);
  writeWithDirs(".cache/system/users_dev.json", "[\n]", 0664);
  writeWithDirs("outside/target.txt", "x", 0644);
  fs::permissions(".cache/rita", fs::perms(0755));
  // The link points to a file outside the store. That file keeps 0644, so tightening does not
  // follow links.
  fs::create_symlink(fs::absolute("outside/target.txt"), ".cache/rita/link");
  // A mode already tighter than owner read-write stays as it is; modes are only narrowed, never
  // widened.
  writeWithDirs(".cache/rita/ctx_70EA1983/readonly", "x", 0400);

  makeStorePrivate(".cache");
  EXPECT_EQ(modeOf(".cache/rita/ctx_70EA1983/ssot.json"), 0600u);
  EXPECT_EQ(modeOf(".cache/system/users_dev.json"), 0600u);
  EXPECT_EQ(modeOf(".cache/rita"), 0700u);
  EXPECT_EQ(modeOf(".cache/system"), 0700u);
  EXPECT_EQ(modeOf(".cache"), 0700u);
  EXPECT_EQ(modeOf("outside/target.txt"), 0644u);
  EXPECT_EQ(modeOf(".cache/rita/ctx_70EA1983/readonly"), 0400u);
}

}  // namespace
}  // namespace velmora
