#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class HttpRequest;
class HttpResponse;

using RouteHandler = std::function<void(HttpRequest&, HttpResponse&)>;

// One handler for an HTTP method and an exact path, or every path when the path is "*".
struct RouterEntry {
  std::string method;
  std::string path;
  std::string name;
  RouteHandler handler;
  // Run on the head of a request that waits to send its body: writing a response refuses the
  // body. None admits every head.
  RouteHandler headCheck = nullptr;
};

inline constexpr std::string_view ANY_PATH = "*";

// The longest request target that the routes see.
inline constexpr std::size_t MAX_REQUEST_TARGET_LENGTH = 8 * 1024;

// True for a request target that the routes may see: at most MAX_REQUEST_TARGET_LENGTH bytes,
// with a path whose percent-escapes are well formed and decode to valid UTF-8.
bool isRoutableTarget(std::string_view target);

// The handlers in registration order. A request goes to the matching entries in that order
// until one writes a response; when none does, it gets the 404 page.
class Router {
 public:
  void add(std::string method, std::string path, std::string name, RouteHandler handler,
           RouteHandler headCheck = nullptr);
  const std::vector<RouterEntry>& entries() const { return m_entries; }

  static bool matches(const RouterEntry& entry, std::string_view method, std::string_view path);

  void dispatch(HttpRequest& request, HttpResponse& response) const;
  // Runs entry `matched`, known to match, then the later matching entries.
  void dispatchFrom(std::size_t matched, HttpRequest& request, HttpResponse& response) const;
  // Whether a request whose body has not been sent may send it: the first matching entry's
  // head check decides. Otherwise `response` holds the final answer (the 404 page when no
  // entry matches).
  bool admitsHead(HttpRequest& request, HttpResponse& response) const;
  // The answer when no entry wrote anything; a long target shows only in part.
  static void answerNotFound(const HttpRequest& request, HttpResponse& response);

 private:
  // Runs the handler; a failure becomes its error page.
  static void runGuarded(const RouteHandler& handler, std::string_view name, HttpRequest& request,
                         HttpResponse& response);

  std::vector<RouterEntry> m_entries;
};

}  // namespace velmora
