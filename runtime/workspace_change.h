#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/cached_prices.h"

namespace velmora {

class UserContext;
struct UserRuntime;

// A file of a change: its new text, or, when `movedFrom` is set, the file there (on the same
// file system, else copied) moved into place as it stands.
struct FileUpdate {
  FileUpdate(std::string path_IN, std::string text_IN)
      : path(std::move(path_IN)), text(std::move(text_IN)) {}

  std::string path;
  std::string text;
  std::string movedFrom;
};

// The file at `source` moved to `path` by the change.
inline FileUpdate fileMovedInto(std::string path, std::string source) {
  FileUpdate update(std::move(path), {});
  update.movedFrom = std::move(source);
  return update;
}

// The folder of every user's files.
inline constexpr std::string_view STORE_FOLDER = ".cache";
// The folder where uploaded file parts are kept while their request runs.
inline constexpr std::string_view UPLOAD_FOLDER = ".cache/.uploads";
// The server's own folders in STORE_FOLDER, beside the users' folders: no user may be named so.
inline constexpr std::array<std::string_view, 2> SERVER_FOLDER_NAMES = {"system", ".uploads"};

// The journal of a change under way in a workspace folder: the names of the files it replaces
// and whether each existed before.
inline constexpr std::string_view CHANGE_JOURNAL_NAME = "change.journal";
// A replaced file keeps this suffix until its change is kept or rolled back.
inline constexpr std::string_view PREVIOUS_SUFFIX = ".previous";
// A new file has this suffix until it takes the place of the old one.
inline constexpr std::string_view INCOMING_SUFFIX = ".incoming";

// New files written beside those they replace, with the journal that names them.
struct StagedChange {
  std::string folder;
  // The paths of the files it replaces, in the order given.
  std::vector<std::string> paths;
  std::string journalText;
};

// Writes and syncs the new texts (or moves the new files) beside the files of one workspace
// folder, and the journal; nothing else changes. The texts are let go once written. On a failure
// what was written is removed and the error passed on.
StagedChange stageFiles(std::vector<FileUpdate> updates);

// Renames the staged files into place and reruns the workspace, as replaceFilesAndRerun. The
// rerun takes its prices from `readAhead` when the cache file in place is the one it was read
// from.
void applyStagedChange(UserContext& context, const StagedChange& change,
                       std::optional<CachedPricesRead> readAhead = std::nullopt);

// Replaces files of one workspace folder, then reruns the workspace. The new texts are written
// beside the files and synced first; then the journal; then each old file is renamed aside and
// the new one renamed into its place. The journal goes once the rerun succeeded. A failed
// write changes nothing; a failed rerun renames the old files back, which needs no room on the
// disk, reruns them and passes the error on. When that rerun fails too, the workspace keeps
// what its last good rerun built in memory.
void replaceFilesAndRerun(UserContext& context, std::vector<FileUpdate> updates);

// The seed as file updates: 500 synthetic days as the price cache, then the default profile.
std::vector<FileUpdate> seedFiles(const UserContext& context);

// A seeded workspace put on disk and not yet in its user's runtime: a new folder placed whole,
// or, when the folder existed, the change that seeds it, staged.
struct PlacedWorkspace {
  std::string userName;
  std::string id;
  std::string displayName;
  std::optional<StagedChange> change;
  // Whether the user's folder was made for it.
  bool newUserFolder = false;
};

// Puts the seed and the "context.json" of the workspace named `displayName` on disk. A new
// folder is written in UPLOAD_FOLDER and renamed into place whole, so that a kill or a full
// disk leaves no folder or all of it; an existing one gets the seed as a staged change. On a
// failure nothing is left and the error passed on.
PlacedWorkspace placeSeededWorkspace(const std::string& userName, const std::string& displayName);

// Takes back what placeSeededWorkspace put on disk. Throws FileError.
void withdrawPlacedWorkspace(const PlacedWorkspace& placed);

// What becomes of a new workspace whose first rerun fails.
enum class FailedFirstRun { RemoveWorkspace, KeepWorkspace };

// Makes the placed workspace the active one of `runtime` and reruns it. When that fails, an
// existing workspace gets its previous files back (see applyStagedChange); a new one is removed
// from disk and runtime with `onFailure` RemoveWorkspace, and the previous active id comes back.
// Throws what the rerun throws.
void openPlacedWorkspace(UserRuntime& runtime, const PlacedWorkspace& placed,
                         FailedFirstRun onFailure);

// Rolls back a change that the folder's journal shows unfinished and removes what changes
// leave behind. True when a change was rolled back. Throws FileError.
bool recoverWorkspaceFolder(const std::string& folder);

// Recovers every workspace folder of the user, logging one line per rolled-back change, and
// finishes the removal of workspaces that were being deleted. Throws FileError.
void recoverUserWorkspaces(const std::string& userName);

// Removes a workspace folder and everything below it without following links: it is first
// renamed out of the workspaces' names, so that a removal cut short never leaves half a
// workspace. Throws FileError.
void removeWorkspaceFiles(const std::string& userName, const std::string& contextId);

// Runs one start-up step of a workspace. A write that the disk refuses (FileWriteError,
// PriceStoreError) leaves the workspace as the step left it: it is logged and false returned,
// so that the others are served. Other errors pass on.
bool runStartUpStep(const std::string& userName, const std::string& contextId,
                    const std::function<void()>& step);

// Gives every folder below `root` (and `root`) the mode 0700 and every file 0600 where they
// allow more; links are neither followed nor changed. Throws FileError.
void makeStorePrivate(const std::string& root);

}  // namespace velmora
