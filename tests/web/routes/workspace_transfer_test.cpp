/*
 * Checks three helpers from the workspace transfer routes: the download file name built from a
 * user name and a broken-down time, the zip archive built from a CSV text and a JSON text, and the
 * UTF-8 check on named text. The archive test writes into the fixture's temporary directory and
 * reads the zip back with the system unzip command through commandOutput, so that tool must be on
 * the path.
 */
#include "web/routes/workspace_transfer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

// Runs the command through the shell and returns what it printed on standard output, read in
// 4096-byte blocks. A pipe that cannot be opened gives an empty string, and the exit status is
// dropped, so a failing command shows up only as unexpected output.
std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  std::array<char, 4096> buffer{};
  std::size_t read = 0;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    output.append(buffer.data(), read);
  }
  ::pclose(pipe);
  return output;
}

// tm_mon counts from zero and tm_year from 1900, so month field 1 must print as 02. The first case
// needs a leading zero on each single-digit field; the second checks two-digit values and an
// underscore in the user name.
TEST(DownloadFileName, PadsEveryFieldOfTheLocalTime) {
  std::tm time{};
  time.tm_year = 2026 - 1900;
  time.tm_mon = 1;  // February
  time.tm_mday = 3;
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 7;
  EXPECT_EQ(downloadFileName("alice", time), "usercontext_alice_20260203-090507.zip");

  time.tm_mon = 11;
  time.tm_mday = 31;
  time.tm_hour = 23;
  time.tm_min = 59;
  time.tm_sec = 58;
  EXPECT_EQ(downloadFileName("b_2", time), "usercontext_b_2_20261231-235958.zip");
}

class WorkspaceArchive : public testing::TempDirTest {};

// The CSV mixes CRLF and LF line ends and the JSON has no final newline, so byte-for-byte equality
// with unzip -p shows neither entry is altered. unzip -Z1 lists names in archive order, which pins
// the CSV entry before the JSON one.
TEST_F(WorkspaceArchive, HoldsThePriceCacheThenTheProfileUnchanged) {
  const std::string csv = "FMI,2018-01-01,1,2,0.5,1.5,1.5,0,1,100\r\nGOLD,2018-01-01,null\n";
  const std::string json = "{\n  \"benchmark\": \"FMI\"\n}";
  writeWithDirs("w.zip", buildWorkspaceArchive(csv, json));
  EXPECT_EQ(commandOutput("unzip -Z1 w.zip"), "user_context.csv\nuser_context_meta.json\n");
  EXPECT_EQ(commandOutput("unzip -p w.zip user_context.csv"), csv);
  EXPECT_EQ(commandOutput("unzip -p w.zip user_context_meta.json"), json);
}

TEST(Utf8Check, RefusesForeignByteOrderMarksAndMalformedText) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;  // empty: accepted
  };
  // Byte strings are built with explicit lengths so their zero bytes stay in the text instead of
  // ending the literal.
  const std::vector<Case> cases = {
      {"UTF-16 LE", std::string("\xFF\xFE{\0", 4), "ssotJson is UTF-16 text"},
      {"UTF-16 BE", std::string("\xFE\xFF\0{", 4), "ssotJson is UTF-16 text"},
      {"UTF-32 LE", std::string("\xFF\xFE\0\0{\0\0\0", 8), "ssotJson is UTF-32 text"},
      {"UTF-32 BE", std::string("\0\0\xFE\xFF\0\0\0{", 8), "ssotJson is UTF-32 text"},
      {"bad sequence", "{\"a\": \"\xC3\"}", "ssotJson is not valid UTF-8 text."},
      {"empty", "", ""},
      {"UTF-8 mark", "\xEF\xBB\xBF{}", ""},
      {"accents", "{\"a\": \"\xC3\xA9\"}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.message.empty()) {
      EXPECT_NO_THROW(checkUtf8Text(c.text, "ssotJson"));
      continue;
    }
    try {
      checkUtf8Text(c.text, "ssotJson");
      ADD_FAILURE() << "accepted";
    } catch (const TextEncodingError& error) {
      // rfind at position 0 only asks that the message starts with the expected text, so more
      // detail may follow it; an exception of another type escapes the catch and fails the test.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
}

}  // namespace
}  // namespace velmora
