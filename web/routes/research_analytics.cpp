/*
 * Turns a symbol's cached price rows into the numeric series behind the research, watchlist and
 * symbol analytics answers. RowReader reads one symbol's cells as text and as numbers. Each reader
 * function skips rows whose close cell is null, so the series it fills stay the same length and
 * index-aligned. The answer builders then derive z-scores, ratios, returns, volatility, sparkline
 * samples and moving averages from those series and wrap them in Json.
 */
#include "web/routes/research_analytics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>

#include "math/filters.h"
#include "math/matrix.h"
#include "math/statistics.h"
#include "platform/text.h"

namespace velmora {
namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// Reads the cells of one symbol's rows.
class RowReader {
 public:
  explicit RowReader(const CachedSymbolRows& rows) : m_rows(rows) {}

  std::string_view text(std::size_t row, PriceCell cell) { return m_rows.cell(row, cell, m_room); }
  // A close cell holding exactly the text "null" marks a row without a price.
  bool hasClose(std::size_t row) { return text(row, PriceCell::Close) != "null"; }
  // White space around the number is skipped, as the price store reads the same row.
  double number(std::size_t row, PriceCell cell) { return parseDouble(trim(text(row, cell))); }

 private:
  const CachedSymbolRows& m_rows;
  // The same cell room is passed to every read made through this reader.
  CellRoom m_room;
};

}  // namespace

BaselineSeries readBaseline(const CachedPrices& allData, const std::string& symbol) {
  BaselineSeries baseline;
  const std::optional<CachedSymbolRows> rows = findCachedSymbol(allData, symbol);
  // An uncached symbol gives empty series rather than an error.
  if (!rows) {
    return baseline;
  }
  RowReader reader(*rows);
  for (std::size_t row = 0; row < rows->size(); ++row) {
    if (!reader.hasClose(row)) {
      continue;
    }
    baseline.open.push_back(reader.number(row, PriceCell::Open));
    baseline.high.push_back(reader.number(row, PriceCell::High));
    baseline.low.push_back(reader.number(row, PriceCell::Low));
    baseline.close.push_back(reader.number(row, PriceCell::Close));
    baseline.dates.emplace_back(reader.text(row, PriceCell::Date));
  }
  return baseline;
}

CloseSeries readCloses(const CachedSymbolRows& rows) {
  CloseSeries series;
  RowReader reader(rows);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (!reader.hasClose(row)) {
      continue;
    }
    series.closes.push_back(reader.number(row, PriceCell::Close));
    series.dates.emplace_back(reader.text(row, PriceCell::Date));
  }
  return series;
}

std::vector<double> getAlignedClose(const CachedPrices& allData, const std::string& sym,
                                    const std::vector<std::string>& masterDates) {
  const std::optional<CachedSymbolRows> rows = findCachedSymbol(allData, sym);
  if (!rows) {
    return {};
  }
  std::unordered_map<std::string, double> closeByDate;
  RowReader reader(*rows);
  for (std::size_t row = 0; row < rows->size(); ++row) {
    if (reader.hasClose(row)) {
      const double close = reader.number(row, PriceCell::Close);
      // A date that appears twice keeps the close of its last row.
      closeByDate[std::string(reader.text(row, PriceCell::Date))] = close;
    }
  }
  std::vector<double> aligned;
  aligned.reserve(masterDates.size());
  for (const std::string& date : masterDates) {
    const auto found = closeByDate.find(date);
    // A master date the symbol has no close for gets 0.0, so a cached symbol always yields
    // masterDates' length. An uncached symbol returns an empty vector instead.
    aligned.push_back(found == closeByDate.end() ? 0.0 : found->second);
  }
  return aligned;
}

std::vector<double> termStructureRatio(const std::vector<double>& sig1,
                                       const std::vector<double>& sig2) {
  // Series of different lengths give NaN for every entry over sig1's length rather than a partial
  // ratio.
  if (sig1.size() != sig2.size()) {
    return std::vector<double>(sig1.size(), NOT_A_NUMBER);
  }
  std::vector<double> ratio;
  ratio.reserve(sig1.size());
  for (std::size_t j = 0; j < sig1.size(); ++j) {
    // A non-positive denominator gives NaN for that day; otherwise 10 over 4 gives 2.5.
    ratio.push_back(sig2[j] > 0 ? sig1[j] / sig2[j] : NOT_A_NUMBER);
  }
  return ratio;
}

Json researchAnswer(const BaselineSeries& baseline, const std::string& sym2,
                    const std::vector<double>& sig1Closes, const std::string& sym3,
                    const std::vector<double>& sig2Closes) {
  const std::vector<double> zScore1 = compute_z_score(sig1Closes);
  const std::vector<double> zScore2 = compute_z_score(sig2Closes);
  const std::vector<double> ratio = termStructureRatio(sig1Closes, sig2Closes);
  return Json{
      {"ok", true},
      {"dates", baseline.dates},
      {"baseline",
       {{"open", baseline.open},
        {"high", baseline.high},
        {"low", baseline.low},
        {"close", baseline.close}}},
      {"signal1", {{"symbol", sym2}, {"close", sig1Closes}, {"z_score", zScore1}}},
      {"signal2", {{"symbol", sym3}, {"close", sig2Closes}, {"z_score", zScore2}}},
      {"signal3", {{"name", "Term Structure Ratio (" + sym2 + "/" + sym3 + ")"}, {"ratio", ratio}}},
  };
}

std::vector<std::size_t> sparklineIndices(std::size_t windowLength) {
  if (windowLength == 0) {
    return {};
  }
  // With L = LAST_POINT, adding L before dividing by 2L rounds halves up: a numerator of 2.5L
  // gives (5L + L) / 2L = 3. The first index is always 0 and the last w - 1, and indices repeat
  // when the window is shorter than SPARKLINE_POINTS.
  constexpr std::uint64_t LAST_POINT = SPARKLINE_POINTS - 1;
  std::vector<std::size_t> indices;
  indices.reserve(SPARKLINE_POINTS);
  for (std::uint64_t k = 0; k <= LAST_POINT; ++k) {
    // (w - 1) k / 24 rounded half away from zero, in exact integer arithmetic.
    const std::uint64_t numerator = (windowLength - 1) * k;
    indices.push_back(static_cast<std::size_t>((2 * numerator + LAST_POINT) / (2 * LAST_POINT)));
  }
  return indices;
}

Json watchlistItem(std::string_view symbol, const std::vector<double>& closes) {
  const std::size_t n = closes.size();
  // An empty close list gives price 0, a zero-length window and an empty series.
  const double last = n == 0 ? 0.0 : closes[n - 1];
  const std::size_t w = std::min(n, WATCHLIST_WINDOW);
  const std::size_t windowStart = n - w;

  double ann = 0.0;
  // ann is the change from the window's first close to its last, so 100 to 110 gives 0.1. It stays
  // 0 with fewer than two closes or a non-positive first close.
  if (w >= 2 && closes[windowStart] > 0) {
    ann = last / closes[windowStart] - 1;
  }

  double volatility = 0.0;
  // At least three closes are needed so that two or more returns feed the deviation. A return is
  // skipped when its previous close is not positive, and the deviation is scaled by the square
  // root of 252.
  if (w >= 3) {
    std::vector<double> returns;
    for (std::size_t t = windowStart + 1; t < n; ++t) {
      if (closes[t - 1] > 0) {
        returns.push_back(closes[t] / closes[t - 1] - 1);
      }
    }
    if (!returns.empty()) {
      volatility = compute_std(returns) * std::sqrt(252.0);
    }
  }

  Json series = Json::array();
  for (const std::size_t offset : sparklineIndices(w)) {
    series.push_back(closes[windowStart + offset]);
  }
  return Json{
      {"symbol", symbol}, {"price", last}, {"ann", ann}, {"std", volatility}, {"series", series}};
}

Json watchlistAnswer(const CachedPrices& allData, const TextList& symbols) {
  Json items = Json::array();
  for (const std::string_view symbol : symbols) {
    const std::optional<CachedSymbolRows> rows = findCachedSymbol(allData, symbol);
    // A symbol missing from the cache still gets an item, with zero price, ann and std and an
    // empty series, in the order of the symbol list.
    const std::vector<double> closes = rows ? readCloses(*rows).closes : std::vector<double>{};
    items.push_back(watchlistItem(symbol, closes));
  }
  return items;
}

std::vector<double> backFilledMovingAverage(const std::vector<double>& closes, int window) {
  return toDouble_v(backfilledSMA(Matrix(closes), window));
}

Json symbolAnalyticsAnswer(const std::string& symbol, const CachedSymbolRows& rows) {
  const CloseSeries series = readCloses(rows);
  Json answer{
      {"symbol", symbol}, {"data", cachedSymbolJson(symbol, rows)}, {"dates", series.dates}};
  // The three windows give the members sma_20, sma_50 and sma_200, each built from the closes of
  // the non-null rows and aligned with dates.
  for (const int window : {20, 50, 200}) {
    answer["sma_" + std::to_string(window)] = backFilledMovingAverage(series.closes, window);
  }
  return answer;
}

}  // namespace velmora
