/*
 * Keeps one user's workspaces in a UserRuntime: two maps keyed by the same id, one holding the
 * loaded contexts and one their display names, plus the active id. Ids are derived from display
 * names by hashing, and workspaces are found on disk by folder names of that form. Each folder's
 * "context.json" carries the display name. Both maps are ordered, so wherever the active id falls
 * back to the smallest id, that means the first key.
 */
#include "runtime/user_runtime.h"

#include <sodium.h>

#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/log.h"

namespace velmora {

namespace {

std::string contextFile(const std::string& userName, const std::string& contextId) {
  return workspaceFolder(userName, contextId) + "/context.json";
}

// A workspace without a "context.json" is shown under its id; a file that is present but does not
// parse throws out of the load.
std::string storedDisplayName(const std::string& path, const std::string& contextId) {
  if (!fileExists(path)) {
    return contextId;
  }
  return contextFileDisplayName(readWholeFile(path));
}

}  // namespace

std::string contextFileText(const std::string& displayName) {
  return toJsonText(Json{{"displayName", displayName}});
}

std::string contextFileDisplayName(std::string_view text) {
  return jsonText(jsonMember(parseJson(text), "displayName"));
}

std::string generateContextId(std::string_view key) {
  if (sodium_init() < 0) {
    throw std::runtime_error("Cannot initialise libsodium.");
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string id = "ctx_";
  // Four digest bytes give eight digits, each byte as two, so 0x3C becomes "3C". With the prefix,
  // the id is 12 characters, the form isContextId accepts.
  for (std::size_t i = 0; i < 4; ++i) {
    id.push_back(HEX[digest[i] >> 4]);
    id.push_back(HEX[digest[i] & 0xF]);
  }
  return id;
}

bool isContextId(std::string_view name) {
  if (name.size() != 12 || !name.starts_with("ctx_")) {
    return false;
  }
  for (const char c : name.substr(4)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

std::string createContext(UserRuntime& runtime, const std::string& displayName,
                          const std::string& userName) {
  // The id depends on the display name alone, so creating the same name twice replaces the
  // existing workspace in memory.
  const std::string id = generateContextId(displayName);
  const std::string folder = workspaceFolder(userName, id);
  // Recorded before the context is built, so cleanup removes only a folder that was absent when
  // the call began.
  const bool existed = fileExists(folder);
  try {
    UserContext context(id, userName);
    writeOwnerOnlyFile(contextFile(userName, id), contextFileText(displayName));
    // Inserted only after the context file is written, so a throw before this point leaves both
    // maps unchanged.
    runtime.contexts.insert_or_assign(id, std::move(context));
  } catch (const std::exception&) {
    // A folder made here goes again, so that no half-made workspace is found later.
    if (!existed) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
    throw;
  }
  runtime.meta.insert_or_assign(id, ContextMeta{id, displayName});
  if (runtime.activeContextId.empty()) {
    runtime.activeContextId = id;
  }
  return id;
}

void deleteContext(UserRuntime& runtime, const std::string& contextId) {
  // Memory only: the workspace's files stay on disk and come back at the next load.
  runtime.contexts.erase(contextId);
  runtime.meta.erase(contextId);
  if (runtime.activeContextId == contextId) {
    runtime.activeContextId = runtime.contexts.empty() ? "" : runtime.contexts.begin()->first;
  }
}

void loadContextsFromDisk(UserRuntime& runtime, const std::string& userName) {
  const std::string root = userFolder(userName);
  if (!fileExists(root)) {
    return;
  }
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory() || !isContextId(name)) {
      continue;
    }
    try {
      // Only a failed profile write is skipped. Any other error ends the load, with the workspaces
      // found so far already added.
      runtime.contexts.insert_or_assign(name, UserContext(name, userName));
    } catch (const FileWriteError& error) {
      // Its missing profile could not be written: left as it is, the others are served.
      logLine("[loadContextsFromDisk] Workspace " + userName + "/" + name +
              " left as it was: " + error.what());
      continue;
    }
    const std::string displayName = storedDisplayName(contextFile(userName, name), name);
    runtime.meta.insert_or_assign(name, ContextMeta{name, displayName});
  }
  if (!runtime.contexts.empty() && runtime.activeContextId.empty()) {
    logLine("[loadContextsFromDisk] " + runtime.activeContextId);
    const std::string& smallest = runtime.contexts.begin()->first;
    logLine("[loadContextsFromDisk] " + smallest);
    runtime.activeContextId = smallest;
  }
}

std::vector<ContextSummary> listContexts(const UserRuntime& runtime) {
  std::vector<ContextSummary> summaries;
  for (const auto& [id, meta] : runtime.meta) {
    summaries.push_back({id, meta.displayName, id == runtime.activeContextId});
  }
  return summaries;
}

UserContext* activeContext(UserRuntime& runtime) {
  if (runtime.activeContextId.empty()) {
    return nullptr;
  }
  const auto found = runtime.contexts.find(runtime.activeContextId);
  // An active id that switchContext set to an unknown workspace also gives nullptr.
  return found == runtime.contexts.end() ? nullptr : &found->second;
}

void renameContext(UserRuntime& runtime, const std::string& contextId, const std::string& newName) {
  const auto found = runtime.meta.find(contextId);
  if (found == runtime.meta.end()) {
    throw std::runtime_error("Unknown workspace: " + contextId);
  }
  // Only the in-memory name changes; "context.json" keeps the old one, so a reload shows it again.
  found->second.displayName = newName;
}

void switchContext(UserRuntime& runtime, const std::string& contextId) {
  runtime.activeContextId = contextId;
  logLine("[runtime.activeContextId] " + contextId);
}

}  // namespace velmora
