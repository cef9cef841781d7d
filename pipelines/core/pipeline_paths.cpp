/*
 * Builds root/user/stage/source/symbol plus the extension, rooted at tests/data/ in test mode and
 * at .cache/ otherwise, with no separator before the extension.
 */
#include "pipelines/core/pipeline_paths.h"

namespace velmora {

std::string pipelineFilePath(bool testMode, std::string_view user, std::string_view stage,
                             std::string_view source, std::string_view symbol,
                             std::string_view extension) {
  std::string path = testMode ? "tests/data/" : ".cache/";
  for (const std::string_view part : {user, stage, source}) {
    path += part;
    path += '/';
  }
  path += symbol;
  path += extension;
  return path;
}

}  // namespace velmora
