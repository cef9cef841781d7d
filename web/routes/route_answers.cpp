/*
 * Shared helpers for route methods: looking up a user's runtime and active workspace, and writing
 * JSON answers. The lookups read the interface's runtime map by user name. The "OrAnswer" variants
 * write a 410 answer before returning null, so a caller that gets null must return without writing
 * again. Every answer helper goes through writeJsonAnswer, which serialises the body once into a
 * shared string. It passes that string to writeJsonText, which sets the status, then the
 * Content-Type, then the body. The file also builds the route tags and timing lines used in log
 * messages.
 */
#include "web/routes/route_answers.h"

#include "platform/log.h"
#include "platform/text.h"
#include "web/http/http_message.h"
#include "web/routes/core_interface.h"

namespace velmora {
namespace {

// Maps the content form to a header. DefaultType deliberately sets nothing, leaving the HTTP
// layer's default in place.
void setContentForm(HttpResponse& response, ContentForm form) {
  switch (form) {
    case ContentForm::ApplicationJson:
      response.setContentType("application/json");
      break;
    case ContentForm::JsonWithCharset:
      response.setHeader("Content-Type", "application/json; charset=utf-8");
      break;
    case ContentForm::DefaultType:
      break;
  }
}

}  // namespace

UserRuntime* findUserRuntime(VelmoraCoreInterface& interface, const std::string& userName) {
  // Uses find rather than indexing, so looking up an unknown user adds no entry to the runtime
  // map.
  const auto found = interface.m_runtime.find(userName);
  return found == interface.m_runtime.end() ? nullptr : &found->second;
}

UserContext* findActiveWorkspace(VelmoraCoreInterface& interface, const std::string& userName) {
  UserRuntime* runtime = findUserRuntime(interface, userName);
  return runtime == nullptr ? nullptr : activeContext(*runtime);
}

UserRuntime* findUserRuntimeOrAnswer(VelmoraCoreInterface& interface, const std::string& userName,
                                     HttpResponse& response, ContentForm form) {
  UserRuntime* runtime = findUserRuntime(interface, userName);
  // The 410 answer is already written when null comes back, so the caller's only job is to stop.
  if (runtime == nullptr) {
    answerContextNotInitialized(response, form);
  }
  return runtime;
}

UserContext* findActiveWorkspaceOrAnswer(VelmoraCoreInterface& interface,
                                         const std::string& userName, HttpResponse& response,
                                         ContentForm form) {
  UserContext* context = findActiveWorkspace(interface, userName);
  // This covers both a missing runtime and a runtime with no active workspace; both give the same
  // 410 answer.
  if (context == nullptr) {
    answerContextNotInitialized(response, form);
  }
  return context;
}

void writeJsonAnswer(HttpResponse& response, int status, ContentForm form, const Json& body) {
  writeJsonText(response, status, form, std::make_shared<const std::string>(toJsonText(body)));
}

void writeJsonText(HttpResponse& response, int status, ContentForm form,
                   std::shared_ptr<const std::string> text) {
  // Status and Content-Type are set before the body is written.
  response.setStatus(status);
  setContentForm(response, form);
  response.writeShared(std::move(text));
}

void answerContextNotInitialized(HttpResponse& response, ContentForm form) {
  writeJsonAnswer(response, 410, form, Json{{"error", "context_not_initialized"}});
}

void answerUnknownContext(HttpResponse& response, ContentForm form) {
  writeJsonAnswer(response, 404, form, Json{{"error", "unknown_context"}});
}

void answerEnginesNotInitialized(HttpResponse& response, ContentForm form, std::string_view tag) {
  writeJsonAnswer(response, 503, form, Json{{"error", "engines_not_initialized"}});
  // The log line is written after the answer, so the client gets its 503 whatever logging does.
  logLine(std::string(tag) + ": Engines not initialized (null).");
}

void answerFail(HttpResponse& response, ContentForm form, std::string_view message) {
  writeJsonAnswer(response, 500, form, Json{{"message", message}, {"result", "Fail"}});
}

std::string routeTag(std::string_view method, std::string_view routePath) {
  std::string tag = "[";
  tag.append(method).append(": /app/").append(routePath).append("]");
  return tag;
}

std::string timingLine(std::string_view prefix, const Stopwatch& stopwatch) {
  std::string line(prefix);
  line.append(" Timing: ")
      .append(formatMilliseconds(stopwatch.elapsedMicroseconds()))
      .append(" ms");
  return line;
}

}  // namespace velmora
