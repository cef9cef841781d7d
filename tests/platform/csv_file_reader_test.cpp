/*
 * Tests CsvFileReader, which reads a file in pieces of a chosen byte size. Its records, error text
 * and row count are compared with those readPriceRows gives for the same text read whole. Piece
 * sizes are varied so that records, line ends, quotes and faults fall across piece ends. Further
 * tests cover a missing file, a file cut short or grown during reading, and the estimate of how
 * many records a file holds.
 */
#include "platform/csv_file_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/common.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tests/support/csv_outcome.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

using testing::CsvOutcome;
using testing::priceLine;
using testing::readAll;
using testing::readPriceRows;

// Reads the whole of path with the given piece size and collects the rows, the error text and
// rowsRead.
CsvOutcome readFile(const std::string& path, std::size_t pieceBytes) {
  CsvFileReader<PriceRow> reader(path, pieceBytes);
  return readAll(reader);
}

// Texts whose records, line ends, quotes and faults may fall across the end of a piece.
std::vector<std::string> awkwardTexts() {
  const std::string a = priceLine("A", "2020-01-01");
  const std::string b = priceLine("B", "2020-01-02");
  // The cases range from empty input and bare line ends, through mixed line endings and changing
  // column counts, to quoted fields holding separators and doubled quotes, each quoting fault, and
  // fields padded with spaces.
  return {
      "",
      "\n",
      "\r\n",
      "\r",
      a,
      a + "\n" + b,
      a + "\r\n" + b + "\r\n",
      a + "\r" + b + "\r",
      a + "\r\r\n" + b,
      a + "\n\n" + b + "\n",
      "\n" + a + "\n",
      "a,b,c\n" + a + "\n",
      a + "\na,b,c,d,e,f,g,h,i,j,k,l,m\n",
      a + ",x\n" + b + ",y\n",
      "A,d,1\nB,e,2\n",
      "\"A,\"\"B\"\"\nC\",\"2020-01-01\",1,2,3,4,5,6,7,8,9,10,11,12\n" + b + "\n",
      "\"\"\"\"\"\",\"\",\"\r\n\"\r\n\"x\"\"\"\r" + a,
      a + "\n\"" + b,
      "\"A\"\"",
      "\"A\"",
      "\"A\",\"",
      "A,20\"20,1\n",
      "A,\"2020\"x,1\n",
      "A,\"2020,1\n",
      a + "\n" + b + "\n" + "C,\"2020\"\"\n" + a + "\n",
      a + "\n" + b + ",\"z\"\n",
      " A, 2020-01-01 ,1,2,3,4,5,6,7,8,9,10,11,12",
  };
}

class CsvFileReaderTest : public testing::TempDirTest {};

// However the file is cut into pieces, the records, their count and the error are those of
// the whole text read at once.
TEST_F(CsvFileReaderTest, ReadsAsTheWholeTextAtEveryPieceSize) {
  for (const std::string& text : awkwardTexts()) {
    writeWholeFile("cache.csv", text);
    const CsvOutcome whole = readPriceRows(text);
    // Piece sizes run from 1, which cuts between every pair of bytes, to two past the text length,
    // so a piece larger than the whole file is tried too.
    for (std::size_t piece = 1; piece <= text.size() + 2; ++piece) {
      const CsvOutcome pieces = readFile("cache.csv", piece);
      EXPECT_EQ(pieces.rows, whole.rows) << text << " piece " << piece;
      EXPECT_EQ(pieces.error, whole.error) << text << " piece " << piece;
      EXPECT_EQ(pieces.rowsRead, whole.rowsRead) << text << " piece " << piece;
    }
  }
}

TEST_F(CsvFileReaderTest, ErrorsDeepInTheFileCarryTheirRowNumbers) {
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    text += priceLine("FMI" + std::to_string(i), "2018-01-01") + "\n";
  }
  // Each fault follows 5000 good rows: an empty line, an unclosed quote, text after an end quote,
  // and a quote in an unquoted field. All 5000 rows must come back, and the error, row number
  // included, must match the whole-text read.
  for (const std::string& fault : {std::string("\n"), std::string("A,\"2020,1\n"),
                                   std::string("A,\"x\"y\n"), std::string("A,b\"\n")}) {
    writeWholeFile("cache.csv", text + fault + priceLine("Z", "2018-01-02"));
    const CsvOutcome whole = readPriceRows(text + fault + priceLine("Z", "2018-01-02"));
    ASSERT_EQ(whole.rows.size(), 5000u);
    ASSERT_NE(whole.error, "");
    for (const std::size_t piece : {std::size_t{7}, std::size_t{4096}, CSV_PIECE_BYTES}) {
      const CsvOutcome pieces = readFile("cache.csv", piece);
      EXPECT_EQ(pieces.rows, whole.rows) << piece;
      EXPECT_EQ(pieces.error, whole.error) << piece;
    }
  }
}

TEST_F(CsvFileReaderTest, ARecordLongerThanThePieceIsReadWhole) {
  // The quoted symbol holds 100000 x characters, a line end and 50 quotes, which read as 25
  // escaped quotes. It spans more than 6000 pieces of 16 bytes.
  const std::string symbol = "\"" + std::string(100000, 'x') + "\n" + std::string(50, '"') + "\"";
  const std::string text = priceLine(symbol, "2020-01-01") + "\n" + priceLine("B", "2020-01-02");
  writeWholeFile("cache.csv", text);
  const CsvOutcome pieces = readFile("cache.csv", 16);
  ASSERT_EQ(pieces.error, "");
  EXPECT_EQ(pieces.rows, readPriceRows(text).rows);
}

// Constructing the reader, not reading from it, must throw. The FileError text must match what
// readWholeFile gives for the same absent path.
TEST_F(CsvFileReaderTest, AMissingFileThrowsAsReadingItWholeDoes) {
  std::string expected;
  try {
    readWholeFile("absent.csv");
  } catch (const FileError& error) {
    expected = error.what();
  }
  ASSERT_NE(expected, "");
  try {
    CsvFileReader<PriceRow> reader("absent.csv");
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()), expected);
  }
}

// A file cut short while it is read ends where it was cut, and one that grows goes on.
TEST_F(CsvFileReaderTest, AFileCutShortOrGrownWhileReadEndsWhereItEnds) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += priceLine("S" + std::to_string(i), "2018-01-01") + "\n";
  }
  // The length includes the line end, so it is the step in bytes from one line to the next.
  const std::size_t lineLength = priceLine("S10000", "2018-01-01").size() + 1;
  for (const bool grow : {false, true}) {
    writeWholeFile("cache.csv", text);
    // Ten records are read through 4096-byte pieces before the file is changed under the open
    // reader.
    CsvFileReader<PriceRow> reader("cache.csv", 4096);
    PriceRow row;
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(reader.next(row));
    }
    // Growing appends all 20000 lines again, giving 40000 rows. Cutting at five lines past the
    // start of S10000 keeps S0 through S10004, giving 10005 rows.
    if (grow) {
      std::ofstream("cache.csv", std::ios::app) << text;
    } else {
      // Lines from S10000 on are all of the same length.
      ASSERT_EQ(::truncate("cache.csv", static_cast<off_t>(text.find("S10000,") + 5 * lineLength)),
                0);
    }
    std::size_t rows = 10;
    while (reader.next(row)) {
      ++rows;
    }
    EXPECT_EQ(rows, grow ? 40000u : 10005u);
    // rowsRead must agree with the number of successful next calls.
    EXPECT_EQ(reader.rowsRead(), rows);
  }
}

// A file smaller than the piece is read with room for its opened size; what it gains after the
// opening is read on.
TEST_F(CsvFileReaderTest, ASmallFileThatGrowsAfterTheOpeningIsReadWhole) {
  const std::string line = priceLine("S", "2018-01-01") + "\n";
  for (const std::size_t added : {std::size_t{1}, std::size_t{3}, std::size_t{5000}}) {
    // Two lines are written and the reader is opened; then 1, 3 or 5000 lines are appended, and
    // every one of them must still be read.
    writeWholeFile("cache.csv", line + line);
    CsvFileReader<PriceRow> reader("cache.csv");
    std::ofstream out("cache.csv", std::ios::app);
    for (std::size_t i = 0; i < added; ++i) {
      out << line;
    }
    out.close();
    PriceRow row;
    std::size_t rows = 0;
    while (reader.next(row)) {
      ++rows;
    }
    EXPECT_EQ(rows, 2 + added);
  }
}

TEST_F(CsvFileReaderTest, ExpectsAboutAsManyRecordsAsTheFileHolds) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += priceLine("S", "2018-01-01") + "\n";
  }
  writeWholeFile("cache.csv", text);
  CsvFileReader<PriceRow> reader("cache.csv", 4096);
  PriceRow row;
  ASSERT_TRUE(reader.next(row));
  // After one record from 4096-byte pieces, the estimate must lie between the true 20000 and 20%
  // above it.
  EXPECT_GE(reader.expectedRecords(), 20000u);
  EXPECT_LE(reader.expectedRecords(), 24000u);
  // Every line has the same length, so a tenth of the bytes is exactly 2000 whole lines; read with
  // the default piece, the estimate is 2001.
  writeWholeFile("cache.csv", text.substr(0, text.size() / 10));
  CsvFileReader<PriceRow> whole("cache.csv");
  ASSERT_TRUE(whole.next(row));
  EXPECT_EQ(whole.expectedRecords(), 2001u);
}

}  // namespace
}  // namespace velmora
