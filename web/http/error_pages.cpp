/*
 * Builds plain-text error pages and a description of the exception being handled. errorPageText
 * joins status, reason phrase, message and optional diagnostic, and writeErrorPage puts that text
 * in place of an unwritten response. describeCurrentException joins the demangled type name with
 * what(), both read from the active exception through the C++ ABI and a rethrow.
 */
#include "web/http/error_pages.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "web/http/http_message.h"

namespace velmora {
namespace {

std::string currentExceptionTypeName() {
  // __cxa_current_exception_type gives null when no exception is being handled; demangling
  // allocates with malloc, hence free as the deleter, and a failed demangle falls back to the
  // mangled name.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) {
    return "unknown";
  }
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type->name());
}

std::string currentExceptionMessage() {
  // Callable only inside a catch handler: a bare throw with no active exception calls
  // std::terminate. Exceptions not derived from std::exception give an empty message.
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "";
  }
}

struct StatusReason {
  int status;
  std::string_view reason;
};

constexpr StatusReason REASON_PHRASES[] = {
    {200, "OK"},
    {201, "Created"},
    {204, "No Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {413, "Payload Too Large"},
    {415, "Unsupported Media Type"},
    {422, "Unprocessable Entity"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
};

}  // namespace

std::string_view reasonPhrase(int status) {
  // Linear search over the fixed table; statuses missing from it get "Unknown".
  for (const StatusReason& entry : REASON_PHRASES) {
    if (entry.status == status) {
      return entry.reason;
    }
  }
  return "Unknown";
}

std::string errorPageText(int status, std::string_view message,
                          std::optional<std::string_view> diagnostic) {
  std::string page = std::to_string(status);
  page.append(" - ").append(reasonPhrase(status)).append("\n\n").append(message);
  if (diagnostic) {
    page.append("\n\nInternal error information:\n").append(*diagnostic);
  }
  return page;
}

void writeErrorPage(HttpResponse& response, int status, std::string_view message,
                    std::optional<std::string_view> diagnostic) {
  // A response that already has written content is left as it is.
  if (response.written()) {
    return;
  }
  response.resetKeepingCookies();
  response.setStatus(status);
  response.setContentType(std::string(DEFAULT_TEXT_CONTENT_TYPE));
  response.write(errorPageText(status, message, diagnostic));
}

std::string describeCurrentException(std::string_view raisedIn) {
  // Example: a std::runtime_error with what() "bad" raised in "load" gives "Exception of type
  // std::runtime_error raised in load: bad".
  std::string description = "Exception of type " + currentExceptionTypeName();
  description.append(" raised in ").append(raisedIn);
  description.append(": ").append(currentExceptionMessage());
  return description;
}

}  // namespace velmora
