#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/string_room.h"

namespace velmora::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::uint16_t APP_PORT = 8082;

// One parsed HTTP answer.
struct HttpReply {
  int status = 0;
  std::string reason;
  HeaderList headers;
  std::string body;

  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const {
    // Headers keep their received order and duplicates, so this returns the earliest match;
    // headerValues returns every match, as for several Set-Cookie lines.
    for (const auto& [fieldName, value] : headers) {
      if (sameName(fieldName, name)) {
        return value;
      }
    }
    return std::nullopt;
  }

  std::vector<std::string> headerValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [fieldName, value] : headers) {
      if (sameName(fieldName, name)) {
        values.push_back(value);
      }
    }
    return values;
  }

  // ASCII case-insensitive equality that fails at once on differing lengths, so "content-length"
  // matches "Content-Length" but not "Content-Length " with a trailing space.
  static bool sameName(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) {
      return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(left[i])) !=
          std::tolower(static_cast<unsigned char>(right[i]))) {
        return false;
      }
    }
    return true;
  }
};

// A plain HTTP/1.1 client connection to 127.0.0.1 over a POSIX socket.
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port = APP_PORT) : m_port(port) {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
      throw std::runtime_error("socket() failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is closed here because a constructor that throws never runs the destructor.
    if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(m_socket);
      m_socket = -1;
      throw std::runtime_error("Cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    // TCP_NODELAY sends each small request at once instead of holding it to be coalesced; a
    // failure to set it is ignored.
    const int on = 1;
    ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  ~HttpConnection() {
    if (m_socket >= 0) {
      ::close(m_socket);
    }
  }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  std::uint16_t port() const { return m_port; }
  int nativeHandle() const { return m_socket; }

  // Sends raw bytes; false when the peer has closed the connection.
  bool sendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a write to a closed peer return an error rather than raise SIGPIPE;
      // after a short write, the rest goes out on the next pass.
      const ssize_t sent = ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Sends one request with Host and Content-Length added.
  bool send(std::string_view method, std::string_view target, const HeaderList& headers = {},
            std::string_view body = {}) {
    std::string request;
    request.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    request.append("Host: 127.0.0.1:").append(std::to_string(m_port)).append("\r\n");
    for (const auto& [name, value] : headers) {
      request.append(name).append(": ").append(value).append("\r\n");
    }
    if (!body.empty() || method == "POST") {
      request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    request.append("\r\n").append(body);
    return sendRaw(request);
  }

  // Reads one answer; none when the connection closes first or the time runs out.
  std::optional<HttpReply> receive(std::chrono::milliseconds timeLimit = std::chrono::seconds(10)) {
    // One deadline covers every read of this answer. Bytes past one answer stay in m_buffer for
    // the next call.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    std::size_t headerEnd;
    while ((headerEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!readMore(deadline)) {
        return std::nullopt;
      }
    }
    HttpReply reply;
    // A status line without a space yields no reply and leaves the buffer untouched.
    if (!parseHead(std::string_view(m_buffer).substr(0, headerEnd), reply)) {
      return std::nullopt;
    }
    const std::size_t bodyStart = headerEnd + 4;
    // A 1xx answer is removed and returned alone; the final answer that follows stays buffered for
    // the next receive.
    if (reply.status / 100 == 1) {
      // An interim answer has no body.
      m_buffer.erase(0, bodyStart);
      return reply;
    }
    const std::optional<std::string> length = reply.header("Content-Length");
    if (length) {
      // std::stoull throws on a value that holds no number.
      const std::size_t bodyLength = std::stoull(*length);
      // Room for the whole body up front, so that it is never copied into a larger one as it
      // comes (the largest answers pass 600 MB); a body past the cap grows the buffer.
      constexpr std::size_t RESERVED_BODY_CAP = std::size_t{1} << 30;
      m_buffer.reserve(bodyStart + std::min(bodyLength, RESERVED_BODY_CAP));
      mapRoomAhead(m_buffer);
      while (m_buffer.size() < bodyStart + bodyLength) {
        if (!readMore(deadline)) {
          return std::nullopt;
        }
      }
      if (m_buffer.size() == bodyStart + bodyLength) {
        // Nothing follows: the buffer becomes the body without a copy.
        m_buffer.erase(0, bodyStart);
        reply.body = std::move(m_buffer);
        // A moved-from string is valid but unspecified, so clear makes it empty for the next
        // answer.
        m_buffer.clear();
      } else {
        // Further bytes follow this answer, so the body is copied out and the rest stays buffered.
        reply.body = m_buffer.substr(bodyStart, bodyLength);
        m_buffer.erase(0, bodyStart + bodyLength);
      }
    } else {
      // Without Content-Length the body runs until the peer closes or the deadline passes, and
      // whatever arrived is the body.
      while (readMore(deadline)) {
      }
      reply.body = m_buffer.substr(bodyStart);
      m_buffer.clear();
    }
    return reply;
  }

  std::optional<HttpReply> request(std::string_view method, std::string_view target,
                                   const HeaderList& headers = {}, std::string_view body = {}) {
    if (!send(method, target, headers, body)) {
      return std::nullopt;
    }
    return receive();
  }

  // True when the server closes the connection within the time limit without answering.
  bool closedWithoutAnswer(std::chrono::milliseconds timeLimit) {
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    while (readMore(deadline)) {
    }
    // readMore also stops on a timeout, so m_closed tells a close apart from silence; any buffered
    // byte, even part of an answer, makes this false.
    return m_closed && m_buffer.empty();
  }

 private:
  // True only when new bytes were appended. A timeout or poll failure returns false but leaves the
  // connection usable. A zero or failed recv marks it closed for good, so later calls return at
  // once.
  bool readMore(std::chrono::steady_clock::time_point deadline) {
    if (m_closed) {
      return false;
    }
    // The cast truncates, so less than a millisecond left counts as expired.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      return false;
    }
    pollfd descriptor{m_socket, POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(remaining.count())) <= 0) {
      return false;
    }
    char chunk[65536];
    const ssize_t received = ::recv(m_socket, chunk, sizeof(chunk), 0);
    if (received <= 0) {
      m_closed = true;
      return false;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(received));
    return true;
  }

  // For "HTTP/1.1 200 OK" the status 200 comes from the three characters after the first space,
  // and the reason is "OK". std::stoi throws when no number can be read there.
  static bool parseHead(std::string_view head, HttpReply& reply) {
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view statusLine = head.substr(0, lineEnd);
    const std::size_t firstSpace = statusLine.find(' ');
    if (firstSpace == std::string_view::npos) {
      return false;
    }
    const std::size_t secondSpace = statusLine.find(' ', firstSpace + 1);
    reply.status = std::stoi(std::string(statusLine.substr(firstSpace + 1, 3)));
    reply.reason = secondSpace == std::string_view::npos
                       ? std::string()
                       : std::string(statusLine.substr(secondSpace + 1));
    // Each pass takes the line after the previous CRLF. The last line has none and sets lineEnd to
    // npos, ending the loop after it, so a head of only the status line gives no headers.
    while (lineEnd != std::string_view::npos) {
      const std::size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string_view line = head.substr(
          start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
      // Lines without a colon are skipped; only leading spaces of a value are stripped, not tabs
      // or trailing blanks.
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) {
        continue;
      }
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
      }
      reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return true;
  }

  std::uint16_t m_port;
  int m_socket = -1;
  // Received bytes not yet returned in an answer, carried over between receive calls.
  std::string m_buffer;
  bool m_closed = false;
};

// One request on a fresh connection.
inline std::optional<HttpReply> httpRequest(std::string_view method, std::string_view target,
                                            const HeaderList& headers = {},
                                            std::string_view body = {},
                                            std::uint16_t port = APP_PORT) {
  HttpConnection connection(port);
  return connection.request(method, target, headers, body);
}

// "a=1&b=2" with each name and value percent-encoded.
inline std::string formBody(const HeaderList& fields) {
  // Letters, digits and "-_.~" pass through; every other byte becomes %XX in uppercase hex, so "a
  // b&c" encodes as "a%20b%26c" and a space never becomes '+'.
  const auto encode = [](std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        encoded.push_back(static_cast<char>(c));
      } else {
        encoded.push_back('%');
        encoded.push_back(hex[c >> 4]);
        encoded.push_back(hex[c & 15]);
      }
    }
    return encoded;
  };
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) {
      body.push_back('&');
    }
    body.append(encode(name)).append("=").append(encode(value));
  }
  return body;
}

inline const HeaderList FORM_CONTENT_TYPE{{"Content-Type", "application/x-www-form-urlencoded"}};

// One part of a multipart form body; a part with a file name is a file.
struct MultipartPart {
  std::string name;
  std::string contents;
  std::optional<std::string> fileName;
};

inline constexpr std::string_view MULTIPART_BOUNDARY = "velmoraTestBoundary7MA4YWxkTrZu0gW";

// Each part opens with "--" and the boundary; a part with a file name also gets a filename and an
// octet-stream type. The body ends with the boundary followed by "--".
inline std::string multipartBody(const std::vector<MultipartPart>& parts) {
  std::string body;
  for (const MultipartPart& part : parts) {
    body.append("--").append(MULTIPART_BOUNDARY).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"").append(part.name).append("\"");
    if (part.fileName) {
      body.append("; filename=\"").append(*part.fileName).append("\"");
      body.append("\r\nContent-Type: application/octet-stream");
    }
    body.append("\r\n\r\n").append(part.contents).append("\r\n");
  }
  body.append("--").append(MULTIPART_BOUNDARY).append("--\r\n");
  return body;
}

inline HeaderList multipartContentType() {
  return {{"Content-Type", "multipart/form-data; boundary=" + std::string(MULTIPART_BOUNDARY)}};
}

// The "name=value" part of a Set-Cookie text, ready for a Cookie header.
inline std::string cookiePairOf(std::string_view setCookie) {
  // "sid=abc; Path=/" gives "sid=abc"; without a ';', find returns npos and the whole text is
  // kept.
  return std::string(setCookie.substr(0, setCookie.find(';')));
}

}  // namespace velmora::testing
