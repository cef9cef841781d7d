#include "platform/json.h"

#include <cmath>
#include <cstdio>

namespace velmora {

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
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
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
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
  char buffer[40];
  const int length = std::snprintf(buffer, sizeof buffer, "%.18g", value);
  std::string text(buffer, static_cast<std::size_t>(length));
  if (text.find_first_of(".e") == std::string::npos) {
    text += ".0";
  }
  return text;
}

namespace {

void write(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      break;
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
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!first) {
          out.push_back(',');
        }
        first = false;
        write(out, element);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) {
          out.push_back(',');
        }
        first = false;
        appendJsonString(out, key);
        out.push_back(':');
        write(out, member);
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::binary:
      out += "null";
      break;
  }
}

}  // namespace

std::string toJsonText(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}

Json parseJson(std::string_view text) {
  return Json::parse(text.begin(), text.end());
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

const Json::array_t& jsonArray(const Json& value) {
  if (!value.is_array()) {
    throw JsonAccessError(std::string("Value is not an array but ") + value.type_name());
  }
  return value.get_ref<const Json::array_t&>();
}

}  // namespace velmora
