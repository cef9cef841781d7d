#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// One line of the price cache CSV and one row of the price table.
struct PriceRow {
  static constexpr std::size_t FIELD_COUNT = 14;

  std::string symbol;
  std::string date;
  std::string open;
  std::string high;
  std::string low;
  std::string close;
  std::string volume;
  std::string dividend;
  std::string split;
  std::string adjopen;
  std::string adjhigh;
  std::string adjlow;
  std::string adjclose;
  std::string adjvolume;

  std::array<std::string*, FIELD_COUNT> fields();
  bool operator==(const PriceRow&) const = default;
};

// Price column index: a field's position in PriceRow.
namespace price_column {
inline constexpr int OPEN = 2;
inline constexpr int HIGH = 3;
inline constexpr int LOW = 4;
inline constexpr int CLOSE = 5;
inline constexpr int VOLUME = 6;
inline constexpr int DIVIDEND = 7;
inline constexpr int SPLIT = 8;
inline constexpr int ADJ_CLOSE = 12;
}  // namespace price_column

// Row records of the hand-placed quote files.
struct Price_csvReader {
  static constexpr std::size_t FIELD_COUNT = 7;

  std::string date;
  std::string open;
  std::string high;
  std::string low;
  std::string close;
  std::string adjclose;
  std::string volume;

  std::array<std::string*, FIELD_COUNT> fields();
  bool operator==(const Price_csvReader&) const = default;
};

struct Split_csvReader {
  static constexpr std::size_t FIELD_COUNT = 2;

  std::string date;
  std::string split;

  std::array<std::string*, FIELD_COUNT> fields();
  bool operator==(const Split_csvReader&) const = default;
};

struct Dividend_csvReader {
  static constexpr std::size_t FIELD_COUNT = 2;

  std::string date;
  std::string amount;

  std::array<std::string*, FIELD_COUNT> fields();
  bool operator==(const Dividend_csvReader&) const = default;
};

// Parameters of the score-based allocation methods.
struct QUORLParams {
  std::string universe_mode = "fixed";
  std::int32_t top_n_assets = 4;
  std::vector<std::string> assets;
  std::vector<double> a;
  std::vector<double> b;
  std::vector<double> c;
  std::vector<double> d;
  double r_f = std::numeric_limits<double>::quiet_NaN();
  double beta = std::numeric_limits<double>::quiet_NaN();
};

// Result of an order operation of the engine.
enum class Engine_t : std::int32_t {
  Success = 0,
  Error_List = 1,
  Error_LiquidateFailed = 2,
  Error_Negative = 3,
  Error_TickNotFound = 4,
  Error_TickNotAvailableAtDate = 5,
  Error_TooPoor = 6,
};

// The member name of an Engine_t, as logs and the trade JSON show it.
std::string_view toString(Engine_t status);

// Output switch of an operation: on prints its progress and trade lines, off silences them.
enum class Logger_t : std::int32_t {
  on = 0,
  off = 1,
};

}  // namespace velmora
