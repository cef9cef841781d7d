/*
 * Backs the Matrix class declared in the header, plus free helpers that turn matrices into lists
 * and text, build diagonals and fill random cells. Every member works on the private MatrixStruct
 * record _m: it reads sizes from _nr and _nc and reads and writes cells through Get and Set.
 * Results that the record computes, such as the transpose and the inverse, become Matrix values
 * through fromStorage. Shape and singularity failures are reported as MatrixError; DiagInv checks
 * singularity with requireInvertibleDiagonal so that its errors match those of Inv.
 */
#include "math/matrix.h"

#include <cmath>

#include "platform/conversions.h"
#include "platform/random.h"
#include "platform/text.h"

namespace velmora {

namespace matrix_detail {

// Kept out of line so that the templated operator() in the header stays small; both throw and
// never return.
void throwRowLengthError() {
  throw MatrixError("opIndex[][]: row length error");
}

void throwColumnLengthError() {
  throw MatrixError("opIndex[][]: column length error");
}

}  // namespace matrix_detail

namespace {

// Rows and columns taken from the source; the first row is read before anything else.
void assignRows(MatrixStruct& storage, const std::vector<std::vector<double>>& rows) {
  // The index check rejects an empty list before rows.front() is read below, and both counts are
  // then checked to fit in 32 bits.
  checkIndex(0, rows.size());
  const std::int32_t rowCount = checkedInt32(static_cast<std::uint64_t>(rows.size()));
  const std::int32_t columnCount = checkedInt32(static_cast<std::uint64_t>(rows.front().size()));
  storage.Set(rows, static_cast<std::uint64_t>(rowCount), static_cast<std::uint64_t>(columnCount));
}

// A 1 x 1 matrix passes, and so does a 0 x 1 or 1 x 0 one.
bool isVectorShape(const Matrix& matrix_IN) {
  return matrix_IN.Columns() == 1 || matrix_IN.Rows() == 1;
}

std::vector<double> vectorValues(const Matrix& matrix_IN) {
  std::vector<double> values;
  // A single column is read down the column, even when the matrix is also a single row; 1 x 1
  // takes this branch.
  if (matrix_IN.Columns() == 1) {
    values.reserve(static_cast<std::size_t>(matrix_IN.Rows()));
    for (std::int32_t r = 0; r < matrix_IN.Rows(); ++r) {
      values.push_back(matrix_IN(r, 0));
    }
  } else {
    values.reserve(static_cast<std::size_t>(matrix_IN.Columns()));
    for (std::int32_t c = 0; c < matrix_IN.Columns(); ++c) {
      values.push_back(matrix_IN(0, c));
    }
  }
  return values;
}

void requireRowVector(const Matrix& matrix_IN) {
  if (matrix_IN.Rows() != 1) {
    throw MatrixError("Diag: input not a row vector");
  }
}

}  // namespace

void Matrix::fill(std::uint64_t rowLength_IN, std::uint64_t columnLength_IN, double n) {
  // Reshapes first, so the fill covers the new size rather than the old one.
  _m.Reshape(rowLength_IN, columnLength_IN);
  _m.Set(n);
}

Matrix::Matrix(const std::vector<std::vector<double>>& matrixRHS_IN) {
  assignRows(_m, matrixRHS_IN);
}

Matrix::Matrix(const std::vector<double>& rowvectorRHS_IN) {
  _m.Set(rowvectorRHS_IN, rowvectorRHS_IN.size());
}

Matrix Matrix::fromStorage(MatrixStruct storage) {
  Matrix result;
  result._m = std::move(storage);
  return result;
}

void Matrix::assignRange(const std::map<std::uint64_t, std::uint64_t>& x) {
  if (x.size() != 1) {
    throw MatrixError("Associative array length must be 1.");
  }
  // The range is inclusive at both ends: {3 -> 6} gives count 4 and the row 3, 4, 5, 6.
  const auto [first, last] = *x.begin();
  const std::uint64_t count = last - first + 1;
  _m.Reshape(1, count);
  for (std::uint64_t i = 0; i < count; ++i) {
    _m.Set(0, i, static_cast<double>(first + i));
  }
}

bool Matrix::opEquals(const Matrix* o) const {
  if (o == nullptr || o->_m._nr != _m._nr || o->_m._nc != _m._nc) {
    return false;
  }
  for (std::int32_t r = 0; r < _m._nr; ++r) {
    for (std::int32_t c = 0; c < _m._nc; ++c) {
      // Written as a negated equality so that a NaN cell makes the matrices unequal, while +0 and
      // -0 still compare equal.
      if (!(_m.Get(r, c) == o->_m.Get(r, c))) {
        return false;
      }
    }
  }
  return true;
}

Matrix& Matrix::opAssign(const std::vector<std::vector<double>>& matrixRHS_IN) {
  assignRows(_m, matrixRHS_IN);
  return *this;
}

Matrix& Matrix::opAssign(const std::vector<double>& matrixRHS_IN) {
  _m.Set(matrixRHS_IN, matrixRHS_IN.size());
  return *this;
}

Matrix Matrix::opIndex(std::int32_t r) const {
  // Only the upper bound is checked here; the copy runs over every column of row r.
  if (r >= _m._nr) {
    throw MatrixError("opIndex[]: row length error");
  }
  Matrix row(1, static_cast<std::uint64_t>(_m._nc), 0.0);
  for (std::int32_t c = 0; c < _m._nc; ++c) {
    row._m.Set(0, c, _m.Get(static_cast<std::uint64_t>(r), c));
  }
  return row;
}

Matrix Matrix::T() const {
  return fromStorage(_m.T());
}

Matrix Matrix::Inv() const {
  MatrixStruct inverted;
  // Every outcome of the record's inverse is handled: a non-square matrix and a singular one each
  // throw, and only Ok reaches the copy.
  switch (_m.Inv(inverted)) {
    case MatrixStruct::Inv_t::NotSquare:
      throw MatrixError("Inverse error: not square\n");
    case MatrixStruct::Inv_t::Singular:
      throw MatrixError(SINGULAR_INVERSE);
    case MatrixStruct::Inv_t::Ok:
      break;
  }
  return fromStorage(std::move(inverted));
}

double Matrix::Det() const {
  return _m.Det();
}

double Matrix::Sum() const {
  // Adds the cells row by row, left to right, so the rounding follows that order.
  double sum = 0.0;
  for (std::int32_t r = 0; r < _m._nr; ++r) {
    for (std::int32_t c = 0; c < _m._nc; ++c) {
      sum += _m.Get(r, c);
    }
  }
  return sum;
}

double Matrix::Sum(std::int32_t r) const {
  if (r >= _m._nr) {
    throw MatrixError("Sum row: index out of bounds");
  }
  double sum = 0.0;
  for (std::int32_t c = 0; c < _m._nc; ++c) {
    sum += _m.Get(static_cast<std::uint64_t>(r), c);
  }
  return sum;
}

void Matrix::zeros() {
  _m.Set(0.0);
}

void Matrix::ones() {
  _m.Set(1.0);
}

Matrix Matrix::Diag() const {
  if (_m._nc != _m._nr) {
    throw MatrixError("Diag: not a square");
  }
  Matrix diagonal(1, static_cast<std::uint64_t>(_m._nc), 0.0);
  for (std::int32_t i = 0; i < _m._nr; ++i) {
    diagonal._m.Set(0, i, _m.Get(i, i));
  }
  return diagonal;
}

Matrix Matrix::Identity(std::uint64_t n) const {
  return fromStorage(velmora::Identity(n));
}

std::array<std::int32_t, 2> Matrix::Size() const {
  return {_m._nr, _m._nc};
}

int Matrix::Rows() const {
  return _m._nr;
}

int Matrix::Columns() const {
  return _m._nc;
}

bool Matrix::empty() const {
  // Both counts must be non-positive, so a 0 x 5 matrix is not empty.
  return _m._nr <= 0 && _m._nc <= 0;
}

Matrix Matrix::Solve(const Matrix& b_IN) const {
  std::array<MatrixStruct, 3> lup;
  // The decomposition fills the three records, which LUPSolve then uses with b's storage; no
  // singularity check is made here.
  _m.LUPDecomposition(lup[0], lup[1], lup[2]);
  return fromStorage(LUPSolve(lup[0], lup[1], lup[2], b_IN._m));
}

Matrix Matrix::operator*(double value) const {
  Matrix result;
  ScalarOperations(_m, value, result._m, "*");
  return result;
}

Matrix Matrix::operator/(double value) const {
  Matrix result;
  ScalarOperations(_m, value, result._m, "/");
  return result;
}

Matrix Matrix::operator*(const Matrix& rhs) const {
  // The result is sized rows of this by columns of rhs before the product is formed, and any
  // status other than Ok throws.
  Matrix result(static_cast<std::uint64_t>(_m._nr), static_cast<std::uint64_t>(rhs._m._nc), 0.0);
  if (VectorOperations(_m, rhs._m, result._m, "*") != VectorOperations_t::Ok) {
    throw MatrixError("matrix multiplication: wrong dimensions.");
  }
  return result;
}

Matrix Matrix::operator-(const Matrix& rhs) const {
  Matrix result(static_cast<std::uint64_t>(_m._nr), static_cast<std::uint64_t>(_m._nc), 0.0);
  if (VectorOperations(_m, rhs._m, result._m, "-") != VectorOperations_t::Ok) {
    throw MatrixError("matrix subtract: wrong dimensions.");
  }
  return result;
}

std::vector<double> toDouble_v(const Matrix& matrix_IN) {
  if (!isVectorShape(matrix_IN)) {
    throw MatrixError("Not a vector. Row or columns length must be zero. \n\t\tRows: " +
                      std::to_string(matrix_IN.Rows()) +
                      ", Columns: " + std::to_string(matrix_IN.Columns()));
  }
  return vectorValues(matrix_IN);
}

std::vector<std::int32_t> toInt_v(const Matrix& matrix_IN) {
  if (!isVectorShape(matrix_IN)) {
    throw MatrixError("Not a vector. Row or columns length must be zero.");
  }
  const std::vector<double> values = vectorValues(matrix_IN);
  std::vector<std::int32_t> integers;
  integers.reserve(values.size());
  for (const double value : values) {
    // Each value goes through the checked 32-bit conversion, so the first value that does not fit
    // ends the whole conversion with an error.
    integers.push_back(checkedInt32(value));
  }
  return integers;
}

std::vector<std::vector<double>> toDouble_m(const Matrix& matrix_IN) {
  const MatrixStruct& storage = matrix_IN.storage();
  std::vector<std::vector<double>> rows;
  rows.reserve(static_cast<std::size_t>(storage.Rows()));
  for (std::int32_t r = 0; r < storage.Rows(); ++r) {
    std::vector<double> row{storage.Get(r, 0)};
    for (std::int32_t c = 1; c < storage.Columns(); ++c) {
      row.push_back(storage.Get(r, c));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace matrix {

// Cells are separated by commas and each row ends in a newline, so a 2 x 2 matrix gives
// "a,b\nc,d\n" in formatNumber's notation.
std::string toCSV(const Matrix& matrix_IN) {
  std::string text;
  for (std::int32_t r = 0; r < matrix_IN.Rows(); ++r) {
    for (std::int32_t c = 0; c < matrix_IN.Columns(); ++c) {
      text += formatNumber(matrix_IN(r, c));
      text += c + 1 < matrix_IN.Columns() ? ',' : '\n';
    }
  }
  return text;
}

}  // namespace matrix

Matrix sin(const Matrix& matrix_IN) {
  Matrix result(static_cast<std::uint64_t>(matrix_IN.Rows()),
                static_cast<std::uint64_t>(matrix_IN.Columns()), 0.0);
  for (std::int32_t r = 0; r < matrix_IN.Rows(); ++r) {
    for (std::int32_t c = 0; c < matrix_IN.Columns(); ++c) {
      result.opIndexAssign(std::sin(matrix_IN(r, c)), r, c);
    }
  }
  return result;
}

Matrix noise(const Matrix& matrix_IN, double mean, double var) {
  static const std::vector<double> EVEN_ODDS{0.5, 0.5};
  Matrix result(static_cast<std::uint64_t>(matrix_IN.Rows()),
                static_cast<std::uint64_t>(matrix_IN.Columns()), 0.0);
  std::mt19937& generator = threadDefaultGenerator();
  for (std::int32_t r = 0; r < matrix_IN.Rows(); ++r) {
    for (std::int32_t c = 0; c < matrix_IN.Columns(); ++c) {
      // With even odds the choice is an index of 0 or 1, so choice - 0.5 is -0.5 or 0.5 and the
      // cell becomes mean - var or mean + var; mean 1 with var 0.1 gives 0.9 or 1.1.
      const double choice = static_cast<double>(weightedChoice(generator, EVEN_ODDS));
      result.opIndexAssign((2 * var) * (choice - 0.5) + mean, r, c);
    }
  }
  return result;
}

Matrix Diag(const Matrix& rowVector_IN) {
  requireRowVector(rowVector_IN);
  const std::int32_t n = rowVector_IN.Columns();
  Matrix diagonal(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n), 0.0);
  for (std::int32_t i = 0; i < n; ++i) {
    diagonal.opIndexAssign(rowVector_IN(0, i), i, i);
  }
  return diagonal;
}

Matrix DiagInv(const Matrix& rowVector_IN) {
  requireRowVector(rowVector_IN);
  const std::int32_t n = rowVector_IN.Columns();
  // Checks all pivots before any cell is written, so a singular row throws the same message Inv
  // would and leaves nothing half built.
  requireInvertibleDiagonal(vectorValues(rowVector_IN));
  Matrix inverse(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n), 0.0);
  for (std::int32_t r = 0; r < n; ++r) {
    const double pivot = rowVector_IN(0, r);
    // For pivot -2 this is -0.0, so every cell in that row carries the pivot's sign, as in the LUP
    // inverse.
    const double zero = 0.0 / pivot;  // signed like the pivot
    for (std::int32_t c = 0; c < n; ++c) {
      inverse.opIndexAssign(r == c ? 1.0 / pivot : zero, r, c);
    }
  }
  return inverse;
}

void requireInvertibleDiagonal(const std::vector<double>& diagonal_IN) {
  // The decomposition fails on a pivot within the threshold (or NaN), the inverse on a
  // determinant within it; the determinant is the product of the pivots in order.
  double determinant = 1.0;
  for (const double pivot : diagonal_IN) {
    // The negated test also rejects NaN, because every comparison with NaN is false.
    if (!(std::fabs(pivot) > SINGULAR_THRESHOLD)) {
      throw MatrixError(SINGULAR_INVERSE);
    }
    // The product is built in diagonal order, so it rounds as the determinant does; cells 1e-4 and
    // 1e-4 each pass the check above, but their product 1e-8 is below 2^-23 and throws below.
    determinant *= pivot;
  }
  if (std::fabs(determinant) <= SINGULAR_THRESHOLD) {
    throw MatrixError(SINGULAR_INVERSE);
  }
}

}  // namespace velmora
