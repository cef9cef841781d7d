#include "backtest/json_exporters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "math/statistics.h"
#include "platform/common.h"
#include "platform/dates.h"

namespace velmora {

namespace {

constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();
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
  values.resize(epochs, QUIET_NAN);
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

Json numberArray(const std::vector<double>& values) {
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

// One priced position of a snapshot.
struct PositionRow {
  const std::string* symbol;
  double quantity;
  double price;
  double value;
};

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

Json snapshotOf(std::uint64_t tick, const std::string& date, std::vector<PositionRow>& rows,
                double total) {
  std::sort(rows.begin(), rows.end(),
            [](const PositionRow& a, const PositionRow& b) { return a.value > b.value; });
  Json positions = Json::array();
  positions.get_ref<Json::array_t&>().reserve(rows.size());
  for (const PositionRow& row : rows) {
    positions.push_back(SortedMembers()
                            .add("date", date)
                            .add("price", row.price)
                            .add("quantity", row.quantity)
                            .add("symbol", *row.symbol)
                            .add("value", row.value)
                            .add("weight", total > 0 ? row.value * 100 / total : 0.0)
                            .take());
  }
  return SortedMembers()
      .add("date", date)
      .add("positions", std::move(positions))
      .add("tick", tick)
      .take();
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

Json zeroMatrix(std::size_t size) {
  Json matrix = Json::array();
  for (std::size_t r = 0; r < size; ++r) {
    matrix.push_back(numberArray(std::vector<double>(size, 0.0)));
  }
  return matrix;
}

}  // namespace

Json JSON_Equity(const Engine& engine_IN, std::int32_t index_IN) {
  const std::vector<Date> dates = epochDates(engine_IN);
  std::vector<double> values;
  values.reserve(dates.size());
  for (const Date date : dates) {
    const double equity = engine_IN.GetEquity(date, index_IN);
    values.push_back(std::isnan(equity) ? 0.0 : equity);
  }
  Json series = Json::object();
  series["name"] = "Equity";
  series["values"] = numberArray(values);
  if (index_IN == price_column::CLOSE) {
    series["dates"] = backslashDates(dates);
  }
  return series;
}

Json JSON_Percentage(const Engine& engine_IN, std::int32_t index_IN) {
  const std::vector<Date> dates = epochDates(engine_IN);
  if (dates.empty()) {
    return namedSeries("EquityPercentage", {}, Json::array());
  }
  const std::vector<double> deposits = valuesOf(engine_IN.GetBuffer(), "Deposit", dates.size());
  const double startEquity = engine_IN.GetEquity(dates[0], index_IN);
  const double startDeposit = deposits[0];
  double initialCapital = startEquity - startDeposit;
  if (initialCapital <= 0) {
    initialCapital = startDeposit > 0 ? startDeposit : 1.0;
  }
  std::vector<double> values;
  values.reserve(dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const double equity = i == 0 ? startEquity : engine_IN.GetEquity(dates[i], index_IN);
    values.push_back((equity - deposits[i]) / initialCapital);
  }
  return namedSeries("EquityPercentage", values, isoDates(dates));
}

Json JSON_Cash(const Engine& engine_IN) {
  return entitySeries(engine_IN, "Cash", "Cash");
}

Json JSON_Dividend(const Engine& engine_IN) {
  return entitySeries(engine_IN, "Dividend", "Dividend");
}

Json JSON_DailyReturns(const Engine& engine_IN, std::int32_t index_IN) {
  const Buffer& buffer = engine_IN.GetBuffer();
  const std::vector<Date> dates = epochDates(engine_IN);
  const std::vector<std::string> symbols = symbolList(buffer);
  const std::vector<std::vector<double>> quantities = quantitiesOf(buffer, symbols, dates.size());
  const std::vector<double> cash = valuesOf(buffer, "Cash", dates.size());

  std::vector<double> worth;  // cash plus holdings at their day prices
  worth.reserve(dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    double value = cash[i];
    for (std::size_t s = 0; s < symbols.size(); ++s) {
      const double quantity = quantities[s][i];
      if (!isHeld(quantity)) {
        continue;
      }
      const double price = dayPrice(engine_IN, symbols[s], dates[i], index_IN);
      if (!std::isnan(price)) {
        value += quantity * price;
      }
    }
    worth.push_back(value);
  }

  std::vector<double> returns;
  for (std::size_t k = 1; k < worth.size(); ++k) {
    const double previous = worth[k - 1];
    const double change = worth[k] - previous;
    const bool moved = change > NO_CHANGE || change < -NO_CHANGE;
    returns.push_back(previous > 0 && moved ? change * 100 / previous : 0.0);
  }
  Json result = Json::object();
  result["daily_returns"] = numberArray(returns);
  return result;
}

Json JSON_AllocationEvolution(const Engine& engine_IN, std::int32_t index_IN) {
  const Buffer& buffer = engine_IN.GetBuffer();
  const std::vector<std::string> symbols = symbolList(buffer);
  Json result = Json::object();
  result["name"] = textArray(symbols);
  if (symbols.empty()) {
    result["values"] = Json::array();
    result["dates"] = Json::array();
    return result;
  }
  const std::vector<Date> dates = epochDates(engine_IN);
  const std::vector<std::vector<double>> quantities = quantitiesOf(buffer, symbols, dates.size());

  Json values = Json::array();
  std::vector<double> holdings(symbols.size());  // quantity x price, NaN when not counted
  std::vector<double> weights(symbols.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    double total = 0.0;
    for (std::size_t s = 0; s < symbols.size(); ++s) {
      holdings[s] = QUIET_NAN;
      const double quantity = quantities[s][i];
      if (!isHeld(quantity)) {
        continue;
      }
      const double price = dayPrice(engine_IN, symbols[s], dates[i], index_IN);
      if (price >= 0) {  // NaN fails the comparison too
        holdings[s] = quantity * price;
        total += holdings[s];
      }
    }
    for (std::size_t s = 0; s < symbols.size(); ++s) {
      weights[s] = total > 0 && !std::isnan(holdings[s]) ? holdings[s] * 100 / total : 0.0;
    }
    values.push_back(numberArray(weights));
  }
  result["values"] = std::move(values);
  result["dates"] = backslashDates(dates);
  return result;
}

Json JSON_PositionSnapshotAllocation(const Engine& engine_IN, std::int32_t index_IN) {
  const Buffer& buffer = engine_IN.GetBuffer();
  const std::vector<Date> dates = epochDates(engine_IN);
  const std::vector<std::string> symbols = symbolList(buffer);
  const std::vector<std::vector<double>> quantities = quantitiesOf(buffer, symbols, dates.size());

  Json snapshots = Json::array();
  std::optional<std::size_t> lastValid;  // position in `snapshots`
  std::vector<PositionRow> rows;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const std::string date = toBackslashString(dates[i]);
    rows.clear();
    double total = 0.0;
    for (std::size_t s = 0; s < symbols.size(); ++s) {
      const double quantity = quantities[s][i];
      if (!isHeld(quantity)) {
        continue;
      }
      const double price = exactPrice(engine_IN, symbols[s], dates[i], index_IN);
      if (price > 0) {  // NaN fails the comparison too
        rows.push_back({&symbols[s], quantity, price, quantity * price});
        total += quantity * price;
      }
    }
    if (!rows.empty()) {
      snapshots.push_back(snapshotOf(i, date, rows, total));
      lastValid = snapshots.size() - 1;
    } else if (lastValid) {
      Json repeated = snapshots[*lastValid];
      repeated["tick"] = static_cast<std::uint64_t>(i);
      repeated["date"] = date;
      snapshots.push_back(std::move(repeated));
      lastValid = snapshots.size() - 1;
    }
  }
  return snapshots;
}

Json JSON_CorrelationMatrix(const Engine& engine_IN, std::int32_t index_IN,
                            std::int32_t lookback_IN) {
  const Buffer& buffer = engine_IN.GetBuffer();
  const std::vector<std::string> symbols = symbolList(buffer);
  Json result = Json::object();
  result["symbols"] = textArray(symbols);
  result["lookback"] = lookback_IN;
  result["matrix"] = Json::array();
  const std::vector<Date> dates = epochDates(engine_IN);
  if (symbols.empty() || dates.size() < 2) {
    return result;
  }
  const std::vector<std::vector<double>> quantities = quantitiesOf(buffer, symbols, dates.size());
  PriceTable prices(engine_IN, symbols, dates, index_IN);

  Json& entries = result["matrix"];
  std::vector<std::size_t> held;
  std::vector<std::vector<double>> window;
  for (std::size_t t = 0; t < dates.size(); ++t) {
    held.clear();
    for (std::size_t s = 0; s < symbols.size(); ++s) {
      if (isHeld(quantities[s][t])) {
        held.push_back(s);
      }
    }
    if (held.size() < 2) {
      entries.push_back(Json::array());
      continue;
    }
    Json heldSymbols = Json::array();
    for (const std::size_t s : held) {
      heldSymbols.push_back(symbols[s]);
    }
    Json entry = Json::object();
    entry["symbols"] = std::move(heldSymbols);
    if (t == 0) {
      // A window of one price has no return.
      entry["matrix"] = zeroMatrix(held.size());
      entries.push_back(std::move(entry));
      continue;
    }
    window.resize(held.size());
    for (std::size_t r = 0; r < held.size(); ++r) {
      const std::vector<double>& history = prices.through(held[r], t);
      window[r].assign(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(t) + 1);
    }
    const std::vector<std::vector<double>> correlation = compute_correlation_matrix(window, 0);
    Json matrix = Json::array();
    std::vector<double> cells(held.size());
    for (std::size_t r = 0; r < held.size(); ++r) {
      for (std::size_t c = 0; c < held.size(); ++c) {
        const double cell =
            r < correlation.size() && c < correlation[r].size() ? correlation[r][c] : 0.0;
        cells[c] = std::isnan(cell) ? 0.0 : cell;
      }
      matrix.push_back(numberArray(cells));
    }
    entry["matrix"] = std::move(matrix);
    entries.push_back(std::move(entry));
  }
  return result;
}

}  // namespace velmora
