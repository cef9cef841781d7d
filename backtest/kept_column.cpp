#include "backtest/kept_column.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace velmora {

namespace {

// The most places of a decimal kept as a count of its smallest place.
constexpr int MOST_PLACES = 8;
// Counts beyond this are not all doubles.
constexpr double LARGEST_COUNT = 9007199254740992.0;  // 2^53

std::uint64_t bitsOf(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

// The slot of a value's bits in an open table of `64 - shift` bits.
std::size_t slotOf(std::uint64_t bits, int shift) {
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> shift);
}

// The count of `scale`ths that gives `value` back bit for bit, if there is one.
bool countOf(double value, double scale, std::int64_t& count) {
  const double scaled = value * scale;
  if (!(std::abs(scaled) < LARGEST_COUNT)) {
    return false;  // NaN, infinite or too large
  }
  count = std::llround(scaled);
  return bitsOf(static_cast<double>(count) / scale) == bitsOf(value);
}

// Writes `code` as a code of `bytes` bytes (1, 2 or 4) at `at`.
void storeCode(std::uint32_t code, std::size_t bytes, std::uint8_t* at) {
  if (bytes == 1) {
    *at = static_cast<std::uint8_t>(code);
  } else if (bytes == 2) {
    const auto pair = static_cast<std::uint16_t>(code);
    std::memcpy(at, &pair, sizeof pair);
  } else {
    std::memcpy(at, &code, sizeof code);
  }
}

}  // namespace

bool KeptColumn::keepCounts(std::span<const double> values, std::size_t room) {
  double scale = 1;
  for (int places = 0; places <= MOST_PLACES; ++places, scale *= 10) {
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    std::int64_t most = std::numeric_limits<std::int64_t>::min();
    bool all = true;
    for (const double value : values) {
      std::int64_t count = 0;
      if (!countOf(value, scale, count)) {
        all = false;
        break;
      }
      least = std::min(least, count);
      most = std::max(most, count);
    }
    if (!all) {
      continue;
    }
    const auto span = static_cast<std::uint64_t>(most - least);
    const std::size_t bytes =
        span <= 0xFF ? 1 : (span <= 0xFFFF ? 2 : (span <= 0xFFFFFFFF ? 4 : 8));
    if (bytes * values.size() >= room) {
      return false;  // more places only widen the counts
    }
    m_leastCount = least;
    m_placeScale = scale;
    m_form = bytes == 1 ? Form::ByteCounts : (bytes == 2 ? Form::PairCounts : Form::QuadCounts);
    m_codes.resize(bytes * values.size());
    for (std::size_t row = 0; row < values.size(); ++row) {
      std::int64_t count = 0;
      countOf(values[row], scale, count);
      storeCode(static_cast<std::uint32_t>(count - least), bytes, m_codes.data() + bytes * row);
    }
    return true;
  }
  return false;
}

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
  std::vector<double> distinct;
  bool coded = true;
  for (std::size_t row = 0; row < values.size() && coded; ++row) {
    const std::uint64_t bits = bitsOf(values[row]);
    std::size_t slot = slotOf(bits, shift);
    while (codeOfSlot[slot] >= 0 && keys[slot] != bits) {
      slot = (slot + 1) & (capacity - 1);
    }
    if (codeOfSlot[slot] < 0) {
      coded = distinct.size() < MOST_CODED_VALUES;
      keys[slot] = bits;
      codeOfSlot[slot] = static_cast<std::int32_t>(distinct.size());
      distinct.push_back(values[row]);
    }
    codes[row] = static_cast<std::uint16_t>(codeOfSlot[slot]);
  }
  const std::size_t codeBytes = distinct.size() <= 256 ? 1 : 2;
  const std::size_t plainRoom = sizeof(double) * values.size();
  const std::size_t codedRoom =
      coded ? sizeof(double) * distinct.size() + codeBytes * values.size() : plainRoom;
  if (keepCounts(values, std::min(codedRoom, plainRoom))) {
    return;
  }
  if (codedRoom >= plainRoom) {
    m_values = std::vector<double>(values.begin(), values.end());  // no room to spare
    m_form = Form::Values;
    return;
  }
  m_values = std::vector<double>(distinct.begin(), distinct.end());
  if (codeBytes == 1) {
    m_form = Form::ByteCodes;
    m_codes.assign(codes.begin(), codes.end());
  } else {
    m_form = Form::PairCodes;
    m_codes.resize(2 * codes.size());
    std::memcpy(m_codes.data(), codes.data(), m_codes.size());
  }
}

std::size_t KeptColumn::bytesPerRow() const {
  switch (m_form) {
    case Form::OneValue:
      return 0;
    case Form::ByteCodes:
    case Form::ByteCounts:
      return 1;
    case Form::PairCodes:
    case Form::PairCounts:
      return 2;
    case Form::QuadCounts:
      return 4;
    case Form::Values:
      break;
  }
  return sizeof(double);
}

}  // namespace velmora
