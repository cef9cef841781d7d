/*
 * SetUp saves the current path and enters a new directory made from a mkdtemp pattern; TearDown
 * returns to the saved path before removing the new one, so relative paths a test writes stay
 * apart from other tests.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace velmora::testing {

// Runs each test in a fresh temporary working directory, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    // The fatal assertion ends SetUp when creation fails, so gtest skips the test body.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_directory = pattern;
    std::filesystem::current_path(m_directory);
  }

  void TearDown() override {
    std::filesystem::current_path(m_previous);
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
  }

  const std::filesystem::path& directory() const { return m_directory; }

 private:
  std::filesystem::path m_previous;
  std::filesystem::path m_directory;
};

}  // namespace velmora::testing
