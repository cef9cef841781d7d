#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipelines/core/base_pipeline.h"
#include "platform/data_merger.h"

namespace velmora {

// How one source ended in the last run().
struct SourceOutcome {
  std::string source;  // name()
  std::string symbol;  // symbol()
  // False when an earlier source's exception ended the run before this source started.
  bool ran = false;
  // The pipeline's own failure(), else the exception that left one of its steps; nothing
  // when every step went through.
  std::optional<StageFailure> failure;
};

// Runs a list of pipelines in order and merges their output into one price cache text.
class Orchestrator {
 public:
  // In test mode no fetch() is called: the raw files are expected on disk already.
  Orchestrator(std::vector<std::reference_wrapper<BasePipeline>> pipelines, bool testMode_IN);
  virtual ~Orchestrator() = default;

  // Runs every pipeline and returns the merged price cache text of this and earlier runs.
  // Handles nothing: the first exception of a stage, the serializer or the merger ends it and
  // reaches the caller, after being noted in outcomes().
  virtual std::string run();

  // One outcome per pipeline of the last run(), in list order; empty before the first.
  const std::vector<SourceOutcome>& outcomes() const { return m_outcomes; }

  // True when the last run() went through every step of every source without a failure.
  bool succeeded() const;

 private:
  void runOne(BasePipeline& pipeline, SourceOutcome& outcome);

  std::vector<std::reference_wrapper<BasePipeline>> m_pipelines;
  bool m_testMode;
  DataMerger m_dataMerger;
  std::vector<SourceOutcome> m_outcomes;
};

}  // namespace velmora
