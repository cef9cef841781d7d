#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/http_client.h"

namespace velmora::bench {

// Registers `user` on the running server; returns its session cookie ("name=value").
inline std::string registeredCookie(const std::string& user, const std::string& password) {
  const std::optional<testing::HttpReply> reply =
      testing::httpRequest("POST", "/app/register", testing::FORM_CONTENT_TYPE,
                           testing::formBody({{"username", user}, {"password", password}}));
  if (!reply || reply->status != 200 || !reply->header("Set-Cookie")) {
    throw std::runtime_error("registration of " + user + " failed");
  }
  return testing::cookiePairOf(*reply->header("Set-Cookie"));
}

// The raw keep-alive request for the view at `path` in the session of `cookie`.
inline std::string viewRequest(std::string_view path, const std::string& cookie) {
  std::string request = "GET ";
  request.append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1:8082\r\nCookie: ");
  request.append(cookie).append("\r\n\r\n");
  return request;
}

// Reads answers off one keep-alive connection without keeping their bodies.
class AnswerReader {
 public:
  // Takes received bytes; returns the number of answers they completed.
  int take(const char* data, std::size_t size) {
    int completed = 0;
    while (size > 0) {
      if (m_bodyLeft > 0) {
        const std::size_t used = std::min(size, m_bodyLeft);
        m_bodyLeft -= used;
        data += used;
        size -= used;
        if (m_bodyLeft == 0) {
          ++completed;
        }
        continue;
      }
      m_head.append(data, size);
      size = 0;
      const std::size_t headEnd = m_head.find("\r\n\r\n");
      if (headEnd == std::string::npos) {
        break;
      }
      if (m_head.compare(0, 12, "HTTP/1.1 200") != 0) {
        ++m_failures;
      }
      const std::size_t lengthAt = m_head.find("Content-Length: ");
      const std::size_t bodyLength = (lengthAt != std::string::npos && lengthAt < headEnd)
                                         ? std::stoul(m_head.substr(lengthAt + 16))
                                         : 0;
      const std::string rest = m_head.substr(headEnd + 4);
      m_head.clear();
      if (bodyLength == 0) {
        ++completed;
      }
      m_bodyLeft = bodyLength;
      m_bodyLength = bodyLength;
      // The bytes after the head belong to the body and to later answers.
      completed += take(rest.data(), rest.size());
    }
    return completed;
  }

  // The answers whose status was not 200.
  int failures() const { return m_failures; }
  // The body size of the answer being read, once its head is in and until its last byte; 0
  // between answers.
  std::size_t bodyInFlight() const { return m_bodyLeft > 0 ? m_bodyLength : 0; }

 private:
  std::string m_head;
  std::size_t m_bodyLeft = 0;
  std::size_t m_bodyLength = 0;
  int m_failures = 0;
};

}  // namespace velmora::bench
