/*
 * Checks how the JSON helpers handle nesting. parseJson must accept exactly MAX_JSON_DEPTH levels
 * and refuse anything deeper with one fixed message, even when the text is unclosed or the nesting
 * is in objects. toJsonText must write very deep values and sort object keys, and overlong tokens
 * in a parse error must be cut to an excerpt.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/json.h"
#include "platform/text.h"

namespace velmora {
namespace {

// Opens depth times, then closes depth times: nested(2, '[', ']') is [[]].
std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

struct DepthCase {
  const char* label;
  std::string text;
  bool parses;
};

class JsonDepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(JsonDepthTest, ParsesUpToTheBoundAndRefusesDeeper) {
  const DepthCase& c = GetParam();
  if (c.parses) {
    EXPECT_NO_THROW(parseJson(c.text));
    return;
  }
  try {
    parseJson(c.text);
    FAIL() << "parsed";
  } catch (const JsonParseError& error) {
    // The message names 256 literally, so a change to MAX_JSON_DEPTH breaks this test.
    EXPECT_EQ(std::string(error.what()), "JSON nests deeper than 256 levels");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonDepthTest,
    ::testing::Values(
        DepthCase{"ArraysAtTheBound", nested(MAX_JSON_DEPTH, '[', ']'), true},
        DepthCase{"ArraysPastTheBound", nested(MAX_JSON_DEPTH + 1, '[', ']'), false},
        DepthCase{"HundredThousandArrays", nested(100000, '[', ']'), false},
        DepthCase{"UnclosedArrays", std::string(100000, '['), false},
        DepthCase{"ObjectsPastTheBound",
                  [] {
                    std::string text;
                    // i runs from 0 to MAX_JSON_DEPTH, so MAX_JSON_DEPTH + 1 objects open, one
                    // past the bound. Each is closed after the innermost 1.
                    for (std::size_t i = 0; i <= MAX_JSON_DEPTH; ++i) {
                      text += "{\"a\":";
                    }
                    return text + "1" + std::string(MAX_JSON_DEPTH + 1, '}');
                  }(),
                  false},
        DepthCase{"BracketsInsideStringsDoNotCount",
                  "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return info.param.label; });

TEST(JsonWriter, WritesDeeplyNestedValuesWithoutRecursion) {
  constexpr std::size_t DEPTH = 200000;
  Json value = Json::array();
  // One array wrapped DEPTH - 1 times gives DEPTH levels, deep enough that writing by recursion
  // would risk the stack.
  for (std::size_t i = 1; i < DEPTH; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  EXPECT_EQ(toJsonText(value), nested(DEPTH, '[', ']'));
}

TEST(JsonWriter, WritesMixedNestingInOrder) {
  const Json value = parseJson(R"({"b":[1,{"c":[],"a":{}},"x"],"a":{"z":[[true,null]]}})");
  // Keys come out sorted in every object, so b before a becomes a before b, while array elements
  // keep their order.
  EXPECT_EQ(toJsonText(value), R"({"a":{"z":[[true,null]]},"b":[1,{"a":{},"c":[]},"x"]})");
}

TEST(JsonParse, ErrorMessagesAreCutToAnExcerpt) {
  // The invalid control byte sits after 100000 characters. The message may exceed EXCERPT_LENGTH
  // by at most three characters.
  const std::string text = "[\"" + std::string(100000, 'x') + "\x01\"]";
  try {
    parseJson(text);
    FAIL() << "parsed";
  } catch (const JsonParseError& error) {
    EXPECT_LE(std::string(error.what()).size(), EXCERPT_LENGTH + 3);
  }
  try {
    // A number with 5000 zeros is a second overlong token whose excerpt must also be cut.
    parseJson("[1" + std::string(5000, '0') + "]");
    FAIL() << "parsed";
  } catch (const JsonParseError& error) {
    EXPECT_LE(std::string(error.what()).size(), EXCERPT_LENGTH + 3);
  }
}

}  // namespace
}  // namespace velmora
