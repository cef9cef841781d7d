// The include-order check, run on small trees and on the repository itself.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/app_fixture.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

using testing::writeFile;

struct CheckResult {
  int exitStatus = -1;
  std::string output;
};

// Runs the check script with bash on `root`, merging stderr into the captured output. The root is
// wrapped in single quotes so that a path with spaces stays one argument.
CheckResult checkIncludes(const std::filesystem::path& root) {
  const std::string command =
      "bash " VELMORA_SOURCE_DIR "/scripts/check-includes.sh '" + root.string() + "' 2>&1";
  CheckResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    // If the pipe cannot be opened, exitStatus stays -1 and the output is empty, so any test
    // expecting 0 or 1 fails.
    return result;
  }
  char buffer[4096];
  // Reads until fread returns 0, at end of stream or on error, appending each chunk as it arrives.
  for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, read);
  }
  const int status = ::pclose(pipe);
  // pclose returns the wait status. A script killed by a signal has no exit code and maps to -1.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class CheckIncludes : public testing::TempDirTest {
 protected:
  // Files whose includes all point down the layers, under `root`.
  static void writeSoundTree(const std::filesystem::path& root) {
    writeFile(root / "platform/text.h", "#include <string>\n");
    writeFile(root / "platform/frame/frame.h", "#include \"platform/text.h\"\n");
    writeFile(root / "math/matrix.cpp",
              "#include \"math/matrix.h\"\n#include \"platform/text.h\"\n");
    writeFile(root / "web/http/router.cpp", "#include \"platform/text.h\"\n");
    writeFile(root / "web/routes/table.cpp",
              "#include \"runtime/users.h\"\n#include \"web/http/router.h\"\n");
    writeFile(root / "pipelines/core/fetch.cpp", "#include \"platform/frame/frame.h\"\n");
    writeFile(root / "apps/app/main.cpp", "#include \"web/routes/table.h\"\n");
    writeFile(root / "tests/math/matrix_test.cpp", "#include \"web/routes/table.h\"\n");
  }
};

TEST_F(CheckIncludes, PassesWhenEveryIncludePointsDownTheLayers) {
  writeSoundTree(directory());
  const CheckResult result = checkIncludes(directory());
  EXPECT_EQ(result.exitStatus, 0) << result.output;
}

TEST_F(CheckIncludes, FailsOnAnIncludeOfALayerTheFileDoesNotBuildOn) {
  struct Case {
    std::string file;
    std::string include;
    std::string report;
  };
  // Each case pairs a file with an include its layer must not use and the text the report must
  // contain. Only the first case checks the full report line, including the file and line number.
  const std::vector<Case> cases{
      {"platform/dates.cpp", "math/matrix.h",
       "platform/dates.cpp:2: includes \"math/matrix.h\" from math, which platform does not "
       "build on"},
      {"math/filters.cpp", "profile/ssot.h", "from profile, which math does not build on"},
      {"backtest/engine.cpp", "runtime/users.h", "from runtime, which backtest does not build on"},
      {"web/http/server.cpp", "runtime/users.h", "from runtime, which web/http does not build on"},
      {"web/http/server.cpp", "web/routes/table.h",
       "from web/routes, which web/http does not build on"},
      {"pipelines/core/fetch.cpp", "backtest/engine.h",
       "from backtest, which pipelines does not build on"},
      {"runtime/users.cpp", "tests/support/temp_dir.h",
       "from tests, which runtime does not build on"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& wrong = cases[i];
    // Each case gets its own fresh tree, so one bad file cannot spill into the next case's result.
    const std::filesystem::path root = directory() / ("case" + std::to_string(i));
    writeSoundTree(root);
    writeFile(root / wrong.file, "#include <vector>\n#include \"" + wrong.include + "\"\n");
    const CheckResult result = checkIncludes(root);
    // The script signals a layering violation with exit status 1.
    EXPECT_EQ(result.exitStatus, 1) << wrong.file << " " << wrong.include;
    EXPECT_NE(result.output.find(wrong.report), std::string::npos) << result.output;
  }
}

// Runs the same check over the real source tree, so a bad include anywhere in the project fails
// this test.
TEST(CheckIncludesOnTheRepository, EveryIncludePointsDownTheLayers) {
  const CheckResult result = checkIncludes(VELMORA_SOURCE_DIR);
  EXPECT_EQ(result.exitStatus, 0) << result.output;
}

}  // namespace
}  // namespace velmora
