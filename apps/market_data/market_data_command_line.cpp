/*
 * Parses market-data's arguments: --test-mode sets a flag, --user and --out take the next
 * argument, any other dash argument is refused, and every other argument must read as a source
 * request. readSourceRequest splits on ':' and accepts yahoo_manual with two parts, or nasdaq and
 * yahoo with four parts whose dates parse, pass isMarketDate and are not in reverse order. Every
 * refusal yields nullopt, and readCommandLine gives up on the first one.
 */
#include "apps/market_data/market_data_command_line.h"

#include "pipelines/core/market_dates.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace velmora {
namespace {

std::optional<SourceRequest> readSourceRequest(std::string_view argument) {
  const std::vector<std::string> parts = split(argument, ':');
  // The symbol becomes a file-path component, so it must be a plain name.
  if (parts.size() < 2 || !isPlainName(parts[1])) {
    return std::nullopt;
  }
  const std::string& source = parts[0];
  if (source == "yahoo_manual" && parts.size() == 2) {
    return SourceRequest{source, parts[1], {}, {}};
  }
  if ((source != "nasdaq" && source != "yahoo") || parts.size() != 4) {
    return std::nullopt;
  }
  try {
    const Date from = parseIsoDate(parts[2]);
    const Date to = parseIsoDate(parts[3]);
    if (!isMarketDate(from) || !isMarketDate(to) || to < from) {
      return std::nullopt;
    }
    return SourceRequest{source, parts[1], from, to};
  } catch (const DateError&) {
    return std::nullopt;
  }
}

}  // namespace

bool isPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  for (const char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '^' ||
                         c == '=';
    if (!allowed) {
      return false;
    }
  }
  return true;
}

std::optional<CommandLine> readCommandLine(const std::vector<std::string_view>& arguments) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--test-mode") {
      line.testMode = true;
    } else if (argument == "--user" || argument == "--out") {
      // A flag that ends the line, or is followed by an empty argument, refuses the whole line.
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        return std::nullopt;
      }
      (argument == "--user" ? line.user : line.out.emplace()) = arguments[++i];
    } else if (argument.starts_with("-")) {
      return std::nullopt;
    } else if (auto request = readSourceRequest(argument)) {
      line.sources.push_back(*request);
    } else {
      return std::nullopt;
    }
  }
  // Checked after the loop, so a missing --user leaves the name empty, which isPlainName refuses.
  if (!isPlainName(line.user) || line.sources.empty()) {
    return std::nullopt;
  }
  return line;
}

}  // namespace velmora
