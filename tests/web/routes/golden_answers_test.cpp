// The portfolio, positions and correlation answers of fixed workspaces, compared byte for byte
// with stored copies. VELMORA_WRITE_GOLDEN=1 in the environment rewrites the copies instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/random.h"
#include "runtime/user_context.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/temp_dir.h"
#include "web/routes/portfolio_answers.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t SEED = 20240611;

const fs::path GOLDEN_DIR = fs::path(VELMORA_TEST_DATA_DIR) / "golden";

bool rewritingGoldenCopies() {
  const char* flag = std::getenv("VELMORA_WRITE_GOLDEN");
  return flag != nullptr && std::string_view(flag) == "1";
}

// Where two texts first differ, with a little of each around it.
std::string firstDifference(std::string_view expected, std::string_view actual) {
  const auto [atExpected, atActual] =
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const std::size_t offset = static_cast<std::size_t>(atExpected - expected.begin());
  const std::size_t from = offset < 60 ? 0 : offset - 60;
  return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(actual.size()) +
         ", first difference at byte " + std::to_string(offset) + "\n  stored:  ..." +
         std::string(expected.substr(from, 120)) + "\n  current: ..." +
         std::string(actual.substr(from, 120));
}

void expectGolden(const std::string& fileName, const std::string& answer) {
  const fs::path path = GOLDEN_DIR / fileName;
  if (rewritingGoldenCopies()) {
    writeWithDirs(path.string(), answer);
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path;
  const std::string stored = readWholeFile(path.string());
  EXPECT_TRUE(stored == answer) << fileName << ": " << firstDifference(stored, answer);
}

// The answers of a workspace after its rerun, as the routes write them.
void expectGoldenAnswers(const UserContext& context, const std::string& caseName) {
  ASSERT_TRUE(context.m_portfolio && context.m_benchmark && context.m_rebalance);
  std::string portfolio;
  std::string positions;
  std::string correlation;
  testing::capturedStdout([&] {
    portfolio = toJsonText(portfolioAnswer(*context.m_portfolio, *context.m_benchmark,
                                           *context.m_rebalance, *context.m_quorlScores));
    positions = toJsonText(positionsAnswer(context.m_portfolio->GetJournal(), *context.m_allData));
    correlation = toJsonText(correlationAnswer(*context.m_portfolio));
  });
  expectGolden(caseName + "_portfolio.json", portfolio);
  expectGolden(caseName + "_positions.json", positions);
  expectGolden(caseName + "_correlation.json", correlation);
}

class GoldenAnswers : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    random_testing::seedThreadDefaultGenerator(SEED);
    random_testing::seedLocalGenerators(SEED);
  }
  void TearDown() override {
    random_testing::seedLocalGenerators(std::nullopt);
    TempDirTest::TearDown();
  }
};

TEST_F(GoldenAnswers, SeededWorkspace) {
  UserContext context("ctx_70EA1983", "golden");
  testing::capturedStdout([&] {
    seedContext(context);
    rerunContext(context);
  });
  expectGoldenAnswers(context, "seeded");
}

}  // namespace
}  // namespace velmora
