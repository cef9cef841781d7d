// Parse, write, parse again: the second value equals the first, with non-finite numbers
// standing as the strings the writer gives them. Malformed text may only fail to parse.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/json.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using velmora::Json;

// The value expected after a round trip: each NaN or infinite float becomes the string the writer
// gives it, arrays and objects are rebuilt member by member, and anything else stays as it is.
Json asWritten(const Json& value) {
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number)) {
      return "NaN";
    }
    if (std::isinf(number)) {
      return number > 0 ? "Infinite" : "-Infinite";
    }
    return value;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) {
      out.push_back(asWritten(element));
    }
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) {
      out[key] = asWritten(member);
    }
    return out;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json first;
  // Input that fails to parse ends the run quietly; only what parses is checked.
  try {
    first = velmora::parseJson(velmora::fuzz::asText(data, size));
  } catch (const Json::exception&) {
    return 0;
  } catch (const std::runtime_error&) {
    return 0;
  }
  const std::string text = velmora::toJsonText(first);
  Json second;
  // The writer's own text must parse, so any exception here stops the run.
  try {
    second = velmora::parseJson(text);
  } catch (const std::exception&) {
    velmora::fuzz::fail("the writer's text does not parse");
  }
  velmora::fuzz::check(second == asWritten(first), "the written text reads back differently");
  // Non-finite numbers are strings by now, so writing the second value must give the same text.
  velmora::fuzz::check(velmora::toJsonText(second) == text, "writing twice gives other text");
  return 0;
}
