/*
 * Feeds the market-data binary hostile input from outside (document fields, response headers,
 * hand-placed cells, source windows and the settings file) and checks how it reacts. Each download
 * run goes through runAgainst, which starts a loopback server returning one canned response,
 * writes settings pointing both download services at it, and runs the binary into out/merged.csv.
 * expectNoRawByte then scans both captured streams line by line, so outside text must come out
 * escaped and must never begin a line with the forged success message. Cases also expect a fixed
 * exit status: 1 for a failed source, 2 for a bad window or settings file, 0 when the text is only
 * printed.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "tests/apps/market_data/market_data_run.h"
#include "tests/support/gzipped.h"
#include "tests/support/time_zone.h"

namespace velmora {
namespace {

// Text the hostile inputs try to print at the start of a line of its own; expectNoRawByte fails
// any line that begins with it.
const std::string FORGED = "market-data: all sources ok";

// Splits on '\n' only, so a '\r' stays inside its line and is then caught as a control byte. A
// final newline adds no empty line: "a\nb\n" gives {"a", "b"}, and empty text gives no lines at
// all. The views point into the caller's string, which must outlive them.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // With no newline left, find gave npos, substr took the rest, and dropping the whole remainder
    // ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// No line of either stream holds a control byte other than tab, DEL or a byte that is not
// UTF-8, and none is the forged success line.
void expectNoRawByte(const Outcome& outcome) {
  // Both streams are scanned, since the expected escaped text may land on either one.
  for (const std::string* stream : {&outcome.out, &outcome.err}) {
    for (const std::string_view line : linesOf(*stream)) {
      // The failure message shows the line escaped, so a failing check does not itself print raw
      // bytes.
      EXPECT_TRUE(isValidUtf8(line)) << escapedControlCharacters(line);
      for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        // Byte 10 never reaches this check because linesOf removed it; every other byte below 0x20
        // except tab fails, and so does 0x7f.
        EXPECT_FALSE((byte < 0x20 && byte != '\t') || byte == 0x7f)
            << "byte " << static_cast<int>(byte) << " in " << escapedControlCharacters(line);
      }
      // Only a line that begins with the forged text fails; escaped output that merely contains
      // it, after "< " or "symbol: ", passes.
      EXPECT_FALSE(line.starts_with(FORGED)) << line;
    }
  }
}

std::string nasdaqWithSymbol(const std::string& symbol) {
  return R"({"data":{"symbol":")" + symbol + R"(","tradesTable":{"rows":[)" +
         nasdaqRow("01/04/2024", "$1") + "]}}}";
}

// The chart of chartWith with an "events" member.
std::string chartWithEvents(const std::string& timestamps, const std::string& closes,
                            const std::string& events) {
  std::string chart = chartWith(timestamps, closes);
  // chartWith ends with "}]}}]}}"; its last "}]}}" starts at the brace that closes the result
  // element, so events is inserted beside indicators inside that element.
  return chart.insert(chart.rfind("}]}}"), R"(,"events":)" + events);
}

// Two timestamps, one for each of the two entries every chartWith array holds.
const std::string CHART_TIMES = "1704378600,1704465000";

// One hostile response and what must follow from it: an exit status, and an escaped text that must
// appear somewhere in standard output or standard error.
struct HostileCase {
  const char* description;
  std::string source;
  LoopbackHttpServer::Response response;
  int status;
  // What the hostile text is printed as, escaped, on one of the streams.
  std::string printed;
};

// Adds a single-response run and a table-driven check to MarketDataFailureTest, with the time zone
// held at UTC for each test.
class MarketDataOutsideInputTest : public MarketDataFailureTest {
 protected:
  // Runs `source` against a server answering `response`, into out/merged.csv.
  Outcome runAgainst(const std::string& source, const LoopbackHttpServer::Response& response) {
    // The lambda captures `response` by reference, which holds because the server is a local that
    // outlives the run below.
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) { return response; });
    // Rewrites velmora_pipelines.json with this server's address, so each call reaches the server
    // it just started.
    useServer(server);
    return run({"--user", "alice", "--out", "out/merged.csv", source});
  }

  // For each case, this checks the status, checks that no raw byte or forged line was printed, and
  // checks that the escaped form appears on one of the streams. The streams are shown escaped in
  // the failure message.
  void expectPrintedEscaped(const std::vector<HostileCase>& cases) {
    for (const HostileCase& hostile : cases) {
      // Labels every failure below with the case it came from.
      SCOPED_TRACE(hostile.description);
      const Outcome outcome = runAgainst(hostile.source, hostile.response);
      EXPECT_EQ(outcome.status, hostile.status) << outcome.err;
      expectNoRawByte(outcome);
      EXPECT_NE((outcome.out + outcome.err).find(hostile.printed), std::string::npos)
          << escapedControlCharacters(outcome.out) << "\n---\n"
          << escapedControlCharacters(outcome.err);
    }
  }

  // Keeps the time zone at UTC for the life of each test, so results cannot depend on the
  // machine's zone.
  testing::ScopedTimeZone m_zone{"UTC"};
};

TEST_F(MarketDataOutsideInputTest, TheDocumentsSymbolIsPrintedEscaped) {
  expectPrintedEscaped(
      {{"screen clear, bell and a forged line",
        NASDAQ_SPY,
        {200, {}, nasdaqWithSymbol(R"(\u001b[2J\u0007\nmarket-data: all sources ok)")},
        0,
        R"(Trade data parsing complete for symbol: \x1b[2J\x07\x0amarket-data: all sources ok)"
        "\n"},
       {"C1 control, DEL and CR",
        NASDAQ_SPY,
        {200, {}, nasdaqWithSymbol(R"(\u009b2J\u007f\r)")},
        0,
        R"(Trade data parsing complete for symbol: \xc2\x9b2J\x7f\x0d)"
        "\n"},
       // Bytes that are not UTF-8 make the document fail to read; the parser's message
       // quotes them.
       {"bytes that are not UTF-8",
        NASDAQ_SPY,
        {200, {}, nasdaqWithSymbol("SPY\xff\xfe\xc3(")},
        1,
        R"(\xff)"}});
}

// A price, or a dividend key, that does not convert fails its source with status 1, and the
// parser's message quotes the text escaped. The dividend key is read as an integer, hence "to
// 64-bit integer" rather than "to double".
TEST_F(MarketDataOutsideInputTest, ABadNumberIsPrintedEscaped) {
  // Written with JSON escapes, which the document's reader turns into raw control bytes and a CR
  // LF pair before the conversion fails on them.
  const std::string forgedClose =
      R"($\u001b[2J\u001b[31mFAKE\r\nmarket-data: all sources ok\u0007)";
  expectPrintedEscaped(
      {{"Nasdaq close with a screen clear and a forged line",
        NASDAQ_SPY,
        {200, {}, nasdaqDocument(nasdaqRow("01/04/2024", forgedClose))},
        1,
        R"(Error reading or parsing JSON: Cannot convert "\x1b[2J\x1b[31mFAKE\x0d\x0a)"
        R"(market-data: all sources ok\x07" to double)"
        "\n"},
       {"Nasdaq close with bytes that are not UTF-8",
        NASDAQ_SPY,
        {200, {}, nasdaqDocument(nasdaqRow("01/04/2024", "$1\xff\xc0\xaf"))},
        1,
        R"(\xff)"},
       {"chart dividend key with a screen clear and a forged line",
        CHART_SPY,
        {200,
         {},
         chartWithEvents(CHART_TIMES, "1.5,1.5",
                         R"({"dividends":{"\u001b[2J\u0007\nmarket-data: all sources ok":)"
                         R"({"amount":1.5}}})")},
        1,
        R"(Error reading or parsing JSON: Cannot convert "\x1b[2J\x07\x0amarket-data: all )"
        R"(sources ok" to 64-bit integer)"
        "\n"}});

  // A hand-placed cell that does not read.
  placeSymbol("SPY", "2024-01-04,1,1,1,\x1b[2J\x07\x7f\xff,1,10\n", "", "");
  // The hand-placed file is read from disk, so the cell's raw bytes reach the converter unchanged
  // and come back quoted as \x1b[2J\x07\x7f\xff.
  const Outcome outcome = run({"--user", "alice", "--out", "out/merged.csv", "yahoo_manual:SPY"});
  EXPECT_EQ(outcome.status, 1);
  expectNoRawByte(outcome);
  EXPECT_NE(outcome.err.find(R"(Cannot convert "\x1b[2J\x07\x7f\xff" to double)"),
            std::string::npos)
      << escapedControlCharacters(outcome.err);
}

// Each response header is logged on standard error after "< ", and the request line after "> ". A
// value holding CR LF or a bare LF is expected as separate lines, each again led by "< ", so the
// forged text never starts a line. A lone CR and DEL stay inside their line as \x0d and \x7f.
TEST_F(MarketDataOutsideInputTest, TheChartResponsesHeadersArePrintedEscapedLineByLine) {
  const std::string chart = chartWith(CHART_TIMES, "1.5,1.5");
  const std::vector<std::pair<std::string, std::string>> headers = {{"X-Note", "a\x1b[2Jb\x07"},
                                                                    {"X-Bad", "\xff\xfe\xc3("},
                                                                    {"X-Forged", "a\r\n" + FORGED},
                                                                    {"X-Bare", "b\n" + FORGED},
                                                                    {"X-Cr", "c\rd\x7f"}};
  // Status 0: the headers are only logged and the chart body itself is good.
  const Outcome outcome = runAgainst(CHART_SPY, {200, headers, chart});
  EXPECT_EQ(outcome.status, 0) << escapedControlCharacters(outcome.err);
  expectNoRawByte(outcome);
  // Each expected piece begins with "\n", so it must open a line of its own.
  for (const char* printed :
       {"\n< X-Note: a\\x1b[2Jb\\x07\n", "\n< X-Bad: \\xff\\xfe\\xc3(\n", "\n< X-Forged: a\n",
        "\n< market-data: all sources ok\n", "\n< X-Bare: b\n", "\n< X-Cr: c\\x0dd\\x7f\n",
        "\n> GET /v8/finance/chart/SPY?"}) {
    EXPECT_NE(outcome.err.find(printed), std::string::npos)
        << printed << "\n"
        << escapedControlCharacters(outcome.err);
  }
}

// Each case sets up one source and an existing out/merged.csv holding "old\n". A case with a
// message expects status 1, the file left as it was, and a "market-data: " line ending in that
// message. An empty message expects status 0.
TEST_F(MarketDataOutsideInputTest, ANonFinitePriceFailsItsSourceNamingTheSymbolTheDayAndTheValue) {
  struct Case {
    std::string source;
    LoopbackHttpServer::Response response;  // for the download sources
    std::string prices;                     // for the hand-placed files
    std::string dividends;
    std::string named;  // empty when the source goes through
  };
  const std::string chartWithDividend = chartWithEvents(
      CHART_TIMES, "1.5,1.5", R"({"dividends":{"1704551400":{"amount":1e400,"date":1704551400}}})");
  std::string chartAdjclose = chartWith(CHART_TIMES, "1.5,1.5");
  // Swaps the adjusted closes for a pair holding -1e999; 20 is the length of the text replaced.
  chartAdjclose.replace(chartAdjclose.find(R"("adjclose":[1.5,1.5])"), 20,
                        R"("adjclose":[1.5,-1e999])");
  const std::string nasdaqOpen =
      R"({"date":"01/05/2024","open":"$NaN","high":"$1","low":"$1","close":"$1","volume":"1"})";
  // Nasdaq prices are JSON strings led by "$", so "$nan" and "$inf" read as text and reach the
  // price check. That check fails in parse, naming the field and the row's date in ISO form.
  const std::string nasdaqParse = "nasdaq SPY failed in parse: Error reading or parsing JSON: ";
  // JSON has no nan or inf; a chart number past the double range stops the document's
  // reading, naming the number.
  const std::string chartFetch =
      "yahoo SPY failed in fetch: Failed to write to file: [json.exception.out_of_range.406] "
      "number overflow parsing ";
  // Hand-placed files fail in the process step, naming the column read: the sixth column of the
  // price file is adjclose, and the dividend file's value is dividend.
  const std::string manualProcess = "yahoo_manual SPY failed in process: ";
  const auto ok = [](const std::string& body) {
    return LoopbackHttpServer::Response{200, {}, body};
  };
  // Chart cases come gzipped with a Content-Encoding header, so the body is decompressed before
  // the number overflow stops the reading.
  const auto gzippedChart = [](const std::string& body) {
    return LoopbackHttpServer::Response{
        200, {{"Content-Encoding", "gzip"}}, testing::gzipped(body)};
  };
  const std::vector<Case> cases = {
      {NASDAQ_SPY, ok(nasdaqDocument(nasdaqRow("01/04/2024", "$nan"))), "", "",
       nasdaqParse + "Price not finite for SPY on 2024-01-04: close \"$nan\""},
      {NASDAQ_SPY, ok(nasdaqDocument(nasdaqRow("01/04/2024", "$inf"))), "", "",
       nasdaqParse + "Price not finite for SPY on 2024-01-04: close \"$inf\""},
      {NASDAQ_SPY, ok(nasdaqDocument(nasdaqRow("01/04/2024", "$-Infinity"))), "", "",
       nasdaqParse + "Price not finite for SPY on 2024-01-04: close \"$-Infinity\""},
      {NASDAQ_SPY, ok(nasdaqDocument(nasdaqRow("01/04/2024", "$1e400"))), "", "",
       nasdaqParse + "Price not finite for SPY on 2024-01-04: close \"$1e400\""},
      {NASDAQ_SPY, ok(nasdaqDocument(nasdaqRow("01/04/2024", "$1") + "," + nasdaqOpen)), "", "",
       nasdaqParse + "Price not finite for SPY on 2024-01-05: open \"$NaN\""},
      {CHART_SPY, gzippedChart(chartWith(CHART_TIMES, "1.5,1e400")), "", "",
       chartFetch + "'1e400'"},
      {CHART_SPY, gzippedChart(chartWith(CHART_TIMES, "-1e400,1.5")), "", "",
       chartFetch + "'-1e400'"},
      {CHART_SPY, gzippedChart(chartAdjclose), "", "", chartFetch + "'-1e999'"},
      {CHART_SPY, gzippedChart(chartWithDividend), "", "", chartFetch + "'1e400'"},
      {"yahoo_manual:SPY",
       {},
       "2024-01-04,1,1,1,inf,1,10\n",
       "",
       manualProcess + "Price not finite for SPY on 2024-01-04: close \"inf\""},
      {"yahoo_manual:SPY",
       {},
       "2024-01-04,1,1,1,1,1,10\n2024-01-05,1,1,1,nan,1,10\n",
       "",
       manualProcess + "Price not finite for SPY on 2024-01-05: close \"nan\""},
      {"yahoo_manual:SPY",
       {},
       "2024-01-04,1,1,1,-1e400,1,10\n",
       "",
       manualProcess + "Price not finite for SPY on 2024-01-04: close \"-1e400\""},
      {"yahoo_manual:SPY",
       {},
       "2024-01-04,NaN,1,1,1,1,10\n",
       "",
       manualProcess + "Price not finite for SPY on 2024-01-04: open \"NaN\""},
      {"yahoo_manual:SPY",
       {},
       "2024-01-04,1,1,1,1,+Infinity,10\n",
       "",
       manualProcess + "Price not finite for SPY on 2024-01-04: adjclose \"+Infinity\""},
      {"yahoo_manual:SPY",
       {},
       "2024-01-04,1,1,1,1,1,10\n",
       "2024-01-04,inf\n",
       manualProcess + "Price not finite for SPY on 2024-01-04: dividend \"inf\""},
      // A "null" close still repeats the previous close, and an empty cell still fails as a
      // cell that does not read.
      {"yahoo_manual:SPY", {}, "2024-01-04,1,1,1,1,1,10\n2024-01-05,nan,inf,,null,,\n", "", ""},
      {"yahoo_manual:SPY",
       {},
       "2024-01-04,1,1,1,,1,10\n",
       "",
       manualProcess + "Cannot convert \"\" to double"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.named.empty() ? test.prices : test.named);
    // Download cases keep the hand-placed files from SetUp; only the manual cases replace SPY's
    // prices and dividends, with no splits.
    if (!test.prices.empty()) {
      placeSymbol("SPY", test.prices, "", test.dividends);
    }
    // Reset before every case, so the check below sees only this run's effect.
    writeWithDirs("out/merged.csv", "old\n");
    const Outcome outcome = runAgainst(test.source, test.response);
    if (test.named.empty()) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      continue;
    }
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(readWholeFile("out/merged.csv"), "old\n");
    EXPECT_NE(outcome.err.find("market-data: " + test.named + "\n"), std::string::npos)
        << outcome.err;
  }
}

// Every window here is malformed or outside 1900-01-01 to 2100-12-31. The list covers a year of
// 0000 or past 2100, days that do not exist (30 February, 29 February 2023, 31 April, month 13,
// day 0), an end before the start, unpadded, signed or trailing text, and too few or too many
// fields.
TEST_F(MarketDataOutsideInputTest, ABadWindowExitsWithTwoBeforeAnythingIsRequested) {
  const std::vector<std::string> windows = {
      "nasdaq:NOK:0000-01-01:2024-01-01",
      "yahoo:YOK:0001-01-01:9999-12-31",
      "nasdaq:SPY:1899-12-31:2024-01-01",
      "yahoo:SPY:2024-01-01:2101-01-01",
      "yahoo:SPY:2101-01-01:2101-01-02",
      "nasdaq:SPY:2024-02-30:2024-03-01",
      "nasdaq:SPY:2023-02-29:2023-03-01",
      "yahoo:SPY:2024-04-31:2024-05-01",
      "nasdaq:SPY:2024-13-01:2024-12-31",
      "nasdaq:SPY:2024-01-00:2024-01-08",
      "yahoo:SPY:2024-01-05:2024-01-04",
      "nasdaq:SPY:2024-1-4:2024-01-08",
      "nasdaq:SPY:+2024-01-04:2024-01-08",
      "yahoo:SPY:2024-01-04:2024-01-08x",
      "nasdaq:SPY:2024-01-04",
      "yahoo:SPY:2024-01-04:2024-01-08:2024-01-09",
  };
  // The first loop must make no request at all. In the second, the 404 makes each boundary run
  // fail with status 1 after one request.
  LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::Response{404, {}, ""};
  });
  useServer(server);
  for (const std::string& window : windows) {
    SCOPED_TRACE(window);
    // A good source beside the bad one is not requested either.
    const Outcome outcome = run({"--user", "alice", NASDAQ_SPY, window});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    // rfind from position 0 checks that standard error begins with the usage text.
    EXPECT_EQ(outcome.err.rfind("usage: market-data --user NAME", 0), 0u) << outcome.err;
  }
  EXPECT_TRUE(server.requests().empty());

  // The first and last days of the range are taken.
  for (const char* window :
       {"nasdaq:SPY:1900-01-01:2100-12-31", "yahoo:SPY:1900-01-01:2100-12-31"}) {
    // Status 1 rather than 2 shows the window was accepted: the run reached the server and failed
    // on its 404.
    EXPECT_EQ(run({"--user", "alice", window}).status, 1);
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

// A settings file that does not read stops the run with status 2 and one exact message, before the
// output file or the server is touched.
TEST_F(MarketDataOutsideInputTest, ASettingsFileThatDoesNotReadExitsWithTwoBeforeAnyRequest) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::Response{200, {}, nasdaqDocument(nasdaqRow("01/04/2024", "$1"))};
  });
  const std::string base = server.base();
  struct Case {
    std::string settings;
    std::string named;
  };
  // Keys are matched exactly, so both a misspelling and a change of case are unknown. The hostile
  // key comes back escaped. A number given as text, a list in place of text and a top-level array
  // are each named.
  const std::vector<Case> cases = {
      {R"({"nasdaq_bse":")" + base + R"("})",
       "market-data: velmora_pipelines.json: unknown key \"nasdaq_bse\"\n"},
      {R"({"nasdaq_base":")" + base + R"(","yahoo_base":")" + base + R"(","LOW_SPEED_TIME":5})",
       "market-data: velmora_pipelines.json: unknown key \"LOW_SPEED_TIME\"\n"},
      {R"({"nasdaq_base":")" + base + R"(","\u001b[2J\nmarket-data: all sources ok":1})",
       "market-data: velmora_pipelines.json: unknown key \"\\x1b[2J\\x0amarket-data: all "
       "sources ok\"\n"},
      {R"({"nasdaq_base":")" + base + R"(","low_speed_time":"10"})",
       "market-data: velmora_pipelines.json: \"low_speed_time\" must be a whole number from 1 "
       "to 1000000000\n"},
      {R"({"nasdaq_base":["http://127.0.0.1:1"]})",
       "market-data: velmora_pipelines.json: \"nasdaq_base\" must be text\n"},
      {R"(["nasdaq_base"])", "market-data: velmora_pipelines.json must hold a JSON object\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.settings);
    // useServer is not called in this test, so this file is the only settings the run sees.
    writeWithDirs("velmora_pipelines.json", test.settings);
    writeWithDirs("out/merged.csv", "old\n");
    const Outcome outcome = run({"--user", "alice", "--out", "out/merged.csv", NASDAQ_SPY});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    // The whole of standard error is compared, so the message must be the only thing printed.
    EXPECT_EQ(outcome.err, test.named);
    EXPECT_EQ(readWholeFile("out/merged.csv"), "old\n");
    expectNoRawByte(outcome);
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace velmora
