// market-data: runs market-data pipelines once and writes the merged price cache text.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/market_data/market_data_command_line.h"
#include "pipelines/core/orchestrator.h"
#include "pipelines/core/pipeline_log.h"
#include "pipelines/core/pipeline_paths.h"
#include "pipelines/core/pipeline_settings.h"
#include "pipelines/pipeline/nasdaq_pipeline.h"
#include "pipelines/pipeline/yahoo_pipeline.h"
#include "pipelines/pipeline/yahoo_pipeline_manual.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace velmora {
namespace {

constexpr std::string_view USAGE =
    "usage: market-data --user NAME [--test-mode] [--out FILE] SOURCE:SYMBOL[:FROM:TO] ...\n"
    "  SOURCE is nasdaq or yahoo (SOURCE:SYMBOL:FROM:TO with ISO dates from 1900-01-01 to\n"
    "  2100-12-31, FROM not after TO) or yahoo_manual (SOURCE:SYMBOL).\n"
    "  Writes the merged price cache text to FILE, or to standard output without --out, and\n"
    "  exits with 0 when every source went through; exits with 1, writing nothing and naming\n"
    "  each failed source on standard error, when one did not.\n";

void printError(std::string_view line) {
  printLine(line, LogStream::error);
}

// Only nasdaq, yahoo and yahoo_manual pass readCommandLine, so the fall-through is the manual
// pipeline; it takes no dates and reads its CSV from the user's "parse" path, which depends on
// test mode.
std::unique_ptr<BasePipeline> makePipeline(const SourceRequest& request, const CommandLine& line,
                                           const PipelineSettings& settings) {
  if (request.source == "nasdaq") {
    return std::make_unique<NasdaqPipeline>(request.symbol, line.user, request.from, request.to,
                                            line.testMode, Logger_t::on, settings);
  }
  if (request.source == "yahoo") {
    return std::make_unique<YahooPipeline>(request.symbol, line.user, request.from, request.to,
                                           line.testMode, Logger_t::on, settings);
  }
  return std::make_unique<YahooPipelineManual>(
      request.symbol,
      pipelineFilePath(line.testMode, line.user, "parse", request.source, request.symbol, ".csv"));
}

// The merged text when every source went through every step; nothing otherwise, after one
// line on standard error per source that failed or did not run.
std::optional<std::string> runPipelines(const CommandLine& line, const PipelineSettings& settings) {
  // The first vector owns the pipelines and run holds references to them; each pipeline lives on
  // the heap, so growing the vector moves only the pointers and the references stay valid while
  // the orchestrator runs.
  std::vector<std::unique_ptr<BasePipeline>> pipelines;
  std::vector<std::reference_wrapper<BasePipeline>> run;
  for (const SourceRequest& request : line.sources) {
    pipelines.push_back(makePipeline(request, line, settings));
    run.emplace_back(*pipelines.back());
  }
  Orchestrator orchestrator(std::move(run), line.testMode);
  std::string text;
  // An exception out of run is kept here and printed only when no source reported its own failure,
  // so one cause is not named twice; bad_alloc gets a fixed message.
  std::optional<std::string> unnoted;
  try {
    text = orchestrator.run();
  } catch (const std::bad_alloc&) {
    unnoted = "out of memory";
  } catch (const std::exception& error) {
    unnoted = error.what();
  }
  // Sends the log lines still buffered for stdout before the error lines go to standard error,
  // keeping their order.
  std::fflush(stdout);
  if (!unnoted && orchestrator.succeeded()) {
    return text;
  }
  bool reported = false;
  for (const SourceOutcome& outcome : orchestrator.outcomes()) {
    const std::string source = outcome.source + " " + outcome.symbol;
    // A source that never ran is named even when another source failed, so every source that
    // produced nothing is listed.
    if (!outcome.ran) {
      printError("market-data: " + source + " was not run: an earlier source ended the run");
    } else if (outcome.failure) {
      printError("market-data: " + source + " failed in " + outcome.failure->stage + ": " +
                 outcome.failure->reason);
      reported = true;
    }
  }
  if (unnoted && !reported) {
    printError("market-data: " + *unnoted);
  }
  return std::nullopt;
}

// Writes until all of the text is out. A short write drops the bytes already written and loops (10
// bytes with 4 written leaves 6), an interrupted write retries, and any other error returns false.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

int runMarketData(const std::vector<std::string_view>& arguments) {
  const std::optional<CommandLine> line = readCommandLine(arguments);
  if (!line) {
    std::cerr << USAGE;
    // Exit code 2 marks a refused command line or unreadable settings, and 1 a run that failed or
    // could not write.
    return 2;
  }
  // Settings that do not read stop the run before anything is requested.
  PipelineSettings settings;
  try {
    settings = loadPipelineSettings();
  } catch (const std::exception& error) {
    printError(std::string("market-data: ") + error.what());
    return 2;
  }
  // Without --out the text goes to standard output and the log lines to standard error, so
  // that the two never mix.
  int dataOutput = STDOUT_FILENO;
  if (!line->out) {
    std::fflush(stdout);
    // The real stdout is kept in dataOutput for the text, then descriptor 1 is pointed at stderr
    // so every later stdout write lands there; the flush before this sends what was already
    // buffered to the real stdout.
    dataOutput = ::dup(STDOUT_FILENO);
    if (dataOutput < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      std::cerr << "Cannot redirect the log to standard error\n";
      return 1;
    }
  }
  try {
    const std::optional<std::string> text = runPipelines(*line, settings);
    if (!text) {
      // Output is written only after every source succeeded, so a failed run leaves the --out file
      // untouched.
      printError(line->out ? "market-data: " + *line->out + " left as it was"
                           : std::string("market-data: nothing written"));
      return 1;
    }
    if (line->out) {
      writeWithDirs(*line->out, *text);
    } else if (!writeAll(dataOutput, *text)) {
      printError("market-data: cannot write the price cache text to standard output");
      return 1;
    }
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    printError("market-data: out of memory");
    return 1;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    printError(std::string("market-data: ") + error.what());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  // argv + 1 leaves out the program name, as readCommandLine expects.
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return velmora::runMarketData(arguments);
}
