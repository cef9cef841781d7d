#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace velmora::testing {

// Doubles a price column may hold: real-looking prices, the edges of the double range (zeros,
// subnormals, the largest double, infinities), values with seventeen significant digits, and
// a seeded spread of arbitrary bit patterns. No NaN.
inline std::vector<double> awkwardPriceDoubles() {
  using limits = std::numeric_limits<double>;
  std::vector<double> values = {0.0,
                                -0.0,
                                4000.0,
                                185.6432,
                                10.03125,
                                1234567.89,
                                1234567.0,
                                0.0001,
                                0.001,
                                100000.0,
                                1e-7,
                                1e21,
                                1e22,
                                123456789012345680.0,
                                -185.6432,
                                -10.03125,
                                -1e-300,
                                0.1 + 0.2,
                                1.0 / 3.0,
                                2.0 / 3.0,
                                99.99999999999999,
                                limits::denorm_min(),
                                -limits::denorm_min(),
                                std::nextafter(limits::min(), 0.0),
                                limits::min(),
                                limits::epsilon(),
                                limits::max(),
                                limits::lowest(),
                                std::nextafter(limits::max(), 0.0),
                                limits::infinity(),
                                -limits::infinity()};
  std::mt19937_64 generator(20261216);
  for (int i = 0; i < 4000; ++i) {
    const double value = std::bit_cast<double>(generator());
    if (!std::isnan(value)) {
      values.push_back(value);
    }
  }
  // Prices of a cent-quoted random walk with their float residues.
  std::normal_distribution<double> step(0.0, 0.01);
  double price = 87.31;
  for (int i = 0; i < 2000; ++i) {
    price *= std::exp(step(generator));
    values.push_back(price);
    values.push_back(std::round(price * 100.0) / 100.0);
  }
  return values;
}

// Whether the two doubles have the same bits.
inline bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace velmora::testing
