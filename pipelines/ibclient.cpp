/*
 * Talks to a broker gateway over one blocking TCP socket. Every message is a 4-byte big-endian
 * length followed by NUL-terminated text fields; the ibwire helpers build and take apart that form
 * and render values for the log. connect must come first: it opens the socket, exchanges the
 * version handshake, sends the start message with the client id and reads until message id "9".
 * Only then are reqAccountSummary and readAccountSummaryUntilEnd used, and both go through
 * sendFields and readFields.
 */
#include "pipelines/ibclient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/log.h"
#include "platform/text.h"

namespace velmora {

namespace ibwire {

std::string joinFields(const std::vector<std::string>& fields) {
  std::string payload;
  for (const std::string& field : fields) {
    payload.append(field).push_back('\0');
  }
  return payload;
}

std::vector<std::string> splitFields(std::string_view payload) {
  std::vector<std::string> fields = split(payload, '\0');
  // joinFields ends every field with a NUL, so splitting leaves an empty piece after the last one;
  // that piece is dropped.
  if (fields.back().empty()) {
    fields.pop_back();
  }
  return fields;
}

std::string encodeLength(std::uint32_t length) {
  // The length is written big-endian, so 300 becomes the bytes 0, 0, 1, 44.
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length)};
}

std::uint32_t decodeLength(std::string_view bytes) {
  std::uint32_t length = 0;
  // Only the first four bytes are read, most significant first.
  for (const char byte : bytes.substr(0, 4)) {
    length = (length << 8) | static_cast<unsigned char>(byte);
  }
  return length;
}

std::string fieldListText(const std::vector<std::string>& fields) {
  std::string text = "[";
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (index > 0) {
      text.append(", ");
    }
    text.append("\"").append(fields[index]).append("\"");
  }
  return text.append("]");
}

std::string substituteValues(std::string_view format, const std::vector<std::string>& values) {
  std::string text;
  std::size_t nextValue = 0;
  std::size_t start = 0;
  // The loop stops at the first %s that has no value left. So "a=%s b=%s" with the single value
  // "1" gives "a=1 b=%s".
  for (std::size_t mark = format.find("%s");
       mark != std::string_view::npos && nextValue < values.size();
       mark = format.find("%s", start)) {
    text.append(format.substr(start, mark - start)).append(values[nextValue++]);
    start = mark + 2;
  }
  return text.append(format.substr(start));
}

std::string logValueText(std::string_view text) {
  return escapedControlCharacters(text);
}

std::string logValueText(std::int32_t number) {
  return std::to_string(number);
}

std::string logValueText(const std::vector<std::string>& fields) {
  std::vector<std::string> printable;
  printable.reserve(fields.size());
  for (const std::string& field : fields) {
    printable.push_back(escapedControlCharacters(field));
  }
  return fieldListText(printable);
}

}  // namespace ibwire

namespace {

// ANSI colour escapes that coloured() wraps round log text, ending with RESET.
constexpr std::string_view GREEN = "\x1b[32m";
constexpr std::string_view YELLOW = "\x1b[33m";
constexpr std::string_view CYAN = "\x1b[36m";
constexpr std::string_view RESET = "\x1b[0m";

std::string coloured(std::string_view colour, std::string_view text) {
  return std::string(colour).append(text).append(RESET);
}

addrinfo* resolveIpv4(const std::string& host, std::uint16_t port) {
  // Only IPv4 stream addresses are asked for. The caller must free the returned list.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
  if (status != 0 || addresses == nullptr) {
    throw IbClientError("Cannot resolve host " + host + ": " + ::gai_strerror(status));
  }
  return addresses;
}

}  // namespace

IbClient::IbClient(std::string host, std::int32_t port, std::int32_t clientId)
    : m_host(std::move(host)), m_port(port), m_clientId(clientId) {}

IbClient::~IbClient() {
  closeSocket();
}

void IbClient::logInfo(std::string_view message) {
  logLine(message);
}

void IbClient::connect() {
  logInfo("Opening socket host=%s port=%s clientId=%s", m_host, m_port, m_clientId);
  openSocket();
  logInfo(coloured(GREEN, "\u2714 Connected to socket"));
  handshake();
  startApi();
  waitForApiReady();
  logInfo(coloured(GREEN, "\u2714 IB API session started"));
}

void IbClient::openSocket() {
  const auto port = static_cast<std::uint16_t>(m_port);
  addrinfo* addresses = resolveIpv4(m_host, port);
  // The first address is copied out so the list can be freed before connecting. The old socket is
  // then closed, so a second connect does not leave it open.
  const sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(addresses->ai_addr);
  ::freeaddrinfo(addresses);
  closeSocket();
  m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_socket < 0) {
    throw IbClientError("Cannot create socket");
  }
  // On failure, the new descriptor stays in m_socket until a later closeSocket or the destructor
  // closes it.
  if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw IbClientError("Cannot connect to " + m_host + ":" + std::to_string(port));
  }
}

void IbClient::closeSocket() {
  if (m_socket >= 0) {
    ::close(m_socket);
    m_socket = -1;
  }
}

void IbClient::handshake() {
  // The four bytes "API" and NUL go out without a length prefix. The version text that follows is
  // sent length-prefixed.
  sendAll(std::string_view("API\0", 4));
  sendRawPacket("v100..178");
  const std::vector<std::string> reply = readFields();
  if (reply.size() < 2) {
    throw IbClientError("Invalid IB handshake response");
  }
  // The first reply field is the server version and the second the connection time, which is only
  // logged.
  m_serverVersion = parseInt32(reply[0]);
  logInfo(coloured(GREEN, "\u2714 Handshake complete serverVersion=%s connectionTime=%s"),
          m_serverVersion, reply[1]);
}

void IbClient::startApi() {
  sendFields({"71", "2", std::to_string(m_clientId), ""});
}

void IbClient::waitForApiReady() {
  // Messages with other ids are logged and skipped. The call blocks until id "9" arrives or a read
  // throws.
  for (;;) {
    const std::vector<std::string> fields = readFields();
    if (fields.empty()) {
      continue;
    }
    logInfo(coloured(CYAN, "IB startup message id=%s fields=%s"), fields[0], fields);
    if (fields[0] == "9") {
      logInfo(coloured(GREEN, "\u2714 API ready: nextValidId received"));
      return;
    }
  }
}

void IbClient::reqAccountSummary(std::int32_t reqId, const std::string& groupName,
                                 const std::string& tags) {
  logInfo(coloured(YELLOW, "Requesting account summary [%s]"), tags);
  sendFields({"62", "1", std::to_string(reqId), groupName, tags});
  logInfo(coloured(GREEN, "\u2714 Sent reqAccountSummary reqId=%s group=%s"), reqId, groupName);
}

void IbClient::readAccountSummaryUntilEnd(std::int32_t expectedReqId) {
  for (;;) {
    const std::vector<std::string> fields = readFields();
    if (fields.empty()) {
      continue;
    }
    const std::string& id = fields[0];
    if (id == "63") {
      // A balance message needs seven fields: field 2 is the request id, and fields 3 to 6 are the
      // account, tag, value and currency. Balances for other request ids are passed over without a
      // log line.
      if (fields.size() < 7) {
        logInfo(coloured(YELLOW, "Malformed accountSummary message: %s"), fields);
      } else if (parseInt32(fields[2]) == expectedReqId) {
        logInfo(coloured(GREEN, "BALANCE account=%s tag=%s value=%s currency=%s"), fields[3],
                fields[4], fields[5], fields[6]);
      }
    } else if (id == "64") {
      // Only the end message of the expected request stops the loop. An end message for any other
      // id is ignored.
      if (fields.size() >= 3 && parseInt32(fields[2]) == expectedReqId) {
        logInfo(coloured(GREEN, "\u2714 Account balance validation complete"));
        return;
      }
    } else {
      logInfo(coloured(CYAN, "IB message id=%s fields=%s"), id, fields);
    }
  }
}

void IbClient::disconnect() {
  closeSocket();
  logInfo(coloured(GREEN, "\u2714 Disconnected from IB Gateway"));
}

void IbClient::sendFields(const std::vector<std::string>& fields) {
  sendRawPacket(ibwire::joinFields(fields));
}

std::vector<std::string> IbClient::readFields() {
  return ibwire::splitFields(readRawPacket());
}

void IbClient::sendRawPacket(std::string_view payload) {
  // The limit is checked before the cast to 32 bits, so the length written always matches the
  // payload.
  if (payload.size() > ibwire::MAX_PAYLOAD_LENGTH) {
    throw IbClientError("IB message too long to send: " + std::to_string(payload.size()) +
                        " bytes");
  }
  sendAll(ibwire::encodeLength(static_cast<std::uint32_t>(payload.size())));
  sendAll(payload);
}

std::string IbClient::readRawPacket() {
  const std::uint32_t length = ibwire::decodeLength(recvExact(4));
  // The length is checked before recvExact allocates, so a corrupt length cannot ask for a huge
  // buffer.
  if (length > ibwire::MAX_PAYLOAD_LENGTH) {
    throw IbClientError("IB message length too large: " + std::to_string(length) + " bytes");
  }
  return recvExact(length);
}

void IbClient::sendAll(std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL, a closed peer gives an error return instead of SIGPIPE. send may take
    // only part of the data, and the rest goes in the next pass.
    const ssize_t sent = ::send(m_socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      throw IbClientError("Socket send failed");
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::string IbClient::recvExact(std::size_t length) {
  std::string buffer(length, '\0');
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t received = ::recv(m_socket, buffer.data() + filled, length - filled, 0);
    if (received < 0 && errno == EINTR) {
      continue;
    }
    // Zero means the peer closed the connection before `length` bytes arrived.
    if (received <= 0) {
      throw IbClientError("Socket closed while reading");
    }
    filled += static_cast<std::size_t>(received);
  }
  return buffer;
}

}  // namespace velmora
