#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipelines/core/base_pipeline.h"
#include "pipelines/core/pipeline_settings.h"
#include "pipelines/core/price_events.h"
#include "platform/common.h"
#include "platform/dates.h"
#include "platform/json.h"
#include "platform/serializer.h"

namespace velmora {

// One symbol's daily chart with dividends and splits from the Yahoo Finance chart service.
class YahooPipeline : public BasePipeline {
 public:
  // Requests the daily chart from the start of `beginDate_IN` to the end of `endDate_IN`. The
  // raw file goes to ROOT + user + "/fetch/yahoo/" + symbol + ".json" and the CSV text to
  // ROOT + user + "/parse/yahoo/" + symbol + ".csv", ROOT being "tests/data/" in test mode and
  // ".cache/" otherwise.
  YahooPipeline(const std::string& name_IN, const std::string& username_IN, Date beginDate_IN,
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

  // Sets the dates and makes the document stand for the rows, dividends and splits so far:
  // json() and csv() build its entries from them when asked, so that the document is not
  // held. An event that does not place fails those calls.
  void InternalCSV_To_InternalJSON();

 private:
  // Hands the built document's entries to `take`, in order.
  void forEachEntry(const EntryVisitor& take) const;
  // The document of json() and csv().
  PipelineDocument document() const;
  // Inflates a gzip body, or hands back the body itself when it is not gzip.
  std::string inflatedOrRaw(std::string body, std::string& decompressionFailure);
  void parsePrices(Json& result);
  void parseEvents(const Json& result);
  using EventHandler = std::function<void(const std::string& key, const Json& entry)>;
  // Hands every entry of the object `kind` of `events` to `take`, in ascending numeric order
  // of the keys; a failure of one entry is printed with `oneEvent` naming it, and the next
  // entry is taken.
  void forEachEvent(const Json& events, const std::string& kind, const std::string& oneEvent,
                    const EventHandler& take);
  void parseDividends(const Json& events);
  void parseSplits(const Json& events);

  std::string m_endpoint;
  std::string m_outputPath;
  std::string m_parsePath;
  std::string m_name;
  std::string m_beginDate;
  std::string m_endDate;
  std::string m_pipelineName = "yahoo";
  Logger_t m_logState = Logger_t::on;
  // Left null: parse() reads the raw document into a tree of its own and lets it go.
  Json m_parsedJson;
  Json m_processedJson;
  std::vector<Price_csvReader> m_priceData;
  std::vector<Dividend_csvReader> m_dividendData;
  std::vector<Split_csvReader> m_splitData;
  PipelineSettings m_settings;
  std::optional<StageFailure> m_failure;
  // How many price, dividend and split rows the built document holds.
  struct BuiltCounts {
    std::size_t prices = 0;
    std::size_t dividends = 0;
    std::size_t splits = 0;
  };
  std::optional<BuiltCounts> m_built;
};

}  // namespace velmora
