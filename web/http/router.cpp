/*
 * Holds routes in registration order and hands each request to them. dispatch finds the first
 * entry matching the method and exact path (or ANY_PATH), and dispatchFrom runs it and each later
 * match until the response is written; admitsHead asks only the first match's head check. Every
 * handler runs through runGuarded, which turns an HttpError into its status page and any other
 * exception into a 500 page.
 */
#include "web/http/router.h"

#include <optional>
#include <string>

#include "platform/text.h"
#include "web/http/error_pages.h"
#include "web/http/http_error.h"
#include "web/http/http_message.h"
#include "web/http/url_encoding.h"

namespace velmora {

bool isRoutableTarget(std::string_view target) {
  if (target.size() > MAX_REQUEST_TARGET_LENGTH) {
    return false;
  }
  const std::optional<std::string> path =
      decodePercentEscapes(target.substr(0, target.find_first_of("?#")));
  return path && isValidUtf8(*path);
}

void Router::add(std::string method, std::string path, std::string name, RouteHandler handler,
                 RouteHandler headCheck) {
  m_entries.push_back({std::move(method), std::move(path), std::move(name), std::move(handler),
                       std::move(headCheck)});
}

bool Router::matches(const RouterEntry& entry, std::string_view method, std::string_view path) {
  return entry.method == method && (entry.path == ANY_PATH || entry.path == path);
}

void Router::dispatch(HttpRequest& request, HttpResponse& response) const {
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    if (matches(m_entries[i], request.method(), request.path())) {
      dispatchFrom(i, request, response);
      return;
    }
  }
  answerNotFound(request, response);
}

void Router::dispatchFrom(std::size_t matched, HttpRequest& request, HttpResponse& response) const {
  for (std::size_t i = matched; i < m_entries.size() && !response.written(); ++i) {
    // Entry `matched` runs without a second match test; later entries run only while no earlier
    // handler has written the response.
    if (i == matched || matches(m_entries[i], request.method(), request.path())) {
      runGuarded(m_entries[i].handler, m_entries[i].name, request, response);
    }
  }
  answerNotFound(request, response);
}

bool Router::admitsHead(HttpRequest& request, HttpResponse& response) const {
  for (const RouterEntry& entry : m_entries) {
    if (matches(entry, request.method(), request.path())) {
      if (entry.headCheck) {
        runGuarded(entry.headCheck, entry.name, request, response);
      }
      // Without a head check the head is admitted; with one, the head is refused exactly when the
      // check wrote a response.
      return !response.written();
    }
  }
  answerNotFound(request, response);
  return false;
}

void Router::answerNotFound(const HttpRequest& request, HttpResponse& response) {
  const std::string diagnostic = "No routes match path '" + excerpt(request.target()) + "'";
  writeErrorPage(response, 404, reasonPhrase(404), diagnostic);
}

void Router::runGuarded(const RouteHandler& handler, std::string_view name, HttpRequest& request,
                        HttpResponse& response) {
  try {
    handler(request, response);
  } catch (const HttpError& error) {
    // An HttpError with an empty message shows the status's reason phrase instead.
    const std::string_view message =
        *error.what() != '\0' ? error.what() : reasonPhrase(error.status());
    writeErrorPage(response, error.status(), message);
  } catch (...) {
    writeErrorPage(response, 500, reasonPhrase(500), describeCurrentException(name));
  }
}

}  // namespace velmora
