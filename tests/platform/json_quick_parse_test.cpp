/*
 * Checks quickParseJson against the general parser. On texts the general parser accepts, it must
 * give an equal document with the same types and the same dump. On texts it refuses, the quick
 * parser must give no value. It must also give no value for Unicode escapes, a byte order mark and
 * nesting past MAX_JSON_DEPTH, which the general parser accepts, leaving those texts to it.
 */
#include "platform/json_quick_parse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/json_types.h"

namespace velmora {
namespace {

using testing::sameTypes;

TEST(QuickParseJsonTest, GivesTheGeneralParsersDocumentTypeForType) {
  // 18446744073709551615 is the largest unsigned 64-bit value and -9223372036854775808 the
  // smallest signed one; one step past either must turn into a float. 1e-400 underflows to zero,
  // and for duplicate keys the last value wins.
  const std::vector<std::string> texts = {
      "0",
      "-0",
      "7",
      "-7",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "0.1",
      "-0.0",
      "1e5",
      "1E+5",
      "2.5e-3",
      "1e-400",
      "123456789012345678901234567890",
      "true",
      "false",
      "null",
      "\"\"",
      "\"plain\"",
      R"("quote \" backslash \\ slash \/ \b\f\n\r\t")",
      "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
      "\"\x7F\"",
      "[]",
      "{}",
      " \t\r\n[ 1 , 2.0 , \"3\" , [ ] , { } ] \n",
      R"({"b": 1, "a": [true, false, null], "c": {"d": -1.5e2}})",
      R"({"a": 1, "a": "last"})",
      R"({"a": {"x": 1}, "a": [2]})",
      R"({"backtest_begin": "2020-01-02", "initial_deposit": 10000, "rebalance_days": 21,
          "risk_free_score": 0.5, "portfolio_schedule": {"asset_schedule":
          [{"date": "2020-01-02", "assets": "GOLD,10,UTIL,5"}], "type": "units"}})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    const Json general = Json::parse(text);
    const std::optional<Json> quick = quickParseJson(text);
    ASSERT_TRUE(quick.has_value());
    // Numbers of different types can compare equal, such as 1 and 1.0, so types are checked
    // separately.
    EXPECT_EQ(*quick, general);
    EXPECT_TRUE(sameTypes(*quick, general));
    // Dumps also tell apart values that compare equal, such as -0.0 and 0.0.
    EXPECT_EQ(quick->dump(), general.dump());
  }
}

TEST(QuickParseJsonTest, RefusesWhatTheGeneralParserRefuses) {
  // Besides malformed numbers, literals and structures, the list holds an unescaped tab, a zero
  // byte in a string, an unknown escape, invalid UTF-8, trailing content and comments.
  const std::vector<std::string> texts = {
      "",
      " ",
      "-",
      "01",
      "-01",
      "1.",
      ".5",
      "1e",
      "1e+",
      "+1",
      "1e400",
      "-1e400",
      "0x10",
      "NaN",
      "Infinity",
      "tru",
      "truex",
      "nul",
      "[1,]",
      "[1 2]",
      "[",
      "]",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "{'a':1}",
      "\"open",
      "\"tab\there\"",
      std::string("\"nul\0byte\"", 10),
      "\"\\x\"",
      "\"\\",
      "\"\xC3\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xFF\"",
      "1 2",
      "{} {}",
      "[1] x",
      "// comment\n1",
      "/* comment */ 1",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The general parser must refuse each text too, so every quick refusal tested here is one the
    // general parser shares.
    EXPECT_FALSE(Json::accept(text));
    EXPECT_FALSE(quickParseJson(text).has_value());
  }
}

TEST(QuickParseJsonTest, LeavesUnicodeEscapesAByteOrderMarkAndDeepNestingToTheGeneralParser) {
  // Exactly MAX_JSON_DEPTH levels is still handled by the quick parser.
  const std::string deepest = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
  EXPECT_TRUE(quickParseJson(deepest).has_value());
  const std::string tooDeep = "[" + deepest + "]";
  for (const std::string& text : {std::string(R"("\u00e9")"), std::string(R"(["\ud83d\ude00"])"),
                                  std::string("\xEF\xBB\xBF{}"), tooDeep}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(Json::accept(text));
    // The general parser accepts each text, so a quick refusal here leaves the text to it rather
    // than failing it.
    EXPECT_FALSE(quickParseJson(text).has_value());
  }
}

TEST(QuickParseJsonTest, ReadsALongStringWithItsEscapes) {
  std::string value;
  // The repeated piece holds quotes, a backslash, a newline and non-ASCII bytes. The string must
  // be read back byte for byte after passing 1 MiB.
  while (value.size() < (1u << 20)) {
    value.append("GOLD,2,UTIL,100; \"2018-06-02\" \\ caf\xC3\xA9\n");
  }
  const std::string text = Json{{"notes", value}, {"benchmark", "GOLD"}}.dump();
  const std::optional<Json> quick = quickParseJson(text);
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(quick->at("notes").get_ref<const std::string&>(), value);
  EXPECT_EQ(*quick, Json::parse(text));
}

}  // namespace
}  // namespace velmora
