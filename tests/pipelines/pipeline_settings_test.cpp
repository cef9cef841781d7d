/*
 * Checks how loadPipelineSettings layers three sources. Built-in service addresses and speed
 * limits come first. velmora_pipelines.json, written by relative path in the TempDirTest
 * directory, overrides them. Then VELMORA_NASDAQ_BASE and VELMORA_YAHOO_BASE override the file.
 * The fixture clears the two variables before each test and restores them afterwards, so the host
 * environment cannot change the results. Refusals are matched by their exact message.
 */
#include "pipelines/core/pipeline_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/json.h"
#include "tests/support/expect_message.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

// Index order here pairs with m_saved, which TearDown relies on.
constexpr const char* VARIABLES[] = {"VELMORA_NASDAQ_BASE", "VELMORA_YAHOO_BASE"};

// Runs each test without the two variables, and puts back what was there.
class PipelineSettingsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* name : VARIABLES) {
      const char* value = std::getenv(name);
      // An unset variable is kept apart from an empty one, so TearDown can unset it again instead
      // of setting it to "".
      m_saved.push_back(value == nullptr ? std::nullopt : std::optional<std::string>(value));
      ::unsetenv(name);
    }
  }
  // Variables are restored before the base TearDown runs.
  void TearDown() override {
    for (std::size_t i = 0; i < m_saved.size(); ++i) {
      if (m_saved[i]) {
        ::setenv(VARIABLES[i], m_saved[i]->c_str(), 1);
      } else {
        ::unsetenv(VARIABLES[i]);
      }
    }
    TempDirTest::TearDown();
  }

 private:
  std::vector<std::optional<std::string>> m_saved;
};

TEST_F(PipelineSettingsTest, WithoutFileOrVariablesTheRealServicesAndLimitsApply) {
  const PipelineSettings settings = loadPipelineSettings();
  EXPECT_EQ(settings.nasdaqBase, "https://api.nasdaq.com");
  EXPECT_EQ(settings.nasdaqReferer, "https://www.nasdaq.com/");
  EXPECT_EQ(settings.yahooBase, "https://query1.finance.yahoo.com");
  // Both speed limits default to whole numbers inside the accepted range of 1 to 1000000000.
  EXPECT_EQ(settings.lowSpeedLimit, 1);
  EXPECT_EQ(settings.lowSpeedTime, 120);
}

TEST_F(PipelineSettingsTest, TheFileOverridesTheDefaultsAndTheVariablesTheFile) {
  writeWithDirs("velmora_pipelines.json",
                R"({"nasdaq_base":"http://127.0.0.1:1","nasdaq_referer":"http://127.0.0.1:1/",)"
                R"("yahoo_base":"http://127.0.0.1:2","low_speed_limit":5,"low_speed_time":3})");
  PipelineSettings settings = loadPipelineSettings();
  EXPECT_EQ(settings.nasdaqBase, "http://127.0.0.1:1");
  EXPECT_EQ(settings.nasdaqReferer, "http://127.0.0.1:1/");
  EXPECT_EQ(settings.yahooBase, "http://127.0.0.1:2");
  EXPECT_EQ(settings.lowSpeedLimit, 5);
  EXPECT_EQ(settings.lowSpeedTime, 3);

  ::setenv("VELMORA_NASDAQ_BASE", "http://127.0.0.1:3", 1);
  ::setenv("VELMORA_YAHOO_BASE", "", 1);
  settings = loadPipelineSettings();
  EXPECT_EQ(settings.nasdaqBase, "http://127.0.0.1:3");
  // No variable covers the referer, so the file value stays.
  EXPECT_EQ(settings.nasdaqReferer, "http://127.0.0.1:1/");
  EXPECT_EQ(settings.yahooBase, "http://127.0.0.1:2");
}

TEST_F(PipelineSettingsTest, AFileWithAWrongValueOrAnUnknownKeyIsRefused) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Numbers must be JSON integers from 1 to 1000000000. 0, 1.5 and the text "5" are all refused
  // with the same message. Keys are matched case-sensitively, and no extra key such as "comment"
  // is allowed.
  const std::vector<Case> cases = {
      {"[]", "velmora_pipelines.json must hold a JSON object"},
      {R"({"yahoo_base":7})", "velmora_pipelines.json: \"yahoo_base\" must be text"},
      {R"({"low_speed_time":0})",
       "velmora_pipelines.json: \"low_speed_time\" must be a whole number from 1 to 1000000000"},
      {R"({"low_speed_limit":1.5})",
       "velmora_pipelines.json: \"low_speed_limit\" must be a whole number from 1 to 1000000000"},
      {R"({"nasdaq_base":"http://127.0.0.1:1","low_speed_limit":"5"})",
       "velmora_pipelines.json: \"low_speed_limit\" must be a whole number from 1 to 1000000000"},
      {R"({"nasdaq_bse":"http://127.0.0.1:1"})",
       "velmora_pipelines.json: unknown key \"nasdaq_bse\""},
      {R"({"yahoo_base":"http://127.0.0.1:2","comment":"ignored"})",
       "velmora_pipelines.json: unknown key \"comment\""},
      {R"({"Nasdaq_base":"http://127.0.0.1:1"})",
       "velmora_pipelines.json: unknown key \"Nasdaq_base\""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    writeWithDirs("velmora_pipelines.json", test.text);
    testing::expectMessage([] { loadPipelineSettings(); }, test.message);
  }
  // Malformed JSON fails earlier, with JsonParseError instead of a settings message.
  writeWithDirs("velmora_pipelines.json", "{");
  EXPECT_THROW(loadPipelineSettings(), JsonParseError);
}

}  // namespace
}  // namespace velmora
