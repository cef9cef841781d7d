/*
 * Turns parsed CSV rows into the per-symbol JSON entries: price rows become objects, split texts
 * become ratios in lowest terms, and dividend and split rows are woven into the price entries in
 * date order. forEachWithDividendsAndSplits does the weaving and hands each entry to a visitor.
 * withDividendsAndSplits collects those entries into an array, and PipelineDocument uses the same
 * visitor form to make its JSON or CSV only when asked. Every event date and split text is checked
 * before the first entry is handed over.
 */
#include "pipelines/core/price_events.h"

#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pipelines/core/market_dates.h"
#include "platform/dates.h"

namespace velmora {

namespace {

constexpr std::size_t MAX_DIGITS = 18;

// Digits only, at most 18 of them.
std::optional<std::int64_t> readDigits(std::string_view text) {
  // At most 18 digits, so 999999999999999999 is the largest value and value * 10 + digit never
  // overflows int64. Signs, blanks and points all fail.
  if (text.empty() || text.size() > MAX_DIGITS) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<SplitRatio> lowestTerms(std::optional<std::int64_t> numerator,
                                      std::optional<std::int64_t> denominator) {
  // A zero or failed part gives nothing, so the gcd below is never 0. Example: 4 and 2 share 2,
  // giving 2/1.
  if (!numerator || !denominator || *numerator <= 0 || *denominator <= 0) {
    return std::nullopt;
  }
  const std::int64_t divisor = std::gcd(*numerator, *denominator);
  return SplitRatio{*numerator / divisor, *denominator / divisor};
}

std::optional<SplitRatio> readDecimalRatio(std::string_view text) {
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) {
    return lowestTerms(readDigits(text), 1);
  }
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = text.substr(point + 1);
  // "1.5" reads as the digits "15" over 10, which reduces to 3/2. ".5", with no whole part, gives
  // 5/10 = 1/2, and "1." fails on its empty fraction. Keeping the combined digit count within 18
  // also keeps the power-of-ten denominator inside int64.
  if (fraction.empty() || (!whole.empty() && !readDigits(whole)) ||
      whole.size() + fraction.size() > MAX_DIGITS) {
    return std::nullopt;
  }
  std::int64_t denominator = 1;
  for (std::size_t i = 0; i < fraction.size(); ++i) {
    denominator *= 10;
  }
  return lowestTerms(readDigits(std::string(whole) + std::string(fraction)), denominator);
}

Json dividendEntry(const Dividend_csvReader& dividend) {
  Json entry = Json::object();
  entry["date"] = dividend.date;
  entry["amount"] = dividend.amount;
  return entry;
}

Json splitEntry(const Split_csvReader& split, const SplitRatio& ratio) {
  Json entry = Json::object();
  entry["date"] = split.date;
  entry["numerator"] = ratio.numerator;
  entry["denominator"] = ratio.denominator;
  return entry;
}

std::vector<SplitRatio> readSplitRatios(std::span<const Split_csvReader> splits,
                                        const SplitSource& source) {
  std::vector<SplitRatio> ratios;
  ratios.reserve(splits.size());
  // All ratios are read before any entry is made, so a bad split throws before the walk starts.
  // Row numbers count from firstRowNumber: with firstRowNumber 2, the third split (i = 2) is named
  // as row 4.
  for (std::size_t i = 0; i < splits.size(); ++i) {
    const std::optional<SplitRatio> ratio = readSplitRatio(splits[i].split);
    if (!ratio) {
      throw std::runtime_error("Split ratio \"" + splits[i].split + "\" does not read in " +
                               std::string(source.name) + " row " +
                               std::to_string(source.firstRowNumber + i));
    }
    ratios.push_back(*ratio);
  }
  return ratios;
}

}  // namespace

Json priceEntry(const Price_csvReader& row) {
  Json entry = Json::object();
  entry["date"] = row.date;
  entry["open"] = row.open;
  entry["high"] = row.high;
  entry["low"] = row.low;
  entry["close"] = row.close;
  entry["adjclose"] = row.adjclose;
  entry["volume"] = row.volume;
  return entry;
}

std::optional<SplitRatio> readSplitRatio(std::string_view text) {
  // The part before the first ":" or "/" is the numerator and everything after it is the
  // denominator. So "2:1/3" fails, because "1/3" is not digits.
  const std::size_t separator = text.find_first_of(":/");
  if (separator == std::string_view::npos) {
    return readDecimalRatio(text);
  }
  return lowestTerms(readDigits(text.substr(0, separator)), readDigits(text.substr(separator + 1)));
}

Json::array_t withDividendsAndSplits(const Json::array_t& priceEntries,
                                     std::span<const Dividend_csvReader> dividends,
                                     std::span<const Split_csvReader> splits,
                                     const SplitSource& splitSource) {
  Json::array_t entries;
  entries.reserve(priceEntries.size() + dividends.size() + splits.size());
  forEachWithDividendsAndSplits(
      priceEntries.size(), [&priceEntries](std::size_t i) { return priceEntries[i]; }, dividends,
      splits, splitSource, [&entries](const Json& entry) { entries.push_back(entry); });
  return entries;
}

void forEachWithDividendsAndSplits(std::size_t priceCount,
                                   const std::function<Json(std::size_t)>& priceEntryAt,
                                   std::span<const Dividend_csvReader> dividends,
                                   std::span<const Split_csvReader> splits,
                                   const SplitSource& splitSource, const EntryVisitor& take) {
  // Every event date is checked here, ahead of the walk, so no entry reaches `take` when one of
  // them is out of range.
  for (const Dividend_csvReader& dividend : dividends) {
    checkMarketYear(dividend.date, dividend.date);
  }
  for (const Split_csvReader& split : splits) {
    checkMarketYear(split.date, split.date);
  }
  const std::vector<SplitRatio> ratios = readSplitRatios(splits, splitSource);
  std::size_t nextDividend = 0;
  std::size_t nextSplit = 0;
  for (std::size_t i = 0; i < priceCount; ++i) {
    const Json price = priceEntryAt(i);
    const Date date = readDateAtFixedPositions(jsonText(jsonMember(price, "date")));
    // This is one `if`, not a loop. With dividends on the 3rd and 4th and prices on the 5th and
    // 6th, the first dividend goes before the 5th and the second before the 6th.
    if (nextDividend < dividends.size() &&
        date >= readDateAtFixedPositions(dividends[nextDividend].date)) {
      take(dividendEntry(dividends[nextDividend]));
      ++nextDividend;
    }
    if (nextSplit < splits.size() && date >= readDateAtFixedPositions(splits[nextSplit].date)) {
      take(splitEntry(splits[nextSplit], ratios[nextSplit]));
      ++nextSplit;
    }
    take(price);
  }
}

Json PipelineDocument::json() const {
  // Before the builder has run, the stored document is returned unchanged.
  if (!built) {
    return document;
  }
  Json::array_t prices;
  entries([&prices](const Json& entry) { prices.push_back(entry); });
  Json made = Json::object();
  made["name"] = name;
  made["prices"] = std::move(prices);
  return made;
}

// The built form goes to SerializeEntries together with the visitor, so the entries are made while
// the CSV is written.
std::string PipelineDocument::csv(Logger_t logger) const {
  if (!built) {
    return Serialize<Output_t::csv>(document, logger);
  }
  return SerializeEntries(Json(name), entries, logger);
}

}  // namespace velmora
