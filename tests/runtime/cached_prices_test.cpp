#include "runtime/cached_prices.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tests/support/cache_tree.h"
#include "tests/support/price_doubles.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

void expectSameAsReference(const std::string& csv) {
  std::vector<std::string> expectedSymbols;
  const Json expected = testing::textCellTree(csv, expectedSymbols);
  CachedPrices prices;
  std::vector<std::string> symbols;
  readCachedPrices(csv, prices, symbols);
  EXPECT_EQ(toJsonText(testing::cacheTreeJson(prices)), toJsonText(expected));
  EXPECT_EQ(symbols, expectedSymbols);
}

// One row of symbol S whose close and date hold the given texts (CSV-quoted).
std::string rowWith(const std::string& closeCell, const std::string& dateCell = "2020-01-02") {
  return "S," + dateCell + ",1," + closeCell + ",0.5," + closeCell + ",7,0,1,9,9,9," + closeCell +
         ",9\n";
}

TEST(CachedPrices, CellsReadBackAsTheirTexts) {
  const std::vector<std::string> cells = {"0",
                                          "-0",
                                          "7",
                                          "10",
                                          "100003",
                                          "0.0050",
                                          "-0.0050",
                                          "0.05",
                                          "-0.05",
                                          "0.00",
                                          "-0.0",
                                          "0.5",
                                          "10.05",
                                          "0.000000000000001",
                                          "0.0000000000000001",
                                          "9999999999999999999",
                                          "99999999999999999999",
                                          "1.2345678901234567",
                                          "12.5",
                                          "12.50",
                                          "1.",
                                          ".5",
                                          "-.5",
                                          "007",
                                          "00.5",
                                          "-",
                                          ".",
                                          "",
                                          "+1",
                                          "1e2",
                                          "1E-7",
                                          "nan",
                                          "NaN",
                                          "inf",
                                          "null",
                                          " 12.5",
                                          "12.5 ",
                                          "1,5",
                                          "say \"hi\"",
                                          "\xc3\xa9t\xc3\xa9",
                                          "0.123456789012345",
                                          "0.1234567890123456",
                                          "1234567890123456789",
                                          "12345678901234567890",
                                          "18446744073709551615",
                                          "-9223372036854775808",
                                          "127",
                                          "128",
                                          "16383",
                                          "16384",
                                          std::string(191, 'x'),
                                          std::string(192, 'y'),
                                          std::string(70000, '9'),
                                          "2020-01-02",
                                          "0000-00-00",
                                          "9999-99-99",
                                          "2020-1-02",
                                          "2020/01/02",
                                          "20200102",
                                          "2020-01-022",
                                          "-2020-01-02"};
  CachedSymbolRows rows;
  for (const std::string& cell : cells) {
    PriceRow row;
    row.adjclose = cell;
    row.close = cell;
    row.date = cell;
    row.dividend = cell;
    row.high = cell;
    row.low = cell;
    row.open = cell;
    row.split = cell;
    row.volume = cell;
    rows.append(row);
  }
  rows.shrink();
  ASSERT_EQ(rows.size(), cells.size());
  CellRoom room;
  for (std::size_t r = 0; r < cells.size(); ++r) {
    for (std::size_t c = 0; c < PRICE_CELL_COUNT; ++c) {
      EXPECT_EQ(rows.cell(r, static_cast<PriceCell>(c), room), cells[r]) << "row " << r;
    }
  }
  EXPECT_THROW(rows.cell(cells.size(), PriceCell::Close, room), OutOfRangeError);
}

TEST(CachedPrices, GeneratedNumbersReadBackAsTheirTexts) {
  std::mt19937_64 generator(20261215);
  std::uniform_real_distribution<double> magnitude(-12.0, 12.0);
  std::uniform_int_distribution<int> format(0, 3);
  CachedSymbolRows rows;
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) {
    const double value = std::pow(10.0, magnitude(generator)) * (i % 2 == 0 ? 1 : -1);
    char text[64];
    static const char* const FORMATS[] = {"%.4f", "%.18g", "%.0f", "%.15f"};
    std::snprintf(text, sizeof text, FORMATS[format(generator)], value);
    texts.emplace_back(text);
    PriceRow row;
    row.close = text;
    row.date = "2020-01-02";
    rows.append(row);
  }
  CellRoom room;
  for (std::size_t r = 0; r < texts.size(); ++r) {
    ASSERT_EQ(rows.cell(r, PriceCell::Close, room), texts[r]) << r;
    ASSERT_EQ(rows.cell(r, PriceCell::Date, room), "2020-01-02");
    ASSERT_EQ(rows.cell(r, PriceCell::Volume, room), "");
  }
}

// The texts the serializer and the merger write for prices: the shortest that read back exactly.
TEST(CachedPrices, ExactNumberTextsReadBackAsThemselves) {
  std::vector<std::string> texts;
  for (const double value : testing::awkwardPriceDoubles()) {
    char text[MAX_NUMBER_LENGTH];
    texts.emplace_back(text, writeExactNumber(text, value));
  }
  CachedSymbolRows rows;
  for (const std::string& text : texts) {
    PriceRow row;
    row.open = text;
    row.close = text;
    row.dividend = text;
    row.date = "2020-01-02";
    rows.append(row);
  }
  CellRoom room;
  for (std::size_t r = 0; r < texts.size(); ++r) {
    ASSERT_EQ(rows.cell(r, PriceCell::Open, room), texts[r]) << r;
    ASSERT_EQ(rows.cell(r, PriceCell::Close, room), texts[r]) << r;
    ASSERT_EQ(rows.cell(r, PriceCell::Dividend, room), texts[r]) << r;
  }
}

TEST(CachedPrices, TheSameTreeAsTheTextCellsForAwkwardCaches) {
  const std::vector<std::string> caches = {
      "",
      rowWith("1.5"),
      rowWith("\"1,5\"") + rowWith("\"say \"\"hi\"\"\"") + rowWith(""),
      rowWith(" 12.5") + rowWith("nan") + rowWith("null") + rowWith("-0"),
      rowWith("1", "2020-01-02") + rowWith("2", "2020-01-02") + rowWith("3", "\"2020-1-3\""),
      rowWith("1") + "LATE,2021-06-01,1,2,3,4,5,6,7,8,9,10,11,12\n" + rowWith("2"),
      "A,2020-01-01,1,1,1,1,1,0,1,1,1,1,1,1\nA,2020-01-02,2,2,2,2,2,0,1,1,1,1,1,1\n"
      "B,2020-01-01,1,1,1,1,1,0,1,1,1,1,1,1\nA,2020-01-03,3,3,3,3,3,0,1,1,1,1,1,1\n"
      ",2020-01-01,1,1,1,1,1,0,1,1,1,1,1,1\n",
      "S,2020-01-01,1,2\nS,2020-01-02,3,4\n",
      "S,2020-01-01," + std::string(300, '5') + ",2,3,4,5,6,7,8,9,10,11,12\r\n",
  };
  for (const std::string& csv : caches) {
    SCOPED_TRACE(csv.substr(0, 80));
    expectSameAsReference(csv);
  }
}

TEST(CachedPrices, AnEmptyFirstSymbolIsTheMissingKeyError) {
  CachedPrices prices;
  std::vector<std::string> symbols;
  try {
    readCachedPrices(",2020-01-01,1,1,1,1,1,0,1,1,1,1,1,1\n", prices, symbols);
    FAIL() << "no error";
  } catch (const JsonAccessError& error) {
    EXPECT_STREQ(error.what(), "Key not found: ");
  }
  EXPECT_THROW(readCachedPrices("A,2020-01-01,1\nB,\"2020", prices, symbols), CsvError);
}

// What one reading gives: the tree's text, the run symbols, every store row and the error.
struct Reading {
  std::string tree;
  std::vector<std::string> symbols;
  std::vector<std::string> storeRows;
  std::string error;
};

Reading readWith(
    const std::function<void(CachedPrices&, std::vector<std::string>&, PriceStoreRows&)>& read) {
  Reading reading;
  CachedPrices prices;
  PriceStoreRows rows;
  try {
    read(prices, reading.symbols, rows);
  } catch (const std::exception& error) {
    reading.error = std::string(typeid(error).name()) + ": " + error.what();
  }
  reading.tree = toJsonText(testing::cacheTreeJson(prices));
  for (std::size_t row = 0; row < rows.size(); ++row) {
    PriceStoreRows::DateRoom room;
    std::string text = std::string(rows.symbol(row)) + "|" + std::string(rows.date(row, room));
    for (std::size_t field = 2; rows.storable(row) && field < PriceRow::FIELD_COUNT; ++field) {
      const SqlValue value = rows.number(row, field);
      text += std::holds_alternative<std::int64_t>(value)
                  ? "|i" + std::to_string(std::get<std::int64_t>(value))
                  : "|d" + std::to_string(std::bit_cast<std::uint64_t>(std::get<double>(value)));
    }
    reading.storeRows.push_back(text);
  }
  return reading;
}

class CachedPricesFileTest : public testing::TempDirTest {};

// The file read piece by piece gives what its text read whole gives, errors included, also
// where rows, quoted cells and faults fall across the pieces.
TEST_F(CachedPricesFileTest, ReadsAsTheWholeText) {
  std::string large;
  for (int i = 0; i < 12000; ++i) {
    const std::string symbol =
        i % 97 == 0 ? "\"Q,\n" + std::to_string(i / 500) + "\"\"\"" : "S" + std::to_string(i / 500);
    large += symbol + ",2020-01-" + std::to_string(10 + i % 20) + ",1.25,2,0.5," +
             std::to_string(i) + ".5,7,0,1,9,9,9,-0.0,9" + (i % 13 == 0 ? "\r\n" : "\n");
  }
  const std::vector<std::string> caches = {
      "",
      rowWith("1") + rowWith("nan") + rowWith("", "x"),
      "A,2020-01-01,1,1,1,1,1,0,1,1,1,1,1,1\nB,2020-01-01,1,1,1,1,1,0,1,1,1,1,1,1\n"
      "A,2020-01-03,3,3,3,3,3,0,1,1,1,1,1,1\n",
      ",2020-01-01,1,1,1,1,1,0,1,1,1,1,1,1\n",
      "A,2020-01-01,1\nB,\"2020",
      large,
      large + "S,2020-01-01,1\n" + large,
      large + "S,\"2020\n",
  };
  for (const std::string& csv : caches) {
    SCOPED_TRACE(csv.substr(0, 80));
    writeWholeFile("ssot.csv", csv);
    const Reading whole =
        readWith([&](CachedPrices& prices, std::vector<std::string>& symbols,
                     PriceStoreRows& rows) { readCachedPrices(csv, prices, symbols, rows); });
    const Reading pieces =
        readWith([](CachedPrices& prices, std::vector<std::string>& symbols, PriceStoreRows& rows) {
          readCachedPricesFile("ssot.csv", prices, symbols, rows);
        });
    EXPECT_EQ(pieces.error, whole.error);
    EXPECT_EQ(pieces.symbols, whole.symbols);
    EXPECT_EQ(pieces.tree, whole.tree);
    EXPECT_EQ(pieces.storeRows, whole.storeRows);
  }
  const Reading missing =
      readWith([](CachedPrices& prices, std::vector<std::string>& symbols, PriceStoreRows& rows) {
        readCachedPricesFile("absent.csv", prices, symbols, rows);
      });
  EXPECT_NE(missing.error.find("Cannot read file 'absent.csv'"), std::string::npos);
}

// A row of S on 2020-01-02 whose numeric cells (open to adjvolume) are all "1" but `column`
// (3 to 14, counted from 1), which holds `cell`; `close` replaces the close unless that is the
// column set.
std::string rowWithCell(int column, const std::string& cell, const std::string& close = "1") {
  std::string row = "S,2020-01-02";
  for (int at = 3; at <= 14; ++at) {
    row += "," + (at == column ? cell : at == 6 ? close : std::string("1"));
  }
  return row + "\n";
}

std::string uploadError(const std::string& csv) {
  writeWholeFile("upload.csv", csv);
  const MappedFile file("upload.csv");
  try {
    readUploadedPrices(file, "ssotCsv");
  } catch (const std::exception& thrown) {
    return thrown.what();
  }
  return "";
}

// An upload is refused at the first cell that is not its column's: a date that is no calendar
// day in "YYYY-MM-DD", a numeric cell that is no finite number, or an empty price, volume or
// adjusted close beside a close.
TEST_F(CachedPricesFileTest, AnUploadRefusesCellsThatAreNotTheirColumns) {
  const std::vector<std::string> names = {"open",    "high",     "low",      "close",
                                          "volume",  "dividend", "split",    "adjopen",
                                          "adjhigh", "adjlow",   "adjclose", "adjvolume"};
  struct Case {
    std::string csv;
    std::string error;
  };
  std::vector<Case> cases;
  const std::string good = rowWithCell(3, "1");
  for (int column = 3; column <= 14; ++column) {
    const std::string where = "ssotCsv line 2, column " + std::to_string(column) + " (" +
                              names[static_cast<std::size_t>(column - 3)] + "): ";
    for (const std::string cell : {"inf", "-inf", "infinity", "+Infinity", "1e400", "-1e999", "abc",
                                   "1.5.2", "0x10", "12abc", "null1", "nanx"}) {
      cases.push_back(
          {good + rowWithCell(column, cell), where + "\"" + cell + "\" is not a number."});
    }
    // Letters beside a close that is "null".
    if (column != 6) {
      cases.push_back({good + rowWithCell(column, "x", "null"), where + "\"x\" is not a number."});
      cases.push_back(
          {good + rowWithCell(column, "inf", "null"), where + "\"inf\" is not a number."});
    }
  }
  for (const int column : {3, 4, 5, 6, 7, 13}) {
    cases.push_back({good + rowWithCell(column, ""),
                     "ssotCsv line 2, column " + std::to_string(column) + " (" +
                         names[static_cast<std::size_t>(column - 3)] + "): \"\" is not a number."});
  }
  for (const std::string date :
       {"2018-13-45", "2019-02-29", "2020-04-31", "2020-00-10", "2020-01-00", "yesterday", "",
        "2020-1-02", "2020/01/02", "20200102", "2020-01-02 ", " 2020-01-02", "2020-01-02T00"}) {
    cases.push_back({good + "S," + date + ",1,1,1,1,1,0,1,1,1,1,1,1\n",
                     "ssotCsv line 2, column 2 (date): \"" + date +
                         "\" is not a calendar day written YYYY-MM-DD."});
  }
  cases.push_back({std::string(1 << 20, '\n'),
                   "ssotCsv line 1, column 2 (date): \"\" is not a calendar day written "
                   "YYYY-MM-DD."});
  for (const Case& test : cases) {
    SCOPED_TRACE(test.csv.substr(0, 120));
    EXPECT_EQ(uploadError(test.csv), test.error);
  }
}

// Accepted uploads read as the workspace's cache file reads: "nan" and "null" closes, "nan" in
// any numeric cell, empty optional cells, every cell empty or "null" beside a "null" close.
TEST_F(CachedPricesFileTest, AnUploadAcceptsWhatTheCacheHoldsAndReadsAsTheCacheFile) {
  const std::vector<std::string> accepted = {
      "",
      "S,2020-01-02,1.5,2,0.5,1.75,700,0,1,9,9,9,1.75,700\n"
      "S,2020-01-03, 1.5 ,2,+0.5,1e2,7,0,1,9,9,9,-0.0,9\n",
      rowWithCell(6, "nan") + rowWithCell(6, "null"),
      rowWithCell(3, "nan") + rowWithCell(13, "-nan") + rowWithCell(9, "NaN"),
      rowWithCell(8, "") + rowWithCell(9, "") + rowWithCell(10, "") + rowWithCell(11, "") +
          rowWithCell(12, "") + rowWithCell(14, ""),
      "S,2020-01-02,1,1,1,1,1,,,,,,1,\n",
      "T,2020-01-03,,,,null,,,,,,,,\n",
      "T,2020-01-03,null,null,null,null,null,null,null,null,null,null,null,null\n",
      "T,2020-01-03,1,,nan,null,7,,,,,,,\n",
      "S,2020-02-29,1,1,1,1,1,0,1,1,1,1,1,1\nS,\"2021-12-31\",1,1,1,1,1,0,1,1,1,1,1,1\r\n",
      "S,2020-01-02,1e-5,1E5,12345678901234567890,0.000001,-3,0.25,0.5,1,1,1,1,1\n",
  };
  for (const std::string& csv : accepted) {
    SCOPED_TRACE(csv.substr(0, 120));
    writeWholeFile("upload.csv", csv);
    const MappedFile file("upload.csv");
    std::optional<CachedPricesRead> read;
    std::string error;
    try {
      read = readUploadedPrices(file, "ssotCsv");
    } catch (const std::exception& thrown) {
      error = thrown.what();
    }
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->file, fileIdentityOf("upload.csv"));
    const Reading asFile =
        readWith([](CachedPrices& prices, std::vector<std::string>& symbols, PriceStoreRows& rows) {
          readCachedPricesFile("upload.csv", prices, symbols, rows);
        });
    const Reading uploaded = readWith(
        [&](CachedPrices& prices, std::vector<std::string>& symbols, PriceStoreRows& rows) {
          prices = *read->prices;
          symbols = read->runSymbols;
          rows = *read->storeRows;
        });
    EXPECT_EQ(uploaded.symbols, asFile.symbols);
    EXPECT_EQ(uploaded.tree, asFile.tree);
    EXPECT_EQ(uploaded.storeRows, asFile.storeRows);
  }
  // The CSV rules still hold for the rows.
  EXPECT_EQ(uploadError(rowWithCell(3, "1") + "S,2020\n"),
            "Row 2's length 2 does not match previous length of 14.");
}

}  // namespace
}  // namespace velmora
