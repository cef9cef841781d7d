/*
 * Implements ContinueSocket by keeping all connection state in a ContinueSocketState that each
 * pending asynchronous operation keeps alive through shared_from_this. Library reads pass through
 * follow, which feeds the same bytes to an http_parser; a head asking for 100-continue with a body
 * pauses the parser, and the bytes from its last one onward wait in held. The next library read
 * runs the judge, then either queues the interim answer and hands out the held bytes, or queues
 * the refusal, shuts down sending and drains the client. Library writes and the socket's own
 * writes wait for each other through two flags and two queues.
 */
#include "web/http/continue_socket.h"

#include <http_parser.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <deque>
#include <string_view>

namespace velmora {

namespace asio = restinio::asio_ns;

namespace {

// Written as a separate own write once the judge lets a head through; the library's final answer
// to that request follows it on the same connection.
constexpr std::string_view CONTINUE_ANSWER = "HTTP/1.1 100 Continue\r\n\r\n";

// Strips only spaces and tabs, so a value such as " 100-continue\t" still matches.
std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Any Expect field, compared without regard to case, counts; other Expect values leave the head
// unjudged.
bool asksToContinue(const NameValueList& headers) {
  return std::any_of(headers.begin(), headers.end(), [](const auto& field) {
    return equalsIgnoringCase(field.first, "Expect") &&
           equalsIgnoringCase(trimmedBlanks(field.second), "100-continue");
  });
}

// What a piece of input gave: the bytes the library may have now, and the bytes followed.
struct Followed {
  std::size_t deliverable;
  std::size_t parsed;
};

// Our own bytes on the connection, and the read of the library to end once they are out.
struct OwnWrite {
  std::string bytes;
  SocketIoHandler abortAfterwards;
};

}  // namespace

struct ContinueSocketState : std::enable_shared_from_this<ContinueSocketState> {
  ContinueSocketState(asio::io_context& io, std::shared_ptr<const ContinueJudge> headJudge)
      : socket(io), judge(std::move(headJudge)) {
    http_parser_init(&parser, HTTP_REQUEST);
    // The static callbacks reach this object only through parser.data; the state is created by
    // make_shared in the ContinueSocket constructor, so its address stays fixed while the parser
    // uses it.
    parser.data = this;
  }

  static ContinueSocketState& of(http_parser* parser) {
    return *static_cast<ContinueSocketState*>(parser->data);
  }

  static const http_parser_settings& parserSettings() {
    // One callback table built once and shared by every connection; the lambdas capture nothing
    // and find their connection through of(parser).
    static const http_parser_settings settings = [] {
      http_parser_settings callbacks;
      http_parser_settings_init(&callbacks);
      // Each request on a kept-alive connection starts with a fresh head; lastWasValue true makes
      // the first field name open a new pair.
      callbacks.on_message_begin = [](http_parser* parser) {
        ContinueSocketState& state = of(parser);
        state.head = {};
        state.inHead = true;
        state.lastWasValue = true;
        return 0;
      };
      callbacks.on_url = [](http_parser* parser, const char* at, std::size_t length) {
        of(parser).head.target.append(at, length);
        return 0;
      };
      callbacks.on_header_field = [](http_parser* parser, const char* at, std::size_t length) {
        of(parser).addFieldName(std::string_view(at, length));
        return 0;
      };
      callbacks.on_header_value = [](http_parser* parser, const char* at, std::size_t length) {
        of(parser).addFieldValue(std::string_view(at, length));
        return 0;
      };
      callbacks.on_headers_complete = [](http_parser* parser) {
        of(parser).headComplete(parser);
        return 0;
      };
      return callbacks;
    }();
    return settings;
  }

  // http_parser may report one field name in several calls when it is split across reads, so a
  // name after a value opens a new pair and a name after a name extends the last one. Fields that
  // arrive after the head are ignored because inHead is false by then.
  void addFieldName(std::string_view text) {
    if (!inHead) {
      return;
    }
    if (lastWasValue) {
      head.headers.emplace_back(std::string(text), std::string());
      lastWasValue = false;
    } else {
      head.headers.back().first.append(text);
    }
  }

  void addFieldValue(std::string_view text) {
    // Values also arrive in pieces and are appended to the last pair; the empty check keeps a
    // value from reaching back() on an empty list.
    if (inHead && !head.headers.empty()) {
      head.headers.back().second.append(text);
      lastWasValue = true;
    }
  }

  // A head that asks to continue and has a body stops the parser until it is judged.
  void headComplete(http_parser* parser) {
    inHead = false;
    const bool http11 =
        parser->http_major > 1 || (parser->http_major == 1 && parser->http_minor >= 1);
    const bool chunked = (parser->flags & F_CHUNKED) != 0;
    // http_parser leaves content_length at ULLONG_MAX when no Content-Length was seen; a length of
    // 0 means there is no body to hold back, so neither head is judged.
    const bool hasLength = parser->content_length != ULLONG_MAX && parser->content_length > 0;
    if (!http11 || !(chunked || hasLength) || !asksToContinue(head.headers)) {
      return;
    }
    head.method = http_method_str(static_cast<http_method>(parser->method));
    if (!chunked) {
      head.contentLength = parser->content_length;
    }
    awaitingJudgement = true;
    // Pausing makes http_parser_execute return right after this head, which tells follow where the
    // head ends within the bytes read.
    http_parser_pause(parser, 1);
  }

  // Follows the input; stops after a head to be judged, holding back its last byte.
  Followed follow(const char* data, std::size_t size) {
    if (!following || size == 0) {
      return {size, size};
    }
    const std::size_t parsedBytes = http_parser_execute(&parser, &parserSettings(), data, size);
    // Example: if execute reports 200 of 300 bytes parsed, the result is {199, 200}; the pause is
    // lifted at once so the next execute goes on with the body.
    if (HTTP_PARSER_ERRNO(&parser) == HPE_PAUSED && parsedBytes > 0) {
      http_parser_pause(&parser, 0);
      return {parsedBytes - 1, parsedBytes};
    }
    if (HTTP_PARSER_ERRNO(&parser) != HPE_OK || parser.upgrade) {
      // The library fails or leaves on the same bytes.
      following = false;
      awaitingJudgement = false;
    }
    return {size, size};
  }

  // Follows the held bytes past those already followed.
  void followHeld() {
    // Parsing resumes at held[parsed], while deliverable is counted from the front of held.
    // Example: held of 101 bytes with parsed 1 and no further pause gives deliverable 101 and
    // parsed 101.
    const Followed followed = follow(held.data() + parsed, held.size() - parsed);
    deliverable = parsed + followed.deliverable;
    parsed += followed.parsed;
  }

  void read(asio::mutable_buffer into, SocketIoHandler handler) {
    // Held bytes not yet parsed are parsed before anything is handed out, except while a head
    // waits for judgement; deliverable never exceeds parsed, and parsed never exceeds held.size().
    if (deliverable == 0 && !awaitingJudgement && parsed < held.size()) {
      followHeld();
    }
    if (deliverable > 0) {
      deliverHeld(into, std::move(handler));
    } else if (awaitingJudgement) {
      judgeHead(into, std::move(handler));
    } else {
      socket.async_read_some(asio::buffer(into),
                             [self = shared_from_this(), into, handler = std::move(handler)](
                                 const asio::error_code& error, std::size_t length) mutable {
                               self->afterSocketRead(into, std::move(handler), error, length);
                             });
    }
  }

  void afterSocketRead(asio::mutable_buffer into, SocketIoHandler handler,
                       const asio::error_code& error, std::size_t length) {
    if (error) {
      handler(error, length);
      return;
    }
    // The bytes already sit in the library's buffer, so the first followed.deliverable of them are
    // reported in place and only the rest is copied to held. In the 300-byte example, 101 bytes go
    // to held with parsed 1 and deliverable 0, and the library is told 199.
    const char* data = static_cast<const char*>(into.data());
    const Followed followed = follow(data, length);
    if (followed.deliverable < length) {
      held.assign(data + followed.deliverable, length - followed.deliverable);
      parsed = followed.parsed - followed.deliverable;
      deliverable = 0;
    }
    // When the head's last byte is the first byte of this read, nothing can be reported, so the
    // judgement runs now with the same read still pending.
    if (followed.deliverable > 0 || !awaitingJudgement) {
      handler(error, followed.deliverable);
      return;
    }
    // The library has read everything before the head's last byte.
    judgeHead(into, std::move(handler));
  }

  // Copies at most into.size() bytes from the front of held and lowers both counters by that
  // amount; the handler is posted, never called inside the library's own read call.
  void deliverHeld(asio::mutable_buffer into, SocketIoHandler handler) {
    const std::size_t count = std::min(deliverable, into.size());
    std::memcpy(into.data(), held.data(), count);
    held.erase(0, count);
    deliverable -= count;
    parsed -= count;
    asio::post(socket.get_executor(),
               [handler = std::move(handler), count] { handler(asio::error_code(), count); });
  }

  // A refusal does not complete the library's pending read now: its handler travels with the
  // refusal and learns of an abort only after the answer is written and the client has closed.
  // Otherwise the interim answer is queued before the held head is handed out.
  void judgeHead(asio::mutable_buffer into, SocketIoHandler handler) {
    awaitingJudgement = false;
    std::optional<std::string> refusal;
    try {
      refusal = (*judge)(head);
    } catch (...) {
      // A head that cannot be judged goes on; its request is answered in full.
    }
    if (refusal) {
      following = false;
      held.clear();
      deliverable = 0;
      parsed = 0;
      queueOwnWrite({std::move(*refusal), std::move(handler)});
      return;
    }
    queueOwnWrite({std::string(CONTINUE_ANSWER), nullptr});
    followHeld();
    deliverHeld(into, std::move(handler));
  }

  void writeLibraryPart(std::vector<asio::const_buffer> parts, SocketIoHandler handler) {
    // A library write waits as a closure while an own write is on the wire and starts directly
    // otherwise. The handler runs before startOwnWriteWhenFree, so a multi-part answer can begin
    // its next part first and a queued own write cannot land between its parts.
    auto start = [self = shared_from_this(), parts = std::move(parts),
                  handler = std::move(handler)]() mutable {
      self->libraryWriteActive = true;
      self->socket.async_write_some(
          parts, [self, handler = std::move(handler)](const asio::error_code& error,
                                                      std::size_t length) mutable {
            self->libraryWriteActive = false;
            // The library's next part of the same answer starts from within the handler.
            handler(error, length);
            self->startOwnWriteWhenFree();
          });
    };
    if (ownWriteActive) {
      heldLibraryWrites.push_back(std::move(start));
    } else {
      start();
    }
  }

  void queueOwnWrite(OwnWrite write) {
    ownWrites.push_back(std::move(write));
    startOwnWriteWhenFree();
  }

  void startOwnWriteWhenFree() {
    if (libraryWriteActive || ownWriteActive || ownWrites.empty()) {
      return;
    }
    ownWriteActive = true;
    // The OwnWrite moves to the heap and the completion lambda shares it, so the bytes given to
    // async_write stay alive until the whole write ends.
    auto write = std::make_shared<OwnWrite>(std::move(ownWrites.front()));
    ownWrites.pop_front();
    asio::async_write(
        socket, asio::buffer(write->bytes),
        [self = shared_from_this(), write](const asio::error_code& error, std::size_t) {
          self->afterOwnWrite(*write, error);
        });
  }

  void afterOwnWrite(OwnWrite& write, const asio::error_code& error) {
    ownWriteActive = false;
    if (write.abortAfterwards) {
      closeAfterRefusal(std::move(write.abortAfterwards), error);
    }
    // A library write held during an own write is started ahead of any further own writes.
    if (!heldLibraryWrites.empty()) {
      std::function<void()> start = std::move(heldLibraryWrites.front());
      heldLibraryWrites.pop_front();
      start();
      return;
    }
    startOwnWriteWhenFree();
  }

  // Sends no more, reads what the client still sends until it closes, then ends the
  // library's read.
  void closeAfterRefusal(SocketIoHandler abortRead, const asio::error_code& writeError) {
    // If the refusal could not be written, the library's read ends at once; otherwise shutting
    // down the send side tells the client nothing more is coming, and any shutdown error is
    // ignored.
    if (writeError) {
      abortRead(asio::error::operation_aborted, 0);
      return;
    }
    asio::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    drain(std::move(abortRead));
  }

  // Discards everything read until any error, end of stream included, then reports
  // operation_aborted to the library's read whatever the real error was.
  void drain(SocketIoHandler abortRead) {
    socket.async_read_some(asio::buffer(drainBuffer),
                           [self = shared_from_this(), abortRead = std::move(abortRead)](
                               const asio::error_code& error, std::size_t) mutable {
                             if (error) {
                               abortRead(asio::error::operation_aborted, 0);
                             } else {
                               self->drain(std::move(abortRead));
                             }
                           });
  }

  asio::ip::tcp::socket socket;
  std::shared_ptr<const ContinueJudge> judge;

  http_parser parser;
  // False once the input is no longer followed (a parse error, an upgrade, a refusal).
  bool following = true;
  ContinueRequestHead head;
  bool inHead = false;
  // Tells addFieldName whether the next name piece starts a new field or continues the last one.
  bool lastWasValue = true;
  bool awaitingJudgement = false;

  // Bytes read that the library has not had yet: the first `deliverable` may go to it now,
  // the first `parsed` have been followed.
  std::string held;
  std::size_t deliverable = 0;
  std::size_t parsed = 0;

  bool libraryWriteActive = false;
  bool ownWriteActive = false;
  std::deque<OwnWrite> ownWrites;
  std::deque<std::function<void()>> heldLibraryWrites;
  std::array<char, 16384> drainBuffer{};
};

ContinueSocket::ContinueSocket(asio::io_context& io, std::shared_ptr<const ContinueJudge> judge)
    : m_state(std::make_shared<ContinueSocketState>(io, std::move(judge))) {}

ContinueSocket::~ContinueSocket() {
  // A moved-from ContinueSocket has a null m_state, hence the check; the error_code overload keeps
  // the destructor from throwing.
  if (m_state) {
    asio::error_code ignored;
    m_state->socket.close(ignored);
  }
}

// These members act directly on the TCP socket and bypass the held bytes and the write queues.
asio::ip::tcp::socket& ContinueSocket::lowest_layer() {
  return m_state->socket;
}

const asio::ip::tcp::socket& ContinueSocket::lowest_layer() const {
  return m_state->socket;
}

ContinueSocket::executor_type ContinueSocket::get_executor() {
  return m_state->socket.get_executor();
}

bool ContinueSocket::is_open() const {
  return m_state->socket.is_open();
}

void ContinueSocket::cancel(asio::error_code& error) {
  m_state->socket.cancel(error);
}

void ContinueSocket::shutdown(asio::ip::tcp::socket::shutdown_type what, asio::error_code& error) {
  m_state->socket.shutdown(what, error);
}

void ContinueSocket::close() {
  m_state->socket.close();
}

void ContinueSocket::readSome(asio::mutable_buffer into, SocketIoHandler handler) {
  m_state->read(into, std::move(handler));
}

// Every library write goes through the queueing in writeLibraryPart, so it is ordered with the
// socket's own interim and refusal answers.
void ContinueSocket::writeSome(std::vector<asio::const_buffer> parts, SocketIoHandler handler) {
  m_state->writeLibraryPart(std::move(parts), std::move(handler));
}

}  // namespace velmora
