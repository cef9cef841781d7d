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

#include "pipelines/core/orchestrator.h"
#include "pipelines/core/pipeline_paths.h"
#include "pipelines/pipeline/nasdaq_pipeline.h"
#include "pipelines/pipeline/yahoo_pipeline.h"
#include "pipelines/pipeline/yahoo_pipeline_manual.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

namespace velmora {
namespace {

constexpr std::string_view USAGE =
    "usage: market-data --user NAME [--test-mode] [--out FILE] SOURCE:SYMBOL[:FROM:TO] ...\n"
    "  SOURCE is nasdaq or yahoo (SOURCE:SYMBOL:FROM:TO with ISO dates) or yahoo_manual\n"
    "  (SOURCE:SYMBOL).\n"
    "  Writes the merged price cache text to FILE, or to standard output without --out, and\n"
    "  exits with 0 when every source went through; exits with 1, writing nothing and naming\n"
    "  each failed source on standard error, when one did not.\n";

struct SourceRequest {
  std::string source;
  std::string symbol;
  Date from;
  Date to;
};

struct CommandLine {
  std::string user;
  bool testMode = false;
  std::optional<std::string> out;
  std::vector<SourceRequest> sources;
};

// A name that may stand as one path component: letters, digits and ".-_^=", not "." or "..".
bool isPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  for (const char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '^' ||
                         c == '=';
    if (!allowed) {
      return false;
    }
  }
  return true;
}

std::optional<SourceRequest> readSourceRequest(std::string_view argument) {
  const std::vector<std::string> parts = split(argument, ':');
  if (parts.size() < 2 || !isPlainName(parts[1])) {
    return std::nullopt;
  }
  const std::string& source = parts[0];
  if (source == "yahoo_manual" && parts.size() == 2) {
    return SourceRequest{source, parts[1], {}, {}};
  }
  if ((source != "nasdaq" && source != "yahoo") || parts.size() != 4) {
    return std::nullopt;
  }
  try {
    const Date from = parseIsoDate(parts[2]);
    const Date to = parseIsoDate(parts[3]);
    if (to < from) {
      return std::nullopt;
    }
    return SourceRequest{source, parts[1], from, to};
  } catch (const DateError&) {
    return std::nullopt;
  }
}

std::optional<CommandLine> readCommandLine(const std::vector<std::string_view>& arguments) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--test-mode") {
      line.testMode = true;
    } else if (argument == "--user" || argument == "--out") {
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        return std::nullopt;
      }
      (argument == "--user" ? line.user : line.out.emplace()) = arguments[++i];
    } else if (argument.starts_with("-")) {
      return std::nullopt;
    } else if (auto request = readSourceRequest(argument)) {
      line.sources.push_back(*request);
    } else {
      return std::nullopt;
    }
  }
  if (!isPlainName(line.user) || line.sources.empty()) {
    return std::nullopt;
  }
  return line;
}

std::unique_ptr<BasePipeline> makePipeline(const SourceRequest& request, const CommandLine& line) {
  if (request.source == "nasdaq") {
    return std::make_unique<NasdaqPipeline>(request.symbol, line.user, request.from, request.to,
                                            line.testMode, Logger_t::on);
  }
  if (request.source == "yahoo") {
    return std::make_unique<YahooPipeline>(request.symbol, line.user, request.from, request.to,
                                           line.testMode, Logger_t::on);
  }
  return std::make_unique<YahooPipelineManual>(
      request.symbol,
      pipelineFilePath(line.testMode, line.user, "parse", request.source, request.symbol, ".csv"));
}

// The merged text when every source went through every step; nothing otherwise, after one
// line on standard error per source that failed or did not run.
std::optional<std::string> runPipelines(const CommandLine& line) {
  std::vector<std::unique_ptr<BasePipeline>> pipelines;
  std::vector<std::reference_wrapper<BasePipeline>> run;
  for (const SourceRequest& request : line.sources) {
    pipelines.push_back(makePipeline(request, line));
    run.emplace_back(*pipelines.back());
  }
  Orchestrator orchestrator(std::move(run), line.testMode);
  std::string text;
  std::optional<std::string> unnoted;
  try {
    text = orchestrator.run();
  } catch (const std::bad_alloc&) {
    unnoted = "out of memory";
  } catch (const std::exception& error) {
    unnoted = error.what();
  }
  std::fflush(stdout);
  if (!unnoted && orchestrator.succeeded()) {
    return text;
  }
  bool reported = false;
  for (const SourceOutcome& outcome : orchestrator.outcomes()) {
    const std::string source = outcome.source + " " + outcome.symbol;
    if (!outcome.ran) {
      logErrorLine("market-data: " + source + " was not run: an earlier source ended the run");
    } else if (outcome.failure) {
      logErrorLine(escapedControlCharacters("market-data: " + source + " failed in " +
                                            outcome.failure->stage + ": " +
                                            outcome.failure->reason));
      reported = true;
    }
  }
  if (unnoted && !reported) {
    logErrorLine("market-data: " + escapedControlCharacters(*unnoted));
  }
  return std::nullopt;
}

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
    return 2;
  }
  // Without --out the text goes to standard output and the log lines to standard error, so
  // that the two never mix.
  int dataOutput = STDOUT_FILENO;
  if (!line->out) {
    std::fflush(stdout);
    dataOutput = ::dup(STDOUT_FILENO);
    if (dataOutput < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      std::cerr << "Cannot redirect the log to standard error\n";
      return 1;
    }
  }
  try {
    const std::optional<std::string> text = runPipelines(*line);
    if (!text) {
      logErrorLine(line->out ? "market-data: " + *line->out + " left as it was"
                             : std::string("market-data: nothing written"));
      return 1;
    }
    if (line->out) {
      writeWithDirs(*line->out, *text);
    } else if (!writeAll(dataOutput, *text)) {
      logErrorLine("market-data: cannot write the price cache text to standard output");
      return 1;
    }
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    logErrorLine("market-data: out of memory");
    return 1;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    logErrorLine("market-data: " + escapedControlCharacters(error.what()));
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return velmora::runMarketData(arguments);
}
