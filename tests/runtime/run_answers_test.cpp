/*
 * Checks RunAnswers, a per-run memo that builds each named text once and then hands out the same
 * shared text, and checks how UserContext keeps one such set. textOf takes a name and a builder:
 * the builder runs only when the name has no entry yet, and a builder that throws leaves no entry
 * behind. The workspace tests seed a context and rerun it. They then check that each
 * state-changing step swaps in a fresh, empty set, while a copy made earlier keeps pointing at the
 * old set with its old entries.
 */
#include "runtime/run_answers.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "runtime/user_context.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

using testing::capturedStdout;

TEST(RunAnswers, EachNameIsBuiltOnce) {
  RunAnswers answers;
  int builds = 0;
  // Each call of the builder bumps builds, so its text shows which call produced it and builds
  // counts how often textOf really built.
  const auto build = [&] { return "answer " + std::to_string(++builds); };
  const RunAnswers::Text first = answers.textOf("portfolio", build);
  const RunAnswers::Text again = answers.textOf("portfolio", build);
  EXPECT_EQ(*first, "answer 1");
  // Compares the Text handles rather than their strings, so this proves the second call returned
  // the stored object without running build again.
  EXPECT_EQ(again, first);
  // A new name runs the builder a second time, giving "answer 2"; the total of two builds and two
  // entries follows from the repeated "portfolio" costing nothing.
  EXPECT_EQ(*answers.textOf("correlation", build), "answer 2");
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(answers.size(), 2u);
}

TEST(RunAnswers, AFailedBuildKeepsNothing) {
  RunAnswers answers;
  EXPECT_THROW(answers.textOf("watchlist", []() -> std::string { throw std::runtime_error("x"); }),
               std::runtime_error);
  // The throwing builder stored nothing, so the count stays at zero and the same name can still be
  // built afterwards.
  EXPECT_EQ(answers.size(), 0u);
  EXPECT_EQ(*answers.textOf("watchlist", [] { return std::string("[]"); }), "[]");
}

// A large text is kept in its own buffer, so building it never holds two copies; a small one
// with much unused room is copied into a buffer of its size.
TEST(RunAnswers, ALargeTextIsKeptWhereItWasBuilt) {
  struct Case {
    std::size_t size;
    std::size_t room;
    bool keptInPlace;
  };
  // 3 << 20 is 3,145,728 bytes of text in 8 MiB of room, kept in place; 100 bytes in 4096 bytes of
  // room is copied into a buffer of its size.
  for (const Case& c : {Case{3 << 20, 8 << 20, true}, Case{100, 4096, false}}) {
    RunAnswers answers;
    const char* builtAt = nullptr;
    const RunAnswers::Text text = answers.textOf("correlation", [&] {
      std::string built;
      built.reserve(c.room);
      built.assign(c.size, 'x');
      // Records where the builder's buffer lives before it is returned, so comparing it with the
      // stored text's data shows whether that buffer was kept or copied.
      builtAt = built.data();
      return built;
    });
    EXPECT_EQ(*text, std::string(c.size, 'x')) << c.size;
    EXPECT_EQ(text->data() == builtAt, c.keptInPlace) << c.size;
  }
}

using RunAnswersOfAWorkspace = testing::TempDirTest;

// Every step that changes the tree, the accounts or the scores starts a new set; a copy made
// before keeps the set of the state it copied.
TEST_F(RunAnswersOfAWorkspace, EveryStepOfARunStartsANewSet) {
  UserContext context("ctx_00000001", "alice");
  seedContext(context);
  // Runs the whole pipeline once first, so every step below acts on a context that has a tree,
  // accounts and scores.
  capturedStdout([&] { rerunContext(context); });
  const std::vector<std::pair<std::string, std::function<void(UserContext&)>>> steps = {
      {"SyncCache", [](UserContext& c) { c.SyncCache(); }},
      {"LoadCacheAsJson", [](UserContext& c) { c.LoadCacheAsJson(); }},
      {"InitEngines", [](UserContext& c) { c.InitEngines(); }},
      {"RunBacktests", [](UserContext& c) { c.RunBacktests(); }},
      {"Destroy", [](UserContext& c) { c.Destroy(); }},
  };
  for (const auto& [name, step] : steps) {
    // Puts an entry into the current set before each step, so the step's effect shows as the set
    // being empty afterwards.
    context.m_runAnswers->textOf("portfolio", [] { return std::string("old"); });
    const UserContext copy = context;
    // A copied context shares its parent's set through the same pointer until the parent starts a
    // new one.
    EXPECT_EQ(copy.m_runAnswers, context.m_runAnswers) << name;
    capturedStdout([&] { step(context); });
    ASSERT_NE(context.m_runAnswers, nullptr) << name;
    EXPECT_EQ(context.m_runAnswers->size(), 0u) << name;
    // The copy still holds the old set, so its "portfolio" entry answers "old" and the "new"
    // builder never runs.
    EXPECT_EQ(*copy.m_runAnswers->textOf("portfolio", [] { return std::string("new"); }), "old")
        << name;
  }
}

TEST_F(RunAnswersOfAWorkspace, AFailedStepStillDropsTheSet) {
  UserContext context("ctx_00000001", "bob");
  seedContext(context);
  capturedStdout([&] { rerunContext(context); });
  context.m_runAnswers->textOf("portfolio", [] { return std::string("old"); });
  // An unparsable profile makes the rerun throw. The set is still expected to be empty, so it is
  // dropped even when the step fails.
  writeWholeFile(context.m_cacheMetaPath, "{ not json");
  EXPECT_ANY_THROW(capturedStdout([&] { rerunContext(context); }));
  EXPECT_EQ(context.m_runAnswers->size(), 0u);
}

}  // namespace
}  // namespace velmora
