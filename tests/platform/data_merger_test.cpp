/*
 * Tests DataMerger, which holds price bars and takes texts of cache lines through repeated
 * MergeCSV calls. Each call returns the merged CSV and a log of the bars it merged. The first
 * non-empty text is loaded sorted by symbol and then date, without merging. Later texts merge each
 * bar into the first held bar with the same symbol and date, or append it and re-sort. How
 * adjclose and dividend combine depends on the source name, and a failing row throws while the
 * rows before it stay.
 */
#include "platform/data_merger.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/common.h"
#include "platform/csv_reader.h"
#include "platform/errors.h"

namespace velmora {
namespace {

// A price cache line with the given prices; the other columns are fixed.
std::string row(const std::string& symbol, const std::string& date, const std::string& open,
                const std::string& volume = "3", const std::string& adjclose = "8",
                const std::string& dividend = "0") {
  return symbol + "," + date + "," + open + ",2,1,4," + volume + "," + dividend + ",2,9,9,9," +
         adjclose + ",9\n";
}

// The line the merger writes back for such a row.
std::string written(const std::string& symbol, const std::string& date, const std::string& open,
                    const std::string& volume = "3", const std::string& adjclose = "8",
                    const std::string& dividend = "0") {
  // Columns ten to twelve and fourteen, which are 9 in row, come back as 0.0, and the split of 2
  // stays 2.
  return symbol + "," + date + "," + open + ",2,1,4," + volume + "," + dividend +
         ",2,0.0,0.0,0.0," + adjclose + ",0.0\n";
}

TEST(DataMerger, FirstTextIsLoadedWholeSortedAndUnlogged) {
  DataMerger merger;
  // Duplicates within the first text stay separate bars in input order, 7 before 8, once the text
  // is sorted by symbol and then date.
  const auto [csv, log] =
      merger.MergeCSV(row("TLT", "2024-01-03", "5") + row("SPY", "2024-01-02", "6") +
                          row("TLT", "2024-01-02", "7") + row("TLT", "2024-01-02", "8"),
                      "nasdaq");
  EXPECT_EQ(csv, written("SPY", "2024-01-02", "6") + written("TLT", "2024-01-02", "7") +
                     written("TLT", "2024-01-02", "8") + written("TLT", "2024-01-03", "5"));
  EXPECT_EQ(log, "");
  EXPECT_EQ(merger.FinalCSV(), csv);
}

struct MergeCase {
  const char* description;
  std::string second;
  std::string source;
  std::string csv;
  std::string log;
};

TEST(DataMerger, MergesALaterSourceIntoTheHeldBars) {
  // The held bars are SPY 2024-01-03 at 20 with dividend 0.5, SPY 2024-01-03 at 30, and SPY
  // 2024-01-05 at 40.
  const std::string first = row("SPY", "2024-01-03", "20", "3", "8", "0.5") +
                            row("SPY", "2024-01-03", "30") + row("SPY", "2024-01-05", "40");
  // Merging averages the prices, so 20 and 10 give 15, and truncates the volume average, so 3 and
  // 4 give 3. nasdaq keeps the held adjclose 8 and dividend 0.5, while yahoo and yahoo_manual
  // average them to 5 and 0.375. Only the first of the two 2024-01-03 bars takes the merge. A log
  // line is the symbol, a comma and the date without dashes. A second bar for the same day in a
  // later text merges into the merged bar: 40 and 20 give 30, then 30 and 60 give 45.
  const std::vector<MergeCase> cases = {
      {"nasdaq keeps the held adjclose and dividend",
       row("SPY", "2024-01-03", "10", "4", "2", "0.25"), "nasdaq",
       written("SPY", "2024-01-03", "15", "3", "8", "0.5") + written("SPY", "2024-01-03", "30") +
           written("SPY", "2024-01-05", "40"),
       "SPY,20240103"},
      {"yahoo averages them", row("SPY", "2024-01-03", "10", "4", "2", "0.25"), "yahoo",
       written("SPY", "2024-01-03", "15", "3", "5", "0.375") + written("SPY", "2024-01-03", "30") +
           written("SPY", "2024-01-05", "40"),
       "SPY,20240103"},
      {"yahoo_manual averages them", row("SPY", "2024-01-03", "10", "4", "2", "0.25"),
       "yahoo_manual",
       written("SPY", "2024-01-03", "15", "3", "5", "0.375") + written("SPY", "2024-01-03", "30") +
           written("SPY", "2024-01-05", "40"),
       "SPY,20240103"},
      {"a new date is appended and sorted", row("SPY", "2024-01-04", "50"), "nasdaq",
       written("SPY", "2024-01-03", "20", "3", "8", "0.5") + written("SPY", "2024-01-03", "30") +
           written("SPY", "2024-01-04", "50") + written("SPY", "2024-01-05", "40"),
       ""},
      {"a new symbol takes its place in symbol order",
       row("AAA", "2024-01-05", "1") + row("AAA", "2024-01-05", "3"), "nasdaq",
       written("AAA", "2024-01-05", "2") + written("SPY", "2024-01-03", "20", "3", "8", "0.5") +
           written("SPY", "2024-01-03", "30") + written("SPY", "2024-01-05", "40"),
       "AAA,20240105"},
      {"every merged bar logs a line, and merges go on into the merged bar",
       row("SPY", "2024-01-05", "20") + row("SPY", "2024-01-05", "60"), "nasdaq",
       written("SPY", "2024-01-03", "20", "3", "8", "0.5") + written("SPY", "2024-01-03", "30") +
           written("SPY", "2024-01-05", "45"),
       "SPY,20240105\nSPY,20240105"},
      {"an empty text changes nothing", "", "nasdaq",
       written("SPY", "2024-01-03", "20", "3", "8", "0.5") + written("SPY", "2024-01-03", "30") +
           written("SPY", "2024-01-05", "40"),
       ""},
  };
  for (const MergeCase& test : cases) {
    SCOPED_TRACE(test.description);
    DataMerger merger;
    // The first call loads the held bars, so the case's text is always merged as a later source.
    merger.MergeCSV(first, "nasdaq");
    const auto [csv, log] = merger.MergeCSV(test.second, test.source);
    EXPECT_EQ(csv, test.csv);
    EXPECT_EQ(log, test.log);
    EXPECT_EQ(merger.FinalCSV(), csv);
  }
}

TEST(DataMerger, MergeFrameAveragesAndKeepsTheHeldIdentity) {
  const Frame held("SPY", makeDate(2024, 1, 2), 20, 30, 10, 24, 22, 7, 0.5, 2, 1);
  const Frame added("XXX", makeDate(2025, 1, 2), 10, 20, 0, 12, 2, 4, 0.1, 5, 3);
  // The added frame's name and date are dropped, and volumes 7 and 4 average to 5 after
  // truncation. nasdaq keeps adjclose 22 and dividend 0.5, while yahoo gives 12 and 0.3. Both keep
  // the held split of 2 over 1.
  const Frame nasdaq = DataMerger::MergeFrame(held, added, "nasdaq");
  EXPECT_EQ(nasdaq.toString(), "SPY,2024-01-02,15,25,5,18,5,0.5,2,0.0,0.0,0.0,22,0.0");
  const Frame yahoo = DataMerger::MergeFrame(held, added, "yahoo");
  EXPECT_EQ(yahoo.toString(), "SPY,2024-01-02,15,25,5,18,5,0.3,2,0.0,0.0,0.0,12,0.0");
  EXPECT_EQ(yahoo.splitDenominator, 1.0);

  // Averaging two INT64_MAX volumes must not overflow, and -3 with -4 gives -3, truncated toward
  // zero.
  const Frame big("SPY", makeDate(2024, 1, 2), 1, 1, 1, 1, 1, INT64_MAX, 0, 1, 1);
  EXPECT_EQ(DataMerger::MergeFrame(big, big, "nasdaq").volume, INT64_MAX);
  const Frame negative("SPY", makeDate(2024, 1, 2), 1, 1, 1, 1, 1, -3, 0, 1, 1);
  EXPECT_EQ(DataMerger::MergeFrame(
                negative, Frame(negative.name, negative.date, 1, 1, 1, 1, 1, -4, 0, 1, 1), "nasdaq")
                .volume,
            -3);
}

TEST(DataMerger, AnEmptyFirstTextLeavesTheNextOneToFill) {
  DataMerger merger;
  // An empty first text leaves the merger empty, so the next text is loaded as a first one: both
  // same-day bars are kept, and nothing is logged.
  EXPECT_EQ(merger.MergeCSV("", "nasdaq").first, "");
  const auto [csv, log] =
      merger.MergeCSV(row("SPY", "2024-01-02", "1") + row("SPY", "2024-01-02", "3"), "yahoo");
  EXPECT_EQ(csv, written("SPY", "2024-01-02", "1") + written("SPY", "2024-01-02", "3"));
  EXPECT_EQ(log, "");
}

TEST(DataMerger, ReadsNanPricesBack) {
  DataMerger merger;
  // nan prices read and write back as nan, and a split of 1.0 is written as 1.
  const std::string line = "SPY,2024-01-01,nan,nan,nan,nan,0,0,1.0,0.0,0.0,0.0,nan,0.0\n";
  EXPECT_EQ(merger.MergeCSV(line, "nasdaq").first,
            "SPY,2024-01-01,nan,nan,nan,nan,0,0,1,0.0,0.0,0.0,nan,0.0\n");
}

TEST(DataMerger, SymbolsWithSeparatorsQuotesOrLineEndsReadBackAsThemselves) {
  // Each pair holds a quoted cache field and the symbol it must read back as.
  const std::vector<std::pair<std::string, std::string>> symbols{
      {"\"A,B\"", "A,B"},
      {"\"say \"\"hi\"\"\"", "say \"hi\""},
      {"\"two\nlines\"", "two\nlines"},
      {"\"cr\rend\"", "cr\rend"},
      {"\"plain\"", "plain"},
  };
  for (const auto& [quoted, symbol] : symbols) {
    DataMerger merger;
    const std::string text = merger.MergeCSV(row(quoted, "2024-01-02", "1"), "nasdaq").first;
    const std::vector<PriceRow> rows = readCsvRecords<PriceRow>(text);
    ASSERT_EQ(rows.size(), 1u) << text;
    EXPECT_EQ(rows[0].symbol, symbol);
    EXPECT_EQ(rows[0].date, "2024-01-02");
    DataMerger again;
    // Merging the merger's own output again must reproduce it unchanged.
    EXPECT_EQ(again.MergeCSV(text, "nasdaq").first, text);
  }
}

struct FailingRowCase {
  const char* description;
  std::string badRow;
};

TEST(DataMerger, AFailingRowKeepsTheRowsBeforeIt) {
  const std::vector<FailingRowCase> cases = {
      {"short date", "SPY,2024-1-2,1,2,1,4,3,0,1,9,9,9,8,9\n"},
      {"impossible date", "SPY,2024-02-30,1,2,1,4,3,0,1,9,9,9,8,9\n"},
      {"month not a number", "SPY,2024-x1-02,1,2,1,4,3,0,1,9,9,9,8,9\n"},
      {"price not a number", "SPY,2024-01-09,one,2,1,4,3,0,1,9,9,9,8,9\n"},
      {"volume not an integer", "SPY,2024-01-09,1,2,1,4,3.5,0,1,9,9,9,8,9\n"},
      {"split not a number", "SPY,2024-01-09,1,2,1,4,3,0,x,9,9,9,8,9\n"},
      {"row of another length", "SPY,2024-01-09,1\n"},
  };
  for (const FailingRowCase& test : cases) {
    SCOPED_TRACE(test.description);
    for (const bool firstText : {true, false}) {
      DataMerger merger;
      // In the second pass a held 2024-01-04 bar at 2 takes the merge with 4 and becomes 3.
      if (!firstText) {
        merger.MergeCSV(row("SPY", "2024-01-04", "2"), "nasdaq");
      }
      // The bad row comes last, after two good ones, and any exception type is accepted.
      EXPECT_ANY_THROW(merger.MergeCSV(
          row("SPY", "2024-01-04", "4") + row("SPY", "2024-01-03", "6") + test.badRow, "nasdaq"));
      // The rows before the failing one stay, not re-sorted.
      EXPECT_EQ(merger.FinalCSV(),
                firstText ? written("SPY", "2024-01-04", "4") + written("SPY", "2024-01-03", "6")
                          : written("SPY", "2024-01-04", "3") + written("SPY", "2024-01-03", "6"));
    }
  }
}

}  // namespace
}  // namespace velmora
