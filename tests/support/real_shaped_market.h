#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dates.h"

// Weekday price caches shaped like real quotes (cent prices, exchange holidays, listings and
// delistings, dividends with the price drop on their ex-date), and a plain model of the accounts
// over such a cache, written apart from the engine: what buy-and-hold and a schedule of orders
// hold, receive and are worth on each calendar day.
namespace velmora::testing {

// The New York exchange's full-day closures of 2014 to 2020, weekends aside.
inline const std::set<std::string> EXCHANGE_HOLIDAYS = {
    "2014-01-01", "2014-01-20", "2014-02-17", "2014-04-18", "2014-05-26", "2014-07-04",
    "2014-09-01", "2014-11-27", "2014-12-25", "2015-01-01", "2015-01-19", "2015-02-16",
    "2015-04-03", "2015-05-25", "2015-07-03", "2015-09-07", "2015-11-26", "2015-12-25",
    "2016-01-01", "2016-01-18", "2016-02-15", "2016-03-25", "2016-05-30", "2016-07-04",
    "2016-09-05", "2016-11-24", "2016-12-26", "2017-01-02", "2017-01-16", "2017-02-20",
    "2017-04-14", "2017-05-29", "2017-07-04", "2017-09-04", "2017-11-23", "2017-12-25",
    "2018-01-01", "2018-01-15", "2018-02-19", "2018-03-30", "2018-05-28", "2018-07-04",
    "2018-09-03", "2018-11-22", "2018-12-05", "2018-12-25", "2019-01-01", "2019-01-21",
    "2019-02-18", "2019-04-19", "2019-05-27", "2019-07-04", "2019-09-02", "2019-11-28",
    "2019-12-25", "2020-01-01", "2020-01-20", "2020-02-17", "2020-04-10", "2020-05-25",
    "2020-07-03", "2020-09-07", "2020-11-26", "2020-12-25"};

inline bool isWeekend(Date date) {
  const std::chrono::weekday weekday{std::chrono::sys_days{date}};
  return weekday == std::chrono::Saturday || weekday == std::chrono::Sunday;
}

inline bool isExchangeDay(Date date) {
  return !isWeekend(date) && !EXCHANGE_HOLIDAYS.contains(toIsoString(date));
}

inline Date nextDay(Date date) {
  return addDays(date, 1);
}

// One symbol of a generated market: rows on the exchange days from its first to its last row,
// closes on a random walk of its own.
struct SymbolSpec {
  std::string symbol;
  Date firstRow;
  Date lastRow;
  double firstClose = 0;
  std::uint64_t seed = 0;
  double dailyVolatility = 0.01;
  // Dividend per unit by ISO ex-date; the close drops by it that day.
  std::map<std::string, double> dividends;
  // Rows whose close is written as this text (a row that is no close: "0", "-4.1", "nan"); the
  // walk goes on underneath.
  std::map<std::string, std::string> closeTexts;
  // Rows on Saturdays too, the walk going on through them.
  bool saturdayRows = false;
  // Decimals of the quotes: 2 for cents, 4 for a penny symbol's hundredths of a cent.
  int decimals = 2;
  // Days from the first through the second without rows (a suspension), the walk going on.
  std::optional<std::pair<Date, Date>> pause = {};
};

inline std::string quoteText(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The value rounded to the quote's last decimal, at least one step of it.
inline double roundedQuote(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::max(1 / scale, std::round(value * scale) / scale);
}

// A standard normal draw of the generator, the same on every platform (the sum of twelve
// uniforms less 6).
inline double normalDraw(std::mt19937_64& generator) {
  double sum = 0;
  for (int k = 0; k < 12; ++k) {
    sum += static_cast<double>(generator() >> 11) * 0x1p-53;
  }
  return sum - 6;
}

// The price cache rows of one symbol, oldest first.
inline std::string symbolRows(const SymbolSpec& spec) {
  std::mt19937_64 generator(spec.seed);
  std::string rows;
  double walk = spec.firstClose;
  double previousClose = spec.firstClose;
  for (Date date = spec.firstRow; date <= spec.lastRow; date = nextDay(date)) {
    const bool saturday = spec.saturdayRows && std::chrono::weekday{std::chrono::sys_days{date}} ==
                                                   std::chrono::Saturday;
    const bool paused = spec.pause && spec.pause->first <= date && date <= spec.pause->second;
    if ((!isExchangeDay(date) && !saturday) || paused) {
      continue;
    }
    const std::string iso = toIsoString(date);
    const auto paid = spec.dividends.find(iso);
    const double dividend = paid == spec.dividends.end() ? 0.0 : paid->second;
    if (date != spec.firstRow) {
      walk = walk * std::exp(spec.dailyVolatility * normalDraw(generator)) - dividend;
    }
    const int decimals = spec.decimals;
    const double close = roundedQuote(walk, decimals);
    const double open = roundedQuote(previousClose - dividend, decimals);
    const double high = roundedQuote(std::max(open, close) * 1.004, decimals);
    const double low = roundedQuote(std::min(open, close) * 0.996, decimals);
    const auto written = spec.closeTexts.find(iso);
    const std::string closeText =
        written == spec.closeTexts.end() ? quoteText(close, decimals) : written->second;
    const std::string volume = std::to_string(100000 + generator() % 900000);
    char dividendText[32];
    std::snprintf(dividendText, sizeof dividendText, "%.4g", dividend);
    const std::string prices = quoteText(open, decimals) + "," + quoteText(high, decimals) + "," +
                               quoteText(low, decimals) + "," + closeText;
    rows += spec.symbol + "," + iso + "," + prices + "," + volume + "," + dividendText + ",1," +
            prices + "," + volume + "\n";
    previousClose = close;
  }
  return rows;
}

inline std::string marketCache(const std::vector<SymbolSpec>& specs) {
  std::string cache;
  for (const SymbolSpec& spec : specs) {
    cache += symbolRows(spec);
  }
  return cache;
}

// The close and dividend of each row of a price cache text, read back from the text alone.
class MarketRows {
 public:
  explicit MarketRows(const std::string& cache) {
    std::istringstream lines(cache);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> cells;
      std::stringstream fields(line);
      for (std::string cell; std::getline(fields, cell, ',');) {
        cells.push_back(cell);
      }
      if (cells.size() < 8) {
        continue;
      }
      m_rows[cells[0]][parseIsoDate(cells[1])] = {std::strtod(cells[5].c_str(), nullptr),
                                                  std::strtod(cells[7].c_str(), nullptr)};
    }
  }

  // The day's close when the symbol has a row with a close an order can fill at (a finite
  // number above 0); NaN otherwise.
  double closeOn(const std::string& symbol, Date date) const {
    const Row* row = rowOn(symbol, date);
    return row != nullptr && usable(row->close) ? row->close : std::nan("");
  }

  // The latest usable close on or before the day; NaN before the first.
  double lastUsableClose(const std::string& symbol, Date date) const {
    const auto rows = m_rows.find(symbol);
    if (rows == m_rows.end()) {
      return std::nan("");
    }
    for (auto at = rows->second.upper_bound(date); at != rows->second.begin();) {
      --at;
      if (usable(at->second.close)) {
        return at->second.close;
      }
    }
    return std::nan("");
  }

  // The dividend per unit of the day's row; 0 without a row.
  double dividendOn(const std::string& symbol, Date date) const {
    const Row* row = rowOn(symbol, date);
    return row != nullptr && std::isfinite(row->dividend) && row->dividend > 0 ? row->dividend : 0;
  }

  bool hasRow(const std::string& symbol, Date date) const { return rowOn(symbol, date) != nullptr; }

 private:
  struct Row {
    double close = 0;
    double dividend = 0;
  };

  static bool usable(double close) { return std::isfinite(close) && close > 0; }

  const Row* rowOn(const std::string& symbol, Date date) const {
    const auto rows = m_rows.find(symbol);
    if (rows == m_rows.end()) {
      return nullptr;
    }
    const auto row = rows->second.find(date);
    return row == rows->second.end() ? nullptr : &row->second;
  }

  std::map<std::string, std::map<Date, Row>> m_rows;
};

// Whole units that `money` buys at the day's close.
inline double wholeUnitsFor(const MarketRows& rows, const std::string& symbol, Date date,
                            double money) {
  return std::floor(money / rows.closeOn(symbol, date));
}

// One order of a schedule: units of a symbol (below 0 a sale), or money paid in as "CASH".
struct ScheduledOrder {
  std::string symbol;
  double units = 0;
};

struct ScheduleDay {
  Date date;
  std::vector<ScheduledOrder> orders;
};

// "SYM,units,SYM,units" as the profile's schedule writes a day.
inline std::string scheduleAssetsText(const ScheduleDay& day) {
  std::string text;
  for (const ScheduledOrder& order : day.orders) {
    char units[40];
    std::snprintf(units, sizeof units, "%.17g", order.units);
    text += (text.empty() ? "" : ",") + order.symbol + "," + units;
  }
  return text;
}

// An account at the end of one calendar day.
struct ModelDay {
  Date date;
  double cash = 0;
  double deposits = 0;
  double dividends = 0;
  double equity = 0;
  std::map<std::string, double> units;
};

// The account of the model: cash, deposits, dividends received and units held.
class ModelAccount {
 public:
  ModelAccount(const MarketRows& rows, double deposit) : m_rows(rows) {
    m_day.cash = deposit;
    m_day.deposits = deposit;
  }

  // Moves to the next day: the units held overnight receive that day's dividends.
  void startDay(Date date) {
    for (const auto& [symbol, units] : m_day.units) {
      m_day.dividends += units * m_rows.dividendOn(symbol, date);
    }
    m_day.date = date;
  }

  // A buy or sale at the day's own close; false (nothing done) without one.
  bool trade(const std::string& symbol, double units) {
    const double close = m_rows.closeOn(symbol, m_day.date);
    if (std::isnan(close) || m_day.units[symbol] + units < 0 || units * close > m_day.cash) {
      return false;
    }
    m_day.units[symbol] += units;
    m_day.cash -= units * close;
    return true;
  }

  void pay(double money) {
    m_day.cash += money;
    m_day.deposits += money;
  }

  // The day's end: the units valued at their last usable closes.
  ModelDay close() {
    m_day.equity = m_day.cash + m_day.dividends;
    for (const auto& [symbol, units] : m_day.units) {
      const double last = m_rows.lastUsableClose(symbol, m_day.date);
      if (units > 0 && !std::isnan(last)) {
        m_day.equity += units * last;
      }
    }
    return m_day;
  }

 private:
  const MarketRows& m_rows;
  ModelDay m_day;
};

// The days of a schedule of orders from `begin` to `end`: each day's orders at its own close.
inline std::vector<ModelDay> modelScheduledAccount(const MarketRows& rows, double deposit,
                                                   Date begin, Date end,
                                                   const std::vector<ScheduleDay>& schedule,
                                                   int* refusedOrders = nullptr) {
  ModelAccount account(rows, deposit);
  std::vector<ModelDay> days;
  for (Date date = begin; date <= end; date = nextDay(date)) {
    account.startDay(date);
    for (const ScheduleDay& day : schedule) {
      if (day.date != date) {
        continue;
      }
      for (const ScheduledOrder& order : day.orders) {
        if (order.symbol == "CASH") {
          account.pay(order.units);
        } else if (!account.trade(order.symbol, order.units) && refusedOrders != nullptr) {
          ++*refusedOrders;
        }
      }
    }
    days.push_back(account.close());
  }
  return days;
}

// Share of the deposit that buy-and-hold invests.
inline constexpr double BUY_AND_HOLD_SHARE = 0.98;

// Buy-and-hold: 98 % of the deposit in the symbol at its first usable close on or after `begin`.
inline std::vector<ModelDay> modelBuyAndHold(const MarketRows& rows, double deposit, Date begin,
                                             Date end, const std::string& symbol) {
  ModelAccount account(rows, deposit);
  std::vector<ModelDay> days;
  bool bought = false;
  for (Date date = begin; date <= end; date = nextDay(date)) {
    account.startDay(date);
    const double close = rows.closeOn(symbol, date);
    if (!bought && !std::isnan(close)) {
      bought = account.trade(symbol, deposit * BUY_AND_HOLD_SHARE / close);
    }
    days.push_back(account.close());
  }
  return days;
}

}  // namespace velmora::testing
