#pragma once

#include <cstddef>
#include <string>

#include "runtime/run_answers.h"

namespace velmora {

class UserContext;

// The answer texts of the views, built from the workspace's current run on first use and kept
// with it (UserContext::m_runAnswers) until its next run. Each is the JSON writer's text of the
// answer built afresh; an error while building keeps nothing and is let through.

// Needs all three accounts.
RunAnswers::Text keptPortfolioAnswer(const UserContext& context);
// Needs all three accounts.
RunAnswers::Text keptPositionsAnswer(const UserContext& context);
// Needs the scheduled portfolio's account; built on `threads` threads.
RunAnswers::Text keptCorrelationAnswer(const UserContext& context, std::size_t threads);
RunAnswers::Text keptWatchlistAnswer(const UserContext& context);
// For a symbol of the cached prices.
RunAnswers::Text keptSymbolAnalyticsAnswer(const UserContext& context, const std::string& symbol);

}  // namespace velmora
