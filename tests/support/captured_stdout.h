#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velmora::testing {

// Runs `action` and returns what it wrote to standard output.
template <typename Action>
std::string capturedStdout(Action&& action) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  try {
    action();
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace velmora::testing
