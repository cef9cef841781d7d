// The settings files on arbitrary bytes: the same text as "velmora_http.json" and as
// "velmora_pipelines.json". Only the JSON parse error and each reader's own refusal escape;
// an accepted file, written again from what was read, reads back the same, a number read as an
// option's value keeps its digits, and the low-speed values stay within their bounds. Writes
// "velmora_pipelines.json" in the working directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pipelines/core/pipeline_settings.h"
#include "platform/files.h"
#include "platform/json.h"
#include "tests/fuzz/fuzz_check.h"
#include "web/http/http_command_line.h"

namespace {

using velmora::Json;
using velmora::fuzz::check;
using velmora::fuzz::fail;

// Equal when all six read options agree.
bool sameOptions(const velmora::HttpLayerOptions& a, const velmora::HttpLayerOptions& b) {
  return a.help == b.help && a.user == b.user && a.group == b.group && a.distHost == b.distHost &&
         a.distPort == b.distPort && a.verbosity == b.verbosity;
}

// The configuration document that sets exactly `options`.
Json httpDocument(const velmora::HttpLayerOptions& options) {
  // Writes help only when true and each string option only when set, so reading the document gives
  // back the same options.
  Json document = Json::object();
  if (options.help) {
    document["help"] = true;
  }
  const std::pair<const char*, const std::optional<std::string>*> values[] = {
      {"user", &options.user},
      {"group", &options.group},
      {"disthost", &options.distHost},
      {"distport", &options.distPort}};
  for (const auto& [key, value] : values) {
    if (*value) {
      document[key] = **value;
    }
  }
  // Indexed by verbosity: level 0 writes no key, level 2 writes "vverbose".
  constexpr const char* LEVELS[] = {nullptr, "verbose", "vverbose", "vvv", "vvvv"};
  if (const int level = static_cast<int>(options.verbosity); level > 0) {
    document[LEVELS[level]] = true;
  }
  return document;
}

// An option given as a number reads as that number's digits. Of an option's two names the
// one later in key order wins.
void checkNumberValues(const Json& document, const velmora::HttpLayerOptions& options) {
  // The two key names of an option; for distport both are the same key.
  struct Named {
    const char* first;
    const char* last;
    const std::optional<std::string>* value;
  };
  const Named named[] = {{"uid", "user", &options.user},
                         {"gid", "group", &options.group},
                         {"d", "disthost", &options.distHost},
                         {"distport", "distport", &options.distPort}};
  for (const Named& option : named) {
    // The later name is looked up first: for {"uid": 5, "user": 7} the user option must read "7".
    const auto member =
        document.contains(option.last) ? document.find(option.last) : document.find(option.first);
    // Only integer numbers are checked; other values are left to the reader's own rules.
    if (member != document.end() && member->is_number_integer()) {
      check(*option.value == velmora::toJsonText(*member), "a number option read as other digits");
    }
  }
}

// Runs the HTTP reader on a parsed document, and checks number options and the round trip only for
// an accepted one.
void checkHttpConfiguration(const Json& document) {
  velmora::HttpLayerOptions options;
  try {
    options = velmora::readHttpConfiguration(document);
  } catch (const velmora::Json::exception& error) {
    fail(std::string("a JSON model error escaped: ") + error.what());
  } catch (const std::runtime_error& error) {
    // The reader's own refusals begin with this prefix; any other runtime error fails the run.
    check(std::string_view(error.what()).starts_with("The HTTP configuration "),
          "an undocumented error escaped the HTTP configuration");
    return;
  }
  checkNumberValues(document, options);
  check(sameOptions(velmora::readHttpConfiguration(httpDocument(options)), options),
        "the written HTTP configuration reads back differently");
}

bool sameSettings(const velmora::PipelineSettings& a, const velmora::PipelineSettings& b) {
  return a.nasdaqBase == b.nasdaqBase && a.nasdaqReferer == b.nasdaqReferer &&
         a.yahooBase == b.yahooBase && a.lowSpeedLimit == b.lowSpeedLimit &&
         a.lowSpeedTime == b.lowSpeedTime;
}

// All five fields are written, so a reload sees exactly what was read.
std::string pipelineText(const velmora::PipelineSettings& settings) {
  return velmora::toJsonText(Json{{"nasdaq_base", settings.nasdaqBase},
                                  {"nasdaq_referer", settings.nasdaqReferer},
                                  {"yahoo_base", settings.yahooBase},
                                  {"low_speed_limit", settings.lowSpeedLimit},
                                  {"low_speed_time", settings.lowSpeedTime}});
}

void checkPipelineSettings(std::string_view text) {
  constexpr const char* FILE_NAME = "velmora_pipelines.json";
  // The input bytes replace the file on each run before loadPipelineSettings reads it.
  velmora::writeWholeFile(FILE_NAME, text);
  velmora::PipelineSettings settings;
  try {
    settings = velmora::loadPipelineSettings();
  } catch (const velmora::JsonParseError&) {
    return;
  } catch (const velmora::Json::exception& error) {
    fail(std::string("a JSON model error escaped: ") + error.what());
  } catch (const std::runtime_error& error) {
    // Refusals of the settings reader begin with the file name.
    check(std::string_view(error.what()).starts_with(FILE_NAME),
          "an undocumented error escaped the pipeline settings");
    return;
  }
  // Both low-speed values must lie in 1 to 1,000,000,000 inclusive.
  for (const long value : {settings.lowSpeedLimit, settings.lowSpeedTime}) {
    check(value >= 1 && value <= 1'000'000'000, "a low-speed value out of its bounds");
  }
  // The file is overwritten with what was read and loaded again for the round trip.
  velmora::writeWholeFile(FILE_NAME, pipelineText(settings));
  check(sameSettings(velmora::loadPipelineSettings(), settings),
        "the written pipeline settings read back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ::unsetenv("VELMORA_NASDAQ_BASE");
  ::unsetenv("VELMORA_YAHOO_BASE");
  const std::string_view text = velmora::fuzz::asText(data, size);
  // The same bytes serve both readers; the HTTP check needs parsed JSON, so a parse error skips
  // it.
  checkPipelineSettings(text);
  try {
    checkHttpConfiguration(velmora::parseJson(text));
  } catch (const velmora::JsonParseError&) {
  }
  return 0;
}
