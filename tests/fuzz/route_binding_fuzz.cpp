// Request-target routing and field binding on arbitrary requests, through the route table as
// the server installs it. The input's first four lines are the method, the request target, the
// Content-Type and the Cookie header; the rest is the body. Every request is answered, only
// with the pages the routes document (no 500); a route method runs exactly for its own method
// and path, with the fields bound as the form, then the query, then the default give them;
// a refused field names the first failing field and its reason, and no route method runs.
// Writes ".cache/" under the working directory.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "tests/fuzz/fuzz_check.h"
#include "web/http/error_pages.h"
#include "web/http/http_exchange.h"
#include "web/http/multipart_form.h"
#include "web/http/request_binding.h"
#include "web/http/router.h"
#include "web/routes/core_interface.h"
#include "web/routes/route_table.h"

namespace {

using velmora::HttpRequest;
using velmora::HttpResponse;
using velmora::fuzz::check;

// The id of the one live session a request may name in its cookie.
constexpr std::string_view LIVE_SESSION = "fuzz-live-session";

// Records the route method that ran and the values it was given.
class RecordingInterface : public velmora::VelmoraCoreInterface {
 public:
  // The bound username, password and email arrive in the order boundFields lists them, so the
  // recorded values compare directly with those of expectedBinding.
  void postRegister(const std::string& username, const std::string& password,
                    const std::string& email, HttpRequest&, HttpResponse& response) override {
    record("postRegister", {username, password, email}, response);
  }
  void postLogin(const std::string& user, const std::string& password, HttpRequest&,
                 HttpResponse& response) override {
    record("postLogin", {user, password}, response);
  }
// Each route method that takes no bound fields records only its name, with no values.
#define VELMORA_RECORDED_ROUTE(NAME)                         \
  void NAME(HttpRequest&, HttpResponse& response) override { \
    record(#NAME, {}, response);                             \
  }
  VELMORA_RECORDED_ROUTE(postLogout)
  VELMORA_RECORDED_ROUTE(getSessionStatus)
  VELMORA_RECORDED_ROUTE(postDeleteUserRuntime)
  VELMORA_RECORDED_ROUTE(postSwitchUserContext)
  VELMORA_RECORDED_ROUTE(postInitialize)
  VELMORA_RECORDED_ROUTE(postFetchResearchData)
  VELMORA_RECORDED_ROUTE(getDownloadUserContext)
  VELMORA_RECORDED_ROUTE(postUploadUserContext)
  VELMORA_RECORDED_ROUTE(getUserContexts)
  VELMORA_RECORDED_ROUTE(postCreateUserContext)
  VELMORA_RECORDED_ROUTE(postUpdateConfiguration)
  VELMORA_RECORDED_ROUTE(getPositions)
  VELMORA_RECORDED_ROUTE(getPortfolio)
  VELMORA_RECORDED_ROUTE(getCorrelation)
  VELMORA_RECORDED_ROUTE(getConfiguration)
  VELMORA_RECORDED_ROUTE(getWatchlist)
  VELMORA_RECORDED_ROUTE(getSymbolAnalytics)
#undef VELMORA_RECORDED_ROUTE

  std::optional<std::string> ran;
  std::vector<std::string> values;

 private:
  // Refuses a second route method for the same request; ran is reset before each input. Writing
  // "recorded" lets checkRouteAnswer see that the route's own answer reached the response.
  void record(std::string name, std::vector<std::string> given, HttpResponse& response) {
    check(!ran, "two route methods ran for one request");
    ran = std::move(name);
    values = std::move(given);
    response.write("recorded");
  }
};

// One session store, interface and router shared by every input; the routes are registered once,
// in the constructor, against the recording interface.
struct Server {
  velmora::SessionStore sessions;
  RecordingInterface interface;
  velmora::Router router;

  Server() {
    sessions.create(std::string(LIVE_SESSION),
                    {{std::string(velmora::SESSION_AUTH_KEY), velmora::SessionSettings{"alice"}}});
    velmora::registerInterfaceRoutes(router, interface);
  }
};

Server& server() {
  // Created on first use and never deleted, so the server stays alive across all inputs and is not
  // destroyed at process exit.
  static Server* const instance = new Server;
  return *instance;
}

struct FuzzRequest {
  std::string method;
  std::string target;
  std::string contentType;
  std::string cookie;
  std::string body;
};

// Takes the first four newline-ended lines as method, target, Content-Type and Cookie, and the
// remainder as body. For "GET\n/login" the method is "GET", the target "/login" and the other
// three fields empty; a carriage return stays part of its line.
FuzzRequest requestOf(std::string_view input) {
  FuzzRequest request;
  for (std::string* line :
       {&request.method, &request.target, &request.contentType, &request.cookie}) {
    const std::size_t end = input.find('\n');
    *line = std::string(input.substr(0, end));
    // Once no newline is left, the whole rest is taken and the input emptied, so every later field
    // is empty.
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  request.body = std::string(input);
  return request;
}

// The exchange as the server builds it: a multipart body becomes form fields (file parts are
// not kept here), any other body stays the request's body.
std::unique_ptr<velmora::HttpExchange> exchangeOf(const FuzzRequest& request) {
  // The fixed Host is the one the trailing-slash redirect check expects in its Location.
  velmora::NameValueList headers{{"Host", "127.0.0.1:8082"}};
  if (!request.contentType.empty()) {
    headers.emplace_back("Content-Type", request.contentType);
  }
  if (!request.cookie.empty()) {
    headers.emplace_back("Cookie", request.cookie);
  }
  // A multipart body is parsed into fields and is not handed to the exchange as raw body.
  const bool multipart = velmora::isMultipartFormType(request.contentType);
  auto exchange =
      std::make_unique<velmora::HttpExchange>(server().sessions, request.method, request.target,
                                              std::move(headers), multipart ? "" : request.body);
  if (multipart) {
    for (const velmora::MultipartPart& part :
         velmora::readMultipartForm(request.contentType, request.body)) {
      // Parts with a file name are dropped, so only plain parts become form fields that the
      // binding can read.
      if (!part.fileName) {
        exchange->request().addFormField(part.name, std::string(part.body));
      }
    }
  }
  return exchange;
}

// A bound field: a required one refuses when absent, and a user-name field must also pass
// userNameProblem.
struct Field {
  std::string_view name;
  bool required;
  bool isUserName;
};

// The bound values of the fields, or the message of the page that refuses the first failing one.
struct Binding {
  std::vector<std::string> values;
  std::optional<std::string> refusal;
};

// Mirrors the binding: each field takes its form value, else its query value, else the empty
// string, and the first refusal ends the list. For register with no username anywhere the message
// is "Error handling field 'username': Missing form field."; an email found in neither place binds
// as "".
Binding expectedBinding(const HttpRequest& request, const std::vector<Field>& fields) {
  Binding binding;
  for (const Field& field : fields) {
    std::optional<std::string> value = request.formValue(field.name);
    if (!value) {
      value = request.queryValue(field.name);
    }
    std::optional<std::string> reason;
    if (!value) {
      if (field.required) {
        reason = "Missing form field.";
      }
    } else if (!velmora::isValidUtf8(*value)) {
      reason = "The value is not valid UTF-8.";
    } else if (field.isUserName) {
      // An empty result accepts the name; any returned reason refuses it.
      reason = velmora::userNameProblem(*value);
    }
    if (reason) {
      binding.refusal = "Error handling field '" + std::string(field.name) + "': " + *reason;
      return binding;
    }
    binding.values.push_back(value.value_or(""));
  }
  return binding;
}

// Called only for postRegister and postLogin, so every other name yields the login fields.
std::vector<Field> boundFields(std::string_view route) {
  if (route == "postRegister") {
    return {{"username", true, true}, {"password", true, false}, {"email", false, false}};
  }
  return {{"user", true, true}, {"password", true, false}};
}

// Both the status and the whole page body must equal the documented error page.
void checkPage(const HttpResponse& response, int status, std::string_view message,
               std::optional<std::string_view> diagnostic = std::nullopt) {
  check(response.status() == status, "another status than the documented one");
  check(response.body() == velmora::errorPageText(status, message, diagnostic),
        "another page than the documented one");
}

void checkNotFound(const HttpRequest& request, const HttpResponse& response) {
  checkPage(response, 404, "Not Found",
            "No routes match path '" + velmora::excerpt(request.target()) + "'");
}

// The answer of the route entry that the request matched first.
void checkRouteAnswer(const velmora::RouterEntry& entry, const HttpRequest& request,
                      const HttpResponse& response, const RecordingInterface& interface) {
  // A path ending in '/' marks the trailing-slash twin of a route; a GET on it is answered by a
  // redirect and never runs the method.
  const bool twin = entry.path.ends_with('/');
  if (twin && entry.method == "GET") {
    check(!interface.ran, "a trailing-slash GET ran its route method");
    check(response.status() == 302 && response.body() == "redirecting...",
          "a trailing-slash GET did not redirect");
    const std::string_view rest = std::string_view(request.target()).substr(request.path().size());
    std::string location = "http://127.0.0.1:8082" + entry.path.substr(0, entry.path.size() - 1);
    if (rest.starts_with('?')) {
      location += rest;
    }
    check(response.header("Location") == location, "the redirect leads elsewhere");
    return;
  }
  // The two bound routes are checked against the binding alone, with no session test.
  if (entry.name == "postRegister" || entry.name == "postLogin") {
    const Binding binding = expectedBinding(request, boundFields(entry.name));
    if (binding.refusal) {
      check(!interface.ran, "a route method ran after a refused field");
      checkPage(response, 400, *binding.refusal);
      return;
    }
    check(interface.ran == entry.name, "the bound route method did not run");
    check(interface.values == binding.values, "a field was bound to another value");
    return;
  }
  // A session counts only when it is live and holds the auth key.
  const bool live =
      request.session().live() && request.session().values()->contains(velmora::SESSION_AUTH_KEY);
  // getSessionStatus is the one route that runs without a live session; every other one answers
  // 403.
  if (entry.name != "getSessionStatus" && !live) {
    check(!interface.ran, "a route method ran without a live session");
    checkPage(response, 403, "Not authorized to perform this action!");
    return;
  }
  check(interface.ran == entry.name, "the matched route method did not run");
  check(response.status() == 200 && response.body() == "recorded", "the route's answer was lost");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzRequest input = requestOf(velmora::fuzz::asText(data, size));
  Server& state = server();
  // The shared state is reset per input: no method has run yet, and the live session is created
  // again whatever an earlier request changed in the store.
  state.interface.ran.reset();
  state.interface.values.clear();
  state.sessions.create(std::string(LIVE_SESSION), {{std::string(velmora::SESSION_AUTH_KEY),
                                                     velmora::SessionSettings{"alice"}}});

  // A target the router cannot take is answered 404 directly, on an exchange with no headers and
  // no body, without reaching dispatch.
  if (!velmora::isRoutableTarget(input.target)) {
    velmora::HttpExchange exchange(state.sessions, input.method, input.target, {}, "");
    velmora::Router::answerNotFound(exchange.request(), exchange.response());
    checkNotFound(exchange.request(), exchange.response());
    return 0;
  }
  const std::unique_ptr<velmora::HttpExchange> exchange = exchangeOf(input);
  HttpRequest& request = exchange->request();
  HttpResponse& response = exchange->response();
  state.router.dispatch(request, response);
  // Whatever the outcome, dispatch must have written a response.
  check(response.written(), "a request was left without an answer");

  const velmora::RouterEntry* matched = nullptr;
  // The first entry matching method and path exactly decides the expected answer; a path served
  // only under another method lands in the 404 branch.
  for (const velmora::RouterEntry& entry : state.router.entries()) {
    if (entry.method == request.method() && entry.path == request.path()) {
      matched = &entry;
      break;
    }
  }
  if (matched == nullptr) {
    check(!state.interface.ran, "a route method ran for another method or path");
    checkNotFound(request, response);
    return 0;
  }
  checkRouteAnswer(*matched, request, response, state.interface);
  return 0;
}
