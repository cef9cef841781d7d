#include "backtest/price_store_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <variant>

#include "platform/errors.h"

namespace velmora {
namespace {

std::string priceLine(const std::string& symbol, const std::string& date,
                      const std::string& close = "10.5") {
  return symbol + "," + date + ",10," + "11,9," + close + ",1000,0,1,10,11,9," + close + ",1000\n";
}

TEST(PriceStoreRowsTest, RowsReadOnceCountEveryLineAndFailAsTheFileLoadFails) {
  const PriceStoreRows rows =
      readPriceStoreRows(priceLine("AAA", "2021-01-04") + priceLine("AAA", "2021-01-05", ""));
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows.storable(0));
  EXPECT_FALSE(rows.storable(1));
  EXPECT_EQ(rows.symbol(1), "AAA");
  EXPECT_EQ(rows.date(1), "2021-01-05");
  EXPECT_THROW(readPriceStoreRows(priceLine("AAA", "2021-01-04") + "AAA,2021-01-05,1\n"), CsvError);
}

// A number the store rows mark as short takes the direct read of a REAL column, so it must be
// one that isShortDecimal accepts; numbers of other forms are left to isShortDecimal.
TEST(PriceStoreRowsTest, NumbersMarkedShortAreShortDecimals) {
  std::mt19937_64 random(20261216);
  std::string csv;
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 17);
    const int decimals = static_cast<int>(random() % static_cast<std::uint64_t>(digits + 1));
    std::string close = random() % 3 == 0 ? "-" : "";
    for (int d = 0; d < digits; ++d) {
      if (d == digits - decimals && decimals > 0) {
        close.push_back(d == 0 ? '0' : '.');
        close += d == 0 ? "." : "";
      }
      close.push_back(static_cast<char>('0' + random() % 10));
    }
    csv += priceLine("AAA", "2021-01-04", close);
  }
  for (const char* other : {"+7", " 12 ", "1e3", "1.", ".5", "-0.0", "0.00000000001"}) {
    csv += priceLine("BBB", "2021-01-05", other);
  }
  const PriceStoreRows rows = readPriceStoreRows(csv);
  std::size_t marked = 0;
  std::size_t unmarked = 0;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    ASSERT_TRUE(rows.storable(row)) << row;
    for (std::size_t field = 2; field < PriceRow::FIELD_COUNT; ++field) {
      const SqlValue value = rows.number(row, field);
      const double number = std::holds_alternative<std::int64_t>(value)
                                ? static_cast<double>(std::get<std::int64_t>(value))
                                : std::get<double>(value);
      if (rows.isShortNumber(row, field)) {
        ++marked;
        EXPECT_TRUE(isShortDecimal(number)) << row << " " << field << " " << number;
      } else {
        ++unmarked;
      }
    }
  }
  EXPECT_GT(marked, 0u);
  EXPECT_GT(unmarked, 0u);
}

}  // namespace
}  // namespace velmora
