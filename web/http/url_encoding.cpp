/*
 * Decodes URL escapes and splits form, query and Cookie text into name-value lists that keep their
 * order. Two decoders share escapedByteAt. decodeFormComponent, for form pieces, turns '+' into a
 * space and keeps a bad '%' as it is. decodePercentEscapes, for paths, keeps '+' and fails the
 * whole text on a bad escape. parseUrlEncoded splits on '&' and the first '=' and form-decodes
 * each side, while parseCookieHeader splits on ';' and trims without decoding.
 */
#include "web/http/url_encoding.h"

#include "platform/string_room.h"
#include "platform/text.h"

namespace velmora {
namespace {

// Gives the value 0 to 15 of one hex digit of either case, and -1 for any other character, which
// callers take as no escape.
int hexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') {
    return digit - '0';
  }
  if (digit >= 'a' && digit <= 'f') {
    return digit - 'a' + 10;
  }
  if (digit >= 'A' && digit <= 'F') {
    return digit - 'A' + 10;
  }
  return -1;
}

// The byte of the escape at `position` ("%XX"), or -1 when there is none.
int escapedByteAt(std::string_view text, std::size_t position) {
  // Needs two characters after the '%': for "%4" (size 2), position 0 gives 0 + 2 >= 2, so there
  // is no escape.
  if (position + 2 >= text.size()) {
    return -1;
  }
  const int high = hexDigitValue(text[position + 1]);
  const int low = hexDigitValue(text[position + 2]);
  // For "%4a", high 4 and low 10 give 4 * 16 + 10 = 74.
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

char toLowerAscii(char letter) {
  return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

}  // namespace

std::string decodeFormComponent(std::string_view text) {
  // Sized first, so that the room is taken once and mapped in one call rather than page by page.
  std::size_t escapes = 0;
  // The first pass counts valid escapes; each turns three characters into one byte, so the exact
  // output length is known before writing.
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && escapedByteAt(text, at) >= 0) {
      ++escapes;
      // Skips the two digits just as the second pass does, so both passes agree: "%%41" counts one
      // escape and decodes to "%A".
      at += 2;
    }
  }
  std::string decoded;
  decoded.reserve(text.size() - 2 * escapes);
  mapRoomAhead(decoded);
  // resize fixes the exact length, and the second pass writes every byte through data() without
  // growing the string.
  decoded.resize(text.size() - 2 * escapes);
  char* out = decoded.data();
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '%') {
      const int byte = escapedByteAt(text, at);
      if (byte >= 0) {
        *out++ = static_cast<char>(byte);
        at += 2;
        continue;
      }
    }
    *out++ = c == '+' ? ' ' : c;
  }
  return decoded;
}

// Any '%' without two hex digits after it fails the whole text: "/a%2" and "/a%zz" give none,
// while "/a+b" comes back unchanged.
std::optional<std::string> decodePercentEscapes(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    const int byte = escapedByteAt(text, i);
    if (byte < 0) {
      return std::nullopt;
    }
    decoded.push_back(static_cast<char>(byte));
    i += 2;
  }
  return decoded;
}

NameValueList parseUrlEncoded(std::string_view text) {
  NameValueList pairs;
  std::size_t start = 0;
  // The <= lets the item after the last '&' be read, after which start passes the size and the
  // loop ends. "a=1&&b" gives a=1 and b with the empty value, the empty middle item skipped.
  while (start <= text.size()) {
    const std::size_t ampersand = text.find('&', start);
    const std::size_t end = ampersand == std::string_view::npos ? text.size() : ampersand;
    const std::string_view item = text.substr(start, end - start);
    start = end + 1;
    if (item.empty()) {
      continue;
    }
    // Only the first '=' splits, so "a=b=c" gives the value "b=c".
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      pairs.emplace_back(decodeFormComponent(item), "");
    } else {
      pairs.emplace_back(decodeFormComponent(item.substr(0, equals)),
                         decodeFormComponent(item.substr(equals + 1)));
    }
  }
  return pairs;
}

NameValueList parseCookieHeader(std::string_view text) {
  NameValueList cookies;
  // Names and values are trimmed but not percent-decoded, and an item without '=' is dropped.
  for (const std::string& item : split(text, ';')) {
    const std::string_view cookie = trim(item);
    const std::size_t equals = cookie.find('=');
    if (cookie.empty() || equals == std::string_view::npos) {
      continue;
    }
    cookies.emplace_back(std::string(trim(cookie.substr(0, equals))),
                         std::string(trim(cookie.substr(equals + 1))));
  }
  return cookies;
}

std::optional<std::string> firstValueOf(const NameValueList& pairs, std::string_view name) {
  // Linear scan; a repeated name yields only its first value.
  for (const auto& [pairName, value] : pairs) {
    if (pairName == name) {
      return value;
    }
  }
  return std::nullopt;
}

bool equalsIgnoringCase(std::string_view left, std::string_view right) {
  // Different lengths are unequal at once; only A to Z fold, and other bytes must match exactly.
  if (left.size() != right.size()) {
    return false;
  }
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (toLowerAscii(left[i]) != toLowerAscii(right[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace velmora
