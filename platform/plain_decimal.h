#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

// A plain decimal as written: an optional '-', digits, and optionally a '.' and more digits.
//
// Three readers take it, each under a rule of its own below, and the rules must differ: the
// upload's cell check wants what parseDouble surely reads in range; the packing of cached cells
// wants a text that its digits and point give back exactly; the store's literal typing takes
// what an SQL numeric literal takes ("1." and ".5" too), but only as many digits as a double
// holds exactly.
struct PlainDecimal {
  // Digits that always fit an unsigned 64-bit number, and that a double always holds exactly.
  static constexpr std::size_t MAX_UNSIGNED_DIGITS = 19;
  static constexpr std::size_t MAX_EXACT_DIGITS = 15;

  bool negative = false;
  bool point = false;
  // The integer part starts with a 0 and has more digits after it.
  bool leadingZero = false;
  std::size_t integerDigits = 0;
  std::size_t fractionDigits = 0;
  // Every digit, the point left out, as one number; more than 19 digits wrap it.
  std::uint64_t digits = 0;

  std::size_t digitCount() const { return integerDigits + fractionDigits; }
};

// `text` read as a plain decimal of at least one digit, on either side of the point; nothing for
// any other text (a '+', blanks, exponents, words).
inline std::optional<PlainDecimal> scanPlainDecimal(std::string_view text) {
  PlainDecimal decimal;
  const char* at = text.data();
  const char* const end = at + text.size();
  if (at != end && *at == '-') {
    decimal.negative = true;
    ++at;
  }
  const auto gatherDigits = [&] {
    const char* const start = at;
    for (unsigned digit = 0; at != end && (digit = static_cast<unsigned char>(*at) - 48u) < 10;
         ++at) {
      decimal.digits = decimal.digits * 10 + digit;
    }
    return static_cast<std::size_t>(at - start);
  };
  const char* const integerStart = at;
  decimal.integerDigits = gatherDigits();
  decimal.leadingZero = decimal.integerDigits > 1 && *integerStart == '0';
  if (at != end && *at == '.') {
    decimal.point = true;
    ++at;
    decimal.fractionDigits = gatherDigits();
  }
  if (at != end || decimal.digitCount() == 0) {
    return std::nullopt;
  }
  return decimal;
}

// The upload's cell check: digits on both sides of a point and at most 19 of them, so that
// parseDouble reads the text without a range error.
inline bool readsAsShortDouble(const PlainDecimal& decimal) {
  return decimal.integerDigits > 0 && (!decimal.point || decimal.fractionDigits > 0) &&
         decimal.digitCount() <= PlainDecimal::MAX_UNSIGNED_DIGITS;
}

// The packing of cached cells: digits on both sides of a point, no leading zero and at most 19
// digits, so that the digits as one number, with the point put back, give the very text again.
inline bool writesBackAsWritten(const PlainDecimal& decimal) {
  return decimal.integerDigits > 0 && !decimal.leadingZero &&
         (!decimal.point || decimal.fractionDigits > 0) &&
         decimal.digitCount() <= PlainDecimal::MAX_UNSIGNED_DIGITS;
}

// The store's literal typing: at most fifteen digits, so that the digits and the power of ten
// of the point are exact doubles and their quotient is the double nearest to the decimal.
inline bool holdsExactlyInDouble(const PlainDecimal& decimal) {
  return decimal.digitCount() <= PlainDecimal::MAX_EXACT_DIGITS;
}

}  // namespace velmora
