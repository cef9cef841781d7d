#include "backtest/meta_table.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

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

// Whether the NUL-ended text at `ended` comes before `text`, which holds no NUL byte, in byte
// order; read no further than `text` is long.
bool endedTextBefore(const char* ended, std::string_view text) {
  return !text.empty() && std::strncmp(ended, text.data(), text.size()) < 0;
}

// Whether the NUL-ended text at `ended` is `text`, which holds no NUL byte; read no further than
// `text` is long.
bool endedTextIs(const char* ended, std::string_view text) {
  return (text.empty() || std::strncmp(ended, text.data(), text.size()) == 0) &&
         ended[text.size()] == '\0';
}

// A row's texts put one after the other in a pool, each ended by a NUL byte. A date is looked up
// in a small cache of the dates put last, one per slot by hash, and put again only when it is
// not there: dates shared by many rows mostly cost their text once, and distinct dates cost no
// more than their texts.
class MetaTextPool {
 public:
  MetaTextPool() : m_dateSlots(DATE_SLOTS, NO_DATE) {}

  std::uint32_t putSymbol(std::string_view text) { return put(text); }

  std::uint32_t putDate(std::string_view text) {
    std::uint32_t& slot = m_dateSlots[std::hash<std::string_view>()(text) % DATE_SLOTS];
    if (slot == NO_DATE || !endedTextIs(m_texts.data() + slot, text)) {
      slot = put(text);
    }
    return slot;
  }

  void reserve(std::size_t bytes) { m_texts.reserve(bytes); }
  ReallocArray<char> release() && { return std::move(m_texts); }

 private:
  static constexpr std::size_t DATE_SLOTS = 4096;
  static constexpr std::uint32_t NO_DATE = std::numeric_limits<std::uint32_t>::max();

  std::uint32_t put(std::string_view text) {
    const std::uint32_t at = checkedSize(m_texts.size());
    m_texts.append(text.data(), text.size());
    // The NUL byte ending it.
    m_texts.append("", 1);
    // Every text starts below NO_DATE.
    checkedSize(m_texts.size());
    return at;
  }

  ReallocArray<char> m_texts;
  std::vector<std::uint32_t> m_dateSlots;
};

}  // namespace

MetaTable::MetaTable(ReallocArray<char> texts_IN, ReallocArray<Record> records_IN)
    : m_texts(std::move(texts_IN)), m_records(std::move(records_IN)) {
  // Texts hold no NUL byte, so their order is strcmp's; of one symbol's rows, the one whose
  // symbol lies further on in the pool came later.
  const auto before = [this](const Record& a, const Record& b) {
    const int order = std::strcmp(m_texts.data() + a.symbolAt, m_texts.data() + b.symbolAt);
    return order < 0 || (order == 0 && a.symbolAt < b.symbolAt);
  };
  if (!std::is_sorted(m_records.begin(), m_records.end(), before)) {
    std::sort(m_records.begin(), m_records.end(), before);
  }
  // The last row of each symbol stays.
  std::size_t kept = 0;
  for (std::size_t r = 0; r < m_records.size(); ++r) {
    if (kept > 0 && std::strcmp(m_texts.data() + m_records[kept - 1].symbolAt,
                                m_texts.data() + m_records[r].symbolAt) == 0) {
      m_records[kept - 1] = m_records[r];
    } else {
      m_records[kept++] = m_records[r];
    }
  }
  m_records.resize(kept);
  m_records.shrink();
  m_texts.shrink();
}

std::size_t MetaTable::heldBytes() const {
  return m_texts.size() + m_records.size() * sizeof(Record);
}

std::string_view MetaTable::textAt(std::uint32_t at_IN) const {
  return m_texts.data() + at_IN;
}

std::optional<MetaData> MetaTable::find(std::string_view symbol_IN) const {
  // No symbol read holds a NUL byte.
  if (symbol_IN.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto found =
      std::lower_bound(m_records.begin(), m_records.end(), symbol_IN,
                       [this](const Record& record, std::string_view symbol) {
                         return endedTextBefore(m_texts.data() + record.symbolAt, symbol);
                       });
  if (found == m_records.end() || !endedTextIs(m_texts.data() + found->symbolAt, symbol_IN)) {
    return std::nullopt;
  }
  return MetaData{{m_texts.data() + found->symbolAt, symbol_IN.size()},
                  textAt(found->beginAt),
                  textAt(found->endAt)};
}

namespace {

// The rows of a meta table, and the bytes of their symbols with a NUL byte each.
struct MetaRoom {
  std::size_t rows = 0;
  std::size_t symbolBytes = 0;
};

MetaRoom metaRoomOf(sqlinterface& store, const std::string& metaTable) {
  const OneReadStatement count = prepareOneRead(
      store, "SELECT COUNT(*), TOTAL(LENGTH(CAST(symbol AS BLOB))) FROM " + metaTable + ";");
  if (count == nullptr || sqlite3_step(count.get()) != SQLITE_ROW) {
    return {};
  }
  const auto rows =
      static_cast<std::size_t>(std::max<sqlite3_int64>(sqlite3_column_int64(count.get(), 0), 0));
  const double bytes = std::max(sqlite3_column_double(count.get(), 1), 0.0);
  return {rows, static_cast<std::size_t>(bytes) + rows};
}

}  // namespace

MetaTable readMetaTable(sqlinterface& store_IN, const std::string& metaTable_IN) {
  const OneReadStatement read = prepareOneRead(store_IN, "SELECT * FROM " + metaTable_IN + ";");
  if (read == nullptr) {
    return {};
  }
  sqlite3_stmt* const statement = read.get();
  // Room for every row and symbol taken at once; what else grows, grows in place where it can,
  // so that no copy of either is held beside it.
  MetaTextPool texts;
  ReallocArray<MetaTable::Record> records;
  const MetaRoom room = metaRoomOf(store_IN, metaTable_IN);
  records.reserve(room.rows);
  texts.reserve(room.symbolBytes);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    checkIndex(META_COLUMNS - 1, static_cast<std::size_t>(sqlite3_column_count(statement)));
    MetaTable::Record record;
    record.symbolAt = texts.putSymbol(columnText(statement, 0));
    record.beginAt = texts.putDate(columnText(statement, 1));
    record.endAt = texts.putDate(columnText(statement, 2));
    records.push_back(record);
  }
  return MetaTable(std::move(texts).release(), std::move(records));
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
