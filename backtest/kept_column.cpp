#include "backtest/kept_column.h"

#include <algorithm>
#include <bit>

namespace velmora {

namespace {

std::uint64_t bitsOf(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

// A slot of a table of values by their bits, and the code it gives them.
std::size_t slotOf(std::uint64_t bits, int shift) {
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> shift);
}

}  // namespace

KeptColumn::KeptColumn(std::span<const double> values) {
  if (values.empty()) {
    return;
  }
  const std::uint64_t firstBits = bitsOf(values.front());
  if (std::all_of(values.begin(), values.end(),
                  [&](double value) { return bitsOf(value) == firstBits; })) {
    m_values.push_back(values.front());
    return;
  }
  // Codes in the order the values first appear, found in an open table twice as large as the
  // most values it may take.
  const std::size_t capacity = std::bit_ceil(2 * std::min(values.size(), MOST_CODED_VALUES + 1));
  const int shift = 64 - std::countr_zero(capacity);
  std::vector<std::uint64_t> keys(capacity);
  std::vector<std::int32_t> codeOfSlot(capacity, -1);
  std::vector<std::uint16_t> codes(values.size());
  for (std::size_t row = 0; row < values.size(); ++row) {
    const std::uint64_t bits = bitsOf(values[row]);
    std::size_t slot = slotOf(bits, shift);
    while (codeOfSlot[slot] >= 0 && keys[slot] != bits) {
      slot = (slot + 1) & (capacity - 1);
    }
    if (codeOfSlot[slot] < 0) {
      if (m_values.size() == MOST_CODED_VALUES) {
        m_values = std::vector<double>(values.begin(), values.end());  // no room to spare
        m_codeBytes = sizeof(double);
        return;
      }
      keys[slot] = bits;
      codeOfSlot[slot] = static_cast<std::int32_t>(m_values.size());
      m_values.push_back(values[row]);
    }
    codes[row] = static_cast<std::uint16_t>(codeOfSlot[slot]);
  }
  // Distinct values and codes in no less room than the values themselves: the values.
  const std::size_t codeBytes = m_values.size() <= 256 ? 1 : 2;
  if (sizeof(double) * m_values.size() + codeBytes * values.size() >=
      sizeof(double) * values.size()) {
    m_values = std::vector<double>(values.begin(), values.end());  // no room to spare
    m_codeBytes = sizeof(double);
    return;
  }
  m_values.shrink_to_fit();
  if (codeBytes == 1) {
    m_codeBytes = 1;
    m_codes.assign(codes.begin(), codes.end());
  } else {
    m_codeBytes = 2;
    m_codes.resize(2 * codes.size());
    std::memcpy(m_codes.data(), codes.data(), m_codes.size());
  }
}

}  // namespace velmora
