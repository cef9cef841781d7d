/*
 * Keeps the bars of each symbol read from price cache text. MergeCSV loads the first text as it
 * stands. Each later text goes through MergeInto, which averages bars whose symbol and date are
 * already held and adds the rest. Each symbol's bars are then sorted by date, and FinalCSV writes
 * everything back. MergeInto builds a symbol's date index only when that symbol is first matched
 * in a text, and drops the indexes when it returns.
 */
#include "platform/data_merger.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "platform/common.h"
#include "platform/csv_reader.h"
#include "platform/dates.h"
#include "platform/text.h"

namespace velmora {

namespace {

// Moves the symbol out of the row; next() clears every field before it refills the row, so the row
// can be used again.
Frame frameFromRow(PriceRow& row) {
  const Date date = readDateAtFixedPositions(row.date);
  const double open = parseDouble(row.open);
  const double high = parseDouble(row.high);
  const double low = parseDouble(row.low);
  const double close = parseDouble(row.close);
  const double adjclose = parseDouble(row.adjclose);
  const std::int64_t volume = parseInt64(row.volume);
  const double dividend = parseDouble(row.dividend);
  const double split = parseDouble(row.split);
  return Frame(std::move(row.symbol), date, open, high, low, close, adjclose, volume, dividend,
               split, 1.0);
}

bool averagesAdjustedValues(std::string_view pipelineName) {
  return pipelineName == "yahoo" || pipelineName == "yahoo_manual";
}

// Days since 1970-01-01, used as the date key; e.g. 1970-01-02 gives 1.
std::int32_t dayNumber(Date date) {
  return std::chrono::sys_days{date}.time_since_epoch().count();
}

// The position of the first bar of each date in one symbol's list, in list order.
using DateIndex = std::unordered_map<std::int32_t, std::size_t>;

// emplace keeps the first position of a repeated date, so a later duplicate bar in the list is
// never the merge target.
DateIndex indexByDate(const std::vector<Frame>& frames) {
  DateIndex index;
  index.reserve(frames.size() * 2);
  for (std::size_t position = 0; position < frames.size(); ++position) {
    index.emplace(dayNumber(frames[position].date), position);
  }
  return index;
}

}  // namespace

std::pair<std::string, std::string> DataMerger::MergeCSV(std::string_view newCsv,
                                                         std::string_view pipelineName_IN) {
  std::string log;
  if (m_framesBySymbol.empty()) {
    LoadFirst(newCsv);
  } else {
    log = MergeInto(newCsv, pipelineName_IN);
  }
  // The sort is stable, so bars of the same date keep their list order, and LoadFirst can leave
  // such pairs.
  for (auto& [symbol, frames] : m_framesBySymbol) {
    std::stable_sort(frames.begin(), frames.end(),
                     [](const Frame& a, const Frame& b) { return a.date < b.date; });
  }
  return {FinalCSV(), std::move(log)};
}

void DataMerger::LoadFirst(std::string_view newCsv) {
  CsvReader<PriceRow> reader(newCsv);
  PriceRow row;
  std::vector<Frame>* frames = nullptr;
  while (reader.next(row)) {
    Frame frame = frameFromRow(row);
    // The map is looked up only when the symbol changes from the previous row, so rows grouped by
    // symbol cost one lookup per symbol. A symbol that comes back later still reaches its own
    // list.
    if (frames == nullptr || frames->back().name != frame.name) {
      frames = &m_framesBySymbol[frame.name];
    }
    frames->push_back(std::move(frame));
  }
}

std::string DataMerger::MergeInto(std::string_view newCsv, std::string_view pipelineName_IN) {
  std::string log;
  // Keyed by list address: std::map nodes keep their addresses when other symbols are inserted, so
  // these pointers stay valid for the whole loop.
  std::unordered_map<std::vector<Frame>*, DateIndex> indexes;
  CsvReader<PriceRow> reader(newCsv);
  PriceRow row;
  while (reader.next(row)) {
    Frame frame = frameFromRow(row);
    auto held = m_framesBySymbol.find(frame.name);
    if (held == m_framesBySymbol.end()) {
      m_framesBySymbol[frame.name].push_back(std::move(frame));
      continue;
    }
    std::vector<Frame>& frames = held->second;
    auto index = indexes.find(&frames);
    if (index == indexes.end()) {
      index = indexes.emplace(&frames, indexByDate(frames)).first;
    }
    // Claims the date for the position the bar would take if appended. When the date is already
    // held, nothing is inserted and position points to the held bar.
    const auto [position, added] = index->second.emplace(dayNumber(frame.date), frames.size());
    if (added) {
      frames.push_back(std::move(frame));
      continue;
    }
    Frame& target = frames[position->second];
    target = MergeFrame(target, frame, pipelineName_IN);
    if (!log.empty()) {
      log.push_back('\n');
    }
    log += target.name;
    log.push_back(',');
    log += toBasicIsoString(target.date);
  }
  return log;
}

Frame DataMerger::MergeFrame(const Frame& a, const Frame& b, std::string_view pipelineName) {
  Frame merged = a;
  // The midpoint is (a + b) / 2 wherever that sum is finite, and never overflows.
  merged.open = std::midpoint(a.open, b.open);
  merged.high = std::midpoint(a.high, b.high);
  merged.low = std::midpoint(a.low, b.low);
  merged.close = std::midpoint(a.close, b.close);
  // Widened so that the sum of two large volumes cannot overflow.
  merged.volume = static_cast<std::int64_t>((static_cast<__int128>(a.volume) + b.volume) / 2);
  // For other sources, adjclose and dividend keep a's values, as do split and the remaining
  // fields.
  if (averagesAdjustedValues(pipelineName)) {
    merged.adjclose = std::midpoint(a.adjclose, b.adjclose);
    merged.dividend = std::midpoint(a.dividend, b.dividend);
  }
  return merged;
}

std::string DataMerger::FinalCSV() const {
  // Reserved up front: growing a text of many megabytes step by step costs more than writing it.
  std::size_t frameCount = 0;
  for (const auto& [symbol, frames] : m_framesBySymbol) {
    frameCount += frames.size();
  }
  std::string text;
  text.reserve(frameCount * 112);
  for (const auto& [symbol, frames] : m_framesBySymbol) {
    for (const Frame& frame : frames) {
      appendFrameText(text, frame);
      text.push_back('\n');
    }
  }
  return text;
}

}  // namespace velmora
