#include "backtest/json_exporters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "math/statistics.h"
#include "platform/common.h"
#include "platform/dates.h"
#include "platform/string_room.h"
#include "platform/work_pool.h"

namespace velmora {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
// Share of the deposit within which a first day's gain is a rounding residue.
constexpr double ROUNDING_SHARE = 1e-9;
// Money differences within 2^-23 count as no change.
constexpr double NO_CHANGE = 0x1p-23;

bool isHeld(double quantity) {
  return quantity > 0;
}

// The calendar date of every epoch.
std::vector<Date> epochDates(const Engine& engine) {
  const Buffer& buffer = engine.GetBuffer();
  const std::uint64_t epochs = buffer.Epoch();
  std::vector<Date> dates;
  dates.reserve(epochs);
  for (std::uint64_t i = 0; i < epochs; ++i) {
    dates.push_back(engine.TimestampToDate(buffer.GetTimestamp(i)));
  }
  return dates;
}

// The entity's value in each of the `epochs` epochs (NaN where the ledger has none).
std::vector<double> valuesOf(const Buffer& buffer, const std::string& name, std::size_t epochs) {
  std::vector<double> values = buffer.History(name, 0, 0);
  values.resize(epochs, NOT_A_NUMBER);
  return values;
}

// The symbols the account ever bought, first bought first.
std::vector<std::string> symbolList(const Buffer& buffer) {
  std::vector<std::string> symbols = buffer.Entities();
  std::erase_if(symbols, isAccountEntity);
  return symbols;
}

// Quantity held of each symbol, per epoch.
std::vector<std::vector<double>> quantitiesOf(const Buffer& buffer,
                                              const std::vector<std::string>& symbols,
                                              std::size_t epochs) {
  std::vector<std::vector<double>> quantities;
  quantities.reserve(symbols.size());
  for (const std::string& symbol : symbols) {
    quantities.push_back(valuesOf(buffer, symbol, epochs));
  }
  return quantities;
}

double exactPrice(const Engine& engine, const std::string& symbol, Date date, int index) {
  return engine.GetPrice(symbol, date, index, PriceMode::Exact);
}

// The day's price, or on a day without a row (a weekend, a holiday) the last one before it.
double dayPrice(const Engine& engine, const std::string& symbol, Date date, int index) {
  return engine.GetPrice(symbol, date, index, PriceMode::LastKnown);
}

// ---- the series, computed once for both written forms ----

// GetEquity on each date.
std::vector<double> equityOn(const Engine& engine, const std::vector<Date>& dates, int index) {
  std::vector<double> values;
  values.reserve(dates.size());
  for (const Date date : dates) {
    values.push_back(engine.GetEquity(date, index));
  }
  return values;
}

// The equity series as written: NaN as 0.
std::vector<double> equityValues(std::span<const double> equity) {
  std::vector<double> values;
  values.reserve(equity.size());
  for (const double value : equity) {
    values.push_back(std::isnan(value) ? 0.0 : value);
  }
  return values;
}

// Profit over deposits per day as a fraction of the initial capital.
std::vector<double> percentageValues(const Engine& engine, std::span<const double> equity) {
  std::vector<double> values;
  if (equity.empty()) {
    return values;
  }
  const std::vector<double> deposits = valuesOf(engine.GetBuffer(), "Deposit", equity.size());
  const double startDeposit = deposits[0];
  // A first day's gain within a rounding residue of the deposit is none: the base is the deposit.
  double initialCapital = equity[0] - startDeposit;
  if (initialCapital <= 0 ||
      (startDeposit > 0 && initialCapital <= ROUNDING_SHARE * startDeposit)) {
    initialCapital = startDeposit > 0 ? startDeposit : 1.0;
  }
  values.reserve(equity.size());
  for (std::size_t i = 0; i < equity.size(); ++i) {
    values.push_back((equity[i] - deposits[i]) / initialCapital);
  }
  return values;
}

// Per-cent change of cash plus holdings at their day prices, from day to day.
std::vector<double> dailyReturnValues(const Engine& engine, int index) {
  const Buffer& buffer = engine.GetBuffer();
  const std::vector<Date> dates = epochDates(engine);
  const std::vector<std::string> symbols = symbolList(buffer);
  const std::vector<std::vector<double>> quantities = quantitiesOf(buffer, symbols, dates.size());
  const std::vector<double> cash = valuesOf(buffer, "Cash", dates.size());

  std::vector<double> worth;
  worth.reserve(dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    double value = cash[i];
    for (std::size_t s = 0; s < symbols.size(); ++s) {
      const double quantity = quantities[s][i];
      if (!isHeld(quantity)) {
        continue;
      }
      const double price = dayPrice(engine, symbols[s], dates[i], index);
      if (!std::isnan(price)) {
        value += quantity * price;
      }
    }
    worth.push_back(value);
  }

  std::vector<double> returns;
  returns.reserve(worth.empty() ? 0 : worth.size() - 1);
  for (std::size_t k = 1; k < worth.size(); ++k) {
    const double previous = worth[k - 1];
    const double change = worth[k] - previous;
    const bool moved = change > NO_CHANGE || change < -NO_CHANGE;
    returns.push_back(previous > 0 && moved ? change * 100 / previous : 0.0);
  }
  return returns;
}

// Calls `day(weights)` for every epoch with each symbol's per-cent share of the priced holdings.
template <typename Day>
void forEachAllocation(const Engine& engine, int index, const std::vector<std::string>& symbols,
                       const std::vector<Date>& dates, Day day) {
  const std::vector<std::vector<double>> quantities =
      quantitiesOf(engine.GetBuffer(), symbols, dates.size());
  std::vector<double> holdings(symbols.size());  // quantity x price, NaN when not counted
  std::vector<double> weights(symbols.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    double total = 0.0;
    for (std::size_t s = 0; s < symbols.size(); ++s) {
      holdings[s] = NOT_A_NUMBER;
      const double quantity = quantities[s][i];
      if (!isHeld(quantity)) {
        continue;
      }
      const double price = dayPrice(engine, symbols[s], dates[i], index);
      if (price >= 0) {  // NaN fails the comparison too
        holdings[s] = quantity * price;
        total += holdings[s];
      }
    }
    for (std::size_t s = 0; s < symbols.size(); ++s) {
      weights[s] = total > 0 && !std::isnan(holdings[s]) ? holdings[s] * 100 / total : 0.0;
    }
    day(std::as_const(weights));
  }
}

// One priced position of a snapshot.
struct PositionRow {
  const std::string* symbol;
  double quantity;
  double price;
  double value;
  double weight;
};

// Walks the epochs from the first priced position on: `priced(i, rows)` for an epoch with
// priced positions (sorted by value, largest first), `repeated(i)` for one without, which
// repeats the last priced epoch.
template <typename Priced, typename Repeated>
void forEachSnapshot(const Engine& engine, int index, const std::vector<Date>& dates, Priced priced,
                     Repeated repeated) {
  const Buffer& buffer = engine.GetBuffer();
  const std::vector<std::string> symbols = symbolList(buffer);
  const std::vector<std::vector<double>> quantities = quantitiesOf(buffer, symbols, dates.size());
  bool anyPriced = false;
  std::vector<PositionRow> rows;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    rows.clear();
    double total = 0.0;
    for (std::size_t s = 0; s < symbols.size(); ++s) {
      const double quantity = quantities[s][i];
      if (!isHeld(quantity)) {
        continue;
      }
      const double price = exactPrice(engine, symbols[s], dates[i], index);
      if (price > 0) {  // NaN fails the comparison too
        rows.push_back({&symbols[s], quantity, price, quantity * price, 0.0});
        total += quantity * price;
      }
    }
    if (!rows.empty()) {
      for (PositionRow& row : rows) {
        row.weight = total > 0 ? row.value * 100 / total : 0.0;
      }
      std::sort(rows.begin(), rows.end(),
                [](const PositionRow& a, const PositionRow& b) { return a.value > b.value; });
      priced(static_cast<std::uint64_t>(i), std::as_const(rows));
      anyPriced = true;
    } else if (anyPriced) {
      repeated(static_cast<std::uint64_t>(i));
    }
  }
}

// Day prices of the symbols, fetched per symbol from epoch 0 up to the latest epoch asked;
// a missing or non-positive price is kept as 0.
class PriceTable {
 public:
  PriceTable(const Engine& engine, const std::vector<std::string>& symbols,
             const std::vector<Date>& dates, int index)
      : m_engine(engine),
        m_symbols(symbols),
        m_dates(dates),
        m_index(index),
        m_prices(symbols.size()) {}

  // Prices of epochs 0 .. last of symbol s.
  const std::vector<double>& through(std::size_t s, std::size_t last) {
    std::vector<double>& prices = m_prices[s];
    while (prices.size() <= last) {
      const double price = dayPrice(m_engine, m_symbols[s], m_dates[prices.size()], m_index);
      prices.push_back(price > 0 ? price : 0.0);  // NaN fails the comparison too
    }
    return prices;
  }

 private:
  const Engine& m_engine;
  const std::vector<std::string>& m_symbols;
  const std::vector<Date>& m_dates;
  int m_index;
  std::vector<std::vector<double>> m_prices;
};

// The days of an account's correlation series, read from the account once: which symbols are
// held each day and each held symbol's log returns from the first day on. The cells of any day
// can then be worked out on any thread, apart from the others.
class CorrelationDays {
 public:
  // Room a day's cells are worked out in; one per thread.
  struct Scratch {
    std::vector<const double*> window;
    std::vector<double> deviations;
  };

  CorrelationDays(const Engine& engine, int index, const std::vector<std::string>& symbols,
                  const std::vector<Date>& dates)
      : m_quantities(quantitiesOf(engine.GetBuffer(), symbols, dates.size())),
        m_returns(symbols.size()) {
    // Each symbol's prices up to the last day it is held beside another.
    std::vector<std::size_t> lastDay(symbols.size(), 0);
    std::vector<std::size_t> held;
    for (std::size_t t = 1; t < dates.size(); ++t) {
      heldOn(t, held);
      if (held.size() >= 2) {
        for (const std::size_t s : held) {
          lastDay[s] = t;
        }
      }
    }
    PriceTable prices(engine, symbols, dates, index);
    for (std::size_t s = 0; s < symbols.size(); ++s) {
      if (lastDay[s] > 0) {
        extendLogReturns(prices.through(s, lastDay[s]), m_returns[s]);
      }
    }
  }

  std::size_t count() const { return m_quantities.empty() ? 0 : m_quantities.front().size(); }

  // The positions of the symbols held on day t.
  void heldOn(std::size_t t, std::vector<std::size_t>& held) const {
    held.clear();
    for (std::size_t s = 0; s < m_quantities.size(); ++s) {
      if (isHeld(m_quantities[s][t])) {
        held.push_back(s);
      }
    }
  }

  // The k x k cells of day t for its `held` symbols, row by row: zeros on the first day, NaN
  // as 0; none for fewer than two.
  void cellsOn(std::size_t t, const std::vector<std::size_t>& held, Scratch& scratch,
               std::vector<double>& cells) const {
    const std::size_t k = held.size();
    cells.assign(k < 2 ? 0 : k * k, 0.0);
    if (k < 2 || t == 0) {
      // A window of one price has no return.
      return;
    }
    scratch.window.resize(k);
    for (std::size_t r = 0; r < k; ++r) {
      scratch.window[r] = m_returns[held[r]].data();
    }
    const std::vector<std::vector<double>> correlation =
        correlationOfLogReturns(scratch.window, t, scratch.deviations);
    for (std::size_t r = 0; r < k; ++r) {
      for (std::size_t c = 0; c < k; ++c) {
        const double cell =
            r < correlation.size() && c < correlation[r].size() ? correlation[r][c] : 0.0;
        cells[r * k + c] = std::isnan(cell) ? 0.0 : cell;
      }
    }
  }

  // Runs of neighbouring days of about equal work, enough of them for `threads` threads to
  // share out evenly; a day's work grows with its held symbols squared times its returns.
  std::vector<std::pair<std::size_t, std::size_t>> runsOfDays(std::size_t threads) const {
    const std::size_t days = count();
    std::vector<double> work(days);
    double total = 0.0;
    std::vector<std::size_t> held;
    for (std::size_t t = 0; t < days; ++t) {
      heldOn(t, held);
      const auto k = static_cast<double>(held.size());
      work[t] = 1.0 + k * k * static_cast<double>(t);
      total += work[t];
    }
    constexpr std::size_t RUNS_PER_THREAD = 8;
    const double share = total / static_cast<double>(threads * RUNS_PER_THREAD);
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t first = 0;
    double sum = 0.0;
    for (std::size_t t = 0; t < days; ++t) {
      sum += work[t];
      if (sum >= share || t + 1 == days) {
        runs.emplace_back(first, t + 1);
        first = t + 1;
        sum = 0.0;
      }
    }
    return runs;
  }

 private:
  std::vector<std::vector<double>> m_quantities;
  std::vector<std::vector<double>> m_returns;
};

// Calls `day(held, cells)` for every epoch in order: the positions in `symbols` of the symbols
// held that day and the k x k correlation cells of CorrelationDays::cellsOn. Needs at least two
// epochs.
template <typename Day>
void forEachCorrelation(const Engine& engine, int index, const std::vector<std::string>& symbols,
                        const std::vector<Date>& dates, Day day) {
  const CorrelationDays days(engine, index, symbols, dates);
  CorrelationDays::Scratch scratch;
  std::vector<std::size_t> held;
  std::vector<double> cells;
  for (std::size_t t = 0; t < days.count(); ++t) {
    days.heldOn(t, held);
    days.cellsOn(t, held, scratch, cells);
    day(std::as_const(held), std::as_const(cells));
  }
}

// ---- the JSON document form ----

Json numberArray(std::span<const double> values) {
  Json array = Json::array();
  array.get_ref<Json::array_t&>().reserve(values.size());
  for (const double value : values) {
    array.push_back(value);
  }
  return array;
}

Json backslashDates(const std::vector<Date>& dates) {
  Json array = Json::array();
  array.get_ref<Json::array_t&>().reserve(dates.size());
  for (const Date date : dates) {
    array.push_back(toBackslashString(date));
  }
  return array;
}

Json isoDates(const std::vector<Date>& dates) {
  Json array = Json::array();
  array.get_ref<Json::array_t&>().reserve(dates.size());
  for (const Date date : dates) {
    array.push_back(toIsoString(date));
  }
  return array;
}

Json textArray(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const std::string& text : texts) {
    array.push_back(text);
  }
  return array;
}

Json namedSeries(const char* name, const std::vector<double>& values, Json dates) {
  Json series = Json::object();
  series["name"] = name;
  series["values"] = numberArray(values);
  series["dates"] = std::move(dates);
  return series;
}

Json entitySeries(const Engine& engine, const std::string& entity, const char* name) {
  const std::vector<Date> dates = epochDates(engine);
  return namedSeries(name, valuesOf(engine.GetBuffer(), entity, dates.size()),
                     backslashDates(dates));
}

// A JSON object from members given in ascending key order.
class SortedMembers {
 public:
  SortedMembers() : m_object(Json::object()), m_members(m_object.get_ref<Json::object_t&>()) {}

  SortedMembers& add(const char* key, Json value) {
    m_members.emplace_hint(m_members.end(), key, std::move(value));
    return *this;
  }
  Json take() { return std::move(m_object); }

 private:
  Json m_object;
  Json::object_t& m_members;
};

Json snapshotOf(std::uint64_t tick, const std::string& date, const std::vector<PositionRow>& rows) {
  Json positions = Json::array();
  positions.get_ref<Json::array_t&>().reserve(rows.size());
  for (const PositionRow& row : rows) {
    positions.push_back(SortedMembers()
                            .add("date", date)
                            .add("price", row.price)
                            .add("quantity", row.quantity)
                            .add("symbol", *row.symbol)
                            .add("value", row.value)
                            .add("weight", row.weight)
                            .take());
  }
  return SortedMembers()
      .add("date", date)
      .add("positions", std::move(positions))
      .add("tick", tick)
      .take();
}

// ---- the JSON text form ----

// How the dated series write a date.
enum class DateForm { Iso, Backslash };

// The date as a JSON string: the ISO text, or the backslash one with its backslashes escaped.
std::string jsonDate(Date date, DateForm form) {
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) {
    std::string text;
    appendJsonString(text, form == DateForm::Iso ? toIsoString(date) : toBackslashString(date));
    return text;
  }
  char iso[16];
  writeIsoDate(iso, date);
  std::string text;
  text.push_back('"');
  for (std::size_t i = 0; i < ISO_DIGITS_LENGTH; ++i) {
    if (iso[i] == '-' && form == DateForm::Backslash) {
      text.append("\\\\");
    } else {
      text.push_back(iso[i]);
    }
  }
  text.push_back('"');
  return text;
}

// Each date as a JSON string.
std::vector<std::string> jsonDates(const std::vector<Date>& dates, DateForm form) {
  std::vector<std::string> texts;
  texts.reserve(dates.size());
  for (const Date date : dates) {
    texts.push_back(jsonDate(date, form));
  }
  return texts;
}

// A JSON array of texts that are JSON already.
void appendJsonTexts(std::string& out, const std::vector<std::string>& texts) {
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    out.append(texts[i]);
  }
  out.push_back(']');
}

// {"dates":dates,"name":name,"values":values}; `name` is JSON text.
void appendNamedSeries(std::string& out, std::string_view name, std::span<const double> values,
                       const std::vector<std::string>& dates) {
  out.append("{\"dates\":");
  appendJsonTexts(out, dates);
  out.append(",\"name\":").append(name).append(",\"values\":");
  appendJsonDoubles(out, values);
  out.push_back('}');
}

void appendEntitySeries(std::string& out, const Engine& engine, const std::string& entity,
                        std::string_view name) {
  const std::vector<Date> dates = epochDates(engine);
  appendNamedSeries(out, name, valuesOf(engine.GetBuffer(), entity, dates.size()),
                    jsonDates(dates, DateForm::Backslash));
}

}  // namespace

Json JSON_Equity(const Engine& engine_IN, std::int32_t index_IN) {
  const std::vector<Date> dates = epochDates(engine_IN);
  Json series = Json::object();
  series["name"] = "Equity";
  series["values"] = numberArray(equityValues(equityOn(engine_IN, dates, index_IN)));
  if (index_IN == price_column::CLOSE) {
    series["dates"] = backslashDates(dates);
  }
  return series;
}

Json JSON_Percentage(const Engine& engine_IN, std::int32_t index_IN) {
  const std::vector<Date> dates = epochDates(engine_IN);
  return namedSeries("EquityPercentage",
                     percentageValues(engine_IN, equityOn(engine_IN, dates, index_IN)),
                     isoDates(dates));
}

Json JSON_Cash(const Engine& engine_IN) {
  return entitySeries(engine_IN, "Cash", "Cash");
}

Json JSON_Dividend(const Engine& engine_IN) {
  return entitySeries(engine_IN, "Dividend", "Dividend");
}

Json JSON_DailyReturns(const Engine& engine_IN, std::int32_t index_IN) {
  Json result = Json::object();
  result["daily_returns"] = numberArray(dailyReturnValues(engine_IN, index_IN));
  return result;
}

Json JSON_AllocationEvolution(const Engine& engine_IN, std::int32_t index_IN) {
  const std::vector<std::string> symbols = symbolList(engine_IN.GetBuffer());
  Json result = Json::object();
  result["name"] = textArray(symbols);
  if (symbols.empty()) {
    result["values"] = Json::array();
    result["dates"] = Json::array();
    return result;
  }
  const std::vector<Date> dates = epochDates(engine_IN);
  Json values = Json::array();
  forEachAllocation(engine_IN, index_IN, symbols, dates, [&](const std::vector<double>& weights) {
    values.push_back(numberArray(weights));
  });
  result["values"] = std::move(values);
  result["dates"] = backslashDates(dates);
  return result;
}

Json JSON_PositionSnapshotAllocation(const Engine& engine_IN, std::int32_t index_IN) {
  const std::vector<Date> dates = epochDates(engine_IN);
  Json snapshots = Json::array();
  std::size_t lastValid = 0;  // position in `snapshots`
  forEachSnapshot(
      engine_IN, index_IN, dates,
      [&](std::uint64_t i, const std::vector<PositionRow>& rows) {
        snapshots.push_back(snapshotOf(i, toBackslashString(dates[i]), rows));
        lastValid = snapshots.size() - 1;
      },
      [&](std::uint64_t i) {
        Json repeated = snapshots[lastValid];
        repeated["tick"] = i;
        repeated["date"] = toBackslashString(dates[i]);
        snapshots.push_back(std::move(repeated));
        lastValid = snapshots.size() - 1;
      });
  return snapshots;
}

Json JSON_CorrelationMatrix(const Engine& engine_IN, std::int32_t index_IN,
                            std::int32_t lookback_IN) {
  const std::vector<std::string> symbols = symbolList(engine_IN.GetBuffer());
  Json result = Json::object();
  result["symbols"] = textArray(symbols);
  result["lookback"] = lookback_IN;
  result["matrix"] = Json::array();
  const std::vector<Date> dates = epochDates(engine_IN);
  if (symbols.empty() || dates.size() < 2) {
    return result;
  }
  Json& entries = result["matrix"];
  forEachCorrelation(engine_IN, index_IN, symbols, dates,
                     [&](const std::vector<std::size_t>& held, const std::vector<double>& cells) {
                       if (held.size() < 2) {
                         entries.push_back(Json::array());
                         return;
                       }
                       Json heldSymbols = Json::array();
                       for (const std::size_t s : held) {
                         heldSymbols.push_back(symbols[s]);
                       }
                       Json matrix = Json::array();
                       const std::span<const double> all(cells);
                       for (std::size_t r = 0; r < held.size(); ++r) {
                         matrix.push_back(numberArray(all.subspan(r * held.size(), held.size())));
                       }
                       Json entry = Json::object();
                       entry["symbols"] = std::move(heldSymbols);
                       entry["matrix"] = std::move(matrix);
                       entries.push_back(std::move(entry));
                     });
  return result;
}

std::vector<double> equityOfEachDay(const Engine& engine_IN, std::int32_t index_IN) {
  return equityOn(engine_IN, epochDates(engine_IN), index_IN);
}

void appendEquityJson(std::string& out, const Engine& engine_IN, std::int32_t index_IN) {
  appendEquityJson(out, engine_IN, index_IN, equityOfEachDay(engine_IN, index_IN));
}

void appendEquityJson(std::string& out, const Engine& engine_IN, std::int32_t index_IN,
                      std::span<const double> equity_IN) {
  const std::vector<double> values = equityValues(equity_IN);
  if (index_IN == price_column::CLOSE) {
    appendNamedSeries(out, "\"Equity\"", values,
                      jsonDates(epochDates(engine_IN), DateForm::Backslash));
    return;
  }
  out.append("{\"name\":\"Equity\",\"values\":");
  appendJsonDoubles(out, values);
  out.push_back('}');
}

void appendPercentageJson(std::string& out, const Engine& engine_IN, std::int32_t index_IN) {
  appendPercentageJson(out, engine_IN, equityOfEachDay(engine_IN, index_IN));
}

void appendPercentageJson(std::string& out, const Engine& engine_IN,
                          std::span<const double> equity_IN) {
  appendNamedSeries(out, "\"EquityPercentage\"", percentageValues(engine_IN, equity_IN),
                    jsonDates(epochDates(engine_IN), DateForm::Iso));
}

void appendCashJson(std::string& out, const Engine& engine_IN) {
  appendEntitySeries(out, engine_IN, "Cash", "\"Cash\"");
}

void appendDividendJson(std::string& out, const Engine& engine_IN) {
  appendEntitySeries(out, engine_IN, "Dividend", "\"Dividend\"");
}

void appendDailyReturnsJson(std::string& out, const Engine& engine_IN, std::int32_t index_IN) {
  out.append("{\"daily_returns\":");
  appendJsonDoubles(out, dailyReturnValues(engine_IN, index_IN));
  out.push_back('}');
}

void appendAllocationEvolutionJson(std::string& out, const Engine& engine_IN,
                                   std::int32_t index_IN) {
  const std::vector<std::string> symbols = symbolList(engine_IN.GetBuffer());
  if (symbols.empty()) {
    out.append("{\"dates\":[],\"name\":[],\"values\":[]}");
    return;
  }
  const std::vector<Date> dates = epochDates(engine_IN);
  out.append("{\"dates\":");
  appendJsonTexts(out, jsonDates(dates, DateForm::Backslash));
  out.append(",\"name\":");
  appendJsonStrings(out, symbols);
  out.append(",\"values\":[");
  bool first = true;
  forEachAllocation(engine_IN, index_IN, symbols, dates, [&](const std::vector<double>& weights) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    appendJsonDoubles(out, weights);
  });
  out.append("]}");
}

void appendPositionSnapshotAllocationJson(std::string& out, const Engine& engine_IN,
                                          std::int32_t index_IN) {
  const std::vector<Date> dates = epochDates(engine_IN);
  const std::vector<std::string> dateTexts = jsonDates(dates, DateForm::Backslash);
  // Where the positions of the last priced snapshot lie in `out`.
  std::size_t positionsAt = 0;
  std::size_t positionsLength = 0;
  bool first = true;
  const auto openSnapshot = [&](std::uint64_t i) {
    out.append(first ? "[{\"date\":" : ",{\"date\":").append(dateTexts[i]);
    out.append(",\"positions\":");
    first = false;
  };
  const auto closeSnapshot = [&](std::uint64_t i) {
    out.append(",\"tick\":");
    appendJsonUnsigned(out, i);
    out.push_back('}');
  };
  forEachSnapshot(
      engine_IN, index_IN, dates,
      [&](std::uint64_t i, const std::vector<PositionRow>& rows) {
        openSnapshot(i);
        positionsAt = out.size();
        for (std::size_t r = 0; r < rows.size(); ++r) {
          const PositionRow& row = rows[r];
          out.append(r == 0 ? "[{\"date\":" : ",{\"date\":").append(dateTexts[i]);
          out.append(",\"price\":");
          appendJsonDouble(out, row.price);
          out.append(",\"quantity\":");
          appendJsonDouble(out, row.quantity);
          out.append(",\"symbol\":");
          appendJsonString(out, *row.symbol);
          out.append(",\"value\":");
          appendJsonDouble(out, row.value);
          out.append(",\"weight\":");
          appendJsonDouble(out, row.weight);
          out.push_back('}');
        }
        out.push_back(']');
        positionsLength = out.size() - positionsAt;
        closeSnapshot(i);
      },
      [&](std::uint64_t i) {
        openSnapshot(i);
        const std::size_t copyAt = out.size();
        out.append(out, positionsAt, positionsLength);
        positionsAt = copyAt;
        closeSnapshot(i);
      });
  out.append(first ? "[]" : "]");
}

namespace {

// One day's entry of the correlation series: [] for fewer than two held symbols, else the
// matrix and the held symbols.
void appendCorrelationDay(std::string& text, const std::vector<std::string>& symbols,
                          const std::vector<std::size_t>& held, const std::vector<double>& cells) {
  if (held.size() < 2) {
    text.append("[]");
    return;
  }
  const std::span<const double> all(cells);
  text.append("{\"matrix\":[");
  for (std::size_t r = 0; r < held.size(); ++r) {
    if (r > 0) {
      text.push_back(',');
    }
    appendJsonDoubles(text, all.subspan(r * held.size(), held.size()));
  }
  text.append("],\"symbols\":[");
  for (std::size_t h = 0; h < held.size(); ++h) {
    if (h > 0) {
      text.push_back(',');
    }
    appendJsonString(text, symbols[held[h]]);
  }
  text.append("]}");
}

}  // namespace

void appendCorrelationMatrixJson(std::string& out, const Engine& engine_IN, std::int32_t index_IN,
                                 std::int32_t lookback_IN, WorkPool& pool_IN) {
  const std::vector<std::string> symbols = symbolList(engine_IN.GetBuffer());
  // Each run of days is written in pieces of its own, on whichever thread of the pool takes it;
  // the runs are joined in order once all are complete.
  PiecedText pieces;
  pieces.tail().append("{\"lookback\":");
  appendJsonInteger(pieces.tail(), lookback_IN);
  pieces.tail().append(",\"matrix\":[");
  const std::vector<Date> dates = epochDates(engine_IN);
  if (!symbols.empty() && dates.size() >= 2) {
    const CorrelationDays days(engine_IN, index_IN, symbols, dates);
    const std::vector<std::pair<std::size_t, std::size_t>> runs =
        days.runsOfDays(pool_IN.threads());
    std::vector<PiecedText> runTexts(runs.size());
    pool_IN.forEachIndex(runs.size(), [&](std::size_t run) {
      CorrelationDays::Scratch scratch;
      std::vector<std::size_t> held;
      std::vector<double> cells;
      for (std::size_t t = runs[run].first; t < runs[run].second; ++t) {
        days.heldOn(t, held);
        days.cellsOn(t, held, scratch, cells);
        std::string& text = runTexts[run].tail();
        if (t > 0) {
          text.push_back(',');
        }
        appendCorrelationDay(text, symbols, held, cells);
      }
    });
    for (PiecedText& text : runTexts) {
      pieces.takeFrom(text);
    }
  }
  std::string& tail = pieces.tail();
  tail.append("],\"symbols\":");
  appendJsonStrings(tail, symbols);
  tail.push_back('}');
  pieces.moveInto(out);
}

}  // namespace velmora
