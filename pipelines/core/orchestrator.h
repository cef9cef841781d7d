#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pipelines/core/base_pipeline.h"
#include "platform/data_merger.h"

namespace velmora {

// Runs a list of pipelines in order and merges their output into one price cache text.
class Orchestrator {
 public:
  // In test mode no fetch() is called: the raw files are expected on disk already.
  Orchestrator(std::vector<std::reference_wrapper<BasePipeline>> pipelines, bool testMode_IN);
  virtual ~Orchestrator() = default;

  // Runs every pipeline and returns the merged price cache text of this and earlier runs.
  // Catches nothing: the first exception of a stage, the serializer or the merger ends it.
  virtual std::string run();

 private:
  std::vector<std::reference_wrapper<BasePipeline>> m_pipelines;
  bool m_testMode;
  DataMerger m_dataMerger;
};

}  // namespace velmora
