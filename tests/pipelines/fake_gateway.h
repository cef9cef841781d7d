#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pipelines/ibclient.h"

namespace velmora::testing {

// The gateway's side of one accepted connection. Every read waits at most the time limit, so
// a client that sends too little makes the script fail instead of hanging.
class GatewayConnection {
 public:
  GatewayConnection(int socket, std::chrono::milliseconds timeLimit)
      : m_socket(socket), m_timeLimit(timeLimit) {}

  std::string readExactly(std::size_t length) {
    const auto deadline = std::chrono::steady_clock::now() + m_timeLimit;
    std::string bytes;
    while (bytes.size() < length) {
      waitReadable(deadline);
      char chunk[4096];
      const std::size_t wanted = std::min(sizeof chunk, length - bytes.size());
      const ssize_t received = ::recv(m_socket, chunk, wanted, 0);
      if (received <= 0) {
        throw std::runtime_error("gateway: client closed after " + std::to_string(bytes.size()) +
                                 " of " + std::to_string(length) + " bytes");
      }
      bytes.append(chunk, static_cast<std::size_t>(received));
    }
    return bytes;
  }

  std::string readPacket() { return readExactly(ibwire::decodeLength(readExactly(4))); }

  std::vector<std::string> readFields() { return ibwire::splitFields(readPacket()); }

  // True when the client closes the connection within the time limit.
  bool clientClosed() {
    const auto deadline = std::chrono::steady_clock::now() + m_timeLimit;
    waitReadable(deadline);
    char byte;
    return ::recv(m_socket, &byte, 1, 0) == 0;
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        throw std::runtime_error("gateway: send failed");
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  void sendPacket(std::string_view payload) {
    send(ibwire::encodeLength(static_cast<std::uint32_t>(payload.size())).append(payload));
  }

  void sendFields(const std::vector<std::string>& fields) {
    sendPacket(ibwire::joinFields(fields));
  }

  // Reads the preamble, the version packet and the start-API packet, answering the handshake.
  void acceptSession(const std::string& serverVersion = "178",
                     const std::string& connectionTime = "20261215 07:30:00 UTC") {
    readExactly(4);
    readPacket();
    sendFields({serverVersion, connectionTime});
    readPacket();
    sendFields({"9", "1", "1"});
  }

 private:
  void waitReadable(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd descriptor{m_socket, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) {
      throw std::runtime_error("gateway: nothing received in time");
    }
  }

  int m_socket;
  std::chrono::milliseconds m_timeLimit;
};

// A broker gateway on 127.0.0.1 with an ephemeral port. On a thread of its own it accepts one
// connection per script, one after the other, runs the script against it and closes it.
class FakeGateway {
 public:
  using Script = std::function<void(GatewayConnection&)>;

  explicit FakeGateway(Script script, std::chrono::milliseconds timeLimit = std::chrono::seconds(5))
      : FakeGateway(std::vector<Script>{std::move(script)}, timeLimit) {}

  explicit FakeGateway(std::vector<Script> scripts,
                       std::chrono::milliseconds timeLimit = std::chrono::seconds(5)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(m_listener, 4) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("gateway: cannot listen");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, scripts = std::move(scripts), timeLimit] {
      for (const Script& script : scripts) {
        if (!serve(script, timeLimit)) {
          return;
        }
      }
    });
  }

  ~FakeGateway() {
    finish();
    ::close(m_listener);
  }

  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  std::uint16_t port() const { return m_port; }

  // Waits for the script; its failure text, empty when it ran through.
  std::string finish() {
    if (m_thread.joinable()) {
      m_thread.join();
    }
    return m_failure;
  }

 private:
  // False, with the failure kept, when the script did not run through.
  bool serve(const Script& script, std::chrono::milliseconds timeLimit) {
    pollfd descriptor{m_listener, POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(timeLimit.count())) <= 0) {
      m_failure = "gateway: no client connected in time";
      return false;
    }
    const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      m_failure = "gateway: accept failed";
      return false;
    }
    GatewayConnection peer(connection, timeLimit);
    try {
      script(peer);
    } catch (const std::exception& error) {
      m_failure = error.what();
    }
    ::close(connection);
    return m_failure.empty();
  }

  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::thread m_thread;
  std::string m_failure;
};

}  // namespace velmora::testing
