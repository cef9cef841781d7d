#pragma once

#include <string_view>

namespace velmora {

// Writes one log line to standard output.
void logLine(std::string_view line);

// Writes one line to standard error.
void logErrorLine(std::string_view line);

}  // namespace velmora
