/*
 * Decodes UTF-8 one sequence at a time, with decodeUtf8 as the single rule for what is well
 * formed. isValidUtf8 walks a whole string with it, and trimUnicodeSpace uses it to strip white
 * space from both ends.
 */
#include "runtime/utf8.h"

namespace velmora {

namespace {

// Continuation bytes have the bit pattern 10xxxxxx.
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
  // The least value that needs this length; anything below is an overlong form. For example, C0 80
  // decodes to 0, which is below 0x80, so it is refused.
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
  // F4 90 80 80 builds 0x110000 and is refused, as are the surrogates D800 to DFFF.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {};
  }
  return {value, length};
}

bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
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
    // Tries tails of one to four bytes and keeps the first that decodes to exactly its own length.
    // For a text ending in E2 80 A8, the 1- and 2-byte tails start with continuation bytes and
    // fail, and the 3-byte tail gives U+2028.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
      const CodePoint candidate = decodeUtf8(text.substr(text.size() - length));
      if (candidate.length == length) {
        last = candidate;
        break;
      }
    }
    if (last.length == 0 || !isUnicodeSpace(last.value)) {
      break;
    }
    text.remove_suffix(last.length);
  }
  return text;
}

}  // namespace velmora
