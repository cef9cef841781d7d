#pragma once

// The HTTP library's socket type for the server's connections, included only where the server
// is built (http_server.cpp).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <restinio/all.hpp>
#include <string>
#include <utility>
#include <vector>

#include "web/http/url_encoding.h"

namespace velmora {

// The head of a request that asks "Expect: 100-continue" before sending its body.
struct ContinueRequestHead {
  std::string method;
  std::string target;
  NameValueList headers;
  // None for a chunked body.
  std::optional<std::uint64_t> contentLength;
};

// The whole final answer to a head that may not send its body; none when it may.
using ContinueJudge = std::function<std::optional<std::string>(const ContinueRequestHead&)>;

using SocketIoHandler = std::function<void(const restinio::asio_ns::error_code&, std::size_t)>;

struct ContinueSocketState;

// A TCP socket that answers "Expect: 100-continue" for the connection above it. It follows the
// requests it carries; a head that asks the question is held back from the library by its last
// byte until the library has read all before it, so the library has answered every earlier
// request. Then the judge decides: either "100 Continue" goes out (after any answer still being
// written) and the head goes on, or the judge's final answer goes out, the connection reads
// what the client still sends until it closes, and the library sees its read aborted.
class ContinueSocket {
 public:
  using executor_type = restinio::asio_ns::ip::tcp::socket::executor_type;

  ContinueSocket(restinio::asio_ns::io_context& io, std::shared_ptr<const ContinueJudge> judge);
  ~ContinueSocket();
  ContinueSocket(ContinueSocket&&) noexcept = default;
  ContinueSocket& operator=(ContinueSocket&&) noexcept = default;

  restinio::asio_ns::ip::tcp::socket& lowest_layer();
  const restinio::asio_ns::ip::tcp::socket& lowest_layer() const;
  executor_type get_executor();
  bool is_open() const;
  void cancel(restinio::asio_ns::error_code& error);
  void shutdown(restinio::asio_ns::ip::tcp::socket::shutdown_type what,
                restinio::asio_ns::error_code& error);
  void close();

  template <typename MutableBuffers, typename Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    const restinio::asio_ns::mutable_buffer first =
        *restinio::asio_ns::buffer_sequence_begin(buffers);
    readSome(first, SocketIoHandler(std::forward<Handler>(handler)));
  }

  template <typename ConstBuffers, typename Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    std::vector<restinio::asio_ns::const_buffer> parts(
        restinio::asio_ns::buffer_sequence_begin(buffers),
        restinio::asio_ns::buffer_sequence_end(buffers));
    writeSome(std::move(parts), SocketIoHandler(std::forward<Handler>(handler)));
  }

 private:
  void readSome(restinio::asio_ns::mutable_buffer into, SocketIoHandler handler);
  void writeSome(std::vector<restinio::asio_ns::const_buffer> parts, SocketIoHandler handler);

  std::shared_ptr<ContinueSocketState> m_state;
};

// The library starts reading a connection of this socket at once.
template <typename Connection, typename StartRead, typename Failed>
void prepare_connection_and_start_read(ContinueSocket&, Connection&, StartRead startRead, Failed) {
  startRead();
}

inline restinio::impl::tls_socket_t* make_tls_socket_pointer_for_state_listener(
    ContinueSocket&) noexcept {
  return nullptr;
}

}  // namespace velmora

namespace restinio {

// The judge travels in the server settings to the sockets.
template <typename Settings>
class socket_type_dependent_settings_t<Settings, velmora::ContinueSocket> {
 protected:
  ~socket_type_dependent_settings_t() = default;

 public:
  socket_type_dependent_settings_t() = default;
  socket_type_dependent_settings_t(socket_type_dependent_settings_t&&) = default;

  Settings& continue_judge(velmora::ContinueJudge judge) & {
    m_judge = std::make_shared<const velmora::ContinueJudge>(std::move(judge));
    return static_cast<Settings&>(*this);
  }
  Settings&& continue_judge(velmora::ContinueJudge judge) && {
    return std::move(this->continue_judge(std::move(judge)));
  }
  std::shared_ptr<const velmora::ContinueJudge> shared_continue_judge() const { return m_judge; }

 private:
  std::shared_ptr<const velmora::ContinueJudge> m_judge =
      std::make_shared<const velmora::ContinueJudge>(
          [](const velmora::ContinueRequestHead&) { return std::optional<std::string>(); });
};

namespace impl {

// The sockets waiting for connections, each with the judge.
template <>
class socket_supplier_t<velmora::ContinueSocket> {
 protected:
  template <typename Settings>
  socket_supplier_t(Settings& settings, asio_ns::io_context& io)
      : m_judge(settings.shared_continue_judge()), m_io(io) {
    while (m_sockets.size() < settings.concurrent_accepts_count()) {
      m_sockets.emplace_back(m_io, m_judge);
    }
  }
  virtual ~socket_supplier_t() = default;

  velmora::ContinueSocket& socket(std::size_t index) { return m_sockets.at(index); }

  velmora::ContinueSocket move_socket(std::size_t index) {
    velmora::ContinueSocket fresh(m_io, m_judge);
    std::swap(fresh, m_sockets.at(index));
    return fresh;
  }

  std::size_t concurrent_accept_sockets_count() const { return m_sockets.size(); }

 private:
  std::shared_ptr<const velmora::ContinueJudge> m_judge;
  asio_ns::io_context& m_io;
  std::vector<velmora::ContinueSocket> m_sockets;
};

}  // namespace impl
}  // namespace restinio
