#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/text.h"

namespace velmora {

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u00";
          out.push_back(HEX[byte >> 4]);
          out.push_back(HEX[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string formatJsonDouble(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "Infinite" : "-Infinite";
  }
  // The general form with 18 significant digits is the "%.18g" text.
  char buffer[40];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 18);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) {
    text += ".0";
  }
  return text;
}

namespace {

// Appends a value that holds no other values.
void writeScalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (std::isfinite(number)) {
        out += formatJsonDouble(number);
      } else {
        appendJsonString(out, formatJsonDouble(number));
      }
      break;
    }
    case Json::value_t::string:
      appendJsonString(out, value.get_ref<const std::string&>());
      break;
    default:
      out += "null";
      break;
  }
}

// An array or object whose opening bracket is written, with the position of its next element.
struct OpenContainer {
  const Json* container;
  Json::array_t::const_iterator nextElement;
  Json::object_t::const_iterator nextMember;
  bool first = true;

  bool isArray() const { return container->is_array(); }
  bool done() const {
    return isArray() ? nextElement == container->get_ref<const Json::array_t&>().end()
                     : nextMember == container->get_ref<const Json::object_t&>().end();
  }
};

// Opens `value` when it is a container, else writes it whole.
void startValue(std::string& out, const Json& value, std::vector<OpenContainer>& open) {
  if (value.is_array()) {
    out.push_back('[');
    open.push_back({&value, value.get_ref<const Json::array_t&>().begin(), {}});
  } else if (value.is_object()) {
    out.push_back('{');
    open.push_back({&value, {}, value.get_ref<const Json::object_t&>().begin()});
  } else {
    writeScalar(out, value);
  }
}

// Writes depth first with an explicit stack, so nesting depth costs heap, not call stack.
void write(std::string& out, const Json& root) {
  std::vector<OpenContainer> open;
  startValue(out, root, open);
  while (!open.empty()) {
    OpenContainer& top = open.back();
    if (top.done()) {
      out.push_back(top.isArray() ? ']' : '}');
      open.pop_back();
      continue;
    }
    if (!top.first) {
      out.push_back(',');
    }
    top.first = false;
    const Json* next = nullptr;
    if (top.isArray()) {
      next = &*top.nextElement++;
    } else {
      appendJsonString(out, top.nextMember->first);
      out.push_back(':');
      next = &top.nextMember->second;
      ++top.nextMember;
    }
    startValue(out, *next, open);
  }
}

// Throws JsonParseError when arrays and objects nest deeper than MAX_JSON_DEPTH. Brackets
// inside strings do not count; malformed text is left to the parser.
void checkNestingDepth(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) {
        throw JsonParseError("JSON nests deeper than " + std::to_string(MAX_JSON_DEPTH) +
                             " levels");
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

}  // namespace

std::string toJsonText(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}

Json parseJson(std::string_view text) {
  checkNestingDepth(text);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& error) {
    throw JsonParseError(excerpt(error.what()));
  }
}

const Json& jsonMember(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    throw JsonAccessError("Value is not an object (looking up key: " + std::string(key) + ")");
  }
  const auto& members = object.get_ref<const Json::object_t&>();
  const auto found = members.find(key);
  if (found == members.end()) {
    throw JsonAccessError("Key not found: " + std::string(key));
  }
  return found->second;
}

bool hasMember(const Json& value, std::string_view key) {
  if (!value.is_object()) {
    return false;
  }
  const auto& members = value.get_ref<const Json::object_t&>();
  return members.find(key) != members.end();
}

const std::string& jsonText(const Json& value) {
  if (!value.is_string()) {
    throw JsonAccessError(std::string("Value is not a string but ") + value.type_name());
  }
  return value.get_ref<const std::string&>();
}

std::int64_t jsonInt64(const Json& value) {
  if (!value.is_number_integer()) {
    throw JsonAccessError(std::string("Value is not an integer but ") + value.type_name());
  }
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw JsonAccessError("Integer out of the 64-bit signed range: " + toJsonText(value));
  }
  return value.get<std::int64_t>();
}

const Json::array_t& jsonArray(const Json& value) {
  if (!value.is_array()) {
    throw JsonAccessError(std::string("Value is not an array but ") + value.type_name());
  }
  return value.get_ref<const Json::array_t&>();
}

}  // namespace velmora
