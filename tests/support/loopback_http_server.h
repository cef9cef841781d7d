/*
 * Serves HTTP answers from a test's own handler. One background thread accepts connections one at
 * a time and reads each request head. It records the request under a mutex, writes the handler's
 * Response, then closes the connection. requests() copies that record for the test thread. The
 * destructor raises m_stopping, which the loop and any long send check, joins the thread and then
 * closes the listener.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::testing {

// A small HTTP/1.1 server of a test's own on 127.0.0.1 and an ephemeral port. It answers one
// request per connection from its own thread, every read and write bounded in time, and stops
// when it goes away.
class LoopbackHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  };

  struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body goes out one byte per interval.
    std::chrono::milliseconds trickleInterval{0};
    // When true, the connection is closed without an answer.
    bool closeWithoutAnswer = false;
    // That many blanks sent after the body (not with a trickle), without holding them.
    std::size_t paddingBytes = 0;
  };

  using Handler = std::function<Response(const Request&)>;

  explicit LoopbackHttpServer(Handler handler) : m_handler(std::move(handler)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) {
      throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back into m_port.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(m_listener);
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    // The thread starts last, after the listener and port are set, because serve reads both.
    m_thread = std::thread([this] { serve(); });
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // The flag is set before the join so the loop and any padding or trickle send end. The listener
  // is closed only once the thread no longer polls it.
  ~LoopbackHttpServer() {
    m_stopping = true;
    m_thread.join();
    ::close(m_listener);
  }

  std::uint16_t port() const { return m_port; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  // Returns a copy taken under the lock, since the server thread appends to the list.
  std::vector<Request> requests() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

 private:
  void serve() {
    while (!m_stopping) {
      pollfd waiting{m_listener, POLLIN, 0};
      // The 20 ms poll makes the loop recheck m_stopping between connections.
      if (::poll(&waiting, 1, 20) <= 0) {
        continue;
      }
      const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        continue;
      }
      // Five-second receive and send limits keep a silent or stalled client from blocking the only
      // server thread indefinitely.
      timeval limit{5, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      answer(connection);
      ::close(connection);
    }
  }

  void answer(int connection) {
    std::string received;
    char buffer[4096];
    // Only the head is read and any request body is left unread. A peer that closes or times out
    // first gets no answer and is not recorded.
    while (received.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) {
        return;
      }
      received.append(buffer, static_cast<std::size_t>(got));
    }
    const Request request = readRequest(received.substr(0, received.find("\r\n\r\n")));
    {
      // The request is recorded before the handler runs, so one answered with closeWithoutAnswer
      // still shows in requests().
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_requests.push_back(request);
    }
    const Response response = m_handler(request);
    if (response.closeWithoutAnswer) {
      return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Answer\r\n";
    for (const auto& [name, value] : response.headers) {
      head += name + ": " + value + "\r\n";
    }
    // Content-Length counts the padding, so the client waits for those blanks after the body; the
    // reason phrase is always "Answer".
    head += "Content-Length: " + std::to_string(response.body.size() + response.paddingBytes) +
            "\r\nConnection: close\r\n\r\n";
    if (!sendAll(connection, head)) {
      return;
    }
    if (response.trickleInterval.count() == 0) {
      if (!sendAll(connection, response.body)) {
        return;
      }
      // Padding goes out in 64 KiB slices from one buffer, with m_stopping checked between slices.
      const std::string blanks(std::size_t{1} << 16, ' ');
      for (std::size_t left = response.paddingBytes; left > 0 && !m_stopping;) {
        const std::size_t now = std::min(left, blanks.size());
        if (!sendAll(connection, blanks.substr(0, now))) {
          return;
        }
        left -= now;
      }
      return;
    }
    // A trickled body sends each byte in its own write and sleeps after it; no padding is sent on
    // this path.
    for (const char byte : response.body) {
      if (m_stopping || !sendAll(connection, std::string(1, byte))) {
        return;
      }
      std::this_thread::sleep_for(response.trickleInterval);
    }
  }

  // For "GET /a b HTTP/1.1" the method is "GET" and the target is "/a b", the text between the
  // first and last space.
  static Request readRequest(const std::string& head) {
    Request request;
    std::size_t start = 0;
    bool first = true;
    // The condition lets the last line, which has no CRLF, be read; start then passes the end and
    // the loop stops.
    while (start <= head.size()) {
      std::size_t end = head.find("\r\n", start);
      if (end == std::string::npos) {
        end = head.size();
      }
      const std::string line = head.substr(start, end - start);
      if (first) {
        const std::size_t space = line.find(' ');
        request.method = line.substr(0, space);
        request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
        first = false;
      } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
        // Leading spaces of a value are skipped, and a value of only spaces becomes empty.
        const std::size_t value = line.find_first_not_of(' ', colon + 1);
        request.headers.emplace_back(line.substr(0, colon),
                                     value == std::string::npos ? "" : line.substr(value));
      }
      start = end + 2;
    }
    return request;
  }

  // MSG_NOSIGNAL turns a write to a closed client into an error return, and false lets answer drop
  // the connection.
  static bool sendAll(int connection, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t wrote =
          ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) {
        return false;
      }
      sent += static_cast<std::size_t>(wrote);
    }
    return true;
  }

  Handler m_handler;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  mutable std::mutex m_mutex;
  std::vector<Request> m_requests;
  std::thread m_thread;
};

// A port on 127.0.0.1 on which nothing listens.
inline std::uint16_t closedLoopbackPort() {
  // Binding port 0 gets a free port from the kernel; the probe never listens and is closed before
  // the number is returned.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

}  // namespace velmora::testing
