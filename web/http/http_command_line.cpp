/*
 * Reads the HTTP layer's options from a JSON file and from the command line, both resolved through
 * the one OPTIONS table. readHttpLayerOptions finds the file, turns it into options with
 * readHttpConfiguration, and passes those as defaults to parseHttpCommandLine, so command-line
 * values override file values. Both paths set values through applyOption, where only threads are
 * checked. A broken file falls back to defaults and a bad command line falls back to the file's
 * options, with no error raised; httpOptionList prints the same table as help text.
 */
#include "web/http/http_command_line.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "platform/files.h"

namespace velmora {
namespace {

enum class OptionRole { Help, User, Group, DistHost, DistPort, Verbosity, Threads };

// The most threads the option takes.
constexpr std::size_t MOST_THREADS = 4096;

// What the one option whose values are checked takes.
std::string valuesTaken() {
  // Example: "threads takes a whole number from 1 to 4096".
  return "threads takes a whole number from 1 to " + std::to_string(MOST_THREADS);
}

struct OptionSpec {
  std::string_view longName;
  std::string_view shortName;
  OptionRole role;
  HttpVerbosity level = HttpVerbosity::Quiet;
  std::string_view description;
};

// Table order is the order of the help text; level matters only for the Verbosity entries.
constexpr std::array<OptionSpec, 10> OPTIONS{{
    {"help", "h", OptionRole::Help, HttpVerbosity::Quiet, "print this option list and exit"},
    {"user", "uid", OptionRole::User, HttpVerbosity::Quiet, "user name or id to run as"},
    {"group", "gid", OptionRole::Group, HttpVerbosity::Quiet, "group name or id to run as"},
    {"disthost", "d", OptionRole::DistHost, HttpVerbosity::Quiet, "load-balancing server name"},
    {"distport", "", OptionRole::DistPort, HttpVerbosity::Quiet, "load-balancing server port"},
    {"verbose", "v", OptionRole::Verbosity, HttpVerbosity::Diagnostic, "diagnostic messages"},
    {"vverbose", "vv", OptionRole::Verbosity, HttpVerbosity::Debug, "debugging output"},
    {"vvv", "", OptionRole::Verbosity, HttpVerbosity::HighFrequency,
     "high-frequency debugging output"},
    {"vvvv", "", OptionRole::Verbosity, HttpVerbosity::Trace, "trace output"},
    {"threads", "", OptionRole::Threads, HttpVerbosity::Quiet,
     "threads for start-up and one answer (default: the hardware's)"},
}};

bool takesValue(OptionRole role) {
  return role == OptionRole::User || role == OptionRole::Group || role == OptionRole::DistHost ||
         role == OptionRole::DistPort || role == OptionRole::Threads;
}

// Matches a long or a short name without regard to dashes, so the configuration file can use
// either; the first matching entry wins.
const OptionSpec* findOption(std::string_view name) {
  for (const OptionSpec& option : OPTIONS) {
    if (option.longName == name || (!option.shortName.empty() && option.shortName == name)) {
      return &option;
    }
  }
  return nullptr;
}

// The option a command-line word names with the right number of dashes.
const OptionSpec* optionOfArgument(std::string_view word) {
  // "--" needs a name of at least two characters and "-" exactly one. Example: "-h" and "--vv" are
  // found, while "--h", "-vv" and "-uid" give nullptr, since multi-character short names need two
  // dashes.
  std::string_view name;
  if (word.starts_with("--")) {
    name = word.substr(2);
    if (name.size() < 2) {
      return nullptr;
    }
  } else if (word.starts_with("-")) {
    name = word.substr(1);
    if (name.size() != 1) {
      return nullptr;
    }
  } else {
    return nullptr;
  }
  return findOption(name);
}

// A count of 1 to MOST_THREADS in decimal digits, or nothing.
std::optional<std::size_t> threadCount(const std::string& value) {
  // from_chars must consume the whole text and stay in range. Example: "08" gives 8, while "0",
  // "4097", "12x" and " 4" give nothing, and overflow shows up as an error result.
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  if (value.empty() || value.front() == '+' || error != std::errc{} ||
      end != value.data() + value.size() || count < 1 || count > MOST_THREADS) {
    return std::nullopt;
  }
  return count;
}

// False when the option's value is not one it takes.
bool applyOption(HttpLayerOptions& options, const OptionSpec& option, std::string value) {
  // An invalid threads value also clears any earlier threads setting, since the empty result is
  // stored before it is reported.
  switch (option.role) {
    case OptionRole::Threads:
      options.threads = threadCount(value);
      return options.threads.has_value();
    case OptionRole::Help:
      options.help = true;
      break;
    case OptionRole::User:
      options.user = std::move(value);
      break;
    case OptionRole::Group:
      options.group = std::move(value);
      break;
    case OptionRole::DistHost:
      options.distHost = std::move(value);
      break;
    case OptionRole::DistPort:
      options.distPort = std::move(value);
      break;
    case OptionRole::Verbosity:
      // Verbosity only rises, compared by enumerator value, so "-v --vvvv -v" ends at Trace.
      if (static_cast<int>(option.level) > static_cast<int>(options.verbosity)) {
        options.verbosity = option.level;
      }
      break;
  }
  return true;
}

// Example: "-h, --help", "--uid, --user VALUE" and "--distport VALUE".
std::string optionNames(const OptionSpec& option) {
  std::string names;
  if (!option.shortName.empty()) {
    names.append(option.shortName.size() == 1 ? "-" : "--").append(option.shortName);
    names.append(", ");
  }
  names.append("--").append(option.longName);
  if (takesValue(option.role)) {
    names.append(" VALUE");
  }
  return names;
}

}  // namespace

CommandLineOutcome parseHttpCommandLine(const std::vector<std::string>& arguments,
                                        HttpLayerOptions defaults) {
  // Processing stops at the first problem; the options applied up to then come back together with
  // the problem text.
  CommandLineOutcome outcome{std::move(defaults), std::nullopt};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const std::size_t equals = argument.find('=');
    const std::string word = argument.substr(0, equals);
    const OptionSpec* option = optionOfArgument(word);
    // An "=" is split off before lookup, and a flag given a value counts as unrecognized.
    if (option == nullptr || (equals != std::string::npos && !takesValue(option->role))) {
      outcome.problem = "Unrecognized command line option: " + argument;
      return outcome;
    }
    std::string value;
    if (takesValue(option->role)) {
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // The next argument is taken as the value even if it looks like an option, so "--user
        // --help" sets user to "--help".
        value = arguments[++i];
      } else {
        outcome.problem = "Missing value for command line option: " + argument;
        return outcome;
      }
    }
    // The copy is needed because value is moved into applyOption before the error message is
    // built.
    const std::string given = value;
    if (!applyOption(outcome.options, *option, std::move(value))) {
      outcome.problem = "Invalid value for command line option: " + word + " \"" + given + "\" (" +
                        valuesTaken() + ")";
      return outcome;
    }
  }
  return outcome;
}

// Starts from a default HttpLayerOptions, not from any earlier settings. Keys that name no option
// are skipped, value options take text or whole numbers, and flags take booleans.
HttpLayerOptions readHttpConfiguration(const Json& document) {
  if (!document.is_object()) {
    throw std::runtime_error("The HTTP configuration is not a JSON object.");
  }
  HttpLayerOptions options;
  for (const auto& [key, value] : document.items()) {
    const OptionSpec* option = findOption(key);
    if (option == nullptr) {
      continue;
    }
    if (takesValue(option->role)) {
      bool applied = false;
      if (value.is_string()) {
        applied = applyOption(options, *option, value.get<std::string>());
      } else if (value.is_number_integer()) {
        // The digits as written: a number beyond the signed range keeps its own.
        applied = applyOption(options, *option, toJsonText(value));
      } else {
        throw std::runtime_error("The HTTP configuration option \"" + key +
                                 "\" needs a text or a number.");
      }
      if (!applied) {
        throw std::runtime_error("The HTTP configuration option \"" + key + "\" has the value " +
                                 toJsonText(value) + " (" + valuesTaken() + ").");
      }
    } else if (value.is_boolean()) {
      if (value.get<bool>()) {
        // false leaves a flag unset; for a verbosity key, true raises the level the same way the
        // command line does.
        applyOption(options, *option, "");
      }
    } else {
      throw std::runtime_error("The HTTP configuration option \"" + key +
                               "\" needs true or false.");
    }
  }
  return options;
}

// Checks the current directory, then $HOME when it is set and not empty, then /etc/velmora; the
// first regular file wins. The error_code overload makes unreadable paths count as absent instead
// of throwing.
std::optional<std::filesystem::path> findHttpConfigurationFile() {
  constexpr std::string_view fileName = "velmora_http.json";
  std::vector<std::filesystem::path> candidates{std::filesystem::path(fileName)};
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    candidates.push_back(std::filesystem::path(home) / fileName);
  }
  candidates.push_back(std::filesystem::path("/etc/velmora") / fileName);
  for (const std::filesystem::path& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) {
      return candidate;
    }
  }
  return std::nullopt;
}

HttpLayerOptions readHttpLayerOptions(const std::vector<std::string>& arguments) {
  HttpLayerOptions configured;
  if (const std::optional<std::filesystem::path> file = findHttpConfigurationFile()) {
    try {
      // Any failure to read or parse the file, or a bad value in it, drops the whole file back to
      // defaults.
      configured = readHttpConfiguration(parseJson(readWholeFile(file->string())));
    } catch (const std::exception&) {
      configured = {};
    }
  }
  // The first argument is the program name and is skipped; an empty list gives an empty range.
  const std::vector<std::string> options(
      arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
  CommandLineOutcome outcome = parseHttpCommandLine(options, configured);
  // A command line with any problem is discarded entirely, keeping the file's options.
  return outcome.problem ? configured : outcome.options;
}

std::string httpOptionList(const std::string& programName) {
  std::string text = "Usage: " + programName + " [options]\n\nOptions:\n";
  for (const OptionSpec& option : OPTIONS) {
    std::string names = "  " + optionNames(option);
    // Pads names to column 28, or adds two spaces when a name is longer; the names in the table
    // are short enough that every description starts at that column.
    names.resize(std::max<std::size_t>(names.size() + 2, 28), ' ');
    text.append(names).append(option.description).append("\n");
  }
  return text;
}

}  // namespace velmora
