#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/common.h"
#include "platform/json.h"
#include "platform/serializer.h"

namespace velmora {

struct SplitRatio {
  std::int64_t numerator = 1;
  std::int64_t denominator = 1;
  bool operator==(const SplitRatio&) const = default;
};

// Reads a split ratio written as "2:1", "3/2" or a decimal such as "1.5", in lowest terms;
// nothing for empty text, other forms or a ratio that is not positive.
std::optional<SplitRatio> readSplitRatio(std::string_view text);

// A price entry of the per-symbol JSON: "date", "open", "high", "low", "close", "adjclose" and
// "volume", the row's texts as JSON strings.
Json priceEntry(const Price_csvReader& row);

// Where the split rows were read from, for error messages; `firstRowNumber` is the number of
// the first row of the list.
struct SplitSource {
  std::string_view name;
  std::size_t firstRowNumber = 1;
};

// The price entries with each dividend and split placed, as an entry of its own ("date" and
// "amount"; "date", "numerator" and "denominator"), just before the price entry it applies
// to. One forward walk: a price entry takes the next dividend, then the next split, when its
// date is on or after that event's date, at most one of each; events after the last price
// entry are not placed. Throws for an event date that does not read or lies outside 1900 to 2100,
// and for a split text that readSplitRatio refuses.
Json::array_t withDividendsAndSplits(const Json::array_t& priceEntries,
                                     std::span<const Dividend_csvReader> dividends,
                                     std::span<const Split_csvReader> splits,
                                     const SplitSource& splitSource);

// The same entries handed one at a time to `take`, the price entries made by `priceEntryAt`
// (0 to `priceCount` - 1) as they are needed, so that no list of entries is held. Throws as
// withDividendsAndSplits does; the entries handed over before stay handed over.
void forEachWithDividendsAndSplits(std::size_t priceCount,
                                   const std::function<Json(std::size_t)>& priceEntryAt,
                                   std::span<const Dividend_csvReader> dividends,
                                   std::span<const Split_csvReader> splits,
                                   const SplitSource& splitSource, const EntryVisitor& take);

// What json() and csv() of a pipeline are made from: its `document` until its builder ran
// (`built` false), then the per-symbol document {"name": `name`, "prices": the entries of
// `entries`}, made when asked for.
struct PipelineDocument {
  bool built = false;
  const Json& document;
  const std::string& name;
  EntrySource entries;

  Json json() const;
  // The CSV form with `logger`, made entry by entry once the builder ran.
  std::string csv(Logger_t logger) const;
};

}  // namespace velmora
