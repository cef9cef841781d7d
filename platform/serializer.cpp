/*
 * Turns a per-symbol JSON document into bars, or into price-cache CSV text. Each entry of "prices"
 * passes through a FrameBuilder. The builder first reads the entry's date. A split entry or a
 * dividend entry is kept as pending and yields no bar. A price entry gets the pending events
 * copied into the builder's working frame, then its prices are read and the pending events are
 * cleared. Serialize<frame> and SerializeEntries each drive one builder this way and log its
 * counts at the end; Serialize<csv> simply hands its entries to SerializeEntries.
 */
#include "platform/serializer.h"

#include <optional>
#include <stdexcept>

#include "platform/dates.h"
#include "platform/log.h"
#include "platform/text.h"

namespace velmora {

namespace {

// The entry's "date", read from its compact JSON text after the opening quote.
Date entryDate(const Json& entry) {
  const std::string text = toJsonText(jsonMember(entry, "date"));
  // The compact text of a date string keeps its opening quote, so a YYYY-MM-DD date needs eleven
  // characters; the substr(1) below skips that quote.
  if (text.size() < 11) {
    throw std::runtime_error("Date text too short for YYYY-MM-DD: " + text);
  }
  return readDateAtFixedPositions(std::string_view(text).substr(1));
}

struct PendingEvents {
  std::int64_t splitDenominator = 0;
  std::int64_t splitNumerator = 0;
  double dividend = 0.0;
};

void readPrices(const Json& entry, Frame& frame) {
  const std::string& close = jsonText(jsonMember(entry, "close"));
  // A price entry with a null close leaves the working frame's previous prices in place; only its
  // date and events change.
  if (close == "null") {
    return;
  }
  frame.adjclose = parseDouble(jsonText(jsonMember(entry, "adjclose")));
  frame.close = parseDouble(close);
  frame.high = parseDouble(jsonText(jsonMember(entry, "high")));
  frame.low = parseDouble(jsonText(jsonMember(entry, "low")));
  frame.open = parseDouble(jsonText(jsonMember(entry, "open")));
  frame.volume = parseInt64(jsonText(jsonMember(entry, "volume")));
}

// The frames of one document, built one entry at a time.
class FrameBuilder {
 public:
  explicit FrameBuilder(const Json& name) : m_name(name) {
    m_working.name = withoutDoubleQuotes(toJsonText(name));
  }

  // The frame of a price entry; nothing for a split or dividend entry, which is held for the
  // next price entry.
  const Frame* take(const Json& entry) {
    // The date is set before the entry's kind is known, so a split or dividend entry also moves
    // the working date until the next price entry sets its own.
    m_working.date = entryDate(entry);
    if (hasMember(entry, "denominator")) {
      m_pending.splitDenominator = jsonInt64(jsonMember(entry, "denominator"));
      m_pending.splitNumerator = jsonInt64(jsonMember(entry, "numerator"));
      ++m_splits;
      return nullptr;
    }
    if (hasMember(entry, "amount")) {
      m_pending.dividend = parseDouble(jsonText(jsonMember(entry, "amount")));
      ++m_dividends;
      return nullptr;
    }
    // Pending values are zero unless a split or dividend came after the last price entry; the
    // reset below keeps each event on a single bar.
    m_working.dividend = m_pending.dividend;
    m_working.splitDenominator = static_cast<double>(m_pending.splitDenominator);
    m_working.splitNumerator = static_cast<double>(m_pending.splitNumerator);
    readPrices(entry, m_working);
    ++m_prices;
    m_pending = PendingEvents{};
    // Points at the builder's own frame, which the next take overwrites, so callers copy it or
    // write it out at once.
    return &m_working;
  }

  void logCounts(Logger_t logger) const {
    if (logger == Logger_t::on) {
      logLine("Frame generated for " + toJsonText(m_name) + " with " + std::to_string(m_dividends) +
              " dividends, " + std::to_string(m_splits) + " splits and " +
              std::to_string(m_prices) + " prices.");
    }
  }

 private:
  const Json& m_name;
  Frame m_working;
  std::int64_t m_dividends = 0;
  std::int64_t m_splits = 0;
  std::int64_t m_prices = 0;
  PendingEvents m_pending;
};

void appendCsvLine(std::string& text, const Frame& frame) {
  std::optional<double> split;
  // A split ratio is given only when both parts are nonzero; a bar without a split has both at
  // zero and gets none, with no division by zero.
  if (frame.splitNumerator != 0.0 && frame.splitDenominator != 0.0) {
    split = frame.splitNumerator / frame.splitDenominator;
  }
  appendPriceCacheColumns(text, frame, split);
  text.push_back('\n');
}

// Hands every entry of the document's "prices" to `take`.
void forEachPriceEntry(const Json& json, const EntryVisitor& take) {
  for (const Json& entry : jsonArray(jsonMember(json, "prices"))) {
    take(entry);
  }
}

}  // namespace

template <>
std::vector<Frame> Serialize<Output_t::frame>(const Json& json_IN, Logger_t logger_IN) {
  std::vector<Frame> frames;
  // A null document stands for a source without data: no frames and no log line.
  if (json_IN.is_null()) {
    return frames;
  }
  FrameBuilder builder(jsonMember(json_IN, "name"));
  forEachPriceEntry(json_IN, [&](const Json& entry) {
    if (const Frame* frame = builder.take(entry)) {
      frames.push_back(*frame);
    }
  });
  builder.logCounts(logger_IN);
  return frames;
}

template <>
std::string Serialize<Output_t::csv>(const Json& json_IN, Logger_t logger_IN) {
  if (json_IN.is_null()) {
    return "";
  }
  return SerializeEntries(
      jsonMember(json_IN, "name"),
      [&json_IN](const EntryVisitor& take) { forEachPriceEntry(json_IN, take); }, logger_IN);
}

std::string SerializeEntries(const Json& name, const EntrySource& entries, Logger_t logger_IN) {
  FrameBuilder builder(name);
  std::string text;
  entries([&](const Json& entry) {
    if (const Frame* frame = builder.take(entry)) {
      appendCsvLine(text, *frame);
    }
  });
  builder.logCounts(logger_IN);
  return text;
}

}  // namespace velmora
