/*
 * Tests SSOTProfile, which reads typed settings out of a parsed JSON profile, along with its
 * helpers ParseISODate, jget and ParseCSVArray. Most tests build a profile with profileOf and
 * check a value, or the exact error type and message. The error type matters: bad dates raise
 * DateError, wrongly typed numbers raise ConversionError, and wrong JSON kinds raise
 * JsonAccessError. The file tests work in a temporary directory.
 */
#include "profile/ssot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono;
using Strings = std::vector<std::string>;

Date ymd(int y, unsigned m, unsigned d) {
  return Date{year{y}, month{m}, day{d}};
}

// Sets the document directly, so a test needs no file.
SSOTProfile profileOf(const std::string& text) {
  SSOTProfile profile;
  profile.profileJson = parseJson(text);
  return profile;
}

// Returns the what() text of any std::exception the call throws, or "<no error>" when it returns,
// so a missing failure shows up as a mismatched message.
template <typename Call>
std::string messageOf(Call call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no error>";
}

// White space of any kind is trimmed from both ends first. 2020-02-29 passes because 2020 is a
// leap year.
TEST(ParseISODateTest, ReadsTrimmedDates) {
  EXPECT_EQ(ParseISODate(" 2019-05-01 "), ymd(2019, 5, 1));
  EXPECT_EQ(ParseISODate("2020-02-29"), ymd(2020, 2, 29));
  EXPECT_EQ(ParseISODate("\t1999-12-31\n"), ymd(1999, 12, 31));
}

TEST(ParseISODateTest, ReportsEachFormOfBadText) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The shape is checked before the month, and the month before the day. Each message quotes the
  // text untrimmed, so " 2019/05/01" shows two spaces after the colon.
  for (const Case& c : {
           Case{"2019-5-1", "Expected ISO date YYYY-MM-DD, got: 2019-5-1"},
           Case{" 2019/05/01", "Expected ISO date YYYY-MM-DD, got:  2019/05/01"},
           Case{"", "Expected ISO date YYYY-MM-DD, got: "},
           Case{"2019-13-01", "Month out of range in: 2019-13-01"},
           Case{" 2019-00-10", "Month out of range in:  2019-00-10"},
           Case{"2019-12-32", "Day out of range in: 2019-12-32"},
           Case{"2019-12-00 ", "Day out of range in: 2019-12-00 "},
       }) {
    EXPECT_THROW(ParseISODate(c.text), DateError) << c.text;
    EXPECT_EQ(messageOf([&] { ParseISODate(c.text); }), c.message);
  }
}

// Well-shaped dates whose day does not exist in that month, such as 2019-02-29 in a non-leap year,
// still raise DateError, but with neither the format nor the range message.
TEST(ParseISODateTest, CalendarAndConversionErrors) {
  for (const char* text : {"2019-02-30", "2019-04-31", "2019-02-29"}) {
    EXPECT_THROW(ParseISODate(text), DateError) << text;
    const std::string message = messageOf([&] { ParseISODate(text); });
    EXPECT_EQ(message.find("out of range"), std::string::npos) << message;
    EXPECT_FALSE(message.starts_with("Expected")) << message;
  }
  // ConversionError comes before the month-range DateError here, so the digits are converted
  // before month 13 is checked.
  EXPECT_THROW(ParseISODate("2019-13-3x"), ConversionError);
  EXPECT_THROW(ParseISODate("20x9-01-01"), ConversionError);
}

// The same value 21 appears as an integer, a decimal, an exponent and text. Other values sit just
// inside or outside integer ranges: 3000000000 exceeds the int32 maximum 2147483647, and 65535 and
// 65536 bound uint16.
const Json VALUES = parseJson(R"({
  "int": 21, "float": 21.0, "exp": 2.1e1, "half": 21.5, "digits": "21", "yes": true,
  "nothing": null, "big": 3000000000, "neg": -5, "port": 65535, "over": 65536,
  "deposit": 10000, "text": " padded ", "quoted": "\"q\"", "date": " 2019-05-01",
  "nested": {"inner": 7}
})");

// A double target takes integers and decimals alike, but never converts text, truth values, null
// or objects.
TEST(JgetTest, DoubleTargetTakesAnyNumberOnly) {
  EXPECT_EQ(jget<double>(VALUES, "int"), 21.0);
  EXPECT_EQ(jget<double>(VALUES, "float"), 21.0);
  EXPECT_EQ(jget<double>(VALUES, "half"), 21.5);
  EXPECT_EQ(jget<double>(VALUES, "deposit"), 10000.0);
  EXPECT_EQ(jget<double>(VALUES, "big"), 3e9);
  for (const char* key : {"digits", "yes", "nothing", "nested"}) {
    EXPECT_THROW(jget<double>(VALUES, key), ConversionError) << key;
  }
}

TEST(JgetTest, IntegerTargetsTakeIntegersInRange) {
  EXPECT_EQ(jget<std::int32_t>(VALUES, "int"), 21);
  EXPECT_EQ(jget<std::int32_t>(VALUES, "neg"), -5);
  EXPECT_EQ(jget<std::int32_t>(VALUES, "nested", "inner"), 7);
  // 21.0 and 2.1e1 are refused although they are whole. Integer targets take only numbers stored
  // as integers, and 3000000000 does not fit int32.
  for (const char* key : {"float", "exp", "half", "digits", "yes", "nothing", "big"}) {
    EXPECT_THROW(jget<std::int32_t>(VALUES, key), ConversionError) << key;
  }
  EXPECT_EQ(jget<std::uint16_t>(VALUES, "port"), 65535);
  EXPECT_EQ(jget<std::uint16_t>(VALUES, "int"), 21);
  // 65536 is one past the uint16 maximum, and -5 is below zero.
  for (const char* key : {"over", "neg", "float", "digits"}) {
    EXPECT_THROW(jget<std::uint16_t>(VALUES, key), ConversionError) << key;
  }
}

// bool accepts only a real truth value, never 21 or "21". String targets return text untrimmed and
// refuse non-text with JsonAccessError rather than ConversionError. A Date is read from padded
// text because ParseISODate trims it.
TEST(JgetTest, TruthTextAndDateTargets) {
  EXPECT_TRUE(jget<bool>(VALUES, "yes"));
  for (const char* key : {"int", "digits", "nothing"}) {
    EXPECT_THROW(jget<bool>(VALUES, key), ConversionError) << key;
  }
  EXPECT_EQ(jget<std::string>(VALUES, "text"), " padded ");
  EXPECT_EQ(jget<std::string>(VALUES, "quoted"), "\"q\"");
  EXPECT_EQ(jget<std::string>(VALUES, "digits"), "21");
  for (const char* key : {"int", "yes", "nothing", "nested"}) {
    EXPECT_THROW(jget<std::string>(VALUES, key), JsonAccessError) << key;
  }
  EXPECT_EQ(jget<Date>(VALUES, "date"), ymd(2019, 5, 1));
  EXPECT_THROW(jget<Date>(VALUES, "int"), JsonAccessError);
}

TEST(JgetTest, MissingKeysAndNonObjects) {
  // The message names only the key that is missing, "gone", not the path to it. Stepping into a
  // number, or asking an array for a key, raises JsonAccessError.
  EXPECT_EQ(messageOf([] { jget<double>(VALUES, "absent"); }), "Key not found: absent");
  EXPECT_EQ(messageOf([] { jget<std::int32_t>(VALUES, "nested", "gone"); }), "Key not found: gone");
  EXPECT_THROW(jget<std::int32_t>(VALUES, "int", "inner"), JsonAccessError);
  EXPECT_THROW(jget<double>(parseJson("[1]"), "int"), JsonAccessError);
}

// Items are trimmed and empty items are kept. An empty text gives no items, a single space gives
// one empty item, and "," gives two.
TEST(ParseCSVArrayTest, TextItems) {
  EXPECT_EQ(ParseCSVArray<std::string>(""), Strings{});
  EXPECT_EQ(ParseCSVArray<std::string>("A,,B"), (Strings{"A", "", "B"}));
  EXPECT_EQ(ParseCSVArray<std::string>(" A , B\t"), (Strings{"A", "B"}));
  EXPECT_EQ(ParseCSVArray<std::string>(","), (Strings{"", ""}));
  EXPECT_EQ(ParseCSVArray<std::string>(" "), (Strings{""}));
}

// An empty or blank number item raises ConversionError, including the item after a trailing comma.
// Only a wholly empty text yields an empty list.
TEST(ParseCSVArrayTest, DoubleItems) {
  EXPECT_EQ(ParseCSVArray<double>(""), std::vector<double>{});
  EXPECT_EQ(ParseCSVArray<double>("0.4, 0.4"), (std::vector<double>{0.4, 0.4}));
  EXPECT_EQ(ParseCSVArray<double>(" -2 ,1e3"), (std::vector<double>{-2.0, 1000.0}));
  for (const char* text : {"0.4,,0.4", "x", "0.4,", " "}) {
    EXPECT_THROW(ParseCSVArray<double>(text), ConversionError) << text;
  }
}

// Each assets text alternates symbol and value. The entries add a negative value, padding, an odd
// count, a trailing comma, an array instead of text, and a missing key.
const char* const SCHEDULE_PROFILE = R"({
  "portfolio_schedule": {
    "type": "units",
    "asset_schedule": [
      {"assets": "GOLD,2,UTIL,100", "date": "2018-06-02"},
      {"assets": "GOLD,-2", "date": "2018-08-03"},
      {"assets": " GOLD , 2 ", "date": "2018-12-03"},
      {"assets": "GOLD,2,UTIL", "date": "2019-02-07"},
      {"assets": "GOLD,2,", "date": "2019-02-08"},
      {"assets": ["GOLD", 2], "date": "2019-02-09"},
      {"date": "2019-02-15"}
    ]
  }
})";

TEST(SSOTProfileTest, ScheduleSymbolsAndDates) {
  const SSOTProfile profile = profileOf(SCHEDULE_PROFILE);
  EXPECT_EQ(profile.ScheduleType(), "units");
  const std::vector<Strings> symbols = profile.ScheduleSymbols();
  // Symbols are the even positions. "GOLD,2,UTIL" still yields UTIL although it has no value.
  // "GOLD,2," yields only GOLD. The array entry and the missing key give empty lists, not errors.
  const std::vector<Strings> expected = {{"GOLD", "UTIL"}, {"GOLD"}, {"GOLD"}, {"GOLD", "UTIL"},
                                         {"GOLD"},         {},       {}};
  EXPECT_EQ(symbols, expected);
  const std::vector<Date> dates = profile.ScheduleDates();
  ASSERT_EQ(dates.size(), 7u);
  EXPECT_EQ(dates[0], ymd(2018, 6, 2));
  EXPECT_EQ(dates[6], ymd(2019, 2, 15));
}

TEST(SSOTProfileTest, ScheduleValuesPairWithTheSymbolsByPosition) {
  const std::vector<Matrix> values = profileOf(SCHEDULE_PROFILE).ScheduleValues();
  // Values are the odd positions, as one-row matrices, so "GOLD,2,UTIL" gives just {2}.
  const std::vector<std::vector<double>> expected = {{2, 100}, {-2}, {2}, {2}, {2}, {}, {}};
  ASSERT_EQ(values.size(), expected.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (expected[i].empty()) {
      EXPECT_TRUE(values[i].empty()) << i;
      continue;
    }
    EXPECT_EQ(values[i].Rows(), 1) << i;
    EXPECT_EQ(values[i].Columns(), static_cast<int>(expected[i].size())) << i;
    EXPECT_EQ(toDouble_v(values[i]), expected[i]) << i;
  }
  EXPECT_TRUE(profileOf(R"({"portfolio_schedule": {"asset_schedule": [{"assets": "GOLD"}]}})")
                  .ScheduleValues()[0]
                  .empty());
  // The empty item sits in a value position, so it cannot be converted.
  EXPECT_THROW(
      profileOf(R"({"portfolio_schedule": {"asset_schedule": [{"assets": "GOLD,,UTIL,1"}]}})")
          .ScheduleValues(),
      ConversionError);
}

TEST(SSOTProfileTest, ScheduleErrors) {
  const SSOTProfile noDate =
      profileOf(R"({"portfolio_schedule": {"asset_schedule": [{"assets": "A,1"}]}})");
  // Symbols need no date, so only the date and type readers fail, each naming its missing key.
  EXPECT_EQ(noDate.ScheduleSymbols(), std::vector<Strings>{{"A"}});
  EXPECT_EQ(messageOf([&] { noDate.ScheduleDates(); }), "Key not found: date");
  EXPECT_EQ(messageOf([&] { noDate.ScheduleType(); }), "Key not found: type");
  const SSOTProfile notObject = profileOf(R"({"portfolio_schedule": {"asset_schedule": [1]}})");
  EXPECT_THROW(notObject.ScheduleSymbols(), JsonAccessError);
  const SSOTProfile notArray = profileOf(R"({"portfolio_schedule": {"asset_schedule": {}}})");
  EXPECT_THROW(notArray.ScheduleSymbols(), JsonAccessError);
  EXPECT_EQ(messageOf([] { profileOf("{}").ScheduleSymbols(); }),
            "Key not found: portfolio_schedule");
}

TEST(SSOTProfileTest, NumberWordsInProfileTextsAreNotNumbers) {
  struct Case {
    const char* label;
    std::string profile;
    std::function<void(const SSOTProfile&)> read;
  };
  const auto schedule = [](const std::string& assets) {
    return R"({"portfolio_schedule": {"asset_schedule": [{"date": "2020-01-02", "assets": ")" +
           assets + R"("}]}})";
  };
  const auto weights = [](const std::string& list) {
    return R"({"quorl_parameters": {"universe_mode": "fixed", "top_n_assets": 1,
               "assets": "A", "numerator_weights": ")" +
           list + R"(", "numerator_exponents": "1", "denominator_weights": "1",
               "denominator_exponents": "1", "risk_free_score": 1, "softmax_temperature": 1}})";
  };
  // A C-style number parser would read each of these spellings as not-a-number or infinity. The
  // profile readers must refuse them, while an exponent like 1e3 still reads as 1000.
  const std::vector<Case> cases{
      {"ScheduleNaN", schedule("GOLD,nan,UTIL,inf"),
       [](const SSOTProfile& p) { p.ScheduleValues(); }},
      {"ScheduleInfinity", schedule("GOLD,-infinity"),
       [](const SSOTProfile& p) { p.ScheduleValues(); }},
      {"WeightNaN", weights("0.4,NAN"), [](const SSOTProfile& p) { p.QUORLParameters(); }},
      {"WeightInfinity", weights("inf"), [](const SSOTProfile& p) { p.QUORLParameters(); }},
  };
  for (const Case& c : cases) {
    const SSOTProfile profile = profileOf(c.profile);
    EXPECT_THROW(c.read(profile), ConversionError) << c.label;
  }
  EXPECT_EQ(profileOf(schedule("GOLD,1e3")).ScheduleValues()[0](0, 0), 1000.0);
}

TEST(SSOTProfileTest, ConversionsNeitherWriteOutNestedValuesNorEchoLongText) {
  // The number 1 is wrapped in 200 levels of brackets. The error names only the kind "array" and
  // writes out nothing of the value.
  std::string deep = "1";
  for (int i = 0; i < 200; ++i) {
    deep = "[" + deep + "]";
  }
  const SSOTProfile nested = profileOf(R"({"initial_deposit": )" + deep + "}");
  EXPECT_EQ(messageOf([&] { nested.InitialDeposit(); }), "Cannot convert array to double");
  const SSOTProfile longText =
      profileOf(R"({"backtest_begin": ")" + std::string(100000, '9') + R"("})");
  // The message stays under 300 characters although the offending text runs to 100000 characters.
  EXPECT_LT(messageOf([&] { longText.DateOf("backtest_begin"); }).size(), 300u);
  const SSOTProfile longNumber =
      profileOf(R"({"rebalance": {"rebalance_days": "1)" + std::string(5000, '0') + "\"}}");
  EXPECT_LT(messageOf([&] { longNumber.RebalanceInterval("rebalance"); }).size(), 300u);
}

// Maps profile keys to QUORLParams fields: numerator_weights to a, numerator_exponents to b,
// denominator_weights to c, denominator_exponents to d, risk_free_score to r_f and
// softmax_temperature to beta. The empty asset between commas is kept.
const char* const FULL_QUORL = R"({
  "universe_mode": "ranked", "top_n_assets": 3, "assets": "BIL, SPY,,TLT",
  "numerator_weights": "0.4, 0.4", "numerator_exponents": "1.0",
  "denominator_weights": "", "denominator_exponents": "-0.5,2",
  "risk_free_score": 0.5, "softmax_temperature": 10, "rebalance_days": 21
})";

TEST(SSOTProfileTest, QuorlParametersFillEveryField) {
  const SSOTProfile profile = profileOf(std::string(R"({"quorl_parameters": )") + FULL_QUORL + "}");
  const std::optional<QUORLParams> params = profile.QUORLParameters();
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(params->universe_mode, "ranked");
  EXPECT_EQ(params->top_n_assets, 3);
  EXPECT_EQ(params->assets, (Strings{"BIL", "SPY", "", "TLT"}));
  EXPECT_EQ(params->a, (std::vector<double>{0.4, 0.4}));
  EXPECT_EQ(params->b, (std::vector<double>{1.0}));
  EXPECT_EQ(params->c, std::vector<double>{});
  EXPECT_EQ(params->d, (std::vector<double>{-0.5, 2.0}));
  EXPECT_EQ(params->r_f, 0.5);
  EXPECT_EQ(params->beta, 10.0);
  EXPECT_EQ(profile.RebalanceInterval("quorl_parameters"), 21);
}

TEST(SSOTProfileTest, QuorlParametersAreAllOrNothing) {
  // Each of the nine keys is removed in turn, and the message always names it, so none of them is
  // optional.
  for (const char* key :
       {"universe_mode", "top_n_assets", "assets", "numerator_weights", "numerator_exponents",
        "denominator_weights", "denominator_exponents", "risk_free_score", "softmax_temperature"}) {
    Json document = {{"quorl_parameters", parseJson(FULL_QUORL)}};
    document["quorl_parameters"].erase(key);
    SSOTProfile profile;
    profile.profileJson = document;
    EXPECT_EQ(messageOf([&] { profile.QUORLParameters(); }), std::string("Key not found: ") + key);
  }
  struct Case {
    const char* key;
    Json value;
  };
  // Any one of these wrong kinds makes the whole read throw, so no partial parameters come back.
  for (const Case& c : {Case{"top_n_assets", 5.0}, Case{"numerator_weights", Json::array()},
                        Case{"numerator_weights", "0.4,,0.4"}, Case{"risk_free_score", "0.5"},
                        Case{"assets", 1}, Case{"universe_mode", nullptr}}) {
    SSOTProfile profile;
    profile.profileJson = {{"quorl_parameters", parseJson(FULL_QUORL)}};
    profile.profileJson["quorl_parameters"][c.key] = c.value;
    EXPECT_ANY_THROW(profile.QUORLParameters()) << c.key;
  }
}

TEST(SSOTProfileTest, NoQuorlSection) {
  const SSOTProfile profile = profileOf(R"({"benchmark": "SPY"})");
  // A missing quorl_parameters section gives an empty result instead of an error.
  // RebalanceInterval on that section still throws.
  EXPECT_FALSE(profile.QUORLParameters().has_value());
  EXPECT_EQ(messageOf([&] { profile.RebalanceInterval("quorl_parameters"); }),
            "Key not found: quorl_parameters");
  EXPECT_EQ(profile.CollectSymbols(), Strings{"SPY"});
}

TEST(SSOTProfileTest, RebalanceIntervalIsAnInteger) {
  EXPECT_EQ(profileOf(R"({"q": {"rebalance_days": 21}})").RebalanceInterval("q"), 21);
  // Only a JSON integer counts; 21.0 and the text "21" do not.
  for (const char* days : {"21.0", "21.5", "\"21\""}) {
    const SSOTProfile profile =
        profileOf(std::string(R"({"q": {"rebalance_days": )") + days + "}}");
    EXPECT_THROW(profile.RebalanceInterval("q"), ConversionError) << days;
  }
}

TEST(SSOTProfileTest, SimpleGetters) {
  const SSOTProfile profile = profileOf(R"({
    "initial_deposit": 10000, "backtest_begin": "2018-06-01", "benchmark": "FMI",
    "port": 8082, "delta_fetch": false})");
  EXPECT_EQ(profile.InitialDeposit(), 10000.0);
  EXPECT_EQ(profile.DateOf("backtest_begin"), ymd(2018, 6, 1));
  EXPECT_EQ(profile.BenchmarkSymbol(), "FMI");
  EXPECT_EQ(profile.Port(), 8082);
  EXPECT_FALSE(profile.DeltaFetchEnabled());
  EXPECT_EQ(messageOf([&] { profile.DateOf("backtest_end"); }), "Key not found: backtest_end");
  EXPECT_THROW(profileOf(R"({"initial_deposit": "10000"})").InitialDeposit(), ConversionError);
  // 70000 is out of range for a port, and 0 is not a truth value.
  EXPECT_THROW(profileOf(R"({"port": 70000})").Port(), ConversionError);
  EXPECT_THROW(profileOf(R"({"delta_fetch": 0})").DeltaFetchEnabled(), ConversionError);
}

// A document that is not an object makes every getter throw. QUORLParameters returns empty only
// when an object lacks the section.
TEST(SSOTProfileTest, GettersOnADocumentThatIsNotAnObject) {
  for (const char* text : {"null", "[]", "\"x\""}) {
    const SSOTProfile profile = profileOf(text);
    EXPECT_THROW(profile.InitialDeposit(), JsonAccessError) << text;
    EXPECT_THROW(profile.QUORLParameters(), JsonAccessError) << text;
    EXPECT_THROW(profile.CollectSymbols(), JsonAccessError) << text;
  }
}

TEST(SSOTProfileTest, CollectSymbolsOrder) {
  // Symbols come from watchlist, then benchmark, then the quorl assets, then the ssot names. Each
  // is trimmed and kept only at its first appearance. Ssot entries whose name is not text, or that
  // have no name, are skipped.
  EXPECT_EQ(profileOf(R"({"watchlist": "B, A,B", "benchmark": "C",
                          "quorl_parameters": {"assets": "A,D"}})")
                .CollectSymbols(),
            (Strings{"B", "A", "C", "D"}));
  EXPECT_EQ(profileOf(R"({"watchlist": "X", "benchmark": " Y ",
                          "quorl_parameters": {"assets": "Z"},
                          "ssot": {"symbols": [{"name": "W"}, {"name": "X"}, {"name": 5}, {}]}})")
                .CollectSymbols(),
            (Strings{"X", "Y", "Z", "W"}));
}

TEST(SSOTProfileTest, CollectSymbolsCleansAndSkips) {
  EXPECT_EQ(profileOf(R"({"watchlist": "\"A\", B"})").CollectSymbols(), (Strings{"A", "B"}));
  // Quotes are stripped. The trailing empty item is dropped as a repeat of the middle one.
  EXPECT_EQ(profileOf(R"({"watchlist": "A,,B,"})").CollectSymbols(), (Strings{"A", "", "B"}));
  // Values of the wrong kind are skipped here. A quorl section that is not an object, or a symbols
  // entry that is not an object, throws instead.
  EXPECT_EQ(profileOf(R"({"watchlist": 5, "benchmark": 1, "ssot": [], "x": "Q"})").CollectSymbols(),
            Strings{});
  EXPECT_EQ(
      profileOf(R"({"quorl_parameters": {"assets": 3}, "ssot": {"symbols": {}}})").CollectSymbols(),
      Strings{});
  EXPECT_THROW(profileOf(R"({"quorl_parameters": "A,B"})").CollectSymbols(), JsonAccessError);
  EXPECT_THROW(profileOf(R"({"ssot": {"symbols": ["A"]}})").CollectSymbols(), JsonAccessError);
}

class SSOTProfileFileTest : public testing::TempDirTest {};

// Neither a missing file nor broken JSON replaces the loaded document. The last check shows that
// profiles compare by document, not by spacing.
TEST_F(SSOTProfileFileTest, FailedLoadKeepsThePreviousDocument) {
  writeWholeFile("good.json", R"({"benchmark": "SPY"})");
  writeWholeFile("bad.json", R"({"benchmark": )");
  SSOTProfile profile;
  profile.LoadFromFile("good.json");
  EXPECT_EQ(profile.BenchmarkSymbol(), "SPY");
  EXPECT_THROW(profile.LoadFromFile("missing.json"), FileError);
  EXPECT_EQ(profile.BenchmarkSymbol(), "SPY");
  EXPECT_ANY_THROW(profile.LoadFromFile("bad.json"));
  EXPECT_EQ(profile.BenchmarkSymbol(), "SPY");
  EXPECT_EQ(profile, profileOf(R"({"benchmark":"SPY"})"));
}

// FMI's last entry, 2019-05-15, falls before 2019-05-20, so it needs 05-15 to 05-21, the day
// after. NEW ends later and needs nothing, and a day equal to the last entry needs nothing either.
TEST(SSOTSummaryTest, ComputeMissingRanges) {
  SSOTData data;
  data.symbols["FMI"] = SymbolRange{ymd(2018, 1, 1), ymd(2019, 5, 15)};
  data.symbols["NEW"] = SymbolRange{ymd(2018, 1, 1), ymd(2019, 5, 25)};
  const auto plan = SSOTProfile::ComputeMissingRanges(data, ymd(2019, 5, 20));
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan.at("FMI"), (SymbolRange{ymd(2019, 5, 15), ymd(2019, 5, 21)}));
  EXPECT_TRUE(SSOTProfile::ComputeMissingRanges(data, ymd(2019, 5, 15)).empty());
  EXPECT_EQ(SymbolRange{}.firstEntry, ymd(1, 1, 1));
}

// Keys are the name's JSON text, quotes included. A repeated name keeps the range of its later
// entry.
TEST(SSOTSummaryTest, GetSSOTDataKeysByCompactNameAndKeepsTheLaterRange) {
  const SSOTProfile profile = profileOf(R"({"ssot": {"entries": 12, "symbols": [
      {"name": "FMI", "first_entry": "2018-01-01", "last_entry": "2018-02-01"},
      {"name": "FMI", "first_entry": "2018-03-01", "last_entry": "2018-04-01"},
      {"name": "GOLD", "first_entry": "2018-01-02", "last_entry": "2018-01-03"}]}})");
  const SSOTData data = profile.GetSSOTData();
  EXPECT_EQ(data.entries, 12);
  ASSERT_EQ(data.symbols.size(), 2u);
  EXPECT_EQ(data.symbols.at("\"FMI\""), (SymbolRange{ymd(2018, 3, 1), ymd(2018, 4, 1)}));
  EXPECT_EQ(data.symbols.at("\"GOLD\"").lastEntry, ymd(2018, 1, 3));
  EXPECT_EQ(messageOf([] { profileOf(R"({"ssot": {"entries": 1}})").GetSSOTData(); }),
            "Key not found: symbols");
}

// The section is rebuilt from the summary's ssot keys and the CSV rows of name and date. A blank
// line is skipped silently, while a one-field line is reported and skipped. The four good rows
// give entries 4 and a first and last date for each name.
TEST_F(SSOTProfileFileTest, UpdateSSOTFromCSVRebuildsTheSummary) {
  writeWholeFile("summary.json", R"({"ssot": {"hash": "h", "entries": 1}, "other": 1})");
  writeWholeFile("cache.csv",
                 "B,2019-01-03,1\nA,2019-01-02,1\nB,2019-01-01,1\n\nshort\nA,2019-01-05\n");
  SSOTProfile profile = profileOf(R"({"benchmark": "A", "ssot": {"old": true}})");
  ::testing::internal::CaptureStdout();
  profile.UpdateSSOTFromCSV("summary.json", "cache.csv");
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, "Invalid CSV format: short\n[UpdateSSOTFromCSV] SSOT updated successfully.\n");
  // The old section is replaced whole, so "old" is gone, and the summary's "other" key is not
  // merged in.
  EXPECT_EQ(toJsonText(profile.profileJson),
            R"({"benchmark":"A","ssot":{"entries":4,"hash":"h","symbols":[)"
            R"({"first_entry":"2019-01-02","last_entry":"2019-01-05","name":"A"},)"
            R"({"first_entry":"2019-01-01","last_entry":"2019-01-03","name":"B"}]}})");
  // The summary file itself is not rewritten.
  EXPECT_EQ(readWholeFile("summary.json"), R"({"ssot": {"hash": "h", "entries": 1}, "other": 1})");
}

// A missing ssot section is created. A date not in YYYY-MM-DD form throws DateError, and a missing
// summary throws FileError.
TEST_F(SSOTProfileFileTest, UpdateSSOTFromCSVCreatesAMissingSectionAndRefusesBadDates) {
  writeWholeFile("summary.json", "{}");
  writeWholeFile("cache.csv", "A,2019-01-02\n");
  SSOTProfile profile;
  ::testing::internal::CaptureStdout();
  profile.UpdateSSOTFromCSV("summary.json", "cache.csv");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(profile.GetSSOTData().entries, 1);
  writeWholeFile("cache.csv", "A,2019-1-2\n");
  EXPECT_THROW(profile.UpdateSSOTFromCSV("summary.json", "cache.csv"), DateError);
  EXPECT_THROW(profile.UpdateSSOTFromCSV("missing.json", "cache.csv"), FileError);
}

TEST(SSOTSummaryTest, PrettyTextAndAssetSections) {
  const SSOTProfile profile =
      profileOf(R"({"b": {"x": 1, "w": "t"}, "a": [1, 2.5], "alloc": {"assets": ["FMI", 5],
                 "allocations": [0.5]}})");
  // Keys are sorted and nested levels are indented by four spaces. A document that is not an
  // object prints as an empty object.
  EXPECT_EQ(profile.toJsonPretty(),
            "{\n\"a\": [\n    1,\n    2.5\n],\n\"alloc\": {\n    \"allocations\": [\n        0.5\n"
            "    ],\n    \"assets\": [\n        \"FMI\",\n        5\n    ]\n},\n\"b\": {\n"
            "    \"w\": \"t\",\n    \"x\": 1\n}\n}");
  for (const char* notAnObject : {"1", "[1, 2]", "\"text\"", "null"}) {
    EXPECT_EQ(profileOf(notAnObject).toJsonPretty(), "{\n}") << notAnObject;
  }
  // Names turn the number into "5". With one allocation for two assets, AssetRatios throws; a
  // third allocation for two assets is ignored.
  EXPECT_EQ(profile.AssetNames("alloc"), (Strings{"FMI", "5"}));
  EXPECT_THROW(profile.AssetRatios("alloc"), OutOfRangeError);
  const Matrix ratios =
      profileOf(R"({"s": {"assets": ["A", "B"], "allocations": [0.25, 1, 9]}})").AssetRatios("s");
  EXPECT_EQ(ratios.Rows(), 1);
  EXPECT_EQ(toDouble_v(ratios), (std::vector<double>{0.25, 1.0}));
  EXPECT_THROW(profileOf(R"({"s": {"assets": ["A"], "allocations": ["1"]}})").AssetRatios("s"),
               ConversionError);
  EXPECT_EQ(messageOf([&] { profile.AssetNames("none"); }), "Key not found: none");
}

}  // namespace
}  // namespace velmora
