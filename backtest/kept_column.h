#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace velmora {

// The values of one column of a symbol's rows, each given back bit for bit, in little room. A
// column of one value keeps it alone; a column of decimals of a few places (prices in cents)
// keeps per row its count of the smallest place above the least, in one, two or four bytes; else
// the column's distinct values, told apart by their bits (so -0 and +0, and NaNs of other
// payloads, stay apart), with a code per row of one byte (up to 256 values) or two (up to
// 65,536). Whichever takes the least room; the values themselves, one per row, when none is
// smaller. A column of one value takes no room beside itself.
class KeptColumn {
 public:
  // The most distinct values a column keeps codes for.
  static constexpr std::size_t MOST_CODED_VALUES = 65536;

  KeptColumn() = default;
  explicit KeptColumn(std::span<const double> values);

  bool empty() const { return m_form == Form::Empty; }
  double value(std::size_t row) const;
  // The bytes a row takes beside the column's distinct values: 0, 1, 2 or 4; 8 for values kept
  // as they are.
  std::size_t bytesPerRow() const;

 private:
  enum class Form : std::uint8_t {
    Empty,
    OneValue,
    ByteCodes,
    PairCodes,
    ByteCounts,
    PairCounts,
    QuadCounts,
    Values,
  };
  // Keeps the values as counts of 1/`scale` above `least`, of `bytes` bytes each.
  void keepCounts(std::span<const double> values, double scale, std::int64_t least,
                  std::size_t bytes);
  // Keeps codes into the distinct values when they take less room than `room` bytes; false
  // (keeping nothing) otherwise.
  bool keepCodes(std::span<const double> values, std::size_t room);
  template <typename Code>
  Code codeAt(std::size_t row) const {
    Code code = 0;
    std::memcpy(&code, m_codes.get() + sizeof(Code) * row, sizeof code);
    return code;
  }
  double counted(std::uint32_t count) const {
    return static_cast<double>(m_leastCount + static_cast<std::int64_t>(count)) / m_placeScale;
  }

  // The distinct values, or every row's value; the codes or counts of the rows.
  std::unique_ptr<double[]> m_values;
  std::unique_ptr<std::uint8_t[]> m_codes;
  // Of counted decimals: the count of the least, and the count of the smallest place in 1.
  std::int64_t m_leastCount = 0;
  double m_placeScale = 1;
  // Of one value: that value.
  double m_oneValue = 0;
  Form m_form = Form::Empty;
};

inline double KeptColumn::value(std::size_t row) const {
  switch (m_form) {
    case Form::Empty:
    case Form::OneValue:
      return m_oneValue;
    case Form::ByteCodes:
      return m_values[m_codes[row]];
    case Form::PairCodes:
      return m_values[codeAt<std::uint16_t>(row)];
    case Form::ByteCounts:
      return counted(m_codes[row]);
    case Form::PairCounts:
      return counted(codeAt<std::uint16_t>(row));
    case Form::QuadCounts:
      return counted(codeAt<std::uint32_t>(row));
    case Form::Values:
      break;
  }
  return m_values[row];
}

}  // namespace velmora
