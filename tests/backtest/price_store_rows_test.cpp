/*
 * Tests PriceStoreRows, the rows kept from price CSV text by readPriceStoreRows or filled one
 * PriceRow at a time by append. Each kept row is checked through every accessor: symbol, date,
 * storable, number, readNumbers, isShortNumber, and the store-wide storedTextsHoldNul. The
 * expected answers come straight from each field's text through boundNumber. boundNumber tries
 * plainLiteral first, marking a value short when its decimals are at most MAX_SHORT_DECIMALS, then
 * otherLiteralValue, which is never marked short. A text neither accepts makes its whole row
 * unstorable. Fixed random seeds make the large generated inputs the same on every run.
 */
#include "backtest/price_store_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/errors.h"

namespace velmora {
namespace {

// Fourteen comma-separated fields: symbol, date, then twelve numbers, with `close` in the sixth
// and thirteenth places.
std::string priceLine(const std::string& symbol, const std::string& date,
                      const std::string& close = "10.5") {
  return symbol + "," + date + ",10," + "11,9," + close + ",1000,0,1,10,11,9," + close + ",1000\n";
}

// The empty close makes the second line unstorable, yet it still counts in size() and keeps its
// symbol and date. A three-field line makes the whole text throw CsvError.
TEST(PriceStoreRowsTest, RowsReadOnceCountEveryLineAndFailAsTheFileLoadFails) {
  const PriceStoreRows rows =
      readPriceStoreRows(priceLine("AAA", "2021-01-04") + priceLine("AAA", "2021-01-05", ""));
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows.storable(0));
  EXPECT_FALSE(rows.storable(1));
  EXPECT_EQ(rows.symbol(1), "AAA");
  // The date is read into a DateRoom the caller holds, declared before the call so it is still in
  // scope when the text is compared.
  PriceStoreRows::DateRoom room;
  EXPECT_EQ(rows.date(1, room), "2021-01-05");
  EXPECT_THROW(readPriceStoreRows(priceLine("AAA", "2021-01-04") + "AAA,2021-01-05,1\n"), CsvError);
}

// A number the store rows mark as short takes the direct read of a REAL column, so it must be
// one that isShortDecimal accepts; numbers of other forms are left to isShortDecimal.
TEST(PriceStoreRowsTest, NumbersMarkedShortAreShortDecimals) {
  // A fixed seed gives the same 20000 closes on every run, so a failure can be reproduced.
  std::mt19937_64 random(20261216);
  std::string csv;
  for (int i = 0; i < 20000; ++i) {
    // Between 1 and 17 digits, and between 0 and `digits` of them after the point.
    const int digits = 1 + static_cast<int>(random() % 17);
    const int decimals = static_cast<int>(random() % static_cast<std::uint64_t>(digits + 1));
    std::string close = random() % 3 == 0 ? "-" : "";
    for (int d = 0; d < digits; ++d) {
      // The point goes before the first decimal digit. With digits 3 and decimals 1 it comes at d
      // 2, giving "dd.d". When every digit is a decimal, for example 2 and 2, d 0 writes "0."
      // first, giving "0.dd".
      if (d == digits - decimals && decimals > 0) {
        close.push_back(d == 0 ? '0' : '.');
        close += d == 0 ? "." : "";
      }
      close.push_back(static_cast<char>('0' + random() % 10));
    }
    csv += priceLine("AAA", "2021-01-04", close);
  }
  // Texts outside the plain decimal form. The test only requires that a marked number passes
  // isShortDecimal, so these may be left unmarked.
  for (const char* other : {"+7", " 12 ", "1e3", "1.", ".5", "-0.0", "0.00000000001"}) {
    csv += priceLine("BBB", "2021-01-05", other);
  }
  const PriceStoreRows rows = readPriceStoreRows(csv);
  std::size_t marked = 0;
  std::size_t unmarked = 0;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    ASSERT_TRUE(rows.storable(row)) << row;
    // Fields 0 and 1 are symbol and date, so the numbers start at field 2. An integer value is
    // widened to double so isShortDecimal can judge it.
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
  // Both counts must be nonzero, so each branch of the check is actually exercised.
  EXPECT_GT(marked, 0u);
  EXPECT_GT(unmarked, 0u);
}

// What a numeric field is bound as, read straight from its text: nothing when it is no number.
struct BoundNumber {
  SqlValue value;
  bool shortNumber = false;
};

// The reference for how a number field must be kept, worked out from its text alone without
// PriceStoreRows.
std::optional<BoundNumber> boundNumber(const std::string& text) {
  if (const std::optional<PlainLiteral> plain = plainLiteral(text)) {
    return BoundNumber{plain->value, plain->decimals <= MAX_SHORT_DECIMALS};
  }
  // Forms plainLiteral refuses but otherLiteralValue takes, such as "1e3" in NUMBER_CASES, keep
  // their value and are never marked short.
  if (const std::optional<SqlValue> other = otherLiteralValue(text)) {
    return BoundNumber{*other, false};
  }
  return std::nullopt;
}

// The same value of the same type, doubles bit for bit.
bool sameValue(const SqlValue& a, const SqlValue& b) {
  // Integer 1 and double 1.0 count as different because their alternatives differ.
  if (a.index() != b.index()) {
    return false;
  }
  // Comparing the bits tells -0.0 from 0.0, which == would call equal.
  if (const auto* number = std::get_if<double>(&a)) {
    return std::bit_cast<std::uint64_t>(*number) ==
           std::bit_cast<std::uint64_t>(std::get<double>(b));
  }
  return a == b;
}

enum class Kind { Integer, Double, NoNumber };

struct NumberCase {
  const char* text;
  Kind kind;
};

// Numbers of every size and form a row keeps, and texts that make a row unstorable.
const std::vector<NumberCase> NUMBER_CASES = {
    {"0", Kind::Integer},
    {"1", Kind::Integer},
    {"255", Kind::Integer},
    {"256", Kind::Integer},
    {"-1", Kind::Integer},
    {"-0", Kind::Integer},
    {"2147483647", Kind::Integer},
    {"-2147483648", Kind::Integer},
    {"2147483648", Kind::Integer},
    {"-2147483649", Kind::Integer},
    {"999999999999999", Kind::Integer},
    {"1000000000000000", Kind::Integer},
    {"9223372036854775807", Kind::Integer},
    {"-9223372036854775808", Kind::Integer},
    {"9223372036854775808", Kind::Double},
    {"-99999999999999999999999", Kind::Double},
    {"+7", Kind::Integer},
    {" 12 ", Kind::Integer},
    {"10.5", Kind::Double},
    {"-0.0", Kind::Double},
    {"0.1234567891", Kind::Double},
    {"0.00000000001", Kind::Double},
    {"123456789012.345", Kind::Double},
    {"1e3", Kind::Double},
    {"-2.5E-300", Kind::Double},
    {"1.", Kind::Double},
    {".5", Kind::Double},
    {"nan", Kind::NoNumber},
    {"null", Kind::NoNumber},
    {"", Kind::NoNumber},
    {"1x", Kind::NoNumber},
};

// Symbol and date go in fields 0 and 1 and `numbers` fills the rest, so it must hold FIELD_COUNT -
// 2 texts. The field pointers point into `row` and are used only before it is returned.
PriceRow rowOf(const std::string& symbol, const std::string& date,
               const std::vector<std::string>& numbers) {
  PriceRow row;
  const std::array<std::string*, PriceRow::FIELD_COUNT> fields = row.fields();
  *fields[0] = symbol;
  *fields[1] = date;
  for (std::size_t field = 2; field < PriceRow::FIELD_COUNT; ++field) {
    *fields[field] = numbers[field - 2];
  }
  return row;
}

// Checks every answer of the kept row against the row it was read from.
void expectKeptAs(const PriceStoreRows& rows, std::size_t at, PriceRow row) {
  // Declared before the date is read so its room is still in scope during the comparison.
  PriceStoreRows::DateRoom room;
  EXPECT_EQ(rows.symbol(at), row.symbol) << at;
  EXPECT_EQ(rows.date(at, room), row.date) << at;
  const std::array<std::string*, PriceRow::FIELD_COUNT> fields = row.fields();
  bool storable = true;
  // A row is storable only when every numeric field is a number. The loop stops at the first field
  // that is not.
  for (std::size_t field = 2; field < PriceRow::FIELD_COUNT && storable; ++field) {
    storable = boundNumber(*fields[field]).has_value();
  }
  ASSERT_EQ(rows.storable(at), storable) << at;
  std::array<SqlValue, PriceStoreRows::NUMBER_COUNT> numbers;
  if (storable) {
    // readNumbers is called only for a storable row; its slot field - 2 holds field `field`.
    rows.readNumbers(at, numbers);
  }
  for (std::size_t field = 2; storable && field < PriceRow::FIELD_COUNT; ++field) {
    const BoundNumber expected = *boundNumber(*fields[field]);
    EXPECT_TRUE(sameValue(rows.number(at, field), expected.value))
        << at << " field " << field << " \"" << *fields[field] << "\"";
    EXPECT_TRUE(sameValue(numbers[field - 2], expected.value)) << at << " field " << field;
    EXPECT_EQ(rows.isShortNumber(at, field), expected.shortNumber)
        << at << " field " << field << " \"" << *fields[field] << "\"";
  }
}

// First confirms each case's kind against boundNumber, then reuses the storable texts as fillers
// for the other fields.
TEST(PriceStoreRowsTest, EveryNumberReadsBackAsItsTextIsBoundInEveryField) {
  std::vector<std::string> storable;
  for (const NumberCase& number : NUMBER_CASES) {
    const std::optional<BoundNumber> bound = boundNumber(number.text);
    ASSERT_EQ(bound.has_value(), number.kind != Kind::NoNumber) << number.text;
    if (bound) {
      EXPECT_EQ(std::holds_alternative<std::int64_t>(bound->value), number.kind == Kind::Integer)
          << number.text;
      storable.push_back(number.text);
    }
  }
  PriceStoreRows rows;
  std::vector<PriceRow> given;
  // Each case is placed once in each numeric position, giving NUMBER_CASES.size() times
  // NUMBER_COUNT rows. The other positions take storable[(c + other * 5) % size]; for c 0 and
  // other 1 that is storable[5], so neighbouring fields differ.
  for (std::size_t c = 0; c < NUMBER_CASES.size(); ++c) {
    for (std::size_t field = 0; field < PriceStoreRows::NUMBER_COUNT; ++field) {
      std::vector<std::string> numbers;
      for (std::size_t other = 0; other < PriceStoreRows::NUMBER_COUNT; ++other) {
        numbers.push_back(storable[(c + other * 5) % storable.size()]);
      }
      numbers[field] = NUMBER_CASES[c].text;
      given.push_back(rowOf("SYM", "2021-01-04", numbers));
      rows.append(given.back());
    }
  }
  ASSERT_EQ(rows.size(), given.size());
  for (std::size_t row = 0; row < given.size(); ++row) {
    expectKeptAs(rows, row, given[row]);
  }
}

TEST(PriceStoreRowsTest, DatesAndSymbolsReadBackAsWritten) {
  // All-"1" rows are storable. A "nan" in one field makes a row unstorable while its symbol and
  // date must still read back.
  const std::vector<std::string> ones(PriceStoreRows::NUMBER_COUNT, "1");
  std::vector<std::string> unstorable = ones;
  unstorable[3] = "nan";
  const std::vector<PriceRow> given = {
      rowOf("AAA", "2021-01-04", ones),
      rowOf("AAA", "0000-00-00", ones),
      rowOf("AAA", "9999-99-99", unstorable),
      rowOf("B", "2021-1-4", ones),
      rowOf("B", "20210104", unstorable),
      rowOf("AAA", "2021-01-04 ", ones),
      rowOf("", "", ones),
      rowOf("", "ab-cd-efgh", ones),
      rowOf(std::string(1000, 'L'), std::string(40000, '7'), ones),
      rowOf("C", "2021-13-45", unstorable),
      rowOf("C", "2021-01-05", ones),
  };
  PriceStoreRows rows;
  for (const PriceRow& row : given) {
    rows.append(row);
  }
  ASSERT_EQ(rows.size(), given.size());
  for (std::size_t row = 0; row < given.size(); ++row) {
    expectKeptAs(rows, row, given[row]);
  }
}

// Many rows across blocks and chunks, runs of symbols that start and end anywhere, read back
// from the rows, from a copy, and after clearing and reading them again.
TEST(PriceStoreRowsTest, ManyRowsReadBackFromTheRowsACopyAndRowsClearedAndRead) {
  // Rows 63, 64, 255 and 256 always start a new symbol run, besides about one row in 97, so runs
  // begin and end at those rows.
  std::mt19937_64 random(20261217);
  std::vector<PriceRow> given;
  std::string symbol = "S0";
  for (int i = 0; i < 20000; ++i) {
    if (random() % 97 == 0 || i == 63 || i == 64 || i == 255 || i == 256) {
      symbol = "S" + std::to_string(random() % 50);
    }
    std::vector<std::string> numbers;
    for (std::size_t field = 0; field < PriceStoreRows::NUMBER_COUNT; ++field) {
      // One field in eight takes any case, non-numbers included; the rest take one of "0", "1",
      // "255" and "256".
      const std::size_t pick = random() % 8 == 0 ? random() % NUMBER_CASES.size() : random() % 4;
      numbers.push_back(NUMBER_CASES[pick].text);
    }
    // About one row in 50 gets the non-ISO date "day".
    const bool isoDate = random() % 50 != 0;
    given.push_back(
        rowOf(symbol, isoDate ? "2021-01-0" + std::to_string(random() % 10) : "day", numbers));
  }
  PriceStoreRows rows;
  for (const PriceRow& row : given) {
    rows.append(row);
  }
  // Copying and then clearing one store must leave the others intact. The copy is then appended
  // to, so its second half must match too.
  PriceStoreRows copy = rows;
  PriceStoreRows cleared = rows;
  cleared.clear();
  EXPECT_EQ(cleared.size(), 0u);
  for (const PriceRow& row : given) {
    cleared.append(row);
  }
  for (const PriceRow& row : given) {
    copy.append(row);
  }
  ASSERT_EQ(rows.size(), given.size());
  ASSERT_EQ(cleared.size(), given.size());
  ASSERT_EQ(copy.size(), 2 * given.size());
  for (std::size_t row = 0; row < given.size(); ++row) {
    expectKeptAs(rows, row, given[row]);
    expectKeptAs(cleared, row, given[row]);
    expectKeptAs(copy, row, given[row]);
    expectKeptAs(copy, given.size() + row, given[row]);
  }
}

struct StoredTextsCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> rows;
};

// Named symbol and date lists, each case built so storedTextsHoldNul has one right answer.
std::vector<StoredTextsCase> storedTextsCases() {
  const std::string nul(1, '\0');
  std::vector<StoredTextsCase> cases = {
      {"no rows", {}},
      {"one row", {{"AAA", "2021-01-04"}}},
      {"one-row symbols out of order", {{"C", "2021-01-04"}, {"A", "2021-01-05"}, {"B", "1"}}},
      {"a symbol in several runs, dates out of order",
       {{"A", "2021-01-05"},
        {"A", "2021-01-03"},
        {"B", "2021-01-04"},
        {"A", "2020-12-31"},
        {"B", "2021-01-01"},
        {"A", "2021-02-01"},
        {"A", "2021-01-10"}}},
      {"dates that are not ISO text",
       {{"A", "2021-01-05"},
        {"A", "2021-01-05b"},
        {"A", "2021-1-5"},
        {"B", "x"},
        {"B", ""},
        {"B", "2021-01-05"},
        {"C", "2021-01"},
        {"C", "2021-01-04"},
        {"C", "9"},
        {"D", "0000-00-00"},
        {"D", "9999-99-99"},
        {"D", "2021-13-45"},
        {"A", " 2021-01-06"}}},
      {"symbols in byte order",
       {{"aa", "2021-01-04"},
        {"a", "2021-01-04"},
        {"\xC3\xA9", "2021-01-04"},
        {"B", "2021-01-04"},
        {"", "2021-01-04"},
        {"a", "2021-01-02"}}},
      {"a NUL in a symbol", {{"A" + nul + "B", "2021-01-04"}}},
      {"a NUL in a date", {{"AB", "2021-01-0" + nul}}},
      {"a NUL in a later date of a run", {{"AB", "2021-01-04"}, {"AB", "2021-01-05" + nul}}},
      {"a NUL in the symbol of a later run",
       {{"AB", "2021-01-04"}, {"C", "2021-01-04"}, {"AB" + nul, "2021-01-05"}}},
  };
  // Random runs over 300 symbols, with about one date in ten of the "dayNN" form.
  std::mt19937_64 random(20261217);
  StoredTextsCase many{"many rows of random runs", {}};
  std::string symbol = "S0";
  for (int i = 0; i < 5000; ++i) {
    if (random() % 5 == 0) {
      symbol = "S" + std::to_string(random() % 300);
    }
    const bool isoDate = random() % 10 != 0;
    const std::string day = std::to_string(10 + random() % 18);
    // Days run from 10 to 27, so dates are "2021-02-10" to "2021-02-27" or "day10" to "day27".
    many.rows.push_back({symbol, isoDate ? "2021-02-" + day : "day" + day});
  }
  cases.push_back(many);
  return cases;
}

// Only a stored row's NUL byte counts: the texts read back from the store end at it.
TEST(PriceStoreRowsTest, StoredTextsHoldNulWhenAStoredRowsSymbolOrDateHoldsOne) {
  const std::string nul(1, '\0');
  const std::vector<std::string> ones(PriceStoreRows::NUMBER_COUNT, "1");
  std::vector<std::string> unstorable = ones;
  unstorable[3] = "nan";
  for (const StoredTextsCase& given : storedTextsCases()) {
    SCOPED_TRACE(given.name);
    bool holdsNul = false;
    PriceStoreRows rows;
    for (const auto& [rowSymbol, rowDate] : given.rows) {
      // Only the given row is stored, so only its symbol and date decide the expected answer.
      holdsNul = holdsNul || rowSymbol.find('\0') != std::string::npos ||
                 rowDate.find('\0') != std::string::npos;
      rows.append(rowOf(rowSymbol, rowDate, ones));
      // Both extra rows hold a NUL but are unstorable, so they must not change the answer.
      rows.append(rowOf("N" + nul, "2021-01-04", unstorable));
      rows.append(rowOf(rowSymbol, "2021-01-0" + nul, unstorable));
    }
    EXPECT_EQ(rows.storedTextsHoldNul(), holdsNul);
  }
}

}  // namespace
}  // namespace velmora
