#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pipelines/core/base_pipeline.h"
#include "pipelines/core/price_events.h"
#include "platform/common.h"
#include "platform/json.h"
#include "platform/serializer.h"

namespace velmora {

// Daily history placed by hand under "./.cache/fetch/yahoo_manual": per symbol S a price file
// "S.csv", a splits file "S_splits.csv" and a dividends file "S_dividends.csv", each with a
// header line. Each must be a regular file (or a link to one) of at most 256 MiB.
class YahooPipelineManual : public BasePipeline {
 public:
  // `parsePath_IN` is where process() writes the CSV text.
  YahooPipelineManual(std::string symbol_IN, std::string parsePath_IN,
                      Logger_t logger_IN = Logger_t::on);

  // Downloads nothing; switches the pipeline off when the folder is missing.
  void fetch() override;
  // Reads the three files; throws when one is missing.
  void parse() override;
  std::string process() override;
  std::string symbol() const override { return m_name; }
  Json json() const override { return document().json(); }
  // Made from the rows, without building the document.
  std::string csv() const override { return document().csv(m_logState); }
  Logger_t logger() const override { return m_logState; }
  std::string name() const override { return m_pipelineName; }
  std::optional<StageFailure> failure() const override { return m_failure; }
  virtual std::vector<std::string> DirectLinks() const { return m_directLinks; }

  // Checks the rows, sets the first and last dates and marks the per-symbol JSON as built; it
  // is made from the rows when it is asked for.
  void InternalCSV_To_InternalJSON();

 private:
  // Hands each entry of the per-symbol JSON's "prices" to `take`.
  void forEachEntry(const EntryVisitor& take) const;
  // The document of json() and csv().
  PipelineDocument document() const;

  std::string m_endpoint;
  std::string m_outputPath;
  std::string m_parsePath;
  std::string m_name;
  std::string m_beginDate;
  std::string m_endDate;
  bool m_Operational = true;
  std::string m_pipelineName = "yahoo_manual";
  std::vector<std::string> m_directLinks;
  Logger_t m_logState = Logger_t::on;
  Json m_parsedJson;
  Json m_processedJson;
  std::vector<Price_csvReader> m_priceData;
  std::vector<Dividend_csvReader> m_dividendData;
  std::vector<Split_csvReader> m_splitData;
  std::optional<StageFailure> m_failure;
  bool m_built = false;
};

}  // namespace velmora
