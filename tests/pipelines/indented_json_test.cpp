/*
 * Checks that indentedJsonText produces, character for character, what parseJson followed by
 * dump(4) produces, or fails with the same error message. A fixed list covers scalars, empty and
 * nested containers, key order, repeated keys, escapes, raw UTF-8, number forms, malformed text
 * and two deep nestings. A seeded generator then adds 2000 random documents.
 */
#include "pipelines/core/indented_json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/json.h"

namespace velmora {
namespace {

// What the document model writes, or the message of its error.
std::string expectedText(const std::string& text) {
  // Errors are turned into text, so a document that fails on both sides passes only when the two
  // messages match.
  try {
    return parseJson(text).dump(4);
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

std::string indentedText(const std::string& text) {
  try {
    return indentedJsonText(text);
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

TEST(IndentedJsonTest, WritesWhatTheDocumentModelWrites) {
  const std::vector<std::string> documents = {
      "null",
      "true",
      " 12 ",
      "-0",
      "-0.0",
      "\"text\"",
      "[]",
      "{}",
      "[[]]",
      "{\"a\":{}}",
      "[{}, [], {\"a\": []}]",
      R"({"b":1,"a":2})",
      R"({"a":1,"b":{"d":[1,2],"c":null},"c":[{"z":1,"y":2},{}]})",
      R"({"z":{"b":[1,{"y":1,"x":2}],"a":"q"},"a":{"a":1,"b":2}})",
      R"({"a":1,"a":2})",
      R"({"b":[1],"a":0,"b":{"y":1,"x":[2]}})",
      R"({"a":{"k":1},"b":2,"a":{"j":3}})",
      R"(["\u00e9\u0041", "\ud83d\ude00", "\u0001\u001f\u007f", "tab\tnew\nline", "q\"b\\s\/"])",
      "[\"caf\xc3\xa9\", \"\xe2\x82\xac\"]",
      R"({"\u00e9":1,"e":2,"\u0000":3})",
      R"([1e5, 1E+2, 0.1, 1.5e-300, 470.1000000007919, 2.0, 100, -1.25e10, 123456789012345678901])",
      R"([18446744073709551615, -9223372036854775808, 9223372036854775807, 18446744073709551616])",
      R"({"data":{"symbol":"SPY","totalRecords":2,"tradesTable":{"asOf":null,"rows":[)"
      R"({"date":"01/02/2024","close":"$1,000.00","volume":"12,345","open":"$1","high":"$2","low":"$0.5"}]}},)"
      R"("message":null,"status":{"rCode":200}})",
      "[1e400]",
      "[1,]",
      "{\"a\" 1}",
      "",
      "[1] [2]",
      "\"\xff\"",
      std::string(300, '[') + std::string(300, ']'),
      std::string(256, '[') + std::string(256, ']'),
  };
  for (const std::string& document : documents) {
    // The trace is cut to 120 characters, so the deeply nested documents do not flood the output.
    SCOPED_TRACE(document.substr(0, 120));
    EXPECT_EQ(indentedText(document), expectedText(document));
  }
}

// A random document of nested arrays and objects with repeated and unordered keys.
void appendRandomValue(std::string& out, std::mt19937& random, int depth) {
  // Below depth 6, kinds 6 and 7 make an array or an object, a quarter of the draws. From depth 6
  // only kinds 0 to 5 remain, all scalars, so nesting stops there.
  const int kind = static_cast<int>(random() % (depth > 5 ? 6 : 8));
  const std::vector<std::string> scalars = {
      "null", "true", "false", "0", "-17", "3.25", "1e-7", "\"x\"", "\"\\u00e9t\\u00e9\"", "\"\""};
  const std::vector<std::string> keys = {"a", "b", "c", "B", "aa", "", "\\u00e9", "z"};
  if (kind < 6) {
    out += scalars[random() % scalars.size()];
    return;
  }
  const bool object = kind == 7;
  out += object ? "{" : "[";
  // Each container gets 0 to 4 members, so empty containers are common. Keys are drawn with
  // repetition, which gives duplicate keys in one object.
  const int count = static_cast<int>(random() % 5);
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      out += ",";
    }
    if (object) {
      out += "\"" + keys[random() % keys.size()] + "\":";
    }
    appendRandomValue(out, random, depth + 1);
  }
  out += object ? "}" : "]";
}

TEST(IndentedJsonTest, RandomDocumentsReadAsTheDocumentModelWritesThem) {
  // A fixed seed gives the same 2000 documents on every run. ASSERT stops at the first mismatch,
  // so only one document is traced.
  std::mt19937 random(29);
  for (int i = 0; i < 2000; ++i) {
    std::string document;
    appendRandomValue(document, random, 0);
    SCOPED_TRACE(document);
    ASSERT_EQ(indentedText(document), expectedText(document));
  }
}

}  // namespace
}  // namespace velmora
