/*
 * Tests NasdaqPipeline against a LoopbackHttpServer. It covers the request target built at
 * construction, the fetch, parse and process stages and the files they write, redirect limits,
 * transfer and parse failures, the failure each stage records, and the low speed limit. Files go
 * to relative paths, so tests with several rounds remove the tests directory between rounds.
 */
#include "pipelines/pipeline/nasdaq_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

using testing::LoopbackHttpServer;

const std::string HISTORY = R"({"data":{"symbol":"SPY","tradesTable":{"rows":[
  {"date":"01/03/2024","open":"$1,000.00","high":"$1,234,567.00","low":"$812.50","close":"$812.50","volume":"12,345,678"},
  {"date":"01/02/2024","open":"$10.00","high":"$11.00","low":"$9.00","close":"$10.50","volume":"1,000"}
]}}})";

// What parse writes for HISTORY: the symbol, the date as year-month-day, then prices and volume
// without $ and commas. Prices keep at most six significant digits, so 1,234,567.00 becomes
// 1234570 and 812.50 becomes 812.5. Fixed columns follow, with the close repeated in the
// thirteenth column.
const std::string PARSED_HISTORY =
    "SPY,2024-01-03,1000,1234570,812.5,812.5,12345678,0,1.0,0.0,0.0,0.0,812.5,0.0\n"
    "SPY,2024-01-02,10,11,9,10.5,1000,0,1.0,0.0,0.0,0.0,10.5,0.0\n";

class NasdaqPipelineTest : public testing::TempDirTest {
 protected:
  PipelineSettings settingsFor(const LoopbackHttpServer& server) {
    // Points both the base and the referer at the local server, so no request leaves the machine.
    PipelineSettings settings;
    settings.nasdaqBase = server.base();
    settings.nasdaqReferer = server.base() + "/home";
    settings.lowSpeedTime = 10;
    return settings;
  }

  NasdaqPipeline pipeline(const PipelineSettings& settings, Logger_t logger = Logger_t::on,
                          const std::string& symbol = "SPY", bool testMode = true) {
    // Constructing the pipeline already prints its request URL when the logger is on, as the first
    // test shows.
    return NasdaqPipeline(symbol, "alice", makeDate(2024, 1, 2), makeDate(2024, 3, 28), testMode,
                          logger, settings);
  }

  // Runs the three stages; returns what they printed.
  std::string runStages(NasdaqPipeline& nasdaq, std::string* returned = nullptr) {
    // Runs the stages in their required order, fetch then parse then process, and returns only
    // their stdout. The text process() returns is stored in returned when a pointer is given.
    return testing::capturedStdout([&] {
      nasdaq.fetch();
      nasdaq.parse();
      const std::string text = nasdaq.process();
      if (returned != nullptr) {
        *returned = text;
      }
    });
  }
};

TEST_F(NasdaqPipelineTest, RequestsTheServiceSymbolAndAssetClass) {
  PipelineSettings settings;
  // Port 1 is never contacted: only construction runs, and it prints the URL.
  settings.nasdaqBase = "http://127.0.0.1:1";
  // BRK-B's dash becomes a dot and ^ is percent-encoded as %5E. SPY and TLT are requested as etf
  // and the others as stocks.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"QQQ", "/api/quote/QQQ/historical?assetclass=stocks"},
      {"BRK-B", "/api/quote/BRK.B/historical?assetclass=stocks"},
      {"SPY", "/api/quote/SPY/historical?assetclass=etf"},
      {"TLT", "/api/quote/TLT/historical?assetclass=etf"},
      {"^GSPC", "/api/quote/%5EGSPC/historical?assetclass=stocks"},
  };
  for (const auto& [symbol, target] : cases) {
    SCOPED_TRACE(symbol);
    const std::string log =
        testing::capturedStdout([&] { pipeline(settings, Logger_t::on, symbol); });
    EXPECT_EQ(log, "http://127.0.0.1:1" + target +
                       "&fromdate=2024-01-02&limit=10000&todate=2024-03-28\n");
    EXPECT_EQ(testing::capturedStdout([&] { pipeline(settings, Logger_t::off, symbol); }), "");
  }
}

TEST_F(NasdaqPipelineTest, FetchesParsesAndWritesItsFiles) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::Response{200, {{"Content-Type", "application/json"}}, HISTORY};
  });
  for (const bool testMode : {true, false}) {
    SCOPED_TRACE(testMode);
    NasdaqPipeline nasdaq = pipeline(settingsFor(server), Logger_t::on, "SPY", testMode);
    std::string returned;
    const std::string log = runStages(nasdaq, &returned);
    // Test mode writes under tests/data and the other mode under .cache, each in the same user
    // directory. Both modes hit the same server, which is why two requests are recorded.
    const std::string root = testMode ? "tests/data/alice/" : ".cache/alice/";
    EXPECT_EQ(readWholeFile(root + "parse/nasdaq/SPY.csv"), PARSED_HISTORY);
    // The raw file is compared as parsed JSON, so its formatting may differ from the response
    // body.
    EXPECT_EQ(parseJson(readWholeFile(root + "fetch/nasdaq/SPY.json")), parseJson(HISTORY));
    // process() returns the symbol followed by each row's date, in file order.
    EXPECT_EQ(returned, "SPY2024-01-032024-01-02");
    EXPECT_NE(log.find("Fetching data from Nasdaq...\nResponse received.\n"), std::string::npos);
    EXPECT_NE(log.find("Parsing Nasdaq data...\nParsed JSON.\n"
                       "Trade data parsing complete for symbol: SPY\nProcessing Nasdaq data...\n"),
              std::string::npos)
        << log;
  }
  const std::vector<LoopbackHttpServer::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(
      requests[0].target,
      "/api/quote/SPY/historical?assetclass=etf&fromdate=2024-01-02&limit=10000&todate=2024-03-28");
  std::vector<std::pair<std::string, std::string>> sent;
  // Host carries the ephemeral port, so it is left out. The other headers must match in this
  // order.
  for (const auto& header : requests[0].headers) {
    if (header.first != "Host") {
      sent.push_back(header);
    }
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/91.0.4472.124 Safari/537.36"},
      {"Accept", "application/json, text/javascript, */*; q=0.01"},
      {"Referer", server.base() + "/home"},
      {"Connection", "keep-alive"}};
  EXPECT_EQ(sent, expected);
}

TEST_F(NasdaqPipelineTest, AnErrorPageBodyIsStillParsed) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::Response{500, {}, HISTORY};
  });
  // A 500 answer with a valid body is still saved and parsed into the same CSV, and with the
  // logger off all three stages print nothing.
  NasdaqPipeline nasdaq = pipeline(settingsFor(server), Logger_t::off);
  EXPECT_EQ(runStages(nasdaq), "");
  EXPECT_EQ(readWholeFile("tests/data/alice/parse/nasdaq/SPY.csv"), PARSED_HISTORY);
}

TEST_F(NasdaqPipelineTest, FollowsTenRedirectsButNotEleven) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request& request) {
    const std::size_t hop = request.target.find("/hop/");
    // The number after /hop/ counts the redirects still to send. /hop/3 answers 302 to /hop/2 and
    // so on, and /hop/0 gets the document, so n hops take n+1 requests.
    const int left = hop == std::string::npos ? -1 : std::stoi(request.target.substr(hop + 5));
    if (left > 0) {
      return LoopbackHttpServer::Response{
          302, {{"Location", "/hop/" + std::to_string(left - 1)}}, ""};
    }
    return LoopbackHttpServer::Response{200, {}, HISTORY};
  });
  for (const int hops : {3, 10, 11}) {
    SCOPED_TRACE(hops);
    PipelineSettings settings = settingsFor(server);
    settings.nasdaqBase = server.base() + "/hop/" + std::to_string(hops);
    NasdaqPipeline nasdaq = pipeline(settings, Logger_t::off);
    const std::size_t before = server.requests().size();
    const std::string log = testing::capturedStdout([&] { nasdaq.fetch(); });
    // Up to ten redirects are followed silently. The eleventh fails the transfer, and that failure
    // is printed with the logger off, followed by the failed write.
    if (hops <= 10) {
      EXPECT_EQ(server.requests().size() - before, static_cast<std::size_t>(hops) + 1);
      EXPECT_EQ(log, "");
      EXPECT_TRUE(fileExists("tests/data/alice/fetch/nasdaq/SPY.json"));
    } else {
      EXPECT_EQ(log.rfind("Request failed: Maximum (10) redirects followed\n"
                          "Failed to write to file: ",
                          0),
                0u)
          << log;
    }
    // Removes the files, so the next round's fileExists check sees only its own result.
    std::filesystem::remove_all("tests");
  }
}

TEST_F(NasdaqPipelineTest, ARedirectToAnotherProtocolIsRefused) {
  // The redirect names a closed port, so no file could come from it. The message must name the
  // refused protocol.
  const std::uint16_t closed = testing::closedLoopbackPort();
  LoopbackHttpServer server([closed](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::Response{
        302, {{"Location", "ftp://127.0.0.1:" + std::to_string(closed) + "/SPY.json"}}, ""};
  });
  NasdaqPipeline nasdaq = pipeline(settingsFor(server), Logger_t::off);
  const std::string log = testing::capturedStdout([&] { nasdaq.fetch(); });
  EXPECT_EQ(log.rfind("Request failed: Protocol \"ftp\" not supported", 0), 0u) << log;
  EXPECT_FALSE(fileExists("tests/data/alice/fetch/nasdaq/SPY.json"));
}

TEST_F(NasdaqPipelineTest, TransferFailuresPrintAlwaysAndNothingIsWritten) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
    LoopbackHttpServer::Response response;
    response.closeWithoutAnswer = true;
    return response;
  });
  PipelineSettings refused;
  refused.nasdaqBase = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
  // One server drops each connection without an answer, and one setting points at a closed port.
  // In both cases the failure and the failed write print with the logger off, process() returns
  // empty text and json() stays null.
  for (const PipelineSettings& settings : {settingsFor(server), refused}) {
    NasdaqPipeline nasdaq = pipeline(settings, Logger_t::off);
    std::string returned = "unset";
    const std::string log = runStages(nasdaq, &returned);
    EXPECT_EQ(log.rfind("Request failed: ", 0), 0u) << log;
    EXPECT_NE(log.find("\nFailed to write to file: "), std::string::npos) << log;
    EXPECT_EQ(returned, "");
    EXPECT_TRUE(nasdaq.json().is_null());
    EXPECT_FALSE(fileExists("tests/data/alice/fetch/nasdaq/SPY.json"));
  }
}

TEST_F(NasdaqPipelineTest, ParseFailuresKeepTheRowsBeforeThem) {
  struct Case {
    const char* description;
    std::string document;
    std::string csv;  // empty: process() builds nothing
  };
  const std::vector<Case> cases = {
      {"no tradesTable", R"({"data":{"symbol":"SPY"}})", ""},
      {"empty rows", R"({"data":{"symbol":"SPY","tradesTable":{"rows":[]}}})", ""},
      {"a bad volume after a good row",
       R"({"data":{"symbol":"SPY","tradesTable":{"rows":[)"
       R"({"date":"01/02/2024","open":"$1","high":"$1","low":"$1","close":"$1","volume":"5"},)"
       R"({"date":"01/03/2024","open":"$1","high":"$1","low":"$1","close":"$1","volume":"N/A"}]}}})",
       "SPY,2024-01-02,1,1,1,1,5,0,1.0,0.0,0.0,0.0,1,0.0\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    // Each case writes the raw file directly, so parse() runs without a fetch.
    writeWithDirs("tests/data/alice/fetch/nasdaq/SPY.json", test.document);
    NasdaqPipeline nasdaq = pipeline(PipelineSettings{}, Logger_t::on);
    std::string returned;
    const std::string log = testing::capturedStdout([&] {
      nasdaq.parse();
      returned = nasdaq.process();
    });
    // Every case except empty rows logs the parse error. Empty rows are not treated as an error,
    // but they give no CSV either.
    EXPECT_EQ(log.find("Error reading or parsing JSON: ") != std::string::npos,
              std::string(test.description) != "empty rows")
        << log;
    // With no usable rows, process() returns empty text and json() stays null. A bad row after a
    // good one keeps the rows read before it in the CSV.
    if (test.csv.empty()) {
      EXPECT_EQ(returned, "");
      EXPECT_TRUE(nasdaq.json().is_null());
    } else {
      EXPECT_EQ(readWholeFile("tests/data/alice/parse/nasdaq/SPY.csv"), test.csv);
    }
    // The same parse failure prints nothing with the logger off, unlike transfer failures.
    NasdaqPipeline quiet = pipeline(PipelineSettings{}, Logger_t::off);
    EXPECT_EQ(testing::capturedStdout([&] { quiet.parse(); }), "");
  }
}

TEST_F(NasdaqPipelineTest, EachStageReportsItsFirstFailure) {
  struct Case {
    const char* description;
    LoopbackHttpServer::Response response;
    std::optional<StageFailure> failure;
  };
  const std::string badClose = R"({"data":{"symbol":"SPY","tradesTable":{"rows":[)"
                               R"({"date":"01/02/2024","open":"$1","high":"$1","low":"$1",)"
                               R"("close":"$x","volume":"5"}]}}})";
  // nullopt means no stage failed. A 404 fails the fetch with its status, and an HTML body also
  // fails the fetch because it is not JSON. A close of $x passes the fetch and fails in parse.
  const std::vector<Case> cases = {
      {"the document", {200, {}, HISTORY}, std::nullopt},
      {"a status page", {404, {}, "{}"}, StageFailure{"fetch", "HTTP status 404"}},
      {"not JSON", {200, {}, "<html>"}, StageFailure{"fetch", ""}},
      {"a close that does not read", {200, {}, badClose}, StageFailure{"parse", ""}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) { return test.response; });
    NasdaqPipeline nasdaq = pipeline(settingsFor(server), Logger_t::off);
    runStages(nasdaq);
    const std::optional<StageFailure> failure = nasdaq.failure();
    ASSERT_EQ(failure.has_value(), test.failure.has_value());
    if (failure) {
      EXPECT_EQ(failure->stage, test.failure->stage);
      // An empty expected reason checks only the stage.
      if (!test.failure->reason.empty()) {
        EXPECT_EQ(failure->reason, test.failure->reason);
      }
    }
    std::filesystem::remove_all("tests");
  }
}

TEST_F(NasdaqPipelineTest, AFailedFetchRemovesTheEarlierRawFile) {
  // A raw file left from an earlier run must be deleted when the fetch fails, so parse and process
  // cannot reuse it. The recorded reason starts with the transfer error.
  writeWithDirs("tests/data/alice/fetch/nasdaq/SPY.json", HISTORY);
  PipelineSettings refused;
  refused.nasdaqBase = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
  NasdaqPipeline nasdaq = pipeline(refused, Logger_t::off);
  std::string returned = "unset";
  runStages(nasdaq, &returned);
  EXPECT_EQ(returned, "");
  EXPECT_FALSE(fileExists("tests/data/alice/fetch/nasdaq/SPY.json"));
  ASSERT_TRUE(nasdaq.failure());
  EXPECT_EQ(nasdaq.failure()->reason.rfind("Request failed: ", 0), 0u);
}

TEST_F(NasdaqPipelineTest, OnlyATransferBelowTheLowSpeedLimitIsAbandoned) {
  struct Case {
    const char* description;
    std::chrono::milliseconds byteInterval;
    bool abandoned;
  };
  // At the default limit of 1 byte per second, with a time of 1 s instead of 120 s.
  const std::vector<Case> cases = {
      {"one byte every 1.5 s", std::chrono::milliseconds(1500), true},
      {"one byte every 2 ms", std::chrono::milliseconds(2), false},
  };
  // At one byte per 1.5 s, the rate stays below 1 byte per second for the whole 1 s window, so the
  // transfer is abandoned. At 2 ms per byte, the few hundred bytes of HISTORY arrive in well under
  // a second.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
      LoopbackHttpServer::Response response{200, {}, HISTORY};
      response.trickleInterval = test.byteInterval;
      return response;
    });
    PipelineSettings settings = settingsFor(server);
    settings.lowSpeedTime = 1;
    NasdaqPipeline nasdaq = pipeline(settings, Logger_t::off);
    const auto start = std::chrono::steady_clock::now();
    const std::string log = testing::capturedStdout([&] { nasdaq.fetch(); });
    // Both cases must end within 10 s. Sending the whole body at 1.5 s per byte would take several
    // minutes, so the abandoned transfer must stop early.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    if (test.abandoned) {
      EXPECT_EQ(log.rfind("Request failed: Operation too slow", 0), 0u) << log;
    } else {
      EXPECT_EQ(log, "");
      EXPECT_EQ(parseJson(readWholeFile("tests/data/alice/fetch/nasdaq/SPY.json")),
                parseJson(HISTORY));
    }
  }
}

}  // namespace
}  // namespace velmora
