#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class Router;
class SessionStore;

// Listen settings of the HTTP layer.
struct HttpServerSettings {
  std::string bindAddress = "127.0.0.1";
  std::uint16_t port = 8082;
  // Largest request body; a request announcing a larger one is refused before it is read.
  std::uint64_t maxRequestSize = 524288000;
  // Time allowed for reading one whole request, body included, and for a keep-alive
  // connection to send its next one.
  std::chrono::seconds requestReadTimeLimit{600};
  // Time allowed for writing each part of an answer (a body larger than 1 MiB goes out in parts
  // of that size): a client that takes none of its answer for this long is closed, which gives
  // back the answer it held.
  std::chrono::seconds responseWriteTimeLimit{60};
  std::shared_ptr<SessionStore> sessions;
  // Where uploaded file parts are kept while their request runs; emptied when the server is
  // built. The system's temporary folder when empty.
  std::string uploadFolder;
};

// The HTTP server: one event loop on the calling thread. Requests go to the router one at a
// time; an uploaded file part is kept in a temporary file from when a route asks for it until
// its request ends.
class HttpServer {
 public:
  HttpServer(HttpServerSettings settings, const Router& router);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; throws when the address cannot be bound.
  void listen();

  // Reads the HTTP layer's configuration file and command line, lowers privileges when asked
  // to and runs the event loop until an interrupt or termination signal. Returns 0; with
  // "help" or an unknown option it prints the option list and returns without serving.
  int runApplicationLoop(const std::vector<std::string>& arguments);

  // Runs the event loop until an interrupt or termination signal.
  void runEventLoop();

  // Stops listening and closes the connections; does nothing when not listening.
  void stopListening();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace velmora
