/*
 * Builds a Frame from its parts and writes it as one comma-separated price cache line.
 */
#include "platform/frame.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/csv_reader.h"
#include "platform/text.h"

namespace velmora {

// The arguments come in a different order from the members. The list initialises the members in
// declaration order, each from the argument of the matching name.
Frame::Frame(std::string name_IN, Date date_IN, double open_IN, double high_IN, double low_IN,
             double close_IN, double adjclose_IN, std::int64_t volume_IN, double dividendAmount_IN,
             double splitNumerator_IN, double splitDenominator_IN)
    : name(std::move(name_IN)),
      close(close_IN),
      high(high_IN),
      low(low_IN),
      open(open_IN),
      adjclose(adjclose_IN),
      dividend(dividendAmount_IN),
      splitDenominator(splitDenominator_IN),
      splitNumerator(splitNumerator_IN),
      volume(volume_IN),
      date(date_IN) {}

std::string Frame::toString() const {
  std::string line;
  appendFrameText(line, *this);
  return line;
}

// The numerator is passed as the split, so splitDenominator never appears in the text.
void appendFrameText(std::string& out, const Frame& frame) {
  appendPriceCacheColumns(out, frame, frame.splitNumerator);
}

// The columns are name, date, open, high, low, close, volume, dividend, split, three "0.0",
// adjclose and a last "0.0", fourteen in all. Each piece is copied into the stack buffer while p
// marks its end.
void appendPriceCacheColumns(std::string& out, const Frame& frame, std::optional<double> split) {
  // Everything after the name is written into one buffer and appended at once.
  char line[16 * MAX_NUMBER_LENGTH];
  char* p = line;
  const auto put = [&p](std::string_view text) { p = std::copy(text.begin(), text.end(), p); };
  put(",");
  p = writeIsoDate(p, frame.date);
  for (const double price : {frame.open, frame.high, frame.low, frame.close}) {
    put(",");
    p = writeExactNumber(p, price);
  }
  put(",");
  // The bound p + MAX_NUMBER_LENGTH gives the 64-bit volume the same room as any other number.
  p = std::to_chars(p, p + MAX_NUMBER_LENGTH, frame.volume).ptr;
  put(",");
  p = writeExactNumber(p, frame.dividend);
  put(",");
  if (split) {
    p = writeExactNumber(p, *split);
  } else {
    put("1.0");
  }
  put(",0.0,0.0,0.0,");
  p = writeExactNumber(p, frame.adjclose);
  put(",0.0");
  // The name goes into out first, then the rest of the buffer, so the name is the leading column.
  appendCsvField(out, frame.name);
  out.append(line, static_cast<std::size_t>(p - line));
}

}  // namespace velmora
