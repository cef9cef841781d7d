#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "web/http/http_verbosity.h"

namespace velmora {

// What the HTTP layer's command line and configuration file set.
struct HttpLayerOptions {
  bool help = false;
  std::optional<std::string> user;
  std::optional<std::string> group;
  std::optional<std::string> distHost;
  std::optional<std::string> distPort;
  HttpVerbosity verbosity = HttpVerbosity::Quiet;
  // The threads that start-up and one answer's work are spread over; the hardware's when unset.
  std::optional<std::size_t> threads;
};

struct CommandLineOutcome {
  HttpLayerOptions options;
  // Set when an argument is no known option or lacks its value; nothing is served then.
  std::optional<std::string> problem;
};

// Reads the arguments after the program name over `defaults`. A one-letter option takes one
// dash, a longer one two; a value follows as the next argument or after "=".
CommandLineOutcome parseHttpCommandLine(const std::vector<std::string>& arguments,
                                        HttpLayerOptions defaults = {});

// The options of a configuration document: an object whose keys are option names, with text
// or number values for the options that take one and true for switches. Other keys are
// ignored; throws std::runtime_error when the document is not an object or a value has the
// wrong type.
HttpLayerOptions readHttpConfiguration(const Json& document);

// The configuration file to read: "velmora_http.json" in the working directory, else in the
// home directory, else in "/etc/velmora"; none when there is none.
std::optional<std::filesystem::path> findHttpConfigurationFile();

// The options of the command line over those of the configuration file, for what is needed
// before the HTTP layer runs; a file or an argument it cannot read gives the defaults of what
// it holds (the application loop reports it).
HttpLayerOptions readHttpLayerOptions(const std::vector<std::string>& arguments);

// The usage line and the option list.
std::string httpOptionList(const std::string& programName);

}  // namespace velmora
