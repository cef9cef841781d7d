#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/realloc_array.h"

namespace velmora {

struct sqlinterface;

// One row of the price store's meta table: a symbol with its first and last date, as views
// into the table it was found in.
struct MetaData {
  std::string_view tickName;
  std::string_view beginDate;
  std::string_view endDate;

  bool operator==(const MetaData&) const = default;
};

// The rows of the price store's meta table, one per symbol in byte order: their texts lie in
// one pool, each ended by a NUL byte, and a fixed-size record per symbol says where its symbol
// and its two dates start. Rows may share a date's text.
class MetaTable {
 public:
  // Where a row's texts start in the pool.
  struct Record {
    std::uint32_t symbolAt = 0;
    std::uint32_t beginAt = 0;
    std::uint32_t endAt = 0;
  };

  MetaTable() = default;
  // The rows whose NUL-ended texts `texts_IN` holds, `records_IN` saying where, in row order:
  // the symbol of a later row lies further on in the pool. Of the rows of one symbol, the last
  // is kept.
  MetaTable(ReallocArray<char> texts_IN, ReallocArray<Record> records_IN);

  bool empty() const { return m_records.empty(); }
  std::size_t size() const { return m_records.size(); }
  // The bytes of the pool and the records.
  std::size_t heldBytes() const;
  // The symbol's row; nothing for a symbol the table does not hold.
  std::optional<MetaData> find(std::string_view symbol_IN) const;

 private:
  std::string_view textAt(std::uint32_t at_IN) const;

  ReallocArray<char> m_texts;
  ReallocArray<Record> m_records;
};

// Reads the meta table `metaTable_IN` row by row: each of its first three columns as text, null
// as "", a text ending at its first NUL byte. Nothing when the table cannot be read; the rows
// read before a failure are kept. Throws OutOfRangeError for a table of fewer columns.
MetaTable readMetaTable(sqlinterface& store_IN, const std::string& metaTable_IN);

}  // namespace velmora

template <>
struct std::hash<velmora::MetaData> {
  std::size_t operator()(const velmora::MetaData& meta) const noexcept;
};
