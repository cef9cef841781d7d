/*
 * Formats and parses numbers, splits and trims text, and decodes, checks and escapes UTF-8.
 * writeNumber first tries a short exact decimal and falls back to std::to_chars' six-digit general
 * form. parseDouble and the readsAs checks share doubleOf, which takes one leading '+'. The
 * readsAs checks first accept the short plain decimals that readsAsShortDouble admits. decodeUtf8
 * underlies validation, escaping and Unicode trimming, which all step through text one sequence at
 * a time.
 */
#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/errors.h"
#include "platform/plain_decimal.h"

namespace velmora {

std::string formatNumber(double value) {
  std::string text;
  appendNumber(text, value);
  return text;
}

namespace {

constexpr double POWERS_OF_TEN[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

// Writes `value` when it is a decimal of at most six significant digits between 1e-4 and 1e6
// that reads back exactly as `value`: "%g" prints such a value as those digits, since its
// rounding to six digits cannot move away from them. Null for any other value.
char* writeShortDecimal(char* out, double value) {
  const double magnitude = std::fabs(value);
  // The negated test also rejects NaN, since every comparison with NaN is false.
  if (!(magnitude >= 1e-4 && magnitude < 1e6)) {
    return nullptr;
  }
  // Stops at the first decimal count that rebuilds the value exactly: 0.25 gives 0 at none and 2
  // at one, but 25 at two, written as "0.25".
  for (int decimals = 0; decimals <= 10; ++decimals) {
    const double scaled = std::nearbyint(magnitude * POWERS_OF_TEN[decimals]);
    // Scaled grows with each extra decimal, so six digits here means more than six significant
    // digits; the value then goes to the general form. This bound also keeps scaled within int32
    // and the eight-byte buffer.
    if (scaled >= 1e6) {
      return nullptr;
    }
    if (scaled / POWERS_OF_TEN[decimals] != magnitude) {
      continue;
    }
    char digits[8];
    const char* const begin = digits;
    const char* const end =
        std::to_chars(digits, digits + sizeof digits, static_cast<std::int32_t>(scaled)).ptr;
    const int count = static_cast<int>(end - begin);
    if (value < 0) {
      *out++ = '-';
    }
    // All digits lie after the point: 0.0012 gives 12 at four decimals, so two zeros follow "0."
    // to give "0.0012".
    if (count <= decimals) {
      *out++ = '0';
      *out++ = '.';
      out = std::fill_n(out, decimals - count, '0');
      return std::copy(begin, end, out);
    }
    // The point goes `decimals` digits from the end: 12.5 gives 125 at one decimal and is written
    // "12", ".", "5".
    out = std::copy(begin, end - decimals, out);
    if (decimals > 0) {
      *out++ = '.';
      out = std::copy(end - decimals, end, out);
    }
    return out;
  }
  return nullptr;
}

}  // namespace

char* writeNumber(char* out, double value) {
  if (char* const end = writeShortDecimal(out, value)) {
    return end;
  }
  // Six-digit general form, as printf's "%g" writes it.
  return std::to_chars(out, out + MAX_NUMBER_LENGTH, value, std::chars_format::general, 6).ptr;
}

char* writeExactNumber(char* out, double value) {
  if (std::isnan(value)) {
    // std::to_chars writes "-nan" for a NaN with its sign bit set; this gives every NaN one
    // spelling.
    return std::copy_n("nan", 3, out);
  }
  return std::to_chars(out, out + MAX_NUMBER_LENGTH, value).ptr;
}

void appendNumber(std::string& out, double value) {
  char buffer[MAX_NUMBER_LENGTH];
  out.append(buffer, static_cast<std::size_t>(writeNumber(buffer, value) - buffer));
}

std::string formatMilliseconds(std::int64_t microseconds) {
  return formatNumber(static_cast<double>(microseconds) * 0.001);
}

std::string excerpt(std::string_view text) {
  if (text.size() <= EXCERPT_LENGTH) {
    return std::string(text);
  }
  std::size_t cut = EXCERPT_LENGTH;
  // Steps back over UTF-8 continuation bytes so the cut lands on a lead byte and no character is
  // split; text[cut] exists because the size exceeds EXCERPT_LENGTH.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return std::string(text.substr(0, cut)) + "...";
}

std::string withoutDoubleQuotes(std::string text) {
  std::erase(text, '"');
  return text;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view SPACE = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(SPACE);
  return text.substr(first, last - first + 1);
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      // The rest after the last separator is always pushed, so "a,,b" gives three items and "a,"
      // ends with an empty one.
      items.emplace_back(text.substr(start));
      return items;
    }
    items.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

namespace {

std::string_view withoutPlus(std::string_view text) {
  // Drops one '+', which from_chars refuses. "+-5" keeps its '+' so that it fails rather than
  // reading as negative, and a lone "+" also stays and fails.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') {
    return text.substr(1);
  }
  return text;
}

[[noreturn]] void failConversion(std::string_view text, const char* target) {
  throw ConversionError("Cannot convert \"" + excerpt(text) + "\" to " + target);
}

template <typename Integer>
Integer parseInteger(std::string_view text, const char* target) {
  const std::string_view digits = withoutPlus(text);
  Integer value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Empty text, trailing characters and out-of-range values all fail; from_chars reports a value
  // past the range as an error rather than clamping it.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    failConversion(text, target);
  }
  return value;
}

// The double `text` holds, in range; nothing when it holds none.
std::optional<double> doubleOf(std::string_view text) {
  const std::string_view digits = withoutPlus(text);
  double value = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars also reads exponents, "inf" and "nan", so these pass here; parseFiniteDouble
  // refuses the non-finite ones afterwards.
  if (digits.empty() || end != digits.data() + digits.size() || error != std::errc()) {
    return std::nullopt;
  }
  return value;
}

// "-"? digits ("." digits)? with few enough digits that the value is in range.
bool isShortPlainDecimal(std::string_view text) {
  const std::optional<PlainDecimal> decimal = scanPlainDecimal(text);
  return decimal && readsAsShortDouble(*decimal);
}

}  // namespace

std::size_t countNewlines(std::string_view text) {
  std::size_t count = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at != end) {
    const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (found == nullptr) {
      break;
    }
    ++count;
    at = static_cast<const char*>(found) + 1;
  }
  return count;
}

double parseDouble(std::string_view text) {
  const std::optional<double> value = doubleOf(text);
  if (!value) {
    failConversion(text, "double");
  }
  return *value;
}

bool readsAsDouble(std::string_view text) {
  // The plain decimal scan is a quick accept; only text it refuses goes through from_chars.
  return isShortPlainDecimal(text) || doubleOf(text).has_value();
}

bool readsAsFiniteDouble(std::string_view text) {
  if (isShortPlainDecimal(text)) {
    return true;
  }
  const std::optional<double> value = doubleOf(text);
  return value && std::isfinite(*value);
}

double parseFiniteDouble(std::string_view text) {
  const double value = parseDouble(text);
  if (!std::isfinite(value)) {
    failConversion(text, "double");
  }
  return value;
}

std::int64_t parseInt64(std::string_view text) {
  return parseInteger<std::int64_t>(text, "64-bit integer");
}

std::int32_t parseInt32(std::string_view text) {
  return parseInteger<std::int32_t>(text, "32-bit integer");
}

namespace {

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

CodePoint decodeUtf8(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    return {lead, 1};
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    smallest = 0x10000;
  } else {
    // A continuation byte, or a byte from 0xF8 up, cannot start a sequence.
    return {};
  }
  if (text.size() < length) {
    return {};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!isContinuation(byte)) {
      return {};
    }
    value = (value << 6) | (byte & 0x3F);
  }
  // Refuses overlong forms (C0 80 decodes to 0, below the smallest two-byte value 0x80), values
  // past U+10FFFF and surrogates.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {};
  }
  return {value, length};
}

std::string escapedControlCharacters(std::string_view text) {
  constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
  std::string printable;
  printable.reserve(text.size());
  while (!text.empty()) {
    const CodePoint point = decodeUtf8(text);
    const bool control = point.value < 0x20 || (point.value >= 0x7F && point.value < 0xA0);
    if (point.length > 0 && (!control || point.value == '\t')) {
      printable.append(text.substr(0, point.length));
      text.remove_prefix(point.length);
      continue;
    }
    // A control character's bytes, or the one byte that does not start a sequence.
    for (const char c : text.substr(0, point.length > 0 ? point.length : 1)) {
      const auto byte = static_cast<unsigned char>(c);
      // Each byte becomes a backslash, 'x' and two lowercase hex digits, so byte 0x1B is written
      // "\x1b".
      printable.append("\\x").push_back(HEX_DIGITS[byte >> 4]);
      printable.push_back(HEX_DIGITS[byte & 0x0F]);
    }
    text.remove_prefix(point.length > 0 ? point.length : 1);
  }
  return printable;
}

bool isValidUtf8(std::string_view text) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;
  while (!text.empty()) {
    // Eight plain ASCII bytes at a time.
    std::uint64_t word = 0;
    // A word is read only when eight bytes remain; a word with any high bit set falls through to
    // the byte-wise steps below.
    if (text.size() >= sizeof word) {
      std::memcpy(&word, text.data(), sizeof word);
      if ((word & HIGH_BITS) == 0) {
        text.remove_prefix(sizeof word);
        continue;
      }
    }
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    const CodePoint point = decodeUtf8(text);
    if (point.length == 0) {
      return false;
    }
    text.remove_prefix(point.length);
  }
  return true;
}

bool isUnicodeSpace(char32_t value) {
  return (value >= 0x09 && value <= 0x0D) || value == 0x20 || value == 0x85 || value == 0xA0 ||
         value == 0x1680 || (value >= 0x2000 && value <= 0x200A) || value == 0x2028 ||
         value == 0x2029 || value == 0x202F || value == 0x205F || value == 0x3000;
}

std::string_view trimUnicodeSpace(std::string_view text) {
  for (;;) {
    const CodePoint first = decodeUtf8(text);
    if (first.length == 0 || !isUnicodeSpace(first.value)) {
      break;
    }
    text.remove_prefix(first.length);
  }
  for (;;) {
    CodePoint last;
    // Tries the last one to four bytes as one sequence; the first length that decodes to exactly
    // that length is the last character. For "a" followed by U+3000's three bytes, lengths 1 and 2
    // start on continuation bytes and fail, and length 3 decodes.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
      const CodePoint candidate = decodeUtf8(text.substr(text.size() - length));
      if (candidate.length == length) {
        last = candidate;
        break;
      }
    }
    // A malformed tail or a non-space stops trimming; so does empty text, where last keeps length
    // 0.
    if (last.length == 0 || !isUnicodeSpace(last.value)) {
      break;
    }
    text.remove_suffix(last.length);
  }
  return text;
}

}  // namespace velmora
