/*
 * Starts the desktop app's local HTTP server. buildRouter joins the core interface's routes with
 * GET routes for the public folder's files and an /app redirect. serve binds the server to
 * loopback on the interface's port and runs its application loop, and main turns any escaping
 * exception into one error line and exit code 1. The thread count is read from the arguments
 * before the interface is made, because the interface takes it at construction.
 */
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/banner.h"
#include "platform/log.h"
#include "platform/work_pool.h"
#include "runtime/workspace_change.h"
#include "web/http/http_command_line.h"
#include "web/http/http_server.h"
#include "web/http/router.h"
#include "web/http/sessions.h"
#include "web/http/static_files.h"
#include "web/routes/core_interface.h"
#include "web/routes/route_table.h"

namespace {

constexpr const char* PUBLIC_FOLDER = "apps/app_desktop/public";

velmora::Router buildRouter(velmora::VelmoraCoreInterface& interface) {
  velmora::Router router;
  velmora::registerInterfaceRoutes(router, interface);
  router.add("GET", std::string(velmora::ANY_PATH), "static files",
             velmora::staticFileHandler(PUBLIC_FOLDER));
  router.add("GET", "/app", "app redirect", velmora::fixedRedirect(302, "index.html"));
  return router;
}

int serve(const std::vector<std::string>& arguments) {
  // Everything the server creates is its owner's alone.
  ::umask(077);
  // A write past the file-size limit fails with EFBIG, which refuses the one request, rather
  // than ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  std::cout << velmora::App("Velmora Studio", "Aug 23, 2026") << std::flush;
  const velmora::HttpLayerOptions early = velmora::readHttpLayerOptions(arguments);
  // Without a thread count on the command line, one thread per hardware thread.
  velmora::VelmoraCoreInterface interface(early.threads.value_or(velmora::hardwareThreads()));

  velmora::HttpServerSettings settings;
  settings.bindAddress = "127.0.0.1";
  settings.port = interface.Port();
  // 524288000 bytes is 500 × 1048576, so 500 MiB per request.
  settings.maxRequestSize = 524288000;
  settings.sessions = std::make_shared<velmora::SessionStore>();
  settings.uploadFolder = std::string(velmora::UPLOAD_FOLDER);
  const velmora::Router router = buildRouter(interface);

  velmora::HttpServer server(settings, router);
  server.listen();
  try {
    server.runApplicationLoop(arguments);
  } catch (...) {
    server.stopListening();
    throw;
  }
  server.stopListening();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Line-buffered stdout with a 65536-byte (1 << 16) buffer, so each log line goes out as soon as
  // it ends.
  std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
  try {
    return serve(std::vector<std::string>(argv, argv + argc));
  } catch (const std::exception& error) {
    std::fflush(stdout);
    velmora::logErrorLine(error.what());
  } catch (...) {
    std::fflush(stdout);
    velmora::logErrorLine("Unknown error at start-up.");
  }
  return 1;
}
