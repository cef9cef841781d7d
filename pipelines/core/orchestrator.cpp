/*
 * Runs each pipeline through fetch, parse, process, serialization and merge, and records one
 * outcome per source. run() first fills every outcome with its name and symbol, so a source never
 * reached still appears with `ran` false. runOne tracks the current step so that a thrown
 * exception can be recorded against that step before it is rethrown.
 */
#include "pipelines/core/orchestrator.h"

#include <exception>
#include <new>
#include <utility>

#include "pipelines/core/pipeline_log.h"

namespace velmora {

namespace {

void logStage(std::string_view stage, const BasePipeline& pipeline) {
  const std::string symbol = pipeline.symbol();
  printLine("[orchestrator.run] " + std::string(stage) + " " + symbol + " over " + pipeline.name());
}

// The message of the exception being handled.
std::string currentMessage() {
  // Rethrows the active exception to sort it by type, so it must be called only inside a catch
  // handler.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

Orchestrator::Orchestrator(std::vector<std::reference_wrapper<BasePipeline>> pipelines,
                           bool testMode_IN)
    : m_pipelines(std::move(pipelines)), m_testMode(testMode_IN) {}

std::string Orchestrator::run() {
  m_outcomes.assign(m_pipelines.size(), SourceOutcome{});
  for (std::size_t i = 0; i < m_pipelines.size(); ++i) {
    m_outcomes[i].symbol = m_pipelines[i].get().symbol();
    m_outcomes[i].source = m_pipelines[i].get().name();
  }
  for (std::size_t i = 0; i < m_pipelines.size(); ++i) {
    runOne(m_pipelines[i], m_outcomes[i]);
  }
  return m_dataMerger.FinalCSV();
}

void Orchestrator::runOne(BasePipeline& pipeline, SourceOutcome& outcome) {
  outcome.ran = true;
  // `step` is advanced before each call, so a throw from MergeCSV is recorded as "merge". The
  // pipeline's own failure(), when set, takes precedence over it.
  const char* step = "fetch";
  try {
    logStage("Fetch", pipeline);
    if (!m_testMode) {
      pipeline.fetch();
    }
    step = "parse";
    pipeline.parse();
    logStage("Parse", pipeline);
    step = "process";
    pipeline.process();
    logStage("Process", pipeline);
    step = "serialize";
    const std::string fragment = pipeline.csv();
    step = "merge";
    m_dataMerger.MergeCSV(fragment, pipeline.name());
  } catch (...) {
    // Noted, then handed on unchanged.
    outcome.failure = pipeline.failure();
    if (!outcome.failure) {
      outcome.failure = StageFailure{step, currentMessage()};
    }
    throw;
  }
  outcome.failure = pipeline.failure();
}

bool Orchestrator::succeeded() const {
  for (const SourceOutcome& outcome : m_outcomes) {
    if (!outcome.ran || outcome.failure) {
      return false;
    }
  }
  return true;
}

}  // namespace velmora
