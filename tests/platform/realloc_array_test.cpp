/*
 * Runs ReallocArray<std::uint32_t> beside a std::vector model. Every append and push_back goes to
 * both, and after growth, copying, resizing, shrinking and moving, the array's contents are
 * compared with the model's.
 */
#include "platform/realloc_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace velmora {
namespace {

std::vector<std::uint32_t> valuesOf(const ReallocArray<std::uint32_t>& array) {
  // The contents are copied out through begin and end, so an element comparison covers both size
  // and order.
  return {array.begin(), array.end()};
}

// Values appended one by one and in runs across many growths come back in order, and copies,
// moves, resizes and shrinks keep them.
TEST(ReallocArrayTest, KeepsEveryValueAcrossGrowthCopiesAndShrinks) {
  ReallocArray<std::uint32_t> array;
  std::vector<std::uint32_t> model;
  EXPECT_TRUE(array.empty());
  for (std::uint32_t value = 0; value < 100000; ++value) {
    if (value % 1000 == 0) {
      // At every multiple of 1000 a run of value % 7 + 1 values starting at value * 10 goes
      // through append. At 1000 that is seven values, 10000 to 10006.
      std::vector<std::uint32_t> run(value % 7 + 1);
      std::iota(run.begin(), run.end(), value * 10);
      array.append(run.data(), run.size());
      model.insert(model.end(), run.begin(), run.end());
    }
    array.push_back(value);
    model.push_back(value);
  }
  ASSERT_EQ(valuesOf(array), model);

  const ReallocArray<std::uint32_t> copy = array;
  EXPECT_EQ(valuesOf(copy), model);
  array.resize(10);
  array.shrink();
  model.resize(10);
  EXPECT_EQ(valuesOf(array), model);
  array.push_back(7);
  model.push_back(7);
  EXPECT_EQ(valuesOf(array), model);

  ReallocArray<std::uint32_t> moved = std::move(array);
  EXPECT_EQ(valuesOf(moved), model);
  // The moved-from array must report empty.
  EXPECT_TRUE(array.empty());
  moved = copy;
  EXPECT_EQ(moved.size(), copy.size());
  moved.resize(0);
  moved.shrink();
  EXPECT_TRUE(moved.empty());
  // After resize(0), shrink must release the buffer, leaving data() null.
  EXPECT_EQ(moved.data(), nullptr);
}

}  // namespace
}  // namespace velmora
