/*
 * Tests reading a price cache CSV into CachedPrices, where each symbol keeps only the rows of its
 * last run of consecutive lines, alongside the run symbols in file order. Results are checked
 * against two references: the JSON tree from testing::textCellTree, and ModelCache, a plain model
 * built from CsvReader rows. Cells read back through a CellRoom must equal the written text byte
 * for byte. The tests also cover CachedPricesBuilder, walking in byte order, copies, concurrent
 * readers, reading a file against reading its text, and the extra checks readUploadedPrices makes
 * for uploads.
 */
#include "runtime/cached_prices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <variant>
#include <vector>

#include "platform/csv_reader.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/text_list.h"
#include "tests/support/cache_tree.h"
#include "tests/support/price_doubles.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

// Reads csv both ways and compares the JSON text of the two trees, so any difference in a cell's
// text or in a symbol's rows shows up. The run symbols must also match in order.
void expectSameAsReference(const std::string& csv) {
  std::vector<std::string> expectedSymbols;
  const Json expected = testing::textCellTree(csv, expectedSymbols);
  CachedPrices prices;
  TextList symbols;
  readCachedPrices(csv, prices, symbols);
  EXPECT_EQ(toJsonText(testing::cacheTreeJson(prices)), toJsonText(expected));
  EXPECT_EQ(symbols.strings(), expectedSymbols);
}

// The rows as the one run of symbol S.
CachedPrices oneSymbolOf(const std::vector<PriceRow>& rows) {
  // One run only, so every row is kept and reads back in append order.
  CachedPricesBuilder builder;
  builder.startRun("S");
  for (const PriceRow& row : rows) {
    builder.append(row);
  }
  return builder.finish();
}

// One row of symbol S whose close and date hold the given texts (CSV-quoted).
std::string rowWith(const std::string& closeCell, const std::string& dateCell = "2020-01-02") {
  // Builds the 14 cells: symbol, date, open, high, low, close, volume, dividend, split and the
  // five adjusted ones. The close text goes into the high, the close and the adjusted close.
  return "S," + dateCell + ",1," + closeCell + ",0.5," + closeCell + ",7,0,1,9,9,9," + closeCell +
         ",9\n";
}

TEST(CachedPrices, CellsReadBackAsTheirTexts) {
  // Texts a number pool could easily normalise, such as "-0", "12.50" and "007", mixed with
  // non-numbers, near-dates and very long texts. Each must come back unchanged in every cell.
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
  // The same text goes into all nine cells of its row.
  std::vector<PriceRow> appended;
  for (const std::string& cell : cells) {
    PriceRow& row = appended.emplace_back();
    row.adjclose = cell;
    row.close = cell;
    row.date = cell;
    row.dividend = cell;
    row.high = cell;
    row.low = cell;
    row.open = cell;
    row.split = cell;
    row.volume = cell;
  }
  const CachedPrices prices = oneSymbolOf(appended);
  const CachedSymbolRows rows = findCachedSymbol(prices, "S").value();
  ASSERT_EQ(rows.size(), cells.size());
  CellRoom room;
  for (std::size_t r = 0; r < cells.size(); ++r) {
    for (std::size_t c = 0; c < PRICE_CELL_COUNT; ++c) {
      EXPECT_EQ(rows.cell(r, static_cast<PriceCell>(c), room), cells[r]) << "row " << r;
    }
  }
  // A row one past the end is refused rather than read.
  EXPECT_THROW(rows.cell(cells.size(), PriceCell::Close, room), OutOfRangeError);
}

TEST(CachedPrices, GeneratedNumbersReadBackAsTheirTexts) {
  std::mt19937_64 generator(20261215);
  std::uniform_real_distribution<double> magnitude(-12.0, 12.0);
  std::uniform_int_distribution<int> format(0, 3);
  std::vector<PriceRow> appended;
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) {
    // Magnitudes run from 10^-12 to 10^12; even i gives a positive value and odd i a negative one.
    const double value = std::pow(10.0, magnitude(generator)) * (i % 2 == 0 ? 1 : -1);
    char text[64];
    static const char* const FORMATS[] = {"%.4f", "%.18g", "%.0f", "%.15f"};
    // The four formats are four decimals, 18 significant digits, no decimals and fifteen decimals,
    // so a text may carry trailing zeros or more digits than a double holds.
    std::snprintf(text, sizeof text, FORMATS[format(generator)], value);
    texts.emplace_back(text);
    PriceRow& row = appended.emplace_back();
    row.close = text;
    row.date = "2020-01-02";
  }
  const CachedPrices prices = oneSymbolOf(appended);
  const CachedSymbolRows rows = findCachedSymbol(prices, "S").value();
  CellRoom room;
  for (std::size_t r = 0; r < texts.size(); ++r) {
    ASSERT_EQ(rows.cell(r, PriceCell::Close, room), texts[r]) << r;
    ASSERT_EQ(rows.cell(r, PriceCell::Date, room), "2020-01-02");
    // A cell that was never set reads back as the empty text.
    ASSERT_EQ(rows.cell(r, PriceCell::Volume, room), "");
  }
}

// The texts the serializer and the merger write for prices: the shortest that read back exactly.
TEST(CachedPrices, ExactNumberTextsReadBackAsThemselves) {
  std::vector<std::string> texts;
  for (const double value : testing::awkwardPriceDoubles()) {
    char text[MAX_NUMBER_LENGTH];
    // writeExactNumber returns the length it wrote into the buffer, so the string takes exactly
    // those characters.
    texts.emplace_back(text, writeExactNumber(text, value));
  }
  std::vector<PriceRow> appended;
  for (const std::string& text : texts) {
    PriceRow& row = appended.emplace_back();
    row.open = text;
    row.close = text;
    row.dividend = text;
    row.date = "2020-01-02";
  }
  const CachedPrices prices = oneSymbolOf(appended);
  const CachedSymbolRows rows = findCachedSymbol(prices, "S").value();
  CellRoom room;
  for (std::size_t r = 0; r < texts.size(); ++r) {
    ASSERT_EQ(rows.cell(r, PriceCell::Open, room), texts[r]) << r;
    ASSERT_EQ(rows.cell(r, PriceCell::Close, room), texts[r]) << r;
    ASSERT_EQ(rows.cell(r, PriceCell::Dividend, room), texts[r]) << r;
  }
}

TEST(CachedPrices, TheSameTreeAsTheTextCellsForAwkwardCaches) {
  // Each cache tests one case: nothing, one row, quoted commas and quotes, non-numbers, a
  // malformed date, a run broken by another symbol, interleaved and empty symbols, rows of four
  // cells, and a 300-digit cell ended by CRLF.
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
  TextList symbols;
  try {
    // The empty first symbol fails lookup under the empty name, so the message ends right after
    // the colon.
    readCachedPrices(",2020-01-01,1,1,1,1,1,0,1,1,1,1,1,1\n", prices, symbols);
    FAIL() << "no error";
  } catch (const JsonAccessError& error) {
    EXPECT_STREQ(error.what(), "Key not found: ");
  }
  // An unclosed quote at the end of the text is a CSV error, not a silent stop.
  EXPECT_THROW(readCachedPrices("A,2020-01-01,1\nB,\"2020", prices, symbols), CsvError);
}

// The plain model of a price cache read: per symbol the nine cell texts (by PriceCell) of each
// row of its last run, the run symbols, and the error that ended the reading.
struct ModelCache {
  // Keyed by name, so iteration follows the byte order of std::string, the order CachedPrices must
  // walk in.
  std::map<std::string, std::vector<std::array<std::string, PRICE_CELL_COUNT>>> symbols;
  // Every run start in file order, repeats included.
  std::vector<std::string> runSymbols;
  // The type name and message of the error that stopped reading, or empty if none did.
  std::string error;
};

std::string errorText(const std::exception& error) {
  // Joins the type name and the message, so two errors match only when both their type and their
  // text agree.
  return std::string(typeid(error).name()) + ": " + error.what();
}

ModelCache modelOf(std::string_view csv) {
  ModelCache model;
  CsvReader<PriceRow> reader(csv);
  PriceRow row;
  std::string previousSymbol;
  // Rows of the symbol whose run is being read; null until the first run starts.
  std::vector<std::array<std::string, PRICE_CELL_COUNT>>* current = nullptr;
  try {
    while (reader.next(row)) {
      if (row.symbol != previousSymbol) {
        // A new run replaces the symbol's rows, so only the last run survives. Assigning {}
        // matters when the symbol was seen before.
        current = &(model.symbols[row.symbol] = {});
        model.runSymbols.push_back(row.symbol);
        previousSymbol = row.symbol;
      }
      // An empty symbol on the first row equals the empty starting previousSymbol, so no run
      // begins; this mirrors the reader's missing-key error.
      if (current == nullptr) {
        throw JsonAccessError("Key not found: " + row.symbol);
      }
      // The order must match the PriceCell numbering, because expectSameRows indexes both by the
      // same number; index 1 is the close.
      current->push_back({row.adjclose, row.close, row.date, row.dividend, row.high, row.low,
                          row.open, row.split, row.volume});
    }
  } catch (const std::exception& error) {
    // Rows read before the error stay in the model.
    model.error = errorText(error);
  }
  return model;
}

void expectSameRows(const CachedSymbolRows& rows,
                    const std::vector<std::array<std::string, PRICE_CELL_COUNT>>& expected) {
  ASSERT_EQ(rows.size(), expected.size());
  CellRoom room;
  for (std::size_t row = 0; row < expected.size(); ++row) {
    for (std::size_t cell = 0; cell < PRICE_CELL_COUNT; ++cell) {
      ASSERT_EQ(rows.cell(row, static_cast<PriceCell>(cell), room), expected[row][cell])
          << "row " << row << ", cell " << PRICE_CELL_KEYS[cell];
    }
  }
  // Asking for one row past the end checks that the row count is enforced too.
  EXPECT_THROW(rows.cell(expected.size(), PriceCell::Date, room), OutOfRangeError);
}

// The prices hold the model's symbols, walked in the model's order (the byte order of the
// names), each found by its name with the same cell texts, and no other name.
void expectLikeModel(const CachedPrices& prices, const ModelCache& model,
                     const std::vector<std::string>& otherNames) {
  ASSERT_EQ(prices.size(), model.symbols.size());
  EXPECT_EQ(prices.empty(), model.symbols.empty());
  auto walked = prices.begin();
  for (const auto& [symbol, rows] : model.symbols) {
    SCOPED_TRACE("symbol " + symbol.substr(0, 40));
    ASSERT_TRUE(walked != prices.end());
    // Walks the prices and the map in step, so order, names and rows are checked together.
    const CachedSymbol kept = *walked++;
    EXPECT_EQ(kept.symbol, symbol);
    expectSameRows(kept.rows, rows);
    const std::optional<CachedSymbolRows> found = findCachedSymbol(prices, symbol);
    ASSERT_TRUE(found.has_value());
    expectSameRows(*found, rows);
  }
  EXPECT_TRUE(walked == prices.end());
  // Names that are present, absent or close to present ones must be found exactly when the model
  // holds them.
  for (const std::string& name : otherNames) {
    EXPECT_EQ(findCachedSymbol(prices, name).has_value(), model.symbols.contains(name))
        << "name \"" << name << "\"";
  }
}

// A cell as the CSV writes it.
std::string csvCell(const std::string& text) {
  // Only texts with a comma, quote, CR or LF need quoting. For example, say "hi" becomes "say
  // ""hi""" with the inner quotes doubled.
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c == '"' ? "\"\"" : std::string(1, c);
  }
  return quoted + "\"";
}

// A line of `symbol` on `date` whose twelve numeric cells are `cell`, but the close `close`
// where given.
std::string lineOf(const std::string& symbol, const std::string& date, const std::string& cell,
                   const std::optional<std::string>& close = std::nullopt) {
  std::string line = csvCell(symbol) + "," + csvCell(date);
  // Columns 3 to 14 hold the numeric cells; column 6 is the close.
  for (int column = 3; column <= 14; ++column) {
    line += "," + csvCell(column == 6 && close ? *close : cell);
  }
  return line + "\n";
}

// `count` runs of one row, of symbols "S00000" on, in a shuffled order.
std::string oneRowSymbols(int count) {
  std::vector<int> order(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    order[static_cast<std::size_t>(i)] = i;
  }
  // A fixed shuffle seed gives the same unsorted order on every run, so the sorted walk is really
  // exercised.
  std::shuffle(order.begin(), order.end(), std::mt19937(20260212));
  std::string csv;
  char symbol[16];
  for (const int i : order) {
    // Five digits, e.g. S00042, so the names sort like their numbers.
    std::snprintf(symbol, sizeof symbol, "S%05d", i);
    csv += lineOf(symbol, "1950-01-02", "1", "1");
  }
  return csv;
}

// Cell texts of every form the pool packs: decimals that write back as written, ones that do
// not, dates, other dates and other text, short and long.
const std::vector<std::string>& cellForms() {
  // Built once on the first call and returned by reference.
  static const std::vector<std::string> forms = {
      "1",
      "0",
      "-0",
      "100",
      "1.25",
      "-0.5",
      "12.50",
      "0.0050",
      "0.000000000000001",
      "9999999999999999999",
      "18446744073709551615",
      "007",
      "00.5",
      "1.",
      ".5",
      "+1",
      "1e2",
      " 1",
      "1 ",
      "0.1234567890123456",
      "99999999999999999999",
      "nan",
      "null",
      "",
      "2020-01-02",
      "1950-01-02",
      "0000-00-00",
      "2020-1-02",
      "2020/01/02",
      "1,5",
      "say \"hi\"",
      "\xc3\xa9t\xc3\xa9",
      std::string(191, 'x'),
      std::string(192, 'y'),
      std::string(500, '7'),
      std::string(70000, 'z'),
  };
  return forms;
}

// Every form in every cell, in rows of one symbol and in one row each of symbols of their own.
std::string everyCellForm() {
  std::string csv;
  for (const std::string& form : cellForms()) {
    // The form fills the date and every numeric cell, so FORMS gets one run holding every form.
    csv += lineOf("FORMS", form, form);
  }
  for (std::size_t i = 0; i < cellForms().size(); ++i) {
    const std::string& form = cellForms()[i];
    // Symbols F0, F1 and onward get one row each. The close is "2" for the form "1" and "1"
    // otherwise, so it always differs from the other cells.
    csv += lineOf("F" + std::to_string(i), form, form, form == "1" ? "2" : "1");
  }
  return csv;
}

// Runs of two symbols taking turns, of 0 to 4 rows more each time.
std::string takingTurns(int runs) {
  std::string csv;
  for (int run = 0; run < runs; ++run) {
    // Even runs are P and odd runs Q. Run r has r % 5 + 1 rows whose cells read "r.5"; for
    // example, run 7 gives Q three rows of "7.5".
    const std::string symbol = run % 2 == 0 ? "P" : "Q";
    for (int row = 0; row <= run % 5; ++row) {
      csv += lineOf(symbol, "2020-01-0" + std::to_string(row + 1), std::to_string(run) + ".5");
    }
  }
  return csv;
}

TEST(CachedPrices, HoldWhatThePlainModelHolds) {
  const std::string longSymbol(300, 'L');
  // Caches chosen to cover runs that replace earlier runs, thousands of symbols, long names and
  // cells, byte order, and errors partway through.
  const std::vector<std::string> caches = {
      "",
      lineOf("ONE", "2020-01-02", "1"),
      oneRowSymbols(5000),
      // A in three runs, B in two, others between: the last run wins.
      lineOf("A", "2020-01-01", "1") + lineOf("A", "2020-01-02", "2") +
          lineOf("B", "2020-01-01", "3") + lineOf("A", "2020-01-03", "4") +
          lineOf("C", "2020-01-01", "5") + lineOf("C", "2020-01-02", "6") +
          lineOf("A", "2020-01-04", "7") + lineOf("A", "2020-01-05", "8") +
          lineOf("A", "2020-01-06", "9") + lineOf("B", "2020-01-02", "10") +
          lineOf("B", "2020-01-03", "11"),
      // A later run of fewer rows than the earlier.
      lineOf("X", "2020-01-01", "1") + lineOf("X", "2020-01-02", "2") +
          lineOf("X", "2020-01-03", "3") + lineOf("Y", "2020-01-01", "4") +
          lineOf("X", "2020-01-09", "5"),
      takingTurns(200),
      oneRowSymbols(300) + takingTurns(7) + oneRowSymbols(200),
      // Long symbols and long cells.
      lineOf(longSymbol, "2020-01-01", std::string(192, '5')) +
          lineOf(longSymbol + "M", "2020-01-01", std::string(191, '6')) +
          lineOf("SHORT", std::string(300, 'd'), std::string(70000, '8')) +
          lineOf(longSymbol, "2020-01-02", std::string(1000, 'e')),
      everyCellForm(),
      // Byte order: "B" < "_" < "a" < "aa" < "é"; a run of the empty symbol after the first.
      lineOf("a", "2020-01-01", "1") + lineOf("B", "2020-01-01", "2") +
          lineOf("aa", "2020-01-01", "3") + lineOf("\xc3\xa9", "2020-01-01", "4") +
          lineOf("A", "2020-01-01", "5") + lineOf("_", "2020-01-01", "6") +
          lineOf("", "2020-01-01", "7") + lineOf("Z", "2020-01-01", "8") +
          lineOf("", "2020-01-02", "9") + lineOf("a", "2020-01-02", "10"),
      // Errors: what was read before stays.
      oneRowSymbols(50) + "B,\"2020",
      lineOf("A", "2020-01-01", "1") + "A,2020-01-02,1\n",
      lineOf("", "2020-01-01", "1") + lineOf("A", "2020-01-01", "1"),
  };
  // Names to probe: prefixes and extensions of present names, one past the last generated symbol
  // (S04999 is the last of 5000), a trailing space, an embedded NUL byte and a non-ASCII byte.
  const std::vector<std::string> otherNames = {
      "",         "S",    "S0000", "S000001", "S04999",   "S05000",
      "S00000x",  "A ",   "a",     "aa",      "ab",       std::string("a\0", 2),
      "\xc3\xa9", "\xff", "0",     "~",       longSymbol, longSymbol + "M",
      "FORMS",    "P"};
  for (const std::string& csv : caches) {
    SCOPED_TRACE(csv.substr(0, 80));
    const ModelCache model = modelOf(csv);
    CachedPrices prices;
    TextList runSymbols;
    std::string error;
    // The read's error text must match the model's, including which exception type was thrown.
    try {
      readCachedPrices(csv, prices, runSymbols);
    } catch (const std::exception& thrown) {
      error = errorText(thrown);
    }
    EXPECT_EQ(error, model.error);
    EXPECT_EQ(runSymbols.strings(), model.runSymbols);
    expectLikeModel(prices, model, otherNames);
    // A copy holds the same once the first is gone.
    auto copied = std::make_unique<CachedPrices>(prices);
    // Replacing the original leaves the copy as the only holder of the data checked next.
    prices = CachedPrices{};
    expectLikeModel(*copied, model, otherNames);
  }
}

TEST(CachedPrices, WalkInTheByteOrderOfTheNames) {
  CachedPrices prices;
  TextList runSymbols;
  // Five runs, with a appearing twice. The walk sorts uppercase before lowercase and the non-ASCII
  // name last, while the run symbols keep file order, repeat included.
  readCachedPrices(lineOf("aa", "2020-01-01", "1") + lineOf("a", "2020-01-01", "2") +
                       lineOf("B", "2020-01-01", "3") + lineOf("\xc3\xa9", "2020-01-01", "4") +
                       lineOf("a", "2020-01-02", "5"),
                   prices, runSymbols);
  std::vector<std::string> walked;
  for (const auto& [symbol, rows] : prices) {
    walked.emplace_back(symbol);
    EXPECT_EQ(rows.size(), 1u);
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"B", "a", "aa", "\xc3\xa9"}));
  EXPECT_EQ(runSymbols.strings(), (std::vector<std::string>{"aa", "a", "B", "\xc3\xa9", "a"}));
  CellRoom room;
  // This is the close of the second run of a, so the first run's "2" was dropped.
  EXPECT_EQ(findCachedSymbol(prices, "a")->cell(0, PriceCell::Close, room), "5");
}

// A second reading into the same prices goes on from the first: its runs replace theirs.
TEST(CachedPrices, ASecondReadingReplacesTheRunsOfItsSymbols) {
  // The second text starts with A while the first ended with B, and S00003 appears twice in it, so
  // the last-run rule applies across both readings.
  const std::string first = oneRowSymbols(100) + lineOf("A", "2020-01-01", "1") +
                            lineOf("A", "2020-01-02", "2") + lineOf("B", "2020-01-01", "3");
  const std::string second = lineOf("A", "2020-01-03", "4") + oneRowSymbols(10) +
                             lineOf("C", "2020-01-01", "5") + lineOf("S00003", "2021-01-01", "6");
  CachedPrices prices;
  TextList runSymbols;
  readCachedPrices(first, prices, runSymbols);
  readCachedPrices(second, prices, runSymbols);
  const ModelCache model = modelOf(first + second);
  EXPECT_EQ(runSymbols.strings(), model.runSymbols);
  // D appears in neither text.
  expectLikeModel(prices, model, {"A", "B", "C", "D"});
}

// Builders give what reading gives, also for a run without rows, which leaves its symbol no rows.
TEST(CachedPrices, ABuilderKeepsTheLastRunOfEachSymbol) {
  CachedPricesBuilder builder;
  // Appending before any startRun is refused.
  EXPECT_THROW(builder.append(PriceRow{}), std::logic_error);
  PriceRow row;
  row.date = "2020-01-02";
  row.close = "1.5";
  builder.startRun("A");
  builder.append(row);
  builder.startRun("");
  // An empty run of the empty symbol followed by another; only the second, which gets one row,
  // counts.
  builder.startRun("");
  builder.append(row);
  builder.startRun("B");
  builder.append(row);
  // The last run of A has no rows, so A ends up with none.
  builder.startRun("A");
  const CachedPrices prices = builder.finish();
  ASSERT_EQ(prices.size(), 3u);
  // symbolAt indexes in byte order: the empty name, then A, then B.
  EXPECT_EQ(prices.symbolAt(0).symbol, "");
  EXPECT_EQ(prices.symbolAt(0).rows.size(), 1u);
  EXPECT_EQ(prices.symbolAt(1).symbol, "A");
  EXPECT_EQ(prices.symbolAt(1).rows.size(), 0u);
  EXPECT_EQ(prices.symbolAt(2).symbol, "B");
  CellRoom room;
  EXPECT_EQ(prices.symbolAt(2).rows.cell(0, PriceCell::Close, room), "1.5");
  EXPECT_THROW(prices.symbolAt(3), OutOfRangeError);
  // The builder starts again empty.
  EXPECT_TRUE(builder.finish().empty());
}

// Several threads read the same prices at once.
TEST(CachedPrices, ReadFromSeveralThreadsAtOnce) {
  auto prices = std::make_shared<CachedPrices>();
  TextList runSymbols;
  const std::string csv = oneRowSymbols(2000) + everyCellForm();
  readCachedPrices(csv, *prices, runSymbols);
  // The reader threads get only a const view of the prices.
  const std::shared_ptr<const CachedPrices> shared = prices;
  const ModelCache model = modelOf(csv);
  std::vector<std::thread> readers;
  // One counter per thread, so no two threads write the same int; the counters are read only after
  // the joins.
  std::vector<int> failures(4, 0);
  for (std::size_t t = 0; t < failures.size(); ++t) {
    readers.emplace_back([&, t] {
      // Each thread has its own CellRoom.
      CellRoom room;
      for (const auto& [symbol, rows] : model.symbols) {
        const std::optional<CachedSymbolRows> found = findCachedSymbol(*shared, symbol);
        for (std::size_t r = 0; found && r < rows.size(); ++r) {
          failures[t] += found->cell(r, PriceCell::Close, room) == rows[r][1] ? 0 : 1;
        }
        // A missing symbol or a wrong row count also counts as a failure.
        failures[t] += found && found->size() == rows.size() ? 0 : 1;
      }
    });
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

// What one reading gives: the tree's text, the run symbols, every store row and the error.
struct Reading {
  // The fields compared between two readings; storeRows holds each store row as text.
  std::string tree;
  TextList symbols;
  std::vector<std::string> storeRows;
  std::string error;
};

Reading readWith(const std::function<void(CachedPrices&, TextList&, PriceStoreRows&)>& read) {
  Reading reading;
  CachedPrices prices;
  PriceStoreRows rows;
  try {
    // The callable fills fresh prices, symbols and store rows. A throw is kept as type name plus
    // message, and whatever was filled before it stays.
    read(prices, reading.symbols, rows);
  } catch (const std::exception& error) {
    reading.error = std::string(typeid(error).name()) + ": " + error.what();
  }
  reading.tree = toJsonText(testing::cacheTreeJson(prices));
  for (std::size_t row = 0; row < rows.size(); ++row) {
    PriceStoreRows::DateRoom room;
    std::string text = std::string(rows.symbol(row)) + "|" + std::string(rows.date(row, room));
    // Only storable rows get fields, from index 2 to the end of the row.
    for (std::size_t field = 2; rows.storable(row) && field < PriceRow::FIELD_COUNT; ++field) {
      const SqlValue value = rows.number(row, field);
      // Integers print as "i" plus the value and doubles as "d" plus their bit pattern, so -0.0
      // and 0.0, or doubles std::to_string would round alike, still differ.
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
    // The symbol is S plus i / 500, giving 24 symbols of 500 rows each. Every 97th row instead has
    // a quoted symbol holding a comma, a newline and a doubled quote, which cuts the S run in two.
    // Every 13th row ends in CRLF.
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
        readWith([&](CachedPrices& prices, TextList& symbols, PriceStoreRows& rows) {
          readCachedPrices(csv, prices, symbols, rows);
        });
    const Reading pieces =
        readWith([](CachedPrices& prices, TextList& symbols, PriceStoreRows& rows) {
          readCachedPricesFile("ssot.csv", prices, symbols, rows);
        });
    // Errors, run symbols, tree and store rows must all agree.
    EXPECT_EQ(pieces.error, whole.error);
    EXPECT_EQ(pieces.symbols, whole.symbols);
    EXPECT_EQ(pieces.tree, whole.tree);
    EXPECT_EQ(pieces.storeRows, whole.storeRows);
  }
  const Reading missing =
      readWith([](CachedPrices& prices, TextList& symbols, PriceStoreRows& rows) {
        readCachedPricesFile("absent.csv", prices, symbols, rows);
      });
  // A missing file is reported by name in the error rather than read as empty.
  EXPECT_NE(missing.error.find("Cannot read file 'absent.csv'"), std::string::npos);
}

// A row of S on 2020-01-02 whose numeric cells (open to adjvolume) are all "1" but `column`
// (3 to 14, counted from 1), which holds `cell`; `close` replaces the close unless that is the
// column set.
std::string rowWithCell(int column, const std::string& cell, const std::string& close = "1") {
  std::string row = "S,2020-01-02";
  for (int at = 3; at <= 14; ++at) {
    // Column 6 takes close unless column itself is 6.
    row += "," + (at == column ? cell : at == 6 ? close : std::string("1"));
  }
  return row + "\n";
}

std::string uploadError(const std::string& csv) {
  writeWholeFile("upload.csv", csv);
  const MappedFile file("upload.csv");
  try {
    // "ssotCsv" is the label the error messages start with; an empty return means the upload was
    // accepted.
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
  // Column names indexed by column number minus 3, so column 3 is open and column 14 is adjvolume.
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
      // A null close does not excuse letters or infinity in the other columns.
      cases.push_back({good + rowWithCell(column, "x", "null"), where + "\"x\" is not a number."});
      cases.push_back(
          {good + rowWithCell(column, "inf", "null"), where + "\"inf\" is not a number."});
    }
  }
  // Columns 3 to 7 and 13 are open, high, low, close, volume and adjusted close, which may not be
  // left empty here beside a close of "1".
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
    // The result names the uploaded file by its identity.
    EXPECT_EQ(read->file, fileIdentityOf("upload.csv"));
    const Reading asFile =
        readWith([](CachedPrices& prices, TextList& symbols, PriceStoreRows& rows) {
          readCachedPricesFile("upload.csv", prices, symbols, rows);
        });
    const Reading uploaded =
        readWith([&](CachedPrices& prices, TextList& symbols, PriceStoreRows& rows) {
          // Copies the parts of the upload into the same Reading form so they compare as text.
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
