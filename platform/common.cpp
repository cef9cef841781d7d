/*
 * Lists each CSV record's fields as pointers in column order, which CsvReader fills by position,
 * and gives each Engine_t result its name for logs and trade output.
 */
#include "platform/common.h"

namespace velmora {

// The order must match price_column: OPEN is index 2 and ADJ_CLOSE is index 12, so moving an entry
// here shifts those indexes.
std::array<std::string*, PriceRow::FIELD_COUNT> PriceRow::fields() {
  return {&symbol,   &date,  &open,    &high,    &low,    &close,    &volume,
          &dividend, &split, &adjopen, &adjhigh, &adjlow, &adjclose, &adjvolume};
}

std::array<std::string*, Price_csvReader::FIELD_COUNT> Price_csvReader::fields() {
  return {&date, &open, &high, &low, &close, &adjclose, &volume};
}

std::array<std::string*, Split_csvReader::FIELD_COUNT> Split_csvReader::fields() {
  return {&date, &split};
}

std::array<std::string*, Dividend_csvReader::FIELD_COUNT> Dividend_csvReader::fields() {
  return {&date, &amount};
}

std::string_view toString(Engine_t status) {
  switch (status) {
    case Engine_t::Success:
      return "Success";
    case Engine_t::Error_List:
      return "Error_List";
    case Engine_t::Error_LiquidateFailed:
      return "Error_LiquidateFailed";
    case Engine_t::Error_Negative:
      return "Error_Negative";
    case Engine_t::Error_TickNotFound:
      return "Error_TickNotFound";
    case Engine_t::Error_TickNotAvailableAtDate:
      return "Error_TickNotAvailableAtDate";
    case Engine_t::Error_TooPoor:
      return "Error_TooPoor";
  }
  // Reached only for a value outside the named members, since each member returns inside the
  // switch.
  return "Unknown";
}

}  // namespace velmora
