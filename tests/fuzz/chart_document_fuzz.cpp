// The Yahoo chart pipeline's parse and process steps on an arbitrary raw document, without the
// network: the parse step handles every failure itself, the process step fails only with its
// documented errors, and what it writes is the serializer's text of the built document, which
// the merger reads; a step that fails leaves the previous parse file. Writes "tests/data/"
// under the working directory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pipelines/core/pipeline_settings.h"
#include "pipelines/pipeline/yahoo_pipeline.h"
#include "platform/dates.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/pipeline_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora::YahooPipeline pipeline("SPY", "fuzz_chart", velmora::makeDate(2001, 9, 7),
                                  velmora::makeDate(2001, 9, 12), true, velmora::Logger_t::off,
                                  velmora::PipelineSettings{});
  const std::string raw = "tests/data/fuzz_chart/fetch/yahoo/SPY.json";
  const std::string parsed = "tests/data/fuzz_chart/parse/yahoo/SPY.csv";
  velmora::fuzz::placeFiles(raw, velmora::fuzz::asText(data, size), parsed);
  try {
    pipeline.parse();
  } catch (...) {
    velmora::fuzz::fail("the parse step let an error out");
  }
  velmora::fuzz::checkProcessStep(pipeline, parsed);
  return 0;
}
