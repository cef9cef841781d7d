#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A broker connection that failed: resolution, connection, send, receive or a reply that does
// not fit the protocol.
class IbClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace ibwire {

// The largest payload sent or accepted; longer lengths are refused before any buffer is made.
inline constexpr std::size_t MAX_PAYLOAD_LENGTH = 16 * 1024 * 1024;

// Each field followed by one NUL byte.
std::string joinFields(const std::vector<std::string>& fields);

// Splits at every NUL, empty fields kept; bytes after the last NUL form one more field.
std::vector<std::string> splitFields(std::string_view payload);

// The 4-byte big-endian length prefix.
std::string encodeLength(std::uint32_t length);
std::uint32_t decodeLength(std::string_view bytes);

// ["a", "b"]: the fields in double quotes, separated by a comma and a blank.
std::string fieldListText(const std::vector<std::string>& fields);

// Replaces each %s of `format` by the next value; extra values are dropped and %s without a
// value is kept as it is.
std::string substituteValues(std::string_view format, const std::vector<std::string>& values);

// A value as a log line shows it. Text, most of it received from the gateway, has its control
// characters but tab written as "\xNN", so that none reaches the terminal.
std::string logValueText(std::string_view text);
std::string logValueText(std::int32_t number);
std::string logValueText(const std::vector<std::string>& fields);

}  // namespace ibwire

// A blocking client of a broker gateway's API socket: handshake, API start and account
// summaries, printed as log lines on standard output.
class IbClient {
 public:
  IbClient(std::string host, std::int32_t port, std::int32_t clientId);
  ~IbClient();
  IbClient(const IbClient&) = delete;
  IbClient& operator=(const IbClient&) = delete;

  // Opens a new connection, performs the handshake and waits until the API is ready.
  void connect();
  void reqAccountSummary(std::int32_t reqId, const std::string& groupName, const std::string& tags);
  // Prints the balances of `expectedReqId` until that request's end message.
  void readAccountSummaryUntilEnd(std::int32_t expectedReqId);
  // Closes the connection when there is one.
  void disconnect();

  static void logInfo(std::string_view message);
  template <typename... Values>
  static void logInfo(std::string_view format, const Values&... values) {
    logInfo(ibwire::substituteValues(format, {ibwire::logValueText(values)...}));
  }

 private:
  void openSocket();
  void closeSocket();
  void handshake();
  void startApi();
  void waitForApiReady();
  void sendFields(const std::vector<std::string>& fields);
  std::vector<std::string> readFields();
  void sendRawPacket(std::string_view payload);
  std::string readRawPacket();
  void sendAll(std::string_view data);
  std::string recvExact(std::size_t length);

  std::string m_host;
  std::int32_t m_port;
  std::int32_t m_clientId;
  int m_socket = -1;
  std::int32_t m_serverVersion = 0;
};

}  // namespace velmora
