/*
 * Tests the IB wire helpers and IbClient against a FakeGateway, which plays the server side of
 * each connection on its own thread. The wire tests pin how payloads split at NUL bytes, how
 * lengths are framed and how log text is filled in. The client tests drive connect, account
 * summary reading, sending and disconnect, and compare the exact captured stdout. They then call
 * finish(), so a failure inside a gateway script is reported too. Each script must read what the
 * client sends, in order, or it fails by timing out instead of hanging.
 */
#include "pipelines/ibclient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/pipelines/fake_gateway.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/expect_message.h"

namespace velmora {
namespace {

using namespace std::string_literals;
using testing::capturedStdout;
using testing::expectMessage;
using testing::FakeGateway;
using testing::GatewayConnection;
using Fields = std::vector<std::string>;

// Colour prefixes and the reset that the client's log lines are expected to carry; line() wraps
// text in one of them and ends it with a newline.
const std::string GREEN = "\x1b[32m";
const std::string YELLOW = "\x1b[33m";
const std::string CYAN = "\x1b[36m";
const std::string RESET = "\x1b[0m";

std::string line(const std::string& colour, const std::string& text) {
  return colour + text + RESET + "\n";
}

// The first line connect() prints, with no colour. It shows the port and client id as they were
// given, so a port wider than 16 bits appears unreduced.
std::string openingLine(std::uint16_t port, std::int32_t clientId) {
  return "Opening socket host=127.0.0.1 port=" + std::to_string(port) +
         " clientId=" + std::to_string(clientId) + "\n";
}

// The lines a connect prints after the opening line when the gateway answers with
// acceptSession()'s default replies, whose last startup message is id 9.
const std::string SESSION_LINES =
    line(GREEN, "✔ Connected to socket") +
    line(GREEN, "✔ Handshake complete serverVersion=178 connectionTime=20261215 07:30:00 UTC") +
    line(CYAN, R"(IB startup message id=9 fields=["9", "1", "1"])") +
    line(GREEN, "✔ API ready: nextValidId received") + line(GREEN, "✔ IB API session started");

// Fails the test with the gateway's own failure, if any.
void expectGatewayRanThrough(FakeGateway& gateway) {
  // finish() joins the gateway thread, so this also waits for the script to end. Comparing with an
  // empty string puts the script's failure text into the test output.
  EXPECT_EQ(gateway.finish(), "");
}

struct SplitCase {
  std::string payload;
  Fields fields;
};

// Each NUL ends a field, and text after the last NUL forms one more field. So a trailing NUL adds
// no empty field, an empty payload gives no fields and a lone NUL gives one empty field.
TEST(IbWireTest, SplitsPayloadAtEveryNul) {
  const std::vector<SplitCase> cases = {
      {"9\0"s
       "1\0"s
       "42\0"s,
       {"9", "1", "42"}},
      {"a\0\0b"s, {"a", "", "b"}},
      {"abc", {"abc"}},
      {"", {}},
      {"\0"s, {""}},
      {"\0\0"s, {"", ""}},
      {"a\0"s
       "b\0\0"s,
       {"a", "b", ""}},
      {"\0x"s, {"", "x"}},
  };
  for (const SplitCase& testCase : cases) {
    EXPECT_EQ(ibwire::splitFields(testCase.payload), testCase.fields)
        << "payload of " << testCase.payload.size() << " bytes";
  }
}

TEST(IbWireTest, JoinedFieldsSplitBackWhenTheLastIsNotEmpty) {
  // joinFields ends every field with a NUL, so an empty last field shows as two NULs in a row, and
  // no fields give an empty payload.
  EXPECT_EQ(ibwire::joinFields({"71", "2", "7", ""}),
            "71\0"s
            "2\0"s
            "7\0"s
            "\0"s);
  EXPECT_EQ(ibwire::joinFields({}), "");
  const Fields fields = {"63", "", "x y", "1.5"};
  // A list whose last field is not empty comes back unchanged after a join and a split.
  EXPECT_EQ(ibwire::splitFields(ibwire::joinFields(fields)), fields);
}

TEST(IbWireTest, LengthIsFourBytesBigEndian) {
  // Most significant byte first: 8 becomes three zero bytes followed by 8, and 0x01020304 keeps
  // its byte order on the wire.
  EXPECT_EQ(ibwire::encodeLength(8), "\0\0\0\x08"s);
  EXPECT_EQ(ibwire::encodeLength(0x01020304), "\x01\x02\x03\x04"s);
  // The round trips cover zero, the top bit set and the largest 32-bit value.
  for (const std::uint32_t length : {0u, 8u, 0x00FF00FFu, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(ibwire::decodeLength(ibwire::encodeLength(length)), length);
  }
}

struct FormatCase {
  std::string format;
  Fields values;
  std::string text;
};

// Placeholders are filled left to right. A value is not scanned again, so a value of %s stays
// literal. Surplus values are dropped, a placeholder with no value left stays as %s, and other %
// sequences are left untouched.
TEST(IbWireTest, SubstitutesEachPlaceholderWithTheNextValue) {
  const std::vector<FormatCase> cases = {
      {"id=%s fields=%s", {"9", "[]"}, "id=9 fields=[]"},
      {"%s%s", {"a", "b"}, "ab"},
      {"no placeholder", {"x"}, "no placeholder"},
      {"left %s and %s", {"one"}, "left one and %s"},
      {"value=%s", {"%s"}, "value=%s"},
      {"100%d %s", {"x"}, "100%d x"},
  };
  for (const FormatCase& testCase : cases) {
    EXPECT_EQ(ibwire::substituteValues(testCase.format, testCase.values), testCase.text)
        << testCase.format;
  }
}

TEST(IbWireTest, LogsTextIntegersAndFieldListsOnOneLine) {
  const std::string output = capturedStdout([] {
    // One call mixes strings, a field list and integers. Lists print as quoted, comma-separated
    // items in brackets, integers print in decimal with their sign, and each call ends with
    // exactly one newline.
    IbClient::logInfo("id=%s fields=%s n=%s m=%s", "9"s, Fields{"9", "", "x"}, 42, -7);
    IbClient::logInfo("empty=%s", Fields{});
    IbClient::logInfo("kept %s as it is");
  });
  EXPECT_EQ(output, "id=9 fields=[\"9\", \"\", \"x\"] n=42 m=-7\nempty=[]\nkept %s as it is\n");
}

TEST(IbClientTest, ConnectSendsPreambleVersionAndStartApiThenWaitsForNextValidId) {
  std::string preamble, versionLength, version, startLength, startPayload;
  // The script reads raw bytes, so the framing itself is checked. It then sends startup messages
  // before id 9; connect() must log each of them and return only once id 9 arrives.
  FakeGateway gateway([&](GatewayConnection& peer) {
    preamble = peer.readExactly(4);
    versionLength = peer.readExactly(4);
    version = peer.readExactly(ibwire::decodeLength(versionLength));
    peer.sendFields({"178", "20261215 07:30:00 UTC"});
    startLength = peer.readExactly(4);
    startPayload = peer.readExactly(ibwire::decodeLength(startLength));
    peer.sendFields({"15", "1", "DU1234567"});
    // An empty packet during startup is expected to produce no log line.
    peer.sendPacket("");
    peer.sendFields({"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""});
    peer.sendFields({"9", "1", "42"});
    // Fails the script unless disconnect() closes the socket within the time limit.
    if (!peer.clientClosed()) {
      throw std::runtime_error("client did not close");
    }
  });
  IbClient client("127.0.0.1", gateway.port(), 7);
  const std::string output = capturedStdout([&] {
    client.connect();
    client.disconnect();
  });
  expectGatewayRanThrough(gateway);
  EXPECT_EQ(preamble, "API\0"s);
  // The version text has 9 bytes, so its length prefix is three zero bytes followed by 9.
  EXPECT_EQ(versionLength, "\0\0\0\x09"s);
  EXPECT_EQ(version, "v100..178");
  // Three NUL-ended fields of 3, 2 and 2 bytes, plus one empty NUL-ended field, make 8 bytes. The
  // third field is the client id 7 that was passed to the constructor.
  EXPECT_EQ(startLength, "\0\0\0\x08"s);
  EXPECT_EQ(startPayload,
            "71\0"s
            "2\0"s
            "7\0"s
            "\0"s);
  EXPECT_EQ(
      output,
      openingLine(gateway.port(), 7) + line(GREEN, "✔ Connected to socket") +
          line(GREEN,
               "✔ Handshake complete serverVersion=178 connectionTime=20261215 07:30:00 UTC") +
          line(CYAN, R"(IB startup message id=15 fields=["15", "1", "DU1234567"])") +
          line(CYAN, R"(IB startup message id=4 fields=["4", "2", "-1", "2104", )"
                     R"("Market data farm connection is OK:usfarm", ""])") +
          line(CYAN, R"(IB startup message id=9 fields=["9", "1", "42"])") +
          line(GREEN, "✔ API ready: nextValidId received") +
          line(GREEN, "✔ IB API session started") + line(GREEN, "✔ Disconnected from IB Gateway"));
}

TEST(IbClientTest, ResolvesAHostNameAndUsesThePortsLow16Bits) {
  FakeGateway gateway([](GatewayConnection& peer) { peer.acceptSession(); });
  // Adding 65536 leaves the low 16 bits unchanged, so the client must still reach the gateway
  // while its log shows the wider number.
  const std::int32_t widePort = gateway.port() + 65536;
  // The host name must be resolved to reach the listener on the loopback interface.
  IbClient client("localhost", widePort, 3);
  const std::string output = capturedStdout([&] { client.connect(); });
  expectGatewayRanThrough(gateway);
  EXPECT_EQ(output, "Opening socket host=localhost port=" + std::to_string(widePort) +
                        " clientId=3\n" + SESSION_LINES);
}

TEST(IbClientTest, RefusedConnectionThrows) {
  // The probe binds an ephemeral loopback port without listening and then closes it, so nothing
  // accepts there. connect() must throw with the host and port in its message.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::uint16_t port = ntohs(address.sin_port);
  ::close(probe);
  IbClient client("127.0.0.1", port, 1);
  capturedStdout([&] {
    expectMessage([&] { client.connect(); }, "Cannot connect to 127.0.0.1:" + std::to_string(port));
  });
}

struct HandshakeCase {
  std::string name;
  Fields reply;
  std::string message;
};

TEST(IbClientTest, HandshakeReplyWithoutVersionAndTimeThrows) {
  const std::vector<HandshakeCase> cases = {
      {"one field", {"178"}, "Invalid IB handshake response"},
      {"no field", {}, "Invalid IB handshake response"},
      {"version not a number", {"v178", "now"}, "Cannot convert \"v178\" to 32-bit integer"},
  };
  for (const HandshakeCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The script stops after its reply and closes, so connect() fails on the handshake itself.
    // Only the opening and connected lines may appear before the throw.
    FakeGateway gateway([&](GatewayConnection& peer) {
      peer.readExactly(4);
      peer.readPacket();
      peer.sendFields(testCase.reply);
    });
    IbClient client("127.0.0.1", gateway.port(), 1);
    const std::string output =
        capturedStdout([&] { expectMessage([&] { client.connect(); }, testCase.message); });
    expectGatewayRanThrough(gateway);
    EXPECT_EQ(output, openingLine(gateway.port(), 1) + line(GREEN, "✔ Connected to socket"));
  }
}

// Text from the gateway must not reach the terminal raw. ESC, CR, LF, DEL, bytes such as 0xff and
// a two-byte encoded control character are expected as \xNN escapes. A tab stays as it is, and
// valid multibyte text stays readable.
TEST(IbClientTest, ControlCharactersFromTheGatewayArePrintedEscaped) {
  FakeGateway gateway([&](GatewayConnection& peer) {
    peer.acceptSession();
    // The account summary request is read and ignored; only the replies matter here.
    peer.readFields();
    peer.sendFields({"63", "1", "7", "DU1\x1b[2J", "Net\tLiq", "1\r\n2", "US\x7f\xc2\x9b\xff"});
    peer.sendFields({"4", "\x1b]0;title\x07", "é ✔"});
    peer.sendFields({"64", "1", "7"});
    if (!peer.clientClosed()) {
      throw std::runtime_error("client did not close");
    }
  });
  IbClient client("127.0.0.1", gateway.port(), 1);
  // The connect output is captured separately and discarded, so the next capture holds only the
  // summary lines.
  capturedStdout([&] { client.connect(); });
  const std::string output = capturedStdout([&] {
    client.reqAccountSummary(7, "All", "NetLiquidation");
    client.readAccountSummaryUntilEnd(7);
    client.disconnect();
  });
  expectGatewayRanThrough(gateway);
  const std::string balance = line(GREEN, R"(BALANCE account=DU1\x1b[2J tag=Net)"
                                          "\t"
                                          R"(Liq value=1\x0d\x0a2 )"
                                          R"(currency=US\x7f\xc2\x9b\xff)");
  EXPECT_NE(output.find(balance), std::string::npos) << output;
  EXPECT_NE(output.find(line(CYAN, R"(IB message id=4 fields=["4", "\x1b]0;title\x07", "é ✔"])")),
            std::string::npos)
      << output;
}

TEST(IbClientTest, AccountSummaryPrintsOnlyTheExpectedRequestUntilItsEnd) {
  Fields request;
  FakeGateway gateway([&](GatewayConnection& peer) {
    peer.acceptSession();
    request = peer.readFields();
    peer.sendFields({"63", "1", "9001", "DU1234567", "NetLiquidation", "100000.25", "USD"});
    // Request id 9002 is not the id being read for, so this row prints nothing.
    peer.sendFields({"63", "1", "9002", "DU7654321", "NetLiquidation", "5.00", "USD"});
    // Too few fields for a balance line: the row is logged as malformed, not thrown.
    peer.sendFields({"63", "1", "9001", "DU1234567"});
    // An end message for another request id does not stop the read.
    peer.sendFields({"64", "1", "9002"});
    // With no request id field, this end is skipped without any conversion, unlike the empty id in
    // the next test, which throws.
    peer.sendFields({"64", "1"});
    // An empty packet prints nothing.
    peer.sendPacket("");
    peer.sendFields({"4", "2", "-1", "2104", "farm OK", ""});
    // An eighth field is tolerated; the first seven still give the balance line.
    peer.sendFields({"63", "1", "9001", "DU1234567", "TotalCashValue", "2500.00", "USD", "x"});
    peer.sendFields({"64", "1", "9001"});
    if (!peer.clientClosed()) {
      throw std::runtime_error("client did not close");
    }
  });
  IbClient client("127.0.0.1", gateway.port(), 1);
  capturedStdout([&] { client.connect(); });
  const std::string output = capturedStdout([&] {
    client.reqAccountSummary(9001, "All", "NetLiquidation,TotalCashValue");
    client.readAccountSummaryUntilEnd(9001);
    client.disconnect();
  });
  expectGatewayRanThrough(gateway);
  // The request is message 62 with version 1, the request id, the group, and the whole tag list as
  // a single field.
  EXPECT_EQ(request, (Fields{"62", "1", "9001", "All", "NetLiquidation,TotalCashValue"}));
  EXPECT_EQ(
      output,
      line(YELLOW, "Requesting account summary [NetLiquidation,TotalCashValue]") +
          line(GREEN, "✔ Sent reqAccountSummary reqId=9001 group=All") +
          line(GREEN, "BALANCE account=DU1234567 tag=NetLiquidation value=100000.25 currency=USD") +
          line(YELLOW, R"(Malformed accountSummary message: ["63", "1", "9001", "DU1234567"])") +
          line(CYAN, R"(IB message id=4 fields=["4", "2", "-1", "2104", "farm OK", ""])") +
          line(GREEN, "BALANCE account=DU1234567 tag=TotalCashValue value=2500.00 currency=USD") +
          line(GREEN, "✔ Account balance validation complete") +
          line(GREEN, "✔ Disconnected from IB Gateway"));
}

TEST(IbClientTest, RequestIdThatIsNotANumberThrows) {
  // The request id field is converted before it is compared with the expected id, so a non-numeric
  // or empty id throws instead of being skipped.
  const std::vector<Fields> messages = {
      {"63", "1", "x1", "DU1234567", "NetLiquidation", "1", "USD"},
      {"64", "1", ""},
  };
  for (const Fields& message : messages) {
    SCOPED_TRACE(message[0]);
    FakeGateway gateway([&](GatewayConnection& peer) {
      peer.acceptSession();
      peer.sendFields(message);
    });
    IbClient client("127.0.0.1", gateway.port(), 1);
    capturedStdout([&] {
      client.connect();
      expectMessage([&] { client.readAccountSummaryUntilEnd(1); },
                    "Cannot convert \"" + message[2] + "\" to 32-bit integer");
    });
    expectGatewayRanThrough(gateway);
  }
}

struct ClosingCase {
  std::string name;
  std::string lastBytes;
};

TEST(IbClientTest, PeerClosingDuringAReadThrows) {
  // The gateway closes in three places: before any length, after two of the four length bytes, and
  // after 3 of the 10 payload bytes the length announces. Each must end in the same error.
  const std::vector<ClosingCase> cases = {
      {"before a message", ""},
      {"inside the length", "\0\0"s},
      {"inside the payload",
       "\0\0\0\x0a"s
       "63\0"s},
  };
  for (const ClosingCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    FakeGateway gateway([&](GatewayConnection& peer) {
      peer.acceptSession();
      peer.send(testCase.lastBytes);
    });
    IbClient client("127.0.0.1", gateway.port(), 1);
    capturedStdout([&] {
      client.connect();
      expectMessage([&] { client.readAccountSummaryUntilEnd(1); }, "Socket closed while reading");
    });
    expectGatewayRanThrough(gateway);
  }
}

TEST(IbClientTest, PeerClosingDuringTheHandshakeThrows) {
  // The script reads the preamble and the version packet, then closes without replying, so
  // connect() fails while waiting for the handshake reply.
  FakeGateway gateway([](GatewayConnection& peer) {
    peer.readExactly(4);
    peer.readPacket();
  });
  IbClient client("127.0.0.1", gateway.port(), 1);
  capturedStdout([&] { expectMessage([&] { client.connect(); }, "Socket closed while reading"); });
  expectGatewayRanThrough(gateway);
}

TEST(IbClientTest, LengthOverTheCapIsRefusedBeforeReadingThePayload) {
  // Length prefixes one over MAX_PAYLOAD_LENGTH, and the largest 32-bit value, must be refused as
  // soon as the four bytes arrive. The gateway sends no payload, so a client that waited for one
  // would make the script time out.
  for (const std::uint32_t length :
       {static_cast<std::uint32_t>(ibwire::MAX_PAYLOAD_LENGTH + 1), 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    FakeGateway gateway([&](GatewayConnection& peer) {
      peer.acceptSession();
      peer.send(ibwire::encodeLength(length));
      if (!peer.clientClosed()) {
        throw std::runtime_error("client did not close");
      }
    });
    std::string output;
    {
      IbClient client("127.0.0.1", gateway.port(), 1);
      output = capturedStdout([&] {
        client.connect();
        expectMessage([&] { client.readAccountSummaryUntilEnd(1); },
                      "IB message length too large: " + std::to_string(length) + " bytes");
      });
    }
    expectGatewayRanThrough(gateway);
    EXPECT_EQ(output, openingLine(gateway.port(), 1) + SESSION_LINES);
  }
}

TEST(IbClientTest, PayloadOverTheCapIsNotSent) {
  Fields nextMessage;
  FakeGateway gateway([&](GatewayConnection& peer) {
    peer.acceptSession();
    nextMessage = peer.readFields();
  });
  IbClient client("127.0.0.1", gateway.port(), 1);
  const std::string group(ibwire::MAX_PAYLOAD_LENGTH, 'G');
  capturedStdout([&] {
    client.connect();
    // Fields 62, 1, 1, the group and T, each followed by a NUL, take 3+2+2+(cap+1)+2 = cap+10
    // bytes, which is over the cap.
    expectMessage([&] { client.reqAccountSummary(1, group, "T"); },
                  "IB message too long to send: " +
                      std::to_string(ibwire::MAX_PAYLOAD_LENGTH + 10) + " bytes");
    // A refused message must leave nothing half-sent: the gateway's next read must be this whole
    // request.
    client.reqAccountSummary(2, "All", "NetLiquidation");
  });
  expectGatewayRanThrough(gateway);
  EXPECT_EQ(nextMessage, (Fields{"62", "1", "2", "All", "NetLiquidation"}));
}

TEST(IbClientTest, SendingToAClosedPeerThrowsInsteadOfRaisingSigpipe) {
  FakeGateway gateway([](GatewayConnection& peer) { peer.acceptSession(); });
  IbClient client("127.0.0.1", gateway.port(), 1);
  capturedStdout([&] { client.connect(); });
  expectGatewayRanThrough(gateway);
  std::string failure;
  capturedStdout([&] {
    // The gateway closes right after the handshake, but an early send can still land in the socket
    // buffer. Sends are therefore retried up to 100 times, 1 ms apart, until one fails. A SIGPIPE
    // would end the test process instead of producing this error.
    for (int attempt = 0; attempt < 100 && failure.empty(); ++attempt) {
      try {
        client.reqAccountSummary(attempt, "All", "NetLiquidation");
      } catch (const IbClientError& error) {
        failure = error.what();
      }
      ::usleep(1000);
    }
  });
  EXPECT_EQ(failure, "Socket send failed");
}

TEST(IbClientTest, DisconnectTwiceAndWithoutConnectionOnlyLogs) {
  FakeGateway gateway([](GatewayConnection& peer) {
    peer.acceptSession();
    if (!peer.clientClosed()) {
      throw std::runtime_error("client did not close");
    }
  });
  // Never connected; its disconnect() must still only log.
  IbClient unused("127.0.0.1", gateway.port(), 2);
  IbClient client("127.0.0.1", gateway.port(), 1);
  capturedStdout([&] { client.connect(); });
  const std::string output = capturedStdout([&] {
    client.disconnect();
    client.disconnect();
    unused.disconnect();
  });
  expectGatewayRanThrough(gateway);
  EXPECT_EQ(output, line(GREEN, "✔ Disconnected from IB Gateway") +
                        line(GREEN, "✔ Disconnected from IB Gateway") +
                        line(GREEN, "✔ Disconnected from IB Gateway"));
}

TEST(IbClientTest, DestroyingTheClientClosesItsSocket) {
  FakeGateway gateway([](GatewayConnection& peer) {
    peer.acceptSession();
    if (!peer.clientClosed()) {
      throw std::runtime_error("client did not close");
    }
  });
  // No disconnect() is called: the client going out of scope inside the capture must close the
  // socket, which the script waits for, and no disconnect line is printed.
  const std::string output = capturedStdout([&] {
    IbClient client("127.0.0.1", gateway.port(), 1);
    client.connect();
  });
  expectGatewayRanThrough(gateway);
  EXPECT_EQ(output, openingLine(gateway.port(), 1) + SESSION_LINES);
}

TEST(IbClientTest, ConnectingAgainClosesThePreviousConnection) {
  int sessions = 0;
  const FakeGateway::Script session = [&](GatewayConnection& peer) {
    peer.acceptSession();
    ++sessions;
    if (!peer.clientClosed()) {
      throw std::runtime_error("client did not close");
    }
  };
  // The gateway serves the two scripts one after the other. The second connect() can only finish
  // its handshake after the first connection has been closed and the first script has returned.
  FakeGateway gateway({session, session});
  IbClient client("127.0.0.1", gateway.port(), 1);
  capturedStdout([&] {
    client.connect();
    client.connect();
    client.disconnect();
  });
  expectGatewayRanThrough(gateway);
  EXPECT_EQ(sessions, 2);
}

}  // namespace
}  // namespace velmora
