// Prices written by the serializer and the merger read back as the very doubles they hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "platform/common.h"
#include "platform/csv_reader.h"
#include "platform/data_merger.h"
#include "platform/frame.h"
#include "platform/json.h"
#include "platform/serializer.h"
#include "platform/text.h"
#include "tests/support/price_doubles.h"

namespace velmora {
namespace {

using testing::awkwardPriceDoubles;
using testing::sameBits;

// Seventeen significant digits: a text of the value that does not come from the writer.
std::string fullText(double value) {
  char text[64];
  // Seventeen significant digits always read back as the same double but are usually longer than
  // the shortest text, so reading them tests the parser rather than echoing the writer.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Whether the text is no longer than the exponent form with the fewest significant digits that
// reads back as `value`.
bool isShortest(const std::string& text, double value) {
  // Infinity and NaN have no digit count to compare, so any text is accepted for them.
  if (!std::isfinite(value)) {
    return true;
  }
  // Tries 1 to 17 significant digits in exponent form and stops at the first that reads back. For
  // 0.5, "%.0e" gives "5e-01", and "0.5" is not longer, so it passes.
  for (int digits = 1; digits <= 17; ++digits) {
    char shortest[64];
    std::snprintf(shortest, sizeof shortest, "%.*e", digits - 1, value);
    // strtod: a text rounded up past the largest double reads as infinity.
    if (std::strtod(shortest, nullptr) == value) {
      // Only the lengths are compared, so fixed or exponent notation may win as long as it is no
      // longer.
      return text.size() <= std::string(shortest).size();
    }
  }
  // Seventeen digits read back for every finite double, so the loop returns before reaching this.
  return false;
}

std::string priceEntry(const std::string& date, const std::string& price) {
  // The volume 9007199254740993 is 2^53 + 1, which no double holds, so finding its text unchanged
  // shows the volume never passes through a double.
  return R"({"date":")" + date + R"(","open":")" + price + R"(","high":")" + price +
         R"(","low":")" + price + R"(","close":")" + price + R"(","adjclose":")" + price +
         R"(","volume":"9007199254740993"})";
}

// The double of every price, dividend and adjusted-close column of each row.
std::vector<std::vector<double>> priceColumns(const std::string& csv) {
  std::vector<std::vector<double>> rows;
  for (const PriceRow& row : readCsvRecords<PriceRow>(csv)) {
    // Six doubles per row, in the order open, high, low, close, dividend, adjclose. Index 3 is the
    // close.
    rows.push_back({parseDouble(row.open), parseDouble(row.high), parseDouble(row.low),
                    parseDouble(row.close), parseDouble(row.dividend), parseDouble(row.adjclose)});
  }
  return rows;
}

// Frame::toString writes the shortest text that reads back. 1.23457e+06 prints as 1234570, and
// 100000 prints as "1e+05" because that is shorter than six digits.
TEST(PriceText, NamedValuesAreWrittenInTheirShortestExactText) {
  using limits = std::numeric_limits<double>;
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {4000, "4000"},
      {185.6432, "185.6432"},
      {1234567.89, "1234567.89"},
      {10.03125, "10.03125"},
      {1234567, "1234567"},
      {1.23457e+06, "1234570"},
      {0.5, "0.5"},
      {0.001, "0.001"},
      {100000, "1e+05"},
      {1e-7, "1e-07"},
      {1e21, "1e+21"},
      {-185.6432, "-185.6432"},
      {-0.0, "-0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {limits::denorm_min(), "5e-324"},
      {limits::max(), "1.7976931348623157e+308"},
      {limits::lowest(), "-1.7976931348623157e+308"},
      {limits::infinity(), "inf"},
      {-limits::infinity(), "-inf"},
      {limits::quiet_NaN(), "nan"},
      {-limits::quiet_NaN(), "nan"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    // Arguments run name, date, open, high, low, close, adjclose, volume, dividend, split
    // numerator, split denominator. With a denominator of 1, the split column also shows the
    // value.
    const Frame frame("S", makeDate(2024, 1, 2), test.value, test.value, test.value, test.value,
                      test.value, 12, test.value, test.value, 1);
    const std::string t = test.text;
    // Volume 12 sits after close, adjclose moves to the thirteenth column, and the "0.0" fields
    // are written as fixed text.
    EXPECT_EQ(frame.toString(), "S,2024-01-02," + t + "," + t + "," + t + "," + t + ",12," + t +
                                    "," + t + ",0.0,0.0,0.0," + t + ",0.0");
  }
}

TEST(PriceText, SerializerKeepsEveryPriceAndDividendBitForBit) {
  const std::vector<double> values = awkwardPriceDoubles();
  Json document = parseJson(R"({"name":"SPY","prices":[]})");
  Json& prices = document["prices"];
  for (const double value : values) {
    // Each value is pushed as a dividend entry and then a price entry on the same date, so the
    // dividend lands on that price's row.
    prices.push_back(Json{{"date", "2024-01-02"}, {"amount", fullText(value)}});
    prices.push_back(parseJson(priceEntry("2024-01-02", fullText(value))));
  }
  // A day with a null close, then a day whose prices are all "nan".
  prices.push_back(parseJson(R"({"date":"2024-01-03","close":"null"})"));
  prices.push_back(parseJson(priceEntry("2024-01-04", "nan")));
  const std::string csv = Serialize<Output_t::csv>(document, Logger_t::off);
  const std::vector<PriceRow> rows = readCsvRecords<PriceRow>(csv);
  const std::vector<std::vector<double>> columns = priceColumns(csv);
  // One row per price entry plus the two extra days. Dividend entries make no row of their own.
  ASSERT_EQ(columns.size(), values.size() + 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(fullText(values[i]) + " written " + rows[i].close);
    for (const double read : columns[i]) {
      ASSERT_TRUE(sameBits(read, values[i]));
    }
    // The close text must also be no longer than the shortest form that reads back.
    ASSERT_TRUE(isShortest(rows[i].close, values[i]));
    ASSERT_EQ(rows[i].volume, "9007199254740993");
  }
  // A null day repeats the previous prices; a NaN price is written "nan".
  EXPECT_TRUE(sameBits(columns[values.size()][3], values.back()));
  EXPECT_EQ(rows.back().open, "nan");
  EXPECT_EQ(rows.back().close, "nan");
  EXPECT_EQ(rows.back().adjclose, "nan");
}

// The split column must read back as the double quotient of the two integers. 1/3 does not
// terminate, and 9007199254740993 already rounds when it becomes a double.
TEST(PriceText, SerializerWritesTheExactSplitQuotient) {
  const struct {
    std::int64_t numerator;
    std::int64_t denominator;
  } splits[] = {{2, 1}, {3, 2}, {1, 3}, {7, 9}, {1, 10}, {9007199254740993, 1}, {-5, 7}};
  for (const auto& split : splits) {
    const Json document =
        parseJson(R"({"name":"S","prices":[{"date":"2024-01-02","numerator":)" +
                  std::to_string(split.numerator) + R"(,"denominator":)" +
                  std::to_string(split.denominator) + "}," + priceEntry("2024-01-02", "1") + "]}");
    const std::string csv = Serialize<Output_t::csv>(document, Logger_t::off);
    const std::vector<PriceRow> rows = readCsvRecords<PriceRow>(csv);
    ASSERT_EQ(rows.size(), 1u);
    const double quotient =
        static_cast<double>(split.numerator) / static_cast<double>(split.denominator);
    EXPECT_TRUE(sameBits(parseDouble(rows[0].split), quotient)) << rows[0].split;
  }
}

// A price cache line whose every number column holds `price`.
std::string cacheLine(const std::string& symbol, const std::string& date,
                      const std::string& price) {
  // Same column layout as Frame::toString, except that dividend and the three fixed columns are
  // written "0" here rather than "0.0".
  return symbol + "," + date + "," + price + "," + price + "," + price + "," + price +
         ",9007199254740993," + price + "," + price + ",0,0,0," + price + ",0\n";
}

std::string dateOfDay(int day) {
  // One date per index, counting days from 2000-01-03, so every value gets its own row.
  return toIsoString(addDays(makeDate(2000, 1, 3), day));
}

TEST(PriceText, MergerKeepsEveryLoadedPriceBitForBit) {
  const std::vector<double> values = awkwardPriceDoubles();
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += cacheLine("S", dateOfDay(static_cast<int>(i)), fullText(values[i]));
  }
  // A second symbol with "nan" in every price column.
  text += cacheLine("T", dateOfDay(0), "nan");
  DataMerger merger;
  const std::string csv = merger.MergeCSV(text, "nasdaq").first;
  const std::vector<PriceRow> rows = readCsvRecords<PriceRow>(csv);
  const std::vector<std::vector<double>> columns = priceColumns(csv);
  ASSERT_EQ(rows.size(), values.size() + 1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(fullText(values[i]) + " written " + rows[i].close);
    for (const double read : columns[i]) {
      ASSERT_TRUE(sameBits(read, values[i]));
    }
    // The split column carries the value as well, since cacheLine writes it there.
    ASSERT_TRUE(sameBits(parseDouble(rows[i].split), values[i]));
    ASSERT_TRUE(isShortest(rows[i].close, values[i]));
    ASSERT_EQ(rows[i].volume, "9007199254740993");
  }
  EXPECT_EQ(rows.back().close, "nan");
  EXPECT_EQ(rows.back().dividend, "nan");
  // The merged text read by a new merger comes back unchanged.
  DataMerger again;
  // Feeding the merged text to a fresh merger must reproduce it byte for byte.
  EXPECT_EQ(again.MergeCSV(csv, "nasdaq").first, csv);
}

TEST(PriceText, MergedAveragesAreWrittenAsTheExactDoublesOfTheAverage) {
  const std::vector<double> values = awkwardPriceDoubles();
  std::string held;
  std::string later;
  // i + 1 < size pairs each value with the next, so both loads cover one day fewer than there are
  // values.
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    held += cacheLine("S", dateOfDay(static_cast<int>(i)), fullText(values[i]));
    later += cacheLine("S", dateOfDay(static_cast<int>(i)), fullText(values[i + 1]));
  }
  DataMerger merger;
  merger.MergeCSV(held, "yahoo");
  // The second load covers the same symbol and dates as the first under the same source name, and
  // each column must come out as the midpoint of the two loads.
  const std::string csv = merger.MergeCSV(later, "yahoo").first;
  const std::vector<std::vector<double>> columns = priceColumns(csv);
  ASSERT_EQ(columns.size(), values.size() - 1);
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    const double average = std::midpoint(values[i], values[i + 1]);
    SCOPED_TRACE(fullText(values[i]) + " and " + fullText(values[i + 1]));
    for (const double read : columns[i]) {
      // A NaN average is checked with isnan, since its bits need not match.
      if (std::isnan(average)) {
        ASSERT_TRUE(std::isnan(read));
      } else {
        ASSERT_TRUE(sameBits(read, average));
      }
    }
  }
}

TEST(PriceText, TwoSourcesOfTheSameLargePriceMergeToThatPrice) {
  using limits = std::numeric_limits<double>;
  // Summing max with max would overflow, but the midpoint stays max. max with lowest gives 0, and
  // 1e308 with 1.5e308 gives 1.25e308 without passing infinity.
  const struct {
    double held;
    double merged;
    double average;
  } cases[] = {
      {limits::max(), limits::max(), limits::max()},
      {limits::lowest(), limits::lowest(), limits::lowest()},
      {1e308, 1.5e308, 1.25e308},
      {limits::max(), limits::lowest(), 0},
      {limits::denorm_min(), limits::denorm_min(), limits::denorm_min()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(fullText(test.held) + " and " + fullText(test.merged));
    DataMerger merger;
    merger.MergeCSV(cacheLine("S", dateOfDay(0), fullText(test.held)), "yahoo");
    const std::string csv =
        merger.MergeCSV(cacheLine("S", dateOfDay(0), fullText(test.merged)), "yahoo").first;
    const std::vector<std::vector<double>> columns = priceColumns(csv);
    ASSERT_EQ(columns.size(), 1u);
    for (const double read : columns[0]) {
      EXPECT_TRUE(sameBits(read, test.average)) << fullText(read);
    }
  }
}

// The pipeline's way: each source's document through the serializer, the texts through the
// merger, the merged text read back.
TEST(PriceText, SerializedSourcesComeThroughTheMergerBitForBit) {
  const std::vector<double> values = awkwardPriceDoubles();
  Json document = parseJson(R"({"name":"SPY","prices":[]})");
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string date = dateOfDay(static_cast<int>(i));
    document["prices"].push_back(Json{{"date", date}, {"amount", fullText(values[i])}});
    document["prices"].push_back(parseJson(priceEntry(date, fullText(values[i]))));
  }
  const std::string source = Serialize<Output_t::csv>(document, Logger_t::off);
  // Whether the second load reuses the first name or another, merging a value with itself must
  // leave the same double.
  for (const char* second : {"nasdaq", "yahoo"}) {
    SCOPED_TRACE(second);
    DataMerger merger;
    merger.MergeCSV(source, "yahoo");
    merger.MergeCSV(source, second);
    const std::string csv = merger.FinalCSV();
    const std::vector<std::vector<double>> columns = priceColumns(csv);
    ASSERT_EQ(columns.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(fullText(values[i]));
      for (const double read : columns[i]) {
        ASSERT_TRUE(sameBits(read, values[i]));
      }
    }
  }
}

// Text in the older six-digit form still reads. Each price is rewritten in the shortest form, so
// "1.23457e+06" becomes "1234570" and the split "1.0" becomes "1", while "nan" and the "0.0"
// fields stay.
TEST(PriceText, ACacheOfTheSixDigitFormStillReads) {
  DataMerger merger;
  const std::string csv =
      merger
          .MergeCSV("S,2024-01-02,10.0312,1.23457e+06,185.643,4000,100,0,1.0,0.0,0.0,0.0,nan,0.0\n",
                    "nasdaq")
          .first;
  EXPECT_EQ(csv, "S,2024-01-02,10.0312,1234570,185.643,4000,100,0,1,0.0,0.0,0.0,nan,0.0\n");
}

}  // namespace
}  // namespace velmora
