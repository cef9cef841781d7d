/*
 * Holds two helpers for download pipelines. One deletes a raw file left by an earlier run and
 * hands any FileError to keepFirstFailure as a "fetch" failure instead of letting it escape. The
 * other builds a GET request that carries the settings' low-speed abort values.
 */
#include "pipelines/core/download_steps.h"

#include <utility>

#include "platform/errors.h"
#include "platform/files.h"

namespace velmora {

void removeEarlierRawFile(const std::string& path, std::optional<StageFailure>& failure) {
  try {
    removeFileIfPresent(path);
  } catch (const FileError& error) {
    keepFirstFailure(failure, "fetch", error.what());
  }
}

HttpGetRequest downloadRequest(std::string url, const PipelineSettings& settings) {
  HttpGetRequest request;
  request.url = std::move(url);
  request.lowSpeedLimit = settings.lowSpeedLimit;
  request.lowSpeedTime = settings.lowSpeedTime;
  return request;
}

}  // namespace velmora
