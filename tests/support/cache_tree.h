#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/common.h"
#include "platform/csv_reader.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "runtime/cached_prices.h"

namespace velmora::testing {

// The cached prices as the JSON cache tree: symbol -> {"name", "prices"}; null without symbols.
inline Json cacheTreeJson(const CachedPrices& prices) {
  if (prices.empty()) {
    return Json();
  }
  Json tree = Json::object();
  for (const auto& [symbol, rows] : prices) {
    tree[std::string(symbol)] = cachedSymbolJson(symbol, rows);
  }
  return tree;
}

// The cache tree as the workspace built it before the rows were packed, every cell a JSON text;
// each run of rows' symbol is appended to `runSymbols`.
inline Json textCellTree(std::string_view csv, std::vector<std::string>& runSymbols) {
  CsvReader<PriceRow> reader(csv);
  Json tree = Json::object();
  std::string previousSymbol;
  PriceRow row;
  while (reader.next(row)) {
    if (row.symbol != previousSymbol) {
      tree[row.symbol] = Json{{"name", row.symbol}, {"prices", Json::array()}};
      runSymbols.push_back(row.symbol);
      previousSymbol = row.symbol;
    }
    if (!tree.contains(row.symbol)) {
      throw JsonAccessError("Key not found: " + row.symbol);
    }
    tree[row.symbol]["prices"].push_back(Json{{"adjclose", row.adjclose},
                                              {"close", row.close},
                                              {"date", row.date},
                                              {"dividend", row.dividend},
                                              {"high", row.high},
                                              {"low", row.low},
                                              {"open", row.open},
                                              {"split", row.split},
                                              {"volume", row.volume}});
  }
  return reader.rowsRead() == 0 ? Json() : tree;
}

}  // namespace velmora::testing
