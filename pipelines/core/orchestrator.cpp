#include "pipelines/core/orchestrator.h"

#include <utility>

#include "platform/log.h"
#include "platform/serializer.h"

namespace velmora {

namespace {

void logStage(std::string_view stage, const BasePipeline& pipeline) {
  const std::string symbol = pipeline.symbol();
  logLine("[orchestrator.run] " + std::string(stage) + " " + symbol + " over " + pipeline.name());
}

}  // namespace

Orchestrator::Orchestrator(std::vector<std::reference_wrapper<BasePipeline>> pipelines,
                           bool testMode_IN)
    : m_pipelines(std::move(pipelines)), m_testMode(testMode_IN) {}

std::string Orchestrator::run() {
  for (BasePipeline& pipeline : m_pipelines) {
    logStage("Fetch", pipeline);
    if (!m_testMode) {
      pipeline.fetch();
    }
    pipeline.parse();
    logStage("Parse", pipeline);
    pipeline.process();
    logStage("Process", pipeline);
    const Json json = pipeline.json();
    const std::string fragment = Serialize<Output_t::csv>(json, pipeline.logger());
    m_dataMerger.MergeCSV(fragment, pipeline.name());
  }
  return m_dataMerger.FinalCSV();
}

}  // namespace velmora
