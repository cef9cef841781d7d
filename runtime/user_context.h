#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backtest/algorithms.h"
#include "backtest/engine.h"
#include "platform/dates.h"
#include "platform/json.h"
#include "platform/text_list.h"
#include "profile/ssot.h"
#include "runtime/cached_prices.h"
#include "runtime/run_answers.h"

namespace velmora {

// One workspace in memory: its files, profile, cache tree, accounts, score snapshots and the
// answers built from them. Copies share the cache tree, the accounts, the score list and the
// answers.
class UserContext {
 public:
  // Writes the built-in profile when the workspace has none, then loads the profile.
  UserContext(std::string contextId, std::string userName);

  // Reloads the profile, then rebuilds the cache tree.
  void SyncCache();
  // Rebuilds the cache tree and the symbol list from the price cache.
  void LoadCacheAsJson();
  // Deletes the workspace database and builds the three accounts, or clears them when there is
  // no price data.
  void InitEngines();
  // Runs the scheduled portfolio, the benchmark and the score-based allocation ("ranked"
  // universe mode: the ranked form). Throws "Key not found: quorl_parameters" after the first
  // two when the profile has no score parameters.
  void RunBacktests();
  void UpdateCacheIncremental(Date referenceDate, const std::vector<std::string>& collectedSymbols);
  // Clears the cache tree, symbols, links, profile and test flag.
  void Destroy();
  void EnableTestMode();
  // Frees the pages the accounts' stores keep cached and the rows they were built from; later
  // reads take them from the files.
  void ReleaseStoreMemory() const;

  // The price cache's rows per symbol; no symbol without rows. Never null.
  std::shared_ptr<const CachedPrices> m_allData;
  // The price cache's rows for the store, read with the cache tree for the next InitEngines;
  // null once used.
  std::shared_ptr<const PriceStoreRows> m_storeRows;
  // The price cache read before it was put in place, for the next LoadCacheAsJson when the
  // cache file is still the one it was read from; empty once looked at.
  std::optional<CachedPricesRead> m_readAhead;
  // The price cache's symbols in file order, one per run of rows.
  TextList m_symbols;
  std::vector<std::string> m_links;
  std::string m_cachePath;
  std::string m_cacheMetaPath;
  std::string m_userName;
  std::string m_contextId;
  std::shared_ptr<Engine> m_portfolio;
  std::shared_ptr<Engine> m_benchmark;
  std::shared_ptr<Engine> m_rebalance;
  // The snapshots of the last score-based run; never null, empty before the first run.
  std::shared_ptr<const std::vector<QuorlScoreSnapshot>> m_quorlScores;
  SSOTProfile m_profile;
  bool m_testMode = false;
  // The answers built from the current tree, accounts and scores; every step that changes one
  // of them starts a new, empty set. Never null.
  std::shared_ptr<RunAnswers> m_runAnswers;

 private:
  void forgetRunAnswers();
};

// The rerun: SyncCache, InitEngines and RunBacktests on the workspace stored in its runtime;
// then the memory the run freed or left in page caches is given back.
void rerunContext(UserContext& context);

// The rerun's three steps without giving memory back, for a series of reruns that gives it
// back once at the end.
void runContext(UserContext& context);

// Throws DateError unless both ends of the backtest window lie within 1900-01-01 to
// 2100-12-31.
void checkBacktestWindow(Date begin, Date end);

// The number of synthetic days a seed writes.
inline constexpr std::int32_t SEED_DAYS = 500;

// Writes 500 synthetic days as the price cache, then the default profile; reloads nothing.
void seedContext(UserContext& context);

// ".cache/" + user, the folder of the user's workspaces; throws for a name that could leave
// ".cache/".
std::string userFolder(const std::string& userName);

// userFolder(user) + "/" + id, the folder of one workspace's files.
std::string workspaceFolder(const std::string& userName, const std::string& contextId);

// workspaceFolder(user, id) + ".db", beside the workspace folder.
std::string contextDatabasePath(const UserContext& context);

}  // namespace velmora
