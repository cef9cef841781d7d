#pragma once

#include <string_view>

namespace velmora {

// Where a price number of a source stands: its symbol, its day and its column.
struct PriceCell {
  std::string_view symbol;
  std::string_view date;
  std::string_view column;
};

// True when `number` reads as a double that is not finite: "nan", "inf" or "infinity" in any
// case and with either sign, or a decimal past the double range; a "+" first is taken as
// parseDouble takes it. False for text that reads as a finite double and for text that does
// not read as one at all.
bool readsAsNonFinite(std::string_view number);

// Throws std::runtime_error "Price not finite for " + symbol + " on " + date + ": " + column +
// " \"" + `written` + "\"" when `number`, the price as `written` in the source with its
// decorations taken off, reads as non-finite. Other text is left to the readers that follow.
void checkFinitePrice(const PriceCell& cell, std::string_view number, std::string_view written);

}  // namespace velmora
