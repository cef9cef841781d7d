/*
 * Moves a user's active workspace files in and out as whole files. A download reads the cache and
 * its metadata file, packs them into one zip archive and sends it as an attachment named from the
 * user and the local time. An upload takes two multipart parts and checks both as UTF-8. It reads
 * the prices from the second, stages both files under a journal, and applies the change to the
 * active workspace with the prices already read.
 */
#include "web/routes/core_interface.h"

#include <ctime>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/stopwatch.h"
#include "platform/text.h"
#include "runtime/cached_prices.h"
#include "runtime/user_context.h"
#include "runtime/user_runtime.h"
#include "runtime/workspace_change.h"
#include "web/http/http_message.h"
#include "web/http/request_session.h"
#include "web/routes/route_answers.h"
#include "web/routes/workspace_transfer.h"

namespace velmora {
namespace {

constexpr std::string_view DOWNLOAD_TAG = "[GET: /app/download_user_context]";
constexpr std::string_view DOWNLOAD_FAIL = "[GET: download_user_context] Fail: ";
constexpr std::string_view UPLOAD_TAG = "[POST: /app/upload_user_context]";

// localtime_r fills the caller's struct rather than a shared one, so concurrent requests do not
// overwrite each other's time.
std::tm localTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// The same message is logged and sent in the body under result "Fail".
void answerDownloadNotFound(HttpResponse& response, std::string_view reason) {
  const std::string message = std::string(DOWNLOAD_FAIL) + std::string(reason);
  logLine(message);
  writeJsonAnswer(response, 404, ContentForm::DefaultType,
                  Json{{"message", message}, {"result", "Fail"}});
}

// The temporary file of an uploaded part; throws when the request has no such part.
const UploadedFile& uploadedPart(HttpRequest& request, std::string_view partName) {
  // A missing part throws with the part's name, which the upload route turns into its failure
  // answer.
  const UploadedFile* file = request.uploadedFile(partName);
  if (file == nullptr) {
    throw std::runtime_error("Accessing non-existent key '" + std::string(partName) + "'.");
  }
  return *file;
}

}  // namespace

void VelmoraCoreInterface::getDownloadUserContext(HttpRequest& request, HttpResponse& response) {
  const Stopwatch stopwatch;
  try {
    const std::string userName = loggedInUserName(request);
    const UserContext* context = findActiveWorkspace(*this, userName);
    if (context == nullptr) {
      // A user with no active workspace gets 404, not 500.
      answerDownloadNotFound(response, "No context found for user.");
      return;
    }
    // Both files must exist; either one missing answers 404 before anything is read.
    if (!fileExists(context->m_cachePath) || !fileExists(context->m_cacheMetaPath)) {
      answerDownloadNotFound(response, "Context files missing.");
      return;
    }
    // Both files are read whole and packed in memory before any header is set, so a read failure
    // can still answer 500.
    const std::string archive = buildWorkspaceArchive(readWholeFile(context->m_cachePath),
                                                      readWholeFile(context->m_cacheMetaPath));
    response.setStatus(200);
    response.setContentType("application/zip");
    response.setHeader(
        "Content-Disposition",
        "attachment; filename=\"" + downloadFileName(userName, localTimeNow()) + "\"");
    response.setHeader("Cache-Control", "no-store");
    // Content-Length comes from the finished archive, before the body is written.
    response.setHeader("Content-Length", std::to_string(archive.size()));
    const std::string servedLine = std::string(DOWNLOAD_TAG) + " Served " +
                                   std::to_string(archive.size()) + " bytes for user " + userName;
    response.write(archive);
    logLine(servedLine);
  } catch (const std::exception& error) {
    const std::string message = std::string(DOWNLOAD_FAIL) + "Exception: " + error.what();
    logLine(message);
    // Once the body is written, the failure goes only to the log; no second answer is written.
    if (!response.written()) {
      writeJsonAnswer(response, 500, ContentForm::DefaultType,
                      Json{{"message", message}, {"result", "Fail"}});
    }
  }
  // Logged after success or the catch; the early not-found returns above skip it.
  logLine(timingLine(DOWNLOAD_TAG, stopwatch));
}

void VelmoraCoreInterface::postUploadUserContext(HttpRequest& request, HttpResponse& response) {
  const Stopwatch total;
  // reading and writing start stopped and time only their own steps, while total covers the whole
  // route.
  Stopwatch reading(Stopwatch::State::Stopped);
  Stopwatch writing(Stopwatch::State::Stopped);
  try {
    const std::string userName = loggedInUserName(request);
    // A user with no workspaces in memory has them loaded from disk, with "Core" created when none
    // is stored, as login does.
    UserRuntime& runtime = m_runtime[userName];
    if (runtime.contexts.empty()) {
      loadContextsFromDisk(runtime, userName);
      if (runtime.contexts.empty()) {
        createContext(runtime, "Core", userName);
      }
    }
    UserContext* context = activeContext(runtime);
    if (context == nullptr) {
      throw std::runtime_error("No active context for user " + userName + ".");
    }

    // Both parts are looked up before anything is read, so a request missing either fails before
    // any file changes.
    const UploadedFile& profilePart = uploadedPart(request, "ssotJson");
    const UploadedFile& priceCachePart = uploadedPart(request, "ssotCsv");
    // Both parts are in their files now: the body would be held a second time beside them.
    request.releaseBody();

    reading.start();
    std::string profile = readUtf8File(profilePart.path, "ssotJson");
    std::optional<CachedPricesRead> prices;
    {
      // Checked and read where it was spooled, then moved into place as it stands: never
      // copied, and the rerun takes the prices read here.
      const MappedFile priceCache(priceCachePart.path);
      checkUtf8Text(priceCache.text(), "ssotCsv");
      // Reading time stops after the UTF-8 check, so parsing the prices counts in neither read_ms
      // nor write_ms.
      reading.stop();
      // The prices are read while the mapping is open; the mapping ends with this block, before
      // the spooled file is moved into place below.
      prices = readUploadedPrices(priceCache, "ssotCsv");
    }

    // Staged under a journal: a refused upload, a kill or a full disk leaves the previous
    // files.
    writing.start();
    std::vector<FileUpdate> updates;
    // The profile text becomes the new metadata file, and the price cache is moved from its spool
    // path rather than written again.
    updates.emplace_back(context->m_cacheMetaPath, std::move(profile));
    updates.push_back(fileMovedInto(context->m_cachePath, priceCachePart.path));
    const StagedChange change = stageFiles(std::move(updates));
    writing.stop();
    // Applied after writing stops, so the rerun's time counts in neither read_ms nor write_ms.
    applyStagedChange(*context, change, std::move(prices));

    writeJsonAnswer(response, 200, ContentForm::DefaultType, Json{{"result", "Success"}});
    logLine(std::string(UPLOAD_TAG) + " user=" + userName +
            " read_ms=" + formatMilliseconds(reading.elapsedMicroseconds()) +
            " write_ms=" + formatMilliseconds(writing.elapsedMicroseconds()));
  } catch (const std::exception& error) {
    // Any failure, a missing part or bad UTF-8 included, answers through answerFail; the total
    // time is still logged below.
    answerFail(response, ContentForm::DefaultType, error.what());
    logLine(std::string(UPLOAD_TAG) + " Fail: " + error.what());
  }
  logLine(timingLine(UPLOAD_TAG, total));
}

}  // namespace velmora
