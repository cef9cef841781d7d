/*
 * Keeps market dates within the years 1900 to 2100 through three checks: a Date's year, the
 * leading year of a date text, and the local day of a Unix timestamp.
 */
#include "pipelines/core/market_dates.h"

#include <charconv>

#include "platform/dates.h"
#include "platform/errors.h"

namespace velmora {

namespace {

constexpr std::string_view RANGE_TEXT = "1900-01-01 to 2100-12-31";

// The year at the start of a date text; nothing when it does not read.
bool readLeadingYear(std::string_view text, std::int64_t& year) {
  // The sign stays in `digits` so from_chars reads negative years. For example, "-0500-01-01"
  // gives -500, while a bare "-" or more than 19 characters fails.
  const std::size_t signLength = text.starts_with('-') ? 1 : 0;
  const std::size_t end = text.find('-', signLength);
  const std::string_view digits = text.substr(0, end);
  if (digits.size() == signLength || digits.size() > 19) {
    return false;
  }
  const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), year);
  return error == std::errc() && rest == digits.data() + digits.size();
}

bool inMarketYears(std::int64_t year) {
  return year >= FIRST_MARKET_YEAR && year <= LAST_MARKET_YEAR;
}

}  // namespace

bool isMarketDate(Date date) {
  return inMarketYears(static_cast<int>(date.year()));
}

void checkMarketYear(std::string_view dateText, std::string_view shown) {
  std::int64_t year = 0;
  if (readLeadingYear(dateText, year) && !inMarketYears(year)) {
    throw DateError("Date outside " + std::string(RANGE_TEXT) + ": " + std::string(shown));
  }
}

std::string marketDateOfTimestamp(std::int64_t timestamp) {
  const auto outside = [timestamp] {
    return DateError("Timestamp " + std::to_string(timestamp) + " is outside " +
                     std::string(RANGE_TEXT));
  };
  // A day on either side of the range, whatever the time zone.
  constexpr std::int64_t FIRST_SECONDS = -2208988800 - 2 * 86400;
  // The 2 * 86400 padding lets a timestamp near either bound through to conversion. The year check
  // after it rejects a local day that still lands outside.
  constexpr std::int64_t LAST_SECONDS = 4133980800 + 2 * 86400;
  if (timestamp < FIRST_SECONDS || timestamp > LAST_SECONDS) {
    throw outside();
  }
  std::string date = UnixTimestampToDateString(timestamp);
  std::int64_t year = 0;
  if (!readLeadingYear(date, year) || !inMarketYears(year)) {
    throw outside();
  }
  return date;
}

}  // namespace velmora
