#include "platform/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/json_quick_parse.h"
#include "platform/text.h"

namespace velmora {

namespace {

bool needsEscape(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '"' || c == '\\' || c == '/' || byte < 0x20 || byte == 0x7F;
}

void appendEscape(std::string& out, char c) {
  static constexpr char HEX[] = "0123456789ABCDEF";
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
    default: {
      const auto byte = static_cast<unsigned char>(c);
      out += "\\u00";
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0xF]);
    }
  }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  // Runs of characters that need no escape are copied whole.
  std::size_t plainFrom = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (needsEscape(text[i])) {
      out.append(text.data() + plainFrom, i - plainFrom);
      appendEscape(out, text[i]);
      plainFrom = i + 1;
    }
  }
  out.append(text.data() + plainFrom, text.size() - plainFrom);
  out.push_back('"');
}

namespace {

// Room for the longest text of a double with 18 significant digits, and ".0".
constexpr std::size_t DOUBLE_ROOM = 40;

using Wide = unsigned __int128;

constexpr std::uint64_t SMALLEST_18_DIGITS = 100000000000000000;  // 10^17
constexpr std::uint64_t PAST_18_DIGITS = 1000000000000000000;     // 10^18

// 10^0 .. 10^22, the scales the fixed form needs.
constexpr std::array<Wide, 23> POWERS_OF_TEN = [] {
  std::array<Wide, 23> powers{};
  Wide power = 1;
  for (Wide& entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

// floor(e * log10(2)) for a binary exponent `e`: 78913 / 2^18 is log10(2) to well within the
// exponents of a double.
int decimalExponentOfPowerOfTwo(int binaryExponent) {
  return (binaryExponent * 78913) >> 18;
}

// The 18 significant digits of `magnitude`, rounded half to even, and the decimal exponent of
// the first, worked out exactly in 128 bits; nothing outside 1e-4 <= magnitude < 1e17, where
// "%.18g" writes the fixed form.
std::optional<std::pair<std::uint64_t, int>> eighteenDigits(double magnitude) {
  if (!(magnitude >= 1e-4 && magnitude < 1e17)) {
    return std::nullopt;
  }
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  // magnitude = mantissa * 2^-shift; the range bounds the shift to -4 .. 66.
  const int shift = 1075 - static_cast<int>(bits >> 52);
  // The decimal exponent of 2^(52 - shift), which is the first digit's or one below it.
  int exponent = decimalExponentOfPowerOfTwo(52 - shift);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int scale = 17 - exponent;
    if (scale < 0 || scale > 22) {
      return std::nullopt;
    }
    const Wide scaled =
        static_cast<Wide>(mantissa) * POWERS_OF_TEN[static_cast<std::size_t>(scale)];
    Wide quotient = shift > 0 ? scaled >> shift : scaled << -shift;
    if (quotient < SMALLEST_18_DIGITS) {
      --exponent;
      continue;
    }
    if (quotient >= PAST_18_DIGITS) {
      ++exponent;
      continue;
    }
    if (shift > 0) {
      const Wide rest = scaled - (quotient << shift);
      const Wide half = static_cast<Wide>(1) << (shift - 1);
      if (rest > half || (rest == half && (quotient & 1) != 0)) {
        ++quotient;
      }
    }
    if (quotient == PAST_18_DIGITS) {
      return std::pair{SMALLEST_18_DIGITS, exponent + 1};
    }
    return std::pair{static_cast<std::uint64_t>(quotient), exponent};
  }
  return std::nullopt;
}

// "00" .. "99".
constexpr std::array<char, 200> DIGIT_PAIRS = [] {
  std::array<char, 200> pairs{};
  for (std::size_t n = 0; n < 100; ++n) {
    pairs[2 * n] = static_cast<char>('0' + n / 10);
    pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
  }
  return pairs;
}();

void writeDigitPair(char* out, std::uint32_t pair) {
  out[0] = DIGIT_PAIRS[2 * pair];
  out[1] = DIGIT_PAIRS[2 * pair + 1];
}

// The 9 decimal digits of `value` (below 10^9), leading zeros included.
void writeNineDigits(char* out, std::uint32_t value) {
  out[0] = static_cast<char>('0' + value / 100000000);
  const std::uint32_t rest = value % 100000000;
  const std::uint32_t high = rest / 10000;
  const std::uint32_t low = rest % 10000;
  writeDigitPair(out + 1, high / 100);
  writeDigitPair(out + 3, high % 100);
  writeDigitPair(out + 5, low / 100);
  writeDigitPair(out + 7, low % 100);
}

// Writes `digits` (18 of them) with the decimal exponent `exponent` (-4 .. 17) in the fixed
// form, without trailing zeros after the point and with ".0" for a whole number; returns the
// end.
char* writeFixedDigits(char* out, std::uint64_t digits, int exponent) {
  constexpr std::uint64_t NINE_DIGITS = 1000000000;
  char text[18];
  writeNineDigits(text, static_cast<std::uint32_t>(digits / NINE_DIGITS));
  writeNineDigits(text + 9, static_cast<std::uint32_t>(digits % NINE_DIGITS));
  int last = 17;
  while (last > 0 && last > exponent && text[last] == '0') {
    --last;
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int k = -1; k > exponent; --k) {
      *out++ = '0';
    }
    return std::copy(text, text + last + 1, out);
  }
  out = std::copy(text, text + exponent + 1, out);
  *out++ = '.';
  if (last > exponent) {
    return std::copy(text + exponent + 1, text + last + 1, out);
  }
  *out++ = '0';
  return out;
}

// Writes a finite double as "%.18g" would, followed by ".0" when the digits hold neither "."
// nor "e"; returns the end of what was written.
char* writeFiniteDouble(char* out, double value) {
  if (const auto digits = eighteenDigits(std::fabs(value))) {
    if (std::signbit(value)) {
      *out++ = '-';
    }
    return writeFixedDigits(out, digits->first, digits->second);
  }
  char* const end =
      std::to_chars(out, out + DOUBLE_ROOM - 2, value, std::chars_format::general, 18).ptr;
  if (std::string_view(out, static_cast<std::size_t>(end - out)).find_first_of(".e") !=
      std::string_view::npos) {
    return end;
  }
  std::copy_n(".0", 2, end);
  return end + 2;
}

// Appends the bytes from `begin` to `end` by their count: the iterator form of append goes
// through the slower general replace.
void appendWritten(std::string& out, const char* begin, const char* end) {
  out.append(begin, static_cast<std::size_t>(end - begin));
}

std::string_view nonFiniteText(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  return value > 0 ? "Infinite" : "-Infinite";
}

}  // namespace

std::string formatJsonDouble(double value) {
  if (!std::isfinite(value)) {
    return std::string(nonFiniteText(value));
  }
  char buffer[DOUBLE_ROOM];
  return std::string(buffer, writeFiniteDouble(buffer, value));
}

void appendJsonDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.push_back('"');
    out.append(nonFiniteText(value));
    out.push_back('"');
    return;
  }
  char buffer[DOUBLE_ROOM];
  appendWritten(out, buffer, writeFiniteDouble(buffer, value));
}

void appendJsonInteger(std::string& out, std::int64_t value) {
  char buffer[24];
  appendWritten(out, buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void appendJsonUnsigned(std::string& out, std::uint64_t value) {
  char buffer[24];
  appendWritten(out, buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void appendJsonDoubles(std::string& out, std::span<const double> values) {
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    appendJsonDouble(out, values[i]);
  }
  out.push_back(']');
}

void appendJsonStrings(std::string& out, std::span<const std::string> texts) {
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    appendJsonString(out, texts[i]);
  }
  out.push_back(']');
}

namespace {

// Appends a value that holds no other values.
void writeScalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      appendJsonInteger(out, value.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      appendJsonUnsigned(out, value.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      appendJsonDouble(out, value.get<double>());
      break;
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
// inside strings do not count; malformed text is left to the parser. The text may come in
// pieces.
class NestingDepthCheck {
 public:
  void scan(std::string_view text) {
    for (const char c : text) {
      if (m_escaped) {
        m_escaped = false;
      } else if (m_inString) {
        if (c == '\\') {
          m_escaped = true;
        } else if (c == '"') {
          m_inString = false;
        }
      } else if (c == '"') {
        m_inString = true;
      } else if (c == '[' || c == '{') {
        if (++m_depth > MAX_JSON_DEPTH) {
          throw JsonParseError("JSON nests deeper than " + std::to_string(MAX_JSON_DEPTH) +
                               " levels");
        }
      } else if ((c == ']' || c == '}') && m_depth > 0) {
        --m_depth;
      }
    }
  }

 private:
  std::size_t m_depth = 0;
  bool m_inString = false;
  bool m_escaped = false;
};

void checkNestingDepth(std::string_view text) {
  NestingDepthCheck().scan(text);
}

// The bytes of a file as an input iterator for the parser; the default one is the end.
class FileBytes {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  FileBytes() = default;
  explicit FileBytes(RegularFileReader& reader) : m_reader(&reader) { advancePiece(); }

  reference operator*() const { return m_piece[m_position]; }
  FileBytes& operator++() {
    if (++m_position == m_piece.size()) {
      advancePiece();
    }
    return *this;
  }
  FileBytes operator++(int) {
    FileBytes before = *this;
    ++*this;
    return before;
  }
  // Only the end is compared with.
  bool operator==(const FileBytes& other) const { return atEnd() == other.atEnd(); }

 private:
  bool atEnd() const { return m_reader == nullptr; }
  void advancePiece() {
    m_piece = m_reader->next();
    m_position = 0;
    if (m_piece.empty()) {
      m_reader = nullptr;
    }
  }

  RegularFileReader* m_reader = nullptr;
  std::string_view m_piece;
  std::size_t m_position = 0;
};

// Reads the whole file once for the nesting check, as parseJson checks its text first.
void checkFileNestingDepth(const std::string& path, std::size_t maxBytes) {
  RegularFileReader reader(path, maxBytes);
  NestingDepthCheck check;
  for (std::string_view piece = reader.next(); !piece.empty(); piece = reader.next()) {
    check.scan(piece);
  }
}

}  // namespace

std::string toJsonText(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}

Json parseJson(std::string_view text) {
  // The quick reader refuses nesting deeper than the check allows.
  if (std::optional<Json> quick = quickParseJson(text)) {
    return std::move(*quick);
  }
  // What it refuses or leaves over, with the general parser's own messages.
  checkNestingDepth(text);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& error) {
    throw JsonParseError(excerpt(error.what()));
  }
}

namespace {

// Hands every event on to the reader's handler; malformed text throws parseJson's error.
class ForwardedEvents : public Json::json_sax_t {
 public:
  explicit ForwardedEvents(Json::json_sax_t& events) : m_events(events) {}

  bool null() override { return m_events.null(); }
  bool boolean(bool value) override { return m_events.boolean(value); }
  bool number_integer(number_integer_t value) override { return m_events.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) override { return m_events.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) override {
    return m_events.number_float(value, text);
  }
  bool string(string_t& value) override { return m_events.string(value); }
  bool binary(binary_t& value) override { return m_events.binary(value); }
  bool start_object(std::size_t size) override { return m_events.start_object(size); }
  bool key(string_t& value) override { return m_events.key(value); }
  bool end_object() override { return m_events.end_object(); }
  bool start_array(std::size_t size) override { return m_events.start_array(size); }
  bool end_array() override { return m_events.end_array(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    throw JsonParseError(excerpt(error.what()));
  }

 private:
  Json::json_sax_t& m_events;
};

}  // namespace

void parseJsonEvents(std::string_view text, Json::json_sax_t& events) {
  checkNestingDepth(text);
  ForwardedEvents forwarded(events);
  Json::sax_parse(text.begin(), text.end(), &forwarded);
}

Json parseJsonFile(const std::string& path, std::size_t maxBytes) {
  checkFileNestingDepth(path, maxBytes);
  RegularFileReader reader(path, maxBytes);
  try {
    return Json::parse(FileBytes(reader), FileBytes());
  } catch (const Json::exception& error) {
    throw JsonParseError(excerpt(error.what()));
  }
}

void parseJsonFileEvents(const std::string& path, std::size_t maxBytes, Json::json_sax_t& events) {
  checkFileNestingDepth(path, maxBytes);
  RegularFileReader reader(path, maxBytes);
  ForwardedEvents forwarded(events);
  Json::sax_parse(FileBytes(reader), FileBytes(), &forwarded);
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
