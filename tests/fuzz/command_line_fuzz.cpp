// The command line of app on arbitrary arguments (the input's pieces between NUL bytes): the
// reading never throws; a refused line names one of its arguments in one of the two documented
// messages; an accepted line, written again as options, reads back the same; what the line
// leaves unset keeps the configuration file's value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "web/http/http_command_line.h"

namespace {

using velmora::HttpLayerOptions;
using velmora::fuzz::check;

bool sameOptions(const HttpLayerOptions& a, const HttpLayerOptions& b) {
  return a.help == b.help && a.user == b.user && a.group == b.group && a.distHost == b.distHost &&
         a.distPort == b.distPort && a.verbosity == b.verbosity;
}

std::vector<std::string> argumentsOf(std::string_view input) {
  std::vector<std::string> arguments;
  if (input.empty()) {
    return arguments;
  }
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
  constexpr const char* LEVELS[] = {nullptr, "-v", "--vv", "--vvv", "--vvvv"};
  if (const int level = static_cast<int>(options.verbosity); level > 0) {
    arguments.emplace_back(LEVELS[level]);
  }
  return arguments;
}

void checkProblem(const std::string& problem, const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (problem == "Unrecognized command line option: " + argument ||
        problem == "Missing value for command line option: " + argument) {
      return;
    }
  }
  velmora::fuzz::fail("a refusal that names none of the arguments");
}

HttpLayerOptions configured() {
  HttpLayerOptions options;
  options.user = "configured-user";
  options.distPort = "8090";
  options.verbosity = velmora::HttpVerbosity::Diagnostic;
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments = argumentsOf(velmora::fuzz::asText(data, size));
  const velmora::CommandLineOutcome outcome = velmora::parseHttpCommandLine(arguments);
  const velmora::CommandLineOutcome overConfigured =
      velmora::parseHttpCommandLine(arguments, configured());
  check(outcome.problem == overConfigured.problem, "the configuration changed the refusal");
  if (outcome.problem) {
    checkProblem(*outcome.problem, arguments);
    return 0;
  }
  const HttpLayerOptions& read = outcome.options;
  const velmora::CommandLineOutcome again = velmora::parseHttpCommandLine(argumentsFor(read));
  check(!again.problem && sameOptions(again.options, read),
        "the options written as a command line read back differently");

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
  if (static_cast<int>(expected.verbosity) < static_cast<int>(defaults.verbosity)) {
    expected.verbosity = defaults.verbosity;
  }
  check(sameOptions(overConfigured.options, expected),
        "the command line over the configuration gives other options");
  return 0;
}
