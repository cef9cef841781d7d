/*
 * Tests CsvReader on in-memory text, through readPriceRows, which collects the rows and the error
 * text, and directly through next and readCsvRecords. The first row fixes the column count, and
 * every later row is held to it. Quoted fields may hold separators, line ends and doubled quotes,
 * and fields are never trimmed. After an error the reader stops, and the rows read before it stay.
 */
#include "platform/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common.h"
#include "tests/support/csv_outcome.h"

namespace velmora {
namespace {

using testing::CsvOutcome;
using testing::priceLine;
using testing::readPriceRows;

TEST(CsvReader, EmptyTextYieldsNothing) {
  const CsvOutcome outcome = readPriceRows("");
  EXPECT_TRUE(outcome.rows.empty());
  EXPECT_EQ(outcome.error, "");
}

TEST(CsvReader, ReadsFourteenColumnsIntoPriceRowFieldsInOrder) {
  // Columns map by position: open is third, close sixth, volume seventh, split ninth, adjclose
  // thirteenth and adjvolume fourteenth.
  const CsvOutcome outcome = readPriceRows("FMI,2018-01-01,1,2,3,4,5,6,7,8,9,10,11,12\n");
  ASSERT_EQ(outcome.rows.size(), 1u);
  const PriceRow& row = outcome.rows[0];
  EXPECT_EQ(row.symbol, "FMI");
  EXPECT_EQ(row.date, "2018-01-01");
  EXPECT_EQ(row.open, "1");
  EXPECT_EQ(row.close, "4");
  EXPECT_EQ(row.volume, "5");
  EXPECT_EQ(row.split, "7");
  EXPECT_EQ(row.adjclose, "11");
  EXPECT_EQ(row.adjvolume, "12");
}

TEST(CsvReader, AcceptsAllThreeLineEndsAndAMissingFinalOne) {
  for (const std::string& end : {std::string("\n"), std::string("\r\n"), std::string("\r")}) {
    const CsvOutcome outcome =
        readPriceRows(priceLine("A", "2020-01-01") + end + priceLine("B", "2020-01-02") + end +
                      priceLine("C", "2020-01-03"));
    ASSERT_EQ(outcome.error, "") << "line end size " << end.size();
    ASSERT_EQ(outcome.rows.size(), 3u);
    EXPECT_EQ(outcome.rows[2].symbol, "C");
    // The last column of the final line must come through whole even though there is no final line
    // end.
    EXPECT_EQ(outcome.rows[2].adjvolume, "100");
  }
}

TEST(CsvReader, EmptyLineAfterFiveThousandRowsFailsAsRow5001) {
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    text += priceLine("FMI", "2018-01-01") + "\n";
  }
  text += "\n";
  const CsvOutcome outcome = readPriceRows(text);
  EXPECT_EQ(outcome.rows.size(), 5000u);
  // The empty line counts as a one-column record, and rows are numbered from 1, so row 5001 is the
  // one that fails.
  EXPECT_EQ(outcome.error, "Row 5001's length 1 does not match previous length of 14.");
}

struct LengthCase {
  const char* name;
  std::string text;
  std::size_t rowsBeforeError;
  std::string error;
};

TEST(CsvReader, HoldsEveryLineToTheFirstLinesColumnCount) {
  // A shorter row reports its full count, 13. A longer row is reported at one past the first row's
  // count, 2 or 4, not at its own 14. Rows before the error are kept, including an empty first
  // line.
  const std::vector<LengthCase> cases = {
      {"leading empty line", "\n" + priceLine("A", "d") + "\n", 1,
       "Row 2's length 2 does not match previous length of 1."},
      {"three then fourteen", "a,b,c\n" + priceLine("A", "d") + "\n", 1,
       "Row 2's length 4 does not match previous length of 3."},
      {"fourteen then thirteen", priceLine("A", "d") + "\na,b,c,d,e,f,g,h,i,j,k,l,m\n", 1,
       "Row 2's length 13 does not match previous length of 14."},
      {"fifteen columns kept consistent",
       priceLine("A", "d") + ",x\n" + priceLine("B", "d") + ",y\n", 2, ""},
  };
  for (const LengthCase& c : cases) {
    const CsvOutcome outcome = readPriceRows(c.text);
    EXPECT_EQ(outcome.rows.size(), c.rowsBeforeError) << c.name;
    EXPECT_EQ(outcome.error, c.error) << c.name;
  }
}

TEST(CsvReader, DropsExtraColumnsAndLeavesMissingFieldsEmpty) {
  // The fifteenth column is dropped, and the fourteenth still lands in adjvolume.
  const CsvOutcome wide = readPriceRows(priceLine("A", "d") + ",dropped\n");
  ASSERT_EQ(wide.rows.size(), 1u);
  EXPECT_EQ(wide.rows[0].adjvolume, "100");

  // Rows of three columns agree with each other, so they pass; they fill symbol, date and open and
  // leave the other fields empty.
  const CsvOutcome narrow = readPriceRows("A,d,1\nB,e,2\n");
  ASSERT_EQ(narrow.rows.size(), 2u);
  EXPECT_EQ(narrow.rows[1].symbol, "B");
  EXPECT_EQ(narrow.rows[1].open, "2");
  EXPECT_EQ(narrow.rows[1].high, "");
  EXPECT_EQ(narrow.rows[1].adjvolume, "");
}

TEST(CsvReader, QuotedColumnsHoldSeparatorsLineEndsAndDoubledQuotes) {
  // The first symbol is quoted and holds a comma, a doubled-quote pair and a line end, all read as
  // literal characters.
  const CsvOutcome outcome =
      readPriceRows("\"A,\"\"B\"\"\nC\",\"2020-01-01\",1,2,3,4,5,6,7,8,9,10,11,12\n" +
                    priceLine("D", "2020-01-02") + "\n");
  ASSERT_EQ(outcome.error, "");
  ASSERT_EQ(outcome.rows.size(), 2u);
  EXPECT_EQ(outcome.rows[0].symbol, "A,\"B\"\nC");
  EXPECT_EQ(outcome.rows[0].date, "2020-01-01");
  EXPECT_EQ(outcome.rows[1].symbol, "D");
}

TEST(CsvReader, KeepsColumnsUntrimmed) {
  const CsvOutcome outcome = readPriceRows(" A, 2020-01-01 ,1,2,3,4,5,6,7,8,9,10,11,12");
  ASSERT_EQ(outcome.rows.size(), 1u);
  EXPECT_EQ(outcome.rows[0].symbol, " A");
  EXPECT_EQ(outcome.rows[0].date, " 2020-01-01 ");
}

TEST(CsvReader, ReportsQuotingFaultsWithTheirMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A,20\"20,1\n", "Quote located in unquoted token"},
      {"A,\"2020\"x,1\n", "Content continues after end quote, or needs to be escaped."},
      {"A,\"2020,1\n", "Data continues on future lines or trailing quote"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(readPriceRows(text).error, message) << text;
  }
}

TEST(CsvReader, StopsAfterAnErrorAndKeepsEarlierRecords) {
  // The second row has one column against the first row's two, so the second call to next throws
  // CsvError, and the third returns false instead of going on to d,e.
  CsvReader<PriceRow> reader("a,b\nc\nd,e\n");
  PriceRow row;
  ASSERT_TRUE(reader.next(row));
  EXPECT_EQ(row.date, "b");
  EXPECT_THROW(reader.next(row), CsvError);
  EXPECT_FALSE(reader.next(row));
}

TEST(CsvReader, ServesEveryRecordKind) {
  // A header line is not skipped; it is read as a record whose date is the word Date.
  const auto prices = readCsvRecords<Price_csvReader>(
      "Date,Open,High,Low,Close,Adj,Volume\n"
      "2020-01-02,1,2,3,4,5,6\n");
  ASSERT_EQ(prices.size(), 2u);
  EXPECT_EQ(prices[0].date, "Date");
  EXPECT_EQ(prices[1].adjclose, "5");
  EXPECT_EQ(prices[1].volume, "6");

  const auto splits = readCsvRecords<Split_csvReader>("2020-01-02,2:1\n");
  ASSERT_EQ(splits.size(), 1u);
  EXPECT_EQ(splits[0].split, "2:1");

  const auto dividends = readCsvRecords<Dividend_csvReader>("2020-01-02,0.5\n");
  ASSERT_EQ(dividends.size(), 1u);
  EXPECT_EQ(dividends[0].amount, "0.5");
}

}  // namespace
}  // namespace velmora
