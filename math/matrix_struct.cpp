/*
 * Implements a dense matrix stored as a vector of row vectors with explicit row and column counts,
 * plus free functions built on it. Most routines size their result with Reshape first and then
 * fill it cell by cell through the element Set. LUPDecomposition factors a square matrix into
 * lower, upper and permutation matrices. Det, Inv and LUPSolve take those three in that order, so
 * the decomposition must run first. Arithmetic and setters report problems through status enums,
 * while element reads through Get throw on out-of-range indices.
 */
#include "math/matrix_struct.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "platform/conversions.h"
#include "platform/text.h"

namespace velmora {

namespace {

// Fill value for cells that Reshape creates without a source cell, so a cell that was never
// written reads as NaN rather than 0.
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

// Checks both the row index and that row's own length, because the nested vectors of a source may
// be ragged.
double readSource(const std::vector<std::vector<double>>& rows, std::size_t r, std::size_t c) {
  checkIndex(r, rows.size());
  checkIndex(c, rows[r].size());
  return rows[r][c];
}

// Sign of the row permutation recorded in pivot: (-1)^(n - cycles).
double permutationSign(const MatrixStruct& pivot, int n) {
  // target[i] is the column of the 1.0 in pivot row i, or -1 when the row holds none.
  std::vector<int> target(static_cast<std::size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (pivot.Get(i, j) == 1.0) {
        target[i] = j;
        break;
      }
    }
  }
  std::vector<bool> visited(static_cast<std::size_t>(n), false);
  int cycles = 0;
  for (int i = 0; i < n; ++i) {
    if (visited[i]) {
      continue;
    }
    ++cycles;
    // Walks one cycle i -> target[i] -> ... until it reaches a visited row. A -1 target ends the
    // walk, so a row with no 1.0 counts as a cycle of its own.
    for (int j = i; j >= 0 && !visited[j]; j = target[j]) {
      visited[j] = true;
    }
  }
  // Example: pivot rows selecting columns 1 and 0 give target {1,0}, which is one cycle of length
  // 2. Then n - cycles = 1 and the sign is -1.
  return (n - cycles) % 2 == 0 ? 1.0 : -1.0;
}

}  // namespace

void MatrixStruct::Reshape(std::uint64_t nr_IN, std::uint64_t nc_IN) {
  const std::int32_t nr = checkedInt32(nr_IN);
  const std::int32_t nc = checkedInt32(nc_IN);
  if (nr == _nr && nc == _nc) {
    return;
  }
  // Widening to int64 keeps _nc + 1 from overflowing at the largest int32. Cells appended here are
  // 0.0, unlike the NaN of the other paths.
  if (nr == _nr && static_cast<std::int64_t>(nc) == static_cast<std::int64_t>(_nc) + 1) {
    for (std::vector<double>& row : _m) {
      row.push_back(0.0);
    }
    _nc = nc;
    return;
  }
  // Same width with a different row count: rows are only added (NaN-filled) or cut from the end.
  if (nc == _nc) {
    // A row-major refill at the same width leaves every kept cell in place.
    _m.resize(static_cast<std::size_t>(nr),
              std::vector<double>(static_cast<std::size_t>(nc), QUIET_NAN));
    _nr = nr;
    return;
  }
  std::vector<std::vector<double>> block(
      static_cast<std::size_t>(nr), std::vector<double>(static_cast<std::size_t>(nc), QUIET_NAN));
  // Copies the first min(old, new) cells in row-major order, so cell k moves from (k / _nc, k %
  // _nc) to (k / nc, k % nc). Example: going from 2x3 to 3x2 moves (0,2) to (1,0). A zero
  // dimension makes copyCount 0, so the divisions never run.
  const std::int64_t copyCount =
      std::min(static_cast<std::int64_t>(_nr) * _nc, static_cast<std::int64_t>(nr) * nc);
  for (std::int64_t k = 0; k < copyCount; ++k) {
    block[k / nc][k % nc] = _m[k / _nc][k % _nc];
  }
  _m = std::move(block);
  _nr = nr;
  _nc = nc;
}

// Builds the column from an empty matrix and then overwrites every cell. Get(r, c_IN) throws when
// c_IN lies outside row r.
MatrixStruct MatrixStruct::Get(std::uint64_t c_IN) const {
  MatrixStruct column;
  column.Reshape(static_cast<std::uint64_t>(_nr), 1);
  for (std::int32_t r = 0; r < _nr; ++r) {
    column.Set(r, 0, Get(r, c_IN));
  }
  return column;
}

// Stops at the first cell whose status is not Ok. A matrix with no rows or columns returns Ok
// without touching anything.
MatrixStruct::Set_t MatrixStruct::Set(double val_IN) {
  for (std::int32_t r = 0; r < _nr; ++r) {
    for (std::int32_t c = 0; c < _nc; ++c) {
      const Set_t status = Set(r, c, val_IN);
      if (status != Set_t::Ok) {
        return status;
      }
    }
  }
  return Set_t::Ok;
}

// Emptiness is checked before Reshape, so those two failures leave this matrix unchanged. The copy
// spans the requested shape rather than the source's, which is why each read goes through
// readSource's index checks.
MatrixStruct::Set_t MatrixStruct::Set(const std::vector<std::vector<double>>& matrix_IN,
                                      std::uint64_t rowLength_IN, std::uint64_t columnLength_IN) {
  if (matrix_IN.empty()) {
    return Set_t::EmptyInput;
  }
  if (matrix_IN.front().empty()) {
    return Set_t::EmptyFirstRow;
  }
  Reshape(rowLength_IN, columnLength_IN);
  for (std::int32_t r = 0; r < _nr; ++r) {
    for (std::int32_t c = 0; c < _nc; ++c) {
      Set(r, c, readSource(matrix_IN, r, c));
    }
  }
  return Set_t::Ok;
}

MatrixStruct::Set_t MatrixStruct::Set(const std::vector<double>& vector_IN,
                                      std::uint64_t /*columnLength_IN*/) {
  if (vector_IN.empty()) {
    return Set_t::EmptyVector;
  }
  // Every cell is overwritten afterwards, so whichever Reshape path runs leaves no fill values
  // behind.
  Reshape(1, vector_IN.size());
  for (std::size_t c = 0; c < vector_IN.size(); ++c) {
    Set(0, c, vector_IN[c]);
  }
  return Set_t::Ok;
}

MatrixStruct::LUPDecomposition_t MatrixStruct::LUPDecomposition(MatrixStruct& lower,
                                                                MatrixStruct& upper,
                                                                MatrixStruct& pivot) const {
  const std::int32_t n = _nr;
  if (_nc != n) {
    return LUPDecomposition_t::NotSquare;
  }
  // The factorization works on a copy. Multipliers end up below the diagonal and U's entries on
  // and above it, each in the row that perm names.
  std::vector<std::vector<double>> input1 = _m;
  // All three outputs are sized n x n and zeroed before the loop, so a Singular return leaves them
  // zero-filled.
  for (MatrixStruct* output : {&lower, &upper, &pivot}) {
    output->Reshape(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n));
    output->Set(0.0);
  }
  // perm[i] is the working-copy row standing at position i. It is stored as double, hence the
  // toInt reads.
  std::vector<double> perm(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    perm[i] = i;
  }

  for (std::int32_t j = 0; j < n; ++j) {
    std::int32_t max_index = j;
    double max_value = 0.0;
    // Partial pivoting picks the largest magnitude in column j among positions j..n-1. The strict
    // > keeps the first of equal candidates.
    for (std::int32_t i = j; i < n; ++i) {
      const double value = std::fabs(input1[toInt(perm[i])][j]);
      if (value > max_value) {
        max_index = i;
        max_value = value;
      }
    }
    // Only the best remaining magnitude is tested, so a column whose remaining entries are all at
    // or below the threshold stops the factorization.
    if (max_value <= SINGULAR_THRESHOLD) {
      return LUPDecomposition_t::Singular;
    }
    if (max_index != j) {
      std::swap(perm[j], perm[max_index]);
    }
    const std::vector<double>& pivotRow = input1[toInt(perm[j])];
    // Eliminates below the pivot: row[j] becomes the multiplier, and the rest of the row loses
    // multiplier times the pivot row. Example [[1,2],[3,4]]: the rows swap, the multiplier is 1/3,
    // and 2 - 4/3 = 2/3.
    for (std::int32_t i = j + 1; i < n; ++i) {
      std::vector<double>& row = input1[toInt(perm[i])];
      row[j] /= pivotRow[j];
      for (std::int32_t k = j + 1; k < n; ++k) {
        row[k] -= row[j] * pivotRow[k];
      }
    }
  }

  // Reads L (unit diagonal, multipliers below) and U (on and above the diagonal) back through
  // perm. In the example this gives lower [[1,0],[1/3,1]] and upper [[3,4],[0,2/3]].
  for (std::int32_t i = 0; i < n; ++i) {
    lower.Set(i, i, 1.0);
    for (std::int32_t j = i + 1; j < n; ++j) {
      lower.Set(j, i, input1[toInt(perm[j])][i]);
    }
    for (std::int32_t m = 0; m <= i; ++m) {
      upper.Set(m, i, input1[toInt(perm[m])][i]);
    }
  }
  for (std::int32_t i = 0; i < n; ++i) {
    // Row i of pivot has its 1.0 in column perm[i], so pivot times this matrix lists the rows in
    // pivot order.
    pivot.Set(i, toInt(perm[i]), 1.0);
  }
  return LUPDecomposition_t::Ok;
}

double MatrixStruct::Det(const std::array<MatrixStruct, 3>& LUP_IN) const {
  const MatrixStruct& upper = LUP_IN[1];
  const MatrixStruct& pivot = LUP_IN[2];
  // The product of U's diagonal times the permutation sign; L's unit diagonal contributes 1.
  // Example: 3 * 2/3 * -1 = -2, the determinant of [[1,2],[3,4]].
  double d = 1.0;
  for (std::int32_t i = 0; i < _nr; ++i) {
    d *= upper.Get(i, i);
  }
  return d * permutationSign(pivot, _nr);
}

double MatrixStruct::Det() const {
  std::array<MatrixStruct, 3> lup;
  LUPDecomposition(lup[0], lup[1], lup[2]);
  return Det(lup);
}

MatrixStruct MatrixStruct::T() const {
  MatrixStruct transposed;
  // Sizes the result _nc x _nr, then writes each cell (i, j) from (j, i).
  transposed.Reshape(static_cast<std::uint64_t>(_nc), static_cast<std::uint64_t>(_nr));
  for (std::int32_t i = 0; i < _nc; ++i) {
    for (std::int32_t j = 0; j < _nr; ++j) {
      transposed.Set(i, j, Get(j, i));
    }
  }
  return transposed;
}

MatrixStruct::Inv_t MatrixStruct::Inv(MatrixStruct& inverted_IN) const {
  if (_nr != _nc) {
    return Inv_t::NotSquare;
  }
  std::array<MatrixStruct, 3> lup;
  LUPDecomposition(lup[0], lup[1], lup[2]);
  const double det = Det(lup);
  // Applies the same threshold as the pivot search, here to the determinant.
  if (std::fabs(det) <= SINGULAR_THRESHOLD) {
    return Inv_t::Singular;
  }
  const std::uint64_t n = static_cast<std::uint64_t>(_nr);
  const MatrixStruct e = Identity(n);
  inverted_IN.Reshape(n, n);
  // Column i of the inverse is the solution x of A x = e_i through the decomposition; x is written
  // down column i.
  for (std::uint64_t i = 0; i < n; ++i) {
    const MatrixStruct x = LUPSolve(lup[0], lup[1], lup[2], e.Get(i));
    for (std::uint64_t j = 0; j < n; ++j) {
      inverted_IN.Set(j, i, x.Get(j, 0));
    }
  }
  return Inv_t::Ok;
}

ScalarOperations_t ScalarOperations(const MatrixStruct& A_IN, double val_IN,
                                    MatrixStruct& result_OUT, std::string_view operation_IN) {
  result_OUT.Reshape(static_cast<std::uint64_t>(A_IN.Rows()),
                     static_cast<std::uint64_t>(A_IN.Columns()));
  for (std::int32_t r = 0; r < A_IN.Rows(); ++r) {
    for (std::int32_t c = 0; c < A_IN.Columns(); ++c) {
      const double cell = A_IN.Get(r, c);
      double value;
      // The operator is compared at every cell. An unknown one returns after result_OUT has
      // already been reshaped, with its cells left unwritten.
      if (operation_IN == "+") {
        value = cell + val_IN;
      } else if (operation_IN == "-") {
        value = cell - val_IN;
      } else if (operation_IN == "*") {
        value = cell * val_IN;
      } else if (operation_IN == "/") {
        value = cell / val_IN;
      } else {
        return ScalarOperations_t::UnknownOperator;
      }
      result_OUT.Set(r, c, value);
    }
  }
  return ScalarOperations_t::Ok;
}

VectorOperations_t VectorOperations(const MatrixStruct& A_IN, const MatrixStruct& B_IN,
                                    MatrixStruct& result_OUT, std::string_view operation_IN) {
  if (operation_IN == "*") {
    // The product is A rows x B columns and needs B's rows to equal A's columns.
    if (B_IN.Rows() != A_IN.Columns()) {
      return VectorOperations_t::InnerDimensionMismatch;
    }
    result_OUT.Reshape(static_cast<std::uint64_t>(A_IN.Rows()),
                       static_cast<std::uint64_t>(B_IN.Columns()));
    const std::int32_t inner = A_IN.Columns();
    // With an inner size of 0, rowA[0] would not exist, so the result keeps whatever cells Reshape
    // left.
    if (inner == 0) {
      return VectorOperations_t::Ok;
    }
    for (std::int32_t i = 0; i < A_IN.Rows(); ++i) {
      const std::vector<double>& rowA = A_IN._m[i];
      for (std::int32_t j = 0; j < B_IN.Columns(); ++j) {
        // Starts from the k = 0 term and adds each later term onto the running sum, reading both
        // operands' rows directly.
        double cell = rowA[0] * B_IN._m[0][j];
        for (std::int32_t k = 1; k < inner; ++k) {
          cell = B_IN._m[k][j] * rowA[k] + cell;
        }
        result_OUT.Set(i, j, cell);
      }
    }
    return VectorOperations_t::Ok;
  }
  const bool add = operation_IN == "+";
  // Any operator other than "*", "+" and "-" fails before the shapes are compared.
  if (!add && operation_IN != "-") {
    return VectorOperations_t::UnknownOperator;
  }
  if (A_IN.Rows() != B_IN.Rows() || A_IN.Columns() != B_IN.Columns()) {
    return VectorOperations_t::ShapeMismatch;
  }
  result_OUT.Reshape(static_cast<std::uint64_t>(A_IN.Rows()),
                     static_cast<std::uint64_t>(A_IN.Columns()));
  for (std::int32_t i = 0; i < A_IN.Rows(); ++i) {
    for (std::int32_t j = 0; j < A_IN.Columns(); ++j) {
      const double a = A_IN.Get(i, j);
      const double b = B_IN.Get(i, j);
      result_OUT.Set(i, j, add ? a + b : a - b);
    }
  }
  return VectorOperations_t::Ok;
}

MatrixStruct LUPSolve(const MatrixStruct& L, const MatrixStruct& U, const MatrixStruct& P,
                      const MatrixStruct& b) {
  MatrixStruct permuted;
  // Permutes b first (P * b) to match pivot * A = L * U, then solves L y = P b and U x = y.
  VectorOperations(P, b, permuted, "*");
  return LUSolve(L, U, permuted);
}

MatrixStruct LUSolve(const MatrixStruct& L, const MatrixStruct& U, const MatrixStruct& b) {
  // Forward substitution gives y with L y = b, then backward substitution gives x with U x = y.
  return BackwardSubstitution(U, ForwardSubstitution(L, b));
}

namespace {

MatrixStruct columnOf(const std::vector<double>& values) {
  MatrixStruct column;
  column.Reshape(values.size(), 1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    column.Set(i, 0, values[i]);
  }
  return column;
}

}  // namespace

MatrixStruct ForwardSubstitution(const MatrixStruct& L, const MatrixStruct& b) {
  // Solves L x = b from the top row down, each x[i] using only the already solved x[0..i-1]. The
  // size comes from L's rows, and b.Get throws if b has fewer rows. Dividing by L(i, i) also
  // handles factors without a unit diagonal.
  const std::int32_t n = L.Rows();
  std::vector<double> x(static_cast<std::size_t>(n), 0.0);
  for (std::int32_t i = 0; i < n; ++i) {
    double t = b.Get(i, 0);
    for (std::int32_t j = 0; j < i; ++j) {
      t -= L.Get(i, j) * x[j];
    }
    x[i] = t / L.Get(i, i);
  }
  return columnOf(x);
}

MatrixStruct BackwardSubstitution(const MatrixStruct& U, const MatrixStruct& b) {
  // Mirrors ForwardSubstitution from the bottom row up, each x[i] using x[i+1..n-1].
  const std::int32_t n = U.Rows();
  std::vector<double> x(static_cast<std::size_t>(n), 0.0);
  for (std::int32_t i = n - 1; i >= 0; --i) {
    double t = b.Get(i, 0);
    for (std::int32_t j = i + 1; j < n; ++j) {
      t -= U.Get(i, j) * x[j];
    }
    x[i] = t / U.Get(i, i);
  }
  return columnOf(x);
}

MatrixStruct Identity(std::uint64_t n) {
  MatrixStruct identity;
  identity.Reshape(n, n);
  // Zeroing is needed because Reshape fills the new cells with NaN.
  identity.Set(0.0);
  for (std::uint64_t i = 0; i < n; ++i) {
    identity.Set(i, i, 1.0);
  }
  return identity;
}

int toInt(std::uint64_t u) {
  assert(u <= 2147483647u);
  return static_cast<int>(u);
}

int toInt(double d) {
  assert(d <= 2147483647.0);
  // static_cast truncates toward zero; perm holds whole numbers, so its reads are exact.
  return static_cast<int>(d);
}

namespace matrix_struct {

std::string toCSV(const MatrixStruct& matrix_IN) {
  // An empty matrix gives an empty string. Each row's last cell is followed by a newline instead
  // of a comma.
  std::string text;
  for (std::int32_t r = 0; r < matrix_IN.Rows(); ++r) {
    for (std::int32_t c = 0; c < matrix_IN.Columns(); ++c) {
      text += formatNumber(matrix_IN.Get(r, c));
      text += c + 1 < matrix_IN.Columns() ? ',' : '\n';
    }
  }
  return text;
}

}  // namespace matrix_struct

}  // namespace velmora
