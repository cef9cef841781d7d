#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace velmora {

// The values of one column of a symbol's rows, each given back bit for bit, in little room: the
// column's distinct values, told apart by their bits (so -0 and +0, and NaNs of other payloads,
// stay apart), and a code per row of no byte (one value), one (up to 256 values) or two (up to
// 65,536); the values themselves, one per row, when there are more.
class KeptColumn {
 public:
  // The most distinct values a column keeps codes for.
  static constexpr std::size_t MOST_CODED_VALUES = 65536;

  KeptColumn() = default;
  explicit KeptColumn(std::span<const double> values);

  bool empty() const { return m_values.empty(); }
  double value(std::size_t row) const;
  // Every value the column holds is among these: its distinct values, or the values of its rows
  // when kept uncoded.
  std::span<const double> heldValues() const { return m_values; }
  // The bytes of a row's code: 0, 1 or 2; 8 for a column kept uncoded.
  std::size_t bytesPerRow() const { return m_codeBytes; }

 private:
  std::vector<double> m_values;
  std::vector<std::uint8_t> m_codes;
  std::uint8_t m_codeBytes = 0;
};

inline double KeptColumn::value(std::size_t row) const {
  switch (m_codeBytes) {
    case 0:
      return m_values.front();
    case 1:
      return m_values[m_codes[row]];
    case 2: {
      std::uint16_t code = 0;
      std::memcpy(&code, m_codes.data() + 2 * row, sizeof code);
      return m_values[code];
    }
    default:
      return m_values[row];
  }
}

}  // namespace velmora
