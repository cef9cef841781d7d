#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pipelines/core/base_pipeline.h"
#include "platform/data_merger.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/serializer.h"
#include "tests/fuzz/fuzz_check.h"

namespace velmora::fuzz {

// Runs a step that may fail only as the process step documents: the serializer's JSON,
// conversion, date and short-date errors, a split text that does not read and a file error.
// True when it went through.
template <typename Step>
bool processWentThrough(Step&& step) {
  try {
    step();
    return true;
  } catch (const JsonAccessError&) {
  } catch (const ConversionError&) {
  } catch (const DateError&) {
  } catch (const FileError&) {
  } catch (const Error& error) {
    fail(std::string("an undocumented error left the process step: ") + error.what());
  } catch (const std::runtime_error& error) {
    const std::string_view message = error.what();
    check(message.starts_with("Date text too short") || message.starts_with("Split ratio \""),
          "an undocumented ordinary error left the process step");
  }
  return false;
}

inline std::size_t priceEntryCount(const Json& document) {
  std::size_t count = 0;
  for (const Json& entry : document["prices"]) {
    count += !entry.contains("denominator") && !entry.contains("amount");
  }
  return count;
}

// The parse file a run leaves in place until a new one is written.
inline constexpr std::string_view PREVIOUS_PARSE_FILE = "previous run\n";

// A failure the pipeline reports names its stage and a reason.
inline void checkReportedFailure(const BasePipeline& pipeline) {
  if (const std::optional<StageFailure> failure = pipeline.failure()) {
    check(failure->stage == "fetch" || failure->stage == "parse" || failure->stage == "process",
          "a reported failure names no stage");
    check(!failure->reason.empty(), "a reported failure gives no reason");
  }
}

// Runs the process step of a parsed pipeline whose parse file holds PREVIOUS_PARSE_FILE: a
// failed step or one with nothing to build leaves that file; otherwise the file holds the
// serializer's text of the built document, which a merger reads with one bar per price entry,
// and the returned text starts with the symbol. Gives the number of bars of a new parse file.
inline std::optional<std::size_t> checkProcessStep(BasePipeline& pipeline,
                                                   const std::string& parsePath) {
  checkReportedFailure(pipeline);
  std::string returned;
  if (!processWentThrough([&] { returned = pipeline.process(); }) || returned.empty()) {
    check(readWholeFile(parsePath) == PREVIOUS_PARSE_FILE,
          "a process step that built nothing changed the parse file");
    return std::nullopt;
  }
  check(returned.starts_with(pipeline.symbol()), "the process step returned another symbol");
  const std::string text = readWholeFile(parsePath);
  const Json document = pipeline.json();
  check(text == Serialize<Output_t::csv>(document, Logger_t::off),
        "the parse file is not the text of the built document");
  DataMerger merger;
  std::string merged;
  check(processWentThrough([&] { merged = merger.MergeCSV(text, pipeline.name()).first; }),
        "the merger refuses the parse file");
  const auto bars = static_cast<std::size_t>(std::count(merged.begin(), merged.end(), '\n'));
  check(bars == priceEntryCount(document),
        "the merged parse file holds another number of bars than price entries");
  return bars;
}

// Writes `contents` to `path`, creating its folders, and the previous parse file to `parsePath`.
inline void placeFiles(const std::string& path, std::string_view contents,
                       const std::string& parsePath) {
  writeWithDirs(path, contents);
  writeWithDirs(parsePath, PREVIOUS_PARSE_FILE);
}

}  // namespace velmora::fuzz
