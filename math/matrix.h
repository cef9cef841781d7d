#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "math/matrix_struct.h"
#include "platform/errors.h"

namespace velmora {

// An operation on a matrix of the wrong shape, or an inverse that does not exist.
class MatrixError : public Error {
 public:
  using Error::Error;
};

namespace matrix_detail {
[[noreturn]] void throwRowLengthError();
[[noreturn]] void throwColumnLengthError();
}  // namespace matrix_detail

// Dense matrix of doubles. Reads outside the matrix throw; writes outside it are ignored.
class Matrix {
 public:
  Matrix() = default;
  // rowLength_IN x columnLength_IN, every cell n. The value must be floating-point, so that a
  // braced row of three numbers stays a row.
  template <std::integral Rows, std::integral Columns, std::floating_point Value>
  Matrix(Rows rowLength_IN, Columns columnLength_IN, Value n) {
    fill(static_cast<std::uint64_t>(rowLength_IN), static_cast<std::uint64_t>(columnLength_IN),
         static_cast<double>(n));
  }
  // As many rows as given, as many columns as the first row has; longer rows are cut.
  explicit Matrix(const std::vector<std::vector<double>>& matrixRHS_IN);
  // One row holding the values.
  explicit Matrix(const std::vector<double>& rowvectorRHS_IN);
  // From the single entry k -> v: the row k, k+1, ..., v.
  template <typename Map>
  requires std::same_as<Map, std::map<std::uint64_t, std::uint64_t>>
  explicit Matrix(const Map& x) { assignRange(x); }

  Matrix(const Matrix&) = default;
  Matrix(Matrix&&) = default;
  Matrix& operator=(const Matrix&) = default;
  Matrix& operator=(Matrix&&) = default;
  virtual ~Matrix() = default;

  // Same shape and every cell equal by ==; false for null.
  virtual bool opEquals(const Matrix* o) const;
  // False unless o is a Matrix.
  template <typename Other>
  bool opEquals(const Other* o) const {
    if constexpr (std::is_base_of_v<Matrix, Other>) {
      return opEquals(static_cast<const Matrix*>(o));
    } else if constexpr (std::is_polymorphic_v<Other>) {
      return opEquals(dynamic_cast<const Matrix*>(o));
    } else {
      return false;
    }
  }
  virtual Matrix& opAssign(const std::vector<std::vector<double>>& matrixRHS_IN);
  virtual Matrix& opAssign(const std::vector<double>& matrixRHS_IN);
  // Row r as a 1 x columns matrix.
  virtual Matrix opIndex(std::int32_t r) const;
  virtual Matrix T() const;
  virtual Matrix Inv() const;
  virtual double Det() const;
  virtual double Sum() const;
  virtual double Sum(std::int32_t r) const;
  virtual void zeros();
  virtual void ones();
  // The diagonal as a 1 x n row.
  virtual Matrix Diag() const;
  virtual Matrix Identity(std::uint64_t n) const;
  // Rows, then columns.
  virtual std::array<std::int32_t, 2> Size() const;
  virtual int Rows() const;
  virtual int Columns() const;
  // True only without rows and without columns.
  virtual bool empty() const;
  // Solution x of this * x = b for column 0 of b, as an n x 1 matrix.
  virtual Matrix Solve(const Matrix& b_IN) const;

  // Element read, row first. A negative signed index passes the length tests and fails in the
  // storage read.
  template <std::integral Row, std::integral Column>
  double operator()(Row r, Column c) const {
    if (std::cmp_greater_equal(r, _m._nr)) {
      matrix_detail::throwRowLengthError();
    }
    if (std::cmp_greater_equal(c, _m._nc)) {
      matrix_detail::throwColumnLengthError();
    }
    return _m.Get(static_cast<std::uint64_t>(r), static_cast<std::uint64_t>(c));
  }

  // Element write; outside the matrix nothing is written and nothing reported.
  template <std::integral Row, std::integral Column>
  void opIndexAssign(double val, Row r, Column c) {
    _m.Set(static_cast<std::uint64_t>(r), static_cast<std::uint64_t>(c), val);
  }

  Matrix operator*(double value) const;
  Matrix operator/(double value) const;
  Matrix operator*(const Matrix& rhs) const;
  Matrix operator-(const Matrix& rhs) const;

  // The storage record, for callers that reshape it directly.
  MatrixStruct& storage() { return _m; }
  const MatrixStruct& storage() const { return _m; }

 private:
  static Matrix fromStorage(MatrixStruct storage);
  void fill(std::uint64_t rowLength_IN, std::uint64_t columnLength_IN, double n);
  void assignRange(const std::map<std::uint64_t, std::uint64_t>& x);

  MatrixStruct _m;
};

// A one-column matrix as its column, else a one-row matrix as its row.
std::vector<double> toDouble_v(const Matrix& matrix_IN);
// As toDouble_v, each value truncated to a 32-bit integer (ConversionError when it cannot be).
std::vector<std::int32_t> toInt_v(const Matrix& matrix_IN);
// The rows as lists.
std::vector<std::vector<double>> toDouble_m(const Matrix& matrix_IN);

namespace matrix {
std::string toCSV(const Matrix& matrix_IN);
}  // namespace matrix

Matrix sin(const Matrix& matrix_IN);
// Each cell mean + var or mean - var with probability one half, from the thread's generator.
Matrix noise(const Matrix& matrix_IN, double mean, double var);
// The n x n matrix with the row's values on its diagonal.
Matrix Diag(const Matrix& rowVector_IN);
// Diag(rowVector_IN).Inv() without the decomposition: 1 / p on the diagonal and 0 / p beside it
// in p's row, the very cells the LUP inverse of a diagonal holds, under the same singular rule.
Matrix DiagInv(const Matrix& rowVector_IN);
// The message of an inverse that does not exist.
inline constexpr const char* SINGULAR_INVERSE = "Inverse error: determinant must be non-zero\n";
// Throws the singular inverse error of a diagonal with these cells: a cell, or the product of
// the cells taken in order, of size at most 2^-23, or NaN.
void requireInvertibleDiagonal(const std::vector<double>& diagonal_IN);

}  // namespace velmora
