#pragma once

#include <string>

namespace velmora {

inline constexpr const char* VELMORA_VERSION = "v1.5.4";

// The start-up banner; the two arguments are not shown.
std::string App(const std::string& appName_IN, const std::string& date_IN);

// The same banner for a test harness.
std::string Logo_TestHarness();

}  // namespace velmora
