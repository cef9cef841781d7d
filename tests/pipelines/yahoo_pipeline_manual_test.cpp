/*
 * Checks YahooPipelineManual, which reads a price, a splits and a dividends CSV for one symbol
 * from .cache/fetch/yahoo_manual. fetch only checks that the folder exists. parse reads the files.
 * process merges events onto bars, fills json() and writes the CSV to the output path. A missing
 * folder turns the pipeline off without throwing, while a missing file fails parse. Bad content
 * fails at parse or process, depending on the kind of error.
 */
#include "pipelines/pipeline/yahoo_pipeline_manual.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/expect_message.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

// Messages quote this folder with a leading "./".
const std::string FOLDER = ".cache/fetch/yahoo_manual/";
const std::string PRICE_HEADER = "Date,Open,High,Low,Close,Adj Close,Volume\n";
const std::string SPLIT_HEADER = "Date,Stock Splits\n";
const std::string DIVIDEND_HEADER = "Date,Dividends\n";

class YahooPipelineManualTest : public testing::TempDirTest {
 protected:
  void place(const std::string& file, const std::string& text) {
    writeWithDirs(FOLDER + file, text);
  }
  // Splits and dividends default to header-only files.
  void placeAll(const std::string& prices, const std::string& splits = "",
                const std::string& dividends = "") {
    place("SPY.csv", PRICE_HEADER + prices);
    place("SPY_splits.csv", SPLIT_HEADER + splits);
    place("SPY_dividends.csv", DIVIDEND_HEADER + dividends);
  }
  // Runs the three stages and returns the CSV text written to the parse path.
  std::string runStages(YahooPipelineManual& pipeline, std::string* returned = nullptr) {
    // The stages must run in this order, since process uses what parse read.
    testing::capturedStdout([&] {
      pipeline.fetch();
      pipeline.parse();
      const std::string text = pipeline.process();
      if (returned != nullptr) {
        *returned = text;
      }
    });
    // The output path is relative to the fixture directory.
    return readWholeFile("out/SPY.csv");
  }
};

TEST_F(YahooPipelineManualTest, EachMissingFileGivesItsThreeMessages) {
  for (const std::string missing : {"SPY.csv", "SPY_splits.csv", "SPY_dividends.csv"}) {
    SCOPED_TRACE(missing);
    placeAll("2024-01-02,1,2,0.5,1.5,1.4,100\n");
    std::filesystem::remove(FOLDER + missing);
    YahooPipelineManual pipeline("SPY", "out/SPY.csv");
    // Pending stdout is flushed first so earlier output does not land in this capture.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // parse throws about the one missing file, even though the error text calls it a directory.
    testing::expectMessage([&] { pipeline.parse(); },
                           "Missing required directory: ./.cache/fetch/yahoo_manual/" + missing);
    std::fflush(stdout);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log,
              "Parsing Yahoo Finance data...\n"
              "Yahoo finance data not found under manual folder:.cache/fetch/yahoo_manual/" +
                  missing + "\n");
    // The red error goes to stderr, while the two progress lines go to stdout.
    EXPECT_EQ(errors, "\x1b[31m[ERROR] Required file './.cache/fetch/yahoo_manual/" + missing +
                          "' does not exist.\x1b[0m\n");
  }
}

TEST_F(YahooPipelineManualTest, AMissingFolderSwitchesThePipelineOff) {
  YahooPipelineManual pipeline("SPY", "out/SPY.csv");
  std::string returned = "unset";
  const std::string log = testing::capturedStdout([&] {
    pipeline.fetch();
    pipeline.parse();
    returned = pipeline.process();
  });
  // Without the folder, fetch prints its error on stdout. parse and process only print progress
  // lines.
  EXPECT_EQ(log,
            "Fetch is not implemented. Ssers need to manually download data for Yahoo Manual "
            "pipeline. \n"
            "\x1b[31m[ERROR] Required directory './.cache/fetch/yahoo_manual' does not exist. "
            "Yahoo Manual will not be used as a pipeline. \x1b[0m\n"
            "Parsing Yahoo Finance data...\n"
            "Processing Yahoo Finance data...\n");
  // No folder means no file, null JSON and empty returned text.
  EXPECT_EQ(returned, "");
  EXPECT_TRUE(pipeline.json().is_null());
  EXPECT_FALSE(fileExists("out/SPY.csv"));

  YahooPipelineManual quiet("SPY", "out/SPY.csv", Logger_t::off);
  // With logging off, only the red folder error remains.
  EXPECT_EQ(testing::capturedStdout([&] { quiet.fetch(); }),
            "\x1b[31m[ERROR] Required directory './.cache/fetch/yahoo_manual' does not exist. "
            "Yahoo Manual will not be used as a pipeline. \x1b[0m\n");
}

TEST_F(YahooPipelineManualTest, BuildsBarsWithDividendsAndSplitsOnTheNextBar) {
  // The dividend of Saturday 2024-01-06 and the 10:1 split of Sunday 2024-01-07 go to Monday.
  placeAll(
      "2024-01-04,1,2,0.5,1.5,1.4,100\n"
      "2024-01-05,2,3,1.5,2.5,2.4,200\n"
      "2024-01-08,3,4,2.5,3.5,3.4,300\n"
      "2024-01-09,4,5,3.5,4.5,4.4,400\n",
      "2024-01-07,10:1\n", "2024-01-06,0.25\n");
  YahooPipelineManual pipeline("SPY", "out/SPY.csv");
  std::string returned;
  // The Monday row carries dividend 0.25 and split 10, while the other rows show split 1.0.
  EXPECT_EQ(runStages(pipeline, &returned),
            "SPY,2024-01-04,1,2,0.5,1.5,100,0,1.0,0.0,0.0,0.0,1.4,0.0\n"
            "SPY,2024-01-05,2,3,1.5,2.5,200,0,1.0,0.0,0.0,0.0,2.4,0.0\n"
            "SPY,2024-01-08,3,4,2.5,3.5,300,0.25,10,0.0,0.0,0.0,3.4,0.0\n"
            "SPY,2024-01-09,4,5,3.5,4.5,400,0,1.0,0.0,0.0,0.0,4.4,0.0\n");
  // The returned text joins the symbol, the first date and the last date with no separator.
  EXPECT_EQ(returned, "SPY2024-01-042024-01-09");
  EXPECT_EQ(pipeline.json()["name"], "SPY");
  // Six entries: four bars plus one dividend and one split.
  EXPECT_EQ(pipeline.json()["prices"].size(), 6u);
  EXPECT_TRUE(pipeline.DirectLinks().empty());
  EXPECT_EQ(pipeline.name(), "yahoo_manual");
  EXPECT_EQ(pipeline.symbol(), "SPY");
}

TEST_F(YahooPipelineManualTest, NullClosesTakeThePreviousCloseOrZero) {
  placeAll(
      "2024-01-02,1,1,1,null,1,5\n"
      "2024-01-03,2,3,1.5,2.5,2.4,200\n"
      "2024-01-04,9,9,9,null,9,9\n");
  YahooPipelineManual pipeline("SPY", "out/SPY.csv", Logger_t::off);
  // The first null close has no earlier close, so the bar becomes zeros. The third takes 2.5 from
  // the bar before it for every price and adjclose, with volume 0.
  EXPECT_EQ(runStages(pipeline),
            "SPY,2024-01-02,0,0,0,0,0,0,1.0,0.0,0.0,0.0,0,0.0\n"
            "SPY,2024-01-03,2,3,1.5,2.5,200,0,1.0,0.0,0.0,0.0,2.4,0.0\n"
            "SPY,2024-01-04,2.5,2.5,2.5,2.5,0,0,1.0,0.0,0.0,0.0,2.5,0.0\n");
  // The JSON keeps "0.0" for prices where the CSV prints 0.
  EXPECT_EQ(toJsonText(pipeline.json()["prices"][0]),
            R"({"adjclose":"0.0","close":"0.0","date":"2024-01-02","high":"0.0","low":"0.0",)"
            R"("open":"0.0","volume":"0"})");
}

TEST_F(YahooPipelineManualTest, HeaderOnlyFiles) {
  placeAll("2024-01-02,1,2,0.5,1.5,1.4,100\n");
  YahooPipelineManual pipeline("SPY", "out/SPY.csv", Logger_t::off);
  EXPECT_EQ(runStages(pipeline), "SPY,2024-01-02,1,2,0.5,1.5,100,0,1.0,0.0,0.0,0.0,1.4,0.0\n");

  // A price file with only a header passes parse but makes process throw before any file is
  // written.
  placeAll("");
  YahooPipelineManual empty("SPY", "out/empty.csv", Logger_t::off);
  testing::capturedStdout([&] { empty.parse(); });
  EXPECT_ANY_THROW(empty.process());
  EXPECT_FALSE(fileExists("out/empty.csv"));
}

TEST_F(YahooPipelineManualTest, BadFilesFailTheirStage) {
  // A split row with an empty ratio passes parse and fails in process, as row 2, the first row
  // after the header.
  placeAll("2024-01-02,1,2,0.5,1.5,1.4,100\n", "2024-01-01,\n");
  YahooPipelineManual badSplit("SPY", "out/SPY.csv", Logger_t::off);
  badSplit.parse();
  testing::expectMessage([&] { badSplit.process(); },
                         "Split ratio \"\" does not read in "
                         "./.cache/fetch/yahoo_manual/SPY_splits.csv row 2");

  // A short price row already fails in parse, with CsvError.
  placeAll("2024-01-02,1,2,0.5,1.5,1.4,100\n2024-01-03,1\n");
  YahooPipelineManual shortRow("SPY", "out/SPY.csv", Logger_t::off);
  EXPECT_THROW(shortRow.parse(), CsvError);

  // An impossible date such as 2024-02-30 is only caught in process, with DateError.
  placeAll("2024-02-30,1,2,0.5,1.5,1.4,100\n");
  YahooPipelineManual badDate("SPY", "out/SPY.csv", Logger_t::off);
  badDate.parse();
  EXPECT_THROW(badDate.process(), DateError);
}

}  // namespace
}  // namespace velmora
