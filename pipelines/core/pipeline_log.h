#pragma once

#include <string_view>

#include "platform/common.h"

namespace velmora {

enum class LogStream { output, error };

// Writes one line of the pipelines or of market-data with escapedControlCharacters applied
// to the whole of it, so that no byte of a server's answer or of a file reaches the terminal
// raw, whatever part of the line it is.
void printLine(std::string_view line, LogStream stream = LogStream::output);

// printLine of `line` on standard output when `logger` is on; nothing when it is off.
void printWhenOn(Logger_t logger, std::string_view line);

// The same line in red: the escaped text between ESC "[31m" and ESC "[0m".
void printRedLine(std::string_view line, LogStream stream = LogStream::output);

// The lines of one piece of the HTTP client's trace, each printed on standard error after
// `prefix`; a CR just before a line's LF ends the line with it.
void printTraceLines(std::string_view prefix, std::string_view trace);

}  // namespace velmora
