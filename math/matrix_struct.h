#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace velmora {

// Magnitude at or below which a pivot or a determinant counts as zero (2^-23).
inline constexpr double SINGULAR_THRESHOLD = 0x1p-23;

// Dense row-major matrix of doubles; every row is its own list, so a row grows on its own.
struct MatrixStruct {
  enum class Set_t : std::int32_t {
    Ok = 0,
    OutOfRange = 1,
    EmptyMatrix = 2,
    EmptyInput = 3,
    EmptyFirstRow = 4,
    EmptyVector = 5,
  };

  enum class LUPDecomposition_t : std::int32_t {
    Ok = 0,
    NotSquare = 1,
    Singular = 2,
  };

  enum class Inv_t : std::int32_t {
    Ok = 0,
    NotSquare = 1,
    Singular = 2,
  };

  std::int32_t _nr = 0;
  std::int32_t _nc = 0;
  std::vector<std::vector<double>> _m;

  // Same shape: no change; one more column: 0.0 appended to every row; otherwise the cells are
  // refilled in row-major order into a block of NaN.
  void Reshape(std::uint64_t nr_IN, std::uint64_t nc_IN);

  int Rows() const { return _nr; }
  int Columns() const { return _nc; }

  // The stored cell; OutOfRangeError outside the stored rows or that row's cells.
  double Get(std::uint64_t r_IN, std::uint64_t c_IN) const {
    if (r_IN >= _m.size()) {
      throw OutOfRangeError(r_IN, _m.size());
    }
    const std::vector<double>& row = _m[r_IN];
    if (c_IN >= row.size()) {
      throw OutOfRangeError(c_IN, row.size());
    }
    return row[c_IN];
  }

  // Column c_IN as a rows x 1 matrix.
  MatrixStruct Get(std::uint64_t c_IN) const;

  Set_t Set(std::uint64_t r_IN, std::uint64_t c_IN, double val_IN) {
    if (_nr < 1 || _nc < 1) {
      return Set_t::EmptyMatrix;
    }
    if (r_IN >= static_cast<std::uint64_t>(_nr) || c_IN >= static_cast<std::uint64_t>(_nc)) {
      return Set_t::OutOfRange;
    }
    _m[r_IN][c_IN] = val_IN;
    return Set_t::Ok;
  }

  // Every cell to val_IN.
  Set_t Set(double val_IN);

  // Reshapes to rowLength_IN x columnLength_IN and copies the source cells of that region.
  Set_t Set(const std::vector<std::vector<double>>& matrix_IN, std::uint64_t rowLength_IN,
            std::uint64_t columnLength_IN);

  // One row holding the values; columnLength_IN is not used.
  Set_t Set(const std::vector<double>& vector_IN, std::uint64_t columnLength_IN);

  // pivot * this = lower * upper with partial pivoting; rows are exchanged only in the
  // permutation, never in the working copy.
  LUPDecomposition_t LUPDecomposition(MatrixStruct& lower, MatrixStruct& upper,
                                      MatrixStruct& pivot) const;

  // Determinant from a finished decomposition of this matrix: lower, upper, pivot.
  double Det(const std::array<MatrixStruct, 3>& LUP_IN) const;
  double Det() const;

  MatrixStruct T() const;

  Inv_t Inv(MatrixStruct& inverted_IN) const;
};

enum class ScalarOperations_t : std::int32_t {
  Ok = 0,
  UnknownOperator = 1,
};

enum class VectorOperations_t : std::int32_t {
  Ok = 0,
  UnknownOperator = 1,
  InnerDimensionMismatch = 2,
  ShapeMismatch = 3,
};

// result_OUT = A_IN combined cell by cell with val_IN by "+", "-", "*" or "/".
ScalarOperations_t ScalarOperations(const MatrixStruct& A_IN, double val_IN,
                                    MatrixStruct& result_OUT, std::string_view operation_IN);

// "*": the matrix product; "+" and "-": cell by cell.
VectorOperations_t VectorOperations(const MatrixStruct& A_IN, const MatrixStruct& B_IN,
                                    MatrixStruct& result_OUT, std::string_view operation_IN);

MatrixStruct LUPSolve(const MatrixStruct& L, const MatrixStruct& U, const MatrixStruct& P,
                      const MatrixStruct& b);
MatrixStruct LUSolve(const MatrixStruct& L, const MatrixStruct& U, const MatrixStruct& b);
MatrixStruct ForwardSubstitution(const MatrixStruct& L, const MatrixStruct& b);
MatrixStruct BackwardSubstitution(const MatrixStruct& U, const MatrixStruct& b);

MatrixStruct Identity(std::uint64_t n);

// Asserted narrowing of row indices and counts.
int toInt(std::uint64_t u);
int toInt(double d);

namespace matrix_struct {

// Cells in "%g" form, "," between cells and "\n" after each row.
std::string toCSV(const MatrixStruct& matrix_IN);

}  // namespace matrix_struct

}  // namespace velmora
