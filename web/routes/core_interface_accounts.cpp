/*
 * Handles the account routes: registration, login, logout and session status. Registration places
 * a seeded "Core" workspace, saves the account, starts a session and opens the workspace into a
 * fresh runtime. A failed save withdraws the placed workspace, and a failure while opening ends
 * the session again. Login verifies the password, starts a session and, for a runtime still empty,
 * loads the user's workspaces from disk, creating "Core" when none are found.
 */
#include <exception>
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/log.h"
#include "runtime/user_context.h"
#include "runtime/user_runtime.h"
#include "runtime/workspace_change.h"
#include "web/http/http_message.h"
#include "web/http/request_session.h"
#include "web/routes/core_interface.h"
#include "web/routes/route_answers.h"

namespace velmora {
namespace {

// Answers a status with no body; used by login and logout.
void answerEmpty(HttpResponse& response, int status) {
  response.setStatus(status);
  response.end();
}

}  // namespace

void VelmoraCoreInterface::postRegister(const std::string& username, const std::string& password,
                                        const std::string& email, HttpRequest& request,
                                        HttpResponse& response) {
  logLine("[POST: /app/register] Attempt by " + username);
  // A taken name gets 409 before anything is placed on disk.
  if (m_users.Exists(username)) {
    writeJsonAnswer(response, 409, ContentForm::ApplicationJson,
                    Json{{"message", "User already exists."}, {"ok", false}});
    return;
  }
  // The first workspace is placed whole before the account is saved, so that a kill never
  // leaves an account whose first workspace lacks its files. One that cannot be placed fails
  // the registration after the account was saved, as a failed rerun does.
  std::optional<PlacedWorkspace> core;
  // The placement error is kept, not thrown, so the account is still saved. It is rethrown inside
  // the try below and takes the same 500 answer as a failed open.
  std::exception_ptr placementError;
  try {
    core = placeSeededWorkspace(username, "Core");
  } catch (const std::exception&) {
    placementError = std::current_exception();
  }
  // On a failed save the placed workspace is withdrawn, so no workspace files stand for an account
  // that was not saved.
  if (!m_users.Create(username, email, password)) {
    if (core) {
      try {
        withdrawPlacedWorkspace(*core);
      } catch (const std::exception& error) {
        // Left whole; only a registration of this name takes it up again.
        logLine("[POST: /app/register] Cannot withdraw the first workspace of " + username + ": " +
                error.what());
      }
    }
    writeJsonAnswer(
        response, 500, ContentForm::ApplicationJson,
        Json{{"message", "Registration failed (could not persist user)."}, {"ok", false}});
    return;
  }
  // The session starts before the workspace opens; the catch below ends it again, so a
  // registration answered 500 leaves no one logged in.
  startSession(response);
  storeSessionPayload(request, SessionSettings{username});
  try {
    // insert_or_assign replaces any runtime already held under this name with an empty one.
    UserRuntime& runtime = m_runtime.insert_or_assign(username, UserRuntime{}).first->second;
    if (!core) {
      std::rethrow_exception(placementError);
    }
    openPlacedWorkspace(runtime, *core, FailedFirstRun::KeepWorkspace);
  } catch (const std::exception& error) {
    endSession(response);
    writeJsonAnswer(response, 500, ContentForm::ApplicationJson,
                    Json{{"error", error.what()},
                         {"message", "Warning: unable to initialize user context."},
                         {"ok", false}});
    logLine("[POST: /app/register] ERROR initializing context for " + username + ": " +
            error.what());
    return;
  }
  writeJsonAnswer(response, 200, ContentForm::ApplicationJson,
                  Json{{"ok", true}, {"user", username}});
  logLine("[POST: /app/register] Context initialized for " + username);
}

void VelmoraCoreInterface::postLogin(const std::string& user, const std::string& password,
                                     HttpRequest& request, HttpResponse& response) {
  logLine("[POST: /app/login] Called by " + user);
  // A request whose live session is already for this name gets 302 without the password being
  // checked again. A session for another name goes on to verification and a new session.
  if (hasLiveSession(request) && readSessionPayload(request).m_userName == user) {
    logLine("[POST: /app/login] " + user + " already logged in.");
    answerEmpty(response, 302);
    return;
  }
  // Verify does the same work for an unknown user, so the time taken tells no names apart.
  if (!m_users.Verify(user, password)) {
    logLine("[POST: /app/login] " + user + "'s login rejected.");
    answerEmpty(response, 401);
    return;
  }
  logLine("[POST: /app/login] " + user + "'s login approved.");
  startSession(response);
  storeSessionPayload(request, SessionSettings{user});
  // operator[] makes an empty runtime for a name not yet held. Only an empty runtime is loaded
  // from disk, so workspaces already in memory are kept as they are.
  UserRuntime& runtime = m_runtime[user];
  if (runtime.contexts.empty()) {
    loadContextsFromDisk(runtime, user);
    if (runtime.contexts.empty()) {
      createContext(runtime, "Core", user);
    }
  }
  answerEmpty(response, 200);
}

// Answers 200 whatever the request carries.
void VelmoraCoreInterface::postLogout(HttpRequest&, HttpResponse& response) {
  endSession(response);
  answerEmpty(response, 200);
}

void VelmoraCoreInterface::getSessionStatus(HttpRequest& request, HttpResponse& response) {
  logLine("[GET: /app/session_status]");
  // Checks only that a live session exists, not which user holds it.
  if (hasLiveSession(request)) {
    response.write("LOGGED_IN");
    logLine("[GET: /app/session_status]: LOGGED_IN");
    return;
  }
  logLine("[GET: /app/session_status]: NOT_LOGGED_IN");
  response.write("NOT_LOGGED_IN");
}

}  // namespace velmora
