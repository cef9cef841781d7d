#pragma once

#include <string>
#include <string_view>

#include "web/http/sessions.h"
#include "web/http/url_encoding.h"

namespace velmora {

class HttpRequest;
class HttpResponse;

// The session that one request and its response share, if any.
class RequestSession {
 public:
  RequestSession(SessionStore& store, std::string cookieName);

  // Takes the first cookie of the session cookie's name that names a live session.
  void resume(const NameValueList& cookies);

  bool live() const { return m_values != nullptr; }
  const std::string& id() const { return m_id; }
  // The values of the live session, or null.
  SessionValues* values() const { return m_values; }

  // Ends a live session first, then starts a new one and sets its cookie on the response.
  void start(HttpResponse& response, std::string_view path);
  // Sets the ending cookie and removes the session; nothing without a live session.
  void end(HttpResponse& response);

 private:
  SessionStore& m_store;
  std::string m_cookieName;
  std::string m_id;
  SessionValues* m_values = nullptr;
};

bool hasLiveSession(const HttpRequest& request);

// Starts a session for the request (a live one is ended first), with its cookie on `response`.
void startSession(HttpResponse& response, std::string_view path = "/");

// Ends the request's session, if any, with the ending cookie on `response`.
void endSession(HttpResponse& response);

// Stores `payload` under "auth" in the request's session; throws std::logic_error without one.
void storeSessionPayload(const HttpRequest& request, const SessionSettings& payload);

// The payload under "auth", or `defaultPayload` when there is no session or no such value.
SessionSettings readSessionPayload(const HttpRequest& request,
                                   const SessionSettings& defaultPayload = {});

// The user name of the payload read with the empty payload as default.
std::string loggedInUserName(const HttpRequest& request);

}  // namespace velmora
