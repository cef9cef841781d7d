// The command lines of app and market-data on arbitrary arguments (the input's pieces between
// NUL bytes): the readings never throw. For app, a refused line names one of its arguments in
// one of the two documented messages, an accepted line written again as options reads back
// the same, and what the line leaves unset keeps the configuration file's value. For
// market-data, an accepted line names a plain user and at least one source with a plain symbol
// and an ordered window within 1900-01-01 to 2100-12-31, and written again reads back the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/market_data/market_data_command_line.h"
#include "pipelines/core/market_dates.h"
#include "platform/dates.h"
#include "tests/fuzz/fuzz_check.h"
#include "web/http/http_command_line.h"

namespace {

using velmora::HttpLayerOptions;
using velmora::fuzz::check;

// Compares only the fields that argumentsFor writes back, so the round trip is judged on exactly
// what a command line can express.
bool sameOptions(const HttpLayerOptions& a, const HttpLayerOptions& b) {
  return a.help == b.help && a.user == b.user && a.group == b.group && a.distHost == b.distHost &&
         a.distPort == b.distPort && a.verbosity == b.verbosity;
}

// Splits the input at every NUL byte and keeps empty pieces: "a\0\0b" gives "a", "", "b", and
// "a\0" gives "a", "".
std::vector<std::string> argumentsOf(std::string_view input) {
  std::vector<std::string> arguments;
  // Without this an empty input would give one empty argument rather than none.
  if (input.empty()) {
    return arguments;
  }
  // The "<=" gives the piece after a final NUL; when find returns npos, min clamps the end to the
  // size, and the loop stops once start passes it.
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    arguments.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

// The options as arguments: long names, values after "=" or as the next argument by turns.
std::vector<std::string> argumentsFor(const HttpLayerOptions& options) {
  std::vector<std::string> arguments;
  if (options.help) {
    arguments.emplace_back("-h");
  }
  const std::pair<const char*, const std::optional<std::string>*> values[] = {
      {"user", &options.user},
      {"gid", &options.group},
      {"disthost", &options.distHost},
      {"distport", &options.distPort}};
  // Flips for each value that is set, so the first set option takes the separate-argument form,
  // the second the "=" form, and so on. With user "u" and distPort "8090" this writes "--user",
  // "u", "--distport=8090", so both forms get read back.
  bool joined = false;
  for (const auto& [name, value] : values) {
    if (*value) {
      if (joined) {
        arguments.push_back("--" + std::string(name) + "=" + **value);
      } else {
        arguments.push_back("--" + std::string(name));
        arguments.push_back(**value);
      }
      joined = !joined;
    }
  }
  // Indexed by the verbosity's integer value: level 1 writes "-v" and level 3 writes "--vvv".
  // Level 0 writes nothing, so its null slot is never read.
  constexpr const char* LEVELS[] = {nullptr, "-v", "--vv", "--vvv", "--vvvv"};
  if (const int level = static_cast<int>(options.verbosity); level > 0) {
    arguments.emplace_back(LEVELS[level]);
  }
  return arguments;
}

// Accepts the refusal if it matches any argument in one of the three message forms; otherwise the
// run fails.
void checkProblem(const std::string& problem, const std::vector<std::string>& arguments) {
  const std::string invalid = "Invalid value for command line option: ";
  for (const std::string& argument : arguments) {
    if (problem == "Unrecognized command line option: " + argument ||
        problem == "Missing value for command line option: " + argument) {
      return;
    }
    // For "--user=x" the word is "--user". With no "=", find returns npos and the whole argument
    // is kept.
    const std::string word = argument.substr(0, argument.find('='));
    if (problem.starts_with(invalid + word + " \"")) {
      return;
    }
  }
  velmora::fuzz::fail("a refusal that names none of the arguments");
}

// Sets user, distPort and verbosity and leaves group and distHost unset, so the fallback check
// covers both configured and unconfigured fields.
HttpLayerOptions configured() {
  HttpLayerOptions options;
  options.user = "configured-user";
  options.distPort = "8090";
  options.verbosity = velmora::HttpVerbosity::Diagnostic;
  return options;
}

// The line as market-data arguments: the user, the switch, the file, then the sources.
std::vector<std::string> marketDataArguments(const velmora::CommandLine& line) {
  // Keeps the order of the sources, since the read-back comparison includes it.
  std::vector<std::string> arguments{"--user", line.user};
  if (line.testMode) {
    arguments.emplace_back("--test-mode");
  }
  if (line.out) {
    arguments.emplace_back("--out");
    arguments.push_back(*line.out);
  }
  for (const velmora::SourceRequest& source : line.sources) {
    std::string argument = source.source + ":" + source.symbol;
    // yahoo_manual sources are written without dates, matching the checks below that skip their
    // window.
    if (source.source != "yahoo_manual") {
      argument += ":" + velmora::toIsoString(source.from) + ":" + velmora::toIsoString(source.to);
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

void checkMarketDataLine(const std::vector<std::string>& arguments) {
  // The views point into arguments, which outlives the call.
  const std::vector<std::string_view> words(arguments.begin(), arguments.end());
  const std::optional<velmora::CommandLine> line = velmora::readCommandLine(words);
  // A refused line is only required not to throw.
  if (!line) {
    return;
  }
  check(velmora::isPlainName(line->user), "market-data accepted a user that is no plain name");
  check(!line->sources.empty(), "market-data accepted a line without a source");
  check(!line->out || !line->out->empty(), "market-data accepted an empty output file");
  for (const velmora::SourceRequest& source : line->sources) {
    check(velmora::isPlainName(source.symbol),
          "market-data accepted a symbol that is no plain name");
    check(source.source == "yahoo_manual" || !(source.to < source.from),
          "market-data accepted a window that ends before it starts");
    check(source.source == "yahoo_manual" ||
              (velmora::isMarketDate(source.from) && velmora::isMarketDate(source.to)),
          "market-data accepted a window outside 1900-01-01 to 2100-12-31");
  }
  const std::vector<std::string> again = marketDataArguments(*line);
  check(velmora::readCommandLine({again.begin(), again.end()}) == line,
        "the market-data line written again reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments = argumentsOf(velmora::fuzz::asText(data, size));
  checkMarketDataLine(arguments);
  // The same arguments are parsed twice, once alone and once over the configured options. That
  // isolates what the configuration adds.
  const velmora::CommandLineOutcome outcome = velmora::parseHttpCommandLine(arguments);
  const velmora::CommandLineOutcome overConfigured =
      velmora::parseHttpCommandLine(arguments, configured());
  // A refusal depends only on the arguments, never on the configured values.
  check(outcome.problem == overConfigured.problem, "the configuration changed the refusal");
  if (outcome.problem) {
    checkProblem(*outcome.problem, arguments);
    return 0;
  }
  const HttpLayerOptions& read = outcome.options;
  // Reading the written form must accept it and give the same options.
  const velmora::CommandLineOutcome again = velmora::parseHttpCommandLine(argumentsFor(read));
  check(!again.problem && sameOptions(again.options, read),
        "the options written as a command line read back differently");

  // Values set on the line win, and each unset field takes the configured value. For example, a
  // line without a user expects "configured-user".
  HttpLayerOptions expected = read;
  const HttpLayerOptions defaults = configured();
  for (auto [value, fallback] :
       {std::pair{&expected.user, &defaults.user}, std::pair{&expected.group, &defaults.group},
        std::pair{&expected.distHost, &defaults.distHost},
        std::pair{&expected.distPort, &defaults.distPort}}) {
    if (!*value) {
      *value = *fallback;
    }
  }
  // The verbosity expected is the larger of the line's and the configured level, so a line without
  // "-v" expects Diagnostic.
  if (static_cast<int>(expected.verbosity) < static_cast<int>(defaults.verbosity)) {
    expected.verbosity = defaults.verbosity;
  }
  check(sameOptions(overConfigured.options, expected),
        "the command line over the configuration gives other options");
  return 0;
}
