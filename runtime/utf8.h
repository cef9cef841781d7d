#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

// One decoded UTF-8 sequence; `length` is 0 when the bytes are not well formed (overlong
// forms, surrogates and values past U+10FFFF included).
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

// The code point at the start of `text`.
CodePoint decodeUtf8(std::string_view text);

bool isValidUtf8(std::string_view text);

// True for the code points of Unicode's White_Space property.
bool isUnicodeSpace(char32_t value);

// `text` without leading and trailing Unicode white space; a malformed sequence at either end
// stops the trimming there.
std::string_view trimUnicodeSpace(std::string_view text);

}  // namespace velmora
