/*
 * Checks the HTTP layer's option handling. parseHttpCommandLine turns argument words into options
 * or a problem text, and readHttpConfiguration turns a JSON object into the same options. Passing
 * that result as the second argument lets the command line override it. The tests pin exact
 * problem texts, accepted spellings and ranges, and the usage list from httpOptionList.
 */
#include "web/http/http_command_line.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

// Both the separate-word form and the name=value form are accepted, and short and long names fill
// the same field; help stays false unless asked for.
TEST(HttpCommandLine, ReadsEveryOptionInBothSpellings) {
  const CommandLineOutcome outcome = parseHttpCommandLine(
      {"--uid", "web", "--gid=staff", "-d", "balancer", "--distport", "9000", "-v"});
  EXPECT_FALSE(outcome.problem);
  EXPECT_EQ(outcome.options.user, "web");
  EXPECT_EQ(outcome.options.group, "staff");
  EXPECT_EQ(outcome.options.distHost, "balancer");
  EXPECT_EQ(outcome.options.distPort, "9000");
  EXPECT_EQ(outcome.options.verbosity, HttpVerbosity::Diagnostic);
  EXPECT_FALSE(outcome.options.help);

  // --user and --group are aliases of --uid and --gid, and numeric values stay text.
  const CommandLineOutcome longNames =
      parseHttpCommandLine({"--user=1000", "--group", "1000", "--disthost", "h", "--help"});
  EXPECT_EQ(longNames.options.user, "1000");
  EXPECT_EQ(longNames.options.group, "1000");
  EXPECT_EQ(longNames.options.distHost, "h");
  EXPECT_TRUE(longNames.options.help);
  EXPECT_TRUE(parseHttpCommandLine({"-h"}).options.help);
}

// Each case pairs the switches given with the level expected; with several switches the highest
// wins, so --vvvv then -v ends at Trace, and no switch gives Quiet.
TEST(HttpCommandLine, VerbositySwitchesKeepTheHighestLevel) {
  const std::vector<std::pair<std::vector<std::string>, HttpVerbosity>> cases{
      {{}, HttpVerbosity::Quiet},
      {{"--verbose"}, HttpVerbosity::Diagnostic},
      {{"--vv"}, HttpVerbosity::Debug},
      {{"--vverbose"}, HttpVerbosity::Debug},
      {{"--vvv"}, HttpVerbosity::HighFrequency},
      {{"--vvvv", "-v"}, HttpVerbosity::Trace},
  };
  for (const auto& [arguments, level] : cases) {
    EXPECT_EQ(parseHttpCommandLine(arguments).options.verbosity, level);
  }
}

// A single-dash long name, a doubled dash on a short name, a bare word and a value attached to a
// switch are refused with the word quoted back; a value option with nothing after it is reported
// as missing instead.
TEST(HttpCommandLine, UnknownWordsAndWrongDashesAreReported) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--bogus"}, "Unrecognized command line option: --bogus"},
      {{"-help"}, "Unrecognized command line option: -help"},
      {{"--h"}, "Unrecognized command line option: --h"},
      {{"-vv"}, "Unrecognized command line option: -vv"},
      {{"serve"}, "Unrecognized command line option: serve"},
      {{"--help=yes"}, "Unrecognized command line option: --help=yes"},
      {{"-v", "--user"}, "Missing value for command line option: --user"},
  };
  for (const auto& [arguments, problem] : cases) {
    EXPECT_EQ(parseHttpCommandLine(arguments).problem, problem);
  }
}

// Keys are the long option names and unrelated keys are ignored; vvv true gives HighFrequency even
// with verbose false, and the numeric distport becomes text.
TEST(HttpCommandLine, TheCommandLineOverridesTheConfiguration) {
  const HttpLayerOptions configured = readHttpConfiguration(
      Json::parse(R"({"user": "web", "distport": 9000, "vvv": true, "verbose": false,
                      "unrelated": [1]})"));
  EXPECT_EQ(configured.user, "web");
  EXPECT_EQ(configured.distPort, "9000");
  EXPECT_EQ(configured.verbosity, HttpVerbosity::HighFrequency);
  // Only options given on the command line replace configured ones, so distport keeps its
  // configured value.
  const CommandLineOutcome outcome = parseHttpCommandLine({"--user", "other"}, configured);
  EXPECT_EQ(outcome.options.user, "other");
  EXPECT_EQ(outcome.options.distPort, "9000");
}

// Values at and beyond the signed 64-bit limit, and the unsigned 64-bit maximum, must come back as
// exactly the same digits.
TEST(HttpCommandLine, ANumberInTheConfigurationKeepsItsDigits) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"distport": 0})", "0"},
      {R"({"distport": -12})", "-12"},
      {R"({"distport": 9223372036854775807})", "9223372036854775807"},
      {R"({"distport": 9223372036854775808})", "9223372036854775808"},
      {R"({"distport": 18446744073709551615})", "18446744073709551615"},
      {R"({"gid": 4294967296})", "4294967296"},
  };
  for (const auto& [document, digits] : cases) {
    const HttpLayerOptions options = readHttpConfiguration(Json::parse(document));
    // The gid case leaves distPort empty, so the check falls back to group.
    EXPECT_EQ(options.distPort.value_or(options.group.value_or("")), digits) << document;
  }
}

// A top-level array, a non-text user and a non-boolean help each throw runtime_error.
TEST(HttpCommandLine, AConfigurationOfTheWrongShapeIsAnError) {
  EXPECT_THROW(readHttpConfiguration(Json::array()), std::runtime_error);
  EXPECT_THROW(readHttpConfiguration(Json::parse(R"({"user": true})")), std::runtime_error);
  EXPECT_THROW(readHttpConfiguration(Json::parse(R"({"help": "yes"})")), std::runtime_error);
}

// Plain decimal digits from 1 to 4096 are accepted and the last occurrence wins; leaving the
// option out keeps threads empty.
TEST(HttpCommandLine, ThreadsTakeAWholeNumberFromOneTo4096) {
  const std::vector<std::pair<std::vector<std::string>, std::optional<std::size_t>>> accepted{
      {{}, std::nullopt},
      {{"--threads", "1"}, 1},
      {{"--threads=8"}, 8},
      {{"--threads", "4096"}, 4096},
      {{"--threads=2", "--threads", "3"}, 3},
  };
  for (const auto& [arguments, threads] : accepted) {
    const CommandLineOutcome outcome = parseHttpCommandLine(arguments);
    EXPECT_FALSE(outcome.problem) << *outcome.problem;
    EXPECT_EQ(outcome.options.threads, threads);
  }
  const std::string taken = " (threads takes a whole number from 1 to 4096)";
  // Zero, 4097, empty, signed, padded, fractional, spelled-out and overflowing values are refused
  // with the value quoted; only a bare trailing --threads counts as missing.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused{
      {{"--threads", "0"}, "Invalid value for command line option: --threads \"0\"" + taken},
      {{"--threads=4097"}, "Invalid value for command line option: --threads \"4097\"" + taken},
      {{"--threads="}, "Invalid value for command line option: --threads \"\"" + taken},
      {{"--threads", "-1"}, "Invalid value for command line option: --threads \"-1\"" + taken},
      {{"--threads", "+4"}, "Invalid value for command line option: --threads \"+4\"" + taken},
      {{"--threads", "4 "}, "Invalid value for command line option: --threads \"4 \"" + taken},
      {{"--threads", "2.0"}, "Invalid value for command line option: --threads \"2.0\"" + taken},
      {{"--threads", "eight"},
       "Invalid value for command line option: --threads \"eight\"" + taken},
      {{"--threads", "18446744073709551617"},
       "Invalid value for command line option: --threads \"18446744073709551617\"" + taken},
      {{"--threads"}, "Missing value for command line option: --threads"},
  };
  for (const auto& [arguments, problem] : refused) {
    EXPECT_EQ(parseHttpCommandLine(arguments).problem, problem);
  }

  // The configuration takes the count as a number or as digit text; other types and out-of-range
  // values throw.
  EXPECT_EQ(readHttpConfiguration(Json::parse(R"({"threads": 6})")).threads, 6u);
  EXPECT_EQ(readHttpConfiguration(Json::parse(R"({"threads": "6"})")).threads, 6u);
  for (const std::string document :
       {R"({"threads": 0})", R"({"threads": 5000})", R"({"threads": -2})", R"({"threads": "x"})",
        R"({"threads": 2.5})", R"({"threads": true})", R"({"threads": null})"}) {
    EXPECT_THROW(readHttpConfiguration(Json::parse(document)), std::runtime_error) << document;
  }
  // The message names the option and echoes the value before the shared range text.
  try {
    readHttpConfiguration(Json::parse(R"({"threads": 0})"));
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "The HTTP configuration option \"threads\" has the value 0" + taken + ".");
  }
  // The command line wins over the file.
  EXPECT_EQ(parseHttpCommandLine({"--threads", "2"},
                                 readHttpConfiguration(Json::parse(R"({"threads": 6})")))
                .options.threads,
            2u);
}

TEST(HttpCommandLine, TheOptionListNamesEveryOption) {
  // The list must start with the usage line for the given program name and show each option's
  // spellings, with VALUE marking options that take an argument.
  const std::string list = httpOptionList("app");
  EXPECT_EQ(list.rfind("Usage: app [options]\n", 0), 0u);
  for (const std::string names : {"-h, --help", "--uid, --user VALUE", "--gid, --group VALUE",
                                  "-d, --disthost VALUE", "--distport VALUE", "-v, --verbose",
                                  "--vv, --vverbose", "--vvv", "--vvvv", "--threads VALUE"}) {
    EXPECT_NE(list.find(names), std::string::npos) << names;
  }
}

}  // namespace
}  // namespace velmora
