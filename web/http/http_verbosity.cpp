/*
 * Keeps one process-wide verbosity level, Quiet until set, and compares levels by their enum
 * numbers, so each setting enables every lower level.
 */
#include "web/http/http_verbosity.h"

namespace velmora {
namespace {

HttpVerbosity g_verbosity = HttpVerbosity::Quiet;

}  // namespace

void setHttpVerbosity(HttpVerbosity level) {
  g_verbosity = level;
}

bool httpVerbosityAtLeast(HttpVerbosity level) {
  return static_cast<int>(g_verbosity) >= static_cast<int>(level);
}

}  // namespace velmora
