/*
 * Joins a request to a session in the SessionStore: resume picks the session from the request's
 * cookies, start and end create and remove it while setting the matching cookie on the response,
 * and the free functions reach the same RequestSession through the request or response to read or
 * store the "auth" payload. m_values points into the store's map entry, so end clears it together
 * with the erase.
 */
#include "web/http/request_session.h"

#include <stdexcept>

#include "web/http/http_message.h"

namespace velmora {

RequestSession::RequestSession(SessionStore& store, std::string cookieName)
    : m_store(store), m_cookieName(std::move(cookieName)) {}

void RequestSession::resume(const NameValueList& cookies) {
  // Cookies of the session name that match no live session are skipped, so a stale cookie ahead of
  // a valid one does not hide it.
  for (const auto& [name, value] : cookies) {
    if (name != m_cookieName) {
      continue;
    }
    if (SessionValues* values = m_store.find(value)) {
      m_id = value;
      m_values = values;
      return;
    }
  }
}

void RequestSession::start(HttpResponse& response, std::string_view path) {
  end(response);
  std::string id = newSessionId();
  // A new id that already names a session is drawn again until unused, so create never meets an
  // existing id here.
  while (m_store.find(id) != nullptr) {
    id = newSessionId();
  }
  SessionValues values;
  // The cookie path and secure flag are kept in the session so that end can later build a matching
  // ending cookie.
  values.emplace(SESSION_COOKIE_PATH_KEY, std::string(path));
  values.emplace(SESSION_COOKIE_SECURE_KEY, false);
  m_values = &m_store.create(id, std::move(values));
  m_id = std::move(id);
  response.setCookie(m_cookieName, sessionCookieText(m_cookieName, m_id, path));
}

void RequestSession::end(HttpResponse& response) {
  if (m_values == nullptr) {
    return;
  }
  std::string path = "/";
  bool secure = false;
  // A missing value or one of another type falls back to path "/" and no Secure flag.
  if (const auto found = m_values->find(SESSION_COOKIE_PATH_KEY); found != m_values->end()) {
    if (const auto* text = std::get_if<std::string>(&found->second)) {
      path = *text;
    }
  }
  if (const auto found = m_values->find(SESSION_COOKIE_SECURE_KEY); found != m_values->end()) {
    if (const auto* flag = std::get_if<bool>(&found->second)) {
      secure = *flag;
    }
  }
  response.setCookie(m_cookieName, endingCookieText(m_cookieName, path, secure));
  m_store.erase(m_id);
  m_values = nullptr;
  m_id.clear();
}

bool hasLiveSession(const HttpRequest& request) {
  return request.session().live();
}

void startSession(HttpResponse& response, std::string_view path) {
  response.session().start(response, path);
}

void endSession(HttpResponse& response) {
  response.session().end(response);
}

void storeSessionPayload(const HttpRequest& request, const SessionSettings& payload) {
  SessionValues* values = request.session().values();
  if (values == nullptr) {
    throw std::logic_error("No session to store the payload in.");
  }
  (*values)[std::string(SESSION_AUTH_KEY)] = payload;
}

SessionSettings readSessionPayload(const HttpRequest& request,
                                   const SessionSettings& defaultPayload) {
  const SessionValues* values = request.session().values();
  if (values == nullptr) {
    return defaultPayload;
  }
  const auto found = values->find(SESSION_AUTH_KEY);
  if (found == values->end()) {
    return defaultPayload;
  }
  // A value under "auth" that holds another type also yields the default.
  const auto* payload = std::get_if<SessionSettings>(&found->second);
  return payload != nullptr ? *payload : defaultPayload;
}

std::string loggedInUserName(const HttpRequest& request) {
  return readSessionPayload(request).m_userName;
}

}  // namespace velmora
