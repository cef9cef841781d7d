#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dates.h"

namespace velmora {

// One SOURCE:SYMBOL[:FROM:TO] argument of market-data.
struct SourceRequest {
  std::string source;
  std::string symbol;
  Date from;
  Date to;

  bool operator==(const SourceRequest&) const = default;
};

// What the command line of market-data asks for.
struct CommandLine {
  std::string user;
  bool testMode = false;
  std::optional<std::string> out;
  std::vector<SourceRequest> sources;

  bool operator==(const CommandLine&) const = default;
};

// A name that may stand as one path component: letters, digits and ".-_^=", not "." or "..".
bool isPlainName(std::string_view name);

// The arguments after the program name: "--user NAME", "--test-mode", "--out FILE" and at least
// one source, nasdaq or yahoo with SYMBOL:FROM:TO (real ISO dates from 1900-01-01 to
// 2100-12-31, FROM not after TO) or yahoo_manual with SYMBOL alone, the user and the symbols
// plain names. Nothing for any other line.
std::optional<CommandLine> readCommandLine(const std::vector<std::string_view>& arguments);

}  // namespace velmora
