// The workspace's packed price cache on arbitrary price cache texts, read as the rerun reads
// "ssot.csv": only CsvError and the missing-key error escape, and exactly when the plain CSV
// reading of the same text fails; an accepted text gives back every cell's text, the last run
// of each symbol and the run symbols; a failed read leaves the cache and the symbols as they
// were. Writes ".cache/" under the working directory.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common.h"
#include "platform/csv_reader.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/text_list.h"
#include "runtime/cached_prices.h"
#include "runtime/user_context.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using velmora::CachedPrices;
using velmora::CachedSymbolRows;
using velmora::PriceRow;
using velmora::fuzz::check;

// What the rerun must make of a price cache text: the last run of rows per symbol and the run
// symbols, or the kind of error that ends the reading.
struct ExpectedCache {
  std::map<std::string, std::vector<PriceRow>> runs;
  std::vector<std::string> runSymbols;
  bool csvError = false;
  bool missingKey = false;
};

ExpectedCache expectedCache(std::string_view text) {
  ExpectedCache expected;
  velmora::CsvReader<PriceRow> reader(text);
  PriceRow row;
  std::string previousSymbol;
  std::vector<PriceRow>* current = nullptr;
  try {
    while (reader.next(row)) {
      if (row.symbol != previousSymbol) {
        current = &(expected.runs[row.symbol] = {});
        expected.runSymbols.push_back(row.symbol);
        previousSymbol = row.symbol;
      }
      if (current == nullptr) {
        expected.missingKey = true;
        return expected;
      }
      current->push_back(row);
    }
  } catch (const velmora::CsvError&) {
    expected.csvError = true;
  }
  return expected;
}

// The cell texts of a row by PriceCell.
std::array<const std::string*, velmora::PRICE_CELL_COUNT> keptCells(const PriceRow& row) {
  return {&row.adjclose, &row.close, &row.date,  &row.dividend, &row.high,
          &row.low,      &row.open,  &row.split, &row.volume};
}

void checkSameRows(const CachedSymbolRows& rows, const std::vector<PriceRow>& expected) {
  check(rows.size() == expected.size(), "a symbol kept another number of rows");
  velmora::CellRoom room;
  for (std::size_t row = 0; row < expected.size(); ++row) {
    const auto cells = keptCells(expected[row]);
    for (std::size_t cell = 0; cell < velmora::PRICE_CELL_COUNT; ++cell) {
      check(rows.cell(row, static_cast<velmora::PriceCell>(cell), room) == *cells[cell],
            "a packed cell gives back another text");
    }
  }
}

void checkSameCache(const CachedPrices& prices, const ExpectedCache& expected) {
  check(prices.size() == expected.runs.size(), "the cache holds other symbols");
  for (const auto& [symbol, rows] : expected.runs) {
    const std::optional<CachedSymbolRows> kept = velmora::findCachedSymbol(prices, symbol);
    check(kept.has_value(), "a symbol of the text is missing from the cache");
    checkSameRows(*kept, rows);
  }
  // The walk gives the symbols in the byte order of their names, as the map of the expected.
  auto walked = prices.begin();
  for (const auto& [symbol, rows] : expected.runs) {
    check(walked != prices.end() && (*walked).symbol == symbol, "the walk gives another symbol");
    checkSameRows((*walked).rows, rows);
    ++walked;
  }
}

// One workspace whose price cache each input replaces, loaded once with a good cache.
velmora::UserContext& workspace() {
  static velmora::UserContext* const context = [] {
    auto* created = new velmora::UserContext("ctx_F0220000", "fuzz_prices");
    velmora::writeWithDirs(created->m_cachePath,
                           "A,2020-01-02,1,2,0.5,1.5,100,0,1,1,2,0.5,1.5,100\n"
                           "B,2020-01-02,10.25,11,9,10.5,7,0.1,2,1,1,1,10.5,7\n");
    created->LoadCacheAsJson();
    return created;
  }();
  return *context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velmora::fuzz::asText(data, size);
  const ExpectedCache expected = expectedCache(text);

  velmora::UserContext& context = workspace();
  velmora::writeWithDirs(context.m_cachePath, std::string(text));
  const std::shared_ptr<const CachedPrices> before = context.m_allData;
  const velmora::TextList symbolsBefore = context.m_symbols;
  try {
    context.LoadCacheAsJson();
  } catch (const velmora::CsvError&) {
    check(expected.csvError, "a CSV error for a text the CSV reader reads");
    check(context.m_allData == before && context.m_symbols == symbolsBefore,
          "a failed read changed the workspace's cache");
    return 0;
  } catch (const velmora::JsonAccessError&) {
    check(expected.missingKey, "a missing-key error for a text whose first symbol is not empty");
    check(context.m_allData == before && context.m_symbols == symbolsBefore,
          "a failed read changed the workspace's cache");
    return 0;
  }
  check(!expected.csvError && !expected.missingKey, "a text that fails to read was accepted");
  check(context.m_symbols.strings() == expected.runSymbols, "the run symbols differ");
  checkSameCache(*context.m_allData, expected);
  return 0;
}
