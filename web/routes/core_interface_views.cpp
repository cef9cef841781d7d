/*
 * Answers the three read-only view routes of the active workspace with JSON text that is built
 * once per run and then kept. Each handler times itself, logs its entry, and asks
 * findActiveWorkspaceOrAnswer for the logged-in user's active context. A null result means that
 * helper has already written the answer, so the handler just returns. Otherwise the handler checks
 * that the accounts its answer reads are present, hands the kept text to writeJsonText with status
 * 200, and logs the timing line only on that success path.
 */
#include "web/routes/core_interface.h"

#include <string>
#include <string_view>

#include "platform/log.h"
#include "platform/stopwatch.h"
#include "runtime/user_runtime.h"
#include "web/http/http_message.h"
#include "web/http/request_session.h"
#include "web/routes/kept_answers.h"
#include "web/routes/route_answers.h"

namespace velmora {
namespace {

constexpr std::string_view POSITIONS_TAG = "[GET: /app/positions]";
// The positions timing line has no opening bracket.
constexpr std::string_view POSITIONS_TIMING_PREFIX = "GET: /app/positions]";
constexpr std::string_view PORTFOLIO_TAG = "[GET: /app/portfolio]";
constexpr std::string_view CORRELATION_TAG = "[GET: /app/correlation]";

void logEntry(std::string_view tag) {
  logLine(std::string(tag) + ": Entry.");
}

// The positions and portfolio answers dereference all three account pointers, so each must be
// non-null before either is built.
bool hasAllAccounts(const UserContext& context) {
  return context.m_portfolio && context.m_benchmark && context.m_rebalance;
}

}  // namespace

void VelmoraCoreInterface::getPositions(HttpRequest& request, HttpResponse& response) {
  const Stopwatch stopwatch;
  logEntry(POSITIONS_TAG);
  const UserContext* context = findActiveWorkspaceOrAnswer(*this, loggedInUserName(request),
                                                           response, ContentForm::JsonWithCharset);
  if (context == nullptr) {
    return;
  }
  if (!hasAllAccounts(*context)) {
    answerEnginesNotInitialized(response, ContentForm::JsonWithCharset, POSITIONS_TAG);
    return;
  }
  writeJsonText(response, 200, ContentForm::DefaultType, keptPositionsAnswer(*context));
  logLine(timingLine(POSITIONS_TIMING_PREFIX, stopwatch));
}

void VelmoraCoreInterface::getPortfolio(HttpRequest& request, HttpResponse& response) {
  const Stopwatch stopwatch;
  logEntry(PORTFOLIO_TAG);
  const UserContext* context = findActiveWorkspaceOrAnswer(*this, loggedInUserName(request),
                                                           response, ContentForm::JsonWithCharset);
  if (context == nullptr) {
    return;
  }
  if (!hasAllAccounts(*context)) {
    answerEnginesNotInitialized(response, ContentForm::DefaultType, PORTFOLIO_TAG);
    return;
  }
  writeJsonText(response, 200, ContentForm::DefaultType, keptPortfolioAnswer(*context));
  logLine(timingLine(PORTFOLIO_TAG, stopwatch));
}

void VelmoraCoreInterface::getCorrelation(HttpRequest& request, HttpResponse& response) {
  const Stopwatch stopwatch;
  logEntry(CORRELATION_TAG);
  const UserContext* context = findActiveWorkspaceOrAnswer(*this, loggedInUserName(request),
                                                           response, ContentForm::JsonWithCharset);
  if (context == nullptr) {
    return;
  }
  // Only the scheduled portfolio's account is read for correlation, so the benchmark and rebalance
  // accounts may still be absent here.
  if (!context->m_portfolio) {
    answerEnginesNotInitialized(response, ContentForm::JsonWithCharset, CORRELATION_TAG);
    return;
  }
  writeJsonText(response, 200, ContentForm::JsonWithCharset,
                keptCorrelationAnswer(*context, m_workThreads));
  logLine(timingLine(CORRELATION_TAG, stopwatch));
}

}  // namespace velmora
