/*
 * Sends pipeline log lines to the platform's output or error log, escaping control characters in
 * the whole line first.
 */
#include "pipelines/core/pipeline_log.h"

#include <string>

#include "platform/log.h"
#include "platform/text.h"

namespace velmora {

namespace {

constexpr std::string_view RED = "\x1b[31m";
constexpr std::string_view RESET = "\x1b[0m";

void writeLine(std::string_view line, LogStream stream) {
  if (stream == LogStream::error) {
    logErrorLine(line);
  } else {
    logLine(line);
  }
}

}  // namespace

void printLine(std::string_view line, LogStream stream) {
  writeLine(escapedControlCharacters(line), stream);
}

void printWhenOn(Logger_t logger, std::string_view line) {
  if (logger == Logger_t::on) {
    printLine(line);
  }
}

void printRedLine(std::string_view line, LogStream stream) {
  // Escaping is applied before the colour codes are added, so the escape bytes of RED and RESET
  // themselves stay raw.
  writeLine(std::string(RED).append(escapedControlCharacters(line)).append(RESET), stream);
}

void printTraceLines(std::string_view prefix, std::string_view trace) {
  while (!trace.empty()) {
    const std::size_t end = trace.find('\n');
    std::string_view line = trace.substr(0, end);
    trace.remove_prefix(end == std::string_view::npos ? trace.size() : end + 1);
    // A trailing piece with no LF is printed as it is, CR included; for example, "a\r\nb" prints
    // "a" and then "b".
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    printLine(std::string(prefix).append(line), LogStream::error);
  }
}

}  // namespace velmora
