/*
 * Runs the market-data binary end to end in a temporary folder, merging hand-placed files and two
 * download services into one price cache. The tests check that text byte for byte, against
 * DataMerger fed the parse files, and through Engine loading it. Other tests cover usage errors
 * (status 2) and failed sources (status 1), where standard error must name the source, symbol and
 * step and out/merged.csv must keep its "old\n". Download tests use a LoopbackHttpServer whose
 * per-request answer may be a status page, a gzip body, a stalled or oversized body, or a dropped
 * connection.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "backtest/engine.h"
#include "platform/common.h"
#include "platform/csv_reader.h"
#include "platform/data_merger.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/json.h"
#include "tests/apps/market_data/market_data_run.h"
#include "tests/support/gzipped.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

namespace velmora {
namespace {

// The merge of SetUp's SPY and TLT files, sorted by symbol whichever order the sources are given
// in. The null row of 2024-01-05 repeats the previous close, 470.5, in open, high, low, close and
// adjusted close, with volume 0. The dividend of 2024-01-06, 1.75, lands on the next bar,
// 2024-01-08, which also carries the 2:1 split as 2.
const std::string MERGED =
    "SPY,2024-01-04,470.1,471.2,468.3,470.5,81000000,0,1,0.0,0.0,0.0,465.25,0.0\n"
    "SPY,2024-01-05,470.5,470.5,470.5,470.5,0,0,1,0.0,0.0,0.0,470.5,0.0\n"
    "SPY,2024-01-08,472,475.5,471,474.75,76000000,1.75,2,0.0,0.0,0.0,469.5,0.0\n"
    "TLT,2024-01-04,98.5,99,98,98.75,40000000,0,1,0.0,0.0,0.0,97.5,0.0\n";

// Checks the file written by --out three ways: against MERGED, against a DataMerger given the two
// parse files in argument order, and through Engine, which loads it into out/store.db.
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

  // Four records, one for each line of MERGED.
  EXPECT_EQ(readCsvRecords<PriceRow>(merged).size(), 4u);
  Engine engine("out/merged.csv", "out/store.db");
  // The Saturday 2024-01-06 dividend is found on the 2024-01-08 bar by an exact lookup.
  EXPECT_EQ(engine.GetPrice("SPY", makeDate(2024, 1, 8), price_column::DIVIDEND, PriceMode::Exact),
            1.75);
  EXPECT_EQ(engine.GetPrice("TLT", makeDate(2024, 1, 4), price_column::CLOSE, PriceMode::Exact),
            98.75);
}

// The arguments come in the reverse order of the first test, yet standard output still equals
// MERGED; the log moves to standard error.
TEST_F(MarketDataTest, WithoutOutWritesTheTextToStandardOutputAndTheLogToStandardError) {
  const Outcome outcome =
      run({"--test-mode", "--user", "bob", "yahoo_manual:SPY", "yahoo_manual:TLT"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, MERGED);
  EXPECT_NE(outcome.err.find("[orchestrator.run] Parse TLT over yahoo_manual"), std::string::npos);
  // Test mode skips fetch and writes the parse files under tests/data/.
  EXPECT_EQ(outcome.err.find("Fetch is not implemented"), std::string::npos);
  // The parse files go under tests/data/<user>/ instead of .cache/<user>/.
  EXPECT_TRUE(fileExists("tests/data/bob/parse/yahoo_manual/SPY.csv"));
}

// Averaging two identical sources gives back the same values, so the output is the single TLT bar.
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

// The server answers only the exact expected targets and sends 404 otherwise, so a changed query
// string fails the run.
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
  // Unlike useServer, this also sets nasdaq_referer and a low-speed time of ten seconds.
  writeWithDirs("velmora_pipelines.json",
                R"({"nasdaq_base":")" + server.base() + R"(","nasdaq_referer":")" + server.base() +
                    R"(/","yahoo_base":")" + server.base() + R"(","low_speed_time":10})");
  const testing::ScopedTimeZone zone("UTC");
  const Outcome outcome =
      run({"--user", "alice", "--out", "out/merged.csv", "nasdaq:SPY:2024-01-04:2024-01-08",
           "yahoo:SPY:2024-01-04:2024-01-08", "yahoo_manual:SPY"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Two requests: the hand-placed source makes none.
  EXPECT_EQ(server.requests().size(), 2u);

  // Nasdaq fills the bars; the chart's values, then the hand-placed ones, are averaged in,
  // adjusted close and dividend included. The dividend days of both later sources (Saturday
  // 01-06, so the bar of 01-08) keep their bar.
  const std::string merged = readWholeFile("out/merged.csv");
  // Each later source is averaged with the running value. The 2024-01-04 open is (470 + 472) / 2 =
  // 471, then (471 + 470.1) / 2 = 470.55. Nasdaq's adjusted close equals its close: (470 + 466) /
  // 2 = 468, then 466.625. The 2024-01-05 volume is 71M, halved with the null row's 0 to 35.5M,
  // and the 01-08 dividend goes (0 + 1.5) / 2 = 0.75, then (0.75 + 1.75) / 2 = 1.25.
  EXPECT_EQ(merged,
            "SPY,2024-01-04,470.55,472.1,468.65,470.75,81000000,0,1,0.0,0.0,0.0,466.625,0.0\n"
            "SPY,2024-01-05,471.25,472.25,470.25,471.25,35500000,0,1,0.0,0.0,0.0,469.75,0.0\n"
            "SPY,2024-01-08,473.5,476.25,472,474.875,68500000,1.25,1,0.0,0.0,0.0,470.75,0.0\n");

  DataMerger merger;
  // The order nasdaq, yahoo, yahoo_manual matches the arguments; with running averages another
  // order would give other numbers.
  for (const char* source : {"nasdaq", "yahoo", "yahoo_manual"}) {
    merger.MergeCSV(readWholeFile(".cache/alice/parse/" + std::string(source) + "/SPY.csv"),
                    source);
  }
  EXPECT_EQ(merger.FinalCSV(), merged);
  EXPECT_TRUE(fileExists(".cache/alice/fetch/nasdaq/SPY.json"));
  // The raw chart file holds the decompressed document, equal to CHART when both are parsed as
  // JSON.
  EXPECT_EQ(parseJson(readWholeFile(".cache/alice/fetch/yahoo/SPY.json")), parseJson(CHART));
}

// Each list lacks a required piece (the user, its value, a source, or the value of --out) or holds
// an unknown flag, an unknown source, an empty symbol, or a path in the symbol or user name.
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
  // TLT still reads, but losing SPY's dividends file fails that source, and one failed source
  // leaves out/merged.csv as it was.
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

TEST_F(MarketDataFailureTest, EveryFailedDownloadExitsWithOneAndNamesTheSource) {
  struct Case {
    const char* description;
    const char* source;
    LoopbackHttpServer::Response response;
    std::string named;
  };
  const std::string html = "<html><body>Not here</body></html>";
  LoopbackHttpServer::Response stalled{200, {}, nasdaqDocument(nasdaqRow("01/04/2024", "$1"))};
  // 1.5 s between pieces is longer than the one-second low-speed time useServer sets, so the
  // transfer is cut as too slow.
  stalled.trickleInterval = std::chrono::milliseconds(1500);
  LoopbackHttpServer::Response oversized{200, {}, nasdaqDocument(nasdaqRow("01/04/2024", "$1"))};
  // 256 MiB plus one byte, so with the document the body is over the 268435456-byte cap named in
  // the expected message.
  oversized.paddingBytes = (std::size_t{256} << 20) + 1;
  const std::vector<Case> cases = {
      {"404 page", NASDAQ_SPY, {404, {}, html}, "nasdaq SPY failed in fetch: HTTP status 404"},
      {"500 page with a document",
       NASDAQ_SPY,
       {500, {}, nasdaqDocument(nasdaqRow("01/04/2024", "$1"))},
       "nasdaq SPY failed in fetch: HTTP status 500"},
      {"truncated JSON",
       NASDAQ_SPY,
       {200, {}, nasdaqDocument(nasdaqRow("01/04/2024", "$1")).substr(0, 60)},
       "nasdaq SPY failed in fetch: Failed to write to file: "},
      {"redirect loop",
       NASDAQ_SPY,
       {302, {{"Location", "/again"}}, ""},
       "nasdaq SPY failed in fetch: Request failed: Maximum (10) redirects followed"},
      {"redirect to a file",
       NASDAQ_SPY,
       {302, {{"Location", "file:///etc/passwd"}}, ""},
       "nasdaq SPY failed in fetch: Request failed: "},
      {"stalled body", NASDAQ_SPY, stalled,
       "nasdaq SPY failed in fetch: Request failed: Operation too slow"},
      {"body over the cap", NASDAQ_SPY, oversized,
       "nasdaq SPY failed in fetch: Request failed: Response body larger than 268435456 bytes"},
      {"close that is no number",
       NASDAQ_SPY,
       {200,
        {},
        nasdaqDocument(nasdaqRow("01/04/2024", "$1") + "," + nasdaqRow("01/05/2024", "$abc"))},
       "nasdaq SPY failed in parse: Error reading or parsing JSON: "},
      {"close out of range",
       NASDAQ_SPY,
       {200, {}, nasdaqDocument(nasdaqRow("01/04/2024", "$1e400"))},
       "nasdaq SPY failed in parse: Error reading or parsing JSON: "},
      {"volume beyond 64 bits",
       NASDAQ_SPY,
       {200, {}, nasdaqDocument(nasdaqRow("01/04/2024", "$1", "99,999,999,999,999,999,999"))},
       "nasdaq SPY failed in parse: Error reading or parsing JSON: "},
      {"year 10000",
       NASDAQ_SPY,
       {200, {}, nasdaqDocument(nasdaqRow("01/04/10000", "$1"))},
       "nasdaq SPY failed in parse: Error reading or parsing JSON: Date outside 1900-01-01 to "
       "2100-12-31: 01/04/10000"},
      {"gzip bomb",
       CHART_SPY,
       {200, {{"Content-Encoding", "gzip"}}, testing::gzippedZeros(std::size_t{300} << 20)},
       "yahoo SPY failed in fetch: Decompression failed: inflated text larger than 268435456 "
       "bytes; Failed to write to file: "},
      {"no result",
       CHART_SPY,
       {200, {}, R"({"chart":{"result":null}})"},
       "yahoo SPY failed in parse: Error reading or parsing JSON: "},
      {"closes shorter than the timestamps",
       CHART_SPY,
       {200, {}, chartWith("1704378600,1704465000", "1.5")},
       "yahoo SPY failed in parse: Error reading or parsing JSON: "},
      {"timestamp far in the future",
       CHART_SPY,
       {200, {}, chartWith("1704378600,1000000000000000", "1.5,1.5")},
       "yahoo SPY failed in parse: Error reading or parsing JSON: Timestamp 1000000000000000 is "
       "outside 1900-01-01 to 2100-12-31"},
      {"timestamp before year 0",
       CHART_SPY,
       {200, {}, chartWith("-62198755200,1704378600", "1.5,1.5")},
       "yahoo SPY failed in parse: Error reading or parsing JSON: Timestamp -62198755200 is "
       "outside 1900-01-01 to 2100-12-31"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    // The lambda captures `test` by reference; each iteration gets its own server and settings.
    LoopbackHttpServer server(
        [&test](const LoopbackHttpServer::Request&) { return test.response; });
    useServer(server);
    expectFailure(test.source, test.named);
  }
}

// Each hand-placed fault is named with its step: a missing file or a non-regular file fails in
// parse, a date past 2100 or a dividend that does not convert fails in process, and a missing
// folder fails in fetch.
TEST_F(MarketDataFailureTest, HandPlacedFilesThatDoNotReadFailTheirSource) {
  expectFailure("yahoo_manual:GLD",
                "yahoo_manual GLD failed in parse: Missing required directory: "
                "./.cache/fetch/yahoo_manual/GLD.csv");

  std::filesystem::remove(FOLDER + "TLT.csv");
  // /dev/zero exists but is not a regular file, and the source must refuse it by name.
  std::filesystem::create_symlink("/dev/zero", FOLDER + "TLT.csv");
  expectFailure("yahoo_manual:TLT", "yahoo_manual TLT failed in parse: '" +
                                        std::string("./.cache/fetch/yahoo_manual/TLT.csv") +
                                        "' is not a regular file");

  placeSymbol("SPY", "2024-01-04,1,1,1,1,1,10\n10000-01-05,1,1,1,1,1,10\n", "", "");
  expectFailure("yahoo_manual:SPY",
                "yahoo_manual SPY failed in process: Date outside 1900-01-01 to 2100-12-31: "
                "10000-01-05");

  placeSymbol("SPY", "2024-01-04,1,1,1,1,1,10\n", "", "2024-01-04,abc\n");
  expectFailure("yahoo_manual:SPY", "yahoo_manual SPY failed in process: ");

  std::filesystem::remove_all(".cache/fetch/yahoo_manual");
  expectFailure("yahoo_manual:SPY",
                "yahoo_manual SPY failed in fetch: Required directory "
                "'./.cache/fetch/yahoo_manual' does not exist");
}

// Three sources: a Nasdaq 404, a good hand-placed TLT, and a chart body that is not JSON. Each
// failure is named and the run exits 1, while TLT, which succeeds, is not mentioned at all.
TEST_F(MarketDataFailureTest, EachFailedSourceIsNamedAndTheOthersStillRun) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request& request) {
    if (request.target.starts_with("/api/quote/")) {
      return LoopbackHttpServer::Response{404, {}, "{}"};
    }
    // The body begins with an escape byte, which must never reach standard error raw.
    return LoopbackHttpServer::Response{200, {}, "\x1b[2J not a chart"};
  });
  useServer(server);
  writeWithDirs("out/merged.csv", "old\n");
  const Outcome outcome = run({"--user", "alice", "--out", "out/merged.csv", NASDAQ_SPY,
                               "yahoo_manual:TLT", "yahoo:QQQ:2024-01-04:2024-01-08"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(readWholeFile("out/merged.csv"), "old\n");
  EXPECT_NE(outcome.err.find("market-data: nasdaq SPY failed in fetch: HTTP status 404\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.err.find("TLT"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("market-data: yahoo QQQ failed in fetch: "), std::string::npos)
      << outcome.err;
  // Bytes from the network reach the terminal escaped.
  EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos) << outcome.err;

  // Without --out nothing goes to standard output.
  const Outcome printed = run({"--user", "alice", NASDAQ_SPY, "yahoo_manual:TLT"});
  EXPECT_EQ(printed.status, 1);
  EXPECT_EQ(printed.out, "");
  // A failed run without --out reports that nothing was written instead.
  EXPECT_NE(printed.err.find("market-data: nothing written\n"), std::string::npos) << printed.err;
}

TEST_F(MarketDataFailureTest, AFailedDownloadNeverServesTheEarlierRunsFile) {
  for (const std::string source : {"nasdaq", "yahoo"}) {
    SCOPED_TRACE(source);
    bool found = true;
    bool answered = true;
    // The lambda reads `found` and `answered` by reference at each request, so flipping them
    // between runs changes the answer without a new server.
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request& request) {
      LoopbackHttpServer::Response missing{404, {}, "{}"};
      // With answered false, the server drops the connection instead of sending the 404.
      missing.closeWithoutAnswer = !answered;
      if (!found) {
        return missing;
      }
      return LoopbackHttpServer::Response{
          200, {}, request.target.starts_with("/api/quote/") ? NASDAQ_HISTORY : CHART};
    });
    useServer(server);
    const testing::ScopedTimeZone zone("UTC");
    const Outcome first =
        run({"--user", "alice", "--out", "out/merged.csv", source + ":SPY:2024-01-04:2024-01-08"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string written = readWholeFile("out/merged.csv");
    // Three bars, for 01-04, 01-05 and 01-08.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 3);

    // A different window answered with 404 must fail rather than fall back to the raw file the
    // first run left.
    found = false;
    const Outcome second =
        run({"--user", "alice", "--out", "out/merged.csv", source + ":SPY:2023-01-04:2023-01-08"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(readWholeFile("out/merged.csv"), written);
    EXPECT_NE(second.err.find("market-data: " + source + " SPY failed in fetch: "),
              std::string::npos)
        << second.err;
    // The raw file is this run's status page, not the earlier document.
    EXPECT_EQ(parseJson(readWholeFile(".cache/alice/fetch/" + source + "/SPY.json")),
              Json::object());

    // A transfer that fails outright after a good run leaves no raw file at all.
    found = true;
    ASSERT_EQ(
        run({"--user", "alice", "--out", "out/merged.csv", source + ":SPY:2024-01-04:2024-01-08"})
            .status,
        0);
    found = false;
    // Both off: the connection closes with no answer, and no raw file may remain, though the run
    // just before wrote one.
    answered = false;
    const Outcome third =
        run({"--user", "alice", "--out", "out/merged.csv", source + ":SPY:2024-01-04:2024-01-08"});
    EXPECT_EQ(third.status, 1);
    EXPECT_EQ(readWholeFile("out/merged.csv"), written);
    EXPECT_FALSE(fileExists(".cache/alice/fetch/" + source + "/SPY.json"));
  }
}

// Daily rows from 1950 on, as a hand-placed price file holds them, starting over after 2100.
std::string manyPriceRows(std::size_t count) {
  std::string rows;
  Date date = makeDate(1950, 1, 2);
  // Once past 2100 the date restarts at 1950-01-02, so 200,000 rows repeat their dates more than
  // three times, while the volume, 81000000 + i, differs in every row.
  for (std::size_t i = 0; i < count; ++i, date = addDays(date, 1)) {
    if (static_cast<int>(date.year()) > 2100) {
      date = makeDate(1950, 1, 2);
    }
    rows += toIsoString(date) + ",470.100006,471.200012,468.299988,470.500000,465.250000," +
            std::to_string(81000000 + i) + "\n";
  }
  return rows;
}

// Under a 100 MiB address-space limit, an allocation failure must end with status 1 and an "out of
// memory" message, leaving out/merged.csv alone.
TEST_F(MarketDataFailureTest, RunningOutOfAddressSpaceEndsWithOneAndAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  placeSymbol("SPY", manyPriceRows(200'000), "", "");
  writeWithDirs("out/merged.csv", "old\n");
  const std::string folder = directory().string();
  // Runs in the child process: it moves into the test folder, sets the limit, then execs the
  // binary, which keeps the limit across exec.
  testing::ServerProcess process = testing::ServerProcess::startFunction([folder]() -> int {
    // 100u << 20 is 104,857,600 bytes, set as both the soft and the hard limit.
    const rlimit limit{100u << 20, 100u << 20};
    if (::chdir(folder.c_str()) != 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
      // 126 marks a failed setup and cannot be mistaken for the binary's expected 1.
      return 126;
    }
    return testing::execBinary(VELMORA_MARKET_DATA_BINARY,
                               {"--user", "alice", "--out", "out/merged.csv", "yahoo_manual:SPY"});
  });
  EXPECT_EQ(process.waitForExit(), 1) << process.stderrText();
  EXPECT_NE(process.stderrText().find("market-data: yahoo_manual SPY failed in "),
            std::string::npos)
      << process.stderrText();
  EXPECT_NE(process.stderrText().find(": out of memory\n"), std::string::npos)
      << process.stderrText();
  EXPECT_EQ(readWholeFile("out/merged.csv"), "old\n");
}

}  // namespace
}  // namespace velmora
