/*
 * Converts std::chrono dates to and from text, day counts and Unix seconds. The parsers check
 * characters first and leave calendar checks to makeDate. writeIsoDate and the digit-key pair
 * write into a caller's buffer.
 */
#include "platform/dates.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/text.h"

namespace velmora {

using namespace std::chrono;

Date makeDate(int year, unsigned month, unsigned day) {
  const Date date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // ok() rejects days such as February 30, and months outside 1-12.
  if (!date.ok()) {
    char text[64];
    std::snprintf(text, sizeof text, "Invalid date: %04d-%02u-%02u", year, month, day);
    throw DateError(text);
  }
  return date;
}

namespace {

std::string formatDate(Date date, const char* pattern) {
  char text[32];
  const int length =
      std::snprintf(text, sizeof text, pattern, static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return std::string(text, static_cast<std::size_t>(length));
}

bool readDigits(std::string_view text, int& value) {
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::string toIsoString(Date date) {
  return formatDate(date, "%04d-%02u-%02u");
}

std::string toBackslashString(Date date) {
  return formatDate(date, "%04d\\%02u\\%02u");
}

std::string toBasicIsoString(Date date) {
  return formatDate(date, "%04d%02u%02u");
}

Date parseIsoDate(std::string_view text) {
  int year = 0;
  int month = 0;
  int day = 0;
  // Shape is checked before digits; e.g. "2024-2-05" fails on length, and "2024-02-30" passes here
  // but fails in makeDate.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
      !readDigits(text.substr(0, 4), year) || !readDigits(text.substr(5, 2), month) ||
      !readDigits(text.substr(8, 2), day)) {
    throw DateError("Invalid ISO date: " + std::string(text));
  }
  return makeDate(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

Date readDateAtFixedPositions(std::string_view text) {
  if (text.size() < 10) {
    throw std::runtime_error("Date text too short for YYYY-MM-DD: " + std::string(text));
  }
  const std::int32_t year = parseInt32(text.substr(0, 4));
  const std::int32_t month = parseInt32(text.substr(5, 2));
  const std::int32_t day = parseInt32(text.substr(8, 2));
  // The cast below would turn a negative month or day into a huge unsigned value, so they are
  // rejected first; the year may be negative.
  if (month < 0 || day < 0) {
    throw DateError("Invalid date: " + std::string(text.substr(0, 10)));
  }
  return makeDate(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

char* writeIsoDate(char* out, Date date) {
  const int year = static_cast<int>(date.year());
  // Years outside 0-9999 need a sign or a fifth digit, so they go through snprintf. Any other year
  // writes exactly ten characters.
  if (year < 0 || year > 9999) {
    const std::string text = toIsoString(date);
    return std::copy(text.begin(), text.end(), out);
  }
  const auto month = static_cast<unsigned>(date.month());
  const auto day = static_cast<unsigned>(date.day());
  *out++ = static_cast<char>('0' + year / 1000);
  *out++ = static_cast<char>('0' + year / 100 % 10);
  *out++ = static_cast<char>('0' + year / 10 % 10);
  *out++ = static_cast<char>('0' + year % 10);
  *out++ = '-';
  *out++ = static_cast<char>('0' + month / 10);
  *out++ = static_cast<char>('0' + month % 10);
  *out++ = '-';
  *out++ = static_cast<char>('0' + day / 10);
  *out++ = static_cast<char>('0' + day % 10);
  return out;
}

std::optional<std::uint32_t> isoDigitsKey(std::string_view text) {
  if (text.size() != ISO_DIGITS_LENGTH || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  // Digits build up in order with the hyphens skipped, so "2024-03-15" gives 20240315. Eight
  // digits stay below 10^8 and fit 32 bits.
  std::uint32_t key = 0;
  for (std::size_t i = 0; i < ISO_DIGITS_LENGTH; ++i) {
    if (i == 4 || i == 7) {
      continue;
    }
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    key = key * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  return key;
}

void writeIsoDigitsKey(std::uint32_t key, char* out) {
  // Fills from the end backward, taking the lowest decimal digit each step; e.g. 20240315 writes
  // "2024-03-15", and 315 writes "0000-03-15".
  for (std::size_t i = ISO_DIGITS_LENGTH; i-- > 0;) {
    if (i == 4 || i == 7) {
      out[i] = '-';
      continue;
    }
    out[i] = static_cast<char>('0' + key % 10);
    key /= 10;
  }
}

Date addDays(Date date, int days) {
  // Goes through sys_days because year_month_day has no day arithmetic; a negative count goes back
  // in time.
  return Date{sys_days{date} + std::chrono::days{days}};
}

std::int64_t toUnixSeconds(Date date) {
  return static_cast<std::int64_t>(sys_days{date}.time_since_epoch().count()) * 86400;
}

Date fromUnixSeconds(std::int64_t seconds) {
  // floor rounds seconds before 1970 down to the previous day: -1 gives 1969-12-31.
  return Date{floor<std::chrono::days>(sys_seconds{std::chrono::seconds{seconds}})};
}

std::string DateToUnixTimeString(Date date_IN) {
  return std::to_string(toUnixSeconds(date_IN));
}

std::string UnixTimestampToDateString(std::int64_t timestamp) {
  const std::time_t time = static_cast<std::time_t>(timestamp);
  std::tm local{};
  // The round trip through time_t catches values the platform's time_t cannot hold; localtime_r
  // fails when the year does not fit.
  if (static_cast<std::int64_t>(time) != timestamp || localtime_r(&time, &local) == nullptr) {
    throw DateError("Unix time outside the calendar: " + std::to_string(timestamp));
  }
  char text[32];
  // tm_year counts years since 1900; it is widened to long long so that adding 1900 cannot
  // overflow int.
  const int length = std::snprintf(text, sizeof text, "%04lld-%02d-%02d", local.tm_year + 1900LL,
                                   local.tm_mon + 1, local.tm_mday);
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace velmora
