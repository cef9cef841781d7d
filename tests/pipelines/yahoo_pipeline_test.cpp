/*
 * Drives YahooPipeline against a local HTTP server that returns chart JSON built here, then checks
 * what was printed to stdout, the request that was sent, the JSON file saved by the fetch stage
 * and the CSV written by the parse stage. Each run calls fetch, parse and process in that order.
 * The fixture pins the time zone to UTC so the noon timestamps fall on the named days. It also
 * keeps the last pipeline alive so a test can inspect it after the server is gone. The later tests
 * build their own server or settings to check URL escaping, a refused connection and the low-speed
 * abort.
 */
#include "pipelines/pipeline/yahoo_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/gzipped.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

namespace velmora {
namespace {

using testing::gzipped;
using testing::LoopbackHttpServer;

// Noon UTC of 2001-09-07 (Friday), 09-10 (Monday), 09-11 and 09-12.
constexpr const char* FRIDAY = "999864000";
constexpr const char* MONDAY = "1000123200";
constexpr const char* TUESDAY = "1000209600";
constexpr const char* WEDNESDAY = "1000296000";

// Builds a chart document for comma-separated timestamps. The day count is the comma count plus
// one, or zero for an empty string. Day i gets open, high, low and adjclose of i+1.5 and a volume
// of (i+1)*100, so three days give 1.5,2.5,3.5 and 100,200,300. Closes are passed as raw text and
// are not counted, so a test can put null in them or make the array short. Events are spliced in
// verbatim only when non-empty.
std::string chart(const std::string& timestamps, const std::string& closes,
                  const std::string& events = "") {
  const std::size_t days =
      timestamps.empty() ? 0 : std::count(timestamps.begin(), timestamps.end(), ',') + 1;
  std::string prices;
  std::string volumes;
  for (std::size_t i = 0; i < days; ++i) {
    prices += std::string(i == 0 ? "" : ",") + std::to_string(i + 1) + ".5";
    volumes += std::string(i == 0 ? "" : ",") + std::to_string((i + 1) * 100);
  }
  return R"({"chart":{"result":[{"timestamp":[)" + timestamps +
         R"(],"indicators":{"quote":[{"open":[)" + prices + R"(],"high":[)" + prices +
         R"(],"low":[)" + prices + R"(],"close":[)" + closes + R"(],"volume":[)" + volumes +
         R"(]}],"adjclose":[{"adjclose":[)" + prices + "]}]}" +
         (events.empty() ? "" : R"(,"events":)" + events) + "}]}}";
}

// Holds two dividends: 0.25 keyed on MONDAY and 0.5 keyed on 999950400, which is FRIDAY plus 86400
// seconds, a Saturday. It also holds two splits: 3 over 2 on TUESDAY and 10 over 1 on WEDNESDAY.
const std::string EVENTS =
    std::string(R"({"dividends":{")") + MONDAY + R"(":{"amount":0.25,"date":)" + MONDAY +
    R"(},"999950400":{"amount":0.5,"date":999950400}},)" + R"("splits":{")" + TUESDAY +
    R"(":{"date":)" + TUESDAY + R"(,"numerator":3.0,"denominator":2.0},")" + WEDNESDAY +
    R"(":{"date":)" + WEDNESDAY + R"(,"numerator":10.0,"denominator":1.0}}})";

class YahooPipelineTest : public testing::TempDirTest {
 protected:
  // Builds the pipeline under test for SPY over 2001-09-07 to 2001-09-12 against the given base
  // URL, with a low-speed time of 10.
  YahooPipeline pipeline(const std::string& base, Logger_t logger = Logger_t::off) {
    PipelineSettings settings;
    settings.yahooBase = base;
    settings.lowSpeedTime = 10;
    return YahooPipeline("SPY", "alice", makeDate(2001, 9, 7), makeDate(2001, 9, 12), true, logger,
                         settings);
  }

  // Serves `body` and runs the three stages; returns what they printed.
  std::string runAgainst(const std::string& body, YahooPipeline** used = nullptr,
                         Logger_t logger = Logger_t::off) {
    // The handler appends every request to m_requests, which is never cleared, so a test that runs
    // twice sees both requests.
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request& request) {
      m_requests.push_back(request);
      return LoopbackHttpServer::Response{200, {}, body};
    });
    // The pipeline is kept in m_pipeline, so it outlives the local server, and a test can still
    // read it through used after this returns.
    m_pipeline = std::make_unique<YahooPipeline>(pipeline(server.base(), logger));
    if (used != nullptr) {
      *used = m_pipeline.get();
    }
    // Only what the three stages print is captured; the value returned by process is kept in
    // m_returned.
    return testing::capturedStdout([&] {
      m_pipeline->fetch();
      m_pipeline->parse();
      m_returned = m_pipeline->process();
    });
  }

  // Reads the CSV written by the parse stage for SPY; a second run in the same test overwrites it.
  std::string parsed() { return readWholeFile("tests/data/alice/parse/yahoo/SPY.csv"); }

  // UTC makes the noon timestamps map to the dates in the expected bars, whatever zone the host
  // uses.
  testing::ScopedTimeZone m_zone{"UTC"};
  std::unique_ptr<YahooPipeline> m_pipeline;
  std::vector<LoopbackHttpServer::Request> m_requests;
  std::string m_returned;
};

// Builds the expected CSV line for one bar. The one price fills open, high, low, close and
// adjclose, and the 0.0 columns are fixed, so bar("2001-09-07", "1.5", "100") gives
// SPY,2001-09-07,1.5,1.5,1.5,1.5,100,0,1.0,0.0,0.0,0.0,1.5,0.0.
std::string bar(const std::string& date, const std::string& price, const std::string& volume,
                const std::string& dividend = "0", const std::string& split = "1.0") {
  return "SPY," + date + "," + price + "," + price + "," + price + "," + price + "," + volume +
         "," + dividend + "," + split + ",0.0,0.0,0.0," + price + ",0.0\n";
}

TEST_F(YahooPipelineTest, AGzipChartGivesBarsWithEveryDividendAndSplit) {
  // Splits stay on their own day: 3 over 2 shows as 1.5 on Tuesday and 10 over 1 as 10 on
  // Wednesday.
  const std::string document =
      chart(std::string(FRIDAY) + "," + MONDAY + "," + TUESDAY + "," + WEDNESDAY, "1.5,2.5,3.5,4.5",
            EVENTS);
  // The body is gzipped, so an empty log shows that decompression succeeded and nothing was
  // reported.
  const std::string log = runAgainst(gzipped(document));
  EXPECT_EQ(log, "");
  // The Saturday dividend (nine-digit key) goes to Monday, Monday's own to Tuesday.
  EXPECT_EQ(parsed(), bar("2001-09-07", "1.5", "100") + bar("2001-09-10", "2.5", "200", "0.5") +
                          bar("2001-09-11", "3.5", "300", "0.25", "1.5") +
                          bar("2001-09-12", "4.5", "400", "0", "10"));
  // process returns the symbol followed by the first and last bar dates.
  EXPECT_EQ(m_returned, "SPY2001-09-072001-09-12");
  // The saved fetch file is compared as parsed JSON against the document, so it must hold the
  // decompressed text rather than the gzip bytes.
  EXPECT_EQ(parseJson(readWholeFile("tests/data/alice/fetch/yahoo/SPY.json")), parseJson(document));
  ASSERT_EQ(m_requests.size(), 1u);
  // period1 is FRIDAY less 43200 seconds, the midnight that starts 2001-09-07 UTC. period2 is
  // WEDNESDAY plus 43200, the midnight after 2001-09-12, so the end date's whole day is requested.
  // %7C is the escaped bar between div and split.
  EXPECT_EQ(m_requests[0].target,
            "/v8/finance/chart/SPY?period1=999820800&period2=1000339200&interval=1d"
            "&events=div%7Csplit");
  // Every header is checked: none may be User-Agent, and one must be Accept-Encoding with the
  // value gzip.
  bool gzipAsked = false;
  for (const auto& [name, value] : m_requests[0].headers) {
    gzipAsked = gzipAsked || (name == "Accept-Encoding" && value == "gzip");
    EXPECT_NE(name, "User-Agent");
  }
  EXPECT_TRUE(gzipAsked);
}

TEST_F(YahooPipelineTest, ABodyThatIsNotGzipIsParsedAsItIs) {
  const std::string log = runAgainst(chart(std::string(FRIDAY) + "," + MONDAY, "1.5,2.5"));
  // A plain body is reported as a failed decompression, even with logging off, yet it is still
  // parsed as it is and gives the same bars.
  EXPECT_EQ(log, "Decompression failed: incorrect header check\n");
  EXPECT_EQ(parsed(), bar("2001-09-07", "1.5", "100") + bar("2001-09-10", "2.5", "200"));
}

TEST_F(YahooPipelineTest, NullClosesSkipTheFirstDaysAndRepeatALaterBar) {
  runAgainst(gzipped(chart(std::string(FRIDAY) + "," + MONDAY + "," + TUESDAY + "," + WEDNESDAY,
                           "null,2.5,null,4.5")));
  // A leading null close drops that bar. A later null repeats the previous bar whole, date and
  // volume included, so Tuesday comes out as a second 2001-09-10 line.
  EXPECT_EQ(parsed(), bar("2001-09-10", "2.5", "200") + bar("2001-09-10", "2.5", "200") +
                          bar("2001-09-12", "4.5", "400"));
  // Two leading nulls drop two bars, leaving only Tuesday.
  runAgainst(gzipped(chart(std::string(FRIDAY) + "," + MONDAY + "," + TUESDAY, "null,null,3.5")));
  EXPECT_EQ(parsed(), bar("2001-09-11", "3.5", "300"));
}

TEST_F(YahooPipelineTest, AnEmptyChartBuildsAnEmptyList) {
  YahooPipeline* used = nullptr;
  // used receives the pipeline, so its JSON can be read after the run.
  runAgainst(gzipped(chart("", "")), &used);
  EXPECT_EQ(parsed(), "");
  EXPECT_EQ(toJsonText(used->json()), R"({"name":"SPY","prices":[]})");
  // With no bars, both dates in the returned string print as 0001-01-01.
  EXPECT_EQ(m_returned, "SPY0001-01-010001-01-01");
}

TEST_F(YahooPipelineTest, ParseMessages) {
  struct Case {
    const char* description;
    std::string document;
    std::vector<std::string> lines;
  };
  const std::string days = std::string(FRIDAY) + "," + MONDAY;
  // A close of 2 rather than 2.0, a close array shorter than the timestamps and a key that is not
  // a number all end the parse with the same message prefix. Dividend and split entries that lack
  // fields are only skipped.
  const std::vector<Case> cases = {
      {"no events", chart(days, "1.5,2.5"), {"No 'events' field found in chart JSON."}},
      {"no dividends or splits",
       chart(days, "1.5,2.5", "{}"),
       {"No 'dividends' field found in 'events'.", "No 'splits' field found in 'events'."}},
      {"not objects",
       chart(days, "1.5,2.5", R"({"dividends":[],"splits":3})"),
       {"'dividends' is not an object.", "'splits' is not an object."}},
      {"entries that are skipped",
       chart(
           days, "1.5,2.5",
           R"({"dividends":{"999950400":{"amount":1}},"splits":{"999950400":{"numerator":2.0,"denominator":1.0}}})"),
       {"Skipping dividend: Missing or invalid 'amount' at key 999950400",
        "Skipping split: Missing required fields at key 999950400"}},
      {"a whole-number price", chart(days, "1.5,2"), {"Error reading or parsing JSON: "}},
      {"a close array shorter than the timestamps",
       chart(days, "1.5"),
       {"Error reading or parsing JSON: "}},
      {"a key that is not a number",
       chart(days, "1.5,2.5", R"({"dividends":{"x":{"amount":1.5}}})"),
       {"Error reading or parsing JSON: "}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    // The logger is on here so the parse messages are printed.
    const std::string log = runAgainst(gzipped(test.document), nullptr, Logger_t::on);
    std::size_t position = 0;
    for (const std::string& line : test.lines) {
      // Each search starts at the previous match, so the fragments must appear in the listed
      // order.
      position = log.find(line, position);
      EXPECT_NE(position, std::string::npos) << line << "\n" << log;
    }
  }
  // The whole-number price ended the parse after the first bar.
  runAgainst(gzipped(chart(days, "1.5,2")));
  EXPECT_EQ(parsed(), bar("2001-09-07", "1.5", "100"));
}

TEST_F(YahooPipelineTest, ALoggedRunPrintsEachStage) {
  const std::string log = runAgainst(
      gzipped(chart(std::string(FRIDAY) + "," + MONDAY, "1.5,2.5", R"({"dividends":{}})")), nullptr,
      Logger_t::on);
  // The empty dividends object passes without a message; only the missing splits field is
  // reported, and the count line shows 2 prices.
  EXPECT_EQ(log,
            "Fetching data from Yahoo Finance...\n"
            "Response successfully written to: tests/data/alice/fetch/yahoo/SPY.json\n"
            "Parsing Yahoo Finance data...\nParsed JSON.\n"
            "No 'splits' field found in 'events'.\n"
            "Processing Yahoo Finance data...\n"
            "Frame generated for \"SPY\" with 0 dividends, 0 splits and 2 prices.\n");
}

TEST_F(YahooPipelineTest, WholeNumberSplitRatiosAreTaken) {
  // An integer numerator and denominator are accepted, unlike a whole-number close; 2 over 1 gives
  // split 2 on Monday's bar.
  const std::string events = std::string(R"({"splits":{")") + MONDAY + R"(":{"date":)" + MONDAY +
                             R"(,"numerator":2,"denominator":1}}})";
  runAgainst(gzipped(chart(std::string(FRIDAY) + "," + MONDAY, "1.5,2.5", events)));
  EXPECT_EQ(parsed(), bar("2001-09-07", "1.5", "100") + bar("2001-09-10", "2.5", "200", "0", "2"));
}

TEST_F(YahooPipelineTest, AFailingEventKeyIsReportedAndTheNextOneTaken) {
  // A number of seconds whose year lies past the calendar.
  const std::string events = std::string(R"({"dividends":{"99999999999999999":{"amount":0.5},")") +
                             MONDAY + R"(":{"amount":0.25}}})";
  const std::string log =
      runAgainst(gzipped(chart(std::string(FRIDAY) + "," + MONDAY, "1.5,2.5", events)));
  // rfind at position 0 checks that the log starts with this text. The next dividend key is still
  // processed, so Monday keeps its 0.25.
  EXPECT_EQ(log.rfind("Error processing dividend entry for key 99999999999999999: ", 0), 0u) << log;
  EXPECT_EQ(parsed(), bar("2001-09-07", "1.5", "100") + bar("2001-09-10", "2.5", "200", "0.25"));
}

TEST_F(YahooPipelineTest, ABodyThatIsNeitherGzipNorJsonWritesNoFile) {
  // The body is neither gzip nor JSON. The log must start with the decompression failure and then
  // a failed write, and no fetch file may be left.
  const std::string log = runAgainst("<html>busy</html>");
  EXPECT_EQ(log.rfind("Decompression failed: incorrect header check\nFailed to write to file: ", 0),
            0u)
      << log;
  EXPECT_FALSE(fileExists("tests/data/alice/fetch/yahoo/SPY.json"));
}

TEST_F(YahooPipelineTest, ARefusedConnectionIsReportedWithoutACrash) {
  // Nothing runs at this loopback port. Only fetch is called, and it must print an error and
  // return without leaving a file.
  YahooPipeline yahoo =
      pipeline("http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()));
  const std::string log = testing::capturedStdout([&] { yahoo.fetch(); });
  EXPECT_EQ(log.rfind("An error occurred: ", 0), 0u) << log;
  EXPECT_FALSE(fileExists("tests/data/alice/fetch/yahoo/SPY.json"));
}

TEST_F(YahooPipelineTest, TheSymbolIsEscapedInTheRequest) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::Response{200, {}, gzipped(chart("", ""))};
  });
  PipelineSettings settings;
  settings.yahooBase = server.base();
  settings.lowSpeedTime = 10;
  YahooPipeline yahoo("^GSPC", "alice", makeDate(2001, 9, 7), makeDate(2001, 9, 12), true,
                      Logger_t::off, settings);
  yahoo.fetch();
  ASSERT_EQ(server.requests().size(), 1u);
  // The caret is percent-escaped as %5E in the request path, while the saved file name keeps the
  // raw symbol.
  EXPECT_EQ(server.requests()[0].target.rfind("/v8/finance/chart/%5EGSPC?period1=", 0), 0u);
  EXPECT_TRUE(fileExists("tests/data/alice/fetch/yahoo/^GSPC.json"));
}

TEST_F(YahooPipelineTest, ATricklingServerIsAbandonedAfterTheLowSpeedTime) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
    // The 100 spaces are trickled at a 1500 ms interval, slower than a low-speed time of 1 allows.
    // Fetch must give up with Operation too slow well inside 10 seconds and save nothing.
    LoopbackHttpServer::Response response{200, {}, std::string(100, ' ')};
    response.trickleInterval = std::chrono::milliseconds(1500);
    return response;
  });
  PipelineSettings settings;
  settings.yahooBase = server.base();
  settings.lowSpeedTime = 1;
  YahooPipeline yahoo("SPY", "alice", makeDate(2001, 9, 7), makeDate(2001, 9, 12), true,
                      Logger_t::off, settings);
  const auto start = std::chrono::steady_clock::now();
  const std::string log = testing::capturedStdout([&] { yahoo.fetch(); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(log.rfind("An error occurred: Operation too slow", 0), 0u) << log;
  EXPECT_FALSE(fileExists("tests/data/alice/fetch/yahoo/SPY.json"));
}

}  // namespace
}  // namespace velmora
