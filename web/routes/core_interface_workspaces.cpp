/*
 * Handles the routes that list, create, switch, delete and reconfigure a user's workspaces, and
 * that read or rewrite the active one's configuration. Each handler first resolves the logged-in
 * user's runtime or active context through a find...OrAnswer helper, which writes its own answer
 * when it yields null. Most handlers run inside a try block that turns any std::exception into a
 * fail answer, but a few checks run outside one. The handlers share the runtime's contexts map and
 * activeContextId.
 */
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/stopwatch.h"
#include "runtime/user_context.h"
#include "runtime/user_runtime.h"
#include "runtime/workspace_change.h"
#include "web/http/http_message.h"
#include "web/http/request_binding.h"
#include "web/http/request_session.h"
#include "web/routes/core_interface.h"
#include "web/routes/route_answers.h"

namespace velmora {
namespace {

// Throws the error that removing a missing file gives.
void requireExistingFile(const std::string& path) {
  if (!fileExists(path)) {
    throw FileError("Cannot remove '" + path + "': No such file or directory");
  }
}

std::string requiredFormValue(HttpRequest& request, std::string_view field) {
  // Taken, not copied: the profile of an update may be as large as the body.
  std::optional<std::string> value = request.takeFormValue(field);
  // Only an absent field throws; a field that is present but empty is returned as an empty string.
  if (!value) {
    throw std::runtime_error("Missing form field '" + std::string(field) + "'.");
  }
  return std::move(*value);
}

}  // namespace

void VelmoraCoreInterface::postDeleteUserRuntime(HttpRequest& request, HttpResponse& response) {
  try {
    const std::string user = loggedInUserName(request);
    UserRuntime* runtime = findUserRuntimeOrAnswer(*this, user, response, ContentForm::DefaultType);
    if (runtime == nullptr) {
      return;
    }
    // A missing id is looked up as an empty string, and only an id present in the contexts map
    // goes on.
    const std::string id = request.formValue("id").value_or("");
    if (!runtime->contexts.contains(id)) {
      answerUnknownContext(response, ContentForm::DefaultType);
      return;
    }
    // The files are removed before the context is dropped from the runtime. If removing them
    // throws, the context stays listed and the catch below answers a fail.
    removeWorkspaceFiles(user, id);
    deleteContext(*runtime, id);
    // Whatever context is active after the deletion is run again; with none active, nothing is
    // rerun.
    if (UserContext* active = activeContext(*runtime)) {
      rerunContext(*active);
    }
    writeJsonAnswer(response, 200, ContentForm::ApplicationJson,
                    Json{{"deleted", id}, {"result", "Success"}});
  } catch (const std::exception& error) {
    answerFail(response, ContentForm::DefaultType, error.what());
  }
}

void VelmoraCoreInterface::postSwitchUserContext(HttpRequest& request, HttpResponse& response) {
  try {
    UserRuntime* runtime = findUserRuntimeOrAnswer(*this, loggedInUserName(request), response,
                                                   ContentForm::DefaultType);
    if (runtime == nullptr) {
      return;
    }
    const std::string id = request.formValue("id").value_or("");
    // The requested id is logged before it is checked, so unknown ids also show in the log.
    logLine("[POST: /app/switch_user_context] Switch to: " + id);
    if (!runtime->contexts.contains(id)) {
      answerUnknownContext(response, ContentForm::DefaultType);
      return;
    }
    // Switching only changes which id is active; no context is run or loaded here.
    runtime->activeContextId = id;
    writeJsonAnswer(response, 200, ContentForm::ApplicationJson,
                    Json{{"active", id}, {"result", "Success"}});
  } catch (const std::exception& error) {
    answerFail(response, ContentForm::DefaultType, error.what());
  }
}

void VelmoraCoreInterface::postInitialize(HttpRequest& request, HttpResponse& response) {
  try {
    const std::string user = loggedInUserName(request);
    UserContext* active =
        findActiveWorkspaceOrAnswer(*this, user, response, ContentForm::DefaultType);
    if (active == nullptr) {
      return;
    }
    // A workspace without its price cache gets one, as a new workspace does.
    requireExistingFile(active->m_cacheMetaPath);
    // The file set seedFiles makes for this context is written over it by replaceFilesAndRerun,
    // which then runs the context again.
    replaceFilesAndRerun(*active, seedFiles(*active));
    writeJsonAnswer(response, 200, ContentForm::ApplicationJson,
                    Json{{"ok", true}, {"user", user}});
  } catch (const std::exception& error) {
    answerFail(response, ContentForm::DefaultType, error.what());
  }
}

void VelmoraCoreInterface::getUserContexts(HttpRequest& request, HttpResponse& response) {
  try {
    logLine("[GET: /app/list_user_contexts] Entry.");
    const UserRuntime* runtime = findUserRuntimeOrAnswer(*this, loggedInUserName(request), response,
                                                         ContentForm::DefaultType);
    if (runtime == nullptr) {
      return;
    }
    Json rows = Json::array();
    // Each summary becomes one row with displayName, id and isActive, in the order listContexts
    // gives.
    for (const ContextSummary& summary : listContexts(*runtime)) {
      rows.push_back(Json{{"displayName", summary.displayName},
                          {"id", summary.id},
                          {"isActive", summary.isActive}});
    }
    writeJsonAnswer(response, 200, ContentForm::ApplicationJson,
                    Json{{"contexts", std::move(rows)}});
  } catch (const std::exception& error) {
    // A failure here is answered with status 500 and an error member, not through answerFail as
    // the other handlers do.
    writeJsonAnswer(response, 500, ContentForm::DefaultType, Json{{"error", error.what()}});
  }
}

void VelmoraCoreInterface::postCreateUserContext(HttpRequest& request, HttpResponse& response) {
  // The name is stored in "context.json" and listed in answers.
  const std::string name = request.formValue("displayName").value_or("New Portfolio");
  requireUtf8Field("displayName", name);
  try {
    logLine("[POST: /app/create_user_context] Entry.");
    const std::string user = loggedInUserName(request);
    UserRuntime* runtime = findUserRuntimeOrAnswer(*this, user, response, ContentForm::DefaultType);
    if (runtime == nullptr) {
      return;
    }
    // Placed whole, or not at all: a refused create leaves no folder.
    const PlacedWorkspace placed = placeSeededWorkspace(user, name);
    openPlacedWorkspace(*runtime, placed, FailedFirstRun::RemoveWorkspace);
    // Success is answered only after the workspace has been both placed and opened, and the answer
    // reports its new id.
    writeJsonAnswer(response, 200, ContentForm::ApplicationJson,
                    Json{{"displayName", name}, {"id", placed.id}, {"result", "Success"}});
  } catch (const std::exception& error) {
    answerFail(response, ContentForm::DefaultType, error.what());
  }
}

void VelmoraCoreInterface::postUpdateConfiguration(HttpRequest& request, HttpResponse& response) {
  const Stopwatch stopwatch;
  // This handler has no try block, so a missing status or data field, or a failed UTF-8 check,
  // throws out of it. Any status other than exactly "success" skips the update and answers 200
  // with result Fail and the invalid-format message.
  const std::string status = requiredFormValue(request, "status");
  std::string result = "Fail";
  std::string message = "[POST: update_configuration] Fail: Invalid JSON format.";
  if (status == "success") {
    // The active context is resolved before data is taken, so a user without one leaves the data
    // field in the request.
    UserContext* active = findActiveWorkspaceOrAnswer(*this, loggedInUserName(request), response,
                                                      ContentForm::JsonWithCharset);
    if (active == nullptr) {
      return;
    }
    std::string data = requiredFormValue(request, "data");
    // The fields are taken: the body would be held beside the profile through the rerun.
    request.releaseBody();
    requireUtf8Field("data", data);
    // Under a journal: a refused profile, a kill or a full disk leaves the previous one.
    std::vector<FileUpdate> updates;
    // The new data replaces only the cache metadata file; the price cache file is left as it is.
    updates.emplace_back(active->m_cacheMetaPath, std::move(data));
    replaceFilesAndRerun(*active, std::move(updates));
    result = "Success";
    message = "[POST: update_configuration] Success: Go to portfolio view.";
  }
  logLine(message);
  writeJsonAnswer(response, 200, ContentForm::DefaultType,
                  Json{{"message", message}, {"result", result}});
  logLine(timingLine(routeTag("POST", "update_configuration"), stopwatch));
}

void VelmoraCoreInterface::getConfiguration(HttpRequest& request, HttpResponse& response) {
  const UserContext* active = findActiveWorkspaceOrAnswer(*this, loggedInUserName(request),
                                                          response, ContentForm::DefaultType);
  if (active == nullptr) {
    return;
  }
  // Both the metadata and the price cache file must exist, though only the metadata is sent. If
  // either is missing, the answer is 410 configuration_missing.
  if (!fileExists(active->m_cacheMetaPath) || !fileExists(active->m_cachePath)) {
    writeJsonAnswer(response, 410, ContentForm::DefaultType,
                    Json{{"error", "configuration_missing"}});
    return;
  }
  try {
    // The file's text goes out as the body unchanged, without being parsed or rewrapped.
    response.write(readWholeFile(active->m_cacheMetaPath));
  } catch (const std::exception&) {
    writeJsonAnswer(response, 410, ContentForm::DefaultType,
                    Json{{"error", "configuration_unreadable"}});
  }
}

}  // namespace velmora
