#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dates.h"

namespace velmora {

// The years of the days that a market-data source may give: 1900-01-01 to 2100-12-31.
inline constexpr int FIRST_MARKET_YEAR = 1900;
inline constexpr int LAST_MARKET_YEAR = 2100;

// True for a day from 1900-01-01 to 2100-12-31.
bool isMarketDate(Date date);

// Throws DateError "Date outside 1900-01-01 to 2100-12-31: " + `shown` when the year at the
// start of `dateText` (the digits before its first "-" after an optional sign) reads as a
// number outside those years. Text whose year does not read is left to the date readers.
void checkMarketYear(std::string_view dateText, std::string_view shown);

// The local calendar day of Unix seconds as "YYYY-MM-DD"; throws DateError "Timestamp " + the
// seconds + " is outside 1900-01-01 to 2100-12-31" for a day outside those years.
std::string marketDateOfTimestamp(std::int64_t timestamp);

}  // namespace velmora
