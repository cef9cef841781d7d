/*
 * Builds the download pipelines' settings in three layers: the PipelineSettings defaults, then the
 * keys of a JSON file in the working directory, then two environment variables, so each later
 * layer wins over an earlier one. The file's keys are checked against a fixed list before any
 * value is read. Each value is checked for its kind before it replaces a default, and the
 * low-speed pair is also checked for its range.
 */
#include "pipelines/core/pipeline_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "platform/files.h"
#include "platform/json.h"

namespace velmora {

namespace {

constexpr const char* SETTINGS_FILE = "velmora_pipelines.json";
// These are the keys loadPipelineSettings reads; checkKeysKnown refuses any other key in the file.
constexpr std::string_view KNOWN_KEYS[] = {"nasdaq_base", "nasdaq_referer", "yahoo_base",
                                           "low_speed_limit", "low_speed_time"};

// A misspelt key would otherwise leave its setting at the default without a word.
void checkKeysKnown(const Json& settings) {
  for (const auto& [key, value] : settings.items()) {
    if (std::find(std::begin(KNOWN_KEYS), std::end(KNOWN_KEYS), key) == std::end(KNOWN_KEYS)) {
      throw std::runtime_error(std::string(SETTINGS_FILE) + ": unknown key \"" + key + "\"");
    }
  }
}

// A missing key keeps the default already in `target`. A key holding anything but text throws.
void readText(const Json& settings, const char* key, std::string& target) {
  if (!hasMember(settings, key)) {
    return;
  }
  const Json& value = jsonMember(settings, key);
  if (!value.is_string()) {
    throw std::runtime_error(std::string(SETTINGS_FILE) + ": \"" + key + "\" must be text");
  }
  target = value.get<std::string>();
}

// At least 1: a limit or time of 0 would switch the low-speed abort off.
void readLowSpeedValue(const Json& settings, const char* key, long& target) {
  if (!hasMember(settings, key)) {
    return;
  }
  const Json& value = jsonMember(settings, key);
  // The upper bound of 1000000000 keeps the value within even a 32-bit long before the cast below.
  // Zero, negatives and non-integers such as 1.5 are refused.
  if (!value.is_number_integer() || value.get<std::int64_t>() < 1 ||
      value.get<std::int64_t>() > 1'000'000'000) {
    throw std::runtime_error(std::string(SETTINGS_FILE) + ": \"" + key +
                             "\" must be a whole number from 1 to 1000000000");
  }
  target = static_cast<long>(value.get<std::int64_t>());
}

void readEnvironment(const char* name, std::string& target) {
  // An unset or empty variable leaves `target` as it stands.
  if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
    target = value;
  }
}

}  // namespace

PipelineSettings loadPipelineSettings() {
  PipelineSettings settings;
  if (fileExists(SETTINGS_FILE)) {
    const Json file = parseJson(readWholeFile(SETTINGS_FILE));
    if (!file.is_object()) {
      throw std::runtime_error(std::string(SETTINGS_FILE) + " must hold a JSON object");
    }
    checkKeysKnown(file);
    readText(file, "nasdaq_base", settings.nasdaqBase);
    readText(file, "nasdaq_referer", settings.nasdaqReferer);
    readText(file, "yahoo_base", settings.yahooBase);
    readLowSpeedValue(file, "low_speed_limit", settings.lowSpeedLimit);
    readLowSpeedValue(file, "low_speed_time", settings.lowSpeedTime);
  }
  // These are read after the file, so the variables override "nasdaq_base" and "yahoo_base" taken
  // from it.
  readEnvironment("VELMORA_NASDAQ_BASE", settings.nasdaqBase);
  readEnvironment("VELMORA_YAHOO_BASE", settings.yahooBase);
  return settings;
}

}  // namespace velmora
