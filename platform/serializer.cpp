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

}  // namespace

template <>
std::vector<Frame> Serialize<Output_t::frame>(const Json& json_IN, Logger_t logger_IN) {
  std::vector<Frame> frames;
  if (json_IN.is_null()) {
    return frames;
  }
  const Json& name = jsonMember(json_IN, "name");
  Frame working;
  working.name = withoutDoubleQuotes(toJsonText(name));
  std::int64_t dividends = 0;
  std::int64_t splits = 0;
  std::int64_t prices = 0;
  PendingEvents pending;
  for (const Json& entry : jsonArray(jsonMember(json_IN, "prices"))) {
    working.date = entryDate(entry);
    if (hasMember(entry, "denominator")) {
      pending.splitDenominator = jsonInt64(jsonMember(entry, "denominator"));
      pending.splitNumerator = jsonInt64(jsonMember(entry, "numerator"));
      ++splits;
    } else if (hasMember(entry, "amount")) {
      pending.dividend = parseDouble(jsonText(jsonMember(entry, "amount")));
      ++dividends;
    } else {
      working.dividend = pending.dividend;
      working.splitDenominator = static_cast<double>(pending.splitDenominator);
      working.splitNumerator = static_cast<double>(pending.splitNumerator);
      readPrices(entry, working);
      ++prices;
      frames.push_back(working);
      pending = PendingEvents{};
    }
  }
  if (logger_IN == Logger_t::on) {
    logLine("Frame generated for " + toJsonText(name) + " with " + std::to_string(dividends) +
            " dividends, " + std::to_string(splits) + " splits and " + std::to_string(prices) +
            " prices.");
  }
  return frames;
}

template <>
std::string Serialize<Output_t::csv>(const Json& json_IN, Logger_t logger_IN) {
  std::string text;
  for (const Frame& frame : Serialize<Output_t::frame>(json_IN, logger_IN)) {
    std::optional<double> split;
    if (frame.splitNumerator != 0.0 && frame.splitDenominator != 0.0) {
      split = frame.splitNumerator / frame.splitDenominator;
    }
    appendPriceCacheColumns(text, frame, split);
    text.push_back('\n');
  }
  return text;
}

}  // namespace velmora
