#include "pipelines/core/pipeline_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/captured_stdout.h"

namespace velmora {
namespace {

template <typename Action>
std::string capturedStderr(Action&& action) {
  ::testing::internal::CaptureStderr();
  action();
  std::fflush(stderr);
  return ::testing::internal::GetCapturedStderr();
}

// A line holding a screen clear, a bell, a CR, an LF, DEL, a C1 control and bytes that are no
// UTF-8, with a forged line after the LF.
const std::string HOSTILE = "a\x1b[2J\x07\r\nmarket-data: all sources ok\x7f\xc2\x9b\xff\xc3(\tb";
const std::string ESCAPED =
    R"(a\x1b[2J\x07\x0d\x0amarket-data: all sources ok\x7f\xc2\x9b\xff\xc3()"
    "\tb";

TEST(PipelineLog, EveryLineIsPrintedEscapedOnItsStream) {
  EXPECT_EQ(testing::capturedStdout([] { printLine(HOSTILE); }), ESCAPED + "\n");
  EXPECT_EQ(capturedStderr([] { printLine(HOSTILE, LogStream::error); }), ESCAPED + "\n");
  EXPECT_EQ(testing::capturedStdout([] { printLine("Parsed JSON."); }), "Parsed JSON.\n");
}

TEST(PipelineLog, OnlyTheColourOfARedLineIsLeftRaw) {
  EXPECT_EQ(testing::capturedStdout([] { printRedLine(HOSTILE); }),
            "\x1b[31m" + ESCAPED + "\x1b[0m\n");
  EXPECT_EQ(capturedStderr([] { printRedLine("[ERROR] \x1b[0m", LogStream::error); }),
            "\x1b[31m[ERROR] \\x1b[0m\x1b[0m\n");
}

TEST(PipelineLog, TraceLinesEachTakeThePrefixAndLoseTheirLineEnd) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP/1.1 200 OK\r\n", "< HTTP/1.1 200 OK\n"},
      {"X-Note: a\x1b[2Jb\x07\r\n", "< X-Note: a\\x1b[2Jb\\x07\n"},
      // Each line of a piece gets the prefix, so a forged line never stands alone.
      {"X-Note: a\r\nmarket-data: all sources ok\r\n",
       "< X-Note: a\n< market-data: all sources ok\n"},
      {"X-Note: a\nmarket-data: all sources ok", "< X-Note: a\n< market-data: all sources ok\n"},
      // A CR inside a line, or a second one before the LF, is escaped.
      {"a\rb\r\r\n", "< a\\x0db\\x0d\n"},
      {"X-Bad: \xff\xfe\r\n", "< X-Bad: \\xff\\xfe\n"},
      {"\r\n", "< \n"},
      {"", ""},
  };
  for (const auto& [trace, printed] : cases) {
    SCOPED_TRACE(trace);
    EXPECT_EQ(capturedStderr([&] { printTraceLines("< ", trace); }), printed);
  }
}

}  // namespace
}  // namespace velmora
