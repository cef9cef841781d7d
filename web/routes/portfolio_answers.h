#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/json.h"
#include "runtime/cached_prices.h"

namespace velmora {

class Engine;
class EventJournal;
struct QuorlScoreSnapshot;

// One object per snapshot: {"date": ISO date, "scores": [{"symbol", "score"}]}, a score entry
// for each index below both the asset and the score count.
Json QuorlScoresToJSON(const std::vector<QuorlScoreSnapshot>& snapshots);

// Appends the text toJsonText gives for QuorlScoresToJSON(snapshots).
void appendQuorlScoresJson(std::string& out, const std::vector<QuorlScoreSnapshot>& snapshots);

// The answers as the JSON writer's text, written straight from the accounts.

// The trade list and trade statistics of a journal, with the cached price rows of every traded
// symbol under the symbol's name. Throws JsonAccessError when a traded symbol is not cached.
std::string positionsAnswer(const EventJournal& journal, const CachedPrices& allData);

// Every chart series of the three accounts and the allocation scores.
std::string portfolioAnswer(const Engine& portfolio, const Engine& benchmark,
                            const Engine& rebalance,
                            const std::vector<QuorlScoreSnapshot>& quorlScores);

// The per-day correlation matrices of the account, its day count as the lookback, worked out on
// `threads` threads.
std::string correlationAnswer(const Engine& portfolio, std::size_t threads);

}  // namespace velmora
