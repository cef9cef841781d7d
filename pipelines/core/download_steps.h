#pragma once

#include <optional>
#include <string>

#include "pipelines/core/base_pipeline.h"
#include "pipelines/core/http_get.h"
#include "pipelines/core/pipeline_settings.h"

namespace velmora {

// Removes the raw file of an earlier run, which must not stand in for this run's; a file that
// cannot be removed is noted in `failure` as a failure of the fetch.
void removeEarlierRawFile(const std::string& path, std::optional<StageFailure>& failure);

// A GET of `url` with the low-speed abort of `settings`.
HttpGetRequest downloadRequest(std::string url, const PipelineSettings& settings);

}  // namespace velmora
