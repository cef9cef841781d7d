#pragma once

namespace velmora {

// Verbosity levels of the HTTP layer's own output, set from its command line.
enum class HttpVerbosity { Quiet = 0, Diagnostic = 1, Debug = 2, HighFrequency = 3, Trace = 4 };

void setHttpVerbosity(HttpVerbosity level);

// True when the HTTP layer's output of `level` is wanted.
bool httpVerbosityAtLeast(HttpVerbosity level);

}  // namespace velmora
