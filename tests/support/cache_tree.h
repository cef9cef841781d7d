#pragma once

#include "platform/json.h"
#include "runtime/cached_prices.h"

namespace velmora::testing {

// The cached prices as the JSON cache tree: symbol -> {"name", "prices"}; null without symbols.
inline Json cacheTreeJson(const CachedPrices& prices) {
  if (prices.symbols.empty()) {
    return Json();
  }
  Json tree = Json::object();
  for (const auto& [symbol, rows] : prices.symbols) {
    tree[symbol] = cachedSymbolJson(symbol, rows);
  }
  return tree;
}

}  // namespace velmora::testing
