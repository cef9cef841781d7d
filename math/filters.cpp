#include "math/filters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <optional>
#include <stdexcept>

#include "platform/errors.h"

namespace velmora {

namespace {

void checkFeedback(const Matrix& A) {
  if (A.empty()) {
    throw std::runtime_error("The feedback filter coefficients are empty.");
  }
  if (A.Rows() >= 2) {
    throw std::runtime_error("The feedback filter coefficients is not a row vector.");
  }
  bool allZero = true;
  for (std::int32_t i = 0; i < A.Columns() && allZero; ++i) {
    allZero = A(0, i) == 0.0;
  }
  if (allZero) {
    throw std::runtime_error(
        "At least one of the feedback filter coefficients has to be non-zero.");
  }
  if (A(0, 0) == 0.0) {
    throw std::runtime_error("First feedback coefficient has to be non-zero.");
  }
}

void divideRow(Matrix& coefficients, double divisor) {
  if (coefficients.Rows() < 1) {
    return;
  }
  for (std::int32_t i = 0; i < coefficients.Columns(); ++i) {
    coefficients.opIndexAssign(coefficients(0, i) / divisor, 0, i);
  }
}

// Row 0 of the source, cut or padded with zeros to n entries.
std::vector<double> paddedRow(const Matrix& source, std::int32_t n) {
  std::vector<double> values(static_cast<std::size_t>(n), 0.0);
  const std::int32_t count = std::min(n, source.Columns());
  for (std::int32_t i = 0; i < count; ++i) {
    values[i] = source(0, i);
  }
  return values;
}

std::vector<double> rowValues(const Matrix& row) {
  std::vector<double> values(static_cast<std::size_t>(row.Columns()));
  for (std::int32_t i = 0; i < row.Columns(); ++i) {
    values[i] = row(0, i);
  }
  return values;
}

Matrix rowMatrix(const std::vector<double>& values) {
  Matrix row(1, values.size(), 0.0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    row.opIndexAssign(values[i], 0, i);
  }
  return row;
}

double at(const std::vector<double>& values, std::size_t i) {
  checkIndex(i, values.size());
  return values[i];
}

// The (nfilt - 1) x (nfilt - 1) matrix whose inverse maps the coefficients to the steady state.
Matrix steadyStateSystem(const std::vector<double>& a, std::int32_t nfilt) {
  std::vector<std::int32_t> rows;
  std::vector<std::int32_t> columns;
  add_index_range(rows, 0, nfilt - 2, 1);
  add_index_const(columns, 0, nfilt - 1);
  add_index_range(rows, 1, nfilt - 2, 1);
  add_index_range(columns, 1, nfilt - 2, 1);
  add_index_range(rows, 0, nfilt - 3, 1);
  add_index_range(columns, 1, nfilt - 2, 1);

  std::vector<double> data{1.0 + at(a, 1)};
  append_vector(data, std::vector<double>(a.begin() + 2, a.end()));
  append_vector(data, std::vector<double>(static_cast<std::size_t>(nfilt - 2), 1.0));
  append_vector(data, std::vector<double>(static_cast<std::size_t>(nfilt - 2), -1.0));

  const std::int32_t rowCount = *std::max_element(rows.begin(), rows.end()) + 1;
  const std::int32_t columnCount = *std::max_element(columns.begin(), columns.end()) + 1;
  Matrix sp(rowCount, columnCount, 0.0);
  for (std::size_t k = 0; k < data.size(); ++k) {
    sp.opIndexAssign(data[k], rows[k], columns[k]);
  }
  return sp;
}

// y[i] = b[0] x[i] + the terms b[m] x[i-m] - a[m] y[i-m] for m = min(i, n-1) down to 1, summed
// in that order onto the initial state entry z[min(i, n-1)].
void recurse(const std::vector<double>& b, const std::vector<double>& a,
             const std::vector<double>& z, const std::vector<double>& x, std::vector<double>& y) {
  const std::size_t length = x.size();
  const std::size_t order = b.size() - 1;
  const auto term = [&](std::size_t i, std::size_t m) { return b[m] * x[i - m] - a[m] * y[i - m]; };
  const auto single = [&](std::size_t i) {
    const std::size_t top = std::min(i, order);
    double state = z[top];
    for (std::size_t m = top; m >= 1; --m) {
      state = term(i, m) + state;
    }
    y[i] = b[0] * x[i] + state;
  };

  std::size_t i = 0;
  for (; i < length && i < order; ++i) {
    single(i);
  }
  // Full-order outputs in groups: the terms with m >= LANES need only outputs before the
  // group, so the group's sums advance together; each sum keeps its own order.
  constexpr std::size_t LANES = 4;
  for (; i + LANES <= length; i += LANES) {
    double state[LANES];
    for (std::size_t k = 0; k < LANES; ++k) {
      state[k] = z[order];
    }
    for (std::size_t m = order; m >= LANES; --m) {
      for (std::size_t k = 0; k < LANES; ++k) {
        state[k] = term(i + k, m) + state[k];
      }
    }
    for (std::size_t k = 0; k < LANES; ++k) {
      for (std::size_t m = std::min(order, LANES - 1); m >= 1; --m) {
        state[k] = term(i + k, m) + state[k];
      }
      y[i + k] = b[0] * x[i + k] + state[k];
    }
  }
  for (; i < length; ++i) {
    single(i);
  }
}

}  // namespace

Matrix filter(Matrix& B, Matrix& A, const Matrix& X, const Matrix& Zi) {
  checkFeedback(A);
  const double a0 = A(0, 0);
  if (a0 != 1.0) {
    divideRow(A, a0);
    divideRow(B, a0);
  }

  const std::int32_t n = std::max(A.Columns(), B.Columns());
  const std::vector<double> b = paddedRow(B, n);
  const std::vector<double> a = paddedRow(A, n);
  const std::vector<double> z = paddedRow(Zi, n);
  const std::vector<double> x = rowValues(X);
  std::vector<double> y(x.size(), 0.0);

  recurse(b, a, z, x, y);
  return rowMatrix(y);
}

Matrix zero_phase(Matrix& B, Matrix& A, const Matrix& X) {
  const std::int32_t length = X.Columns();
  const std::int32_t nfilt = std::max(B.Columns(), A.Columns());
  const std::int32_t nfact = 3 * (nfilt - 1);
  if (length <= nfact) {
    throw std::runtime_error(
        "Input data too short! Data must have length more than 3 times filter order.");
  }
  if (nfilt == 0) {
    throw std::runtime_error("The feedback filter coefficients are empty.");
  }
  std::vector<double> b = paddedRow(B, nfilt);
  std::vector<double> a = paddedRow(A, nfilt);
  // The steady state belongs to the coefficients that filter() runs with, divided by a[0].
  const double a0 = a[0];
  if (a0 != 1.0) {
    for (std::int32_t i = 0; i < nfilt; ++i) {
      b[i] /= a0;
      a[i] /= a0;
    }
  }

  const Matrix sp = steadyStateSystem(a, nfilt);
  const Matrix bTail = rowMatrix(std::vector<double>(b.begin() + 1, b.end()));
  const Matrix aTail = rowMatrix(std::vector<double>(a.begin() + 1, a.end()));
  const Matrix zi = sp.Inv() * (bTail - aTail * b[0]).T();

  std::vector<double> extended;
  extended.reserve(static_cast<std::size_t>(length + 2 * nfact));
  const double first = X(0, 0);
  const double last = X(0, length - 1);
  for (std::int32_t k = nfact; k >= 1; --k) {
    extended.push_back(2 * first - X(0, k));
  }
  append_vector(extended, rowValues(X));
  for (std::int32_t k = length - 2; k >= length - nfact - 1; --k) {
    extended.push_back(2 * last - X(0, k));
  }

  const Matrix forward = filter(B, A, rowMatrix(extended), (zi * extended.front()).T());
  std::vector<double> reversed = rowValues(forward);
  std::reverse(reversed.begin(), reversed.end());
  const Matrix backward = filter(B, A, rowMatrix(reversed), (zi * reversed.front()).T());

  Matrix result(1, length, 0.0);
  for (std::int32_t k = 0; k < length; ++k) {
    result.opIndexAssign(backward(0, length + nfact - 1 - k), 0, k);
  }
  return result;
}

Matrix SMA(const Matrix& X_IN, std::int32_t window_size_IN) {
  Matrix B(1, window_size_IN, 1.0 / window_size_IN);
  Matrix A(std::vector<double>{1.0});
  const Matrix Zi(std::vector<double>{0.0});
  return filter(B, A, X_IN, Zi);
}

Matrix backfilledSMA(const Matrix& prices, std::int32_t window) {
  Matrix average = SMA(prices, window);
  if (window > 0) {
    const double backfill = average(0, window);
    for (std::int32_t j = 0; j < window; ++j) {
      average.opIndexAssign(backfill, 0, j);
    }
  }
  return average;
}

namespace {

// Entry t of the back-filled average from the window's own sum, when every feedback term of the
// recursion is zero; none otherwise.
std::optional<double> windowAverageAt(const std::vector<double>& x, std::int32_t window,
                                      std::int32_t t) {
  // Backfilled entries repeat entry `window`.
  const std::int32_t entry = t < window ? window : t;
  if (window <= 0 || t < 0 || static_cast<std::size_t>(entry) >= x.size() ||
      !hasVanishingFeedback(x)) {
    return std::nullopt;
  }
  // The recursion's order of operations: the state starts at 0 and takes each older term from
  // the oldest on, b[m] x[i - m] - 0 * y[i - m] being b[m] x[i - m] exactly.
  const double weight = 1.0 / window;
  double state = 0.0;
  for (std::int32_t m = window - 1; m >= 1; --m) {
    state = weight * x[entry - m] + state;
  }
  return weight * x[entry] + state;
}

}  // namespace

// Prices whose moving-average recursion has only zero feedback terms: 0 * y is +0 for every
// output y, which stays finite and not negative.
bool hasVanishingFeedback(std::span<const double> prices) {
  // A double is above 0 and below 1e300 when its bits, read as a number, lie in 1 .. those of
  // 1e300 less 1; four counts side by side, so that no comparison waits on the one before.
  constexpr std::uint64_t LARGEST = std::bit_cast<std::uint64_t>(1e300);
  std::array<std::size_t, 4> inside{};
  std::size_t i = 0;
  for (; i + 4 <= prices.size(); i += 4) {
    for (std::size_t j = 0; j < 4; ++j) {
      inside[j] += std::bit_cast<std::uint64_t>(prices[i + j]) - 1 < LARGEST - 1 ? 1 : 0;
    }
  }
  for (; i < prices.size(); ++i) {
    inside[0] += std::bit_cast<std::uint64_t>(prices[i]) - 1 < LARGEST - 1 ? 1 : 0;
  }
  return inside[0] + inside[1] + inside[2] + inside[3] == prices.size();
}

std::vector<double> windowAveragesAt(const std::vector<std::span<const double>>& rows,
                                     std::int32_t window, std::int32_t t) {
  // Several rows at once, so that their sums do not wait on one another; each keeps the
  // recursion's order of operations, as windowAverageAt forms it.
  constexpr std::size_t TOGETHER = 8;
  const double weight = 1.0 / window;
  const auto last = static_cast<std::size_t>(t);
  const auto span = static_cast<std::size_t>(window);
  std::vector<double> averages(rows.size());
  for (std::size_t first = 0; first < rows.size(); first += TOGETHER) {
    const std::size_t count = std::min(TOGETHER, rows.size() - first);
    std::array<const double*, TOGETHER> x{};
    std::array<double, TOGETHER> state{};
    for (std::size_t j = 0; j < count; ++j) {
      x[j] = rows[first + j].data();
    }
    if (count == TOGETHER) {
      for (std::size_t m = span - 1; m >= 1; --m) {
        for (std::size_t j = 0; j < TOGETHER; ++j) {
          state[j] = weight * x[j][last - m] + state[j];
        }
      }
    } else {
      for (std::size_t m = span - 1; m >= 1; --m) {
        for (std::size_t j = 0; j < count; ++j) {
          state[j] = weight * x[j][last - m] + state[j];
        }
      }
    }
    for (std::size_t j = 0; j < count; ++j) {
      averages[first + j] = weight * x[j][last] + state[j];
    }
  }
  return averages;
}

double backfilledSMAAt(const Matrix& prices, std::int32_t window, std::int32_t t) {
  const std::optional<double> average = windowAverageAt(rowValues(prices), window, t);
  return average ? *average : backfilledSMA(prices, window)(0, t);
}

double backfilledSMAAt(const std::vector<double>& prices, std::int32_t window, std::int32_t t) {
  const std::optional<double> average = windowAverageAt(prices, window, t);
  return average ? *average : backfilledSMA(Matrix(prices), window)(0, t);
}

Matrix EMA(const Matrix& X_IN, double alpha) {
  Matrix B(std::vector<double>{alpha});
  Matrix A(std::vector<double>{1.0, -(1.0 - alpha)});
  const Matrix Zi(std::vector<double>{0.0});
  return filter(B, A, X_IN, Zi);
}

Matrix Butterworth(const Matrix& X_IN, double A, double w_n, double epsilon) {
  Matrix numerator(std::vector<double>{A});
  Matrix feedback(std::vector<double>{w_n * w_n, (epsilon * 2) * w_n, 1.0});
  const Matrix Zi(std::vector<double>{0.0});
  return filter(numerator, feedback, X_IN, Zi);
}

void add_index_range(std::vector<std::int32_t>& indices, std::int32_t beg, std::int32_t end,
                     std::int32_t inc) {
  assert(inc > 0);
  for (std::int64_t value = beg; value <= end; value += inc) {
    indices.push_back(static_cast<std::int32_t>(value));
  }
}

void add_index_const(std::vector<std::int32_t>& indices, std::int32_t value, std::int32_t numel) {
  assert(numel >= 0);
  indices.insert(indices.end(), static_cast<std::size_t>(std::max(numel, 0)), value);
}

void append_vector(std::vector<double>& vec, const std::vector<double>& tail) {
  vec.insert(vec.end(), tail.begin(), tail.end());
}

std::vector<double> subvector_reverse(const Matrix& vec, std::int32_t idx_end,
                                      std::int32_t idx_start) {
  std::vector<double> values;
  for (std::int64_t k = idx_end; k >= idx_start; --k) {
    values.push_back(vec(0, k));
  }
  return values;
}

}  // namespace velmora
