#include "platform/json_quick_parse.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/string_room.h"
#include "platform/text.h"

namespace velmora {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The general parser writes the locale's decimal point into a number before converting it.
bool decimalPointIsDot() {
  const char* point = std::localeconv()->decimal_point;
  return point != nullptr && std::strcmp(point, ".") == 0;
}

constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;

// Whether none of the eight bytes is a backslash, a control character or a byte of a multibyte
// character (exact for the word as a whole).
bool isPlainAscii(std::uint64_t word) {
  const std::uint64_t backslashes = word ^ (EVERY_BYTE * '\\');
  const std::uint64_t zeroBytes = (backslashes - EVERY_BYTE) & ~backslashes;
  const std::uint64_t controls = (word - EVERY_BYTE * 0x20) & ~word;
  return ((zeroBytes | controls | word) & HIGH_BITS) == 0;
}

class QuickParser {
 public:
  explicit QuickParser(std::string_view text) : m_at(text.data()), m_end(m_at + text.size()) {}

  bool document(Json& into) {
    skipSpace();
    if (!value(into)) {
      return false;
    }
    skipSpace();
    return m_at == m_end;
  }

 private:
  void skipSpace() {
    while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r')) {
      ++m_at;
    }
  }

  // Takes `word` when the text goes on with it.
  bool take(std::string_view word) {
    if (static_cast<std::size_t>(m_end - m_at) < word.size() ||
        std::string_view(m_at, word.size()) != word) {
      return false;
    }
    m_at += word.size();
    return true;
  }

  bool value(Json& into) {
    if (m_at == m_end) {
      return false;
    }
    switch (*m_at) {
      case '{':
        ++m_at;
        return nested([&] { return object(into); });
      case '[':
        ++m_at;
        return nested([&] { return array(into); });
      case '"': {
        ++m_at;
        std::string text;
        if (!string(text)) {
          return false;
        }
        into = std::move(text);
        return true;
      }
      case 't':
        into = true;
        return take("true");
      case 'f':
        into = false;
        return take("false");
      case 'n':
        into = nullptr;
        return take("null");
      default:
        return number(into);
    }
  }

  // Reads an array or object one level deeper, refusing any deeper than parseJson accepts.
  template <typename Read>
  bool nested(Read read) {
    if (m_depth == MAX_JSON_DEPTH) {
      return false;
    }
    ++m_depth;
    const bool done = read();
    --m_depth;
    return done;
  }

  bool object(Json& into) {
    into = Json::object();
    auto& members = into.get_ref<Json::object_t&>();
    skipSpace();
    if (m_at != m_end && *m_at == '}') {
      ++m_at;
      return true;
    }
    for (;;) {
      skipSpace();
      if (m_at == m_end || *m_at != '"') {
        return false;
      }
      ++m_at;
      std::string key;
      if (!string(key)) {
        return false;
      }
      skipSpace();
      if (m_at == m_end || *m_at != ':') {
        return false;
      }
      ++m_at;
      skipSpace();
      // A repeated key keeps its last value, as with the general parser.
      if (!value(members[std::move(key)])) {
        return false;
      }
      skipSpace();
      if (m_at == m_end) {
        return false;
      }
      const char next = *m_at++;
      if (next == '}') {
        return true;
      }
      if (next != ',') {
        return false;
      }
    }
  }

  bool array(Json& into) {
    into = Json::array();
    auto& items = into.get_ref<Json::array_t&>();
    skipSpace();
    if (m_at != m_end && *m_at == ']') {
      ++m_at;
      return true;
    }
    for (;;) {
      skipSpace();
      items.emplace_back();
      if (!value(items.back())) {
        return false;
      }
      skipSpace();
      if (m_at == m_end) {
        return false;
      }
      const char next = *m_at++;
      if (next == ']') {
        return true;
      }
      if (next != ',') {
        return false;
      }
    }
  }

  // The rest of a string whose opening quote was taken, written into room taken once for its
  // whole length: eight bytes at a time where none is an escape, a control or a wide byte.
  bool string(std::string& out) {
    const char* const close = closingQuote();
    if (close == nullptr) {
      return false;
    }
    const auto length = static_cast<std::size_t>(close - m_at);
    out.reserve(length);
    mapRoomAhead(out);
    out.resize(length);
    char* written = out.data();
    bool wide = false;
    while (m_at != close) {
      if (close - m_at >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, m_at, sizeof word);
        if (isPlainAscii(word)) {
          std::memcpy(written, m_at, sizeof word);
          written += sizeof word;
          m_at += sizeof word;
          continue;
        }
      }
      const auto byte = static_cast<unsigned char>(*m_at);
      if (byte < 0x20) {
        return false;
      }
      ++m_at;
      if (byte != '\\') {
        wide = wide || byte >= 0x80;
        *written++ = static_cast<char>(byte);
        continue;
      }
      // The closing quote is not escaped, so an escape ends before it.
      switch (*m_at++) {
        case '"':
          *written++ = '"';
          break;
        case '\\':
          *written++ = '\\';
          break;
        case '/':
          *written++ = '/';
          break;
        case 'b':
          *written++ = '\b';
          break;
        case 'f':
          *written++ = '\f';
          break;
        case 'n':
          *written++ = '\n';
          break;
        case 'r':
          *written++ = '\r';
          break;
        case 't':
          *written++ = '\t';
          break;
        default:
          // "\u" escapes are left to the general parser.
          return false;
      }
    }
    ++m_at;
    out.resize(static_cast<std::size_t>(written - out.data()));
    releaseUnusedRoom(out);
    // Escapes add only ASCII, so the bytes are valid exactly when the text's were.
    return !wide || isValidUtf8(out);
  }

  // The first quote from here that no backslash escapes, or null.
  const char* closingQuote() const {
    for (const char* from = m_at;;) {
      const void* const found = std::memchr(from, '"', static_cast<std::size_t>(m_end - from));
      if (found == nullptr) {
        return nullptr;
      }
      const char* const quote = static_cast<const char*>(found);
      std::size_t backslashes = 0;
      while (quote - backslashes != m_at &&
             quote[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') {
        ++backslashes;
      }
      if (backslashes % 2 == 0) {
        return quote;
      }
      from = quote + 1;
    }
  }

  bool digits() {
    if (m_at == m_end || !isDigit(*m_at)) {
      return false;
    }
    while (m_at != m_end && isDigit(*m_at)) {
      ++m_at;
    }
    return true;
  }

  // A number typed as the general parser types it: digits alone as an unsigned integer, with a
  // sign as a signed one, either out of range and any other number as a finite double.
  bool number(Json& into) {
    const char* const start = m_at;
    const bool negative = *m_at == '-';
    if (negative) {
      ++m_at;
    }
    if (m_at != m_end && *m_at == '0') {
      ++m_at;
    } else if (!digits()) {
      return false;
    }
    bool integral = true;
    if (m_at != m_end && *m_at == '.') {
      ++m_at;
      integral = false;
      if (!digits()) {
        return false;
      }
    }
    if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
      ++m_at;
      integral = false;
      if (m_at != m_end && (*m_at == '+' || *m_at == '-')) {
        ++m_at;
      }
      if (!digits()) {
        return false;
      }
    }
    const std::string token(start, m_at);
    char* stop = nullptr;
    errno = 0;
    if (integral && !negative) {
      const unsigned long long whole = std::strtoull(token.c_str(), &stop, 10);
      if (errno == 0) {
        into = static_cast<std::uint64_t>(whole);
        return true;
      }
    } else if (integral) {
      const long long whole = std::strtoll(token.c_str(), &stop, 10);
      if (errno == 0) {
        into = static_cast<std::int64_t>(whole);
        return true;
      }
    }
    const double number = std::strtod(token.c_str(), &stop);
    if (!std::isfinite(number)) {
      return false;
    }
    into = number;
    return true;
  }

  const char* m_at;
  const char* const m_end;
  std::size_t m_depth = 0;
};

}  // namespace

std::optional<Json> quickParseJson(std::string_view text) {
  if (!decimalPointIsDot()) {
    return std::nullopt;
  }
  Json document;
  if (!QuickParser(text).document(document)) {
    return std::nullopt;
  }
  return document;
}

}  // namespace velmora
