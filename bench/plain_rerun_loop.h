/*
 * Parses the price cache into per-symbol arrays indexed by calendar day, runs three Accounts over
 * the same day range, and writes what Ledgers derive from their recorded epochs as one JSON
 * string. readMarket builds the Market once, and after that it is only read. Each Account keeps a
 * pointer to it, and each Ledger references both. runDays drives every account, calling the day's
 * action before record. The market must exist before the accounts, and the accounts must finish
 * before any Ledger output, because Ledgers read the recorded histories.
 */
#pragma once

// The job of the numpy peer (bench/numpy_rerun_peer.py) as a plain C++ loop over prices in
// arrays: reads the price cache and the profile, runs the scheduled portfolio, the buy-and-hold
// benchmark and the fixed-list score run day by day with the same order rules, and writes the
// portfolio answer's series as JSON text. The reference the server's rerun and answer are
// held against.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dates.h"
#include "platform/files.h"
#include "platform/json.h"

namespace velmora::bench {

// What the plain loop reports: the answer's size and the final values the answers show.
struct PlainRun {
  // answerBytes is the length of the JSON text. close is the portfolio's last close equity, and
  // the two percentages are the last entries of the benchmark and rebalance percentage series.
  // Each is NaN when there are no epochs.
  double answerBytes = 0;
  double close = 0;
  double percentageBenchmark = 0;
  double percentageRebalance = 0;
};

namespace plain {

// Marks a missing price or a symbol not yet bought; parsing, forward filling and valuation all
// test for it with isnan.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t SCORE_WINDOW = 250;
// Score and buy-and-hold runs invest this share of equity and leave the rest as cash.
constexpr double INVESTED_SHARE = 0.98;
// A buy whose cost exceeds cash by at most this fraction of the cost is shrunk to fit instead of
// refused.
constexpr double ROUNDING_SHARE = 1e-9;
// Worth changes no larger than this in either direction count as no move in dailyReturns.
constexpr double NO_CHANGE = 0x1p-23;
// Column indices into Market::exact, Market::known and Row::values; readMarket fills them from
// cells 2, 3, 4, 5 and 7 of a cache line.
constexpr int OPEN = 0;
constexpr int HIGH = 1;
constexpr int LOW = 2;
constexpr int CLOSE = 3;
constexpr int DIVIDEND = 4;
constexpr int COLUMNS = 5;

// Days since the Unix epoch, so subtracting two results gives their distance in calendar days.
std::int64_t dayNumber(Date date) {
  return std::chrono::sys_days{date}.time_since_epoch().count();
}

// Empty cells and the texts nan and null give NaN. When from_chars finds no number the value stays
// NaN, and text after a parsed number is ignored.
double number(std::string_view cell) {
  double value = NOT_A_NUMBER;
  if (!cell.empty() && cell != "nan" && cell != "null") {
    std::from_chars(cell.data(), cell.data() + cell.size(), value);
  }
  return value;
}

// Prices per symbol and calendar day from the first day of the cache to the last day of the
// run: the rows of that very day (NaN without one) and the last known ones.
struct Market {
  // dayNumber of the earliest date in the cache, which is day index 0 in every array.
  std::int64_t firstDay = 0;
  // Calendar days from firstDay through the run's last day, inclusive.
  std::size_t days = 0;
  std::vector<std::string> symbols;
  // Maps a symbol to its row in symbols, spans and the per-column arrays, numbered in order of
  // first appearance in the cache.
  std::unordered_map<std::string, std::size_t> index;
  // ISO date text sorts in date order, so plain string min and max find each symbol's span.
  std::vector<std::pair<std::string, std::string>> spans;  // first and last date text
  // Indexed [column][symbol][day]; NaN on every day without a cache row for that symbol.
  std::vector<std::vector<double>> exact[COLUMNS];
  // Copies of exact where each NaN takes the previous day's value; days before a symbol's first
  // row stay NaN.
  std::vector<std::vector<double>> known[COLUMNS];

  double at(int column, std::size_t row, std::size_t day, bool exactly) const {
    return (exactly ? exact : known)[column][row][day];
  }
};

// Works in two passes: the first splits every line and collects rows while tracking the earliest
// day, and the second places each row once the array length is known. A line reads symbol, date,
// open, high, low, close, an unused cell and dividend. Missing trailing cells come out empty and
// so become NaN.
Market readMarket(const std::string& text, std::int64_t lastDay) {
  struct Row {
    std::size_t symbol;
    std::int64_t day;
    double values[COLUMNS];
  };
  Market market;
  std::vector<Row> rows;
  // Starting at lastDay means an empty cache still yields one day.
  std::int64_t first = lastDay;
  std::size_t at = 0;
  std::string_view cells[8];
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end;
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    std::size_t from = 0;
    for (std::string_view& cell : cells) {
      // find gives npos on the last cell; clamping to the line size ends that cell at the line
      // end, and any further cells come out empty.
      const std::size_t comma = std::min(line.find(',', from), line.size());
      cell = line.substr(std::min(from, line.size()), comma - std::min(from, line.size()));
      from = comma + 1;
    }
    const std::string symbol(cells[0]);
    // try_emplace assigns the next row number only to a symbol seen for the first time.
    const auto [entry, added] = market.index.try_emplace(symbol, market.symbols.size());
    if (added) {
      market.symbols.push_back(symbol);
      market.spans.emplace_back(cells[1], cells[1]);
    }
    auto& span = market.spans[entry->second];
    span.first = std::min(span.first, std::string(cells[1]));
    span.second = std::max(span.second, std::string(cells[1]));
    const std::int64_t day = dayNumber(parseIsoDate(cells[1]));
    first = std::min(first, day);
    rows.push_back({entry->second,
                    day,
                    {number(cells[2]), number(cells[3]), number(cells[4]), number(cells[5]),
                     number(cells[7])}});
  }
  market.firstDay = first;
  market.days = static_cast<std::size_t>(lastDay - first + 1);
  for (int c = 0; c < COLUMNS; ++c) {
    market.exact[c].assign(market.symbols.size(), std::vector<double>(market.days, NOT_A_NUMBER));
  }
  std::vector<std::vector<bool>> filled(market.symbols.size(),
                                        std::vector<bool>(market.days, false));
  for (const Row& row : rows) {
    const std::size_t day = static_cast<std::size_t>(row.day - first);
    // row.day is never below first, since first is the minimum; rows dated after lastDay fall
    // outside days and are dropped here.
    if (day >= market.days || filled[row.symbol][day]) {
      continue;  // the first row of a day counts
    }
    filled[row.symbol][day] = true;
    for (int c = 0; c < COLUMNS; ++c) {
      market.exact[c][row.symbol][day] = row.values[c];
    }
  }
  // Forward fill runs per symbol in day order, e.g. closes NaN, 10, NaN, 12 become NaN, 10, 10,
  // 12. The dividend column is filled too, but record reads dividends from exact.
  for (int c = 0; c < COLUMNS; ++c) {
    market.known[c] = market.exact[c];
    for (std::vector<double>& series : market.known[c]) {
      for (std::size_t d = 1; d < series.size(); ++d) {
        if (std::isnan(series[d])) {
          series[d] = series[d - 1];
        }
      }
    }
  }
  return market;
}

// Cash, deposits, dividends and the units held per symbol (NaN before the first purchase),
// with the symbols in the order first bought and the values of each recorded epoch.
struct Account {
  // Not owned; the Market must outlive the Account.
  const Market* market;
  double cash;
  // The initial amount plus every CASH order; percentage subtracts it from equity.
  double deposit;
  // Dividends accumulate here and never enter cash, which keeps them out of the rebalance's
  // investable equity and out of dailyReturns.
  double dividend = 0;
  // One entry per market symbol, NaN until the first purchase sets it to 0.
  std::vector<double> units;
  // Symbols in the order first bought; every valuation loops over these alone.
  std::vector<std::size_t> rows;
  // Market day index of epoch 0.
  std::size_t begin;
  std::vector<double> cashes, deposits, dividends;
  // Epoch-major: one full units vector per epoch, read through unitsAt.
  std::vector<double> unitHistory;  // epoch after epoch, every symbol

  Account(const Market& m, double amount, std::size_t first)
      : market(&m),
        cash(amount),
        deposit(amount),
        units(m.symbols.size(), NOT_A_NUMBER),
        begin(first) {}

  // Values holdings at the forward-filled close, so a symbol with no row today still counts at its
  // last price.
  double todayEquity(std::size_t day) const {
    double value = cash + dividend;
    for (const std::size_t row : rows) {
      const double close = market->known[CLOSE][row][day];
      if (units[row] > 0 && !std::isnan(close)) {
        value += units[row] * close;
      }
    }
    return value;
  }

  // Buys at the day's close, exact or forward-filled as `exactly` chooses. It returns false with
  // nothing changed on a negative quantity, an unknown symbol, a missing or non-positive price, or
  // a non-finite quantity. Example: cash 1000, price 100 and quantity 10.000000001 cost
  // 1000.0000001, an overshoot below 1e-9 of the cost, so the quantity becomes 10.
  bool entry(const std::string& symbol, double quantity, std::size_t day, bool exactly) {
    const auto found = market->index.find(symbol);
    if (quantity < 0 || found == market->index.end()) {
      return false;
    }
    const std::size_t row = found->second;
    const double price = market->at(CLOSE, row, day, exactly);
    if (!(std::isfinite(price) && price > 0) || !std::isfinite(quantity)) {
      return false;
    }
    double cost = price * quantity;
    if (cost > cash && std::isfinite(cost) && cost - cash <= ROUNDING_SHARE * cost) {
      quantity = cash / price;
      // cash / price can round so that price times it still exceeds cash. Stepping toward zero one
      // representable value at a time ends on the largest quantity that fits.
      while (quantity > 0 && price * quantity > cash) {
        quantity = std::nextafter(quantity, 0.0);
      }
      cost = price * quantity;
    }
    if (cost > cash) {
      return false;
    }
    // The first purchase appends the symbol to rows, fixing its place in the answer's lists.
    if (std::isnan(units[row])) {
      units[row] = 0;
      rows.push_back(row);
    }
    units[row] += quantity;
    cash -= cost;
    return true;
  }

  // Sells only at the exact close, so a symbol with no row that day cannot be sold. A symbol never
  // bought, a negative quantity or more than is held is refused; zero passes and changes nothing.
  bool exit(std::size_t row, double quantity, std::size_t day) {
    if (quantity < 0 || std::isnan(units[row])) {
      return false;
    }
    const double price = market->exact[CLOSE][row][day];
    if (!(std::isfinite(price) && price > 0) || quantity > units[row]) {
      return false;
    }
    units[row] -= quantity;
    cash += price * quantity;
    return true;
  }

  bool exit(const std::string& symbol, double quantity, std::size_t day) {
    const auto found = market->index.find(symbol);
    return found != market->index.end() && exit(found->second, quantity, day);
  }

  // Sells every positive holding; any holding without an exact close that day stays held.
  void liquidate(std::size_t day) {
    for (const std::size_t row : rows) {
      if (units[row] > 0) {
        exit(row, units[row], day);
      }
    }
  }

  // Ends the epoch of `day`: the next day's dividends count in it.
  void record(std::size_t day) {
    // Dividends are paid on the units held after today's trades. On the last market day there is
    // no next day, so none are added.
    if (day + 1 < market->days) {
      for (const std::size_t row : rows) {
        const double paid = market->exact[DIVIDEND][row][day + 1];
        if (units[row] > 0 && paid > 0) {
          dividend += units[row] * paid;
        }
      }
    }
    // Each call appends one entry to every history, so epochs() counts recorded days.
    cashes.push_back(cash);
    deposits.push_back(deposit);
    dividends.push_back(dividend);
    unitHistory.insert(unitHistory.end(), units.begin(), units.end());
  }

  std::size_t epochs() const { return cashes.size(); }
  double unitsAt(std::size_t row, std::size_t epoch) const {
    // Epoch e's vector starts at e times the number of symbols.
    return unitHistory[epoch * units.size() + row];
  }
};

// Runs each day from begin through last inclusive, giving last - begin + 1 epochs. Calling act
// before record means each epoch shows that day's trades.
template <typename Act>
void runDays(Account& account, std::size_t last, Act act) {
  for (std::size_t day = account.begin; day <= last; ++day) {
    act(day);
    account.record(day);
  }
}

// Splits on every comma and trims spaces at both ends. An empty text gives one empty item, and "a,
// b," gives a, b and an empty item.
std::vector<std::string> items(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    std::string part = text.substr(from, comma - from);
    const std::size_t a = part.find_first_not_of(' ');
    const std::size_t b = part.find_last_not_of(' ');
    parts.push_back(a == std::string::npos ? std::string() : part.substr(a, b - a + 1));
    from = comma + 1;
  }
  return parts;
}

// std::stod throws on an empty or non-numeric item, so a trailing comma in a parameter list
// throws.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> values;
  for (const std::string& item : items(text)) {
    values.push_back(std::stod(item));
  }
  return values;
}

// Day index of an ISO date relative to the market's first day.
std::size_t dayOf(const Market& market, const std::string& iso) {
  return static_cast<std::size_t>(dayNumber(parseIsoDate(iso)) - market.firstDay);
}

// Each asset_schedule row's assets text alternates symbol and quantity, so "SPY, 10, CASH, 500"
// buys 10 SPY and deposits 500. An odd trailing item is ignored. Rows dated before begin act on
// begin, and rows landing on the same day run in file order.
Account scheduled(const Market& market, const Json& profile, std::size_t begin, std::size_t last) {
  Account account(market, profile["initial_deposit"].get<double>(), begin);
  std::map<std::size_t, std::vector<std::pair<std::string, double>>> plan;
  for (const Json& row : profile["portfolio_schedule"]["asset_schedule"]) {
    const std::vector<std::string> parts = items(row["assets"].get<std::string>());
    auto& orders = plan[std::max(begin, dayOf(market, row["date"].get<std::string>()))];
    for (std::size_t k = 0; k + 1 < parts.size(); k += 2) {
      orders.emplace_back(parts[k], std::stod(parts[k + 1]));
    }
  }
  // For any other schedule type no order runs, and the deposit stays as cash throughout.
  const bool units = profile["portfolio_schedule"]["type"].get<std::string>() == "units";
  runDays(account, last, [&](std::size_t day) {
    const auto found = plan.find(day);
    if (!units || found == plan.end()) {
      return;
    }
    for (const auto& [symbol, quantity] : found->second) {
      // CASH changes cash and deposit alike, so a negative amount is a withdrawal that percentage
      // also removes.
      if (symbol == "CASH") {
        account.cash += quantity;
        account.deposit += quantity;
      } else if (quantity > 0) {
        // Positive quantities buy at the exact close; the else branch sells the negated quantity,
        // so zero reaches exit.
        account.entry(symbol, quantity, day, true);
      } else {
        account.exit(symbol, -quantity, day);
      }
    }
  });
  return account;
}

// Buys once, on begin, with 98% of the deposit at the forward-filled close: deposit 100000 and
// close 400 give 245 units costing 98000. A benchmark missing from the cache, or with no close
// yet, leaves the whole deposit as cash.
Account buyAndHold(const Market& market, const Json& profile, std::size_t begin, std::size_t last) {
  const double deposit = profile["initial_deposit"].get<double>();
  Account account(market, deposit, begin);
  const std::string symbol = profile["benchmark"].get<std::string>();
  runDays(account, last, [&](std::size_t day) {
    const auto found = market.index.find(symbol);
    if (day == account.begin && found != market.index.end()) {
      account.entry(symbol, deposit * INVESTED_SHARE / market.known[CLOSE][found->second][day], day,
                    false);
    }
  });
  return account;
}

// Mean of the last `window` prices, summed from oldest to newest; prices must hold at least window
// values. For window 2 and a tail of 4, 6: 0.5*4 = 2, then 0.5*6 + 2 = 5.
double movingAverage(const std::vector<double>& prices, std::size_t window) {
  const double weight = 1.0 / static_cast<double>(window);
  double state = 0.0;
  const std::size_t t = prices.size() - 1;
  for (std::size_t m = window - 1; m > 0; --m) {
    state = weight * prices[t - m] + state;
  }
  return weight * prices[t] + state;
}

// One day's scores of the run: the symbols and their scores.
struct ScoreDay {
  // Market day index; quorl_scores turns it into a date through its offset from begin.
  std::size_t day;
  std::vector<std::string> assets;
  std::vector<double> scores;
};

// Rebalances on a day counter. When the counter is zero and the day is trading, the account is
// liquidated and rebuilt from softmax weights over the scores, and the counter then advances each
// day, wrapping at rebalance_days. With 3, each rebalance is followed by two idle days; with 0,
// every trading day rebalances. begin and days from stop on do nothing and get no snapshot. b, c
// and d need at least as many entries as a.
Account scoreRun(const Market& market, const Json& profile, std::size_t begin, std::size_t stop,
                 std::size_t last, std::vector<ScoreDay>& snapshots) {
  const Json& section = profile["quorl_parameters"];
  const std::vector<double> a = numbers(section["numerator_weights"].get<std::string>());
  const std::vector<double> b = numbers(section["numerator_exponents"].get<std::string>());
  const std::vector<double> c = numbers(section["denominator_weights"].get<std::string>());
  const std::vector<double> d = numbers(section["denominator_exponents"].get<std::string>());
  const double riskFree = section["risk_free_score"].get<double>();
  const double beta = section["softmax_temperature"].get<double>();
  const std::vector<std::string> assets = items(section["assets"].get<std::string>());
  // The sign of rebalance_days is dropped.
  const auto interval = static_cast<std::size_t>(std::abs(section["rebalance_days"].get<int>()));
  Account account(market, profile["initial_deposit"].get<double>(), begin);
  std::size_t counter = 0;
  std::vector<std::string> heldAssets;
  std::vector<double> heldScores;
  // Returns the 250 forward-filled closes ending at `day`, NaN before the market's first day. If
  // today's close is missing or negative, the window is all 1.0, making every signal zero.
  // Otherwise gaps take the first valid value, which exists because the last one is valid.
  const auto closesBefore = [&](const std::string& symbol, std::size_t day) {
    std::vector<double> window(SCORE_WINDOW, NOT_A_NUMBER);
    const auto found = market.index.find(symbol);
    if (found != market.index.end()) {
      const std::vector<double>& closes = market.known[CLOSE][found->second];
      for (std::size_t k = 0; k < SCORE_WINDOW; ++k) {
        const std::int64_t at = static_cast<std::int64_t>(day + k) - (SCORE_WINDOW - 1);
        if (at >= 0) {
          window[k] = closes[static_cast<std::size_t>(at)];
        }
      }
    }
    const auto valid = [](double v) { return !std::isnan(v) && v >= 0; };
    if (!valid(window.back())) {
      return std::vector<double>(SCORE_WINDOW, 1.0);
    }
    const double firstValid = *std::find_if(window.begin(), window.end(), valid);
    for (double& v : window) {
      v = valid(v) ? v : firstValid;
    }
    return window;
  };
  const auto trading = [&](std::size_t day) {
    // A day is not trading when some listed symbol lies within its own date span yet has no exact
    // close. Symbols outside their span, or absent from the cache, never block. writeIsoDate
    // returns the text's end, where the terminator goes.
    char iso[16];
    *writeIsoDate(iso, Date{std::chrono::sys_days{std::chrono::days{
                           market.firstDay + static_cast<std::int64_t>(day)}}}) = '\0';
    for (const std::string& symbol : assets) {
      const auto found = market.index.find(symbol);
      if (found == market.index.end()) {
        continue;
      }
      const auto& span = market.spans[found->second];
      if (span.first <= iso && iso <= span.second &&
          std::isnan(market.exact[CLOSE][found->second][day])) {
        return false;
      }
    }
    return true;
  };
  runDays(account, last, [&](std::size_t day) {
    if (day == account.begin || day >= stop) {
      return;
    }
    // A non-trading day with the counter at zero postpones the rebalance without advancing the
    // counter.
    const bool rebalancing = counter == 0 && trading(day);
    if (rebalancing) {
      // Accumulated dividends are left out of what gets reinvested.
      const double equity = (account.todayEquity(day) - account.dividend) * INVESTED_SHARE;
      std::vector<double> scores;
      std::vector<double> lastPrices;
      for (std::size_t i = 0; i < assets.size(); ++i) {
        const std::vector<double> prices = closesBefore(assets[i], day);
        lastPrices.push_back(prices.back());
        // The first listed asset takes the fixed risk-free score and no signals; its close still
        // goes into lastPrices for its buy.
        if (i == 0) {
          scores.push_back(riskFree);
          continue;
        }
        const double now = prices.back();
        // Log ratios of today's close to its 20-, 50- and 200-day averages, and to the previous
        // day's close.
        const double signals[4] = {
            std::log(now / movingAverage(prices, 20)), std::log(now / movingAverage(prices, 50)),
            std::log(now / movingAverage(prices, 200)), std::log(now / prices[prices.size() - 2])};
        double numerator = 0.0;
        double denominator = 0.0;
        for (std::size_t s = 0; s < 4 && s < a.size(); ++s) {
          numerator += a[s] * std::exp(b[s] * signals[s]);
          denominator += c[s] * std::exp(d[s] * signals[s]);
        }
        // A zero denominator or a NaN utility scores 0.
        const double utility = denominator == 0.0 ? NOT_A_NUMBER : numerator / denominator;
        scores.push_back(std::isnan(utility) ? 0.0 : utility);
      }
      std::vector<double> weights;
      double total = 0.0;
      for (const double score : scores) {
        // Softmax with temperature beta: scores 0.2 and 1.0 with beta 5 give exp(1) and exp(5),
        // about 1.8% and 98.2% of equity.
        weights.push_back(std::exp(score * beta));
        total += weights.back();
      }
      // Selling first frees the cash the buys need.
      account.liquidate(day);
      for (std::size_t i = 0; i < assets.size(); ++i) {
        const double units = (1.0 / lastPrices[i]) * (weights[i] / total * equity);
        // The first refused buy stops the remaining ones, leaving their share in cash.
        if (!account.entry(assets[i], units, day, false)) {
          break;
        }
      }
      heldAssets = assets;
      heldScores = std::move(scores);
    }
    // Every acted day records the scores from the latest rebalance, which are empty before the
    // first one.
    snapshots.push_back({day, heldAssets, heldScores});
    if (counter != 0 || rebalancing) {
      // Wraps at interval; an interval of 0 keeps the counter at zero.
      counter = interval != 0 ? (counter + 1) % interval : 0;
    }
  });
  return account;
}

// to_chars without a format writes the shortest text that reads back as the same double.
void appendNumber(std::string& out, double value) {
  char room[32];
  const auto result = std::to_chars(room, room + sizeof room, value);
  out.append(room, result.ptr);
}

void appendNumbers(std::string& out, const std::vector<double>& values) {
  out.push_back('[');
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) {
      out.push_back(',');
    }
    appendNumber(out, values[k]);
  }
  out.push_back(']');
}

// Texts go between quotes as they are, with no escaping.
void appendTexts(std::string& out, const std::vector<std::string>& texts) {
  out.push_back('[');
  for (std::size_t k = 0; k < texts.size(); ++k) {
    out.append(k > 0 ? ",\"" : "\"").append(texts[k]).push_back('"');
  }
  out.push_back(']');
}

// An account's recorded epochs valued at the market's prices.
struct Ledger {
  // References only, so the Market and Account must outlive the Ledger.
  const Market& market;
  const Account& account;

  double held(std::size_t row, std::size_t e) const { return account.unitsAt(row, e); }

  // Sums positive holdings at epoch e, valued at `column`'s price on that market day, exact or
  // forward-filled; missing prices add nothing.
  double worth(int column, std::size_t e, bool exactly) const {
    double value = 0.0;
    for (const std::size_t row : account.rows) {
      const double units = held(row, e);
      const double price = market.at(column, row, account.begin + e, exactly);
      if (units > 0 && !std::isnan(price)) {
        value += units * price;
      }
    }
    return value;
  }

  // Cash plus accumulated dividends plus holdings at forward-filled `column` prices, one value per
  // epoch.
  std::vector<double> equity(int column) const {
    std::vector<double> values(account.epochs());
    for (std::size_t e = 0; e < values.size(); ++e) {
      values[e] = account.cashes[e] + account.dividends[e] + worth(column, e, false);
    }
    return values;
  }

  // Gain over deposits relative to the first epoch's gain, falling back to the first deposit (or
  // 1) when that gain is not positive. With deposit 100000 and first equity 99990, the base is
  // 100000, so a later equity of 110000 gives 0.1.
  std::vector<double> percentage() const {
    std::vector<double> values = equity(CLOSE);
    if (values.empty()) {
      return values;
    }
    double base = values[0] - account.deposits[0];
    if (base <= 0) {
      base = account.deposits[0] > 0 ? account.deposits[0] : 1.0;
    }
    for (std::size_t e = 0; e < values.size(); ++e) {
      values[e] = (values[e] - account.deposits[e]) / base;
    }
    return values;
  }

  // Percent change of cash plus close value between consecutive epochs, without dividends, so it
  // has one entry fewer than the epochs: 100000 then 101000 gives 1. A previous worth at or below
  // zero, or a change within NO_CHANGE, gives 0.
  std::vector<double> dailyReturns() const {
    std::vector<double> returns;
    double previous = 0;
    for (std::size_t e = 0; e < account.epochs(); ++e) {
      const double worthNow = account.cashes[e] + worth(CLOSE, e, false);
      if (e > 0) {
        const double change = worthNow - previous;
        const bool moved = change > NO_CHANGE || change < -NO_CHANGE;
        returns.push_back(previous > 0 && moved ? change * 100 / previous : 0.0);
      }
      previous = worthNow;
    }
    return returns;
  }

  // Writes each bought symbol's percent of the day's holdings per epoch, at forward-filled closes
  // and in rows order; an unheld symbol shows 0. If nothing was ever bought, dates, names and
  // values are all empty.
  void appendAllocation(std::string& out, const std::vector<std::string>& slashed) const {
    std::vector<std::string> symbols;
    for (const std::size_t row : account.rows) {
      symbols.push_back(market.symbols[row]);
    }
    out.append("{\"dates\":");
    appendTexts(out, symbols.empty() ? std::vector<std::string>{} : slashed);
    out.append(",\"name\":");
    appendTexts(out, symbols);
    out.append(",\"values\":[");
    std::vector<double> holdings(account.rows.size());
    for (std::size_t e = 0; e < account.epochs() && !symbols.empty(); ++e) {
      double total = 0.0;
      for (std::size_t r = 0; r < account.rows.size(); ++r) {
        const std::size_t row = account.rows[r];
        const double units = held(row, e);
        const double price = market.known[CLOSE][row][account.begin + e];
        holdings[r] = units > 0 && price >= 0 ? units * price : NOT_A_NUMBER;
        total += std::isnan(holdings[r]) ? 0.0 : holdings[r];
      }
      out.append(e > 0 ? ",[" : "[");
      for (std::size_t r = 0; r < holdings.size(); ++r) {
        if (r > 0) {
          out.push_back(',');
        }
        appendNumber(out, !std::isnan(holdings[r]) && total > 0 ? holdings[r] * 100 / total : 0.0);
      }
      out.push_back(']');
    }
    out.append("]}");
  }

  // Writes one entry per epoch, listing positions with units and an exact close, largest value
  // first; stable_sort keeps first-bought order among equal values. `last` keeps the latest
  // positions text, so an epoch with none repeats the previous list under its own date and tick.
  // Epochs before the first position are left out.
  void appendSnapshots(std::string& out, const std::vector<std::string>& quoted) const {
    struct Position {
      std::size_t row;
      double units, price, value;
    };
    std::vector<Position> positions;
    std::string last;
    bool any = false;
    out.push_back('[');
    for (std::size_t e = 0; e < account.epochs(); ++e) {
      positions.clear();
      double total = 0.0;
      for (const std::size_t row : account.rows) {
        const double units = held(row, e);
        const double price = market.exact[CLOSE][row][account.begin + e];
        if (units > 0 && price > 0) {
          positions.push_back({row, units, price, units * price});
          total += units * price;
        }
      }
      if (!positions.empty()) {
        std::stable_sort(positions.begin(), positions.end(),
                         [](const Position& x, const Position& y) { return x.value > y.value; });
        last.clear();
        last.push_back('[');
        for (std::size_t k = 0; k < positions.size(); ++k) {
          const Position& p = positions[k];
          last.append(k > 0 ? ",{\"date\":" : "{\"date\":").append(quoted[e]);
          last.append(",\"price\":");
          appendNumber(last, p.price);
          last.append(",\"quantity\":");
          appendNumber(last, p.units);
          last.append(",\"symbol\":\"").append(market.symbols[p.row]).append("\",\"value\":");
          appendNumber(last, p.value);
          last.append(",\"weight\":");
          appendNumber(last, total > 0 ? p.value * 100 / total : 0.0);
          last.push_back('}');
        }
        last.push_back(']');
      }
      if (!last.empty()) {
        out.append(any ? ",{\"date\":" : "{\"date\":").append(quoted[e]);
        out.append(",\"positions\":").append(last).append(",\"tick\":");
        out.append(std::to_string(e)).push_back('}');
        any = true;
      }
    }
    out.push_back(']');
  }
};

// dates, when given, are written before name and values.
void appendSeries(std::string& out, const char* name, const std::vector<double>& values,
                  const std::vector<std::string>* dates) {
  out.push_back('{');
  if (dates != nullptr) {
    out.append("\"dates\":");
    appendTexts(out, *dates);
    out.push_back(',');
  }
  out.append("\"name\":\"").append(name).append("\",\"values\":");
  appendNumbers(out, values);
  out.push_back('}');
}

}  // namespace plain

// Runs the whole job on the files; the answer's text is left in `answer`.
inline PlainRun plainRerunAndAnswer(const std::string& cacheFile, const std::string& profileFile,
                                    std::string& answer) {
  using namespace plain;
  const Json profile = parseJson(readWholeFile(profileFile));
  const Date beginDate = parseIsoDate(profile["backtest_begin"].get<std::string>());
  const Date endDate = parseIsoDate(profile["backtest_end"].get<std::string>());
  const Market market = readMarket(readWholeFile(cacheFile), dayNumber(endDate));
  // The run ends on backtest_end, the last day readMarket allocated.
  const std::size_t last = market.days - 1;
  const auto begin = static_cast<std::size_t>(dayNumber(beginDate) - market.firstDay);
  const Account portfolio = scheduled(market, profile, begin, last);
  const Account benchmark = buyAndHold(market, profile, begin, last);
  std::vector<ScoreDay> scores;
  // Passing last as stop means the final day neither rebalances nor adds a score snapshot.
  const Account rebalance = scoreRun(market, profile, begin, last, last, scores);

  std::vector<std::string> iso;
  std::vector<std::string> slashed;
  std::vector<std::string> quoted;
  // All three accounts ran the same day range, so the portfolio's epoch count indexes the dates
  // for every one of them.
  for (std::size_t e = 0; e < portfolio.epochs(); ++e) {
    iso.push_back(toIsoString(Date{std::chrono::sys_days{
        std::chrono::days{market.firstDay + static_cast<std::int64_t>(begin + e)}}}));
    std::string escaped;
    for (const char ch : iso.back()) {
      // Each '-' becomes two backslash characters, which the JSON text reads as one backslash.
      // quoted adds the surrounding quotes for snapshot entries.
      if (ch == '-') {
        escaped.append("\\\\");
      } else {
        escaped.push_back(ch);
      }
    }
    slashed.push_back(escaped);
    quoted.push_back("\"" + escaped + "\"");
  }
  const Ledger books[3] = {{market, portfolio}, {market, benchmark}, {market, rebalance}};
  const char* names[3] = {"portfolio", "benchmark", "rebalance"};
  std::vector<double> percentages[3];
  answer.clear();
  answer.reserve(static_cast<std::size_t>(portfolio.epochs()) *
                 (portfolio.rows.size() + rebalance.rows.size() + 8) * 160);
  // Keys are appended in sorted order, which is why the per-account loops visit benchmark,
  // portfolio and rebalance as k = 1, 0, 2.
  answer.append("{\"allocation_evolution_portfolio\":");
  books[0].appendAllocation(answer, slashed);
  answer.append(",\"allocation_evolution_rebalance\":");
  books[2].appendAllocation(answer, slashed);
  answer.append(",\"cash\":");
  appendSeries(answer, "Cash", portfolio.cashes, &slashed);
  const std::vector<double> close = books[0].equity(CLOSE);
  answer.append(",\"close\":");
  appendSeries(answer, "Equity", close, &slashed);
  for (const int k : {1, 0, 2}) {
    answer.append(",\"daily_returns_").append(names[k]).append("\":{\"daily_returns\":");
    appendNumbers(answer, books[k].dailyReturns());
    answer.push_back('}');
  }
  answer.append(",\"dividend\":");
  appendSeries(answer, "Dividend", portfolio.dividends, &slashed);
  answer.append(",\"high\":");
  // high, low and open carry no dates, unlike close.
  appendSeries(answer, "Equity", books[0].equity(HIGH), nullptr);
  answer.append(",\"low\":");
  appendSeries(answer, "Equity", books[0].equity(LOW), nullptr);
  answer.append(",\"open\":");
  appendSeries(answer, "Equity", books[0].equity(OPEN), nullptr);
  for (const int k : {1, 0, 2}) {
    percentages[k] = books[k].percentage();
    answer.append(",\"percentage_").append(names[k]).append("\":");
    // Percentage series take the plain ISO dates rather than the escaped ones.
    appendSeries(answer, "EquityPercentage", percentages[k], &iso);
  }
  answer.append(",\"portfolio_snapshot\":");
  books[0].appendSnapshots(answer, quoted);
  answer.append(",\"quorl_scores\":[");
  for (std::size_t s = 0; s < scores.size(); ++s) {
    answer.append(s > 0 ? ",{\"date\":\"" : "{\"date\":\"");
    // A snapshot's day minus begin is its epoch, which indexes the date lists.
    answer.append(iso[scores[s].day - begin]).append("\",\"scores\":[");
    for (std::size_t k = 0; k < scores[s].assets.size(); ++k) {
      answer.append(k > 0 ? ",{\"score\":" : "{\"score\":");
      appendNumber(answer, scores[s].scores[k]);
      answer.append(",\"symbol\":\"").append(scores[s].assets[k]).append("\"}");
    }
    answer.append("]}");
  }
  answer.append("],\"rebalance_snapshot\":");
  books[2].appendSnapshots(answer, quoted);
  answer.push_back('}');
  // An empty series reports NaN.
  const auto lastOf = [](const std::vector<double>& values) {
    return values.empty() ? NOT_A_NUMBER : values.back();
  };
  return {static_cast<double>(answer.size()), lastOf(close), lastOf(percentages[1]),
          lastOf(percentages[2])};
}

}  // namespace velmora::bench
