/*
 * Checks readJsonOutline against a model built from parseJson's document. The result keeps only
 * the members an outline names, and every array in it comes back empty. The elements of an array
 * marked streamed are handed to callbacks instead. rowsOutline keeps symbol and table and streams
 * table.rows, keeping only date and close from each row. Malformed documents must fail with
 * parseJson's own message.
 */
#include "pipelines/core/json_outline.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/json.h"

namespace velmora {
namespace {

// The outline of `document` made from parseJson's document; the streamed elements go to
// `elements`.
Json outlineOf(const Json& value, const JsonOutline& outline, std::vector<Json>& elements) {
  // An object keeps only the named members it has. An array becomes an empty array; when it is
  // streamed, each element is outlined by the streamed outline and appended to elements. Anything
  // else is kept whole, so a named member holding a scalar stays, while one holding an object with
  // no named members shrinks to {}.
  if (value.is_object()) {
    Json result = Json::object();
    for (const auto& [key, member] : outline.members) {
      if (value.contains(key)) {
        result[key] = outlineOf(value[key], member, elements);
      }
    }
    return result;
  }
  if (value.is_array()) {
    if (outline.streamed) {
      for (const Json& element : value) {
        elements.push_back(outlineOf(element, *outline.streamed, elements));
      }
    }
    return Json::array();
  }
  return value;
}

JsonOutline rowsOutline() {
  auto row = std::make_shared<JsonOutline>();
  // operator[] inserts an empty outline, which names the member but keeps nothing below it.
  row->members["date"];
  row->members["close"];
  JsonOutline table;
  table.members["rows"].streamed = row;
  JsonOutline document;
  document.members["symbol"];
  document.members["table"] = table;
  return document;
}

TEST(JsonOutlineTest, KeepsWhatTheOutlineNamesAndStreamsTheRows) {
  const std::vector<std::string> documents = {
      R"({"symbol":"SPY","table":{"rows":[{"date":"d1","close":"1","open":"x"},{"close":2}]}})",
      R"({"table":{"rows":[]},"symbol":{"nested":[1,2]}})",
      R"({"table":{"rows":[1,"two",[3],{"date":{"deep":[1]}}]},"other":{"rows":[9]}})",
      R"({"table":{"rows":[{"date":"a"}],"rows":[{"date":"b"},{"date":"c"}]}})",
      R"({"table":{"rows":[{"date":"a"}]},"table":{"head":1}})",
      R"({"table":{"rows":{"date":"a"}}})",
      R"({"table":[{"rows":[1]}],"symbol":null})",
      R"([{"symbol":"SPY"}])",
      R"("text")",
      R"({"symbol":"A","symbol":"B","table":{"rows":[{"date":"x","date":"y"}]}})",
  };
  const JsonOutline outline = rowsOutline();
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    std::vector<Json> expectedElements;
    const Json expected = outlineOf(parseJson(document), outline, expectedElements);
    std::vector<std::vector<Json>> arrays;
    StreamedElements elements;
    // Every start of a streamed array opens a new list, and take appends to the newest one.
    elements.arrayStarts = [&arrays] { arrays.emplace_back(); };
    elements.take = [&arrays](const Json& element) { arrays.back().push_back(element); };
    EXPECT_EQ(readJsonOutline(document, outline, elements), expected);
    const Json parsed = parseJson(document);
    // A repeated key can start the rows array more than once, so only the last list is compared.
    // The comparison happens only when the model's document still holds table.rows as an array.
    const bool rowsKept = parsed.is_object() && parsed.contains("table") &&
                          parsed["table"].is_object() && parsed["table"].contains("rows") &&
                          parsed["table"]["rows"].is_array();
    if (rowsKept) {
      ASSERT_FALSE(arrays.empty());
      EXPECT_EQ(arrays.back(), expectedElements);
    }
  }
}

TEST(JsonOutlineTest, MalformedTextFailsAsTheParserDoes) {
  const std::vector<std::string> documents = {R"({"table":{"rows":[{"date":"a"},]}})", "", "[1] x",
                                              std::string(300, '[') + std::string(300, ']')};
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    std::string expected;
    try {
      parseJson(document);
    } catch (const JsonParseError& error) {
      expected = error.what();
    }
    // Ensures each document really fails to parse, so the comparison below is not between two
    // empty messages.
    ASSERT_FALSE(expected.empty());
    StreamedElements elements{[] {}, [](const Json&) {}};
    try {
      readJsonOutline(document, rowsOutline(), elements);
      ADD_FAILURE() << "no error";
    } catch (const JsonParseError& error) {
      EXPECT_EQ(error.what(), expected);
    }
  }
}

}  // namespace
}  // namespace velmora
