/*
 * Replaces the files of one workspace folder so that a crash at any point can be undone.
 * stageFiles writes each new file beside its target with INCOMING_SUFFIX, then a journal naming
 * them. applyStagedChange renames the old files aside with PREVIOUS_SUFFIX and the new ones into
 * place, reruns the workspace, and deletes the journal only once the rerun succeeds. rollBack,
 * driven by the journal, reverses these steps, and start-up recovery runs it for any journal left
 * behind. New workspaces are instead built in a temporary folder and renamed in whole, and
 * removals rename a folder to a REMOVED_PREFIX name before deleting its tree.
 */
#include "runtime/workspace_change.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "backtest/sqlinterface.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/text.h"
#include "profile/synthetic_market.h"
#include "runtime/context_profiles.h"
#include "runtime/user_context.h"
#include "runtime/user_runtime.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A workspace folder being removed has this prefix; no workspace id starts with it.
constexpr std::string_view REMOVED_PREFIX = ".removed-";

// One file a change replaces.
struct JournalEntry {
  // The bare name within the folder; isPlainFileName checks it when a journal is read back.
  std::string name;
  // Whether the file was there before the change. On roll-back, a file that did not exist and has
  // no .previous copy is deleted instead of restored.
  bool existed = false;
};

std::string journalPath(const std::string& folder) {
  return folder + "/" + std::string(CHANGE_JOURNAL_NAME);
}

std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps a journal name from pointing outside its folder, because rollBack joins it to the folder
// path.
bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// fs::remove with an error_code reports no error for an absent path, so only real failures throw.
void removeIfPresent(const std::string& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error) {
    throw FileError("Cannot remove file '" + path + "': " + error.message());
  }
}

std::string journalText(const std::vector<JournalEntry>& entries) {
  Json files = Json::array();
  for (const JournalEntry& entry : entries) {
    files.push_back(Json{{"existed", entry.existed}, {"name", entry.name}});
  }
  return toJsonText(Json{{"files", std::move(files)}});
}

// Used both for a journal read from disk and for a StagedChange's own text. A name that is not
// plain throws FileError before any file is touched.
std::vector<JournalEntry> journalEntries(std::string_view text, const std::string& folder) {
  const Json journal = parseJson(text);
  std::vector<JournalEntry> entries;
  for (const Json& file : jsonArray(jsonMember(journal, "files"))) {
    JournalEntry entry{jsonText(jsonMember(file, "name")), jsonMember(file, "existed").get<bool>()};
    if (!isPlainFileName(entry.name)) {
      throw FileError("Unusable file name in the change journal of '" + folder + "'.");
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<JournalEntry> readJournal(const std::string& folder) {
  return journalEntries(readWholeFile(journalPath(folder)), folder);
}

// Puts every journaled file back as it was, then removes the journal.
void rollBack(const std::string& folder, const std::vector<JournalEntry>& entries) {
  for (const JournalEntry& entry : entries) {
    const std::string file = folder + "/" + entry.name;
    const std::string previous = file + std::string(PREVIOUS_SUFFIX);
    // A .previous copy means the old file was renamed aside, so it goes back. Otherwise a file
    // that did not exist before can only be the new one, so it is removed. A file that existed but
    // has no .previous copy was never renamed and stays.
    if (fileExists(previous)) {
      renameFile(previous, file);
    } else if (!entry.existed) {
      removeIfPresent(file);
    }
    removeIfPresent(file + std::string(INCOMING_SUFFIX));
  }
  // The sync makes the restored names durable before the journal goes. If the journal went first,
  // a crash could leave half-restored files with no record of them.
  syncFolder(folder);
  removeIfPresent(journalPath(folder));
  syncFolder(folder);
}

// Besides .previous and .incoming files, any name starting with a dot counts. Only regular files
// are removed, so folders stay.
bool isChangeLeftover(std::string_view name) {
  return name.starts_with(".") || name.ends_with(PREVIOUS_SUFFIX) ||
         name.ends_with(INCOMING_SUFFIX);
}

// Removes the renamed-aside, incoming and half-written files that no journal refers to.
void removeChangeLeftovers(const std::string& folder) {
  // Callers run this only after any journal has been rolled back, so no .previous or .incoming
  // file here is still needed.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (isChangeLeftover(name) && entry.is_regular_file()) {
      removeIfPresent(entry.path().string());
    }
  }
}

// Removes the folder and everything below it; a folder that is a link loses only the link.
void removeFolderTree(const std::string& folder) {
  std::error_code error;
  // symlink_status does not follow a link, so a linked folder is seen as a link and only the link
  // is removed. A missing path returns quietly; any other lookup error is thrown below.
  const fs::file_status status = fs::symlink_status(folder, error);
  if (status.type() == fs::file_type::not_found) {
    return;
  }
  if (!error) {
    if (fs::is_symlink(status)) {
      fs::remove(folder, error);
    } else {
      fs::remove_all(folder, error);
    }
  }
  if (error) {
    throw FileError("Cannot remove '" + folder + "': " + error.message());
  }
}

void rollBackAndRerun(UserContext& context, const std::string& folder,
                      const std::vector<JournalEntry>& entries, const UserContext& before) {
  // Each step is tried on its own. A failed roll-back still reruns whatever is on disk, and a
  // failed rerun restores the in-memory state taken before the change.
  try {
    rollBack(folder, entries);
  } catch (const std::exception& error) {
    // The journal stays, so the next start-up finishes the roll-back.
    logLine("[replaceFilesAndRerun] Roll-back of '" + folder +
            "' failed: " + excerpt(error.what()));
  }
  try {
    rerunContext(context);
  } catch (const std::exception& error) {
    logLine("[replaceFilesAndRerun] Rerun of the previous files failed: " + excerpt(error.what()));
    context = before;
  }
}

void tightenMode(const fs::path& path, mode_t wanted) {
  struct stat info {};
  // lstat leaves a link alone, and a path that cannot be read is skipped. The mode is changed only
  // when group or others hold any bit, so 0644 becomes `wanted` while 0600 is left as it is.
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
    return;
  }
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), wanted) != 0) {
    throw FileError("Cannot change the mode of '" + path.string() + "'.");
  }
}

}  // namespace

StagedChange stageFiles(std::vector<FileUpdate> updates) {
  // All updates must lie in one folder because one journal covers them. These checks throw before
  // anything is written.
  if (updates.empty()) {
    throw std::logic_error("A change replaces at least one file.");
  }
  StagedChange change{directoryOf(updates.front().path), {}, {}};
  for (const FileUpdate& update : updates) {
    if (directoryOf(update.path) != change.folder) {
      throw std::logic_error("The files of one change lie in one folder.");
    }
    change.paths.push_back(update.path);
  }
  createOwnerOnlyFolders(change.folder);
  // A journal left by an earlier change is rolled back first. Its .previous files are then
  // restored instead of being deleted as leftovers.
  if (fileExists(journalPath(change.folder))) {
    rollBack(change.folder, readJournal(change.folder));
  }
  removeChangeLeftovers(change.folder);

  std::vector<JournalEntry> entries;
  try {
    for (FileUpdate& update : updates) {
      // Existence is recorded before anything of this change is written; rollBack needs it to
      // decide whether to delete the file.
      entries.push_back({fileNameOf(update.path), fileExists(update.path)});
      const std::string incoming = update.path + std::string(INCOMING_SUFFIX);
      if (update.movedFrom.empty()) {
        writeWholeFile(incoming, update.text, OWNER_ONLY_FILE_MODE);
      } else {
        moveSyncedFile(update.movedFrom, incoming, OWNER_ONLY_FILE_MODE);
      }
      // Swapping with an empty string frees each text as soon as it is written, not at the end of
      // the call.
      std::string().swap(update.text);
    }
    change.journalText = journalText(entries);
    // The journal is written after all incoming files, so a journal on disk names only files whose
    // incoming copies were written before it.
    writeWholeFile(journalPath(change.folder), change.journalText, OWNER_ONLY_FILE_MODE);
    syncFolder(change.folder);
  } catch (const std::exception& error) {
    logLine("[replaceFilesAndRerun] Cannot write the new files: " + excerpt(error.what()));
    // Clean-up ignores its own errors so that the original error is the one passed on. The journal
    // is removed too, in case its write was the step that failed.
    for (const std::string& path : change.paths) {
      std::error_code ignored;
      fs::remove(path + std::string(INCOMING_SUFFIX), ignored);
    }
    std::error_code ignored;
    fs::remove(journalPath(change.folder), ignored);
    throw;
  }
  return change;
}

void applyStagedChange(UserContext& context, const StagedChange& change,
                       std::optional<CachedPricesRead> readAhead) {
  // The entries are parsed before anything is renamed, so a bad journal text throws while the
  // folder is still untouched.
  const std::vector<JournalEntry> entries = journalEntries(change.journalText, change.folder);
  // What the last good run built, for a roll-back whose own rerun fails. Not its answers: they
  // would be held through the rerun beside the new run's, and are built again on demand.
  UserContext before = context;
  before.m_runAnswers = std::make_shared<RunAnswers>();
  try {
    for (const std::string& path : change.paths) {
      // A path with no current file is only renamed in; its journal entry has existed false, so a
      // roll-back removes it.
      if (fileExists(path)) {
        renameFile(path, path + std::string(PREVIOUS_SUFFIX));
      }
      renameFile(path + std::string(INCOMING_SUFFIX), path);
    }
    syncFolder(change.folder);
    context.m_readAhead = std::move(readAhead);
    rerunContext(context);
    // Removing the journal commits the change. Only after that are the .previous copies dropped,
    // best effort, since a later staging or start-up clears any that remain.
    removeIfPresent(journalPath(change.folder));
    syncFolder(change.folder);
  } catch (const std::exception& error) {
    logLine("[replaceFilesAndRerun] Update refused, restoring the previous files: " +
            excerpt(error.what()));
    // The read-ahead prices belong to the new cache file, so they are dropped before the old files
    // are rerun.
    context.m_readAhead.reset();
    rollBackAndRerun(context, change.folder, entries, before);
    throw;
  }
  for (const std::string& path : change.paths) {
    std::error_code ignored;
    fs::remove(path + std::string(PREVIOUS_SUFFIX), ignored);
  }
}

void replaceFilesAndRerun(UserContext& context, std::vector<FileUpdate> updates) {
  applyStagedChange(context, stageFiles(std::move(updates)));
}

// The paths come from the context, so these updates replace files of an existing workspace.
std::vector<FileUpdate> seedFiles(const UserContext& context) {
  return {{context.m_cachePath, fantasyCsvText(SEED_DAYS)},
          {context.m_cacheMetaPath, std::string(DEFAULT_CONTEXT_PROFILE)}};
}

namespace {

std::string contextFilePath(const std::string& folder) {
  return folder + "/context.json";
}

// Writes the files into a new folder among the uploads, which every start of the server
// empties, and renames it into place whole.
void placeNewFolder(const std::string& userName, const std::string& folder,
                    std::vector<FileUpdate> files) {
  const std::string root = userFolder(userName);
  createOwnerOnlyFolders(root);
  createOwnerOnlyFolders(std::string(UPLOAD_FOLDER));
  // mkdtemp fills the XXXXXX in place with a unique suffix and creates the folder, which is why
  // the name is held in a mutable string.
  std::string staging = std::string(UPLOAD_FOLDER) + "/.workspace-XXXXXX";
  if (::mkdtemp(staging.data()) == nullptr) {
    throw FileWriteError("Cannot create directory '" + staging + "': " + std::strerror(errno));
  }
  try {
    for (FileUpdate& file : files) {
      writeWholeFile(staging + "/" + fileNameOf(file.path), file.text, OWNER_ONLY_FILE_MODE);
      std::string().swap(file.text);
    }
    syncFolder(staging);
    // The folder appears under its workspace name only through this rename, after every file in it
    // was written and synced. Syncing root then makes the new entry durable.
    renameFile(staging, folder);
    syncFolder(root);
  } catch (const std::exception&) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throw;
  }
}

}  // namespace

PlacedWorkspace placeSeededWorkspace(const std::string& userName, const std::string& displayName) {
  // newUserFolder is measured before any folder is made, so a failure removes the user folder only
  // when this call created it.
  PlacedWorkspace placed{userName, generateContextId(displayName), displayName, std::nullopt};
  const std::string folder = workspaceFolder(userName, placed.id);
  std::vector<FileUpdate> files = {
      {folder + "/ssot.csv", fantasyCsvText(SEED_DAYS)},
      {folder + "/ssot.json", std::string(DEFAULT_CONTEXT_PROFILE)},
      {contextFilePath(folder), contextFileText(displayName)},
  };
  std::error_code error;
  placed.newUserFolder =
      fs::symlink_status(userFolder(userName), error).type() == fs::file_type::not_found;
  // An absent folder is built whole. An existing one gets the seed as a staged change, which
  // openPlacedWorkspace later applies.
  if (fs::symlink_status(folder, error).type() == fs::file_type::not_found) {
    try {
      placeNewFolder(userName, folder, std::move(files));
    } catch (const std::exception&) {
      if (placed.newUserFolder) {
        // fs::remove deletes only an empty folder, so a user folder that holds anything else
        // stays.
        fs::remove(userFolder(userName), error);
      }
      throw;
    }
  } else {
    placed.change = stageFiles(std::move(files));
  }
  return placed;
}

void withdrawPlacedWorkspace(const PlacedWorkspace& placed) {
  // A staged change is rolled back from its own journal text; a new folder is removed whole.
  if (placed.change) {
    rollBack(placed.change->folder,
             journalEntries(placed.change->journalText, placed.change->folder));
  } else {
    removeWorkspaceFiles(placed.userName, placed.id);
  }
  if (placed.newUserFolder) {
    std::error_code ignored;
    fs::remove(userFolder(placed.userName), ignored);
  }
}

void openPlacedWorkspace(UserRuntime& runtime, const PlacedWorkspace& placed,
                         FailedFirstRun onFailure) {
  // The previous active id, and below it the previous meta, are kept so that removing a failed new
  // workspace leaves the runtime as it was found.
  const std::string previousActive = runtime.activeContextId;
  const bool known = runtime.contexts.contains(placed.id);
  try {
    // If the context cannot even be added, what was placed on disk is withdrawn.
    if (!known) {
      runtime.contexts.insert_or_assign(placed.id, UserContext(placed.id, placed.userName));
    }
  } catch (const std::exception&) {
    withdrawPlacedWorkspace(placed);
    throw;
  }
  const std::optional<ContextMeta> previousMeta =
      runtime.meta.contains(placed.id) ? std::optional(runtime.meta.at(placed.id)) : std::nullopt;
  runtime.meta.insert_or_assign(placed.id, ContextMeta{placed.id, placed.displayName});
  runtime.activeContextId = placed.id;
  UserContext& context = runtime.contexts.at(placed.id);
  // An existing folder goes through applyStagedChange, which restores its previous files on
  // failure; onFailure applies only to new folders.
  if (placed.change) {
    applyStagedChange(context, *placed.change);
    return;
  }
  try {
    rerunContext(context);
  } catch (const std::exception& error) {
    if (onFailure == FailedFirstRun::KeepWorkspace) {
      throw;
    }
    logLine("[createContext] Removing the new workspace " + placed.userName + "/" + placed.id +
            ": " + excerpt(error.what()));
    try {
      removeWorkspaceFiles(placed.userName, placed.id);
    } catch (const std::exception& removal) {
      // The next start-up finds it complete: its files were all in place.
      logLine("[createContext] Cannot remove it: " + excerpt(removal.what()));
    }
    runtime.contexts.erase(placed.id);
    if (previousMeta) {
      runtime.meta.insert_or_assign(placed.id, *previousMeta);
    } else {
      runtime.meta.erase(placed.id);
    }
    runtime.activeContextId = previousActive;
    throw;
  }
}

bool recoverWorkspaceFolder(const std::string& folder) {
  bool rolledBack = false;
  if (fileExists(journalPath(folder))) {
    rollBack(folder, readJournal(folder));
    rolledBack = true;
  }
  removeChangeLeftovers(folder);
  return rolledBack;
}

void recoverUserWorkspaces(const std::string& userName) {
  const std::string root = userFolder(userName);
  if (!fileExists(root)) {
    return;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    // REMOVED_PREFIX folders are removals cut short, and they are finished here. Other entries are
    // recovered only when they are folders named as context ids.
    if (name.starts_with(REMOVED_PREFIX)) {
      removeFolderTree(entry.path().string());
    } else if (isContextId(name) && entry.is_directory() &&
               recoverWorkspaceFolder(entry.path().string())) {
      logLine("[Start-up] Rolled back an unfinished change of workspace " + userName + "/" + name);
    }
  }
}

void removeWorkspaceFiles(const std::string& userName, const std::string& contextId) {
  const std::string folder = workspaceFolder(userName, contextId);
  std::error_code error;
  if (fs::symlink_status(folder, error).type() == fs::file_type::not_found) {
    return;
  }
  // Anything left under the removed name by an earlier interrupted removal is cleared first, so
  // the rename has a free target.
  const std::string removed = userFolder(userName) + "/" + std::string(REMOVED_PREFIX) + contextId;
  removeFolderTree(removed);
  renameFile(folder, removed);
  // The sync makes the workspace's disappearance durable before the tree is deleted. A crash
  // part-way through then leaves only a REMOVED_PREFIX folder, which recoverUserWorkspaces
  // finishes.
  syncFolder(userFolder(userName));
  removeFolderTree(removed);
}

bool runStartUpStep(const std::string& userName, const std::string& contextId,
                    const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const FileWriteError& error) {
    logLine("[Start-up] Workspace " + userName + "/" + contextId +
            " left as it was: " + excerpt(error.what()));
  } catch (const PriceStoreError& error) {
    logLine("[Start-up] Workspace " + userName + "/" + contextId +
            " left as it was: " + excerpt(error.what()));
  }
  return false;
}

void makeStorePrivate(const std::string& root) {
  std::error_code error;
  if (fs::symlink_status(root, error).type() != fs::file_type::directory) {
    return;
  }
  tightenMode(root, OWNER_ONLY_FOLDER_MODE);
  // increment(error) turns a walk error into an end of the loop instead of an exception, and the
  // error is reported after the loop. The iterator does not enter linked folders by default, and
  // the status checks skip links themselves.
  for (auto entry = fs::recursive_directory_iterator(root, error);
       !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    const fs::file_status status = entry->symlink_status();
    if (fs::is_directory(status)) {
      tightenMode(entry->path(), OWNER_ONLY_FOLDER_MODE);
    } else if (fs::is_regular_file(status)) {
      tightenMode(entry->path(), OWNER_ONLY_FILE_MODE);
    }
  }
  if (error) {
    throw FileError("Cannot walk '" + root + "': " + error.message());
  }
}

}  // namespace velmora
