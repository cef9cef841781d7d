// The HTTP library is included here, in continue_socket.cpp and, for its multipart helpers, in
// multipart_form.cpp.
#include "web/http/http_server.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <restinio/all.hpp>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/log.h"
#include "web/http/continue_socket.h"
#include "web/http/error_pages.h"
#include "web/http/http_command_line.h"
#include "web/http/http_exchange.h"
#include "web/http/http_verbosity.h"
#include "web/http/multipart_form.h"
#include "web/http/privileges.h"
#include "web/http/router.h"
#include "web/http/url_encoding.h"

namespace velmora {
namespace {

namespace asio = restinio::asio_ns;

// The library's log at the HTTP layer's verbosity; errors are always written.
class HttpLayerLogger {
 public:
  template <typename MessageBuilder>
  void trace(MessageBuilder&& message) {
    write(HttpVerbosity::Trace, message);
  }
  template <typename MessageBuilder>
  void info(MessageBuilder&& message) {
    write(HttpVerbosity::HighFrequency, message);
  }
  template <typename MessageBuilder>
  void warn(MessageBuilder&& message) {
    write(HttpVerbosity::Diagnostic, message);
  }
  template <typename MessageBuilder>
  void error(MessageBuilder&& message) {
    write(HttpVerbosity::Quiet, message);
  }

 private:
  template <typename MessageBuilder>
  void write(HttpVerbosity level, MessageBuilder& message) {
    if (httpVerbosityAtLeast(level)) {
      logLine("[HTTP] " + std::string(message()));
    }
  }
};

using ServerTraits = restinio::traits_t<restinio::asio_timer_manager_t, HttpLayerLogger,
                                        restinio::details::autodetect_request_handler_type,
                                        restinio::noop_strand_t, ContinueSocket>;
using LibraryServer = restinio::http_server_t<ServerTraits>;

// Bodies larger than this are written in parts of this size.
constexpr std::size_t BODY_PART_BYTES = 1 << 20;

std::string contentTypeOf(const restinio::request_t& request) {
  return request.header().get_field_or(restinio::http_field::content_type, std::string());
}

// Form fields and file parts of a multipart body held by the request; malformed parts are
// skipped. File parts are written to `uploadFolder` only when a route asks for them.
void readMultipartBody(std::string_view contentType, HttpRequest& request,
                       const std::string& uploadFolder) {
  for (const MultipartPart& part : readMultipartForm(contentType, request.body())) {
    if (part.fileName) {
      request.addFilePart(part.name, *part.fileName, part.body, uploadFolder);
    } else {
      request.addFormField(part.name, std::string(part.body));
    }
  }
}

// The request takes the library's body over instead of copying it, so a body is held once.
std::unique_ptr<HttpExchange> exchangeFor(const restinio::request_t& libraryRequest,
                                          SessionStore& sessions, const std::string& uploadFolder) {
  NameValueList headers;
  libraryRequest.header().for_each_field([&](const restinio::http_header_field_t& field) {
    headers.emplace_back(field.name(), field.value());
  });
  const std::string contentType = contentTypeOf(libraryRequest);
  // The library hands the request over whole and reads its body no more.
  std::string body = std::move(const_cast<std::string&>(libraryRequest.body()));
  auto exchange = std::make_unique<HttpExchange>(sessions, libraryRequest.header().method().c_str(),
                                                 libraryRequest.header().request_target(),
                                                 std::move(headers), std::move(body));
  if (isMultipartFormType(contentType)) {
    readMultipartBody(contentType, exchange->request(), uploadFolder);
  }
  return exchange;
}

// The exchange of a request that is answered from its target alone: no headers, no body.
std::unique_ptr<HttpExchange> targetOnlyExchangeFor(const restinio::request_t& libraryRequest,
                                                    SessionStore& sessions) {
  return std::make_unique<HttpExchange>(sessions, libraryRequest.header().method().c_str(),
                                        libraryRequest.header().request_target(), NameValueList{},
                                        std::string());
}

// What goes on the wire, taken from a response before its exchange ends.
struct WireResponse {
  int status;
  NameValueList fields;
  // Null for an empty body.
  std::shared_ptr<const std::string> body;
};

WireResponse wireResponseOf(HttpResponse& response) {
  NameValueList fields = responseHeaderFields(response);
  return {response.status(), std::move(fields), response.takeBody()};
}

// One part of a body kept elsewhere, written without copying it.
struct BodyPart {
  std::shared_ptr<const std::string> text;
  std::size_t offset;
  std::size_t length;

  const char* data() const { return text->data() + offset; }
  std::size_t size() const { return length; }
};

using PartsBuilder = restinio::response_builder_t<restinio::user_controlled_output_t>;

// A body going out part by part: the next part is handed over once the one before is
// written, so the write time limit holds for each part.
struct BodyWrite {
  PartsBuilder builder;
  std::shared_ptr<const std::string> body;
  std::size_t sent = 0;
};

void writeNextPart(const std::shared_ptr<BodyWrite>& write) {
  const std::size_t length = std::min(BODY_PART_BYTES, write->body->size() - write->sent);
  write->builder.append_body(
      std::make_shared<const BodyPart>(BodyPart{write->body, write->sent, length}));
  write->sent += length;
  if (write->sent == write->body->size()) {
    write->builder.done();
    return;
  }
  // A failed write ends the chain; the connection is closed and the body given back.
  write->builder.flush([write](const asio::error_code& error) {
    if (!error) {
      writeNextPart(write);
    }
  });
}

// A response of the given output kind with the status and header fields taken from `response`.
template <typename Output>
restinio::response_builder_t<Output> withStatusAndFields(
    const restinio::request_handle_t& libraryRequest, WireResponse& response) {
  const auto status = static_cast<std::uint16_t>(response.status);
  auto builder = libraryRequest->create_response<Output>(restinio::http_status_line_t{
      restinio::http_status_code_t{status}, std::string(reasonPhrase(response.status))});
  for (auto& [name, value] : response.fields) {
    builder.append_header(std::move(name), std::move(value));
  }
  return builder;
}

// A body larger than one part goes out in parts; the head is the same either way.
void sendResponse(const restinio::request_handle_t& libraryRequest, WireResponse response) {
  if (response.body && response.body->size() > BODY_PART_BYTES) {
    auto write = std::make_shared<BodyWrite>(
        BodyWrite{withStatusAndFields<restinio::user_controlled_output_t>(libraryRequest, response),
                  std::move(response.body)});
    write->builder.set_content_length(write->body->size());
    writeNextPart(write);
    return;
  }
  auto builder =
      withStatusAndFields<restinio::restinio_controlled_output_t>(libraryRequest, response);
  if (response.body) {
    builder.set_body(std::move(response.body));
  } else {
    builder.set_body(std::string());
  }
  builder.done();
}

// The whole answer as it goes on the wire, closing the connection.
std::string closingAnswerText(const WireResponse& response) {
  const auto status = static_cast<std::uint16_t>(response.status);
  restinio::http_response_header_t header{restinio::http_status_line_t{
      restinio::http_status_code_t{status}, std::string(reasonPhrase(response.status))}};
  header.connection(restinio::http_connection_header_t::close);
  for (const auto& [name, value] : response.fields) {
    header.add_field(name, value);
  }
  header.content_length(response.body ? response.body->size() : 0);
  std::string text = restinio::impl::create_header_string(header);
  if (response.body) {
    text.append(*response.body);
  }
  return text;
}

void sendInternalErrorPage(const restinio::request_handle_t& libraryRequest) {
  const std::string page =
      errorPageText(500, reasonPhrase(500), describeCurrentException("the HTTP layer"));
  try {
    libraryRequest->create_response(restinio::status_internal_server_error())
        .append_header(restinio::http_field::content_type, std::string(DEFAULT_TEXT_CONTENT_TYPE))
        .set_body(page)
        .done();
  } catch (const std::exception& error) {
    logLine(std::string("[HTTP] Cannot answer a failed request: ") + error.what());
  }
}

// Creates the folder of uploaded parts, or removes what a server that was stopped short left
// in it.
void emptyUploadFolder(const std::string& folder) {
  createOwnerOnlyFolders(folder);
  std::error_code error;
  for (auto entry = std::filesystem::directory_iterator(folder, error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    std::error_code ignored;
    std::filesystem::remove_all(entry->path(), ignored);
  }
  if (error) {
    throw FileError("Cannot read the upload folder '" + folder + "': " + error.message());
  }
}

}  // namespace

struct HttpServer::State {
  State(HttpServerSettings serverSettings, const Router& requestRouter)
      : settings(std::move(serverSettings)), router(requestRouter) {}

  // Runs the router on the request. A target that the routes may not see gets the 404 page
  // before its body is read.
  restinio::request_handling_status_t serve(const restinio::request_handle_t& libraryRequest) {
    try {
      const bool routable = isRoutableTarget(libraryRequest->header().request_target());
      std::unique_ptr<HttpExchange> exchange =
          routable ? exchangeFor(*libraryRequest, *settings.sessions, settings.uploadFolder)
                   : targetOnlyExchangeFor(*libraryRequest, *settings.sessions);
      if (routable) {
        router.dispatch(exchange->request(), exchange->response());
      } else {
        Router::answerNotFound(exchange->request(), exchange->response());
      }
      WireResponse response = wireResponseOf(exchange->response());
      // Ends the request first, so its temporary files are gone once the answer is out.
      exchange.reset();
      sendResponse(libraryRequest, std::move(response));
    } catch (...) {
      sendInternalErrorPage(libraryRequest);
    }
    return restinio::request_accepted();
  }

  // The final answer to a head that waits to send its body when the body may not come: a body
  // over the size limit, a target the routes may not see, or one they refuse from its head.
  std::optional<std::string> refusalOfHead(const ContinueRequestHead& head) {
    std::unique_ptr<HttpExchange> exchange;
    if (!isRoutableTarget(head.target)) {
      exchange = std::make_unique<HttpExchange>(*settings.sessions, head.method, head.target,
                                                NameValueList{}, std::string());
      Router::answerNotFound(exchange->request(), exchange->response());
    } else {
      exchange = std::make_unique<HttpExchange>(*settings.sessions, head.method, head.target,
                                                head.headers, std::string());
      if (head.contentLength && *head.contentLength > settings.maxRequestSize) {
        writeErrorPage(
            exchange->response(), 413,
            "Request bodies are limited to " + std::to_string(settings.maxRequestSize) + " bytes.");
      } else if (router.admitsHead(exchange->request(), exchange->response())) {
        return std::nullopt;
      }
    }
    return closingAnswerText(wireResponseOf(exchange->response()));
  }

  std::unique_ptr<LibraryServer> buildServer() {
    restinio::server_settings_t<ServerTraits> serverSettings;
    serverSettings.address(settings.bindAddress)
        .port(settings.port)
        .buffer_size(64 * 1024)
        // With one request at a time the library restarts its parser once the answer is
        // written, losing the start of a next request that it had read meanwhile.
        .max_pipelined_requests(2)
        .read_next_http_message_timelimit(settings.requestReadTimeLimit)
        .write_http_response_timelimit(settings.responseWriteTimeLimit)
        .incoming_http_msg_limits(
            restinio::incoming_http_msg_limits_t{}
                .max_body_size(settings.maxRequestSize)
                // A longer target closes the connection while it is being read.
                .max_url_size(MAX_REQUEST_TARGET_LENGTH))
        .socket_options_setter([](restinio::socket_options_t& socket) {
          socket.set_option(asio::ip::tcp::no_delay{true});
        })
        .acceptor_post_bind_hook([this](asio::ip::tcp::acceptor& acceptor) {
          boundPort = acceptor.local_endpoint().port();
        })
        .request_handler(
            [this](const restinio::request_handle_t& request) { return serve(request); })
        .continue_judge([this](const ContinueRequestHead& head) { return refusalOfHead(head); });
    return std::make_unique<LibraryServer>(restinio::external_io_context(io),
                                           std::move(serverSettings));
  }

  HttpServerSettings settings;
  const Router& router;
  asio::io_context io;
  std::unique_ptr<LibraryServer> server;
  std::uint16_t boundPort = 0;
  bool listening = false;
};

HttpServer::HttpServer(HttpServerSettings settings, const Router& router)
    : m_state(std::make_unique<State>(std::move(settings), router)) {
  if (!m_state->settings.sessions) {
    m_state->settings.sessions = std::make_shared<SessionStore>();
  }
  if (!m_state->settings.uploadFolder.empty()) {
    emptyUploadFolder(m_state->settings.uploadFolder);
  }
}

HttpServer::~HttpServer() {
  stopListening();
}

void HttpServer::listen() {
  if (m_state->listening) {
    return;
  }
  m_state->server = m_state->buildServer();
  try {
    m_state->server->open_sync();
  } catch (const std::exception& error) {
    throw std::runtime_error("Cannot listen on " + m_state->settings.bindAddress + ":" +
                             std::to_string(m_state->settings.port) + ": " + error.what());
  }
  m_state->listening = true;
  logLine("[HTTP] Listening on http://" + m_state->settings.bindAddress + ":" +
          std::to_string(m_state->boundPort) + "/");
}

int HttpServer::runApplicationLoop(const std::vector<std::string>& arguments) {
  HttpLayerOptions configured;
  if (const std::optional<std::filesystem::path> file = findHttpConfigurationFile()) {
    try {
      configured = readHttpConfiguration(parseJson(readWholeFile(file->string())));
    } catch (const std::exception& error) {
      throw std::runtime_error("Cannot read the HTTP configuration file " + file->string() + ": " +
                               error.what());
    }
  }
  const std::string programName =
      arguments.empty() ? "app" : std::filesystem::path(arguments.front()).filename().string();
  const std::vector<std::string> options(
      arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
  const CommandLineOutcome outcome = parseHttpCommandLine(options, configured);
  if (outcome.problem) {
    logLine(*outcome.problem);
  }
  if (outcome.problem || outcome.options.help) {
    std::fputs(httpOptionList(programName).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  setHttpVerbosity(outcome.options.verbosity);
  if (outcome.options.distHost || outcome.options.distPort) {
    logLine("[HTTP] Registration with a load balancer is not available; disthost \"" +
            outcome.options.distHost.value_or("") + "\" and distport \"" +
            outcome.options.distPort.value_or("") + "\" are ignored.");
  }
  lowerPrivileges(outcome.options.user, outcome.options.group);
  runEventLoop();
  return 0;
}

void HttpServer::runEventLoop() {
  asio::signal_set signals(m_state->io, SIGINT, SIGTERM);
  signals.async_wait([this](const asio::error_code& error, int signal) {
    if (!error) {
      logLine("[HTTP] Stopping on signal " + std::to_string(signal) + ".");
      stopListening();
      m_state->io.stop();
    }
  });
  m_state->io.run();
}

void HttpServer::stopListening() {
  if (m_state->listening) {
    m_state->listening = false;
    m_state->server->close_sync();
  }
}

}  // namespace velmora
