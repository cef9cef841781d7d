/*
 * Serves the research routes, which read the prices cached in the logged-in user's active
 * workspace. postFetchResearchData takes three symbols from a JSON body and reads the baseline
 * series of the first. It aligns the closes of the other two to the baseline dates and answers
 * them through researchAnswer. getWatchlist and getSymbolAnalytics answer text built from the
 * workspace. Each route first calls findActiveWorkspaceOrAnswer and returns at once when that call
 * has answered for it.
 */
#include "web/routes/core_interface.h"

#include <exception>
#include <optional>
#include <string>

#include "platform/log.h"
#include "platform/stopwatch.h"
#include "platform/text.h"
#include "runtime/user_runtime.h"
#include "web/http/http_message.h"
#include "web/http/request_session.h"
#include "web/routes/kept_answers.h"
#include "web/routes/research_analytics.h"
#include "web/routes/route_answers.h"

namespace velmora {
namespace {

constexpr std::string_view RESEARCH_TAG = "[POST: /app/fetch_research_data]";

// sym1 gives the baseline dates; sym2 and sym3 give the two series aligned to them.
struct ResearchSymbols {
  std::string sym1;
  std::string sym2;
  std::string sym3;
};

// The three symbols of a JSON object body; none for any other body.
std::optional<ResearchSymbols> researchSymbols(const HttpRequest& request) {
  const std::optional<Json> body = request.jsonBody();
  if (!body || !body->is_object()) {
    return std::nullopt;
  }
  ResearchSymbols symbols;
  // Each key must be present and hold a string. {"sym1":"A","sym2":"B","sym3":3} fails on sym3,
  // and the whole body counts as missing symbols.
  for (auto [key, target] : {std::pair{"sym1", &symbols.sym1}, std::pair{"sym2", &symbols.sym2},
                             std::pair{"sym3", &symbols.sym3}}) {
    const auto member = body->find(key);
    if (member == body->end() || !member->is_string()) {
      return std::nullopt;
    }
    *target = member->get<std::string>();
  }
  return symbols;
}

}  // namespace

void VelmoraCoreInterface::postFetchResearchData(HttpRequest& request, HttpResponse& response) {
  const std::string userName = loggedInUserName(request);
  logLine(std::string(RESEARCH_TAG) + " Request by " + userName);
  const std::optional<ResearchSymbols> symbols = researchSymbols(request);
  if (!symbols) {
    // A malformed body answers 400 before any workspace lookup.
    writeJsonAnswer(response, 400, ContentForm::DefaultType, Json{{"error", "Missing symbols"}});
    return;
  }
  const UserContext* context =
      findActiveWorkspaceOrAnswer(*this, userName, response, ContentForm::JsonWithCharset);
  // A null context means findActiveWorkspaceOrAnswer has already written the answer.
  if (context == nullptr) {
    return;
  }
  try {
    const CachedPrices& allData = *context->m_allData;
    const BaselineSeries baseline = readBaseline(allData, symbols->sym1);
    // A first symbol with no dates answers 404 rather than aligning the other series against
    // nothing.
    if (baseline.dates.empty()) {
      writeJsonAnswer(response, 404, ContentForm::DefaultType,
                      Json{{"error", "No baseline data found"}});
      return;
    }
    // The lambda fixes the cache and the baseline dates, so both series line up with the same
    // dates. The qualified name reaches the free function, not this lambda.
    const auto getAlignedClose = [&](const std::string& sym) {
      return velmora::getAlignedClose(allData, sym, baseline.dates);
    };
    const std::vector<double> sig1Closes = getAlignedClose(symbols->sym2);
    const std::vector<double> sig2Closes = getAlignedClose(symbols->sym3);
    writeJsonAnswer(response, 200, ContentForm::ApplicationJson,
                    researchAnswer(baseline, symbols->sym2, sig1Closes, symbols->sym3, sig2Closes));
  } catch (const std::exception& error) {
    // Any std::exception from reading or building the answer becomes a 500 carrying its message.
    logLine(std::string(RESEARCH_TAG) + " Error: " + error.what());
    writeJsonAnswer(response, 500, ContentForm::DefaultType, Json{{"error", error.what()}});
  }
}

void VelmoraCoreInterface::getWatchlist(HttpRequest& request, HttpResponse& response) {
  const UserContext* context = findActiveWorkspaceOrAnswer(*this, loggedInUserName(request),
                                                           response, ContentForm::JsonWithCharset);
  if (context == nullptr) {
    return;
  }
  writeJsonText(response, 200, ContentForm::JsonWithCharset, keptWatchlistAnswer(*context));
}

void VelmoraCoreInterface::getSymbolAnalytics(HttpRequest& request, HttpResponse& response) {
  const Stopwatch stopwatch;
  // A missing or all-blank symbol is trimmed to empty and answered with an error object under
  // status 200, not 400.
  const std::string symbol(trim(request.queryValue("symbol").value_or("")));
  if (symbol.empty()) {
    writeJsonAnswer(response, 200, ContentForm::ApplicationJson,
                    Json{{"error", "symbol parameter missing"}});
    return;
  }
  const UserContext* context = findActiveWorkspaceOrAnswer(*this, loggedInUserName(request),
                                                           response, ContentForm::JsonWithCharset);
  if (context == nullptr) {
    return;
  }
  // A symbol absent from the workspace's cached prices is also answered 200 with an error field.
  if (!findCachedSymbol(*context->m_allData, symbol)) {
    writeJsonAnswer(response, 200, ContentForm::ApplicationJson, Json{{"error", "unknown symbol"}});
    return;
  }
  writeJsonText(response, 200, ContentForm::ApplicationJson,
                keptSymbolAnalyticsAnswer(*context, symbol));
  // Only answered symbols log their timing; the early returns above log nothing.
  logLine("[GET: symbol_analytics] Symbol: " + symbol +
          " Timing: " + formatMilliseconds(stopwatch.elapsedMicroseconds()) + " ms");
}

}  // namespace velmora
