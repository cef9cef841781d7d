#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backtest/engine.h"
#include "platform/common.h"
#include "platform/csv_reader.h"
#include "platform/data_merger.h"
#include "platform/files.h"
#include "platform/json.h"
#include "tests/support/gzipped.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

namespace velmora {
namespace {

const std::string FOLDER = ".cache/fetch/yahoo_manual/";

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
    writeWithDirs(FOLDER + symbol + ".csv", "Date,Open,High,Low,Close,Adj Close,Volume\n" + prices);
    writeWithDirs(FOLDER + symbol + "_splits.csv", "Date,Stock Splits\n" + splits);
    writeWithDirs(FOLDER + symbol + "_dividends.csv", "Date,Dividends\n" + dividends);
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

const std::string MERGED =
    "SPY,2024-01-04,470.1,471.2,468.3,470.5,81000000,0,1,0.0,0.0,0.0,465.25,0.0\n"
    "SPY,2024-01-05,470.5,470.5,470.5,470.5,0,0,1,0.0,0.0,0.0,470.5,0.0\n"
    "SPY,2024-01-08,472,475.5,471,474.75,76000000,1.75,2,0.0,0.0,0.0,469.5,0.0\n"
    "TLT,2024-01-04,98.5,99,98,98.75,40000000,0,1,0.0,0.0,0.0,97.5,0.0\n";

TEST_F(MarketDataTest, WritesTheMergedPriceCacheThatTheStoreLoads) {
  const Outcome outcome =
      run({"--user", "alice", "--out", "out/merged.csv", "yahoo_manual:TLT", "yahoo_manual:SPY"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string merged = readWholeFile("out/merged.csv");
  EXPECT_EQ(merged, MERGED);
  EXPECT_NE(outcome.out.find("[orchestrator.run] Process SPY over yahoo_manual"),
            std::string::npos);

  // The same text as the merger makes of the two parse files.
  DataMerger merger;
  merger.MergeCSV(readWholeFile(".cache/alice/parse/yahoo_manual/TLT.csv"), "yahoo_manual");
  merger.MergeCSV(readWholeFile(".cache/alice/parse/yahoo_manual/SPY.csv"), "yahoo_manual");
  EXPECT_EQ(merger.FinalCSV(), merged);

  EXPECT_EQ(readCsvRecords<PriceRow>(merged).size(), 4u);
  Engine engine("out/merged.csv", "out/store.db");
  EXPECT_EQ(engine.GetPrice("SPY", makeDate(2024, 1, 8), price_column::DIVIDEND, PriceMode::Exact),
            1.75);
  EXPECT_EQ(engine.GetPrice("TLT", makeDate(2024, 1, 4), price_column::CLOSE, PriceMode::Exact),
            98.75);
}

TEST_F(MarketDataTest, WithoutOutWritesTheTextToStandardOutputAndTheLogToStandardError) {
  const Outcome outcome =
      run({"--test-mode", "--user", "bob", "yahoo_manual:SPY", "yahoo_manual:TLT"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, MERGED);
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

// Nasdaq's history of SPY, newest day first as the service sends it.
const std::string NASDAQ_HISTORY = R"({"data":{"symbol":"SPY","tradesTable":{"rows":[
  {"date":"01/08/2024","open":"$474.00","high":"$476.00","low":"$472.00","close":"$474.00","volume":"60,000,000"},
  {"date":"01/05/2024","open":"$471.00","high":"$473.00","low":"$469.00","close":"$471.00","volume":"70,000,000"},
  {"date":"01/04/2024","open":"$470.00","high":"$472.00","low":"$468.00","close":"$470.00","volume":"80,000,000"}
]}}})";

// The chart of SPY at 14:30 UTC of 2024-01-04, 01-05 and 01-08, with a dividend on Saturday
// 01-06.
const std::string CHART =
    R"({"chart":{"result":[{"timestamp":[1704378600,1704465000,1704724200],)"
    R"("indicators":{"quote":[{"open":[472.0,473.0,476.0],"high":[474.0,475.0,478.0],)"
    R"("low":[470.0,471.0,474.0],"close":[472.0,473.0,476.0],)"
    R"("volume":[82000000,72000000,62000000]}],"adjclose":[{"adjclose":[466.0,467.0,470.0]}]},)"
    R"("events":{"dividends":{"1704551400":{"amount":1.5,"date":1704551400}}}}]}})";

TEST_F(MarketDataTest, MergesTheNasdaqChartAndHandPlacedSourcesOfOneSymbol) {
  using testing::LoopbackHttpServer;
  LoopbackHttpServer server([](const LoopbackHttpServer::Request& request) {
    if (request.target ==
        "/api/quote/SPY/historical?assetclass=etf&fromdate=2024-01-04&limit=10000"
        "&todate=2024-01-08") {
      return LoopbackHttpServer::Response{200, {}, NASDAQ_HISTORY};
    }
    if (request.target ==
        "/v8/finance/chart/SPY?period1=1704326400&period2=1704758400"
        "&interval=1d&events=div%7Csplit") {
      return LoopbackHttpServer::Response{
          200, {{"Content-Encoding", "gzip"}}, testing::gzipped(CHART)};
    }
    return LoopbackHttpServer::Response{404, {}, "{}"};
  });
  writeWithDirs("velmora_pipelines.json",
                R"({"nasdaq_base":")" + server.base() + R"(","nasdaq_referer":")" + server.base() +
                    R"(/","yahoo_base":")" + server.base() + R"(","low_speed_time":10})");
  const testing::ScopedTimeZone zone("UTC");
  const Outcome outcome =
      run({"--user", "alice", "--out", "out/merged.csv", "nasdaq:SPY:2024-01-04:2024-01-08",
           "yahoo:SPY:2024-01-04:2024-01-08", "yahoo_manual:SPY"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(server.requests().size(), 2u);

  // Nasdaq fills the bars; the chart's values, then the hand-placed ones, are averaged in,
  // adjusted close and dividend included. The dividend days of both later sources (Saturday
  // 01-06, so the bar of 01-08) keep their bar.
  const std::string merged = readWholeFile("out/merged.csv");
  EXPECT_EQ(merged,
            "SPY,2024-01-04,470.55,472.1,468.65,470.75,81000000,0,1,0.0,0.0,0.0,466.625,0.0\n"
            "SPY,2024-01-05,471.25,472.25,470.25,471.25,35500000,0,1,0.0,0.0,0.0,469.75,0.0\n"
            "SPY,2024-01-08,473.5,476.25,472,474.875,68500000,1.25,1,0.0,0.0,0.0,470.75,0.0\n");

  DataMerger merger;
  for (const char* source : {"nasdaq", "yahoo", "yahoo_manual"}) {
    merger.MergeCSV(readWholeFile(".cache/alice/parse/" + std::string(source) + "/SPY.csv"),
                    source);
  }
  EXPECT_EQ(merger.FinalCSV(), merged);
  EXPECT_TRUE(fileExists(".cache/alice/fetch/nasdaq/SPY.json"));
  EXPECT_EQ(parseJson(readWholeFile(".cache/alice/fetch/yahoo/SPY.json")), parseJson(CHART));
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
  std::filesystem::remove(FOLDER + "SPY_dividends.csv");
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
