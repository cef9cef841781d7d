/*
 * Builds a made-up daily price cache as CSV text. For each of the ten fixed tickers, in table
 * order, it takes a price path from generate_gbm_process and derives each day's open, high, low
 * and volume around that day's close. It appends one line per day, with dates on consecutive
 * calendar days from 2018-01-01. fantasyCsvText builds the text, and generateFantasyCSV writes it
 * with writeWithDirs.
 */
#include "profile/synthetic_market.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <random>
#include <string_view>
#include <vector>

#include "math/statistics.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/random.h"

namespace velmora {

namespace {

struct FantasyTicker {
  std::string_view symbol;
  double S0;
  double mu;
  double sigma;
};

constexpr std::array<FantasyTicker, 10> TICKERS{{
    {"FMI", 4000, 0.06, 0.14},
    {"GOLD", 1900, 0.02, 0.12},
    {"OIL", 75, 0.04, 0.35},
    {"METL", 25, 0.03, 0.28},
    {"AGRI", 100, 0.02, 0.20},
    {"TEKA", 30, 0.12, 0.45},
    {"TEKB", 18, 0.15, 0.55},
    {"INDU", 320, 0.03, 0.18},
    {"UTIL", 55, 0.015, 0.12},
    {"ENER", 60, 0.05, 0.30},
}};

// Each row counts as one of 252 trading days in a year, even though the dates advance by calendar
// day.
constexpr double TIME_STEP = 1.0 / 252;
constexpr double SPREAD_FACTOR = 0.012;
constexpr double LOW_FLOOR = 0.01;

// Room for any double printed with four decimals.
constexpr std::size_t NUMBER_ROOM = 400;

// The base grows by a fifth of a million per table position: k=0 gives 1,000,000 and k=3 gives
// 1,600,000.
std::int64_t volumeBaseOf(std::size_t k) {
  return static_cast<std::int64_t>((static_cast<double>(k) * 0.2 + 1) * 1000000);
}

// "%.4f" of `value`.
void appendPrice(std::string& out, double value) {
  char text[NUMBER_ROOM];
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
  out.append(text, written.ptr);
}

void appendInteger(std::string& out, std::int64_t value) {
  char text[24];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  out.append(text, written.ptr);
}

std::vector<std::string> consecutiveIsoDates(Date first, std::int32_t count) {
  std::vector<std::string> dates;
  // A negative count reserves nothing and yields no dates.
  dates.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (std::int32_t t = 0; t < count; ++t) {
    dates.push_back(toIsoString(addDays(first, t)));
  }
  return dates;
}

}  // namespace

std::string fantasyCsvText(std::int32_t n) {
  std::mt19937 volumeGenerator = makeLocalGenerator();
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::vector<std::string> dates = consecutiveIsoDates(makeDate(2018, 1, 1), n);

  std::string text;
  text.reserve(TICKERS.size() * dates.size() * 128);
  // open,high,low,close,volume of one line, written twice.
  std::string columns;
  for (std::size_t k = 0; k < TICKERS.size(); ++k) {
    const FantasyTicker& ticker = TICKERS[k];
    const double volumeBase = static_cast<double>(volumeBaseOf(k));
    const std::vector<double> px =
        generate_gbm_process(ticker.S0, ticker.mu, ticker.sigma, TIME_STEP, n);
    // Reading px[0] needs at least one price.
    double prevClose = px[0];
    for (std::size_t t = 0; t < px.size(); ++t) {
      // Each open repeats the prior close, so days have no gaps; the first day opens at its own
      // close.
      const double open = t == 0 ? px[0] : prevClose;
      const double close = px[t];
      // The half-normal j widens the range: with open 100, close 102 and j=0.012, high is 103.224
      // and low is 98.8, never below LOW_FLOOR.
      const double j = std::abs(sample_standard_normal()) * SPREAD_FACTOR;
      const double high = std::max(open, close) * (1 + j);
      const double low = std::max(std::min(open, close) * (1 - j), LOW_FLOOR);
      const double u = unit(volumeGenerator);
      // u scales the volume to between 0.8 and 1.2 times the base.
      const std::int64_t volume = static_cast<std::int64_t>(volumeBase * (u * 0.4 + 0.8));

      columns.clear();
      appendPrice(columns, open);
      columns += ',';
      appendPrice(columns, high);
      columns += ',';
      appendPrice(columns, low);
      columns += ',';
      appendPrice(columns, close);
      columns += ',';
      appendInteger(columns, volume);

      text += ticker.symbol;
      text += ',';
      text += dates[t];
      text += ',';
      text += columns;
      // Dividend 0 and split 1 sit between the raw columns and their copy as the adjusted columns,
      // in the cache's column order.
      text += ",0,1,";
      text += columns;
      text += '\n';
      prevClose = close;
    }
  }
  return text;
}

void generateFantasyCSV(const std::string& cachePath, std::int32_t n) {
  writeWithDirs(cachePath, fantasyCsvText(n));
}

}  // namespace velmora
