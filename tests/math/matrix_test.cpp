/*
 * Exercises Matrix with googletest cases. The cases cover building from sizes, flat lists, lists
 * of rows and a one-entry range map, checked reads and unchecked writes, assignment, arithmetic,
 * inverse, determinant, solve, sums and equality, plus the free conversion, sine, noise and
 * diagonal helpers. Many cases compare every cell through expectCells, and failure cases fix the
 * thrown type and, through expectMessage, the exact text. The random cases use fixed seeds so
 * their draws repeat from run to run. DiagInv is checked against inverting the full Diag matrix,
 * matching bit for bit on success and by message on failure.
 */
#include "math/matrix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/errors.h"
#include "platform/random.h"

#include "tests/support/expect_message.h"
namespace velmora {
namespace {

using testing::expectMessage;

using Rows = std::vector<std::vector<double>>;
using ::testing::ElementsAre;

// Shared NaN for cells that are not a number; NaN never equals itself, so checks on it use
// std::isnan or bit patterns rather than equality.
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

// Asserts the shape first, so a wrong size returns from the helper before any cell read can throw.
// It then compares every cell within tolerance, which is exact by default, and labels a failing
// cell with its row,column. Each expected row must have the matrix's column count, so a ragged
// expectation fails.
void expectCells(const Matrix& m, const Rows& expected, double tolerance = 0.0) {
  ASSERT_EQ(m.Rows(), static_cast<int>(expected.size()));
  for (std::size_t r = 0; r < expected.size(); ++r) {
    ASSERT_EQ(m.Columns(), static_cast<int>(expected[r].size()));
    for (std::size_t c = 0; c < expected[r].size(); ++c) {
      EXPECT_NEAR(m(r, c), expected[r][c], tolerance) << r << "," << c;
    }
  }
}

TEST(MatrixConstructionTest, ShapeAndValue) {
  const Matrix m(2, 3, 1.5);
  EXPECT_EQ(m.Rows(), 2);
  EXPECT_EQ(m.Columns(), 3);
  EXPECT_EQ(m.Size()[0], 2);
  EXPECT_EQ(m.Size()[1], 3);
  EXPECT_EQ(m(1, 2), 1.5);
  // The unsigned overload reads the same cell as the int one.
  EXPECT_EQ(m(std::uint64_t{1}, std::uint64_t{2}), 1.5);
  // A row count just past the 32-bit signed range throws ConversionError.
  EXPECT_THROW(Matrix(2147483648ull, 1, 0.0), ConversionError);
}

TEST(MatrixConstructionTest, FlatList) {
  // A flat list becomes a single row: three values give a 1x3 matrix.
  const Matrix row({1.0, 2.0, 3.0});
  expectCells(row, {{1, 2, 3}});
  // An empty flat list gives 0x0, which empty() reports as true.
  const Matrix none{std::vector<double>{}};
  EXPECT_EQ(none.Rows(), 0);
  EXPECT_EQ(none.Columns(), 0);
  EXPECT_TRUE(none.empty());
}

TEST(MatrixConstructionTest, ListOfRows) {
  expectCells(Matrix(Rows{{1, 2}, {3, 4}}), {{1, 2}, {3, 4}});
  // Rows longer than the first are cut to the first row's width, so the extra 5 is dropped and the
  // result is 2x2.
  expectCells(Matrix(Rows{{1, 2}, {3, 4, 5}}), {{1, 2}, {3, 4}});
  // A row shorter than the first throws, and so does a list with no rows at all.
  EXPECT_THROW(Matrix(Rows{{1, 2}, {3}}), OutOfRangeError);
  EXPECT_THROW(Matrix(Rows{{1, 2, 3}, {4, 5}}), OutOfRangeError);
  EXPECT_THROW(Matrix(Rows{}), OutOfRangeError);
  // An empty first row gives a 0x0 result even though the second row holds two values.
  const Matrix emptyFirst(Rows{{}, {1, 2}});
  EXPECT_EQ(emptyFirst.Rows(), 0);
  EXPECT_EQ(emptyFirst.Columns(), 0);
}

TEST(MatrixConstructionTest, Range) {
  // A one-entry map {first, last} builds one row of the integers from first to last inclusive: {3,
  // 6} gives 3, 4, 5, 6, and {5, 5} gives just 5.
  expectCells(Matrix(std::map<std::uint64_t, std::uint64_t>{{3, 6}}), {{3, 4, 5, 6}});
  expectCells(Matrix(std::map<std::uint64_t, std::uint64_t>{{5, 5}}), {{5}});
  // An empty map and a two-entry map are refused with the same text.
  expectMessage([] { Matrix(std::map<std::uint64_t, std::uint64_t>{}); },
                "Associative array length must be 1.");
  expectMessage(
      [] {
        Matrix(std::map<std::uint64_t, std::uint64_t>{{1, 2}, {3, 4}});
      },
      "Associative array length must be 1.");
}

TEST(MatrixAccessTest, ReadOutsideThrowsItsTexts) {
  const Matrix m(2, 3, 1.5);
  // Out-of-range reads name the failing axis in their message; row 2 of two rows and column 3 of
  // three columns are each one past the end.
  expectMessage([&] { m(2, 0); }, "opIndex[][]: row length error");
  expectMessage([&] { m(0, 3); }, "opIndex[][]: column length error");
  expectMessage([&] { m(std::uint64_t{2}, std::uint64_t{0}); }, "opIndex[][]: row length error");
  expectMessage([&] { m(std::uint64_t{0}, std::uint64_t{3}); }, "opIndex[][]: column length error");
  // A negative signed index passes the length tests and fails in the storage.
  EXPECT_THROW(m(-1, 0), OutOfRangeError);
  EXPECT_THROW(m(0, -1), OutOfRangeError);
  // Unsigned, the same bits are a huge row.
  expectMessage([&] { m(static_cast<std::uint64_t>(-1), std::uint64_t{0}); },
                "opIndex[][]: row length error");
}

// opIndexAssign takes the value first, then row and column. It skips any position outside the
// matrix, whether too large or negative, and leaves every cell as it was.
TEST(MatrixAccessTest, WriteOutsideIsIgnored) {
  Matrix m(Rows{{1, 2}, {3, 4}});
  m.opIndexAssign(7.0, 5, 5);
  m.opIndexAssign(7.0, -1, 0);
  m.opIndexAssign(7.0, std::uint64_t{0}, std::uint64_t{2});
  expectCells(m, {{1, 2}, {3, 4}});
  // In-range writes land: 7 at (1,0) and 8 at (0,1).
  m.opIndexAssign(7.0, 1, 0);
  m.opIndexAssign(8.0, std::uint64_t{0}, std::uint64_t{1});
  expectCells(m, {{1, 8}, {7, 4}});

  // Writing into a default matrix does not grow it.
  Matrix empty;
  empty.opIndexAssign(1.0, 0, 0);
  EXPECT_TRUE(empty.empty());
}

TEST(MatrixAccessTest, RowRead) {
  const Matrix m(Rows{{1, 2}, {3, 4}});
  // opIndex(row) returns that row as a 1xN matrix.
  expectCells(m.opIndex(1), {{3, 4}});
  expectMessage([&] { m.opIndex(2); }, "opIndex[]: row length error");
  EXPECT_THROW(m.opIndex(-1), OutOfRangeError);
}

TEST(MatrixAssignTest, FromRowsAndFlatList) {
  Matrix m(Rows{{1, 2}, {3, 4}});
  // Assigning rows whose first row is empty leaves the matrix untouched, and so does an empty flat
  // list. Non-empty input replaces both shape and cells, so 2x2 becomes 1x3 and then 1x2.
  m.opAssign(Rows{{}, {5}});
  expectCells(m, {{1, 2}, {3, 4}});
  m.opAssign(Rows{{5, 6, 7}});
  expectCells(m, {{5, 6, 7}});
  m.opAssign(std::vector<double>{});
  expectCells(m, {{5, 6, 7}});
  m.opAssign(std::vector<double>{8, 9});
  expectCells(m, {{8, 9}});
}

TEST(MatrixOperatorTest, ScalarOperators) {
  const Matrix m(Rows{{1, -2}, {4, 0}});
  expectCells(m * 3.0, {{3, -6}, {12, 0}});
  expectCells(m / 2.0, {{0.5, -1}, {2, 0}});
  // Division by zero follows IEEE rules cell by cell: 1/0 is +inf, -2/0 is -inf and 0/0 is NaN.
  const Matrix byZero = m / 0.0;
  EXPECT_EQ(byZero(0, 0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(byZero(0, 1), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(byZero(1, 1)));
  // The scalar operators return a new matrix; the const operand keeps its cells.
  expectCells(m, {{1, -2}, {4, 0}});
}

TEST(MatrixOperatorTest, ProductAndDifference) {
  const Matrix a(Rows{{1, 2, 3}, {4, 5, 6}});
  const Matrix b(Rows{{7, 8}, {9, 10}, {11, 12}});
  // 2x3 times 3x2: the top-left cell is 1*7 + 2*9 + 3*11 = 58.
  expectCells(a * b, {{58, 64}, {139, 154}});
  // 2x3 times 2x3 has mismatched inner sizes, 3 against 2.
  expectMessage([&] { a* a; }, "matrix multiplication: wrong dimensions.");
  // Subtraction is cell by cell: 1 - 2*1 = -1.
  expectCells(a - a * 2.0, {{-1, -2, -3}, {-4, -5, -6}});
  expectMessage([&] { Matrix(2, 2, 0.0) - Matrix(2, 3, 0.0); },
                "matrix subtract: wrong dimensions.");
  // An inner dimension of zero gives zeros.
  expectCells(Matrix(2, 0, 0.0) * Matrix(0, 3, 0.0), {{0, 0, 0}, {0, 0, 0}});
}

TEST(MatrixInverseTest, HandCasesAndMessages) {
  // Inverting a diagonal takes the reciprocal of each diagonal cell: 2 gives 0.5 and 4 gives 0.25.
  expectCells(Matrix(Rows{{2, 0}, {0, 4}}).Inv(), {{0.5, 0}, {0, 0.25}});
  expectMessage(
      [] {
        // The rows are proportional, so the determinant is 1*4 - 2*2 = 0. Both inverse messages
        // end in a newline.
        Matrix(Rows{{1, 2}, {2, 4}}).Inv();
      },
      "Inverse error: determinant must be non-zero\n");
  expectMessage([] { Matrix(2, 3, 1.0).Inv(); }, "Inverse error: not square\n");
}

TEST(MatrixErrorTest, ShapeAndInverseFaultsAreMatrixErrors) {
  const Matrix wide(2, 3, 1.0);
  // Each lambda raises a different shape or inverse fault, and every one must be catchable as
  // MatrixError.
  const std::vector<std::function<void()>> calls{
      [&] { static_cast<void>(wide(2, 0)); },     [&] { wide* wide; },
      [&] { wide - Matrix(2, 2, 1.0); },          [&] { wide.Inv(); },
      [] { Matrix(Rows{{1, 2}, {2, 4}}).Inv(); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The index in the failure text shows which lambda failed to throw MatrixError.
    EXPECT_THROW(calls[i](), MatrixError) << "call " << i;
  }
}

TEST(MatrixInverseTest, ProductWithInverseIsIdentity) {
  std::mt19937 generator(77);
  std::uniform_real_distribution<double> cell(-1.0, 1.0);
  for (int n = 2; n <= 10; n += 2) {
    Matrix a(n, n, 0.0);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        // Adding n to each diagonal cell makes the matrix strictly diagonally dominant. The n-1
        // off-diagonal cells of a row sum to less than n-1 in magnitude, while the diagonal is at
        // least n-1, so the inverse exists.
        a.opIndexAssign(cell(generator) + (r == c ? n : 0.0), r, c);
      }
    }
    const Matrix identity = a * a.Inv();
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        // A tolerance of 1e-12 absorbs rounding in the product.
        EXPECT_NEAR(identity(r, c), r == c ? 1.0 : 0.0, 1e-12);
      }
    }
  }
}

TEST(MatrixMembersTest, DeterminantSolveAndSums) {
  // 2*3 - 1*1 = 5.
  EXPECT_DOUBLE_EQ(Matrix(Rows{{2, 1}, {1, 3}}).Det(), 5.0);
  EXPECT_EQ(Matrix(Rows{{1, 2}, {2, 4}}).Det(), 0.0);
  EXPECT_THROW(Matrix(2, 3, 1.0).Det(), OutOfRangeError);

  // 2x + y = 3, x + 3y = 5.
  expectCells(Matrix(Rows{{2, 1}, {1, 3}}).Solve(Matrix(Rows{{3}, {5}})), {{0.8}, {1.4}}, 1e-15);
  // A singular system gives NaN for every unknown instead of throwing.
  const Matrix singular = Matrix(Rows{{1, 2}, {2, 4}}).Solve(Matrix(Rows{{1}, {1}}));
  EXPECT_TRUE(std::isnan(singular(0, 0)));
  EXPECT_TRUE(std::isnan(singular(1, 0)));
  // A non-square coefficient matrix yields 0x1: no rows, but the right-hand side's column count.
  const Matrix notSquare = Matrix(2, 3, 1.0).Solve(Matrix(Rows{{1}, {1}}));
  EXPECT_EQ(notSquare.Rows(), 0);
  EXPECT_EQ(notSquare.Columns(), 1);
  // A right-hand side with fewer rows than the system throws.
  EXPECT_THROW(Matrix(Rows{{2, 1}, {1, 3}}).Solve(Matrix(Rows{{1}})), OutOfRangeError);

  const Matrix m(Rows{{1, 2}, {3, 4.5}});
  // Sum() adds every cell, 1+2+3+4.5 = 10.5; Sum(1) adds only row 1, 3+4.5 = 7.5.
  EXPECT_EQ(m.Sum(), 10.5);
  EXPECT_EQ(m.Sum(1), 7.5);
  expectMessage([&] { m.Sum(2); }, "Sum row: index out of bounds");
  EXPECT_THROW(m.Sum(-1), OutOfRangeError);
  // An empty matrix sums to 0.
  EXPECT_EQ(Matrix().Sum(), 0.0);
}

TEST(MatrixMembersTest, FillsDiagonalAndIdentity) {
  Matrix m(Rows{{1, 2}, {3, 4}});
  // Diag() on a square matrix returns its diagonal as a row.
  expectCells(m.Diag(), {{1, 4}});
  expectMessage([] { Matrix(2, 3, 0.0).Diag(); }, "Diag: not a square");
  // ones() and zeros() overwrite every cell in place and keep the shape.
  m.ones();
  expectCells(m, {{1, 1}, {1, 1}});
  m.zeros();
  expectCells(m, {{0, 0}, {0, 0}});
  // Identity(3) returns a 3x3 identity even though the receiver is 2x2.
  expectCells(m.Identity(3), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  expectCells(m.T(), {{0, 0}, {0, 0}});
  // T() swaps rows and columns, so 1x3 becomes 3x1.
  expectCells(Matrix(Rows{{1, 2, 3}}).T(), {{1}, {2}, {3}});
}

TEST(MatrixMembersTest, EmptyOnlyWithoutRowsAndColumns) {
  // empty() is true only when both sizes are zero; 0x5 and 3x0 count as not empty.
  EXPECT_TRUE(Matrix().empty());
  EXPECT_FALSE(Matrix(0, 5, 0.0).empty());
  EXPECT_FALSE(Matrix(3, 0, 0.0).empty());
  EXPECT_FALSE(Matrix(1, 1, 0.0).empty());
}

TEST(MatrixEqualsTest, CellsShapeAndType) {
  const Matrix a(Rows{{1, 2}, {3, 4}});
  const Matrix same(Rows{{1, 2}, {3, 4}});
  const Matrix other(Rows{{1, 2}, {3, 5}});
  Matrix withNaN(Rows{{1, 2}, {3, 4}});
  withNaN.opIndexAssign(QUIET_NAN, 1, 1);
  const Matrix withNaNToo = withNaN;
  // opEquals takes a pointer and is true for equal shape and cells. A NaN cell makes it false,
  // even against a copy or against the matrix itself.
  EXPECT_TRUE(a.opEquals(&same));
  EXPECT_FALSE(a.opEquals(&other));
  EXPECT_FALSE(a.opEquals(&withNaN));
  EXPECT_FALSE(withNaN.opEquals(&withNaNToo));
  EXPECT_FALSE(withNaN.opEquals(&withNaN));
  // A pointer to the storage of a matrix with another shape, a null pointer and an unrelated
  // exception object all compare false.
  EXPECT_FALSE(Matrix(1, 2, 0.0).opEquals(&Matrix(2, 1, 0.0).storage()));
  EXPECT_FALSE(Matrix(1, 2, 0.0).opEquals(nullptr));
  const std::runtime_error unrelated("x");
  EXPECT_FALSE(a.opEquals(&unrelated));
}

TEST(MatrixFreeFunctionsTest, ToDoubleVector) {
  EXPECT_THAT(toDouble_v(Matrix(Rows{{1}, {2}, {3}})), ElementsAre(1, 2, 3));
  EXPECT_THAT(toDouble_v(Matrix(Rows{{4, 5}})), ElementsAre(4, 5));
  EXPECT_THAT(toDouble_v(Matrix(1, 1, 7.0)), ElementsAre(7));
  // A 0x1 or a 1x0 matrix gives an empty vector.
  EXPECT_TRUE(toDouble_v(Matrix(0, 1, 0.0)).empty());
  EXPECT_TRUE(toDouble_v(Matrix(1, 0, 0.0)).empty());
  // A matrix with neither size equal to one throws, 0x0 included; the message ends with the shape
  // after a newline and two tabs.
  expectMessage([] { toDouble_v(Matrix(2, 2, 0.0)); },
                "Not a vector. Row or columns length must be zero. \n\t\tRows: 2, Columns: 2");
  expectMessage([] { toDouble_v(Matrix(3, 4, 0.0)); },
                "Not a vector. Row or columns length must be zero. \n\t\tRows: 3, Columns: 4");
  expectMessage([] { toDouble_v(Matrix()); },
                "Not a vector. Row or columns length must be zero. \n\t\tRows: 0, Columns: 0");
}

TEST(MatrixFreeFunctionsTest, ToIntVector) {
  // toInt_v truncates toward zero: 2.9 gives 2, -2.9 gives -2 and 2147483647.5 gives 2147483647.
  // -2147483648 converts exactly.
  EXPECT_THAT(toInt_v(Matrix(Rows{{2.9, -2.9, 2147483647.5, -2147483648.0}})),
              ElementsAre(2, -2, 2147483647, -2147483648));
  EXPECT_THAT(toInt_v(Matrix(Rows{{1.5}, {3}})), ElementsAre(1, 3));
  expectMessage([] { toInt_v(Matrix(2, 2, 0.0)); },
                "Not a vector. Row or columns length must be zero.");
  // NaN, and values whose truncation leaves the 32-bit signed range, throw ConversionError.
  EXPECT_THROW(toInt_v(Matrix(Rows{{1, QUIET_NAN}})), ConversionError);
  EXPECT_THROW(toInt_v(Matrix(Rows{{2147483648.0}})), ConversionError);
  EXPECT_THROW(toInt_v(Matrix(Rows{{-2147483649.0}})), ConversionError);
}

TEST(MatrixFreeFunctionsTest, ToDoubleMatrixAndCsv) {
  const Rows cells = {{1, 0.5}, {2, 1e20}};
  EXPECT_EQ(toDouble_m(Matrix(cells)), cells);
  EXPECT_TRUE(toDouble_m(Matrix()).empty());
  // Rows with zero columns throw, while 0x0 gives an empty list.
  EXPECT_THROW(toDouble_m(Matrix(2, 0, 0.0)), OutOfRangeError);
  // toCSV writes each row as comma-separated values ending in a newline; 1e20 prints in exponent
  // form as 1e+20.
  EXPECT_EQ(matrix::toCSV(Matrix(cells)), "1,0.5\n2,1e+20\n");
  EXPECT_EQ(matrix::toCSV(Matrix()), "");
}

TEST(MatrixFreeFunctionsTest, Sine) {
  const double pi = std::numbers::pi;
  // Sine is applied cell by cell; the 1e-15 tolerance covers pi/6 not being exact in double.
  expectCells(sin(Matrix(Rows{{0, pi / 2}, {pi / 6, -pi / 2}})), {{0, 1}, {0.5, -1}}, 1e-15);
}

TEST(MatrixFreeFunctionsTest, NoiseTakesTwoValuesEvenly) {
  // Seeding the thread's default generator makes noise repeat from run to run.
  random_testing::seedThreadDefaultGenerator(12345);
  // The shape source is all NaN, yet every output is 10 plus or minus 0.5, so only its shape is
  // used here.
  const Matrix shape(40, 50, QUIET_NAN);
  const Matrix values = noise(shape, 10.0, 0.5);
  ASSERT_EQ(values.Rows(), 40);
  ASSERT_EQ(values.Columns(), 50);
  int high = 0;
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 50; ++c) {
      const double value = values(r, c);
      ASSERT_TRUE(value == 10.5 || value == 9.5) << value;
      // Counts the +0.5 draws to check that the two values come up about evenly.
      high += value == 10.5 ? 1 : 0;
    }
  }
  // 2000 fair draws: five standard deviations are about 112.
  EXPECT_NEAR(high, 1000, 112);
}

TEST(MatrixFreeFunctionsTest, DiagonalFromRow) {
  // Diag of a row puts its values on the diagonal of a square matrix.
  expectCells(Diag(Matrix(Rows{{1, 2, 3}})), {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
  // A 1x0 row gives 0x0.
  const Matrix none = Diag(Matrix(1, 0, 0.0));
  EXPECT_EQ(none.Rows(), 0);
  EXPECT_EQ(none.Columns(), 0);
  // Both a 2x3 matrix and a column are refused.
  expectMessage([] { Diag(Matrix(2, 3, 0.0)); }, "Diag: input not a row vector");
  expectMessage([] { Diag(Matrix(Rows{{1}, {2}})); }, "Diag: input not a row vector");
}

// Bit patterns of every cell.
std::vector<std::uint64_t> cellBits(const Matrix& m) {
  std::vector<std::uint64_t> bits;
  for (std::int32_t r = 0; r < m.Rows(); ++r) {
    for (std::int32_t c = 0; c < m.Columns(); ++c) {
      // bit_cast keeps NaN payloads and the sign of zero, so comparing these vectors is exact
      // where comparing doubles is not.
      bits.push_back(std::bit_cast<std::uint64_t>(m(r, c)));
    }
  }
  return bits;
}

TEST(MatrixFreeFunctionsTest, DiagonalInverseHoldsTheCellsOfTheDecompositionsInverse) {
  const double inf = std::numeric_limits<double>::infinity();
  std::mt19937 generator(23);
  std::uniform_real_distribution<double> magnitude(-6, 6);
  std::uniform_int_distribution<int> sign(0, 1);
  // Hand rows with infinities come first, then 200 random rows of 1 to 9 values with random sign
  // and magnitudes from 10^-6 to 10^6.
  std::vector<std::vector<double>> rows = {{1, 2, 3}, {-0.5, 4, inf}, {-inf, -3}, {7}};
  for (int k = 0; k < 200; ++k) {
    std::vector<double> row(static_cast<std::size_t>(1 + k % 9));
    for (double& price : row) {
      price = (sign(generator) ? -1 : 1) * std::pow(10.0, magnitude(generator));
    }
    rows.push_back(row);
  }
  // The cells, or the error's text.
  const auto outcome =
      [](const auto& inverse) -> std::variant<std::vector<std::uint64_t>, std::string> {
    try {
      return cellBits(inverse());
    } catch (const MatrixError& error) {
      return std::string(error.what());
    }
  };
  int inverted = 0;
  for (const std::vector<double>& row : rows) {
    const Matrix prices(row);
    // The reference inverts the full diagonal matrix; DiagInv must match its bits, or fail with
    // the same text.
    const auto expected = outcome([&] { return Diag(prices).Inv(); });
    EXPECT_EQ(outcome([&] { return DiagInv(prices); }), expected) << matrix::toCSV(prices);
    inverted += expected.index() == 0 ? 1 : 0;
  }
  // At least 101 of the 204 rows must invert, so the bit comparison is not mostly comparing error
  // texts.
  EXPECT_GT(inverted, 100);
  // DiagInv of an empty row gives no rows, like Diag.
  EXPECT_EQ(DiagInv(Matrix(1, 0, 0.0)).Rows(), 0);
}

TEST(MatrixFreeFunctionsTest, DiagonalInverseFailsWhereTheDecompositionsInverseFails) {
  const std::string singular = "Inverse error: determinant must be non-zero\n";
  // For each of these rows Diag(...).Inv() reports a zero determinant, even where no cell is zero;
  // DiagInv must fail the same way with the same text.
  const std::vector<std::vector<double>> singularRows = {{0.0},
                                                         {1, -0.0},
                                                         {QUIET_NAN, 2},
                                                         {0x1p-23},
                                                         {-0x1p-23, 5},
                                                         std::vector<double>(8, 0.1),
                                                         {0x1p-12, 0x1p-12}};
  for (const std::vector<double>& row : singularRows) {
    const Matrix prices(row);
    expectMessage([&] { Diag(prices).Inv(); }, singular);
    expectMessage([&] { DiagInv(prices); }, singular);
  }
  // DiagInv refuses a column with Diag's own shape message.
  expectMessage([] { DiagInv(Matrix(Rows{{1}, {2}})); }, "Diag: input not a row vector");
}

TEST(MatrixStorageTest, OneMoreColumnKeepsRowsAndAddsZeros) {
  Matrix m(Rows{{1, 2}, {3, 4}});
  // Widening through storage() from 2 to 3 columns keeps each row's values in place and fills the
  // new column with zeros.
  m.storage().Reshape(2, 3);
  expectCells(m, {{1, 2, 0}, {3, 4, 0}});
  // Adding a row leaves the new cells NaN, while the existing cells keep their positions.
  m.storage().Reshape(3, 3);
  EXPECT_TRUE(std::isnan(m(2, 0)));
  EXPECT_EQ(m(1, 1), 4);
}

}  // namespace
}  // namespace velmora
