#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

// Runs of the market-data binary in a test's own folder, with hand-placed files of SPY and TLT
// and documents of the two download services.
namespace velmora {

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
    // A body past the 256 MiB cap takes a while to send under the sanitizers.
    outcome.status = process.waitForExit(std::chrono::minutes(3)).value_or(-1);
    outcome.out = process.stdoutText();
    outcome.err = process.stderrText();
    return outcome;
  }
};

using testing::LoopbackHttpServer;

inline std::string nasdaqRow(const std::string& date, const std::string& close,
                             const std::string& volume = "1,000") {
  return R"({"date":")" + date + R"(","open":"$1.00","high":"$1.00","low":"$1.00","close":")" +
         close + R"(","volume":")" + volume + R"("})";
}

inline std::string nasdaqDocument(const std::string& rows) {
  return R"({"data":{"symbol":"SPY","tradesTable":{"rows":[)" + rows + "]}}}";
}

inline std::string chartWith(const std::string& timestamps, const std::string& closes) {
  return R"({"chart":{"result":[{"timestamp":[)" + timestamps +
         R"(],"indicators":{"quote":[{"open":[1.5,1.5],"high":[1.5,1.5],"low":[1.5,1.5],)"
         R"("close":[)" +
         closes + R"(],"volume":[10,10]}],"adjclose":[{"adjclose":[1.5,1.5]}]}}]}})";
}

class MarketDataFailureTest : public MarketDataTest {
 protected:
  // Points both download services at `server`, with a low-speed time of one second.
  void useServer(const LoopbackHttpServer& server) {
    writeWithDirs("velmora_pipelines.json", R"({"nasdaq_base":")" + server.base() +
                                                R"(","yahoo_base":")" + server.base() +
                                                R"(","low_speed_time":1})");
  }

  // Runs one source into out/merged.csv, which holds "old\n" before; expects exit 1, the file
  // untouched and a line naming the source, its symbol, the step and the start of the reason.
  void expectFailure(const std::string& sourceArgument, const std::string& named) {
    writeWithDirs("out/merged.csv", "old\n");
    const Outcome outcome = run({"--user", "alice", "--out", "out/merged.csv", sourceArgument});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(readWholeFile("out/merged.csv"), "old\n");
    EXPECT_NE(outcome.err.find("market-data: " + named), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("market-data: out/merged.csv left as it was\n"), std::string::npos)
        << outcome.err;
  }
};

constexpr const char* NASDAQ_SPY = "nasdaq:SPY:2024-01-04:2024-01-08";
constexpr const char* CHART_SPY = "yahoo:SPY:2024-01-04:2024-01-08";

}  // namespace velmora
