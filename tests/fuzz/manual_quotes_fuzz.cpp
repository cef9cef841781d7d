// The hand-placed quote files pipeline's parse and process steps on arbitrary files: the
// input's pieces between NUL bytes are the price, splits and dividends files. The parse step
// fails only with the CSV reader's error (the files are there), the process step only with its
// documented errors; what it writes is the serializer's text of one bar per price entry built,
// which the merger reads; a step that fails leaves the previous parse file. Writes ".cache/"
// under the working directory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pipelines/pipeline/yahoo_pipeline_manual.h"
#include "platform/errors.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/pipeline_steps.h"

namespace {

// The input's first and second pieces between NUL bytes, and the rest.
std::array<std::string_view, 3> filesOf(std::string_view input) {
  std::array<std::string_view, 3> files;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t end = input.find('\0');
    files[i] = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  files[2] = input;
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string parsed = ".cache/fuzz_manual/parse/yahoo_manual/SPY.csv";
  const std::string folder = "./.cache/fetch/yahoo_manual/";
  const auto files = filesOf(velmora::fuzz::asText(data, size));
  velmora::fuzz::placeFiles(folder + "SPY.csv", files[0], parsed);
  velmora::writeWithDirs(folder + "SPY_splits.csv", files[1]);
  velmora::writeWithDirs(folder + "SPY_dividends.csv", files[2]);

  velmora::YahooPipelineManual pipeline("SPY", parsed, velmora::Logger_t::off);
  try {
    pipeline.parse();
  } catch (const velmora::CsvError&) {
    return 0;
  } catch (const std::exception& error) {
    velmora::fuzz::fail(std::string("an undocumented error left the parse step: ") + error.what());
  }
  velmora::fuzz::checkProcessStep(pipeline, parsed);
  return 0;
}
