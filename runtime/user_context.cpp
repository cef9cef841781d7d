/*
 * Drives one workspace through a run. The constructor fixes the file paths and loads the profile.
 * SyncCache rereads the profile and the price cache, InitEngines rebuilds the database and three
 * accounts on that data, and RunBacktests runs the scheduled portfolio, the benchmark and the
 * score-based allocation. runContext calls the three in that order, and each step that changes
 * data first swaps in an empty set of run answers. The free functions place a user's workspaces
 * under ".cache/".
 */
#include "runtime/user_context.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "backtest/algorithms.h"
#include "backtest/engine.h"
#include "backtest/sqlinterface.h"
#include "math/matrix.h"
#include "platform/common.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/heap_growth.h"
#include "platform/log.h"
#include "platform/text.h"
#include "profile/synthetic_market.h"
#include "runtime/context_profiles.h"
#include "runtime/users.h"

namespace velmora {

namespace {

// Another account on the workspace's store. A store that knows no symbol is built again, as
// that build also prints its warnings; any other is shared as it stands, connection and all.
std::shared_ptr<Engine> nextAccount(const Engine& first,
                                    const std::shared_ptr<const PriceStoreRows>& rows,
                                    const std::string& database,
                                    const std::shared_ptr<StoredPrices>& prices) {
  // Without symbol metadata, the account is built again from the same rows, database path and
  // price holder as the first.
  if (!first.HasMetaData()) {
    return std::make_shared<Engine>(rows, database, prices);
  }
  return std::make_shared<Engine>(SharedStore{first});
}

}  // namespace

void checkBacktestWindow(Date begin, Date end) {
  const Date first = makeDate(1900, 1, 1);
  const Date last = makeDate(2100, 12, 31);
  if (begin < first || begin > last || end < first || end > last) {
    throw DateError("Backtest window outside 1900-01-01 to 2100-12-31: " + toIsoString(begin) +
                    " to " + toIsoString(end));
  }
}

UserContext::UserContext(std::string contextId, std::string userName)
    : m_allData(std::make_shared<const CachedPrices>()),
      m_userName(std::move(userName)),
      m_contextId(std::move(contextId)),
      m_quorlScores(std::make_shared<const std::vector<QuorlScoreSnapshot>>()),
      m_runAnswers(std::make_shared<RunAnswers>()) {
  logLine("[UserContext] Constructing: " + m_userName + "/" + m_contextId);
  // Both names are checked before any path is built from them; userFolder repeats the check, but
  // for the user name only.
  if (!isSafeFolderName(m_userName) || !isSafeFolderName(m_contextId)) {
    throw std::runtime_error("Unusable workspace path: " + m_userName + "/" + m_contextId);
  }
  const std::string folder = workspaceFolder(m_userName, m_contextId) + "/";
  m_cachePath = folder + "ssot.csv";
  m_cacheMetaPath = folder + "ssot.json";
  // An existing profile is never overwritten. Only a new workspace gets a built-in one: the test
  // profile for the user named "test_user_1", the default otherwise.
  if (!fileExists(m_cacheMetaPath)) {
    writeOwnerOnlyFile(m_cacheMetaPath, m_userName == "test_user_1" ? TEST_CONTEXT_PROFILE
                                                                    : DEFAULT_CONTEXT_PROFILE);
  }
  m_profile.LoadFromFile(m_cacheMetaPath);
}

void UserContext::SyncCache() {
  forgetRunAnswers();
  logLine("[SyncCache] Entry.");
  // The profile is reread from disk before the cache, so edits made to the file since construction
  // take effect in this run.
  m_profile.LoadFromFile(m_cacheMetaPath);
  logLine("[SyncCache] STUB: Skipped live data fetch.");
  LoadCacheAsJson();
}

void UserContext::LoadCacheAsJson() {
  forgetRunAnswers();
  // Taken out whichever path follows, so a read-ahead is offered to one load only and cannot be
  // used later once stale.
  std::optional<CachedPricesRead> readAhead = std::exchange(m_readAhead, std::nullopt);
  if (!fileExists(m_cachePath)) {
    m_allData = std::make_shared<const CachedPrices>();
    m_storeRows.reset();
    m_symbols.clear();
    return;
  }
  // The read-ahead is used only when the file is still the one it was read from; otherwise it is
  // dropped and the cache is read again.
  if (readAhead && fileIdentityOf(m_cachePath) == readAhead->file) {
    m_allData = std::move(readAhead->prices);
    m_symbols = std::move(readAhead->runSymbols);
    m_storeRows = std::move(readAhead->storeRows);
    return;
  }
  // Read aside, so that a cache that fails to read leaves the tree and the symbols as they were.
  auto prices = std::make_shared<CachedPrices>();
  TextList symbols;
  auto storeRows = std::make_shared<PriceStoreRows>();
  readCachedPricesFile(m_cachePath, *prices, symbols, *storeRows);
  m_allData = std::move(prices);
  m_symbols = std::move(symbols);
  m_storeRows = std::move(storeRows);
}

void UserContext::InitEngines() {
  forgetRunAnswers();
  logLine("[InitEngines] Entry.");
  const std::string database = contextDatabasePath(*this);
  logLine("[InitEngines] Removing SQLite DB if present: " + database);
  std::error_code error;
  // The error_code form does not throw, and an absent database is not an error, so only a failed
  // removal throws.
  std::filesystem::remove(database, error);
  if (error) {
    throw FileError("Cannot remove file '" + database + "': " + error.message());
  }
  // The rows read with the cache tree serve this one build; without them the cache is read.
  std::shared_ptr<const PriceStoreRows> rows = std::exchange(m_storeRows, nullptr);
  if (!fileExists(m_cachePath) || m_allData->empty()) {
    logLine("[InitEngines] Skipped: cache or data not available.");
    m_portfolio.reset();
    m_benchmark.reset();
    m_rebalance.reset();
    return;
  }
  if (!rows) {
    rows = std::make_shared<const PriceStoreRows>(readPriceStoreFile(m_cachePath));
  }
  // The three accounts share one store and the prices read into it.
  const auto prices = std::make_shared<StoredPrices>();
  // The portfolio is built first; the benchmark and rebalance accounts are made from it and share
  // its store when it has symbol metadata.
  m_portfolio = std::make_shared<Engine>(rows, database, prices);
  m_benchmark = nextAccount(*m_portfolio, rows, database, prices);
  m_rebalance = nextAccount(*m_portfolio, rows, database, prices);
}

void UserContext::RunBacktests() {
  forgetRunAnswers();
  if (!m_portfolio || !m_benchmark || !m_rebalance) {
    logLine("[RunBacktests] Skipped: engines not initialized.");
    return;
  }
  {
    const double deposit = m_profile.InitialDeposit();
    const Date begin = m_profile.DateOf("backtest_begin");
    const Date end = m_profile.DateOf("backtest_end");
    // The window is checked in the first block only, before any backtest runs; each block reads
    // the deposit and dates from the profile afresh.
    checkBacktestWindow(begin, end);
    const auto symbols = m_profile.ScheduleSymbols();
    const auto values = m_profile.ScheduleValues();
    const auto dates = m_profile.ScheduleDates();
    const std::string type = m_profile.ScheduleType();
    Discretionary(*m_portfolio, deposit, begin, end, symbols, values, dates, type);
  }
  {
    const double deposit = m_profile.InitialDeposit();
    const Date begin = m_profile.DateOf("backtest_begin");
    const Date end = m_profile.DateOf("backtest_end");
    const std::vector<std::string> benchmark{m_profile.BenchmarkSymbol()};
    BuyAndHold(*m_benchmark, deposit, begin, end, benchmark, Matrix(1, 1, 1.0));
  }
  // Checked only after the first two runs, so a profile without score parameters still updates
  // those two accounts before the throw, and the score list keeps its previous snapshots.
  const std::optional<QUORLParams> params = m_profile.QUORLParameters();
  if (!params) {
    throw JsonAccessError("Key not found: quorl_parameters");
  }
  const double deposit = m_profile.InitialDeposit();
  const Date begin = m_profile.DateOf("backtest_begin");
  const Date end = m_profile.DateOf("backtest_end");
  std::vector<QuorlScoreSnapshot> scores;
  if (params->universe_mode == "ranked") {
    // The first listed asset is taken as the risk-free one; an empty list gives an empty symbol.
    const std::string riskFreeSymbol = params->assets.empty() ? "" : params->assets.front();
    const std::int32_t interval = m_profile.RebalanceInterval("quorl_parameters");
    // The universe as strings for this run only.
    scores = RankedQuorl(*m_rebalance, deposit, begin, end, riskFreeSymbol, m_symbols.strings(),
                         *params, params->top_n_assets, interval);
  } else {
    const std::int32_t interval = m_profile.RebalanceInterval("quorl_parameters");
    scores = Quorl(*m_rebalance, deposit, begin, end, params->assets, *params, interval);
  }
  // Replaced only after a run completes, so an exception leaves the previous snapshots in place.
  m_quorlScores = std::make_shared<const std::vector<QuorlScoreSnapshot>>(std::move(scores));
}

void UserContext::UpdateCacheIncremental(Date, const std::vector<std::string>& collectedSymbols) {
  logLine("[UpdateCacheIncremental] STUB: Skipped live data fetch for " +
          std::to_string(collectedSymbols.size()) + " symbols.");
}

// Leaves the accounts, the score snapshots, the paths and the names as they are.
void UserContext::Destroy() {
  logLine("[UserContext::Destroy] Safe teardown initiated.");
  forgetRunAnswers();
  m_allData = std::make_shared<const CachedPrices>();
  m_storeRows.reset();
  m_readAhead.reset();
  m_symbols.clear();
  m_links.clear();
  m_profile = SSOTProfile{};
  m_testMode = false;
  logLine("[UserContext::Destroy] Teardown complete.");
}

void UserContext::forgetRunAnswers() {
  m_runAnswers = std::make_shared<RunAnswers>();
}

void UserContext::EnableTestMode() {
  m_testMode = true;
}

void UserContext::ReleaseStoreMemory() const {
  for (const std::shared_ptr<Engine>& account : {m_portfolio, m_benchmark, m_rebalance}) {
    if (account) {
      account->ReleaseUnreadRows();
      account->Store().ReleaseMemory();
    }
  }
}

void rerunContext(UserContext& context) {
  // Memory is given back only after all three steps; a throw from any step skips the release.
  runContext(context);
  context.ReleaseStoreMemory();
  trimFreeHeap();
}

void runContext(UserContext& context) {
  context.SyncCache();
  context.InitEngines();
  context.RunBacktests();
}

void seedContext(UserContext& context) {
  // Both files are overwritten, the profile always with the default, even for the test user. The
  // context reloads nothing, so the new files take effect at its next SyncCache.
  writeOwnerOnlyFile(context.m_cachePath, fantasyCsvText(SEED_DAYS));
  writeOwnerOnlyFile(context.m_cacheMetaPath, DEFAULT_CONTEXT_PROFILE);
}

std::string userFolder(const std::string& userName) {
  if (!isSafeFolderName(userName)) {
    throw std::runtime_error("Unusable user name: \"" + userName + "\"");
  }
  return ".cache/" + userName;
}

std::string workspaceFolder(const std::string& userName, const std::string& contextId) {
  return userFolder(userName) + "/" + contextId;
}

std::string contextDatabasePath(const UserContext& context) {
  // The ".db" suffix goes on the folder path itself, so for user u and id ctx_0A1B2C3D the file is
  // ".cache/u/ctx_0A1B2C3D.db", outside the workspace folder.
  return workspaceFolder(context.m_userName, context.m_contextId) + ".db";
}

}  // namespace velmora
