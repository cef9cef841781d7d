#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/user_context.h"

namespace velmora {

// Id and display name of one workspace.
struct ContextMeta {
  std::string id;
  std::string displayName;
};

// One row of a workspace listing.
struct ContextSummary {
  std::string id;
  std::string displayName;
  bool isActive = false;

  bool operator==(const ContextSummary&) const = default;
};

// One user's workspaces by id, with their names and the active one ("" when none).
struct UserRuntime {
  std::map<std::string, UserContext> contexts;
  std::map<std::string, ContextMeta> meta;
  std::string activeContextId;
};

// "ctx_" + the first 8 upper-case hexadecimal digits of SHA-256 of `key`.
std::string generateContextId(std::string_view key);

// True for a folder name of the form "ctx_" + 8 hexadecimal digits of either case.
bool isContextId(std::string_view name);

// The "context.json" text of a display name: one compact object with the text "displayName".
std::string contextFileText(const std::string& displayName);

// The display name of a "context.json" text: the text member "displayName" of the object.
// Throws JsonParseError for text that is not JSON and JsonAccessError for any other document.
std::string contextFileDisplayName(std::string_view text);

// Builds the workspace of `displayName`, replacing one with the same id, writes its
// "context.json" and makes it active when none is. Returns its id. On a failure the runtime is
// unchanged and a folder that it made is removed again.
std::string createContext(UserRuntime& runtime, const std::string& displayName,
                          const std::string& userName);

// Drops a workspace from memory; the active id moves to the smallest remaining id.
void deleteContext(UserRuntime& runtime, const std::string& contextId);

// Adds every workspace folder under ".cache/" + userName, but one whose missing profile cannot
// be written (logged); makes the smallest id active when none is.
void loadContextsFromDisk(UserRuntime& runtime, const std::string& userName);

std::vector<ContextSummary> listContexts(const UserRuntime& runtime);

// The stored active workspace, or nullptr when there is none.
UserContext* activeContext(UserRuntime& runtime);

// Renames in memory only. Throws std::runtime_error for an unknown id.
void renameContext(UserRuntime& runtime, const std::string& contextId, const std::string& newName);

// Sets the active id without checking it.
void switchContext(UserRuntime& runtime, const std::string& contextId);

}  // namespace velmora
