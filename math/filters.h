#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "math/matrix.h"

namespace velmora {

// Recursive filter of row X with numerator row B, feedback row A and initial state row Zi.
// When a[0] is not 1, A and B are normalised by it in place.
Matrix filter(Matrix& B, Matrix& A, const Matrix& X, const Matrix& Zi);

// Forward-backward filtering of row X without phase shift: odd extension of 3 * (order - 1)
// values at both ends and steady-state initial conditions.
Matrix zero_phase(Matrix& B, Matrix& A, const Matrix& X);

// Simple moving average; the first window_size_IN - 1 entries are partial sums divided by the
// full window.
Matrix SMA(const Matrix& X_IN, std::int32_t window_size_IN);

// SMA whose entries 0 .. window - 1 take the value of entry window.
Matrix backfilledSMA(const Matrix& prices, std::int32_t window);

// Entry t of backfilledSMA(prices, window), bit for bit. When every price is finite, above 0 and
// below 1e300 the feedback terms of the recursion are all zero, so only the window's own sum is
// formed; otherwise the whole series is filtered.
double backfilledSMAAt(const Matrix& prices, std::int32_t window, std::int32_t t);
// The same for the prices of a row, without building it when the window's own sum serves.
double backfilledSMAAt(const std::vector<double>& prices, std::int32_t window, std::int32_t t);

// Whether every price is finite, above 0 and below 1e300, so that the moving averages' recursion
// has only zero feedback terms.
bool hasVanishingFeedback(std::span<const double> prices);

// Entry t of backfilledSMA(row, window) for each row, bit for bit, the rows formed together: every
// row longer than t, with t at least `window`, its feedback vanishing.
std::vector<double> windowAveragesAt(const std::vector<std::span<const double>>& rows,
                                     std::int32_t window, std::int32_t t);

// Exponential moving average from a zero state.
Matrix EMA(const Matrix& X_IN, double alpha);

// Second-order filter with feedback (w_n * w_n, 2 * epsilon * w_n, 1) and numerator A.
Matrix Butterworth(const Matrix& X_IN, double A, double w_n, double epsilon);

// Appends beg, beg + inc, ... up to end inclusive; inc must be positive.
void add_index_range(std::vector<std::int32_t>& indices, std::int32_t beg, std::int32_t end,
                     std::int32_t inc);

// Appends value numel times; numel must not be negative.
void add_index_const(std::vector<std::int32_t>& indices, std::int32_t value, std::int32_t numel);

void append_vector(std::vector<double>& vec, const std::vector<double>& tail);

// Entries idx_start .. idx_end of row 0, newest first.
std::vector<double> subvector_reverse(const Matrix& vec, std::int32_t idx_end,
                                      std::int32_t idx_start);

}  // namespace velmora
