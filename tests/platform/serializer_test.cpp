/*
 * Feeds JSON price documents through Serialize in its CSV and Frame output forms, checking the
 * cache lines, the log line and the kind of each thrown error. Dividend and split entries hold a
 * pending value that the next price entry takes before it resets. A null close copies the previous
 * bar, or gives NaN prices when there is none. The table runs each document twice: once logging
 * with stdout captured, and once silent, where the CSV must match and nothing may be printed.
 */
#include "platform/serializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/frame.h"
#include "platform/json.h"
#include "tests/support/captured_stdout.h"

namespace velmora {
namespace {

std::string priceEntry(const std::string& date, const std::string& close,
                       const std::string& volume = "100") {
  return R"({"date":")" + date + R"(","open":"1.5","high":"2","low":"1","close":")" + close +
         R"(","adjclose":"1.25","volume":")" + volume + R"("})";
}

std::string document(const std::vector<std::string>& entries) {
  std::string prices;
  for (const std::string& entry : entries) {
    // Entries are joined with commas and no trailing comma.
    prices += (prices.empty() ? "" : ",") + entry;
  }
  return R"({"name":"SPY","prices":[)" + prices + "]}";
}

struct SerializeCase {
  const char* description;
  std::string json;
  std::string csv;
  std::string log;
};

TEST(Serialize, WritesPriceCacheLinesAndTheLogLine) {
  const std::vector<SerializeCase> cases = {
      {"null document", "null", "", ""},
      {"empty prices", R"({"name":"SPY","prices":[]})", "",
       "Frame generated for \"SPY\" with 0 dividends, 0 splits and 0 prices.\n"},
      {"dividend and split apply to the next price only",
       document({R"({"date":"2024-01-02","amount":"0.5"})",
                 R"({"date":"2024-01-02","numerator":2,"denominator":1})",
                 priceEntry("2024-01-02", "185.6432"), priceEntry("2024-01-03", "4000")}),
       "SPY,2024-01-02,1.5,2,1,185.6432,100,0.5,2,0.0,0.0,0.0,1.25,0.0\n"
       "SPY,2024-01-03,1.5,2,1,4000,100,0,1.0,0.0,0.0,0.0,1.25,0.0\n",
       "Frame generated for \"SPY\" with 1 dividends, 1 splits and 2 prices.\n"},
      {"a later entry of a kind replaces the pending value",
       document({R"({"date":"2024-01-02","amount":"0.5"})",
                 R"({"date":"2024-01-02","amount":"0.75"})",
                 R"({"date":"2024-01-02","numerator":2,"denominator":1})",
                 R"({"date":"2024-01-02","numerator":3,"denominator":2})",
                 priceEntry("2024-01-02", "10")}),
       "SPY,2024-01-02,1.5,2,1,10,100,0.75,1.5,0.0,0.0,0.0,1.25,0.0\n",
       "Frame generated for \"SPY\" with 2 dividends, 2 splits and 1 prices.\n"},
      {"a first null close gives NaN prices, a later one repeats the previous day",
       document({R"({"date":"2024-01-01","close":"null"})", priceEntry("2024-01-02", "1234567"),
                 R"({"date":"2024-01-03","close":"null"})"}),
       "SPY,2024-01-01,nan,nan,nan,nan,0,0,1.0,0.0,0.0,0.0,nan,0.0\n"
       "SPY,2024-01-02,1.5,2,1,1234567,100,0,1.0,0.0,0.0,0.0,1.25,0.0\n"
       "SPY,2024-01-03,1.5,2,1,1234567,100,0,1.0,0.0,0.0,0.0,1.25,0.0\n",
       "Frame generated for \"SPY\" with 0 dividends, 0 splits and 3 prices.\n"},
      {"an entry with an amount and prices is a dividend entry and makes no bar",
       document({R"({"date":"2024-01-02","amount":"0.5","splits":2,"open":"1","high":"1",)"
                 R"("low":"1","close":"1","adjclose":"1","volume":"1"})",
                 priceEntry("2024-01-03", "10")}),
       "SPY,2024-01-03,1.5,2,1,10,100,0.5,1.0,0.0,0.0,0.0,1.25,0.0\n",
       "Frame generated for \"SPY\" with 1 dividends, 0 splits and 1 prices.\n"},
      {"a name that is not a string is its JSON text without quotes, quoted for its comma",
       R"({"name":["A","B"],"prices":[)" + priceEntry("2024-01-02", "10") + "]}",
       "\"[A,B]\",2024-01-02,1.5,2,1,10,100,0,1.0,0.0,0.0,0.0,1.25,0.0\n",
       "Frame generated for [\"A\",\"B\"] with 0 dividends, 0 splits and 1 prices.\n"},
      {"a zero numerator writes 1.0",
       document({R"({"date":"2024-01-02","numerator":0,"denominator":5})",
                 priceEntry("2024-01-02", "10")}),
       "SPY,2024-01-02,1.5,2,1,10,100,0,1.0,0.0,0.0,0.0,1.25,0.0\n",
       "Frame generated for \"SPY\" with 0 dividends, 1 splits and 1 prices.\n"},
  };
  for (const SerializeCase& test : cases) {
    SCOPED_TRACE(test.description);
    std::string csv;
    const std::string log = testing::capturedStdout(
        [&] { csv = Serialize<Output_t::csv>(parseJson(test.json), Logger_t::on); });
    EXPECT_EQ(csv, test.csv);
    EXPECT_EQ(log, test.log);
    const std::string quiet = testing::capturedStdout(
        [&] { EXPECT_EQ(Serialize<Output_t::csv>(parseJson(test.json), Logger_t::off), csv); });
    EXPECT_EQ(quiet, "");
  }
}

TEST(Serialize, FramesCarryTheEntryValues) {
  const std::vector<Frame> frames = Serialize<Output_t::frame>(
      parseJson(document({R"({"date":"2024-01-02","amount":"0.5"})",
                          R"({"date":"2024-01-02","numerator":10,"denominator":1})",
                          priceEntry("2024-01-02", "3", "12345678901")})),
      Logger_t::off);
  ASSERT_EQ(frames.size(), 1u);
  const Frame& frame = frames[0];
  EXPECT_EQ(frame.name, "SPY");
  EXPECT_EQ(frame.date, makeDate(2024, 1, 2));
  EXPECT_EQ(frame.open, 1.5);
  EXPECT_EQ(frame.high, 2.0);
  EXPECT_EQ(frame.low, 1.0);
  EXPECT_EQ(frame.close, 3.0);
  EXPECT_EQ(frame.adjclose, 1.25);
  // 12345678901 exceeds 32 bits, so volume must be kept as a wide integer.
  EXPECT_EQ(frame.volume, 12345678901);
  EXPECT_EQ(frame.dividend, 0.5);
  EXPECT_EQ(frame.splitNumerator, 10.0);
  EXPECT_EQ(frame.splitDenominator, 1.0);
  // The frame keeps numerator and denominator apart, and the split column writes their quotient,
  // 10.
  EXPECT_EQ(frame.toString(), "SPY,2024-01-02,1.5,2,1,3,12345678901,0.5,10,0.0,0.0,0.0,1.25,0.0");
}

TEST(Frame, NewRecordAndConstructor) {
  const Frame empty;
  EXPECT_EQ(empty.name, "");
  EXPECT_TRUE(std::isnan(empty.close) && std::isnan(empty.open) && std::isnan(empty.dividend) &&
              std::isnan(empty.splitNumerator) && std::isnan(empty.splitDenominator));
  EXPECT_EQ(empty.volume, 0);
  // A default frame has NaN prices and split, volume 0 and date 0001-01-01. Its split column is
  // written "nan", not the serializer's "1.0".
  EXPECT_EQ(empty.date, makeDate(1, 1, 1));
  EXPECT_EQ(empty.toString(), ",0001-01-01,nan,nan,nan,nan,0,nan,nan,0.0,0.0,0.0,nan,0.0");

  const Frame frame("TLT", makeDate(2023, 12, 29), 1, 2, 3, 4, 5, 6, 0.25, 2, 1);
  // Arguments 1 to 6 are open, high, low, close, adjclose and volume, but the line places volume
  // (6) seventh and adjclose (5) thirteenth.
  EXPECT_EQ(frame.toString(), "TLT,2023-12-29,1,2,3,4,6,0.25,2,0.0,0.0,0.0,5,0.0");
}

struct FailureCase {
  const char* description;
  std::string json;
  std::function<bool(const std::exception&)> expected;
};

template <typename Error>
bool is(const std::exception& error) {
  // dynamic_cast accepts the named type and any type derived from it.
  return dynamic_cast<const Error*>(&error) != nullptr;
}

TEST(Serialize, EveryFaultThrows) {
  const std::string price = priceEntry("2024-01-02", "10");
  const std::vector<FailureCase> cases = {
      {"no name", R"({"prices":[]})", is<JsonAccessError>},
      {"no prices", R"({"name":"SPY"})", is<JsonAccessError>},
      {"prices not an array", R"({"name":"SPY","prices":""})", is<JsonAccessError>},
      {"entry not an object", document({"3"}), is<JsonAccessError>},
      {"entry without date", R"({"name":"SPY","prices":[{"close":"null"}]})", is<JsonAccessError>},
      {"split without numerator", document({R"({"date":"2024-01-02","denominator":1})"}),
       is<JsonAccessError>},
      {"denominator not an integer",
       document({R"({"date":"2024-01-02","numerator":1,"denominator":1.5})"}), is<JsonAccessError>},
      {"amount not a string", document({R"({"date":"2024-01-02","amount":0.5})"}),
       is<JsonAccessError>},
      {"close not a string", document({R"({"date":"2024-01-02","close":3})"}), is<JsonAccessError>},
      {"price entry without volume",
       document({R"({"date":"2024-01-02","open":"1","high":"1","low":"1","close":"1",)"
                 R"("adjclose":"1"})"}),
       is<JsonAccessError>},
      {"decimal that is no number", document({priceEntry("2024-01-02", "ten")}),
       is<ConversionError>},
      {"volume that is not an integer", document({priceEntry("2024-01-02", "10", "1.5")}),
       is<ConversionError>},
      {"year that is not an integer", document({priceEntry("2O24-01-02", "10")}),
       is<ConversionError>},
      {"impossible date", document({priceEntry("2024-02-30", "10")}), is<DateError>},
      {"short date", document({priceEntry("2024-1-2", "10")}),
       [](const std::exception& error) {
         // Only this case checks the message text: it names the format and quotes the date.
         return std::string(error.what()) == "Date text too short for YYYY-MM-DD: \"2024-1-2\"";
       }},
      {"short date of another type", document({R"({"date":20240102,"close":"null"})"}),
       is<std::runtime_error>},
      {"a fault after good entries", document({price, priceEntry("2024-13-01", "10")}),
       is<DateError>},
  };
  for (const FailureCase& test : cases) {
    SCOPED_TRACE(test.description);
    try {
      // The Frame output form is used for every failure case, and any document that returns
      // instead of throwing counts as a failure.
      Serialize<Output_t::frame>(parseJson(test.json), Logger_t::off);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& error) {
      EXPECT_TRUE(test.expected(error)) << error.what();
    }
  }
}

}  // namespace
}  // namespace velmora
