// The portfolio, positions and correlation answers of fixed workspaces, compared byte for byte
// with stored copies. VELMORA_WRITE_GOLDEN=1 in the environment rewrites the copies instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dates.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/random.h"
#include "runtime/user_context.h"
#include "tests/support/cache_tree.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/temp_dir.h"
#include "web/routes/portfolio_answers.h"
#include "web/routes/research_analytics.h"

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

// The text of an answer, or "error: " and the message of its failure.
std::string answerOrError(const std::function<Json()>& build) {
  try {
    return toJsonText(build());
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

// The research answer as the route builds it, for one triple of symbols.
Json researchView(const CachedPrices& allData, const std::string& sym1, const std::string& sym2,
                  const std::string& sym3) {
  const BaselineSeries baseline = readBaseline(allData, sym1);
  if (baseline.dates.empty()) {
    return Json{{"error", "No baseline data found"}};
  }
  return researchAnswer(baseline, sym2, getAlignedClose(allData, sym2, baseline.dates), sym3,
                        getAlignedClose(allData, sym3, baseline.dates));
}

// The views read from the cache tree, one line each: the watchlist, then for the first
// `symbolCount` symbols the analytics and the research view against the next two symbols.
std::string cacheViewTexts(const UserContext& context, std::size_t symbolCount) {
  const CachedPrices& tree = *context.m_allData;
  std::vector<std::string> symbols = context.m_symbols;
  symbols.push_back("MISSING");
  std::string text =
      "watchlist: " + answerOrError([&] { return watchlistAnswer(tree, symbols); }) + "\n";
  for (std::size_t i = 0; i < std::min(symbolCount, symbols.size()); ++i) {
    const std::string& symbol = symbols[i];
    text += "analytics " + symbol + ": " + answerOrError([&] {
              const CachedSymbolRows* rows = findCachedSymbol(tree, symbol);
              if (rows == nullptr) {
                return Json{{"error", "unknown symbol"}};
              }
              return symbolAnalyticsAnswer(symbol, *rows);
            }) +
            "\n";
    const std::string& sym2 = symbols[(i + 1) % symbols.size()];
    const std::string& sym3 = symbols[(i + 2) % symbols.size()];
    text += "research " + symbol + ": " +
            answerOrError([&] { return researchView(tree, symbol, sym2, sym3); }) + "\n";
  }
  return text;
}

// A price cache with cells of every awkward kind: quoted, with commas and quotes inside, empty,
// "nan", "null", long, non-ASCII, dates of other forms, duplicated days, a symbol that starts
// late, a symbol met in two runs and an empty symbol.
std::string awkwardPriceCache() {
  const auto row = [](std::string& text, const std::string& symbol, const std::string& date,
                      const std::string& open, const std::string& close, const std::string& volume,
                      const std::string& dividend, const std::string& split,
                      const std::string& adjclose) {
    text += symbol + "," + date + "," + open + "," + close + ",0.5," + close + "," + volume + "," +
            dividend + "," + split + ",9,9,9," + adjclose + ",9\n";
  };
  std::string early;
  std::string late;
  Date day = makeDate(2020, 1, 1);
  for (int d = 0; d < 260; ++d) {
    const std::string date = toIsoString(day);
    const double close = 10.0 + (d % 17) * 0.37 - (d % 5) * 0.11;
    char number[64];
    std::snprintf(number, sizeof number, d % 3 == 0 ? "%.4f" : "%.18g", close);
    const std::string closeText = d == 40 ? "nan" : d == 41 ? "null" : d == 42 ? "-0" : number;
    row(early, "LONG", date, d % 7 == 0 ? "1e2" : "0.0050", closeText, d % 11 == 0 ? "" : "100003",
        d % 13 == 0 ? "\"0,25\"" : "0", d == 5 ? "\xc3\xa9t\xc3\xa9" : "1",
        d == 7   ? std::string(300, '7')
        : d == 8 ? "\"say \"\"hi\"\"\""
                 : "007");
    if (d % 50 == 9) {
      row(early, "LONG", date, "1", "12.5", "1", "0", "1", "12.5");  // the same day again
    }
    if (d >= 100) {
      row(late, "LATE", d == 120 ? "\"2020-4-5\"" : date, "2", d % 4 == 0 ? "+3.25" : "3.25", "7",
          "0", "1", " 3.25 ");
    }
    day = addDays(day, 1);
  }
  std::string text = early + late;
  row(text, "SHORT", "2020-01-01", "1", "2", "3", "0", "1", "2");
  row(text, "SHORT", "2020-01-02", "1", "null", "3", "0", "1", "2");
  row(text, "", "2020-01-01", "1", "4", "3", "0", "1", "4");
  row(text, "SHORT", "2020-01-03", "1", "5", "3", "0", "1", "5");
  return text;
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

TEST_F(GoldenAnswers, SeededCacheViews) {
  UserContext context("ctx_70EA1983", "golden");
  testing::capturedStdout([&] {
    seedContext(context);
    context.LoadCacheAsJson();
  });
  expectGolden("seeded_cache_views.txt", cacheViewTexts(context, 2));
}

TEST_F(GoldenAnswers, AwkwardCacheViews) {
  UserContext context("ctx_70EA1983", "golden");
  writeWithDirs(context.m_cachePath, awkwardPriceCache());
  testing::capturedStdout([&] { context.LoadCacheAsJson(); });
  expectGolden("awkward_cache_tree.json", toJsonText(testing::cacheTreeJson(*context.m_allData)));
  expectGolden("awkward_cache_views.txt", cacheViewTexts(context, context.m_symbols.size() + 1));
}

// The ranked form invests the whole equity, so its last order of a rebalance must not be
// refused for a rounding step.
TEST_F(GoldenAnswers, SeededWorkspaceInRankedModeRefusesNoOrder) {
  UserContext context("ctx_70EA1983", "golden");
  const std::string output = testing::capturedStdout([&] {
    seedContext(context);
    Json profile = parseJson(readWholeFile(context.m_cacheMetaPath));
    profile["quorl_parameters"]["universe_mode"] = "ranked";
    writeWithDirs(context.m_cacheMetaPath, profile.dump(2));
    rerunContext(context);
  });
  const std::size_t scoreRun = output.find("[ALGORITHMS: BuyAndHold] exit. ");
  ASSERT_NE(scoreRun, std::string::npos);
  EXPECT_EQ(output.find("TooPoor", scoreRun), std::string::npos) << output.substr(scoreRun);
  ASSERT_TRUE(context.m_rebalance);
  EXPECT_FALSE(context.m_rebalance->GetJournal().Events().empty());
}

}  // namespace
}  // namespace velmora
