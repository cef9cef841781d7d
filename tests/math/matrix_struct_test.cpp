/*
 * Tests MatrixStruct, a double matrix stored as a vector of rows (_m), together with free helpers
 * for scalar and matrix arithmetic, LUP decomposition, determinant, inverse and triangular solves.
 * Most operations report a status enum. Out-of-range reads, sizes beyond 32 bits and shape errors
 * in Det or the solvers throw OutOfRangeError or ConversionError. The tests pin what happens to
 * outputs on failure. Failing Inv and VectorOperations leave the target as it was, a singular LUP
 * zero-fills its outputs, and Set from short rows keeps the cells copied before throwing.
 */
#include "math/matrix_struct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "platform/errors.h"

namespace velmora {
namespace {

using Rows = std::vector<std::vector<double>>;

constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

// Takes the column count from the first row, so every call passes at least one row.
MatrixStruct make(const Rows& rows) {
  MatrixStruct m;
  m.Set(rows, rows.size(), rows.front().size());
  return m;
}

// Cells compared with NaN equal to NaN.
void expectCells(const MatrixStruct& m, const Rows& expected) {
  ASSERT_EQ(m.Rows(), static_cast<int>(expected.size()));
  ASSERT_EQ(m._m.size(), expected.size());
  for (std::size_t r = 0; r < expected.size(); ++r) {
    ASSERT_EQ(m.Columns(), static_cast<int>(expected[r].size()));
    ASSERT_EQ(m._m[r].size(), expected[r].size());
    for (std::size_t c = 0; c < expected[r].size(); ++c) {
      if (std::isnan(expected[r][c])) {
        EXPECT_TRUE(std::isnan(m.Get(r, c))) << r << "," << c;
      } else {
        EXPECT_EQ(m.Get(r, c), expected[r][c]) << r << "," << c;
      }
    }
  }
}

MatrixStruct product(const MatrixStruct& a, const MatrixStruct& b) {
  MatrixStruct result;
  // EXPECT rather than ASSERT, so a failed product still returns its result for the caller's
  // checks.
  EXPECT_EQ(VectorOperations(a, b, result, "*"), VectorOperations_t::Ok);
  return result;
}

// Cases show the behaviour. More columns on the same rows pad each row with 0.0, and more rows on
// the same columns append NaN rows. Fewer rows drop the last ones. Any other change refills
// row-major from the old cells, with NaN where they run out. For example, 2x3 to 2x2 gives 1, 2 /
// 3, 4, not the first two columns.
TEST(MatrixStructReshapeTest, FollowsTheThreeRules) {
  struct Case {
    const char* name;
    Rows before;
    std::uint64_t rows;
    std::uint64_t columns;
    Rows after;
  };
  const Case cases[] = {
      {"one more column adds 0.0", {{1, 2, 3}}, 1, 4, {{1, 2, 3, 0}}},
      {"one more column on two rows", {{1, 2}, {3, 4}}, 2, 3, {{1, 2, 0}, {3, 4, 0}}},
      {"one more row adds NaN", {{1, 2}, {3, 4}}, 3, 2, {{1, 2}, {3, 4}, {QUIET_NAN, QUIET_NAN}}},
      {"two more rows", {{1, 2}}, 3, 2, {{1, 2}, {QUIET_NAN, QUIET_NAN}, {QUIET_NAN, QUIET_NAN}}},
      {"fewer rows drops the last", {{1, 2}, {3, 4}, {5, 6}}, 2, 2, {{1, 2}, {3, 4}}},
      {"other shape refills row-major", {{1, 2, 3}, {4, 5, 6}}, 3, 2, {{1, 2}, {3, 4}, {5, 6}}},
      {"two more columns move cells",
       {{1, 2}, {3, 4}},
       2,
       4,
       {{1, 2, 3, 4}, {QUIET_NAN, QUIET_NAN, QUIET_NAN, QUIET_NAN}}},
      {"fewer columns", {{1, 2, 3}, {4, 5, 6}}, 2, 2, {{1, 2}, {3, 4}}},
      {"to a single cell", {{7, 8}, {9, 10}}, 1, 1, {{7}}},
      {"same shape keeps NaN", {{QUIET_NAN, 1}}, 1, 2, {{QUIET_NAN, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MatrixStruct m = make(c.before);
    m.Reshape(c.rows, c.columns);
    expectCells(m, c.after);
  }
}

TEST(MatrixStructReshapeTest, EmptyShapes) {
  MatrixStruct m;
  m.Reshape(0, 1);
  EXPECT_EQ(m.Rows(), 0);
  EXPECT_EQ(m.Columns(), 1);
  EXPECT_TRUE(m._m.empty());

  m.Reshape(2, 1);
  expectCells(m, {{QUIET_NAN}, {QUIET_NAN}});

  m.Reshape(0, 0);
  EXPECT_EQ(m.Rows(), 0);
  EXPECT_EQ(m.Columns(), 0);
  EXPECT_TRUE(m._m.empty());
}

TEST(MatrixStructReshapeTest, SizesAbove32BitsFailWithoutChange) {
  MatrixStruct m = make({{1, 2}});
  // 2147483648 is one past the largest 32-bit int. Both calls throw and the check after them shows
  // no cell changed, so the size is checked before anything is modified.
  EXPECT_THROW(m.Reshape(2147483648ull, 1), ConversionError);
  EXPECT_THROW(m.Reshape(1, 2147483648ull), ConversionError);
  expectCells(m, {{1, 2}});
}

// The error carries the bad index and the length of that dimension: row 2 of 2 rows, or column 5
// of 2 columns.
TEST(MatrixStructCellTest, ReadOutsideRaisesOutOfRange) {
  const MatrixStruct m = make({{1, 2}, {3, 4}});
  EXPECT_EQ(m.Get(1, 0), 3);
  try {
    m.Get(2, 0);
    FAIL() << "no error";
  } catch (const OutOfRangeError& error) {
    EXPECT_EQ(error.index(), 2u);
    EXPECT_EQ(error.length(), 2u);
  }
  try {
    m.Get(0, 5);
    FAIL() << "no error";
  } catch (const OutOfRangeError& error) {
    EXPECT_EQ(error.index(), 5u);
    EXPECT_EQ(error.length(), 2u);
  }
}

// Writes report problems through Set_t instead of throwing as Get does. A matrix with rows but no
// columns still counts as empty.
TEST(MatrixStructCellTest, WriteReportsStatus) {
  MatrixStruct empty;
  EXPECT_EQ(empty.Set(0, 0, 1.0), MatrixStruct::Set_t::EmptyMatrix);

  MatrixStruct noColumns;
  noColumns.Reshape(3, 0);
  EXPECT_EQ(noColumns.Set(0, 0, 1.0), MatrixStruct::Set_t::EmptyMatrix);

  MatrixStruct m = make({{1, 2}, {3, 4}});
  EXPECT_EQ(m.Set(2, 0, 9.0), MatrixStruct::Set_t::OutOfRange);
  EXPECT_EQ(m.Set(0, 2, 9.0), MatrixStruct::Set_t::OutOfRange);
  EXPECT_EQ(m.Set(1, 1, 9.0), MatrixStruct::Set_t::Ok);
  expectCells(m, {{1, 2}, {3, 9}});
}

TEST(MatrixStructSetTest, FillEveryCell) {
  MatrixStruct m = make({{1, 2}, {3, 4}});
  EXPECT_EQ(m.Set(5.0), MatrixStruct::Set_t::Ok);
  expectCells(m, {{5, 5}, {5, 5}});

  MatrixStruct empty;
  EXPECT_EQ(empty.Set(5.0), MatrixStruct::Set_t::Ok);
  EXPECT_EQ(empty.Rows(), 0);
}

TEST(MatrixStructSetTest, FromRows) {
  MatrixStruct m;
  // Nothing is copied on these statuses, and the matrix stays at zero rows.
  EXPECT_EQ(m.Set(Rows{}, 1, 1), MatrixStruct::Set_t::EmptyInput);
  EXPECT_EQ(m.Set(Rows{{}, {1}}, 2, 1), MatrixStruct::Set_t::EmptyFirstRow);
  EXPECT_EQ(m.Rows(), 0);

  // Longer input rows are cut to the requested 2x2.
  EXPECT_EQ(m.Set(Rows{{1, 2, 3}, {4, 5, 6}}, 2, 2), MatrixStruct::Set_t::Ok);
  expectCells(m, {{1, 2}, {4, 5}});
}

// The shape is set before copying, so the cell missing from the short row stays NaN from the
// padding, and the cells before it are kept when the error is thrown.
TEST(MatrixStructSetTest, FromShortRowsFailsKeepingCopiedCells) {
  MatrixStruct m;
  EXPECT_THROW(m.Set(Rows{{1, 2}, {3}}, 2, 2), OutOfRangeError);
  expectCells(m, {{1, 2}, {3, QUIET_NAN}});

  MatrixStruct fewRows;
  EXPECT_THROW(fewRows.Set(Rows{{1, 2}}, 2, 2), OutOfRangeError);
  expectCells(fewRows, {{1, 2}, {QUIET_NAN, QUIET_NAN}});
}

TEST(MatrixStructSetTest, FromVector) {
  MatrixStruct m = make({{1, 2}, {3, 4}});
  EXPECT_EQ(m.Set(std::vector<double>{}, 4), MatrixStruct::Set_t::EmptyVector);
  expectCells(m, {{1, 2}, {3, 4}});

  // A non-empty vector becomes a single row of its own length, ignoring the 99. An empty vector
  // leaves the matrix unchanged.
  EXPECT_EQ(m.Set(std::vector<double>{7, 8, 9}, 99), MatrixStruct::Set_t::Ok);
  expectCells(m, {{7, 8, 9}});
}

TEST(MatrixStructColumnTest, ColumnAsNewMatrix) {
  const MatrixStruct m = make({{1, 2}, {3, 4}, {5, 6}});
  // Returns a column as an n x 1 matrix. Column 2 of 2 columns throws.
  expectCells(m.Get(1), {{2}, {4}, {6}});
  EXPECT_THROW(m.Get(2), OutOfRangeError);

  MatrixStruct noRows;
  noRows.Reshape(0, 3);
  // With no rows, column 7 of a 0x3 matrix returns a 0x1 result instead of throwing.
  const MatrixStruct column = noRows.Get(7);
  EXPECT_EQ(column.Rows(), 0);
  EXPECT_EQ(column.Columns(), 1);
}

TEST(MatrixStructTransposeTest, SwapsIndices) {
  expectCells(make({{1, 2, 3}, {4, 5, 6}}).T(), {{1, 4}, {2, 5}, {3, 6}});
}

TEST(MatrixStructLupTest, ExchangesOnlyThePermutation) {
  const MatrixStruct a = make({{0, 1}, {1, 0}});
  MatrixStruct lower, upper, pivot;
  // A permutation input yields that exchange as the pivot with identity factors, and the input is
  // not modified. One exchange makes Det -1.
  EXPECT_EQ(a.LUPDecomposition(lower, upper, pivot), MatrixStruct::LUPDecomposition_t::Ok);
  expectCells(pivot, {{0, 1}, {1, 0}});
  expectCells(lower, {{1, 0}, {0, 1}});
  expectCells(upper, {{1, 0}, {0, 1}});
  expectCells(a, {{0, 1}, {1, 0}});
  EXPECT_EQ(a.Det(), -1.0);
}

// Partial pivoting picks the largest absolute value, and the tie |1| = |-1| keeps row 0. Then
// L[1][0] = -1 and U[1][1] = 3 - (-1)(2) = 5.
TEST(MatrixStructLupTest, EqualMagnitudesKeepTheEarliestRow) {
  MatrixStruct lower, upper, pivot;
  EXPECT_EQ(make({{1, 2}, {-1, 3}}).LUPDecomposition(lower, upper, pivot),
            MatrixStruct::LUPDecomposition_t::Ok);
  expectCells(pivot, {{1, 0}, {0, 1}});
  expectCells(lower, {{1, 0}, {-1, 1}});
  expectCells(upper, {{1, 2}, {0, 5}});
}

TEST(MatrixStructLupTest, HandComputedThreeByThree) {
  // Column 0 picks row 1 (|4|); column 1 ties at 4 between rows 0 and 2 and keeps row 0.
  const MatrixStruct a = make({{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}});
  MatrixStruct lower, upper, pivot;
  ASSERT_EQ(a.LUPDecomposition(lower, upper, pivot), MatrixStruct::LUPDecomposition_t::Ok);
  expectCells(pivot, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}});
  expectCells(lower, {{1, 0, 0}, {0.5, 1, 0}, {-0.5, 1, 1}});
  expectCells(upper, {{4, -6, 0}, {0, 4, 1}, {0, 0, 1}});
  // Both products equal the row-exchanged input, confirming pivot * a = lower * upper.
  expectCells(product(pivot, a), {{4, -6, 0}, {2, 1, 1}, {-2, 7, 2}});
  expectCells(product(lower, upper), {{4, -6, 0}, {2, 1, 1}, {-2, 7, 2}});
  // By cofactors: 2(-12) - 1(8) + 1(28 - 12) = -16.
  EXPECT_EQ(a.Det(), -16.0);
}

// A pivot whose absolute value is at most 2^-23, of either sign, in the first or last column, or
// NaN, is Singular. The next double above passes. The threshold does not scale with the matrix.
TEST(MatrixStructLupTest, SingularThresholdIsAbsolute) {
  const double threshold = std::ldexp(1.0, -23);
  const double above = std::nextafter(threshold, 1.0);
  struct Case {
    Rows cells;
    MatrixStruct::LUPDecomposition_t expected;
  };
  const Case cases[] = {
      {{{threshold, 0}, {0, 1}}, MatrixStruct::LUPDecomposition_t::Singular},
      {{{-threshold, 0}, {0, 1}}, MatrixStruct::LUPDecomposition_t::Singular},
      {{{1, 0}, {0, threshold}}, MatrixStruct::LUPDecomposition_t::Singular},
      {{{QUIET_NAN, 0}, {0, 1}}, MatrixStruct::LUPDecomposition_t::Singular},
      {{{above, 0}, {0, 1}}, MatrixStruct::LUPDecomposition_t::Ok},
      {{{1, 0}, {0, -above}}, MatrixStruct::LUPDecomposition_t::Ok},
  };
  for (const Case& c : cases) {
    // lower starts as 1x1, so the zero check shows a Singular result overwrites every output with
    // an n x n zero matrix.
    MatrixStruct lower = make({{9}}), upper, pivot;
    EXPECT_EQ(make(c.cells).LUPDecomposition(lower, upper, pivot), c.expected);
    if (c.expected == MatrixStruct::LUPDecomposition_t::Singular) {
      expectCells(lower, {{0, 0}, {0, 0}});
      expectCells(upper, {{0, 0}, {0, 0}});
      expectCells(pivot, {{0, 0}, {0, 0}});
    }
  }
}

TEST(MatrixStructLupTest, NotSquareLeavesOutputsUntouched) {
  MatrixStruct lower = make({{9}}), upper, pivot;
  EXPECT_EQ(make({{1, 2, 3}, {4, 5, 6}}).LUPDecomposition(lower, upper, pivot),
            MatrixStruct::LUPDecomposition_t::NotSquare);
  expectCells(lower, {{9}});
  EXPECT_EQ(upper.Rows(), 0);
}

TEST(MatrixStructLupTest, EmptyMatrixDecomposes) {
  MatrixStruct lower, upper, pivot;
  EXPECT_EQ(MatrixStruct().LUPDecomposition(lower, upper, pivot),
            MatrixStruct::LUPDecomposition_t::Ok);
  EXPECT_EQ(lower.Rows(), 0);
  // A 0x0 matrix decomposes to empty factors, and its determinant is the empty product 1.
  EXPECT_EQ(MatrixStruct().Det(), 1.0);
}

// The sign follows permutation parity. A three-cycle needs two exchanges (+1), and a four-cycle
// needs three (-1).
TEST(MatrixStructDetTest, PermutationSigns) {
  struct Case {
    const char* name;
    Rows cells;
    double det;
  };
  const Case cases[] = {
      {"identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1.0},
      {"single swap", {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, -1.0},
      {"three-cycle", {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, 1.0},
      {"two swaps", {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}}, 1.0},
      {"four-cycle", {{0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 0, 0, 0}}, -1.0},
      {"swap of the outer rows", {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}, -1.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make(c.cells).Det(), c.det) << c.name;
  }
}

TEST(MatrixStructDetTest, SingularIsZeroAndNonSquareFails) {
  // A singular matrix gives a determinant of 0 rather than an error, while a non-square one
  // throws.
  EXPECT_EQ(make({{1, 2}, {2, 4}}).Det(), 0.0);
  EXPECT_THROW(make({{1, 2, 3}, {4, 5, 6}}).Det(), OutOfRangeError);
  // 3 * 2 - 1 * 4 = 2, found after exchanging the rows.
  EXPECT_DOUBLE_EQ(make({{1, 2}, {3, 4}}).Det(), -2.0);
}

TEST(MatrixStructInvTest, HandComputedInverse) {
  MatrixStruct inverted;
  ASSERT_EQ(make({{4, 7}, {2, 6}}).Inv(inverted), MatrixStruct::Inv_t::Ok);
  // 1/10 * [[6, -7], [-2, 4]].
  const Rows expected = {{0.6, -0.7}, {-0.2, 0.4}};
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      EXPECT_NEAR(inverted.Get(r, c), expected[r][c], 1e-15);
    }
  }
}

TEST(MatrixStructInvTest, StatusesLeaveTheTargetUntouched) {
  MatrixStruct target = make({{9}});
  // Each pivot 0.001 clears the 2^-23 pivot threshold, yet Inv still reports Singular. The
  // determinant here is 1e-9.
  const MatrixStruct tiny = make({{0.001, 0, 0}, {0, 0.001, 0}, {0, 0, 0.001}});
  EXPECT_EQ(tiny.Inv(target), MatrixStruct::Inv_t::Singular);
  EXPECT_EQ(make({{1, 2, 3}, {4, 5, 6}}).Inv(target), MatrixStruct::Inv_t::NotSquare);
  EXPECT_EQ(make({{1, 2}, {2, 4}}).Inv(target), MatrixStruct::Inv_t::Singular);
  // None of the three failures wrote to the target.
  expectCells(target, {{9}});
}

TEST(MatrixStructInvTest, ProductWithInverseIsIdentityOnRandomMatrices) {
  std::mt19937 generator(20240611);
  std::uniform_real_distribution<double> cell(-1.0, 1.0);
  for (int n = 1; n <= 8; ++n) {
    Rows cells(n, std::vector<double>(n));
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        // Adding n to the diagonal keeps every matrix well away from singular, so both products
        // must be within 1e-12 of the identity.
        cells[r][c] = cell(generator) + (r == c ? n : 0.0);  // diagonally dominant
      }
    }
    const MatrixStruct a = make(cells);
    MatrixStruct inverted;
    ASSERT_EQ(a.Inv(inverted), MatrixStruct::Inv_t::Ok);
    const MatrixStruct left = product(a, inverted);
    const MatrixStruct right = product(inverted, a);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        EXPECT_NEAR(left.Get(r, c), r == c ? 1.0 : 0.0, 1e-12) << n;
        EXPECT_NEAR(right.Get(r, c), r == c ? 1.0 : 0.0, 1e-12) << n;
      }
    }
  }
}

TEST(MatrixStructSolveTest, Substitutions) {
  // 2x = 4, x + y = 3.
  expectCells(ForwardSubstitution(make({{2, 0}, {1, 1}}), make({{4}, {3}})), {{2}, {1}});
  // x + 2y = 5, 4y = 8.
  expectCells(BackwardSubstitution(make({{1, 2}, {0, 4}}), make({{5}, {8}})), {{1}, {2}});
  // A right-hand side with a different row count throws instead of reading past it.
  EXPECT_THROW(ForwardSubstitution(make({{2, 0}, {1, 1}}), make({{4}})), OutOfRangeError);
  EXPECT_THROW(BackwardSubstitution(make({{1, 2}, {0, 4}}), make({{4}})), OutOfRangeError);
  // A zero diagonal is not looked for.
  EXPECT_TRUE(std::isinf(ForwardSubstitution(make({{0}}), make({{1}})).Get(0, 0)));
}

TEST(MatrixStructSolveTest, LupSolveOfHandCase) {
  // 2x + y = 3, x + 3y = 5: x = 0.8, y = 1.4.
  const MatrixStruct a = make({{2, 1}, {1, 3}});
  MatrixStruct lower, upper, pivot;
  ASSERT_EQ(a.LUPDecomposition(lower, upper, pivot), MatrixStruct::LUPDecomposition_t::Ok);
  // Solves with the factors from LUPDecomposition, applying the pivot to the right-hand side.
  const MatrixStruct x = LUPSolve(lower, upper, pivot, make({{3}, {5}}));
  EXPECT_NEAR(x.Get(0, 0), 0.8, 1e-15);
  EXPECT_NEAR(x.Get(1, 0), 1.4, 1e-15);
}

TEST(MatrixStructSolveTest, LupSolveWithMismatchedPermutation) {
  const MatrixStruct empty;
  // Empty factors with a 2-row right-hand side return a 0x1 result. 2x2 factors with 3 rows throw.
  const MatrixStruct x = LUPSolve(empty, empty, empty, make({{1}, {2}}));
  EXPECT_EQ(x.Rows(), 0);
  EXPECT_EQ(x.Columns(), 1);

  const MatrixStruct identity = Identity(2);
  EXPECT_THROW(LUPSolve(identity, identity, identity, make({{1}, {2}, {3}})), OutOfRangeError);
}

TEST(MatrixStructScalarTest, Operators) {
  const MatrixStruct a = make({{1, 2}, {-4, 8}});
  struct Case {
    const char* operation;
    Rows expected;
  };
  // The matrix is the left operand in every case, so "-" gives 1 - 2 and "/" gives cell / 2.
  const Case cases[] = {
      {"+", {{3, 4}, {-2, 10}}},
      {"-", {{-1, 0}, {-6, 6}}},
      {"*", {{2, 4}, {-8, 16}}},
      {"/", {{0.5, 1}, {-2, 4}}},
  };
  for (const Case& c : cases) {
    MatrixStruct result;
    EXPECT_EQ(ScalarOperations(a, 2.0, result, c.operation), ScalarOperations_t::Ok);
    expectCells(result, c.expected);
  }
}

TEST(MatrixStructScalarTest, UnknownOperatorAfterReshape) {
  MatrixStruct result;
  EXPECT_EQ(ScalarOperations(make({{1, 2, 3}}), 2.0, result, "%"),
            ScalarOperations_t::UnknownOperator);
  // The result already has the input's shape when the unknown operator is reported. With an empty
  // matrix, "%" still returns Ok.
  EXPECT_EQ(result.Rows(), 1);
  EXPECT_EQ(result.Columns(), 3);
  EXPECT_EQ(ScalarOperations(MatrixStruct(), 2.0, result, "%"), ScalarOperations_t::Ok);
}

TEST(MatrixStructVectorTest, ProductByHand) {
  // [[1, 2, 3], [4, 5, 6]] * [[7, 8], [9, 10], [11, 12]] = [[58, 64], [139, 154]].
  MatrixStruct result;
  EXPECT_EQ(VectorOperations(make({{1, 2, 3}, {4, 5, 6}}), make({{7, 8}, {9, 10}, {11, 12}}),
                             result, "*"),
            VectorOperations_t::Ok);
  expectCells(result, {{58, 64}, {139, 154}});
}

TEST(MatrixStructVectorTest, ProductSumsInAscendingOrder) {
  // 1 + 1e16 rounds to 1e16, so the ascending sum loses the 1; the descending sum would keep it.
  MatrixStruct result;
  VectorOperations(make({{1, 1e16, -1e16}}), make({{1}, {1}, {1}}), result, "*");
  EXPECT_EQ(result.Get(0, 0), 0.0);
}

// "*" needs the columns of a to equal the rows of b, and "+" and "-" need equal shapes. "/" is
// reported as unknown even for mismatched shapes. The result stays {{9}} after every failure.
TEST(MatrixStructVectorTest, ShapeStatuses) {
  const MatrixStruct wide = make({{1, 2, 3}, {4, 5, 6}});
  const MatrixStruct tall = make({{1, 2}, {3, 4}, {5, 6}});
  MatrixStruct result = make({{9}});
  EXPECT_EQ(VectorOperations(wide, wide, result, "*"), VectorOperations_t::InnerDimensionMismatch);
  EXPECT_EQ(VectorOperations(wide, tall, result, "+"), VectorOperations_t::ShapeMismatch);
  EXPECT_EQ(VectorOperations(wide, wide.Get(0), result, "-"), VectorOperations_t::ShapeMismatch);
  EXPECT_EQ(VectorOperations(wide, tall, result, "/"), VectorOperations_t::UnknownOperator);
  EXPECT_EQ(VectorOperations(wide, wide, result, "x"), VectorOperations_t::UnknownOperator);
  expectCells(result, {{9}});
}

TEST(MatrixStructVectorTest, CellByCell) {
  const MatrixStruct a = make({{5, 7}, {1, 0}});
  const MatrixStruct b = make({{1, 2}, {3, 4}});
  MatrixStruct sum, difference;
  EXPECT_EQ(VectorOperations(a, b, sum, "+"), VectorOperations_t::Ok);
  EXPECT_EQ(VectorOperations(a, b, difference, "-"), VectorOperations_t::Ok);
  expectCells(sum, {{6, 9}, {4, 4}});
  expectCells(difference, {{4, 5}, {-2, -4}});
}

TEST(MatrixStructHelpersTest, IdentityAndToInt) {
  expectCells(Identity(3), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  EXPECT_EQ(Identity(0).Rows(), 0);
  EXPECT_EQ(toInt(std::uint64_t{2147483647}), 2147483647);
  // toInt drops the fraction toward zero for both signs.
  EXPECT_EQ(toInt(3.9), 3);
  EXPECT_EQ(toInt(-3.9), -3);
}

TEST(MatrixStructHelpersTest, CsvText) {
  // Cells are comma-separated with a newline after each row, using six significant digits, as 1/3
  // shows. An empty matrix or one with rows but no columns gives an empty string.
  EXPECT_EQ(matrix_struct::toCSV(make({{1, 0.5}, {2, 1e20}})), "1,0.5\n2,1e+20\n");
  EXPECT_EQ(matrix_struct::toCSV(make({{1.0 / 3.0}})), "0.333333\n");
  EXPECT_EQ(matrix_struct::toCSV(MatrixStruct()), "");
  MatrixStruct noColumns;
  noColumns.Reshape(2, 0);
  EXPECT_EQ(matrix_struct::toCSV(noColumns), "");
}

}  // namespace
}  // namespace velmora
