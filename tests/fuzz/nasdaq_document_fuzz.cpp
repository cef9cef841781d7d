// The Nasdaq pipeline's parse and process steps on an arbitrary raw document, without the
// network: the parse step handles every failure itself and reports it, the process step fails
// only with its documented errors, and what it writes is the serializer's text of one bar per
// row it kept, every row of the document when no failure was reported, which the merger reads;
// a step that fails or builds nothing leaves the previous parse file.
// Writes "tests/data/" under the working directory.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "pipelines/core/pipeline_settings.h"
#include "pipelines/pipeline/nasdaq_pipeline.h"
#include "platform/dates.h"
#include "platform/json.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/pipeline_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora::NasdaqPipeline pipeline("SPY", "fuzz_nasdaq", velmora::makeDate(2024, 1, 2),
                                   velmora::makeDate(2024, 1, 31), true, velmora::Logger_t::off,
                                   velmora::PipelineSettings{});
  const std::string raw = "tests/data/fuzz_nasdaq/fetch/nasdaq/SPY.json";
  const std::string parsed = "tests/data/fuzz_nasdaq/parse/nasdaq/SPY.csv";
  velmora::fuzz::placeFiles(raw, velmora::fuzz::asText(data, size), parsed);
  try {
    pipeline.parse();
  } catch (...) {
    velmora::fuzz::fail("the parse step let an error out");
  }
  const bool reported = pipeline.failure().has_value();
  const std::optional<std::size_t> bars = velmora::fuzz::checkProcessStep(pipeline, parsed);
  if (!reported) {
    const velmora::Json document = velmora::parseJson(velmora::fuzz::asText(data, size));
    const std::size_t rows = document["data"]["tradesTable"]["rows"].size();
    velmora::fuzz::check(!bars || *bars == rows, "a parse without a reported failure lost rows");
  }
  return 0;
}
