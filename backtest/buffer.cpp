/*
 * Keeps a ledger of named values as a matrix with one row per tracked name and one column per
 * epoch, plus the epochs' timestamps and the names by row. Step opens a column copied from the
 * previous one, and Track adds a row. Adjust and Level touch only the newest column, so older
 * epochs stay as history for History. printBuffer writes each name's newest value to the log.
 */
#include "backtest/buffer.h"

#include <cstdio>

#include "platform/errors.h"
#include "platform/log.h"

namespace velmora {

namespace {

// "  name : level" with a green name in twelve columns and a yellow level with four decimals.
std::string entityLine(const std::string& name, double level) {
  // The first call, with a null buffer, only measures the formatted length. The second writes into
  // a string of exactly that size, and size()+1 lets snprintf put its terminator in the string's
  // own trailing null.
  constexpr const char* FORMAT = "  %s%-12s%s : %s%10.4f%s";
  const int length = std::snprintf(nullptr, 0, FORMAT, "\x1b[92m", name.c_str(), "\x1b[0m",
                                   "\x1b[93m", level, "\x1b[0m");
  std::string line(static_cast<std::size_t>(length), '\0');
  std::snprintf(line.data(), line.size() + 1, FORMAT, "\x1b[92m", name.c_str(), "\x1b[0m",
                "\x1b[93m", level, "\x1b[0m");
  return line;
}

}  // namespace

Buffer::Buffer() = default;

CheckKey_t Buffer::Adjust(const std::string& sym, double delta) {
  const auto entry = m_registry.find(sym);
  if (entry == m_registry.end()) {
    return CheckKey_t::NotTracked;
  }
  // Track opens an epoch when none exists, so a tracked name always has a newest column to add to.
  const std::uint64_t newest = m_timestamps.size() - 1;
  m_matrix.opIndexAssign(m_matrix(entry->second, newest) + delta, entry->second, newest);
  return CheckKey_t::Ok;
}

std::uint64_t Buffer::Epoch() const {
  return m_timestamps.size();
}

std::vector<std::string> Buffer::Entities() const {
  return m_names;
}

CheckKey_t Buffer::Exists(const std::string& sym) const {
  return m_registry.contains(sym) ? CheckKey_t::Ok : CheckKey_t::NotTracked;
}

std::optional<std::uint64_t> Buffer::Row(const std::string& sym) const {
  const auto entry = m_registry.find(sym);
  if (entry == m_registry.end()) {
    return std::nullopt;
  }
  return entry->second;
}

std::uint64_t Buffer::GetTimestamp(std::uint64_t i_IN) const {
  checkIndex(i_IN, m_timestamps.size());
  return m_timestamps[i_IN];
}

std::vector<double> Buffer::History(const std::string& sym, std::uint64_t startEpoch,
                                    std::uint64_t count) const {
  const auto entry = m_registry.find(sym);
  const std::uint64_t total = m_timestamps.size();
  if (entry == m_registry.end() || startEpoch >= total) {
    return {};
  }
  std::uint64_t last = total - 1;
  // Written as count - 1 against the room left so that startEpoch + count cannot overflow. With 10
  // epochs, start 7 and count 2, 1 < 2 gives last 8. With count 5, 4 < 2 fails and the read stops
  // at the newest epoch, 9.
  if (count > 0 && count - 1 < total - 1 - startEpoch) {
    last = startEpoch + count - 1;
  }
  std::vector<double> values;
  values.reserve(last - startEpoch + 1);
  for (std::uint64_t epoch = startEpoch; epoch <= last; ++epoch) {
    values.push_back(m_matrix(entry->second, epoch));
  }
  return values;
}

double Buffer::Level(const std::string& sym) const {
  const auto entry = m_registry.find(sym);
  if (entry == m_registry.end()) {
    return 0.0;
  }
  return m_matrix(entry->second, m_timestamps.size() - 1);
}

void Buffer::Step(std::uint64_t timestamp) {
  m_timestamps.push_back(timestamp);
  const std::uint64_t rows = m_registry.size();
  const std::uint64_t newest = m_timestamps.size() - 1;
  m_matrix.storage().Reshape(rows, newest + 1);
  for (std::uint64_t row = 0; row < rows; ++row) {
    m_matrix.opIndexAssign(newest == 0 ? 0.0 : m_matrix(row, newest - 1), row, newest);
  }
}

CheckKey_t Buffer::Track(const std::string& sym) {
  if (m_registry.contains(sym)) {
    return CheckKey_t::AlreadyTracked;
  }
  if (m_timestamps.empty()) {
    Step(0);
  }
  // The row index is the count before insertion, which keeps rows in tracking order and in step
  // with m_names.
  const std::uint64_t row = m_registry.size();
  m_matrix.storage().Reshape(row + 1, m_timestamps.size());
  m_registry.emplace(sym, row);
  m_names.push_back(sym);
  m_matrix.opIndexAssign(0.0, row, m_timestamps.size() - 1);
  return CheckKey_t::Ok;
}

void printBuffer(const Buffer& buffer_IN) {
  logLine("\x1b[1m\x1b[96m=== Buffer Summary (Epoch " + std::to_string(buffer_IN.Epoch()) +
          ") ===\x1b[0m");
  const std::vector<std::string> names = buffer_IN.Entities();
  if (names.empty()) {
    logLine("  (no entities registered)");
    return;
  }
  for (const std::string& name : names) {
    logLine(entityLine(name, buffer_IN.Level(name)));
  }
}

}  // namespace velmora
