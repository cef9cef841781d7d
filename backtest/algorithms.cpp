#include "backtest/algorithms.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <span>

#include "math/optimization.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "platform/stopwatch.h"
#include "platform/text.h"

namespace velmora {
namespace {

std::size_t combineHash(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Closing prices handed to the score function at each rebalance.
constexpr int SCORE_WINDOW = 250;
// Share of the equity invested by the buy-and-hold and fixed-list score runs.
constexpr double INVESTED_SHARE = 0.98;

void advanceTo(Engine& engine, Date date) {
  while (engine.CurrentDate() < date) {
    engine.IncrementDate();
  }
}

std::string timingText(const Stopwatch& stopwatch) {
  return formatMilliseconds(stopwatch.elapsedMicroseconds()) + " ms";
}

// The cells of a matrix row by row.
std::vector<double> flatValues(const Matrix& matrix) {
  std::vector<double> values;
  const auto rows = static_cast<std::uint64_t>(std::max(matrix.Rows(), 0));
  const auto columns = static_cast<std::uint64_t>(std::max(matrix.Columns(), 0));
  values.reserve(rows * columns);
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < columns; ++c) {
      values.push_back(matrix(r, c));
    }
  }
  return values;
}

// The day counter of the score-based runs; an interval of 0 rebalances every day.
std::int32_t nextTradeDayCounter(std::int32_t counter, std::int32_t interval) {
  if (interval == 0) {
    return 0;
  }
  return (counter + 1) % interval;
}

// NaN scores rank last, so the ordering stays a strict weak one.
bool scoresBefore(double a, double b) {
  if (std::isnan(a)) {
    return false;
  }
  if (std::isnan(b)) {
    return true;
  }
  return a > b;
}

// A ranked symbol by its place in the scored list.
struct RankedPlace {
  std::size_t place = 0;
  double score = 0.0;
};

// The scored symbols other than the risk-free one, highest score first.
std::vector<RankedPlace> rankUniverse(const std::vector<std::string>& universe,
                                      const std::vector<double>& scores,
                                      const std::string& risk_free_symbol) {
  std::vector<RankedPlace> ranked;
  const std::size_t count = std::min(universe.size(), scores.size());
  ranked.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (universe[i] != risk_free_symbol) {
      ranked.push_back({i, scores[i]});
    }
  }
  std::sort(ranked.begin(), ranked.end(), [](const RankedPlace& a, const RankedPlace& b) {
    return scoresBefore(a.score, b.score);
  });
  return ranked;
}

std::size_t topCount(const std::vector<RankedPlace>& ranked, std::int32_t top_n_assets) {
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(top_n_assets, 0, static_cast<std::int64_t>(ranked.size())));
}

// The symbols of a list that have a close today an order can fill at, with those closes and their
// places in the list.
struct PricedToday {
  std::vector<std::string> symbols;
  std::vector<double> closes;
  std::vector<std::size_t> positions;
};

bool hasCloseToday(const Engine& engine, const std::string& symbol, double& close) {
  close = engine.GetPrice(symbol, engine.CurrentDate(), price_column::CLOSE, PriceMode::Exact);
  return engine.ValidateSymbolDataIntegrity(symbol, close, PriceMode::Exact) == Engine_t::Success;
}

PricedToday pricedToday(const Engine& engine, const std::vector<std::string>& symbols) {
  PricedToday priced;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    double close = 0;
    if (hasCloseToday(engine, symbols[i], close)) {
      priced.symbols.push_back(symbols[i]);
      priced.closes.push_back(close);
      priced.positions.push_back(i);
    }
  }
  return priced;
}

// The days of a symbol's first and last row as numbers YYYYMMDD; a symbol the store does not
// know is never listed, a bound that is no ISO date leaves that side open.
struct Listing {
  bool known = false;
  std::int64_t firstRow = 0;
  std::int64_t lastRow = 0;
};

std::int64_t dayNumber(Date date) {
  return std::int64_t{static_cast<int>(date.year())} * 10000 +
         static_cast<unsigned>(date.month()) * 100 + static_cast<unsigned>(date.day());
}

Listing listingOf(const Engine& engine, const std::string& symbol) {
  const std::optional<MetaData> meta = engine.FindMetaData(symbol);
  if (!meta) {
    return {};
  }
  const std::optional<std::uint32_t> first = isoDigitsKey(meta->beginDate);
  const std::optional<std::uint32_t> last = isoDigitsKey(meta->endDate);
  return {true, first ? std::int64_t{*first} : std::numeric_limits<std::int64_t>::min(),
          last ? std::int64_t{*last} : std::numeric_limits<std::int64_t>::max()};
}

std::vector<Listing> listingsOf(const Engine& engine, const std::vector<std::string>& symbols) {
  std::vector<Listing> listings;
  listings.reserve(symbols.size());
  for (const std::string& symbol : symbols) {
    listings.push_back(listingOf(engine, symbol));
  }
  return listings;
}

bool isListedOn(const Listing& listing, std::int64_t day) {
  return listing.known && listing.firstRow <= day && day <= listing.lastRow;
}

bool hasEndedBy(const Listing& listing, std::int64_t day) {
  return listing.known && day > listing.lastRow;
}

std::size_t listedCount(const std::vector<Listing>& listings, Date today) {
  const std::int64_t day = dayNumber(today);
  return static_cast<std::size_t>(
      std::count_if(listings.begin(), listings.end(),
                    [day](const Listing& listing) { return isListedOn(listing, day); }));
}

// A rebalance runs only on a day on which at least half of the listed symbols have their own
// close: a weekend or a holiday with a few rows is no trading day.
bool isTradingDay(std::size_t withClose, std::size_t listed) {
  return withClose > 0 && 2 * withClose >= listed;
}

// The symbols held, in ledger order, split by whether they have a close today.
struct Holdings {
  std::vector<std::string> priced;
  std::vector<std::string> unpriced;
};

Holdings holdings(const Engine& engine) {
  Holdings held;
  const Buffer& ledger = engine.GetBuffer();
  for (std::uint64_t row = 0; row < ledger.Names().size(); ++row) {
    const std::string& name = ledger.Names()[row];
    if (isAccountEntity(name) || !(ledger.Value(row, ledger.Epoch() - 1) > 0)) {
      continue;
    }
    double close = 0;
    (hasCloseToday(engine, name, close) ? held.priced : held.unpriced).push_back(name);
  }
  return held;
}

// What a rebalance can spend once its sales are done: the cash and the holdings with a close
// today at that close, added in the order the sales add them, so it is the cash they leave.
// The dividends never reach the cash; the holdings without a close stay held.
double spendableEquity(const Engine& engine) {
  double spendable = engine.GetBuffer().Level("Cash");
  for (const std::string& symbol : holdings(engine).priced) {
    double close = 0;
    hasCloseToday(engine, symbol, close);
    spendable += close * engine.GetBuffer().Level(symbol);
  }
  return spendable;
}

// Orders worth less than this share of the equity are rounding residues, not orders.
constexpr double LEAST_ORDER_SHARE = 1e-9;

// Buys the units of each symbol at its close today, leaving out orders worth less than a
// residue of the equity (none below 0) and those whose units are no number.
void placeBuys(Engine& engine, const std::vector<std::string>& symbols,
               const std::vector<double>& units, const std::vector<double>& closes) {
  const double least = LEAST_ORDER_SHARE *
                       std::max(engine.GetEquity(engine.CurrentDate(), price_column::CLOSE), 0.0);
  const std::string date = toIsoString(engine.CurrentDate());
  std::vector<std::string> placed;
  std::vector<double> quantities;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    checkIndex(i, units.size());
    checkIndex(i, closes.size());
    if (!std::isfinite(units[i])) {
      logLine("[ALGORITHMS] Order left out, its units are no number: Date=" + date + " Asset=" +
              symbols[i] + " Qty=" + formatNumber(units[i]) + " Price=" + formatNumber(closes[i]));
      continue;
    }
    const double cost = units[i] * closes[i];
    if (cost > 0 && cost >= least) {
      placed.push_back(symbols[i]);
      quantities.push_back(units[i]);
    }
  }
  engine.ProcessOrders(placed, quantities, PriceMode::Exact, Logger_t::off);
}

// Sells every holding that has a close today; the others stay held.
void sellPricedHoldings(Engine& engine) {
  for (const std::string& symbol : holdings(engine).priced) {
    engine.PositionExit(symbol, engine.GetBuffer().Level(symbol), Logger_t::on);
  }
}

// Sells every holding whose rows have ended at its last usable close (a delisting).
void sellEndedHoldings(Engine& engine) {
  const std::int64_t today = dayNumber(engine.CurrentDate());
  for (const std::string& symbol : holdings(engine).unpriced) {
    if (hasEndedBy(listingOf(engine, symbol), today)) {
      engine.DelistingExit(symbol, engine.GetBuffer().Level(symbol), Logger_t::on);
    }
  }
}

void placeScheduleRow(Engine& engine, const std::vector<std::string>& names,
                      const std::vector<double>& quantities) {
  for (std::size_t j = 0; j < quantities.size(); ++j) {
    checkIndex(j, names.size());
    const double quantity = quantities[j];
    const std::string& name = names[j];
    if (name == "CASH") {
      engine.Fund(quantity);
    } else if (quantity > 0) {
      engine.PositionEntry(name, quantity, PriceMode::Exact, Logger_t::on);
    } else {
      engine.PositionExit(name, -quantity, Logger_t::on);
    }
  }
}

// How much each weight grows once the weights of the symbols whose rows have ended are shared
// among the others in proportion to theirs; 1 while none has ended.
double endedWeightShare(const Matrix& asset_ratios, const std::vector<Listing>& listings,
                        Date today) {
  const std::int64_t day = dayNumber(today);
  double ended = 0.0;
  double total = 0.0;
  bool anyEnded = false;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    anyEnded = anyEnded || hasEndedBy(listings[i], day);
  }
  if (!anyEnded) {
    return 1.0;
  }
  for (std::size_t i = 0; i < listings.size(); ++i) {
    const double weight = asset_ratios(0, i);
    total += weight;
    ended += hasEndedBy(listings[i], day) ? weight : 0.0;
  }
  const double share = total / (total - ended);
  return std::isfinite(share) && share > 0 ? share : 1.0;
}

// Buys the priced symbols of the list in their fixed weights of `equity` at today's closes; the
// weights of the symbols whose rows have ended go to the others.
void buyFixedWeights(Engine& engine, const PricedToday& priced, const Matrix& asset_ratios,
                     const std::vector<Listing>& listings, double equity) {
  const double share = endedWeightShare(asset_ratios, listings, engine.CurrentDate());
  std::vector<double> weights;
  weights.reserve(priced.positions.size());
  for (const std::size_t position : priced.positions) {
    weights.push_back(asset_ratios(0, position) * share);
  }
  placeBuys(engine, priced.symbols, AllocationUnits(weights, priced.closes, equity), priced.closes);
}

// A ranked run's symbols: the universe's, then the risk-free symbol, without copying them.
class RunSymbols {
 public:
  RunSymbols(const std::vector<std::string>& universe, const std::string& riskFree)
      : m_universe(universe), m_riskFree(riskFree) {}

  std::size_t size() const { return m_universe.size() + 1; }
  const std::string& operator[](std::size_t s) const {
    return s < m_universe.size() ? m_universe[s] : m_riskFree;
  }

 private:
  const std::vector<std::string>& m_universe;
  const std::string& m_riskFree;
};

// The places among the first `count` symbols where each of them first stands, in order.
std::vector<std::uint32_t> firstPlaces(const RunSymbols& symbols, std::size_t count) {
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int byName = symbols[a].compare(symbols[b]);
    return byName < 0 || (byName == 0 && a < b);
  });
  std::size_t kept = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k == 0 || symbols[order[k]] != symbols[order[kept - 1]]) {
      order[kept++] = order[k];
    }
  }
  order.resize(kept);
  std::sort(order.begin(), order.end());
  return order;
}

// The scores of the latest rebalance, shown on every day until the next one.
struct ActiveScores {
  SharedList<std::string> assets;
  SharedList<double> scores;
};

std::vector<std::span<const double>> windowsOf(const std::vector<std::vector<double>>& batch) {
  return {batch.begin(), batch.end()};
}

// Sells what has a close today and buys the score-based units of `assets` from position
// `firstBought` on (all with a close today) for `share` of what the account can spend, scored on
// their windows of closes; the weight of an asset before `firstBought` stays in cash. The scores
// of `assets` come back.
std::vector<double> tradeScoredUnits(Engine& engine, const std::vector<std::string>& assets,
                                     const std::vector<std::span<const double>>& windows,
                                     const QUORLParams& params, double share,
                                     std::size_t firstBought) {
  const double equity = spendableEquity(engine);
  QuorlUnits result = CalculateQuorlWindowUnits(assets, windows, params, equity * share);
  std::vector<double> closes;
  closes.reserve(windows.size());
  for (const std::span<const double> window : windows) {
    checkIndex(0, window.size());
    closes.push_back(window.back());
  }
  sellPricedHoldings(engine);
  const auto skipped = static_cast<std::ptrdiff_t>(firstBought);
  placeBuys(engine, {assets.begin() + skipped, assets.end()},
            {result.units.begin() + skipped, result.units.end()},
            {closes.begin() + skipped, closes.end()});
  return std::move(result.scores);
}

// Most days a ranked run's table of closes, or of fillable days, spans.
constexpr std::size_t CLOSE_TABLE_DAYS = 2048;
// Closes at or above this are too large for a window's plain sum.
constexpr double LARGEST_PLAIN_CLOSE = 1e300;
// Days of a score window before its last.
constexpr std::size_t SCORE_HISTORY = SCORE_WINDOW - 1;
// Days a close table spans at least: each read serves the rebalances of its last half.
constexpr std::size_t LEAST_TABLE_DAYS = 2 * SCORE_HISTORY + 1;
// Bits of the table of fillable days per close held.
constexpr std::size_t FILLABLE_BITS_PER_CLOSE = 64;

bool isPlainClose(double close) {
  return close > 0.0 && close < LARGEST_PLAIN_CLOSE;
}

// The closes of a ranked run's symbols over a span of days, read once: day k is `first` + k.
// Per symbol, the last known close of each day, whether the day's own close can fill an order
// and the last day up to each whose last known close is not plain (finite, above 0 and below
// 1e300), -1 for none. Symbol s's day k is cell s x `days` + k; a table read again over another
// span keeps its room.
struct CloseTable {
  std::chrono::sys_days first;
  std::size_t days = 0;
  std::vector<double> lastKnown;
  std::vector<char> fillable;
  std::vector<std::int32_t> lastIrregular;
  // One symbol's closes of the days themselves while the table is read.
  std::vector<double> exactRoom;

  std::size_t cell(std::size_t s, std::size_t k) const { return s * days + k; }
  bool fillableAt(std::size_t s, std::size_t k) const { return fillable[cell(s, k)] != 0; }
};

void readCloseTable(const Engine& engine, const RunSymbols& symbols, std::chrono::sys_days first,
                    std::size_t days, CloseTable& table) {
  table.first = first;
  table.days = days;
  const std::size_t cells = symbols.size() * days;
  table.lastKnown.resize(cells);
  table.fillable.resize(cells);
  table.lastIrregular.resize(cells);
  table.exactRoom.resize(days);
  for (std::size_t s = 0; s < symbols.size(); ++s) {
    const std::size_t from = table.cell(s, 0);
    const std::span<double> lastKnown(table.lastKnown.data() + from, days);
    engine.GetDailyCloses(symbols[s], Date{first}, {table.exactRoom, lastKnown});
    const bool known = engine.FindMetaData(symbols[s]).has_value();
    char* const fillable = table.fillable.data() + from;
    std::int32_t* const lastIrregular = table.lastIrregular.data() + from;
    std::int32_t irregular = -1;
    for (std::size_t k = 0; k < days; ++k) {
      fillable[k] = known && isFillablePrice(table.exactRoom[k]) ? 1 : 0;
      if (!isPlainClose(lastKnown[k])) {
        irregular = static_cast<std::int32_t>(k);
      }
      lastIrregular[k] = irregular;
    }
  }
}

// The score window of symbol `s` ending on day `k`, as the batch of last closes gives it: the
// table's own closes when all are plain, else filled into `room`.
std::span<const double> windowAt(const CloseTable& table, std::size_t s, std::size_t k,
                                 std::vector<double>& room) {
  const std::size_t from = k - SCORE_HISTORY;
  const double* const closes = table.lastKnown.data() + table.cell(s, 0);
  if (table.lastIrregular[table.cell(s, k)] < static_cast<std::int64_t>(from)) {
    return {closes + from, static_cast<std::size_t>(SCORE_WINDOW)};
  }
  room.assign(closes + from, closes + k + 1);
  fillWindowCloses(room);
  return room;
}

// Whether each of a ranked run's symbols has a close that can fill an order on each day of a
// span: day k is `first` + k, a bit per symbol, day after day.
struct FillableDays {
  std::chrono::sys_days first;
  std::size_t days = 0;
  std::size_t words = 0;  // a day's words
  std::vector<std::uint64_t> bits;
  std::vector<double> exactRoom;
  std::vector<double> lastKnownRoom;

  bool at(std::size_t s, std::size_t k) const {
    return ((bits[k * words + s / 64] >> (s % 64)) & 1) != 0;
  }
};

// A symbol listed on none of the days has no close on any: it is not read.
void readFillableDays(const Engine& engine, const RunSymbols& symbols,
                      const std::vector<Listing>& listings, std::chrono::sys_days first,
                      std::size_t days, FillableDays& table) {
  table.first = first;
  table.days = days;
  table.words = (symbols.size() + 63) / 64;
  table.bits.assign(days * table.words, 0);
  table.exactRoom.resize(days);
  table.lastKnownRoom.resize(days);
  const std::int64_t firstDay = dayNumber(Date{first});
  const std::int64_t lastDay = dayNumber(Date{first + std::chrono::days{days - 1}});
  for (std::size_t s = 0; s < symbols.size(); ++s) {
    const Listing& listing = listings[s];
    if (!listing.known || listing.lastRow < firstDay || listing.firstRow > lastDay) {
      continue;
    }
    engine.ScanDailyCloses(symbols[s], Date{first}, {table.exactRoom, table.lastKnownRoom});
    for (std::size_t k = 0; k < days; ++k) {
      if (isFillablePrice(table.exactRoom[k])) {
        table.bits[k * table.words + s / 64] |= std::uint64_t{1} << (s % 64);
      }
    }
  }
}

// Where a ranked run takes its symbols' closes from on the day it stands on. While a table of
// every symbol's closes over LEAST_TABLE_DAYS fits in the closes it may hold, from such a table,
// read again as the run passes its end. Past that, from a table of which symbols can fill on
// each day, and each window it asks for is read when asked for, without keeping the prices of
// the symbols it only scans; its scores are then worked out some windows at a time. Either way
// the closes, windows and scores are the same.
class RankedCloses {
 public:
  RankedCloses(const Engine& engine, const RunSymbols& symbols,
               const std::vector<Listing>& listings, Date end, std::size_t heldCloses)
      : m_engine(engine),
        m_symbols(symbols),
        m_listings(listings),
        m_end(end),
        m_heldCloses(std::max<std::size_t>(heldCloses, 1)),
        m_tabled(m_heldCloses / std::max<std::size_t>(symbols.size(), 1) >= LEAST_TABLE_DAYS) {}

  // Stands on `today`, reading what the day needs when it is not held.
  void moveTo(Date today) {
    m_today = today;
    if (m_tabled) {
      m_day = dayInTable(today);
      if (!m_day) {
        readTableFrom(today);
        m_day = dayInTable(today);
      }
      return;
    }
    const std::int64_t k = (std::chrono::sys_days{today} - m_fillable.first).count();
    if (m_fillable.days == 0 || k < 0 || k >= static_cast<std::int64_t>(m_fillable.days)) {
      readFillableFrom(today);
      m_day = 0;
    } else {
      m_day = static_cast<std::size_t>(k);
    }
  }

  // Whether symbol `s` has a close today that can fill an order.
  bool fillable(std::size_t s) const {
    return m_tabled ? m_table.fillableAt(s, *m_day) : m_fillable.at(s, *m_day);
  }

  // Symbol `s`'s score window ending today, held by the table or written into `room`.
  std::span<const double> window(std::size_t s, std::vector<double>& room) const {
    if (m_tabled) {
      return windowAt(m_table, s, *m_day, room);
    }
    room.resize(SCORE_WINDOW);
    m_exactRoom.resize(SCORE_WINDOW);
    const auto from = std::chrono::sys_days{m_today} - std::chrono::days{SCORE_HISTORY};
    m_engine.ScanDailyCloses(m_symbols[s], Date{from}, {m_exactRoom, room});
    if (!std::all_of(room.begin(), room.end(), isPlainClose)) {
      fillWindowCloses(room);
    }
    return room;
  }

  // How many windows are scored together.
  std::size_t scoredTogether() const {
    return m_tabled ? m_symbols.size() : std::max<std::size_t>(m_heldCloses / SCORE_WINDOW, 1);
  }

 private:
  // Today's place in the table, when its whole score window is in it.
  std::optional<std::size_t> dayInTable(Date today) const {
    const std::int64_t k = (std::chrono::sys_days{today} - m_table.first).count();
    if (k < static_cast<std::int64_t>(SCORE_HISTORY) ||
        k >= static_cast<std::int64_t>(m_table.days)) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(k);
  }

  // Days from `today` up to the run's end, at least one.
  std::size_t daysLeft(Date today) const {
    return static_cast<std::size_t>(std::max<std::int64_t>(
        (std::chrono::sys_days{m_end} - std::chrono::sys_days{today}).count(), 1));
  }

  // The closes for the score windows of the days from `today` up to the run's end, as many as
  // fit in the table.
  void readTableFrom(Date today) {
    const std::size_t most =
        std::min(m_heldCloses / std::max<std::size_t>(m_symbols.size(), 1), CLOSE_TABLE_DAYS);
    readCloseTable(m_engine, m_symbols,
                   std::chrono::sys_days{today} - std::chrono::days{SCORE_HISTORY},
                   std::min(daysLeft(today) + SCORE_HISTORY, most), m_table);
  }

  void readFillableFrom(Date today) {
    const std::size_t most = std::clamp<std::size_t>(
        m_heldCloses * FILLABLE_BITS_PER_CLOSE / std::max<std::size_t>(m_symbols.size(), 1), 1,
        CLOSE_TABLE_DAYS);
    readFillableDays(m_engine, m_symbols, m_listings, std::chrono::sys_days{today},
                     std::min(daysLeft(today), most), m_fillable);
  }

  const Engine& m_engine;
  const RunSymbols& m_symbols;
  const std::vector<Listing>& m_listings;
  Date m_end;
  std::size_t m_heldCloses;
  bool m_tabled;
  Date m_today{};
  std::optional<std::size_t> m_day;
  CloseTable m_table;
  FillableDays m_fillable;
  mutable std::vector<double> m_exactRoom;
};

// The universe positions with a close today, in universe order.
std::vector<std::size_t> pricedPositions(const RankedCloses& closes, std::size_t universeSize) {
  std::vector<std::size_t> positions;
  for (std::size_t s = 0; s < universeSize; ++s) {
    if (closes.fillable(s)) {
      positions.push_back(s);
    }
  }
  return positions;
}

// The scores of the universe symbols at `priced` positions. The universe's first symbol alone
// takes the risk-free score: without a close of its own none of the others takes it. Scored
// some at a time, each group after the first behind that first window again, whose score is
// dropped: a symbol's score comes from its own window alone.
std::vector<double> universeScores(const RankedCloses& closes,
                                   const std::vector<std::string>& universe,
                                   const std::vector<std::size_t>& priced,
                                   const QUORLParams& params) {
  std::vector<double> scores;
  if (priced.empty()) {
    return scores;
  }
  scores.reserve(priced.size());
  const bool firstAbsent = priced.front() != 0;
  std::vector<double> firstRoom;
  std::vector<double> firstWindow;
  if (firstAbsent) {
    const std::span<const double> window = closes.window(0, firstRoom);
    firstWindow.assign(window.begin(), window.end());
  }
  const std::size_t together = closes.scoredTogether();
  std::vector<std::vector<double>> rooms(std::min(together, priced.size()));
  std::vector<std::string> names;
  std::vector<std::span<const double>> windows;
  for (std::size_t next = 0; next < priced.size();) {
    const bool behindFirst = firstAbsent || next > 0;
    names.clear();
    windows.clear();
    if (behindFirst) {
      names.emplace_back();
      windows.emplace_back(firstWindow);
    }
    const std::size_t count = std::min(together, priced.size() - next);
    for (std::size_t i = 0; i < count; ++i) {
      names.push_back(universe[priced[next + i]]);
      windows.push_back(closes.window(priced[next + i], rooms[i]));
    }
    const std::vector<double> some = CalculateQuorlWindowScores(names, windows, params);
    scores.insert(scores.end(), some.begin() + (behindFirst ? 1 : 0), some.end());
    if (!behindFirst && next + count < priced.size()) {
      firstWindow.assign(windows.front().begin(), windows.front().end());
    }
    next += count;
  }
  return scores;
}

// One rebalance of the ranked run over the universe symbols with a close today (`priced`): the
// risk-free symbol, when there is one, and the best-scored of the others. Without a close the
// risk-free symbol keeps its score and its weight stays in cash. Returns the universe's scores.
std::vector<double> rankAndTrade(Engine& engine, const RankedCloses& closes,
                                 const std::vector<std::string>& universe,
                                 const std::vector<std::size_t>& priced,
                                 const std::vector<std::string>& pricedSymbols,
                                 const std::string& risk_free_symbol, const QUORLParams& params,
                                 std::int32_t top_n_assets) {
  std::vector<double> scores = universeScores(closes, universe, priced, params);
  const std::vector<RankedPlace> ranked = rankUniverse(pricedSymbols, scores, risk_free_symbol);
  const std::size_t top = topCount(ranked, top_n_assets);
  std::vector<std::string> selected;
  std::vector<std::span<const double>> windows;
  std::vector<std::vector<double>> rooms(top + 1);
  std::size_t firstBought = 0;
  if (!risk_free_symbol.empty()) {
    const std::size_t riskFree = universe.size();
    selected.push_back(risk_free_symbol);
    windows.push_back(closes.window(riskFree, rooms[top]));
    firstBought = closes.fillable(riskFree) ? 0 : 1;
  }
  for (std::size_t i = 0; i < top; ++i) {
    selected.push_back(pricedSymbols[ranked[i].place]);
    windows.push_back(closes.window(priced[ranked[i].place], rooms[i]));
  }
  if (selected.size() == firstBought) {
    sellPricedHoldings(engine);
  } else {
    tradeScoredUnits(engine, selected, windows, params, 1.0, firstBought);
  }
  return scores;
}

}  // namespace

void Discretionary(Engine& engine_IN, double initial_deposit_IN, Date start_date_IN,
                   Date end_date_IN, const std::vector<std::vector<std::string>>& asset_names_IN,
                   const std::vector<Matrix>& asset_ratios_IN,
                   const std::vector<Date>& asset_dates_IN, const std::string& scheduleType_IN) {
  const Stopwatch stopwatch;
  logLine("[ALGORITHMS: Discretionary] entry. ");
  engine_IN.Refresh(initial_deposit_IN, start_date_IN);
  for (std::size_t i = 0; i < asset_dates_IN.size(); ++i) {
    advanceTo(engine_IN, asset_dates_IN[i]);
    if (scheduleType_IN != "units") {
      continue;
    }
    checkIndex(i, asset_names_IN.size());
    checkIndex(i, asset_ratios_IN.size());
    placeScheduleRow(engine_IN, asset_names_IN[i], flatValues(asset_ratios_IN[i]));
  }
  advanceTo(engine_IN, end_date_IN);
  logLine("[ALGORITHMS: Discretionary] Finish Timing: " + timingText(stopwatch));
  logLine("");
}

void BuyAndHold(Engine& engine_IN, double initial_deposit_IN, Date start_date_IN, Date end_date_IN,
                const std::vector<std::string>& asset_names_IN, const Matrix& /*asset_ratios_IN*/) {
  engine_IN.Refresh(initial_deposit_IN, start_date_IN);
  logLine("[ALGORITHMS: BuyAndHold] entry. ");
  checkIndex(0, asset_names_IN.size());
  // The buy waits for the first day with the symbol's own close, and fills at it.
  double close = 0;
  while (!hasCloseToday(engine_IN, asset_names_IN[0], close) &&
         engine_IN.CurrentDate() < end_date_IN) {
    engine_IN.IncrementDate();
  }
  if (isFillablePrice(close)) {
    const std::vector<double> units{initial_deposit_IN * INVESTED_SHARE / close};
    engine_IN.ProcessOrders(asset_names_IN, units, PriceMode::Exact, Logger_t::off);
  }
  advanceTo(engine_IN, end_date_IN);
  logLine("[ALGORITHMS: BuyAndHold] exit. ");
}

std::vector<QuorlScoreSnapshot> Quorl(Engine& engine_IN, double initial_deposit_IN,
                                      Date start_date_IN, Date end_date_IN,
                                      const std::vector<std::string>& asset_names_IN,
                                      const QUORLParams& quorl_params_IN,
                                      std::int32_t rebalance_day_IN) {
  logLine("[ALGORITHMS: QUORL] entry. ");
  const Stopwatch stopwatch;
  engine_IN.Refresh(initial_deposit_IN, start_date_IN);
  engine_IN.IncrementDate();
  std::vector<QuorlScoreSnapshot> snapshots;
  if (asset_names_IN.empty()) {
    return snapshots;
  }
  const std::vector<Listing> listings = listingsOf(engine_IN, asset_names_IN);
  std::int32_t trade_day_counter = 0;
  ActiveScores active;
  while (engine_IN.CurrentDate() < end_date_IN) {
    bool rebalancing = false;
    if (trade_day_counter == 0) {
      PricedToday priced = pricedToday(engine_IN, asset_names_IN);
      rebalancing =
          isTradingDay(priced.symbols.size(), listedCount(listings, engine_IN.CurrentDate()));
      if (rebalancing) {
        sellEndedHoldings(engine_IN);
        // The risk-free symbol keeps its score without a close; its weight then stays in cash.
        const std::size_t firstBought = priced.positions.front() == 0 ? 0 : 1;
        if (firstBought == 1) {
          priced.symbols.insert(priced.symbols.begin(), asset_names_IN.front());
        }
        const auto batch = engine_IN.GetLastNClosePricesBatch(priced.symbols, SCORE_WINDOW);
        active.scores = tradeScoredUnits(engine_IN, priced.symbols, windowsOf(batch),
                                         quorl_params_IN, INVESTED_SHARE, firstBought);
        active.assets = std::move(priced.symbols);
      }
    }
    snapshots.push_back({engine_IN.CurrentDate(), active.assets, active.scores});
    engine_IN.IncrementDate();
    if (trade_day_counter != 0 || rebalancing) {
      trade_day_counter = nextTradeDayCounter(trade_day_counter, rebalance_day_IN);
    }
  }
  logLine("[ALGORITHMS: QUORL] Finish Timing: " + timingText(stopwatch));
  logLine("");
  return snapshots;
}

std::vector<QuorlScoreSnapshot> RankedQuorl(
    Engine& engine_IN, double initial_deposit_IN, Date start_date_IN, Date end_date_IN,
    const std::string& risk_free_symbol_IN, const std::vector<std::string>& universe_symbols_IN,
    const QUORLParams& quorl_params_IN, std::int32_t top_n_assets_IN, std::int32_t rebalance_day_IN,
    std::size_t held_closes_IN) {
  const Stopwatch stopwatch;
  engine_IN.Refresh(initial_deposit_IN, start_date_IN);
  std::vector<QuorlScoreSnapshot> snapshots;
  if (universe_symbols_IN.empty()) {
    return snapshots;
  }
  // The universe's closes, the risk-free symbol's last.
  const RunSymbols symbols(universe_symbols_IN, risk_free_symbol_IN);
  const std::size_t riskFree = universe_symbols_IN.size();
  // The run's symbols once each, for the trading days.
  const std::vector<std::uint32_t> distinct =
      firstPlaces(symbols, riskFree + (risk_free_symbol_IN.empty() ? 0 : 1));
  std::vector<Listing> listings = listingsOf(engine_IN, universe_symbols_IN);
  listings.push_back(listingOf(engine_IN, risk_free_symbol_IN));
  RankedCloses closes(engine_IN, symbols, listings, end_date_IN, held_closes_IN);
  std::int32_t trade_day_counter = 0;
  ActiveScores active;
  while (engine_IN.CurrentDate() < end_date_IN) {
    bool rebalancing = false;
    if (trade_day_counter == 0) {
      const Date today = engine_IN.CurrentDate();
      closes.moveTo(today);
      std::size_t withClose = 0;
      std::size_t listed = 0;
      for (const std::size_t s : distinct) {
        withClose += closes.fillable(s) ? 1 : 0;
        listed += isListedOn(listings[s], dayNumber(today)) ? 1 : 0;
      }
      rebalancing = isTradingDay(withClose, listed);
      if (rebalancing) {
        sellEndedHoldings(engine_IN);
        const std::vector<std::size_t> priced = pricedPositions(closes, riskFree);
        std::vector<std::string> pricedSymbols;
        pricedSymbols.reserve(priced.size());
        for (const std::size_t s : priced) {
          pricedSymbols.push_back(universe_symbols_IN[s]);
        }
        active.scores = rankAndTrade(engine_IN, closes, universe_symbols_IN, priced, pricedSymbols,
                                     risk_free_symbol_IN, quorl_params_IN, top_n_assets_IN);
        active.assets = std::move(pricedSymbols);
      }
    }
    snapshots.push_back({engine_IN.CurrentDate(), active.assets, active.scores});
    engine_IN.IncrementDate();
    if (trade_day_counter != 0 || rebalancing) {
      trade_day_counter = nextTradeDayCounter(trade_day_counter, rebalance_day_IN);
    }
  }
  logLine("[ALGORITHMS: RankedQuorl] Timing: " + timingText(stopwatch));
  return snapshots;
}

void Rebalance(Engine& engine_IN, double initial_deposit_IN, Date start_date_IN, Date end_date_IN,
               const std::vector<std::string>& asset_names_IN, const Matrix& asset_ratios_IN,
               std::int32_t rebalance_day_IN) {
  logLine("[ALGORITHMS: Rebalance] entry. ");
  const Stopwatch stopwatch;
  std::int32_t trade_day_counter = 0;
  engine_IN.Refresh(initial_deposit_IN, start_date_IN);
  if (asset_names_IN.empty()) {
    advanceTo(engine_IN, end_date_IN);
    return;
  }
  const std::vector<Listing> listings = listingsOf(engine_IN, asset_names_IN);
  const auto isTradingToday = [&](const PricedToday& priced) {
    return isTradingDay(priced.symbols.size(), listedCount(listings, engine_IN.CurrentDate()));
  };
  const PricedToday first = pricedToday(engine_IN, asset_names_IN);
  if (isTradingToday(first)) {
    buyFixedWeights(engine_IN, first, asset_ratios_IN, listings, initial_deposit_IN);
  } else {
    trade_day_counter = rebalance_day_IN;  // buys on the first trading day
  }
  while (engine_IN.CurrentDate() < end_date_IN) {
    engine_IN.IncrementDate();
    if (trade_day_counter != rebalance_day_IN) {
      ++trade_day_counter;
      continue;
    }
    const PricedToday priced = pricedToday(engine_IN, asset_names_IN);
    if (!isTradingToday(priced)) {
      continue;
    }
    trade_day_counter = 0;
    sellEndedHoldings(engine_IN);
    sellPricedHoldings(engine_IN);
    buyFixedWeights(engine_IN, priced, asset_ratios_IN, listings, spendableEquity(engine_IN));
  }
  logLine("[ALGORITHMS: Rebalance] Timing: " + timingText(stopwatch));
}

}  // namespace velmora

std::size_t std::hash<velmora::QuorlScoreSnapshot>::operator()(
    const velmora::QuorlScoreSnapshot& snapshot) const noexcept {
  std::size_t seed = std::hash<int>{}(static_cast<int>(snapshot.date.year()));
  seed = velmora::combineHash(seed, static_cast<unsigned>(snapshot.date.month()));
  seed = velmora::combineHash(seed, static_cast<unsigned>(snapshot.date.day()));
  for (const std::string& asset : snapshot.assets) {
    seed = velmora::combineHash(seed, std::hash<std::string>{}(asset));
  }
  for (double score : snapshot.scores) {
    seed = velmora::combineHash(seed, std::hash<double>{}(score));
  }
  return seed;
}

std::size_t std::hash<velmora::RankedScore>::operator()(
    const velmora::RankedScore& ranked) const noexcept {
  return velmora::combineHash(std::hash<std::string>{}(ranked.symbol),
                              std::hash<double>{}(ranked.score));
}
