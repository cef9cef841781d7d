#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backtest/engine.h"
#include "platform/common.h"
#include "platform/csv_reader.h"
#include "platform/data_merger.h"
#include "platform/files.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

const std::string kFolder = ".cache/fetch/yahoo_manual/";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class MarketDataTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    placeSymbol("SPY",
                "2024-01-04,470.1,471.2,468.3,470.5,465.25,81000000\n"
                "2024-01-05,null,null,null,null,null,null\n"
                "2024-01-08,472,475.5,471,474.75,469.5,76000000\n",
                "2024-01-08,2:1\n", "2024-01-06,1.75\n");
    placeSymbol("TLT", "2024-01-04,98.5,99,98,98.75,97.5,40000000\n", "", "");
  }

  void placeSymbol(const std::string& symbol, const std::string& prices, const std::string& splits,
                   const std::string& dividends) {
    writeWithDirs(kFolder + symbol + ".csv",
                  "Date,Open,High,Low,Close,Adj Close,Volume\n" + prices);
    writeWithDirs(kFolder + symbol + "_splits.csv", "Date,Stock Splits\n" + splits);
    writeWithDirs(kFolder + symbol + "_dividends.csv", "Date,Dividends\n" + dividends);
  }

  Outcome run(const std::vector<std::string>& arguments) {
    testing::ServerProcess process =
        testing::ServerProcess::startBinary(VELMORA_MARKET_DATA_BINARY, arguments, directory());
    Outcome outcome;
    outcome.status = process.waitForExit().value_or(-1);
    outcome.out = process.stdoutText();
    outcome.err = process.stderrText();
    return outcome;
  }
};

const std::string kMerged =
    "SPY,2024-01-04,470.1,471.2,468.3,470.5,81000000,0,1,0.0,0.0,0.0,465.25,0.0\n"
    "SPY,2024-01-05,470.5,470.5,470.5,470.5,0,0,1,0.0,0.0,0.0,470.5,0.0\n"
    "SPY,2024-01-08,472,475.5,471,474.75,76000000,1.75,2,0.0,0.0,0.0,469.5,0.0\n"
    "TLT,2024-01-04,98.5,99,98,98.75,40000000,0,1,0.0,0.0,0.0,97.5,0.0\n";

TEST_F(MarketDataTest, WritesTheMergedPriceCacheThatTheStoreLoads) {
  const Outcome outcome =
      run({"--user", "alice", "--out", "out/merged.csv", "yahoo_manual:TLT", "yahoo_manual:SPY"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string merged = readWholeFile("out/merged.csv");
  EXPECT_EQ(merged, kMerged);
  EXPECT_NE(outcome.out.find("[orchestrator.run] Process SPY over yahoo_manual"),
            std::string::npos);

  // The same text as the merger makes of the two parse files.
  DataMerger merger;
  merger.MergeCSV(readWholeFile(".cache/alice/parse/yahoo_manual/TLT.csv"), "yahoo_manual");
  merger.MergeCSV(readWholeFile(".cache/alice/parse/yahoo_manual/SPY.csv"), "yahoo_manual");
  EXPECT_EQ(merger.FinalCSV(), merged);

  EXPECT_EQ(readCsvRecords<PriceRow>(merged).size(), 4u);
  Engine engine("out/merged.csv", "out/store.db");
  EXPECT_EQ(engine.GetPrice("SPY", makeDate(2024, 1, 8), price_column::kDividend, PriceMode::Exact),
            1.75);
  EXPECT_EQ(engine.GetPrice("TLT", makeDate(2024, 1, 4), price_column::kClose, PriceMode::Exact),
            98.75);
}

TEST_F(MarketDataTest, WithoutOutWritesTheTextToStandardOutputAndTheLogToStandardError) {
  const Outcome outcome =
      run({"--test-mode", "--user", "bob", "yahoo_manual:SPY", "yahoo_manual:TLT"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, kMerged);
  EXPECT_NE(outcome.err.find("[orchestrator.run] Parse TLT over yahoo_manual"), std::string::npos);
  // Test mode skips fetch and writes the parse files under tests/data/.
  EXPECT_EQ(outcome.err.find("Fetch is not implemented"), std::string::npos);
  EXPECT_TRUE(fileExists("tests/data/bob/parse/yahoo_manual/SPY.csv"));
}

TEST_F(MarketDataTest, TheSameSymbolTwiceIsMergedIntoOneSetOfBars) {
  const Outcome outcome = run({"--user", "alice", "yahoo_manual:TLT", "yahoo_manual:TLT"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "TLT,2024-01-04,98.5,99,98,98.75,40000000,0,1,0.0,0.0,0.0,97.5,0.0\n");
}

TEST_F(MarketDataTest, BadArgumentsPrintTheUsageAndExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"yahoo_manual:SPY"},
      {"--user", "alice"},
      {"--user"},
      {"--user", "alice", "--out"},
      {"--user", "alice", "--verbose", "yahoo_manual:SPY"},
      {"--user", "alice", "elsewhere:SPY"},
      {"--user", "alice", "yahoo_manual:"},
      {"--user", "alice", "yahoo_manual:../SPY"},
      {"--user", "../alice", "yahoo_manual:SPY"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.rfind("usage: market-data --user NAME", 0), 0u) << outcome.err;
  }
}

TEST_F(MarketDataTest, AFailedRunPrintsTheMessageAndLeavesTheFileAlone) {
  writeWithDirs("out/merged.csv", "old\n");
  std::filesystem::remove(kFolder + "SPY_dividends.csv");
  const Outcome outcome =
      run({"--user", "alice", "--out", "out/merged.csv", "yahoo_manual:TLT", "yahoo_manual:SPY"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("Missing required directory: "
                             "./.cache/fetch/yahoo_manual/SPY_dividends.csv\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(readWholeFile("out/merged.csv"), "old\n");
}

}  // namespace
}  // namespace velmora
