#include "backtest/kept_column.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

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

// Decimals of a few places as counts of their smallest place: the count of 1, the least count
// and the bytes a count takes above it.
struct Counts {
  double scale = 1;
  std::int64_t least = 0;
  std::size_t bytes = 0;
};

// The counts of the fewest places that give every value back, if the counts fit in four bytes.
std::optional<Counts> countsOf(std::span<const double> values) {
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
    if (span > 0xFFFFFFFF) {
      return std::nullopt;  // more places only widen the counts
    }
    return Counts{scale, least, span <= 0xFF ? 1U : (span <= 0xFFFF ? 2U : 4U)};
  }
  return std::nullopt;
}

}  // namespace

void KeptColumn::keepCounts(std::span<const double> values, double scale, std::int64_t least,
                            std::size_t bytes) {
  m_leastCount = least;
  m_placeScale = scale;
  m_form = bytes == 1 ? Form::ByteCounts : (bytes == 2 ? Form::PairCounts : Form::QuadCounts);
  m_codes = std::make_unique_for_overwrite<std::uint8_t[]>(bytes * values.size());
  for (std::size_t row = 0; row < values.size(); ++row) {
    std::int64_t count = 0;
    countOf(values[row], scale, count);
    storeCode(static_cast<std::uint32_t>(count - least), bytes, m_codes.get() + bytes * row);
  }
}

bool KeptColumn::keepCodes(std::span<const double> values, std::size_t room) {
  const std::size_t rows = values.size();
  // Codes of a byte a row and the distinct values in less than `room`: fewer values than this.
  const std::size_t fewerThan =
      std::min((room - rows + sizeof(double) - 1) / sizeof(double), MOST_CODED_VALUES + 1);
  // Codes in the order the values first appear, found in an open table twice as large as the
  // most values it may take.
  const std::size_t capacity = std::bit_ceil(2 * std::min(rows, fewerThan));
  const int shift = 64 - std::countr_zero(capacity);
  std::vector<std::uint64_t> keys(capacity);
  std::vector<std::int32_t> codeOfSlot(capacity, -1);
  std::vector<std::uint16_t> codes(rows);
  std::vector<double> distinct;
  for (std::size_t row = 0; row < rows; ++row) {
    const std::uint64_t bits = bitsOf(values[row]);
    std::size_t slot = slotOf(bits, shift);
    while (codeOfSlot[slot] >= 0 && keys[slot] != bits) {
      slot = (slot + 1) & (capacity - 1);
    }
    if (codeOfSlot[slot] < 0) {
      if (distinct.size() + 1 >= fewerThan) {
        return false;
      }
      keys[slot] = bits;
      codeOfSlot[slot] = static_cast<std::int32_t>(distinct.size());
      distinct.push_back(values[row]);
    }
    codes[row] = static_cast<std::uint16_t>(codeOfSlot[slot]);
  }
  const std::size_t codeBytes = distinct.size() <= 256 ? 1 : 2;
  if (sizeof(double) * distinct.size() + codeBytes * rows >= room) {
    return false;
  }
  m_values = std::make_unique_for_overwrite<double[]>(distinct.size());
  std::copy(distinct.begin(), distinct.end(), m_values.get());
  m_codes = std::make_unique_for_overwrite<std::uint8_t[]>(codeBytes * rows);
  if (codeBytes == 1) {
    m_form = Form::ByteCodes;
    std::copy(codes.begin(), codes.end(), m_codes.get());
  } else {
    m_form = Form::PairCodes;
    std::memcpy(m_codes.get(), codes.data(), 2 * rows);
  }
  return true;
}

KeptColumn::KeptColumn(std::span<const double> values) {
  if (values.empty()) {
    return;
  }
  const std::uint64_t firstBits = bitsOf(values.front());
  if (std::all_of(values.begin(), values.end(),
                  [&](double value) { return bitsOf(value) == firstBits; })) {
    m_oneValue = values.front();
    m_form = Form::OneValue;
    return;
  }
  const std::optional<Counts> counts = countsOf(values);
  const std::size_t plainRoom = sizeof(double) * values.size();
  const std::size_t room = counts ? std::min(counts->bytes * values.size(), plainRoom) : plainRoom;
  // Codes take a byte a row at least, beside the distinct values.
  if (room > values.size() + sizeof(double) && keepCodes(values, room)) {
    return;
  }
  if (counts && counts->bytes * values.size() < plainRoom) {
    keepCounts(values, counts->scale, counts->least, counts->bytes);
    return;
  }
  m_values = std::make_unique_for_overwrite<double[]>(values.size());
  std::copy(values.begin(), values.end(), m_values.get());
  m_form = Form::Values;
}

std::size_t KeptColumn::bytesPerRow() const {
  switch (m_form) {
    case Form::Empty:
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
