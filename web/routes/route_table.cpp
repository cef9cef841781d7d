/*
 * Builds the table of interface routes and registers each one with the router. Every row gives a
 * route method's name, its path and how it is bound. registerInterfaceRoutes takes the HTTP method
 * from the name's prefix and wraps the member in a handler that authenticates first where the row
 * requires it and logs failures. It then adds a trailing-slash twin for the route. GET twins
 * redirect to the slashless URL, while other twins run the same handler and head check.
 */
#include "web/routes/route_table.h"

#include <array>
#include <exception>
#include <functional>

#include "platform/log.h"
#include "runtime/workspace_change.h"
#include "web/http/error_pages.h"
#include "web/http/http_message.h"
#include "web/http/http_verbosity.h"
#include "web/http/request_binding.h"
#include "web/http/router.h"
#include "web/routes/core_interface.h"

namespace velmora {
namespace {

using RouteMethod = void (VelmoraCoreInterface::*)(HttpRequest&, HttpResponse&);

// Fields rows call a wrapper that binds form fields itself. Open rows call the member with no
// session check. Authenticated rows run authenticate before the member.
enum class Binding { Fields, Open, Authenticated };

// One route: its method's name, path and binding. Routes with bound fields carry a call.
struct RouteRow {
  std::string_view name;
  std::string_view path;
  Binding binding;
  // Only Open and Authenticated rows set method, and only Fields rows set callWithFields; the
  // other stays null.
  RouteMethod method = nullptr;
  std::function<void(VelmoraCoreInterface&, HttpRequest&, HttpResponse&)> callWithFields = nullptr;
};

void callRegister(VelmoraCoreInterface& interface, HttpRequest& request, HttpResponse& response) {
  // The server folder names become the reserved list handed to the username binding.
  std::vector<std::string> reserved(SERVER_FOLDER_NAMES.begin(), SERVER_FOLDER_NAMES.end());
  const std::string username = bindField(request, {"username", true, "", true, reserved});
  const std::string password = bindField(request, {"password", true, "", false});
  const std::string email = bindField(request, {"email", false, "", false});
  interface.postRegister(username, password, email, request, response);
}

void callLogin(VelmoraCoreInterface& interface, HttpRequest& request, HttpResponse& response) {
  const std::string user = bindField(request, {"user", true, "", true});
  const std::string password = bindField(request, {"password", true, "", false});
  interface.postLogin(user, password, request, response);
}

// Registration follows this row order, giving nineteen rows.
std::vector<RouteRow> routeRows() {
  using I = VelmoraCoreInterface;
  return {
      {"postRegister", "/app/register", Binding::Fields, nullptr, callRegister},
      {"postLogin", "/app/login", Binding::Fields, nullptr, callLogin},
      {"postLogout", "/app/logout", Binding::Authenticated, &I::postLogout},
      {"getSessionStatus", "/app/session_status", Binding::Open, &I::getSessionStatus},
      {"postDeleteUserRuntime", "/app/delete_user_runtime", Binding::Authenticated,
       &I::postDeleteUserRuntime},
      {"postSwitchUserContext", "/app/switch_user_context", Binding::Authenticated,
       &I::postSwitchUserContext},
      {"postInitialize", "/app/initialize_user_context", Binding::Authenticated,
       &I::postInitialize},
      {"postFetchResearchData", "/app/fetch_research_data", Binding::Authenticated,
       &I::postFetchResearchData},
      {"getDownloadUserContext", "/app/download_user_context", Binding::Authenticated,
       &I::getDownloadUserContext},
      {"postUploadUserContext", "/app/upload_user_context", Binding::Authenticated,
       &I::postUploadUserContext},
      {"getUserContexts", "/app/list_user_contexts", Binding::Authenticated, &I::getUserContexts},
      {"postCreateUserContext", "/app/create_user_context", Binding::Authenticated,
       &I::postCreateUserContext},
      {"postUpdateConfiguration", "/app/update_configuration", Binding::Authenticated,
       &I::postUpdateConfiguration},
      {"getPositions", "/app/positions", Binding::Authenticated, &I::getPositions},
      {"getPortfolio", "/app/portfolio", Binding::Authenticated, &I::getPortfolio},
      {"getCorrelation", "/app/correlation", Binding::Authenticated, &I::getCorrelation},
      {"getConfiguration", "/app/configuration", Binding::Authenticated, &I::getConfiguration},
      {"getWatchlist", "/app/watchlist", Binding::Authenticated, &I::getWatchlist},
      {"getSymbolAnalytics", "/app/symbol_analytics", Binding::Authenticated,
       &I::getSymbolAnalytics},
  };
}

// Runs the route method, logging a failure at debug verbosity before passing it on.
template <typename Call>
void runLogged(std::string_view name, Call&& call) {
  try {
    // The exception is rethrown unchanged, so the router sees the same failure. It is logged here
    // only at debug verbosity.
    call();
  } catch (...) {
    if (httpVerbosityAtLeast(HttpVerbosity::Debug)) {
      logLine("Web handler " + std::string(name) +
              " has thrown: " + describeCurrentException(name));
    }
    throw;
  }
}

RouteHandler bindRoute(const RouteRow& row, VelmoraCoreInterface& interface) {
  // The row is captured by value, but the interface by reference, so the interface must outlive
  // every handler registered with the router.
  return [row, &interface](HttpRequest& request, HttpResponse& response) {
    switch (row.binding) {
      case Binding::Fields:
        runLogged(row.name, [&] { row.callWithFields(interface, request, response); });
        return;
      case Binding::Open:
        runLogged(row.name, [&] { (interface.*row.method)(request, response); });
        return;
      case Binding::Authenticated:
        // authenticate runs outside runLogged, so its failures are not logged here. If it wrote an
        // answer, the route method is skipped.
        interface.authenticate(request, response);
        if (response.written()) {
          return;
        }
        runLogged(row.name, [&] { (interface.*row.method)(request, response); });
        return;
    }
  };
}

// A route that needs a session refuses the body of a request without one.
RouteHandler headCheckOf(const RouteRow& row, VelmoraCoreInterface& interface) {
  // Only Authenticated rows get a head check; Fields and Open rows get null.
  if (row.binding != Binding::Authenticated) {
    return nullptr;
  }
  return [&interface](HttpRequest& request, HttpResponse& response) {
    // The returned session settings are discarded. Only authenticate's throw or written answer has
    // any effect.
    interface.authenticate(request, response);
  };
}

void redirectWithoutTrailingSlash(HttpRequest& request, HttpResponse& response) {
  // Sends a 302 to the same URL without the slash, with a short text body.
  response.setStatus(302);
  response.setHeader("Location", urlWithoutTrailingSlash(request));
  response.setContentType(std::string(DEFAULT_TEXT_CONTENT_TYPE));
  response.write("redirecting...");
}

bool startsWithWordPrefix(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) {
    return false;
  }
  if (name.size() == prefix.size()) {
    return true;
  }
  // A prefix counts only at a word boundary. "getPositions" matches "get" because 'P' is not a
  // lower-case letter, while "settings" does not match "set" because 't' is.
  const char next = name[prefix.size()];
  return next < 'a' || next > 'z';
}

}  // namespace

std::string httpMethodForRouteName(std::string_view name) {
  struct PrefixMethod {
    std::string_view prefix;
    std::string_view method;
  };
  constexpr std::array<PrefixMethod, 12> prefixes{{
      {"get", "GET"},
      {"query", "GET"},
      {"put", "PUT"},
      {"set", "PUT"},
      {"update", "PATCH"},
      {"patch", "PATCH"},
      {"add", "POST"},
      {"create", "POST"},
      {"post", "POST"},
      {"remove", "DELETE"},
      {"erase", "DELETE"},
      {"delete", "DELETE"},
  }};
  for (const PrefixMethod& entry : prefixes) {
    if (startsWithWordPrefix(name, entry.prefix)) {
      return std::string(entry.method);
    }
  }
  // A name matching no prefix, such as "fetchData", falls back to POST.
  return "POST";
}

std::optional<std::string> trailingSlashTwin(std::string_view path) {
  if (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  if (path.empty() || path.ends_with('*')) {
    return std::nullopt;
  }
  return std::string(path) + "/";
}

std::string urlWithoutTrailingSlash(const HttpRequest& request) {
  std::string_view path = request.path();
  if (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  std::string url = "http://" + request.header("Host").value_or("127.0.0.1");
  url.append(path);
  // What follows the path, when it is a query; a "?" inside a fragment starts none.
  const std::string_view rest = std::string_view(request.target()).substr(request.path().size());
  if (rest.starts_with('?')) {
    url.append(rest);
  }
  return url;
}

void registerInterfaceRoutes(Router& router, VelmoraCoreInterface& interface) {
  for (const RouteRow& row : routeRows()) {
    // The HTTP method comes from the route name, so "postUpdateConfiguration" registers as POST,
    // not PATCH.
    const std::string method = httpMethodForRouteName(row.name);
    RouteHandler handler = bindRoute(row, interface);
    RouteHandler headCheck = headCheckOf(row, interface);
    router.add(method, std::string(row.path), std::string(row.name), handler, headCheck);
    if (const std::optional<std::string> twin = trailingSlashTwin(row.path)) {
      if (method == "GET") {
        // GET twins redirect without any head check instead of running the handler.
        router.add(method, *twin, std::string(row.name), redirectWithoutTrailingSlash);
      } else {
        router.add(method, *twin, std::string(row.name), handler, headCheck);
      }
    }
  }
}

}  // namespace velmora
