/*
 * Builds each view's JSON text through the context's run-answer store, so a text is made only when
 * the store holds none under its name. Each public function pairs a name with a builder lambda and
 * passes both to keptText. keptText runs the build through RunAnswers::textOf and, only when the
 * builder actually ran, releases store pages and trims the free heap.
 */
#include "web/routes/kept_answers.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/algorithms.h"
#include "backtest/engine.h"
#include "platform/heap_growth.h"
#include "platform/json.h"
#include "runtime/user_context.h"
#include "web/routes/portfolio_answers.h"
#include "web/routes/research_analytics.h"

namespace velmora {
namespace {

const std::vector<QuorlScoreSnapshot>& quorlScores(const UserContext& context) {
  // A context without scores is answered as if it had an empty list. The static vector outlives
  // every call that returns a reference to it.
  static const std::vector<QuorlScoreSnapshot> NO_SCORES;
  return context.m_quorlScores ? *context.m_quorlScores : NO_SCORES;
}

// The text kept under `name`, made by `build` when there is none. After a build the store
// pages it read and the heap it left free are given back, so what building took is not held
// on beside the text.
RunAnswers::Text keptText(const UserContext& context, std::string_view name,
                          const std::function<std::string()>& build) {
  bool built = false;
  RunAnswers::Text text = context.m_runAnswers->textOf(name, [&] {
    // The flag is set only when textOf calls the builder, so an already kept text skips the memory
    // release below.
    built = true;
    return build();
  });
  if (built) {
    context.ReleaseStoreMemory();
    trimFreeHeap();
  }
  return text;
}

}  // namespace

RunAnswers::Text keptPortfolioAnswer(const UserContext& context) {
  return keptText(context, "portfolio", [&] {
    return portfolioAnswer(*context.m_portfolio, *context.m_benchmark, *context.m_rebalance,
                           quorlScores(context));
  });
}

RunAnswers::Text keptPositionsAnswer(const UserContext& context) {
  return keptText(context, "positions", [&] {
    return positionsAnswer(context.m_portfolio->GetJournal(), *context.m_allData);
  });
}

RunAnswers::Text keptCorrelationAnswer(const UserContext& context, std::size_t threads) {
  return keptText(context, "correlation",
                  [&] { return correlationAnswer(*context.m_portfolio, threads); });
}

RunAnswers::Text keptWatchlistAnswer(const UserContext& context) {
  return keptText(context, "watchlist", [&] {
    return toJsonText(watchlistAnswer(*context.m_allData, context.m_symbols));
  });
}

RunAnswers::Text keptSymbolAnalyticsAnswer(const UserContext& context, const std::string& symbol) {
  // Each symbol is kept under its own name, for example "symbol_analytics/ABC", so one symbol's
  // text never answers for another. An uncached symbol throws JsonAccessError from the builder.
  return keptText(context, "symbol_analytics/" + symbol, [&] {
    const std::optional<CachedSymbolRows> rows = findCachedSymbol(*context.m_allData, symbol);
    if (!rows) {
      throw JsonAccessError("Key not found: " + symbol);
    }
    return toJsonText(symbolAnalyticsAnswer(symbol, *rows));
  });
}

}  // namespace velmora
