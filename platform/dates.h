#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

using Date = std::chrono::year_month_day;

// A calendar date; throws DateError for a day that the month does not have.
Date makeDate(int year, unsigned month, unsigned day);

// "YYYY-MM-DD".
std::string toIsoString(Date date);
// "YYYY\MM\DD": the ISO form with each hyphen replaced by a backslash.
std::string toBackslashString(Date date);
// "YYYYMMDD".
std::string toBasicIsoString(Date date);

// The date whose year, month and day are the decimal integers at characters 0-3, 5-6 and 8-9
// of `text`; the characters between are not looked at. Throws std::runtime_error for text
// shorter than 10 characters, ConversionError for digits that do not read and DateError for a
// day that the calendar lacks.
Date readDateAtFixedPositions(std::string_view text);

// Writes "YYYY-MM-DD" at `out` (room for 16 characters); returns the end of what was written.
char* writeIsoDate(char* out, Date date);

// Reads exactly "YYYY-MM-DD"; throws DateError for any other text or an impossible day.
Date parseIsoDate(std::string_view text);

// Length of a "DDDD-DD-DD" text.
inline constexpr std::size_t ISO_DIGITS_LENGTH = 10;

// The number DDDDDDDD of a text "DDDD-DD-DD" of any ten digits; such numbers order as the texts
// do. Nothing for any other text.
std::optional<std::uint32_t> isoDigitsKey(std::string_view text);

// Writes the ISO_DIGITS_LENGTH characters "DDDD-DD-DD" of such a number (below 10^8) at `out`.
void writeIsoDigitsKey(std::uint32_t key, char* out);

Date addDays(Date date, int days);

// Unix seconds of 00:00 UTC of the day, and the UTC calendar day of Unix seconds.
std::int64_t toUnixSeconds(Date date);
Date fromUnixSeconds(std::int64_t seconds);

// Seconds from 1970-01-01 00:00 UTC to 00:00 UTC of the day, as decimal text.
std::string DateToUnixTimeString(Date date_IN);

// The calendar day of a Unix time in the machine's local time zone, as "YYYY-MM-DD". Throws
// DateError when the year does not fit the C calendar.
std::string UnixTimestampToDateString(std::int64_t timestamp);

}  // namespace velmora
