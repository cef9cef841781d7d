#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "math/matrix.h"
#include "platform/common.h"
#include "platform/dates.h"
#include "platform/json.h"

namespace velmora {

// A date of the form YYYY-MM-DD, white space around it ignored. Throws DateError with
// "Expected ISO date YYYY-MM-DD, got: ", "Month out of range in: " or "Day out of range in: "
// followed by `iso`, ConversionError for a part that is not a number, and the calendar's
// DateError for a day that the month does not have.
Date ParseISODate(std::string_view iso);

// Typed reads of a profile value: numbers and truth values are converted from the value's
// compact JSON text, so an integer target refuses 21.0 and "21" and a double target takes any
// number; text must be a JSON string; a date is a JSON string through ParseISODate.
// Supported targets: std::uint16_t, bool, double, std::int32_t, Date, std::string.
// Throws JsonAccessError for a missing key or a value of the wrong JSON type and
// ConversionError for a number that does not convert.
template <typename Target>
Target jget(const Json& object, std::string_view key);
template <typename Target>
Target jget(const Json& object, std::string_view key, std::string_view innerKey);

// Splits on every "," and trims each item; empty text gives an empty list. Supported items:
// std::string (empty items kept) and double (an empty or non-numeric item throws
// ConversionError).
template <typename Item>
std::vector<Item> ParseCSVArray(std::string_view csv);

// The first and last cached day of one symbol.
struct SymbolRange {
  Date firstEntry{std::chrono::year{1}, std::chrono::January, std::chrono::day{1}};
  Date lastEntry{std::chrono::year{1}, std::chrono::January, std::chrono::day{1}};

  bool operator==(const SymbolRange&) const = default;
};

// The same pair while a price cache is scanned.
struct DateRange {
  Date firstEntry;
  Date lastEntry;
};

// The profile's summary of its price cache.
struct SSOTData {
  std::int32_t entries = 0;
  std::map<std::string, SymbolRange> symbols;
};

// A workspace's portfolio profile document with its typed getters. Every getter reads the
// document afresh and throws when a key is missing or has the wrong form.
class SSOTProfile {
 public:
  // Replaces the document with the file's parsed content; a failed read or parse keeps the
  // previous document.
  void LoadFromFile(const std::string& name_IN);

  double InitialDeposit() const;
  Date DateOf(std::string_view key) const;
  std::string BenchmarkSymbol() const;
  std::string ScheduleType() const;
  std::vector<std::vector<std::string>> ScheduleSymbols() const;
  // One 1 x k row of quantities per schedule element; an empty Matrix for an element without
  // an "assets" text or with fewer than two items.
  std::vector<Matrix> ScheduleValues() const;
  std::vector<Date> ScheduleDates() const;
  // Absent when the document has no "quorl_parameters"; otherwise every field is read.
  std::optional<QUORLParams> QUORLParameters() const;
  std::int32_t RebalanceInterval(std::string_view section) const;
  // Watchlist, benchmark, score assets and summary names: trimmed, without double quotes,
  // each text once, in that order.
  std::vector<std::string> CollectSymbols() const;
  std::uint16_t Port() const;
  bool DeltaFetchEnabled() const;

  std::vector<std::string> AssetNames(std::string_view input_IN) const;
  // The section's "allocations" numbers, one per entry of its "assets", as a 1 x n row.
  Matrix AssetRatios(std::string_view input_IN) const;
  SSOTData GetSSOTData() const;
  // For each symbol cached only up to a day before `referenceDate`: from its last cached day
  // to the day after `referenceDate`.
  static std::map<std::string, SymbolRange> ComputeMissingRanges(const SSOTData& ssotData,
                                                                 Date referenceDate);
  // Rebuilds the "ssot" section from the summary file `ssotFile` and the price cache
  // `csvFile`; writes no file.
  void UpdateSSOTFromCSV(const std::string& ssotFile, const std::string& csvFile);
  std::string toJsonPretty() const;

  bool operator==(const SSOTProfile&) const = default;

  Json profileJson;
};

}  // namespace velmora
