#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipelines/core/base_pipeline.h"
#include "pipelines/core/pipeline_settings.h"
#include "pipelines/core/price_events.h"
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
  Json json() const override { return document().json(); }
  // Made entry by entry, without the document.
  std::string csv() const override { return document().csv(m_logState); }
  Logger_t logger() const override { return m_logState; }
  std::string name() const override { return m_pipelineName; }
  std::optional<StageFailure> failure() const override { return m_failure; }

  void LoadAssetMap();
  // Sets the dates and makes the document stand for the rows so far: json() and csv() build
  // its entries from them when asked, so that the document is not held.
  void InternalCSV_To_InternalJSON();

 private:
  // Hands the built document's entries to `take`, in order.
  void forEachEntry(const EntryVisitor& take) const;
  // The document of json() and csv().
  PipelineDocument document() const;

  std::string m_endpoint;
  std::string m_outputPath;
  std::string m_parsePath;
  std::string m_name;
  std::string m_beginDate;
  std::string m_endDate;
  std::string m_pipelineName = "nasdaq";
  Logger_t m_logState = Logger_t::off;
  // Left null: the raw document is read as its text goes by, not held.
  Json m_parsedJson;
  Json m_processedJson;
  std::vector<Price_csvReader> m_priceData;
  // The service's symbol and asset class of a symbol.
  std::map<std::string, std::pair<std::string, std::string>> assetMap;
  std::string m_data;
  PipelineSettings m_settings;
  std::optional<StageFailure> m_failure;
  // How many rows of m_priceData the built document holds; nothing before it is built.
  std::optional<std::size_t> m_builtRows;
};

}  // namespace velmora
