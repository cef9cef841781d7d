#pragma once

#include <utility>

#include "web/http/http_server.h"
#include "web/http/router.h"

namespace velmora::testing {

// Serves `router` on the port of `settings` until an interrupt or termination signal; the body
// of a server child process. Returns its exit status.
inline int serveRouter(const Router& router, HttpServerSettings settings = {}) {
  HttpServer server(std::move(settings), router);
  server.listen();
  server.runEventLoop();
  return 0;
}

}  // namespace velmora::testing
