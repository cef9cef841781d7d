#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipelines/core/base_pipeline.h"
#include "pipelines/core/pipeline_settings.h"
#include "platform/common.h"
#include "platform/dates.h"
#include "platform/json.h"
#include "platform/serializer.h"

namespace velmora {

// One symbol's daily history over a date window from the Nasdaq historical quote service.
class NasdaqPipeline : public BasePipeline {
 public:
  // The raw file goes to ROOT + user + "/fetch/nasdaq/" + symbol + ".json" and the CSV text to
  // ROOT + user + "/parse/nasdaq/" + symbol + ".csv", ROOT being "tests/data/" in test mode and
  // ".cache/" otherwise.
  NasdaqPipeline(const std::string& name_IN, const std::string& username_IN, Date beginDate_IN,
                 Date endDate_IN, bool testMode_IN, Logger_t logger_IN,
                 const PipelineSettings& settings_IN = loadPipelineSettings());

  void fetch() override;
  void parse() override;
  std::string process() override;
  std::string symbol() const override { return m_name; }
  Json json() const override { return m_processedJson; }
  // Without a copy of the document.
  std::string csv() const override { return Serialize<Output_t::csv>(m_processedJson, m_logState); }
  Logger_t logger() const override { return m_logState; }
  std::string name() const override { return m_pipelineName; }
  std::optional<StageFailure> failure() const override { return m_failure; }

  void LoadAssetMap();
  void InternalCSV_To_InternalJSON();

 private:
  void log(const std::string& line) const;
  void fail(const char* stage, std::string reason);

  std::string m_endpoint;
  std::string m_outputPath;
  std::string m_parsePath;
  std::string m_name;
  std::string m_beginDate;
  std::string m_endDate;
  std::string m_pipelineName = "nasdaq";
  Logger_t m_logState = Logger_t::off;
  Json m_parsedJson;
  Json m_processedJson;
  std::vector<Price_csvReader> m_priceData;
  // The service's symbol and asset class of a symbol.
  std::map<std::string, std::pair<std::string, std::string>> assetMap;
  std::string m_data;
  PipelineSettings m_settings;
  std::optional<StageFailure> m_failure;
};

}  // namespace velmora
