/*
 * End-to-end tests that start the real server, register a user through a client that keeps its
 * session cookie, upload a price cache and profile as multipart parts, and check the status, body,
 * Content-Type and log lines of the context download and upload, positions, portfolio,
 * correlation, watchlist, research and symbol analytics routes. The fixture helpers build cache
 * rows and a profile whose expected figures are worked by hand in the comments. The fixture class
 * wraps the client calls and resolves paths inside the user's "Core" workspace. Each test stops
 * the server before reading its stdout, so all log checks come after the stop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/dates.h"
#include "platform/files.h"
#include "platform/json.h"
#include "runtime/context_profiles.h"
#include "tests/support/app_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace velmora {
namespace {

using testing::CORE_ID;
using testing::HeaderList;
using testing::HttpReply;
using testing::MultipartPart;
using testing::ServerProcess;

// Compared as an exact string against upload results, errors and some view replies, so case and
// spacing are part of each check.
const std::string DEFAULT_TYPE = "text/plain; charset=UTF-8";
// Carried by the JSON answers of positions errors, correlation and the watchlist; research and
// symbol analytics answer a plain "application/json" instead, so the two cannot be swapped.
const std::string JSON_WITH_CHARSET = "application/json; charset=utf-8";

// One price cache line: symbol, date, open, high, low, close, volume, dividend, split, the
// adjusted open, high, low, close and volume.
std::string cacheLine(const std::string& symbol, const std::string& date, const std::string& close,
                      const std::string& open = "1", const std::string& high = "2",
                      const std::string& low = "0.5") {
  // Close is the sixth column, the one the refused upload names as "column 6 (close)"; volume is
  // always 100, dividend 0 and split 1, and the adjusted columns repeat the raw ones. Example:
  // cacheLine("SIG1", "2020-01-02", "10") gives
  // "SIG1,2020-01-02,1,2,0.5,10,100,0,1,1,2,0.5,10,100".
  return symbol + "," + date + "," + open + "," + high + "," + low + "," + close + ",100,0,1," +
         open + "," + high + "," + low + "," + close + ",100\n";
}

// Closes 1 .. count on consecutive days from 2019-06-01.
std::string risingLines(const std::string& symbol, int count) {
  std::string lines;
  // With 201 rows the last day is 2019-12-18, so LONG and SHORT both end before the backtest
  // window opens on 2020-01-02.
  Date day = makeDate(2019, 6, 1);
  for (int close = 1; close <= count; ++close) {
    // The loop counter doubles as the close, so row k counting from 0 has close k + 1.
    lines += cacheLine(symbol, toIsoString(day), std::to_string(close));
    day = addDays(day, 1);
  }
  return lines;
}

// The figures below are worked by hand from these rows.
std::string fixtureCache() {
  // Each symbol carries one edge case: BASE a null close on 2020-01-03, SIG1 no row on 2020-01-06,
  // SIG2 a close of 0, FLAT a null last close, NULLS only null closes, and LONG with 201 and SHORT
  // with 200 closes on either side of what symbol analytics accepts.
  return cacheLine("BASE", "2020-01-02", "100", "99", "101", "98") +
         cacheLine("BASE", "2020-01-03", "null", "99", "101", "98") +
         cacheLine("BASE", "2020-01-06", "102", "100", "103", "97") +
         cacheLine("BASE", "2020-01-07", "104", "101", "105", "96") +
         cacheLine("SIG1", "2020-01-02", "10") + cacheLine("SIG1", "2020-01-03", "11") +
         cacheLine("SIG1", "2020-01-07", "12") + cacheLine("SIG2", "2020-01-02", "5") +
         cacheLine("SIG2", "2020-01-06", "4") + cacheLine("SIG2", "2020-01-07", "0") +
         cacheLine("FLAT", "2020-01-02", "100") + cacheLine("FLAT", "2020-01-03", "110") +
         cacheLine("FLAT", "2020-01-06", "99") + cacheLine("FLAT", "2020-01-07", "null") +
         risingLines("LONG", 201) + risingLines("SHORT", 200) +
         cacheLine("NULLS", "2020-01-02", "null") + cacheLine("NULLS", "2020-01-03", "null");
}

// The default profile over 2020-01-02 .. 2020-01-08: buy 2 BASE, sell 1 on 2020-01-07.
std::string fixtureProfile() {
  // Starting from the default profile means only the window, benchmark, trade schedule and scored
  // assets differ from a fresh workspace.
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  profile["backtest_begin"] = "2020-01-02";
  profile["backtest_end"] = "2020-01-08";
  profile["benchmark"] = "BASE";
  // Each schedule entry lists symbol and quantity pairs; a negative quantity sells.
  profile["portfolio_schedule"]["asset_schedule"] =
      Json::array({Json{{"assets", "BASE,2"}, {"date", "2020-01-02"}},
                   Json{{"assets", "BASE,-1"}, {"date", "2020-01-07"}}});
  profile["quorl_parameters"]["assets"] = "LONG,SHORT,SIG1,BASE";
  // The dumped text is compared byte for byte with ssot.json after an upload, so both calls must
  // give the same text.
  return profile.dump(2);
}

std::string utf16LittleEndian(const std::string& ascii) {
  // A little-endian byte order mark, then each ASCII byte followed by a zero byte; correct only
  // for ASCII input.
  std::string text = "\xFF\xFE";
  for (const char c : ascii) {
    text.push_back(c);
    text.push_back('\0');
  }
  return text;
}

std::vector<double> numbers(const Json& array) {
  std::vector<double> values;
  for (const Json& value : array) {
    values.push_back(value.get<double>());
  }
  return values;
}

std::vector<double> repeated(std::size_t count, double value) {
  return std::vector<double>(count, value);
}

// Concatenates the parts in order; used to build watchlist series out of runs of equal values.
std::vector<double> joined(const std::vector<std::vector<double>>& parts) {
  std::vector<double> all;
  for (const std::vector<double>& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
  // ASSERT_EQ leaves only this helper on a size mismatch, so the element checks are skipped rather
  // than indexing past the shorter vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], 1e-12) << "index " << i;
  }
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// m_browser keeps the session cookie across calls; m_user is set by registerUser and read by
// workspaceFile, so a test registers before touching workspace files.
class ViewsEndToEnd : public testing::AppTest {
 protected:
  // Registers `user` (a seeded, rerun "Core") and keeps the session cookie.
  void registerUser(const std::string& user) {
    const HttpReply reply =
        m_browser.post("/app/register", {{"username", user}, {"password", "pw"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Exactly one cookie must be set, and the client must have stored its name=value pair for
    // later requests.
    const std::vector<std::string> cookies = reply.headerValues("Set-Cookie");
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(m_browser.cookie(), testing::cookiePairOf(cookies.front()));
    m_user = user;
  }

  HttpReply send(std::string_view method, std::string_view target, HeaderList headers = {},
                 std::string_view body = {}) {
    return m_browser.send(method, target, std::move(headers), body);
  }

  HttpReply get(std::string_view target) { return send("GET", target); }

  HttpReply upload(const std::vector<MultipartPart>& parts) {
    return send("POST", "/app/upload_user_context", testing::multipartContentType(),
                testing::multipartBody(parts));
  }

  HttpReply uploadFiles(const std::string& profile, const std::string& priceCache) {
    // The part names ssotJson and ssotCsv are the fields the server reads; leaving out ssotCsv
    // gives the 500 checked in the first test.
    return upload({{"ssotJson", profile, "user_context_meta.json"},
                   {"ssotCsv", priceCache, "user_context.csv"}});
  }

  // The content type is a parameter so tests can check that non-JSON types are refused.
  HttpReply research(const std::string& body, const std::string& contentType = "application/json") {
    return send("POST", "/app/fetch_research_data", {{"Content-Type", contentType}}, body);
  }

  std::string workspaceFile(const std::string& name) const {
    // An empty name gives the workspace folder itself, which the second test checks is gone.
    return (workspaceFolder(m_user, CORE_ID) / name).string();
  }

  testing::Browser m_browser;
  std::string m_user;
};

TEST_F(ViewsEndToEnd, DownloadedArchiveUnpacksToTheFilesAndUploadsBackUnchanged) {
  ServerProcess server = startServing();
  registerUser("alice");
  // Read right after registration, these seeded files are the reference for the archive round
  // trip.
  const std::string csv = readWholeFile(workspaceFile("ssot.csv"));
  const std::string json = readWholeFile(workspaceFile("ssot.json"));

  const HttpReply download = get("/app/download_user_context");
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.header("Content-Type"), "application/zip");
  EXPECT_EQ(download.header("Cache-Control"), "no-store");
  EXPECT_EQ(download.header("Content-Length"), std::to_string(download.body.size()));
  // value_or("") lets a missing header fail the regex check below instead of stopping the test.
  const std::string disposition = download.header("Content-Disposition").value_or("");
  // The name carries the user and an eight-digit date and six-digit time stamp.
  EXPECT_TRUE(std::regex_match(
      disposition, std::regex(R"(attachment; filename="usercontext_alice_\d{8}-\d{6}\.zip")")))
      << disposition;

  writeWithDirs("download.zip", download.body);
  // unzip -Z1 lists one member name per line, so both the member set and its order are checked;
  // the unzip tool must be on the PATH.
  ASSERT_EQ(std::system("unzip -Z1 download.zip > members.txt"), 0);
  EXPECT_EQ(readWholeFile("members.txt"), "user_context.csv\nuser_context_meta.json\n");
  ASSERT_EQ(std::system("unzip -qq download.zip -d unpacked"), 0);
  const std::string unpackedCsv = readWholeFile("unpacked/user_context.csv");
  const std::string unpackedJson = readWholeFile("unpacked/user_context_meta.json");
  // EXPECT_TRUE over == keeps gtest from printing both whole files when they differ.
  EXPECT_TRUE(unpackedCsv == csv) << "the CSV member differs from ssot.csv";
  EXPECT_TRUE(unpackedJson == json) << "the JSON member differs from ssot.json";

  // Uploading the unpacked members must write back exactly the same files.
  const HttpReply roundTrip = uploadFiles(unpackedJson, unpackedCsv);
  EXPECT_EQ(roundTrip.status, 200);
  EXPECT_EQ(roundTrip.body, R"({"result":"Success"})");
  EXPECT_EQ(roundTrip.header("Content-Type"), DEFAULT_TYPE);
  EXPECT_TRUE(readWholeFile(workspaceFile("ssot.csv")) == csv);
  EXPECT_TRUE(readWholeFile(workspaceFile("ssot.json")) == json);

  // Without the price cache part nothing is written.
  const HttpReply noCsv = upload({{"ssotJson", "{}", "meta.json"}});
  EXPECT_EQ(noCsv.status, 500);
  EXPECT_EQ(noCsv.body, R"({"message":"Accessing non-existent key 'ssotCsv'.","result":"Fail"})");
  EXPECT_EQ(noCsv.header("Content-Type"), DEFAULT_TYPE);

  // A UTF-16 profile is refused before either file is written.
  const HttpReply utf16 = uploadFiles(utf16LittleEndian("{}"), "X,2020-01-01,1\n");
  EXPECT_EQ(utf16.status, 500);
  const Json utf16Answer = parseJson(utf16.body);
  EXPECT_EQ(utf16Answer["result"], "Fail");
  EXPECT_TRUE(contains(utf16Answer["message"].get<std::string>(), "UTF-16")) << utf16.body;

  // Invalid UTF-8 in the price cache is refused as well.
  const HttpReply badBytes = uploadFiles("{}", "X,2020-01-01,\xC3\n");
  EXPECT_EQ(badBytes.status, 500);
  EXPECT_TRUE(contains(badBytes.body, "ssotCsv is not valid UTF-8 text.")) << badBytes.body;

  EXPECT_TRUE(readWholeFile(workspaceFile("ssot.csv")) == csv);
  EXPECT_TRUE(readWholeFile(workspaceFile("ssot.json")) == json);

  // A workspace whose price cache is empty has no accounts and no cache tree.
  ASSERT_EQ(uploadFiles(json, "").status, 200);
  const HttpReply positions = get("/app/positions");
  // Positions and correlation answer the same 503 error body as JSON_WITH_CHARSET, the portfolio
  // as DEFAULT_TYPE.
  EXPECT_EQ(positions.status, 503);
  EXPECT_EQ(positions.body, R"({"error":"engines_not_initialized"})");
  EXPECT_EQ(positions.header("Content-Type"), JSON_WITH_CHARSET);
  const HttpReply portfolio = get("/app/portfolio");
  EXPECT_EQ(portfolio.status, 503);
  EXPECT_EQ(portfolio.body, R"({"error":"engines_not_initialized"})");
  EXPECT_EQ(portfolio.header("Content-Type"), DEFAULT_TYPE);
  const HttpReply correlation = get("/app/correlation");
  EXPECT_EQ(correlation.status, 503);
  EXPECT_EQ(correlation.header("Content-Type"), JSON_WITH_CHARSET);
  const HttpReply watchlist = get("/app/watchlist");
  // The watchlist still answers 200 with an empty list rather than 503.
  EXPECT_EQ(watchlist.status, 200);
  EXPECT_EQ(watchlist.body, "[]");
  EXPECT_EQ(get("/app/symbol_analytics?symbol=FMI").body, R"({"error":"unknown symbol"})");
  const HttpReply noBaseline = research(R"({"sym1":"FMI","sym2":"GOLD","sym3":"OIL"})");
  EXPECT_EQ(noBaseline.status, 404);
  EXPECT_EQ(noBaseline.body, R"({"error":"No baseline data found"})");

  // Without a price cache file there is nothing to download.
  std::filesystem::remove(workspaceFile("ssot.csv"));
  const HttpReply missing = get("/app/download_user_context");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body,
            R"({"message":"[GET: download_user_context] Fail: Context files missing.",)"
            R"("result":"Fail"})");
  EXPECT_EQ(missing.header("Content-Type"), DEFAULT_TYPE);

  // The server must exit with 0 before its stdout is read, so the log is complete.
  ASSERT_EQ(server.stop(), 0);
  const std::string log = server.stdoutText();
  // The logged byte count must equal the archive body size.
  EXPECT_TRUE(contains(log, "[GET: /app/download_user_context] Served " +
                                std::to_string(download.body.size()) + " bytes for user alice\n"));
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(\[POST: /app/upload_user_context\] user=alice read_ms=[0-9.e+-]+ )"
                      R"(write_ms=[0-9.e+-]+\n)")));
  EXPECT_TRUE(contains(log,
                       "[POST: /app/upload_user_context] Fail: Accessing non-existent key "
                       "'ssotCsv'.\n"));
  // This failure line names the route without its "/app/" prefix, just like the message in the 404
  // body.
  EXPECT_TRUE(contains(log, "[GET: download_user_context] Fail: Context files missing.\n"));
  EXPECT_TRUE(contains(log, "[GET: /app/positions]: Engines not initialized (null).\n"));
  EXPECT_TRUE(contains(log, "[GET: /app/portfolio]: Engines not initialized (null).\n"));
  EXPECT_TRUE(contains(log, "[GET: /app/correlation]: Engines not initialized (null).\n"));
  // One download was served: one timing line; the 404 writes none. Five uploads: five lines.
  const auto count = [&log](const std::regex& pattern) {
    // Counts non-overlapping matches of the pattern over the whole log.
    return std::distance(std::sregex_iterator(log.begin(), log.end(), pattern),
                         std::sregex_iterator());
  };
  // The five uploads are the round trip, the missing part, UTF-16, invalid UTF-8 and the empty
  // cache, counting refusals as well.
  EXPECT_EQ(count(std::regex(R"(\[GET: /app/download_user_context\] Timing: [0-9.e+-]+ ms\n)")), 1);
  EXPECT_EQ(count(std::regex(R"(\[POST: /app/upload_user_context\] Timing: [0-9.e+-]+ ms\n)")), 5);
  // The 503 answers write their "Engines not initialized" line but no timing line.
  EXPECT_EQ(count(std::regex(R"(\[GET: /app/(positions|portfolio|correlation)\] Timing)")), 0);
}

TEST_F(ViewsEndToEnd, WithoutAWorkspaceViewsAnswer410AndUploadCreatesCore) {
  ServerProcess server = startServing();
  registerUser("carol");
  // Deleting the runtime with id CORE_ID removes the whole workspace folder, as the next assertion
  // checks.
  const HttpReply deleted = send("POST", "/app/delete_user_runtime", testing::FORM_CONTENT_TYPE,
                                 testing::formBody({{"id", CORE_ID}}));
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  ASSERT_FALSE(std::filesystem::exists(workspaceFile("")));

  const std::string gone = R"({"error":"context_not_initialized"})";
  // Every view answers the same 410 body and type once the workspace is gone.
  for (const std::string target : {"/app/positions", "/app/portfolio", "/app/correlation",
                                   "/app/watchlist", "/app/symbol_analytics?symbol=FMI"}) {
    SCOPED_TRACE(target);
    const HttpReply reply = get(target);
    EXPECT_EQ(reply.status, 410);
    EXPECT_EQ(reply.body, gone);
    EXPECT_EQ(reply.header("Content-Type"), JSON_WITH_CHARSET);
  }
  const HttpReply researchReply = research(R"({"sym1":"FMI","sym2":"GOLD","sym3":"OIL"})");
  EXPECT_EQ(researchReply.status, 410);
  EXPECT_EQ(researchReply.body, gone);
  // The download still answers 404, with a message different from the one for missing files.
  const HttpReply download = get("/app/download_user_context");
  EXPECT_EQ(download.status, 404);
  EXPECT_EQ(download.body,
            R"({"message":"[GET: download_user_context] Fail: No context found for user.",)"
            R"("result":"Fail"})");

  // The upload recreates "Core", which receives the files and is rerun.
  const HttpReply uploaded = uploadFiles(fixtureProfile(), fixtureCache());
  EXPECT_EQ(uploaded.status, 200) << uploaded.body;
  // The uploaded cache and profile are stored byte for byte.
  EXPECT_TRUE(readWholeFile(workspaceFile("ssot.csv")) == fixtureCache());
  EXPECT_TRUE(readWholeFile(workspaceFile("ssot.json")) == fixtureProfile());
  // 200 shows the engines were built from the uploaded files.
  EXPECT_EQ(get("/app/positions").status, 200);
  ASSERT_EQ(server.stop(), 0);
}

TEST_F(ViewsEndToEnd, ViewsAnswerFiguresWorkedByHandOnAnUploadedWorkspace) {
  ServerProcess server = startServing();
  registerUser("bob");
  const HttpReply uploaded = uploadFiles(fixtureProfile(), fixtureCache());
  ASSERT_EQ(uploaded.status, 200) << uploaded.body;

  // Positions: 2 BASE bought at 100 on 2020-01-02, 1 sold at 104 on 2020-01-07.
  const HttpReply positionsReply = get("/app/positions");
  ASSERT_EQ(positionsReply.status, 200) << positionsReply.body;
  EXPECT_EQ(positionsReply.header("Content-Type"), DEFAULT_TYPE);
  const Json positions = parseJson(positionsReply.body);
  // Compared as whole text, so key order and number formatting such as 100.0 are part of the
  // check.
  EXPECT_EQ(toJsonText(positions["positions"]),
            R"([{"asset":"BASE","date":"2020-01-02","price":100.0,"quantity":2.0,)"
            R"("quantityRemaining":1.0,"sellMatches":[{"matchedQuantity":1.0,)"
            R"("sellDate":"2020-01-07","sellPrice":104.0}],"status":"Success","tradeID":1}])");
  ASSERT_TRUE(positions.contains("BASE"));
  ASSERT_EQ(positions["BASE"].size(), 4u);
  // The BASE rows are returned as strings: four rows, the null close kept as the text "null".
  EXPECT_EQ(positions["BASE"][1]["close"], "null");
  EXPECT_EQ(positions["BASE"][3]["high"], "105");
  EXPECT_EQ(positions["open_positions"], 1);
  EXPECT_EQ(positions["closed_trades"], 1);
  EXPECT_EQ(positions["winning_trades"], 1);
  EXPECT_EQ(positions["losing_trades"], 0);
  // The one matched unit bought at 100 and sold at 104 gives a win of 4.
  EXPECT_EQ(positions["total_win"], 4.0);
  EXPECT_EQ(positions["average_win"], 4.0);
  EXPECT_EQ(positions["total_loss"], 0.0);
  // 2020-01-02 to 2020-01-07 is 5 days.
  EXPECT_EQ(positions["average_holding_days"], 5.0);
  EXPECT_EQ(positions["kelly"], "Not implemented");

  // Portfolio: seven days; cash 9800 after the buy, 9904 after the sale, the last known close
  // values the holding on days without a row.
  const HttpReply portfolioReply = get("/app/portfolio");
  ASSERT_EQ(portfolioReply.status, 200) << portfolioReply.body;
  EXPECT_EQ(portfolioReply.header("Content-Type"), DEFAULT_TYPE);
  const Json portfolio = parseJson(portfolioReply.body);
  std::vector<std::string> members;
  for (const auto& [key, value] : portfolio.items()) {
    members.push_back(key);
  }
  // The member list must match exactly, so a key added or dropped fails here.
  EXPECT_EQ(members, (std::vector<std::string>{
                         "allocation_evolution_portfolio", "allocation_evolution_rebalance", "cash",
                         "close", "daily_returns_benchmark", "daily_returns_portfolio",
                         "daily_returns_rebalance", "dividend", "high", "low", "open",
                         "percentage_benchmark", "percentage_portfolio", "percentage_rebalance",
                         "portfolio_snapshot", "quorl_scores", "rebalance_snapshot"}));
  // 10000 deposit; after buying 2 at 100, cash 9800 plus 200; the null close on 01-03 and the
  // weekend keep close 100; 01-06 gives 9800 + 2 * 102 = 10004; selling 1 at 104 on 01-07 gives
  // 9904 + 104 = 10008, held over 01-08.
  expectNear(numbers(portfolio["close"]["values"]),
             {10000, 10000, 10000, 10000, 10004, 10008, 10008});
  // Close dates use backslashes (escaped in this literal), unlike the ISO dates of the percentage
  // series.
  EXPECT_EQ(portfolio["close"]["dates"][0], "2020\\01\\02");
  EXPECT_FALSE(portfolio["open"].contains("dates"));
  expectNear(numbers(portfolio["cash"]["values"]), {9800, 9800, 9800, 9800, 9800, 9904, 9904});
  // Each percentage is value / 10000 - 1, for example 10004 gives 0.0004.
  expectNear(numbers(portfolio["percentage_portfolio"]["values"]),
             {0, 0, 0, 0, 0.0004, 0.0008, 0.0008});
  EXPECT_EQ(portfolio["percentage_portfolio"]["dates"][6], "2020-01-08");
  // Scores from the day after the start up to the day before the end, as ISO dates.
  ASSERT_EQ(portfolio["quorl_scores"].size(), 5u);
  EXPECT_EQ(portfolio["quorl_scores"][0]["date"], "2020-01-03");
  EXPECT_EQ(portfolio["quorl_scores"][4]["date"], "2020-01-07");
  // The first rebalance runs on 2020-01-03, when SIG1, one of the two symbols listed that day,
  // has a close (LONG and SHORT have ended, BASE's close is null). LONG, the risk-free symbol,
  // keeps the risk-free score without a close (its weight stays in cash) and SIG1 is scored on
  // its window: 248 days filled with its first close 10, then 10 and 11, so 11 over the 20, 50
  // and 200-day means 201 / 20, 501 / 50 and 2001 / 200 and over 10, each exp(ln) weighed 0.4
  // against a denominator of 4. The scores are kept until the next rebalance 21 days on.
  const double sig1 = 0.1 * (11 / 10.05 + 11 / 10.02 + 11 / 10.005 + 1.1);
  // Entries 0 and 4 are 2020-01-03 and 2020-01-07, both inside the 21 days, so they must carry
  // identical scores.
  for (const std::size_t k : {0, 4}) {
    const Json& scores = portfolio["quorl_scores"][k]["scores"];
    ASSERT_EQ(scores.size(), 2u);
    // Json equality compares the whole object, so the risk-free score must be exactly 0.5.
    EXPECT_EQ(scores[0], (Json{{"score", 0.5}, {"symbol", "LONG"}}));
    EXPECT_EQ(scores[1]["symbol"], "SIG1");
    EXPECT_NEAR(scores[1]["score"].get<double>(), sig1, 1e-15);
  }

  const HttpReply correlationReply = get("/app/correlation");
  ASSERT_EQ(correlationReply.status, 200) << correlationReply.body;
  EXPECT_EQ(correlationReply.header("Content-Type"), JSON_WITH_CHARSET);
  // The whole body is compared: a lookback of 7 with seven empty rows and only BASE listed.
  EXPECT_EQ(correlationReply.body,
            R"({"lookback":7,"matrix":[[],[],[],[],[],[],[]],"symbols":["BASE"]})");

  // Watchlist, in cache file order.
  const HttpReply watchlistReply = get("/app/watchlist");
  ASSERT_EQ(watchlistReply.status, 200);
  EXPECT_EQ(watchlistReply.header("Content-Type"), JSON_WITH_CHARSET);
  const Json watchlist = parseJson(watchlistReply.body);
  ASSERT_EQ(watchlist.size(), 7u);
  // The daily deviation is multiplied by sqrt(252) to annualise it.
  const double yearRoot = std::sqrt(252.0);
  struct Expected {
    std::string symbol;
    double price;
    double ann;
    double volatility;  // negative: only checked to be positive
    std::vector<double> series;
  };
  // Price is the last non-null close, ann the last over the first minus 1 (BASE 104 / 100 - 1 =
  // 0.04, FLAT 99 / 100 - 1 = -0.01), and std the population deviation of the returns times
  // sqrt(252); FLAT's returns 0.1 and -0.1 give 0.1. Each series has 25 points; NULLS, with no
  // usable close, answers zeros and an empty series.
  const std::vector<Expected> expected = {
      // Returns 1/50 and 1/51: deviation (1/50 - 1/51) / 2 = 1/5100.
      {"BASE", 104, 0.04, yearRoot / 5100,
       joined({repeated(6, 100), repeated(12, 102), repeated(7, 104)})},
      // Returns 1/10 and 1/11: deviation (1/10 - 1/11) / 2 = 1/220.
      {"SIG1", 12, 0.2, yearRoot / 220,
       joined({repeated(6, 10), repeated(12, 11), repeated(7, 12)})},
      // Returns -0.2 and -1: deviation 0.4.
      {"SIG2", 0, -1, 0.4 * yearRoot, joined({repeated(6, 5), repeated(12, 4), repeated(7, 0)})},
      {"FLAT", 99, -0.01, 0.1 * yearRoot,
       joined({repeated(6, 100), repeated(12, 110), repeated(7, 99)})},
      // round(200 k / 24) + 1.
      {"LONG", 201, 200, -1, {1,   9,   18,  26,  34,  43,  51,  59,  68,  76,  84,  93, 101,
                              109, 118, 126, 134, 143, 151, 159, 168, 176, 184, 193, 201}},
      // round(199 k / 24) + 1.
      {"SHORT", 200, 199, -1, {1,   9,   18,  26,  34,  42,  51,  59,  67,  76,  84,  92, 101,
                               109, 117, 125, 134, 142, 150, 159, 167, 175, 183, 192, 200}},
      {"NULLS", 0, 0, 0, {}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& want = expected[i];
    const Json& item = watchlist[i];
    SCOPED_TRACE(want.symbol);
    EXPECT_EQ(item["symbol"], want.symbol);
    EXPECT_NEAR(item["price"].get<double>(), want.price, 1e-12);
    EXPECT_NEAR(item["ann"].get<double>(), want.ann, 1e-12);
    if (want.volatility < 0) {
      EXPECT_GT(item["std"].get<double>(), 0.0);
    } else {
      EXPECT_NEAR(item["std"].get<double>(), want.volatility, 1e-12);
    }
    expectNear(numbers(item["series"]), want.series);
  }

  // Research: baseline dates without the null close; SIG1 has no row on 2020-01-06, SIG2 a
  // close of 0 on 2020-01-07.
  const HttpReply researchReply = research(R"({"sym1":"BASE","sym2":"SIG1","sym3":"SIG2"})");
  ASSERT_EQ(researchReply.status, 200) << researchReply.body;
  EXPECT_EQ(researchReply.header("Content-Type"), "application/json");
  const Json answer = parseJson(researchReply.body);
  // Only BASE dates with a non-null close remain, so 2020-01-03 is dropped.
  EXPECT_EQ(toJsonText(answer["dates"]), R"(["2020-01-02","2020-01-06","2020-01-07"])");
  EXPECT_EQ(toJsonText(answer["baseline"]),
            R"({"close":[100.0,102.0,104.0],"high":[101.0,103.0,105.0],)"
            R"("low":[98.0,97.0,96.0],"open":[99.0,100.0,101.0]})");
  // SIG1 has no row on 2020-01-06, which shows as 0.0.
  EXPECT_EQ(toJsonText(answer["signal1"]["close"]), "[10.0,0.0,12.0]");
  EXPECT_EQ(toJsonText(answer["signal2"]["close"]), "[5.0,4.0,0.0]");
  // Closes 10, 0, 12: deviations 8/3, -22/3, 14/3, population deviation sqrt(744) / 9.
  expectNear(numbers(answer["signal1"]["z_score"]),
             {8 / std::sqrt(248.0), -22 / std::sqrt(248.0), 14 / std::sqrt(248.0)});
  // Closes 5, 4, 0: deviations 2, 1, -3, population deviation sqrt(14 / 3).
  const double deviation2 = std::sqrt(14.0 / 3.0);
  expectNear(numbers(answer["signal2"]["z_score"]),
             {2 / deviation2, 1 / deviation2, -3 / deviation2});
  // Ratios are SIG1 over SIG2 per date: 10 / 5 = 2, 0 / 4 = 0, and 12 / 0 answers the string
  // "NaN"; the slash in the name is escaped.
  EXPECT_EQ(toJsonText(answer["signal3"]),
            R"j({"name":"Term Structure Ratio (SIG1\/SIG2)","ratio":[2.0,0.0,"NaN"]})j");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["signal1"]["symbol"], "SIG1");

  const Json unknownSignal =
      parseJson(research(R"({"sym1":"BASE","sym2":"SIG1","sym3":"NOPE"})").body);
  // An unknown signal symbol gives empty close and z_score arrays, and every ratio becomes "NaN".
  EXPECT_EQ(toJsonText(unknownSignal["signal2"]), R"({"close":[],"symbol":"NOPE","z_score":[]})");
  EXPECT_EQ(toJsonText(unknownSignal["signal3"]["ratio"]), R"(["NaN","NaN","NaN"])");

  struct BadBody {
    std::string body;
    std::string contentType;
  };
  // Missing sym2, an array, a non-string sym2, truncated JSON, an empty body and a non-JSON type
  // are all refused with the same 400.
  for (const BadBody& bad :
       std::vector<BadBody>{{R"({"sym1":"BASE","sym3":"SIG2"})", "application/json"},
                            {R"(["BASE","SIG1","SIG2"])", "application/json"},
                            {R"({"sym1":"BASE","sym2":7,"sym3":"SIG2"})", "application/json"},
                            {R"({"sym1":"BASE","sym2":"SIG1")", "application/json"},
                            {"", "application/json"},
                            {R"({"sym1":"BASE","sym2":"SIG1","sym3":"SIG2"})", "text/plain"}}) {
    SCOPED_TRACE(bad.body + " as " + bad.contentType);
    const HttpReply reply = research(bad.body, bad.contentType);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error":"Missing symbols"})");
    EXPECT_EQ(reply.header("Content-Type"), DEFAULT_TYPE);
  }
  // A mixed-case vendor +json type with a parameter is accepted.
  const HttpReply vendorType =
      research(R"({"sym1":"BASE","sym2":"SIG1","sym3":"SIG2"})", "Application/VND.API+JSON; x=1");
  EXPECT_EQ(vendorType.status, 200);
  // A baseline with only null closes answers the same 404 as an unknown one.
  for (const std::string baseline : {"NULLS", "NOPE"}) {
    const HttpReply reply = research(R"({"sym1":")" + baseline + R"(","sym2":"A","sym3":"B"})");
    EXPECT_EQ(reply.status, 404) << baseline;
    EXPECT_EQ(reply.body, R"({"error":"No baseline data found"})");
  }

  // Symbol analytics: 201 closes answer, 200 do not.
  const HttpReply longReply = get("/app/symbol_analytics?symbol=%20LONG%20");
  ASSERT_EQ(longReply.status, 200) << longReply.body;
  EXPECT_EQ(longReply.header("Content-Type"), "application/json");
  const Json analytics = parseJson(longReply.body);
  // The %20 around LONG decode to spaces that are trimmed before the lookup.
  EXPECT_EQ(analytics["symbol"], "LONG");
  EXPECT_EQ(analytics["data"]["name"], "LONG");
  EXPECT_EQ(analytics["data"]["prices"].size(), 201u);
  EXPECT_EQ(analytics["dates"].size(), 201u);
  EXPECT_EQ(analytics["dates"][0], "2019-06-01");
  // Closes 1 .. 201: entry j >= w - 1 averages j - w + 2 .. j + 1, entries below w take entry w.
  for (const int window : {20, 50, 200}) {
    const std::vector<double> sma = numbers(analytics["sma_" + std::to_string(window)]);
    ASSERT_EQ(sma.size(), 201u);
    for (int j = 0; j < 201; ++j) {
      const int at = std::max(j, window);
      // Example: window 20 and j = 25 average closes 7 .. 26, which is 16.5 = 26 - 9.5.
      EXPECT_NEAR(sma[j], at + 1 - (window - 1) / 2.0, 1e-9) << window << " " << j;
    }
  }
  // SHORT's 200 closes fall short of the 201 needed, so it answers 500 and, as the log check
  // shows, no timing line.
  EXPECT_EQ(get("/app/symbol_analytics?symbol=SHORT").status, 500);
  EXPECT_EQ(get("/app/symbol_analytics?symbol=NOPE").body, R"({"error":"unknown symbol"})");
  for (const std::string target :
       {"/app/symbol_analytics", "/app/symbol_analytics?symbol=%20%20"}) {
    const HttpReply reply = get(target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"error":"symbol parameter missing"})");
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
  }

  // An upload with a close that is not a number is refused, and the views go on answering.
  const std::string badCache = fixtureCache() + cacheLine("BAD", "2020-01-02", "abc");
  const HttpReply badUpload = uploadFiles(fixtureProfile(), badCache);
  EXPECT_EQ(badUpload.status, 500);
  // The message sits inside a JSON body, so the quotes around abc arrive escaped.
  EXPECT_TRUE(contains(badUpload.body, "column 6 (close): \\\"abc\\\" is not a number."))
      << badUpload.body;
  // The refused upload leaves the previous workspace in place.
  EXPECT_EQ(get("/app/watchlist").status, 200);
  // Placed by hand and rerun: research answers its own 500, the watchlist the error page.
  testing::writeFile(workspaceFile("ssot.csv"), badCache);
  // Posting the profile makes the workspace run again on the bad cache.
  ASSERT_EQ(send("POST", "/app/update_configuration", testing::FORM_CONTENT_TYPE,
                 testing::formBody({{"status", "success"}, {"data", fixtureProfile()}}))
                .status,
            200);
  const HttpReply badResearch = research(R"({"sym1":"BAD","sym2":"SIG1","sym3":"SIG2"})");
  EXPECT_EQ(badResearch.status, 500);
  EXPECT_EQ(badResearch.header("Content-Type"), DEFAULT_TYPE);
  // The error text is kept to match the research log line below.
  const Json badAnswer = parseJson(badResearch.body);
  ASSERT_TRUE(badAnswer.contains("error"));
  EXPECT_EQ(get("/app/watchlist").status, 500);

  ASSERT_EQ(server.stop(), 0);
  const std::string log = server.stdoutText();
  EXPECT_TRUE(contains(log, "[GET: /app/positions]: Entry.\n"));
  EXPECT_TRUE(
      std::regex_search(log, std::regex(R"((^|\n)GET: /app/positions\] Timing: [0-9.]+ ms\n)")));
  EXPECT_TRUE(contains(log, "[GET: /app/portfolio]: Entry.\n"));
  EXPECT_TRUE(
      std::regex_search(log, std::regex(R"(\[GET: /app/portfolio\] Timing: [0-9.]+ ms\n)")));
  EXPECT_TRUE(contains(log, "[GET: /app/correlation]: Entry.\n"));
  EXPECT_TRUE(
      std::regex_search(log, std::regex(R"(\[GET: /app/correlation\] Timing: [0-9.]+ ms\n)")));
  EXPECT_TRUE(contains(log, "[POST: /app/fetch_research_data] Request by bob\n"));
  EXPECT_TRUE(contains(log, "[POST: /app/fetch_research_data] Error: " +
                                badAnswer["error"].get<std::string>() + "\n"));
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(\[GET: symbol_analytics\] Symbol: LONG Timing: [0-9.]+ ms\n)")));
  EXPECT_FALSE(contains(log, "Symbol: SHORT"));
}

}  // namespace
}  // namespace velmora
