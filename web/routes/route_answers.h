#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/stopwatch.h"

namespace velmora {

class HttpResponse;
class UserContext;
class VelmoraCoreInterface;
struct UserRuntime;

// How an answer labels its body.
enum class ContentForm {
  ApplicationJson,  // "application/json"
  JsonWithCharset,  // "application/json; charset=utf-8"
  DefaultType,      // nothing set: the HTTP layer's "text/plain; charset=UTF-8"
};

// The user's runtime, or null when the user has none.
UserRuntime* findUserRuntime(VelmoraCoreInterface& interface, const std::string& userName);

// The user's active workspace as stored in the runtime, or null when the user has no runtime
// or no active workspace.
UserContext* findActiveWorkspace(VelmoraCoreInterface& interface, const std::string& userName);

// The opening of the routes that need them: the user's runtime or active workspace, or null
// after answering 410 {"error":"context_not_initialized"} in the given form.
UserRuntime* findUserRuntimeOrAnswer(VelmoraCoreInterface& interface, const std::string& userName,
                                     HttpResponse& response, ContentForm form);
UserContext* findActiveWorkspaceOrAnswer(VelmoraCoreInterface& interface,
                                         const std::string& userName, HttpResponse& response,
                                         ContentForm form);

// Writes `body` with the JSON writer as the whole answer.
void writeJsonAnswer(HttpResponse& response, int status, ContentForm form, const Json& body);

// Writes a JSON text kept elsewhere as the whole answer, without copying it.
void writeJsonText(HttpResponse& response, int status, ContentForm form,
                   std::shared_ptr<const std::string> text);

// 410 {"error":"context_not_initialized"}.
void answerContextNotInitialized(HttpResponse& response, ContentForm form);

// 404 {"error":"unknown_context"}.
void answerUnknownContext(HttpResponse& response, ContentForm form);

// 503 {"error":"engines_not_initialized"}, then the log line tag + ": Engines not initialized
// (null).".
void answerEnginesNotInitialized(HttpResponse& response, ContentForm form, std::string_view tag);

// 500 {"message":message,"result":"Fail"}.
void answerFail(HttpResponse& response, ContentForm form, std::string_view message);

// "[" + method + ": /app/" + routePath + "]", as in "[POST: /app/create_user_context]".
std::string routeTag(std::string_view method, std::string_view routePath);

// prefix + " Timing: " + the elapsed milliseconds + " ms".
std::string timingLine(std::string_view prefix, const Stopwatch& stopwatch);

}  // namespace velmora
