/*
 * Tests the per-user workspace runtime: context ids derived from display names, creating
 * workspaces under .cache/<user>/<id> with context.json and ssot.json, loading them back from
 * disk, and deleting, listing, renaming and switching them. Each fixture test runs in a fresh
 * temporary directory from TempDirTest, so the relative .cache paths start absent. The tests read
 * three pieces of runtime state directly: the contexts map, the meta map of display names, and
 * activeContextId. Create and load set activeContextId only while it is empty, and deleting the
 * active workspace moves it to the smallest remaining id. Console output is checked through
 * capturedStdout.
 */
#include "runtime/user_runtime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "runtime/context_profiles.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Each name maps to a fixed expected id. An empty name still yields an id, and the name is not
// trimmed, so a leading space gives a different id.
TEST(GenerateContextIdTest, HashesTheDisplayNameAsGiven) {
  struct Case {
    std::string name;
    std::string id;
  };
  for (const Case& c : {Case{"Core", "ctx_70EA1983"}, Case{"New Portfolio", "ctx_02D11C5B"},
                        Case{"", "ctx_E3B0C442"}, Case{"abc", "ctx_BA7816BF"}}) {
    EXPECT_EQ(generateContextId(c.name), c.id) << c.name;
  }
  EXPECT_NE(generateContextId(" Core"), generateContextId("Core"));
}

// The accepted form is the lowercase prefix ctx_ followed by exactly eight hex digits, in either
// case or mixed.
TEST(GenerateContextIdTest, RecognisesIdsOfEitherCase) {
  for (const char* name : {"ctx_70EA1983", "ctx_70ea1983", "ctx_0000aBcD"}) {
    EXPECT_TRUE(isContextId(name)) << name;
  }
  // Rejected in turn: seven digits, nine digits, a non-hex digit, an uppercase prefix, a file
  // suffix, an extra leading character and the empty string.
  for (const char* name : {"ctx_70EA198", "ctx_70EA19830", "ctx_70EA198G", "CTX_70EA1983",
                           "ctx_70EA1983.db", "xctx_70EA1983", ""}) {
    EXPECT_FALSE(isContextId(name)) << name;
  }
}

using UserRuntimeTest = testing::TempDirTest;
using testing::capturedStdout;

// create_directories makes every missing parent, so a test can lay out .cache/<user>/<id> without
// calling createContext first.
void makeFolder(const std::string& path) {
  fs::create_directories(path);
}

// A first create prints one constructing line with user/id and writes compact JSON holding only
// the display name. It also writes the default profile and makes the new id active because none
// was active.
TEST_F(UserRuntimeTest, CreateWritesTheWorkspaceFiles) {
  UserRuntime runtime;
  std::string id;
  EXPECT_EQ(capturedStdout([&] { id = createContext(runtime, "Core", "alice"); }),
            "[UserContext] Constructing: alice/ctx_70EA1983\n");
  EXPECT_EQ(id, "ctx_70EA1983");
  EXPECT_EQ(readWholeFile(".cache/alice/ctx_70EA1983/context.json"), R"({"displayName":"Core"})");
  EXPECT_EQ(readWholeFile(".cache/alice/ctx_70EA1983/ssot.json"), DEFAULT_CONTEXT_PROFILE);
  EXPECT_EQ(runtime.activeContextId, "ctx_70EA1983");
  EXPECT_EQ(runtime.meta.at("ctx_70EA1983").displayName, "Core");
  EXPECT_EQ(runtime.contexts.at("ctx_70EA1983").m_userName, "alice");
}

// Creating an existing name again returns the same id and builds a fresh context in place. The
// symbols set beforehand are gone, the map still holds two entries, the hand-set active id
// survives, and the deleted context.json is written again.
TEST_F(UserRuntimeTest, CreatingTheSameNameReplacesTheWorkspace) {
  UserRuntime runtime;
  const std::string core = createContext(runtime, "Core", "alice");
  const std::string other = createContext(runtime, "New Portfolio", "alice");
  EXPECT_EQ(runtime.activeContextId, core);
  runtime.activeContextId = other;
  runtime.contexts.at(core).m_symbols = {"KEPT?"};
  fs::remove(".cache/alice/" + core + "/context.json");
  EXPECT_EQ(createContext(runtime, "Core", "alice"), core);
  EXPECT_TRUE(runtime.contexts.at(core).m_symbols.empty());
  EXPECT_EQ(runtime.contexts.size(), 2u);
  EXPECT_EQ(runtime.activeContextId, other);
  EXPECT_TRUE(fileExists(".cache/alice/" + core + "/context.json"));
}

// Quotes, backslashes, the forward slash (as \/) and the newline are escaped in context.json, and
// a fresh runtime reads the exact original name back.
TEST_F(UserRuntimeTest, DisplayNamesAreEscapedAndReadBack) {
  const std::string name = "a \"quoted\" \\ name/\n";
  UserRuntime runtime;
  const std::string id = createContext(runtime, name, "alice");
  EXPECT_EQ(readWholeFile(".cache/alice/" + id + "/context.json"),
            R"({"displayName":"a \"quoted\" \\ name\/\n"})");
  UserRuntime loaded;
  loadContextsFromDisk(loaded, "alice");
  EXPECT_EQ(loaded.meta.at(id).displayName, name);
}

// Only directories whose names pass isContextId are loaded, and a symlink to a directory counts as
// one. Names with three hex digits, non-hex digits, no prefix, a .db suffix, or a plain file are
// skipped.
TEST_F(UserRuntimeTest, LoadFindsWorkspaceFoldersOnly) {
  UserRuntime created;
  createContext(created, "Core", "alice");
  makeFolder(".cache/alice/ctx_70ea1983");
  makeFolder(".cache/alice/ctx_123");
  makeFolder(".cache/alice/ctx_GGGGGGGG");
  makeFolder(".cache/alice/notes");
  writeWholeFile(".cache/alice/ctx_70EA1983.db", "");
  writeWholeFile(".cache/alice/ctx_ABCDEF12", "a file");
  makeFolder("elsewhere/ctx_target");
  fs::create_directory_symlink(fs::absolute("elsewhere/ctx_target"), ".cache/alice/ctx_0000000A");

  UserRuntime runtime;
  loadContextsFromDisk(runtime, "alice");
  std::vector<std::string> ids;
  for (const auto& [id, context] : runtime.contexts) {
    ids.push_back(id);
  }
  // The expected ids are in ascending byte order: "ctx_0000000A" < "ctx_70EA1983" <
  // "ctx_70ea1983", because digits sort before uppercase and uppercase before lowercase.
  EXPECT_EQ(ids, (std::vector<std::string>{"ctx_0000000A", "ctx_70EA1983", "ctx_70ea1983"}));
  EXPECT_EQ(runtime.meta.at("ctx_70EA1983").displayName, "Core");
  // A folder with no context.json gets its own id as display name and receives a default
  // ssot.json. Through the symlink, that profile is written into the link target.
  EXPECT_EQ(runtime.meta.at("ctx_70ea1983").displayName, "ctx_70ea1983");
  EXPECT_EQ(readWholeFile(".cache/alice/ctx_70ea1983/ssot.json"), DEFAULT_CONTEXT_PROFILE);
  EXPECT_TRUE(fileExists("elsewhere/ctx_target/ssot.json"));
  EXPECT_EQ(runtime.activeContextId, "ctx_0000000A");
}

// With no active id, load logs the previous (empty) value and then the new smallest id. A second
// load, with an id already active, prints no such lines and keeps the id.
TEST_F(UserRuntimeTest, LoadMakesTheSmallestIdActiveAndLogsTwoLines) {
  makeFolder(".cache/bob/ctx_BBBBBBBB");
  makeFolder(".cache/bob/ctx_AAAAAAAA");
  UserRuntime runtime;
  const std::string output = capturedStdout([&] { loadContextsFromDisk(runtime, "bob"); });
  // The first line has nothing after the tag because activeContextId was empty before load.
  EXPECT_NE(output.find("[loadContextsFromDisk] \n[loadContextsFromDisk] ctx_AAAAAAAA\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(runtime.activeContextId, "ctx_AAAAAAAA");

  runtime.activeContextId = "ctx_BBBBBBBB";
  EXPECT_EQ(
      capturedStdout([&] { loadContextsFromDisk(runtime, "bob"); }).find("[loadContextsFromDisk]"),
      std::string::npos);
  EXPECT_EQ(runtime.activeContextId, "ctx_BBBBBBBB");
}

// A missing user folder is not created and leaves the maps empty.
TEST_F(UserRuntimeTest, LoadWithoutAFolderChangesNothingAndKeepsOthers) {
  UserRuntime runtime;
  loadContextsFromDisk(runtime, "nobody");
  EXPECT_TRUE(runtime.contexts.empty());
  EXPECT_FALSE(fs::exists(".cache"));

  // Loading into a filled runtime adds ctx_00000001 without dropping the created entry whose
  // folder was removed. The active id is kept even though a smaller id now exists.
  createContext(runtime, "Core", "carol");
  fs::remove_all(".cache/carol/ctx_70EA1983");
  makeFolder(".cache/carol/ctx_00000001");
  loadContextsFromDisk(runtime, "carol");
  EXPECT_EQ(runtime.contexts.size(), 2u);
  EXPECT_EQ(runtime.meta.size(), 2u);
  EXPECT_EQ(runtime.activeContextId, "ctx_70EA1983");
}

// Truncated JSON, a non-object, a missing displayName and a non-string displayName all make load
// throw. Each time the context entry is already stored and the meta entry is not.
TEST_F(UserRuntimeTest, BadContextFilesRaiseAfterTheWorkspaceIsStored) {
  for (const char* text : {"{\"displayName\": ", "[\"Core\"]", "{}", "{\"displayName\": 5}"}) {
    fs::remove_all(".cache");
    makeFolder(".cache/dan/ctx_DDDDDDDD");
    writeWholeFile(".cache/dan/ctx_DDDDDDDD/context.json", text);
    UserRuntime runtime;
    EXPECT_ANY_THROW(loadContextsFromDisk(runtime, "dan")) << text;
    EXPECT_EQ(runtime.contexts.count("ctx_DDDDDDDD"), 1u) << text;
    EXPECT_EQ(runtime.meta.count("ctx_DDDDDDDD"), 0u) << text;
  }
  // Members other than displayName are accepted.
  writeWholeFile(".cache/dan/ctx_DDDDDDDD/context.json", "{\"displayName\": \"Main\", \"x\": 1}");
  UserRuntime runtime;
  loadContextsFromDisk(runtime, "dan");
  EXPECT_EQ(runtime.meta.at("ctx_DDDDDDDD").displayName, "Main");
}

// An unparsable existing ssot.json makes create throw before contexts, meta or the active id
// change.
TEST_F(UserRuntimeTest, MalformedProfileFailsCreateWithoutChangingTheMaps) {
  makeFolder(".cache/erin/ctx_70EA1983");
  writeWholeFile(".cache/erin/ctx_70EA1983/ssot.json", "{");
  UserRuntime runtime;
  EXPECT_ANY_THROW(createContext(runtime, "Core", "erin"));
  EXPECT_TRUE(runtime.contexts.empty());
  EXPECT_TRUE(runtime.meta.empty());
  EXPECT_EQ(runtime.activeContextId, "");
}

// Empty names, dot-dot and names containing a slash are refused with runtime_error by both calls
// before any folder is made. ".cache/../x" would resolve to "x" in the working directory, hence
// the second check.
TEST_F(UserRuntimeTest, UnusableUserNamesNeverReachThePath) {
  UserRuntime runtime;
  for (const char* name : {"../x", "a/b", "", ".."}) {
    EXPECT_THROW(createContext(runtime, "Core", name), std::runtime_error) << name;
    EXPECT_THROW(loadContextsFromDisk(runtime, name), std::runtime_error) << name;
  }
  EXPECT_FALSE(fs::exists(".cache"));
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(UserRuntimeTest, DeleteMovesTheActiveIdToTheSmallestRemaining) {
  UserRuntime runtime;
  // The ids sort as ctx_02D11C5B < ctx_70EA1983 < ctx_BA7816BF, yet the first one created stays
  // active.
  const std::string a = createContext(runtime, "abc", "fay");            // ctx_BA7816BF
  const std::string b = createContext(runtime, "Core", "fay");           // ctx_70EA1983
  const std::string c = createContext(runtime, "New Portfolio", "fay");  // ctx_02D11C5B
  EXPECT_EQ(runtime.activeContextId, a);

  // Deleting a non-active id leaves the active id alone, and deleting an unknown id changes
  // nothing.
  deleteContext(runtime, c);
  EXPECT_EQ(runtime.activeContextId, a);
  deleteContext(runtime, "ctx_00000000");
  EXPECT_EQ(runtime.contexts.size(), 2u);
  // With a deleted, only b remains, so it becomes active. Deleting the last one empties the active
  // id.
  deleteContext(runtime, a);
  EXPECT_EQ(runtime.activeContextId, b);
  EXPECT_FALSE(runtime.meta.contains(a));
  deleteContext(runtime, b);
  EXPECT_EQ(runtime.activeContextId, "");
  // Deleting removes the maps' entries but leaves the folder on disk.
  EXPECT_TRUE(fs::exists(".cache/fay/" + a));
}

// With Core active, the remaining ids are ctx_02D11C5B and ctx_BA7816BF. The smaller one wins
// regardless of creation order.
TEST_F(UserRuntimeTest, DeletingTheActiveOfThreePicksTheSmallerOfTheOthers) {
  UserRuntime runtime;
  createContext(runtime, "Core", "gus");           // ctx_70EA1983, active
  createContext(runtime, "abc", "gus");            // ctx_BA7816BF
  createContext(runtime, "New Portfolio", "gus");  // ctx_02D11C5B
  deleteContext(runtime, "ctx_70EA1983");
  EXPECT_EQ(runtime.activeContextId, "ctx_02D11C5B");
}

// listContexts returns summaries in id order and flags the active one. activeContext returns a
// pointer into the map, so edits through it change the stored context. It returns null when the
// active id names no entry, and that lookup adds no entry.
TEST_F(UserRuntimeTest, ListingAndActiveWorkspace) {
  UserRuntime runtime;
  EXPECT_TRUE(listContexts(runtime).empty());
  EXPECT_EQ(activeContext(runtime), nullptr);
  createContext(runtime, "Core", "hal");
  createContext(runtime, "New Portfolio", "hal");
  EXPECT_EQ(listContexts(runtime),
            (std::vector<ContextSummary>{{"ctx_02D11C5B", "New Portfolio", false},
                                         {"ctx_70EA1983", "Core", true}}));
  UserContext* active = activeContext(runtime);
  ASSERT_NE(active, nullptr);
  active->m_symbols = {"X"};
  EXPECT_EQ(runtime.contexts.at("ctx_70EA1983").m_symbols.strings(), std::vector<std::string>{"X"});
  runtime.activeContextId = "ctx_FFFFFFFF";
  EXPECT_EQ(activeContext(runtime), nullptr);
  EXPECT_EQ(runtime.contexts.size(), 2u);
}

// Renaming changes only the in-memory meta and leaves context.json as it was, and an unknown id
// throws. switchContext logs the id and sets it without checking that it exists.
TEST_F(UserRuntimeTest, RenameAndSwitch) {
  UserRuntime runtime;
  const std::string id = createContext(runtime, "Core", "ivy");
  renameContext(runtime, id, "Main");
  EXPECT_EQ(runtime.meta.at(id).displayName, "Main");
  EXPECT_EQ(readWholeFile(".cache/ivy/" + id + "/context.json"), R"({"displayName":"Core"})");
  EXPECT_THROW(renameContext(runtime, "ctx_00000000", "x"), std::runtime_error);
  EXPECT_EQ(capturedStdout([&] { switchContext(runtime, "ctx_00000000"); }),
            "[runtime.activeContextId] ctx_00000000\n");
  EXPECT_EQ(runtime.activeContextId, "ctx_00000000");
}

}  // namespace
}  // namespace velmora
