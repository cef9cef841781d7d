/*
 * Checks how Orchestrator drives a list of pipelines: each gets fetch (skipped in test mode),
 * parse and process in turn, with a log line per stage. Their JSON is merged per symbol into held
 * bars and serialised to CSV text. FakePipeline counts its calls and returns a fixed document,
 * while failParse and recordedFailure steer failures. outcomes() and succeeded() report each
 * source after a run. The tests read counters from the same objects they passed in, so they expect
 * the orchestrator to call those pipelines and not copies of them.
 */
#include "pipelines/core/orchestrator.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/json.h"
#include "tests/support/captured_stdout.h"

namespace velmora {
namespace {

// A pipeline that counts its stage calls and hands out a fixed per-symbol JSON.
class FakePipeline : public BasePipeline {
 public:
  FakePipeline(std::string symbol, std::string source, Json document)
      : m_symbol(std::move(symbol)), m_source(std::move(source)), m_document(std::move(document)) {}

  void fetch() override { ++fetches; }
  void parse() override {
    ++parses;
    if (failParse) {
      throw std::runtime_error("parse failed");
    }
  }
  std::string process() override {
    ++processes;
    // json() stays null until process runs, because only this line fills m_built.
    m_built = m_document;
    return "";
  }
  std::string symbol() const override { return m_symbol; }
  Json json() const override { return m_built; }
  Logger_t logger() const override { return Logger_t::off; }
  std::string name() const override { return m_source; }
  // A failure the pipeline reports this way is one it handled itself, so parse and process still
  // return normally.
  std::optional<StageFailure> failure() const override { return recordedFailure; }

  int fetches = 0;
  int parses = 0;
  int processes = 0;
  bool failParse = false;
  std::optional<StageFailure> recordedFailure;

 private:
  std::string m_symbol;
  std::string m_source;
  Json m_document;
  Json m_built;
};

// Gives one bar whose open, high, low, close and adjclose all equal close, with volume "10". For
// example, oneBar("SPY","2024-01-02","10") yields a row of 10s.
Json oneBar(const std::string& symbol, const std::string& date, const std::string& close) {
  return parseJson(R"({"name":")" + symbol + R"(","prices":[{"date":")" + date + R"(","open":")" +
                   close + R"(","high":")" + close + R"(","low":")" + close + R"(","close":")" +
                   close + R"(","adjclose":")" + close + R"(","volume":"10"}]})");
}

// The Fetch line is expected in both modes, so test mode still logs a fetch it does not perform.
std::string stageLines(const std::string& symbol, const std::string& source) {
  return "[orchestrator.run] Fetch " + symbol + " over " + source + "\n" +
         "[orchestrator.run] Parse " + symbol + " over " + source + "\n" +
         "[orchestrator.run] Process " + symbol + " over " + source + "\n";
}

TEST(Orchestrator, AnEmptyListPrintsNothingAndReturnsEmptyText) {
  // Shows the empty-list edge: run prints nothing and overwrites "unset" with empty text.
  Orchestrator orchestrator({}, false);
  std::string text = "unset";
  EXPECT_EQ(testing::capturedStdout([&] { text = orchestrator.run(); }), "");
  EXPECT_EQ(text, "");
}

TEST(Orchestrator, TestModeSkipsFetchButRunsTheOtherStages) {
  for (const bool testMode : {false, true}) {
    SCOPED_TRACE(testMode);
    FakePipeline spy("SPY", "nasdaq", oneBar("SPY", "2024-01-02", "10"));
    // A pipeline whose JSON is null still runs every stage but adds no CSV row, so only SPY
    // appears in the text.
    FakePipeline empty("TLT", "yahoo", Json());
    Orchestrator orchestrator({spy, empty}, testMode);
    std::string text;
    const std::string log = testing::capturedStdout([&] { text = orchestrator.run(); });
    EXPECT_EQ(log, stageLines("SPY", "nasdaq") + stageLines("TLT", "yahoo"));
    for (const FakePipeline* pipeline : {&spy, &empty}) {
      EXPECT_EQ(pipeline->fetches, testMode ? 0 : 1);
      EXPECT_EQ(pipeline->parses, 1);
      EXPECT_EQ(pipeline->processes, 1);
    }
    // The one-bar row repeats 10 for open, high, low, close and adjclose, with volume 10 taken
    // from oneBar.
    EXPECT_EQ(text, "SPY,2024-01-02,10,10,10,10,10,0,1,0.0,0.0,0.0,10,0.0\n");
  }
}

TEST(Orchestrator, MergesTwoSourcesOfOneSymbolAndKeepsThemAcrossRuns) {
  FakePipeline nasdaq("SPY", "nasdaq", oneBar("SPY", "2024-01-02", "10"));
  FakePipeline yahoo("SPY", "yahoo", oneBar("SPY", "2024-01-02", "20"));
  Orchestrator orchestrator({nasdaq, yahoo}, true);
  std::string text;
  testing::capturedStdout([&] { text = orchestrator.run(); });
  // Two sources for one symbol and date give one row: the closes 10 and 20 come out as 15, while
  // the volume stays 10.
  EXPECT_EQ(text, "SPY,2024-01-02,15,15,15,15,10,0,1,0.0,0.0,0.0,15,0.0\n");
  // A second run merges both sources again into the held bar.
  testing::capturedStdout([&] { text = orchestrator.run(); });
  // 16.25 matches the held 15 merged with 10 (12.5) and then with 20. The adjclose column moves
  // from 15 to 17.5, as this test pins.
  EXPECT_EQ(text, "SPY,2024-01-02,16.25,16.25,16.25,16.25,10,0,1,0.0,0.0,0.0,17.5,0.0\n");
}

TEST(Orchestrator, AnExceptionEndsTheRunAndReachesTheCaller) {
  FakePipeline first("SPY", "nasdaq", oneBar("SPY", "2024-01-02", "10"));
  FakePipeline failing("TLT", "nasdaq", oneBar("TLT", "2024-01-02", "10"));
  FakePipeline never("QQQ", "nasdaq", oneBar("QQQ", "2024-01-02", "10"));
  failing.failParse = true;
  Orchestrator orchestrator({first, failing, never}, true);
  // The parse exception of TLT passes out of run unchanged instead of being swallowed.
  testing::capturedStdout([&] { EXPECT_THROW(orchestrator.run(), std::runtime_error); });
  // Pipelines after the throwing one are never reached in that run.
  EXPECT_EQ(never.parses, 0);
  failing.failParse = false;
  std::string text;
  // Rows come out sorted by symbol, not in list order.
  testing::capturedStdout([&] { text = orchestrator.run(); });
  // The first run's bar stayed in the merger and merges with itself again.
  EXPECT_EQ(text,
            "QQQ,2024-01-02,10,10,10,10,10,0,1,0.0,0.0,0.0,10,0.0\n"
            "SPY,2024-01-02,10,10,10,10,10,0,1,0.0,0.0,0.0,10,0.0\n"
            "TLT,2024-01-02,10,10,10,10,10,0,1,0.0,0.0,0.0,10,0.0\n");
}

TEST(Orchestrator, OutcomesNameTheFailedTheUnrunAndTheSucceededSources) {
  FakePipeline good("SPY", "nasdaq", oneBar("SPY", "2024-01-02", "10"));
  FakePipeline recorded("GLD", "yahoo", Json());
  recorded.recordedFailure = StageFailure{"fetch", "HTTP status 404"};
  FakePipeline failing("TLT", "yahoo_manual", Json());
  failing.failParse = true;
  FakePipeline never("QQQ", "nasdaq", Json());
  Orchestrator orchestrator({good, recorded, failing, never}, true);
  // Before any run, no outcomes exist.
  EXPECT_TRUE(orchestrator.outcomes().empty());
  testing::capturedStdout([&] { EXPECT_THROW(orchestrator.run(), std::runtime_error); });
  const std::vector<SourceOutcome>& outcomes = orchestrator.outcomes();
  // Every listed source gets an entry, including QQQ, which never ran because the run ended at
  // TLT.
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].source, "nasdaq");
  EXPECT_EQ(outcomes[0].symbol, "SPY");
  EXPECT_TRUE(outcomes[0].ran);
  EXPECT_EQ(outcomes[0].failure, std::nullopt);
  // A failure that the pipeline handled itself does not end the run.
  EXPECT_TRUE(outcomes[1].ran);
  EXPECT_EQ(outcomes[1].failure, (StageFailure{"fetch", "HTTP status 404"}));
  // An escaping exception is recorded with its stage and its what() text.
  EXPECT_EQ(outcomes[2].failure, (StageFailure{"parse", "parse failed"}));
  EXPECT_EQ(outcomes[3].symbol, "QQQ");
  EXPECT_FALSE(outcomes[3].ran);
  // One failure of either kind is enough to make succeeded false.
  EXPECT_FALSE(orchestrator.succeeded());

  recorded.recordedFailure.reset();
  failing.failParse = false;
  // A new run replaces the old outcomes, so clearing both failures makes succeeded true.
  testing::capturedStdout([&] { orchestrator.run(); });
  EXPECT_TRUE(orchestrator.succeeded());
}

TEST(Orchestrator, ASerializerFailureIsNotedWithItsStep) {
  // A bar holding only a date lets process pass, but the CSV writing then throws.
  FakePipeline broken("SPY", "nasdaq", parseJson(R"({"name":"SPY","prices":[{"date":"2024"}]})"));
  Orchestrator orchestrator({broken}, true);
  testing::capturedStdout([&] { EXPECT_ANY_THROW(orchestrator.run()); });
  ASSERT_EQ(orchestrator.outcomes().size(), 1u);
  ASSERT_TRUE(orchestrator.outcomes()[0].failure);
  // The outcome names the step "serialize", not a pipeline stage.
  EXPECT_EQ(orchestrator.outcomes()[0].failure->stage, "serialize");
}

}  // namespace
}  // namespace velmora
