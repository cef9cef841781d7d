/*
 * Ties one request, its response and their shared session together for the lifetime of a single
 * exchange. The constructor builds the session, hands it to both messages, then resumes it from
 * the cookies the request parsed while it was being built.
 */
#pragma once

#include <string>

#include "web/http/http_message.h"
#include "web/http/request_session.h"
#include "web/http/sessions.h"

namespace velmora {

// One request with its response and the session they share.
class HttpExchange {
 public:
  HttpExchange(SessionStore& sessions, std::string method, std::string target,
               NameValueList headers, std::string body)
      : m_session(sessions, std::string(SESSION_COOKIE_NAME)),
        m_request(std::move(method), std::move(target), std::move(headers), std::move(body),
                  m_session),
        m_response(m_session) {
    m_session.resume(m_request.cookies());
  }
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  HttpRequest& request() { return m_request; }
  HttpResponse& response() { return m_response; }

 private:
  // Declared before the request and response so it is constructed before they take a reference to
  // it, and destroyed after them.
  RequestSession m_session;
  HttpRequest m_request;
  HttpResponse m_response;
};

}  // namespace velmora
