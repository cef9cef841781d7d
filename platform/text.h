#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A number in the default printf "%g" form: six significant digits, "nan" and "inf" as such.
std::string formatNumber(double value);

// Appends `value` in the formatNumber form.
void appendNumber(std::string& out, double value);

// Writes `value` in the formatNumber form at `out`, which has room for MAX_NUMBER_LENGTH
// characters; returns the end of what was written.
inline constexpr std::size_t MAX_NUMBER_LENGTH = 32;
char* writeNumber(char* out, double value);

// Writes `value` at `out` (room for MAX_NUMBER_LENGTH characters) in the shortest text that
// reads back as the very same double, as std::to_chars gives it; every NaN is written "nan".
// Returns the end of what was written.
char* writeExactNumber(char* out, double value);

// Elapsed microseconds as milliseconds in the same six-digit form (12345 us gives "12.345").
std::string formatMilliseconds(std::int64_t microseconds);

// The text with every double-quote character removed.
std::string withoutDoubleQuotes(std::string text);

// Text without surrounding ASCII white space.
std::string_view trim(std::string_view text);

// Splits on every occurrence of `separator`; empty items are kept and empty text gives one.
std::vector<std::string> split(std::string_view text, char separator);

// The longest text that excerpt() returns unchanged.
inline constexpr std::size_t EXCERPT_LENGTH = 200;

// `text` when it is at most EXCERPT_LENGTH bytes, else its start, cut at a UTF-8 character
// boundary, followed by "...": for echoing outside text in messages.
std::string excerpt(std::string_view text);

// The number of '\n' bytes in `text`.
std::size_t countNewlines(std::string_view text);

// Strict conversions of a whole text; each throws ConversionError when the text is not a
// number of the target type or lies outside its range.
double parseDouble(std::string_view text);
std::int64_t parseInt64(std::string_view text);
std::int32_t parseInt32(std::string_view text);
// As parseDouble, but the words for NaN and infinity fail too: a finite decimal number only.
double parseFiniteDouble(std::string_view text);
// Whether parseDouble reads `text`, told without throwing.
bool readsAsDouble(std::string_view text);
// Whether parseFiniteDouble reads `text`, told without throwing.
bool readsAsFiniteDouble(std::string_view text);

// One decoded UTF-8 sequence; `length` is 0 when the bytes are not well formed (overlong
// forms, surrogates and values past U+10FFFF included).
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

// The code point at the start of `text`.
CodePoint decodeUtf8(std::string_view text);

bool isValidUtf8(std::string_view text);

// `text` as it may be printed to a terminal: every control character but tab (C0, DEL and
// C1) and every byte that is not well-formed UTF-8 written as "\xNN" per byte; all other
// text, the backslash included, stays as it is.
std::string escapedControlCharacters(std::string_view text);

// True for the code points of Unicode's White_Space property.
bool isUnicodeSpace(char32_t value);

// `text` without leading and trailing Unicode white space; a malformed sequence at either end
// stops the trimming there.
std::string_view trimUnicodeSpace(std::string_view text);

}  // namespace velmora
