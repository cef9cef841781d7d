#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace velmora::testing {

// Runs the call and checks that it throws a std::runtime_error with exactly this text.
template <typename Call>
void expectMessage(Call call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), message);
  } catch (...) {
    ADD_FAILURE() << "other exception, expected: " << message;
  }
}

}  // namespace velmora::testing
