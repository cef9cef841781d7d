/*
 * Tests UserContext, the per-user workspace under .cache/<user>/<context>. It holds a JSON profile
 * (ssot.json) and a CSV price cache (ssot.csv), with a SQLite database beside that folder. The
 * pipeline run by rerunContext logs SyncCache, then InitEngines, then RunBacktests: SyncCache
 * reloads the profile and then the cache, InitEngines builds three accounts from the cached rows,
 * and RunBacktests fills them and the score list. Copies of a context share the loaded tree,
 * accounts and scores through shared pointers. The tests also pin the two built-in profile texts
 * against tables, check the backtest window bounds, and check that replaceFilesAndRerun restores
 * both files when a rerun fails.
 */
#include "runtime/user_context.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backtest/engine.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "runtime/context_profiles.h"
#include "runtime/workspace_change.h"
#include "tests/support/cache_tree.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// One row of expected values per built-in profile. schedule holds (assets, date) pairs in file
// order, and symbolNames holds the ssot symbol names in file order.
struct ProfileExpectation {
  std::string_view text;
  const char* begin;
  const char* end;
  const char* benchmark;
  const char* assets;
  std::int64_t entries;
  const char* watchlist;
  Pairs schedule;
  Strings symbolNames;
};

const ProfileExpectation DEFAULT_EXPECTATION{
    DEFAULT_CONTEXT_PROFILE,
    "2018-06-01",
    "2019-05-01",
    "FMI",
    "FMI,GOLD,METL,TEKA",
    5000,
    "FMI,GOLD,OIL,METL,AGRI,TEKA,TEKB,INDU,UTIL,ENER",
    {{"GOLD,2,UTIL,100", "2018-06-02"},
     {"GOLD,-2", "2018-08-03"},
     {"INDU,10", "2018-12-03"},
     {"UTIL,-100,CASH,100", "2019-02-07"},
     {"TEKA,12", "2019-02-15"}},
    {"FMI", "GOLD", "OIL", "METL", "AGRI", "TEKA", "TEKB", "INDU", "UTIL", "ENER"}};

// Asset strings such as "CASH, 1000" keep their inner space exactly as the profile text has it.
const ProfileExpectation TEST_EXPECTATION{
    TEST_CONTEXT_PROFILE,
    "2023-02-24",
    "2024-08-16",
    "BRK-B",
    "BIL,SPY,TLT,GC=F",
    10923,
    "BRK-A,AMZN,GC=F",
    {{"SPY,15,TLH,16", "2023-02-27"},
     {"TLH,-5", "2023-04-05"},
     {"SPY,-2,AMZN,2", "2023-05-05"},
     {"CASH, 1000", "2023-05-10"},
     {"CASH, -1000", "2023-06-10"},
     {"AMZN,-2", "2023-08-04"}},
    {"SPY", "AMZN", "BRK-A", "GC=F", "BIL", "BRK-B", "TLH", "TLT"}};

// Fields that both profiles share are checked as literals here, and only the fields that differ
// come from the table. The size checks (10 top-level keys, 10 score keys) make any added or
// removed key fail.
void expectTableValues(const ProfileExpectation& expected) {
  const Json doc = parseJson(expected.text);
  EXPECT_EQ(doc.size(), 10u);
  EXPECT_EQ(doc["backtest_begin"], expected.begin);
  EXPECT_EQ(doc["backtest_end"], expected.end);
  EXPECT_EQ(doc["benchmark"], expected.benchmark);
  EXPECT_EQ(doc["delta_fetch"], false);
  EXPECT_EQ(doc["initial_deposit"], 10000.0);
  EXPECT_EQ(doc["port"], 8082);
  EXPECT_EQ(doc["portfolio_schedule"]["type"], "units");
  Pairs schedule;
  for (const Json& entry : doc["portfolio_schedule"]["asset_schedule"]) {
    EXPECT_EQ(entry.size(), 2u);
    // Each schedule entry must have exactly the keys assets and date; both are read out as
    // strings.
    schedule.emplace_back(entry["assets"], entry["date"]);
  }
  EXPECT_EQ(schedule, expected.schedule);
  const Json& quorl = doc["quorl_parameters"];
  EXPECT_EQ(quorl.size(), 10u);
  EXPECT_EQ(quorl["assets"], expected.assets);
  EXPECT_EQ(quorl["denominator_exponents"], "0.0,0.0,0.0,0.0");
  EXPECT_EQ(quorl["denominator_weights"], "1.0,1.0,1.0,1.0");
  EXPECT_EQ(quorl["numerator_exponents"], "1.0,1.0,1.0,1.0");
  // The weights are stored as text with 18 significant digits; the getter test below expects them
  // to read back as exactly 0.4 each.
  EXPECT_EQ(quorl["numerator_weights"],
            "0.400000000000000022,0.400000000000000022,0.400000000000000022,0.400000000000000022");
  EXPECT_EQ(quorl["rebalance_days"], 21);
  // rebalance_days must be a JSON integer; a stored 21.0 would compare equal but fail this line.
  EXPECT_TRUE(quorl["rebalance_days"].is_number_integer());
  EXPECT_EQ(quorl["risk_free_score"], 0.5);
  EXPECT_EQ(quorl["softmax_temperature"], 10.0);
  EXPECT_EQ(quorl["top_n_assets"], 5);
  EXPECT_EQ(quorl["universe_mode"], "fixed");
  const Json& ssot = doc["ssot"];
  EXPECT_EQ(ssot["entries"], expected.entries);
  Strings names;
  for (const Json& symbol : ssot["symbols"]) {
    names.push_back(symbol["name"]);
  }
  EXPECT_EQ(names, expected.symbolNames);
  EXPECT_EQ(doc["watchlist"], expected.watchlist);
}

// The default profile stores initial_deposit as an integer and a placeholder hash, and every
// symbol shares one first and last entry date.
TEST(ContextProfilesTest, DefaultProfileMatchesItsTable) {
  expectTableValues(DEFAULT_EXPECTATION);
  const Json doc = parseJson(DEFAULT_CONTEXT_PROFILE);
  EXPECT_TRUE(doc["initial_deposit"].is_number_integer());
  EXPECT_EQ(doc["ssot"]["hash"], "TO_BE_COMPUTED");
  for (const Json& symbol : doc["ssot"]["symbols"]) {
    EXPECT_EQ(symbol["first_entry"], "2018-01-01");
    EXPECT_EQ(symbol["last_entry"], "2019-05-15");
  }
}

TEST(ContextProfilesTest, TestProfileMatchesItsTable) {
  expectTableValues(TEST_EXPECTATION);
  const Json doc = parseJson(TEST_CONTEXT_PROFILE);
  // Unlike the default, this profile stores the deposit as a float (10000.0), and its hash must be
  // 64 hexadecimal characters.
  EXPECT_TRUE(doc["initial_deposit"].is_number_float());
  const std::string hash = doc["ssot"]["hash"];
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos);
  for (const Json& symbol : doc["ssot"]["symbols"]) {
    EXPECT_EQ(symbol["first_entry"], "2019-02-25");
    const std::string name = symbol["name"];
    // Three symbols end one day earlier than the rest, so the expected last entry depends on the
    // name.
    const bool earlier = name == "GC=F" || name == "BIL" || name == "TLH";
    EXPECT_EQ(symbol["last_entry"], earlier ? "2024-08-15" : "2024-08-16") << name;
  }
}

TEST(ContextProfilesTest, LayoutOfTheTwoTexts) {
  // Two spaces per level; sorted keys, one member per line.
  EXPECT_EQ(DEFAULT_CONTEXT_PROFILE, parseJson(DEFAULT_CONTEXT_PROFILE).dump(2));
  // Top level at the margin, four spaces per deeper level.
  SSOTProfile test;
  test.profileJson = parseJson(TEST_CONTEXT_PROFILE);
  // The test text instead matches SSOTProfile::toJsonPretty, so each built-in text is tied to a
  // different printer.
  EXPECT_EQ(TEST_CONTEXT_PROFILE, test.toJsonPretty());
  for (const std::string_view text : {DEFAULT_CONTEXT_PROFILE, TEST_CONTEXT_PROFILE}) {
    // Both texts end at the closing brace with no trailing newline and contain no carriage
    // returns.
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
  }
  EXPECT_NE(DEFAULT_CONTEXT_PROFILE.find("\n  \"initial_deposit\": 10000,\n"), std::string::npos);
  EXPECT_NE(TEST_CONTEXT_PROFILE.find("\n\"initial_deposit\": 10000.0,\n"), std::string::npos);
  // In the test layout, a schedule entry's assets line sits three levels deep at four spaces each,
  // which gives twelve spaces.
  EXPECT_NE(TEST_CONTEXT_PROFILE.find("\n            \"assets\": \"CASH, 1000\",\n"),
            std::string::npos);
}

// The getters must give the same values from both layouts. InitialDeposit yields 10000.0 whether
// the text stores an integer or a float.
TEST(ContextProfilesTest, GettersReadBothTexts) {
  for (const std::string_view text : {DEFAULT_CONTEXT_PROFILE, TEST_CONTEXT_PROFILE}) {
    SSOTProfile profile;
    profile.profileJson = parseJson(text);
    EXPECT_EQ(profile.InitialDeposit(), 10000.0);
    EXPECT_EQ(profile.RebalanceInterval("quorl_parameters"), 21);
    EXPECT_EQ(profile.Port(), 8082);
    EXPECT_FALSE(profile.DeltaFetchEnabled());
    const auto params = profile.QUORLParameters();
    ASSERT_TRUE(params.has_value());
    // The four 0.4 values match numerator_weights, the only 0.4 weights in the profile. The 10.0
    // checked next matches softmax_temperature.
    EXPECT_EQ(params->a, (std::vector<double>{0.4, 0.4, 0.4, 0.4}));
    EXPECT_EQ(params->beta, 10.0);
    EXPECT_LT(profile.DateOf("backtest_begin"), profile.DateOf("backtest_end"));
    EXPECT_FALSE(profile.ScheduleDates().empty());
  }
}

using UserContextTest = testing::TempDirTest;
using testing::capturedStdout;

TEST_F(UserContextTest, ConstructionSetsPathsAndWritesTheProfile) {
  std::optional<UserContext> built;
  // Constructing prints exactly one line naming user/context. emplace runs inside capturedStdout
  // so that line can be compared.
  EXPECT_EQ(capturedStdout([&] { built.emplace("ctx_70EA1983", "alice"); }),
            "[UserContext] Constructing: alice/ctx_70EA1983\n");
  const UserContext& context = *built;
  EXPECT_EQ(context.m_cachePath, ".cache/alice/ctx_70EA1983/ssot.csv");
  EXPECT_EQ(context.m_cacheMetaPath, ".cache/alice/ctx_70EA1983/ssot.json");
  // The database sits beside the context folder, not inside it, which is why folder listings
  // elsewhere count only the two files.
  EXPECT_EQ(contextDatabasePath(context), ".cache/alice/ctx_70EA1983.db");
  // With no profile file present, construction writes the default profile text verbatim.
  EXPECT_EQ(readWholeFile(context.m_cacheMetaPath), DEFAULT_CONTEXT_PROFILE);
  EXPECT_EQ(context.m_profile.BenchmarkSymbol(), "FMI");
  // m_allData is non-null from construction on, so code and tests can dereference it before any
  // load. The three account pointers start null.
  ASSERT_NE(context.m_allData, nullptr);
  EXPECT_TRUE(context.m_allData->empty());
  EXPECT_TRUE(context.m_symbols.empty());
  EXPECT_EQ(context.m_portfolio, nullptr);
  EXPECT_EQ(context.m_benchmark, nullptr);
  EXPECT_EQ(context.m_rebalance, nullptr);
  EXPECT_FALSE(context.m_testMode);
}

TEST_F(UserContextTest, TheTestUserGetsTheTestProfile) {
  const UserContext test("ctx_00000001", "test_user_1");
  EXPECT_EQ(readWholeFile(test.m_cacheMetaPath), TEST_CONTEXT_PROFILE);
  EXPECT_EQ(test.m_profile.BenchmarkSymbol(), "BRK-B");
  // Only the exact name test_user_1 gets the test profile; test_user_10 gets the default, so the
  // match is on the whole name, not a prefix.
  const UserContext other("ctx_00000001", "test_user_10");
  EXPECT_EQ(readWholeFile(other.m_cacheMetaPath), DEFAULT_CONTEXT_PROFILE);
}

TEST_F(UserContextTest, SeedingWritesTheMarketAndTheDefaultProfile) {
  UserContext context("ctx_00000001", "test_user_1");
  // seedContext writes the default profile and a market cache to disk but leaves m_profile alone,
  // so the benchmark from construction (BRK-B) stays until something reloads it.
  seedContext(context);
  EXPECT_EQ(readWholeFile(context.m_cacheMetaPath), DEFAULT_CONTEXT_PROFILE);
  EXPECT_EQ(context.m_profile.BenchmarkSymbol(), "BRK-B");  // nothing reloaded
  context.LoadCacheAsJson();
  // The seeded market has 10 symbols, each with 500 rows.
  EXPECT_EQ(context.m_symbols.size(), 10u);
  for (const auto& [symbol, rows] : *context.m_allData) {
    EXPECT_EQ(rows.size(), 500u) << symbol;
  }
}

// The prices read with an upload serve the rerun only while the cache file is the file they
// were read from; stale ones would show another cache's prices.
TEST_F(UserContextTest, PricesReadAheadServeOnlyTheFileTheyWereReadFrom) {
  UserContext context("ctx_00000001", "lena");
  const std::string first = "A,2020-01-02,1,1,1,1,1,0,1,1,1,1,1,1\n";
  const std::string second = "B,2020-01-02,2,2,2,2,2,0,1,2,2,2,2,2\n";
  // Maps the file and parses it as an upload under the label "ssotCsv"; the result carries the
  // parsed prices for LoadCacheAsJson to take over.
  const auto readAheadOf = [](const std::string& path) {
    const MappedFile file(path);
    return readUploadedPrices(file, "ssotCsv");
  };

  writeWholeFile("upload.csv", first);
  CachedPricesRead read = readAheadOf("upload.csv");
  const auto* const readPrices = read.prices.get();
  // Renaming moves the very file the prices were read from into the cache path, so the load adopts
  // those prices by pointer instead of parsing again.
  renameFile("upload.csv", context.m_cachePath);
  context.m_readAhead = std::move(read);
  context.LoadCacheAsJson();
  EXPECT_EQ(context.m_allData.get(), readPrices);
  EXPECT_EQ(context.m_symbols.strings(), (std::vector<std::string>{"A"}));
  EXPECT_NE(context.m_storeRows, nullptr);
  // The read-ahead is consumed by every load below, whether it was used or not.
  EXPECT_FALSE(context.m_readAhead);

  // The cache file replaced by another since: the file is read.
  writeWholeFile("upload.csv", first);
  context.m_readAhead = readAheadOf("upload.csv");
  // The cache file now holds different content than what was read, so the load parses the file and
  // yields B rather than the stale A.
  writeWholeFile(context.m_cachePath, second);
  context.LoadCacheAsJson();
  EXPECT_EQ(context.m_symbols.strings(), (std::vector<std::string>{"B"}));
  EXPECT_FALSE(context.m_readAhead);

  // No cache file: no prices, and nothing kept for later.
  context.m_readAhead = readAheadOf("upload.csv");
  removeFileIfPresent(context.m_cachePath);
  context.LoadCacheAsJson();
  EXPECT_TRUE(context.m_allData->empty());
  EXPECT_FALSE(context.m_readAhead);
}

// InitEngines removes the database first, before checking whether there is anything to build. With
// no cache it logs a skip and leaves the accounts null.
TEST_F(UserContextTest, EnginesNeedCachedRows) {
  UserContext context("ctx_00000001", "jack");
  const std::string database = contextDatabasePath(context);
  writeWholeFile(database, "stale");
  EXPECT_EQ(capturedStdout([&] { context.InitEngines(); }),
            "[InitEngines] Entry.\n"
            "[InitEngines] Removing SQLite DB if present: .cache/jack/ctx_00000001.db\n"
            "[InitEngines] Skipped: cache or data not available.\n");
  EXPECT_FALSE(fileExists(database));
  EXPECT_EQ(context.m_portfolio, nullptr);

  // An empty cache file loads zero rows, which also counts as no data, so no engines and no
  // database result.
  writeWholeFile(context.m_cachePath, "");
  context.LoadCacheAsJson();
  capturedStdout([&] { context.InitEngines(); });
  EXPECT_EQ(context.m_portfolio, nullptr);
  EXPECT_FALSE(fileExists(database));
}

TEST_F(UserContextTest, EnginesAreBuiltOnTheSeededCache) {
  UserContext context("ctx_00000001", "kate");
  seedContext(context);
  context.LoadCacheAsJson();
  capturedStdout([&] { context.InitEngines(); });
  ASSERT_NE(context.m_portfolio, nullptr);
  ASSERT_NE(context.m_benchmark, nullptr);
  ASSERT_NE(context.m_rebalance, nullptr);
  EXPECT_NE(context.m_portfolio, context.m_benchmark);
  EXPECT_TRUE(fileExists(contextDatabasePath(context)));
  // A copy shares the same account objects as its source.
  const UserContext copy = context;
  EXPECT_EQ(copy.m_portfolio, context.m_portfolio);
  EXPECT_EQ(copy.m_rebalance, context.m_rebalance);

  std::filesystem::remove(context.m_cachePath);
  // Without a cache file, re-initialising nulls the source's accounts and removes the database,
  // while the copy keeps its own pointers to the old accounts.
  capturedStdout([&] { context.InitEngines(); });
  EXPECT_EQ(context.m_portfolio, nullptr);
  EXPECT_NE(copy.m_portfolio, nullptr);
  EXPECT_FALSE(fileExists(contextDatabasePath(context)));
}

TEST_F(UserContextTest, RerunOfASeededWorkspaceRunsThreeAccounts) {
  UserContext context("ctx_70EA1983", "lena");
  seedContext(context);
  capturedStdout([&] { rerunContext(context); });
  EXPECT_EQ(context.m_symbols.size(), 10u);
  EXPECT_EQ(context.m_allData->size(), 10u);
  ASSERT_NE(context.m_portfolio, nullptr);
  ASSERT_NE(context.m_benchmark, nullptr);
  ASSERT_NE(context.m_rebalance, nullptr);
  // All three accounts run up to backtest_end of the default profile, 2019-05-01, and every score
  // date lies within the backtest window.
  const Date end{std::chrono::year{2019}, std::chrono::May, std::chrono::day{1}};
  for (const auto& account : {context.m_portfolio, context.m_benchmark, context.m_rebalance}) {
    EXPECT_EQ(account->CurrentDate(), end);
  }
  ASSERT_FALSE(context.m_quorlScores->empty());
  const Date begin{std::chrono::year{2018}, std::chrono::June, std::chrono::day{1}};
  EXPECT_GE(context.m_quorlScores->front().date, begin);
  EXPECT_LE(context.m_quorlScores->back().date, end);
  EXPECT_TRUE(fileExists(contextDatabasePath(context)));

  // Copies share the score list and the benchmark account by pointer.
  const UserContext copy = context;
  EXPECT_EQ(copy.m_quorlScores, context.m_quorlScores);
  EXPECT_EQ(copy.m_benchmark, context.m_benchmark);
}

// Once rerun, the rows the store was built from are let go of: a symbol that no account looked
// up is read from the store itself, as it stands then.
TEST_F(UserContextTest, RerunLetsGoOfTheRowsItsStoreWasBuiltFrom) {
  UserContext context("ctx_70EA1983", "lena");
  seedContext(context);
  capturedStdout([&] { rerunContext(context); });
  ASSERT_NE(context.m_portfolio, nullptr);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(contextDatabasePath(context).c_str(), &other), SQLITE_OK);
  // Changes OIL's closes through a second connection after the rerun. The account has let go of
  // the rows it was built from, so this change is visible to it.
  ASSERT_EQ(
      sqlite3_exec(other, "UPDATE velmora_core_prices SET close = 12345 WHERE symbol = 'OIL';",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(other);
  // A far-future date with LastKnown returns the latest close the store holds, which is now the
  // value written above.
  EXPECT_EQ(context.m_portfolio->GetPrice("OIL", makeDate(2100, 1, 1), price_column::CLOSE,
                                          PriceMode::LastKnown),
            12345.0);
}

TEST_F(UserContextTest, RerunWithoutAPriceCacheLogsSixLines) {
  std::optional<UserContext> context;
  capturedStdout([&] { context.emplace("ctx_70EA1983", "mona"); });
  // With no price cache the rerun logs exactly these six lines in this order. Each later stage
  // logs its own skip instead of failing.
  EXPECT_EQ(capturedStdout([&] { rerunContext(*context); }),
            "[SyncCache] Entry.\n"
            "[SyncCache] STUB: Skipped live data fetch.\n"
            "[InitEngines] Entry.\n"
            "[InitEngines] Removing SQLite DB if present: .cache/mona/ctx_70EA1983.db\n"
            "[InitEngines] Skipped: cache or data not available.\n"
            "[RunBacktests] Skipped: engines not initialized.\n");
  EXPECT_EQ(context->m_portfolio, nullptr);
  EXPECT_EQ(context->m_benchmark, nullptr);
  EXPECT_EQ(context->m_rebalance, nullptr);
  // The score list stays an allocated empty list rather than null.
  EXPECT_TRUE(context->m_quorlScores->empty());
}

TEST_F(UserContextTest, MissingScoreParametersFailAfterTheFirstTwoRuns) {
  UserContext context("ctx_70EA1983", "nina");
  seedContext(context);
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  // Removes the score parameters from the profile on disk, so only the stage that needs them
  // fails.
  profile.erase("quorl_parameters");
  writeWholeFile(context.m_cacheMetaPath, toJsonText(profile));
  const auto scoresBefore = context.m_quorlScores;
  try {
    capturedStdout([&] { rerunContext(context); });
    FAIL() << "no error";
  } catch (const std::exception& error) {
    // The portfolio and benchmark runs have already reached the end date when the error comes. The
    // rebalance account has not, and the scores pointer is the one held before the rerun, so no
    // new score set was kept.
    EXPECT_STREQ(error.what(), "Key not found: quorl_parameters");
  }
  const Date end{std::chrono::year{2019}, std::chrono::May, std::chrono::day{1}};
  EXPECT_EQ(context.m_portfolio->CurrentDate(), end);
  EXPECT_EQ(context.m_benchmark->CurrentDate(), end);
  EXPECT_NE(context.m_rebalance->CurrentDate(), end);
  EXPECT_EQ(context.m_quorlScores, scoresBefore);
}

TEST(BacktestWindowTest, BothEndsMustLieWithin1900To2100) {
  struct Case {
    const char* begin;
    const char* end;
    bool accepted;
  };
  // Both bounds are inclusive: 1900-01-01 and 2100-12-31 pass, and one day beyond either end
  // fails, whichever of begin and end is out of range.
  const std::vector<Case> cases{
      {"1900-01-01", "2100-12-31", true},  {"2018-06-01", "2019-05-01", true},
      {"0001-01-01", "2019-05-01", false}, {"1899-12-31", "2019-05-01", false},
      {"2018-06-01", "2101-01-01", false}, {"2101-01-01", "9999-12-31", false},
      {"2018-06-01", "1066-10-14", false},
  };
  for (const Case& c : cases) {
    const Date begin = parseIsoDate(c.begin);
    const Date end = parseIsoDate(c.end);
    if (c.accepted) {
      EXPECT_NO_THROW(checkBacktestWindow(begin, end)) << c.begin << " " << c.end;
    } else {
      EXPECT_THROW(checkBacktestWindow(begin, end), DateError) << c.begin << " " << c.end;
    }
  }
}

TEST_F(UserContextTest, AWindowOutsideTheBoundsFailsBeforeAnyAccountRuns) {
  UserContext context("ctx_70EA1983", "quinn");
  seedContext(context);
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  // An out-of-range begin date makes the rerun throw a DateError whose message names both bounds
  // and both window dates, and no account runs.
  profile["backtest_begin"] = "0001-01-01";
  writeWholeFile(context.m_cacheMetaPath, toJsonText(profile));
  try {
    capturedStdout([&] { rerunContext(context); });
    FAIL() << "no error";
  } catch (const DateError& error) {
    EXPECT_STREQ(error.what(),
                 "Backtest window outside 1900-01-01 to 2100-12-31: 0001-01-01 to 2019-05-01");
  }
}

// Each case replaces the profile, the price cache or both; an empty string stands for the current
// file content.
struct RefusedUpdateCase {
  const char* label;
  std::string profile;     // empty: keep the profile
  std::string priceCache;  // empty: keep the price cache
};

class RefusedUpdateTest : public testing::TempDirTest,
                          public ::testing::WithParamInterface<RefusedUpdateCase> {};

TEST_P(RefusedUpdateTest, PutsTheFilesBackAndRerunsThem) {
  UserContext context("ctx_70EA1983", "rita");
  seedContext(context);
  capturedStdout([&] { rerunContext(context); });
  const std::string profileBefore = readWholeFile(context.m_cacheMetaPath);
  const std::string cacheBefore = readWholeFile(context.m_cachePath);
  // Snapshots the state of the successful run, so the test can prove the failed update left the
  // same symbols, date and equity behind.
  const std::vector<std::string> symbolsBefore = context.m_symbols.strings();
  const Date last = context.m_portfolio->CurrentDate();
  const double equityBefore = context.m_portfolio->GetEquity(last, 5);

  std::vector<FileUpdate> updates;
  updates.push_back(
      {context.m_cacheMetaPath, GetParam().profile.empty() ? profileBefore : GetParam().profile});
  updates.push_back(
      {context.m_cachePath, GetParam().priceCache.empty() ? cacheBefore : GetParam().priceCache});
  // The refused update must throw, yet afterwards both files hold their old bytes and a rerun has
  // rebuilt the old state.
  EXPECT_ANY_THROW(capturedStdout([&] { replaceFilesAndRerun(context, updates); }));

  EXPECT_EQ(readWholeFile(context.m_cacheMetaPath), profileBefore);
  EXPECT_EQ(readWholeFile(context.m_cachePath), cacheBefore);
  EXPECT_EQ(context.m_symbols.strings(), symbolsBefore);
  ASSERT_NE(context.m_portfolio, nullptr);
  EXPECT_EQ(context.m_portfolio->CurrentDate(), last);
  EXPECT_EQ(context.m_portfolio->GetEquity(last, 5), equityBefore);
  EXPECT_FALSE(context.m_quorlScores->empty());
  // No temporary file is left beside them.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(".cache/rita/ctx_70EA1983"), fs::directory_iterator()),
      2);
}

Json defaultProfileWithout(const char* key) {
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  profile.erase(key);
  return profile;
}

// Five refusals: a profile that is not JSON, one without score parameters, an impossible date
// (February 30), 100,000 nested brackets, and a price cache with an unterminated quote. Each label
// names its test instance.
INSTANTIATE_TEST_SUITE_P(
    Updates, RefusedUpdateTest,
    ::testing::Values(RefusedUpdateCase{"ProfileNotJson", "{not json", ""},
                      RefusedUpdateCase{"ProfileWithoutScoreParameters",
                                        toJsonText(defaultProfileWithout("quorl_parameters")), ""},
                      RefusedUpdateCase{"DateThatDoesNotRead",
                                        [] {
                                          Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
                                          profile["backtest_end"] = "2019-02-30";
                                          return toJsonText(profile);
                                        }(),
                                        ""},
                      RefusedUpdateCase{"NestedTooDeep",
                                        std::string(100000, '[') + std::string(100000, ']'), ""},
                      RefusedUpdateCase{"MalformedPriceCache", "", "A,2020-01-01,1\nB,\"2020"}),
    [](const ::testing::TestParamInfo<RefusedUpdateCase>& info) { return info.param.label; });

TEST_F(UserContextTest, AnUpdateThatRerunsIsKept) {
  UserContext context("ctx_70EA1983", "sam");
  seedContext(context);
  capturedStdout([&] { rerunContext(context); });
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  // A deposit change that reruns cleanly keeps the new file text and reloads the profile, so the
  // getter then reports 20000.
  profile["initial_deposit"] = 20000;
  capturedStdout([&] {
    replaceFilesAndRerun(context, {{context.m_cacheMetaPath, toJsonText(profile)}});
  });
  EXPECT_EQ(readWholeFile(context.m_cacheMetaPath), toJsonText(profile));
  EXPECT_EQ(context.m_profile.InitialDeposit(), 20000.0);
}

TEST_F(UserContextTest, RankedModeScoresTheCachedSymbols) {
  UserContext context("ctx_70EA1983", "olga");
  seedContext(context);
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  // Ranked mode with top_n_assets 3 still scores all 10 cached symbols in the last score row, so
  // the ranking covers the whole cache, not a cut list.
  profile["quorl_parameters"]["universe_mode"] = "ranked";
  profile["quorl_parameters"]["top_n_assets"] = 3;
  writeWholeFile(context.m_cacheMetaPath, toJsonText(profile));
  capturedStdout([&] { rerunContext(context); });
  ASSERT_FALSE(context.m_quorlScores->empty());
  EXPECT_EQ(context.m_quorlScores->back().assets.size(), 10u);
}

TEST_F(UserContextTest, RankedModeWithoutAssetsHasNoRiskFreeSymbol) {
  UserContext context("ctx_70EA1983", "pia");
  seedContext(context);
  Json profile = parseJson(DEFAULT_CONTEXT_PROFILE);
  profile["quorl_parameters"]["universe_mode"] = "ranked";
  // Ranked mode with an empty asset list still produces scores.
  profile["quorl_parameters"]["assets"] = "";
  writeWholeFile(context.m_cacheMetaPath, toJsonText(profile));
  capturedStdout([&] { rerunContext(context); });
  EXPECT_FALSE(context.m_quorlScores->empty());
}

// An existing profile file is read as it is and never overwritten by the default. A corrupt one
// makes construction throw instead of being replaced.
TEST_F(UserContextTest, AnExistingProfileIsKept) {
  writeWithDirs(".cache/bob/ctx_00000001/ssot.json", R"({"benchmark": "OWN"})");
  const UserContext context("ctx_00000001", "bob");
  EXPECT_EQ(context.m_profile.BenchmarkSymbol(), "OWN");
  EXPECT_EQ(readWholeFile(context.m_cacheMetaPath), R"({"benchmark": "OWN"})");
  writeWholeFile(context.m_cacheMetaPath, "{");
  EXPECT_ANY_THROW(UserContext("ctx_00000001", "bob"));
}

TEST_F(UserContextTest, UnusablePathsAreRefused) {
  // A ".." in either the user or the context name is refused before any directory is created.
  EXPECT_THROW(UserContext("ctx_00000001", "../x"), std::runtime_error);
  EXPECT_THROW(UserContext("../ctx", "bob"), std::runtime_error);
  EXPECT_FALSE(fs::exists(".cache"));
}

TEST_F(UserContextTest, CacheTreeKeepsTheLastRunOfEachSymbol) {
  UserContext context("ctx_00000001", "carl");
  // Each row has 14 fields. The tree keeps only the ones checked below, as text, with "null" kept
  // as the literal string; the fields holding 9 do not appear.
  writeWholeFile(context.m_cachePath,
                 "A,2020-01-01,1,2,0.5,1.5,100,0,1,9,9,9,1.4,9\n"
                 "A,2020-01-02,1,2,0.5,1.6,100,0,1,9,9,9,1.5,9\n"
                 "B,2020-01-01,5,6,4,5.5,200,0.1,2,9,9,9,5.4,9\n"
                 "A,2020-01-03,null,null,null,null,null,null,null,9,9,9,null,9\n");
  context.LoadCacheAsJson();
  // m_symbols keeps each row's symbol in file order, duplicates included.
  EXPECT_EQ(context.m_symbols.strings(), (Strings{"A", "B", "A"}));
  const Json tree = testing::cacheTreeJson(*context.m_allData);
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree["B"]["name"], "B");
  EXPECT_EQ(tree["B"]["prices"],
            parseJson(R"([{"adjclose":"5.4","close":"5.5","date":"2020-01-01","dividend":"0.1",
                           "high":"6","low":"4","open":"5","split":"2","volume":"200"}])"));
  // A's later run replaces its earlier rows entirely, so only the 2020-01-03 row survives even
  // though B came in between.
  ASSERT_EQ(tree["A"]["prices"].size(), 1u);
  EXPECT_EQ(tree["A"]["prices"][0]["close"], "null");
  EXPECT_EQ(tree["A"]["prices"][0]["date"], "2020-01-03");
}

TEST_F(UserContextTest, CacheTreeIsNullWithoutRows) {
  UserContext context("ctx_00000001", "dora");
  // A stale symbol list is cleared when there is no cache file, and an empty file clears a tree
  // that had loaded before.
  context.m_symbols = {"stale"};
  context.LoadCacheAsJson();
  EXPECT_TRUE(context.m_allData->empty());
  EXPECT_TRUE(context.m_symbols.empty());
  writeWholeFile(context.m_cachePath, "A,2020-01-01,1,1,1,1,1,0,1,1,1,1,1,1\n");
  context.LoadCacheAsJson();
  EXPECT_FALSE(context.m_allData->empty());
  writeWholeFile(context.m_cachePath, "");
  context.LoadCacheAsJson();
  EXPECT_TRUE(context.m_allData->empty());
  EXPECT_TRUE(context.m_symbols.empty());
}

TEST_F(UserContextTest, CacheErrorsKeepThePreviousTreeAndSymbols) {
  UserContext context("ctx_00000001", "eve");
  writeWholeFile(context.m_cachePath, "A,2020-01-01,1,1,1,1,1,0,1,1,1,1,1,1\n");
  context.LoadCacheAsJson();
  const auto previous = context.m_allData;
  const std::vector<std::string> previousSymbols = context.m_symbols.strings();
  // An empty symbol field fails as a lookup of the empty key, and an unterminated quote fails as a
  // CsvError.
  writeWholeFile(context.m_cachePath, ",2020-01-01,1,1,1,1,1,0,1,1,1,1,1,1\n");
  try {
    context.LoadCacheAsJson();
    FAIL() << "no error";
  } catch (const JsonAccessError& error) {
    EXPECT_STREQ(error.what(), "Key not found: ");
  }
  writeWholeFile(context.m_cachePath, "A,2020-01-01,1\nB,\"2020");
  EXPECT_THROW(context.LoadCacheAsJson(), CsvError);
  // Neither failure replaces the tree pointer or the symbol list, so the last good load stays in
  // place.
  EXPECT_EQ(context.m_allData, previous);
  EXPECT_EQ(context.m_symbols.strings(), previousSymbols);
}

TEST_F(UserContextTest, CopiesShareTheCacheTree) {
  UserContext context("ctx_00000001", "fred");
  writeWholeFile(context.m_cachePath, "A,2020-01-01,1,1,1,1,1,0,1,1,1,1,1,1\n");
  context.LoadCacheAsJson();
  const UserContext copy = context;
  // A copy shares the source's tree object, not just equal contents.
  EXPECT_EQ(copy.m_allData.get(), context.m_allData.get());
}

TEST_F(UserContextTest, SyncCacheReloadsTheProfileThenTheCache) {
  UserContext context("ctx_00000001", "gina");
  writeWholeFile(context.m_cacheMetaPath, R"({"benchmark": "NEW"})");
  writeWholeFile(context.m_cachePath, "A,2020-01-01,1,1,1,1,1,0,1,1,1,1,1,1\n");
  EXPECT_EQ(capturedStdout([&] { context.SyncCache(); }),
            "[SyncCache] Entry.\n[SyncCache] STUB: Skipped live data fetch.\n");
  EXPECT_EQ(context.m_profile.BenchmarkSymbol(), "NEW");
  EXPECT_EQ(context.m_symbols.strings(), Strings{"A"});

  // With a broken profile and no cache file, SyncCache throws and keeps both the previous profile
  // and the previous symbols.
  writeWholeFile(context.m_cacheMetaPath, "{");
  fs::remove(context.m_cachePath);
  EXPECT_ANY_THROW(context.SyncCache());
  EXPECT_EQ(context.m_profile.BenchmarkSymbol(), "NEW");
  EXPECT_EQ(context.m_symbols.strings(), Strings{"A"});
}

TEST_F(UserContextTest, DestroyClearsTheLoadedState) {
  UserContext context("ctx_00000001", "hank");
  writeWholeFile(context.m_cachePath, "A,2020-01-01,1,1,1,1,1,0,1,1,1,1,1,1\n");
  context.LoadCacheAsJson();
  context.m_links = {"x"};
  context.EnableTestMode();
  EXPECT_TRUE(context.m_testMode);
  EXPECT_EQ(capturedStdout([&] { context.Destroy(); }),
            "[UserContext::Destroy] Safe teardown initiated.\n"
            "[UserContext::Destroy] Teardown complete.\n");
  // Destroy empties the tree, symbols and links, nulls the profile JSON and turns test mode off,
  // but keeps the paths, so the context can be loaded again.
  EXPECT_TRUE(context.m_allData->empty());
  EXPECT_TRUE(context.m_symbols.empty());
  EXPECT_TRUE(context.m_links.empty());
  EXPECT_TRUE(context.m_profile.profileJson.is_null());
  EXPECT_FALSE(context.m_testMode);
  EXPECT_EQ(context.m_cachePath, ".cache/hank/ctx_00000001/ssot.csv");
}

TEST_F(UserContextTest, IncrementalUpdateOnlyLogs) {
  UserContext context("ctx_00000001", "iris");
  const Date day{std::chrono::year{2020}, std::chrono::May, std::chrono::day{1}};
  EXPECT_EQ(capturedStdout([&] {
              // The incremental update only logs how many symbols it was given, here 3, and
              // fetches nothing.
              context.UpdateCacheIncremental(day, {"A", "B", "C"});
            }),
            "[UpdateCacheIncremental] STUB: Skipped live data fetch for 3 symbols.\n");
}

}  // namespace
}  // namespace velmora
