#include "platform/frame.h"

#include <charconv>
#include <utility>

#include "platform/text.h"

namespace velmora {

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

void appendFrameText(std::string& out, const Frame& frame) {
  std::string split;
  appendNumber(split, frame.splitNumerator);
  appendPriceCacheColumns(out, frame, split);
}

void appendPriceCacheColumns(std::string& out, const Frame& frame, std::string_view splitColumn) {
  out += frame.name;
  out.push_back(',');
  appendIsoDate(out, frame.date);
  for (const double price : {frame.open, frame.high, frame.low, frame.close}) {
    out.push_back(',');
    appendNumber(out, price);
  }
  out.push_back(',');
  char volume[24];
  out.append(volume, std::to_chars(volume, volume + sizeof volume, frame.volume).ptr);
  out.push_back(',');
  appendNumber(out, frame.dividend);
  out.push_back(',');
  out += splitColumn;
  out += ",0.0,0.0,0.0,";
  appendNumber(out, frame.adjclose);
  out += ",0.0";
}

}  // namespace velmora
