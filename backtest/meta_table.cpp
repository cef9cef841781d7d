#include "backtest/meta_table.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "backtest/sqlinterface.h"
#include "platform/errors.h"

namespace velmora {
namespace {

constexpr std::size_t META_COLUMNS = 3;

std::uint32_t checkedSize(std::size_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("Meta table too large for the store");
  }
  return static_cast<std::uint32_t>(value);
}

// A column's text as a row collected by `callback` holds it: up to its first NUL byte, null
// as "".
std::string_view columnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text == nullptr ? std::string_view() : std::string_view(text, std::strlen(text));
}

// A statement prepared for one read, finalized when the read ends: it is read once per build,
// so the connection keeps no room for it.
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using OneReadStatement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

OneReadStatement prepareOneRead(sqlinterface& store, const std::string& text) {
  sqlite3_stmt* statement = nullptr;
  if (store.m_db == nullptr ||
      sqlite3_prepare_v2(store.m_db, text.data(), static_cast<int>(text.size()), &statement,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  return OneReadStatement(statement);
}

}  // namespace

MetaTable::MetaTable(ReallocArray<char> texts_IN, ReallocArray<Record> records_IN)
    : m_texts(std::move(texts_IN)), m_records(std::move(records_IN)) {
  // The rows of one symbol stay in row order.
  const auto before = [this](const Record& a, const Record& b) {
    return symbolOf(a) < symbolOf(b);
  };
  if (!std::is_sorted(m_records.begin(), m_records.end(), before)) {
    std::stable_sort(m_records.begin(), m_records.end(), before);
  }
  // The last row of each symbol stays.
  std::size_t kept = 0;
  for (std::size_t r = 0; r < m_records.size(); ++r) {
    if (kept > 0 && symbolOf(m_records[kept - 1]) == symbolOf(m_records[r])) {
      m_records[kept - 1] = m_records[r];
    } else {
      m_records[kept++] = m_records[r];
    }
  }
  m_records.resize(kept);
  m_records.shrink();
  m_texts.shrink();
}

std::string_view MetaTable::symbolOf(const Record& record_IN) const {
  return {m_texts.data() + record_IN.at, record_IN.symbolSize};
}

std::optional<MetaData> MetaTable::find(std::string_view symbol_IN) const {
  const auto found = std::lower_bound(
      m_records.begin(), m_records.end(), symbol_IN,
      [this](const Record& record, std::string_view symbol) { return symbolOf(record) < symbol; });
  if (found == m_records.end() || symbolOf(*found) != symbol_IN) {
    return std::nullopt;
  }
  const char* const symbol = m_texts.data() + found->at;
  const char* const begin = symbol + found->symbolSize;
  return MetaData{{symbol, found->symbolSize},
                  {begin, found->beginSize},
                  {begin + found->beginSize, found->endSize}};
}

MetaTable readMetaTable(sqlinterface& store_IN, const std::string& metaTable_IN) {
  const OneReadStatement read = prepareOneRead(store_IN, "SELECT * FROM " + metaTable_IN + ";");
  if (read == nullptr) {
    return {};
  }
  sqlite3_stmt* const statement = read.get();
  // Both grow in place where they can, so that no copy of either is held beside it.
  ReallocArray<char> texts;
  ReallocArray<MetaTable::Record> records;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    checkIndex(META_COLUMNS - 1, static_cast<std::size_t>(sqlite3_column_count(statement)));
    MetaTable::Record record;
    record.at = checkedSize(texts.size());
    const std::string_view symbol = columnText(statement, 0);
    texts.append(symbol.data(), symbol.size());
    record.symbolSize = checkedSize(symbol.size());
    const std::string_view begin = columnText(statement, 1);
    texts.append(begin.data(), begin.size());
    record.beginSize = checkedSize(begin.size());
    const std::string_view end = columnText(statement, 2);
    texts.append(end.data(), end.size());
    record.endSize = checkedSize(end.size());
    checkedSize(texts.size());
    records.push_back(record);
  }
  return MetaTable(std::move(texts), std::move(records));
}

}  // namespace velmora

std::size_t std::hash<velmora::MetaData>::operator()(const velmora::MetaData& meta) const noexcept {
  const std::hash<std::string_view> hashText;
  std::size_t seed = hashText(meta.tickName);
  for (const std::string_view* text : {&meta.beginDate, &meta.endDate}) {
    seed ^= hashText(*text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
