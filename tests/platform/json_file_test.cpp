/*
 * Checks that reading JSON from a file gives the same outcome as reading the same text from
 * memory, both for the whole document and for the stream of parse events. It also checks that a
 * file which cannot be read fails exactly as readRegularFile does. Outcomes are compared as
 * strings: the compact text of a document, or an error's kind with its message. A difference in
 * either shows up in one comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/json.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

class JsonFileTest : public testing::TempDirTest {};

// What a reading gives: the document's compact text, or the error's type and message.
template <typename Read>
std::string outcome(Read read) {
  // Only JsonParseError and FileError become text. Any other exception escapes and fails the test.
  try {
    return read().dump();
  } catch (const JsonParseError& error) {
    return std::string("parse error: ") + error.what();
  } catch (const FileError& error) {
    return std::string("file error: ") + error.what();
  }
}

// Collects the events of a reading as text.
class EventLog : public Json::json_sax_t {
 public:
  // Each event adds its text and a space, so two logs match only if the events and their order
  // match.
  std::string log;
  bool null() override { return add("null"); }
  bool boolean(bool value) override { return add(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return add(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(std::to_string(value)); }
  // Floats are logged by their source text, not their value, so a number read differently from the
  // file would show.
  bool number_float(number_float_t, const string_t& text) override { return add(text); }
  bool string(string_t& value) override { return add("\"" + value + "\""); }
  bool binary(binary_t&) override { return add("binary"); }
  bool start_object(std::size_t) override { return add("{"); }
  bool key(string_t& value) override { return add(value + ":"); }
  bool end_object() override { return add("}"); }
  bool start_array(std::size_t) override { return add("["); }
  bool end_array() override { return add("]"); }
  // Returning false asks the parser to stop at the first error. The log keeps what came before it.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool add(const std::string& event) {
    log += event + " ";
    return true;
  }
};

std::string longString() {
  // Longer than one piece of a read, with an escaped quote and brackets on the boundary.
  std::string text(65535, 'a');
  // The backslash follows the 65535 'a' characters. It is followed by an escaped quote and
  // brackets that must stay string content.
  text += "\\\"[[[{";
  return "[\"" + text + "\"]";
}

TEST_F(JsonFileTest, AFileReadsAsItsTextDoes) {
  // The cases are a plain document, empty text, a trailing comma, trailing content, more than
  // 65536 bytes of leading whitespace and 300 levels of arrays. The last two are strings ending in
  // an escaped backslash or an escaped quote near the 65536-byte mark, so a file reader must keep
  // string and escape state between reads.
  const std::vector<std::string> texts = {
      "{\"b\":[1,2.5,\"x\"],\"a\":null}",
      "",
      "[1,]",
      "[1] 2",
      longString(),
      std::string(70000, ' ') + "[true]",
      std::string(300, '[') + std::string(300, ']'),
      "[\"" + std::string(65534, 'b') + "\\\\\"," + std::string(300, '[') + "]",
      "[\"" + std::string(65535, 'c') + "\\\"" + std::string(300, '[') + "\"]",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    writeWithDirs("document.json", text);
    // A limit of 1 << 20 bytes is far above every text here, so only the content decides the
    // outcome.
    EXPECT_EQ(outcome([&] { return parseJsonFile("document.json", 1 << 20); }),
              outcome([&] { return parseJson(text); }));
    EventLog fromFile;
    EventLog fromText;
    const std::string fileOutcome = outcome([&] {
      parseJsonFileEvents("document.json", 1 << 20, fromFile);
      // The empty Json only lets outcome report these calls the same way; the events are compared
      // through the logs.
      return Json();
    });
    const std::string textOutcome = outcome([&] {
      parseJsonEvents(text, fromText);
      return Json();
    });
    EXPECT_EQ(fileOutcome, textOutcome);
    EXPECT_EQ(fromFile.log, fromText.log);
  }
}

TEST_F(JsonFileTest, TheFileErrorsAreThoseOfAWholeRead) {
  // big.json is 102 bytes against a 64-byte limit and folder is a directory, so all three paths
  // fail before any parsing.
  writeWithDirs("big.json", std::string(100, ' ') + "[]");
  writeWithDirs("folder/inner.json", "[]");
  for (const std::string path : {"missing.json", "big.json", "folder"}) {
    SCOPED_TRACE(path);
    const std::string expected = outcome([&] {
      readRegularFile(path, 64);
      return Json();
    });
    // Without this check, a reference that succeeded would make the comparisons below agree by
    // accident.
    EXPECT_EQ(expected.rfind("file error: ", 0), 0u);
    EXPECT_EQ(outcome([&] { return parseJsonFile(path, 64); }), expected);
    EventLog events;
    EXPECT_EQ(outcome([&] {
                parseJsonFileEvents(path, 64, events);
                return Json();
              }),
              expected);
  }
}

}  // namespace
}  // namespace velmora
