#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace velmora {

// The JSON document model. Objects keep their members in ascending byte order of the key.
using Json = nlohmann::json;

// A missing key, a lookup on a value that is not an object, or a value of the wrong type.
class JsonAccessError : public Error {
 public:
  using Error::Error;
};

// Text that is not JSON, or nests arrays and objects deeper than MAX_JSON_DEPTH.
class JsonParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The deepest nesting of arrays and objects that parseJson accepts.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// Compact text: keys in ascending order, integers as digits, doubles as "%.18g" (with ".0"
// when the digits hold neither "." nor "e"), NaN and infinities as the strings "NaN",
// "Infinite" and "-Infinite", and the system's string escapes.
std::string toJsonText(const Json& value);

// Appends `text` as a JSON string literal with the system's escapes.
void appendJsonString(std::string& out, std::string_view text);

// A double as the writer prints it (without the quotes of the NaN and infinity strings).
std::string formatJsonDouble(double value);

// Append values as the writer prints them: a double as its digits, or NaN and the infinities as
// the strings "NaN", "Infinite" and "-Infinite"; integers as decimal digits.
void appendJsonDouble(std::string& out, double value);
void appendJsonInteger(std::string& out, std::int64_t value);
void appendJsonUnsigned(std::string& out, std::uint64_t value);

// Appends a JSON array of the doubles, and one of the texts.
void appendJsonDoubles(std::string& out, std::span<const double> values);
void appendJsonStrings(std::string& out, std::span<const std::string> texts);

// Parses JSON text; throws JsonParseError on malformed or too deeply nested text, with the
// parser's message cut to an excerpt.
Json parseJson(std::string_view text);

// Reads JSON text with the checks and errors of parseJson, handing every value to `events` in
// document order instead of building a document. What `events` throws passes through as it is.
void parseJsonEvents(std::string_view text, Json::json_sax_t& events);

// parseJson of the regular file at `path`, read piece by piece rather than held whole; the
// file's errors are readRegularFile's.
Json parseJsonFile(const std::string& path, std::size_t maxBytes);

// parseJsonEvents of the regular file at `path`, read piece by piece.
void parseJsonFileEvents(const std::string& path, std::size_t maxBytes, Json::json_sax_t& events);

// The member `key` of an object; throws JsonAccessError "Key not found: " + key.
const Json& jsonMember(const Json& object, std::string_view key);

// True when `value` is an object holding `key`.
bool hasMember(const Json& value, std::string_view key);

// The text of a JSON string; throws JsonAccessError for any other type.
const std::string& jsonText(const Json& value);

// A JSON integer as a 64-bit signed integer; throws JsonAccessError for any other type and for
// an integer outside that range.
std::int64_t jsonInt64(const Json& value);

// The elements of a JSON array; throws JsonAccessError for any other type.
const Json::array_t& jsonArray(const Json& value);

}  // namespace velmora
