/*
 * Starts the application binary in a fresh temporary directory made by mkdtemp and blocks until it
 * serves. Destruction stops the process, drops it, then removes the directory and ignores any
 * error. Copying is deleted, so one object owns both the process and the directory.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/server_process.h"

namespace velmora::bench {

// The real server running in a temporary working directory, stopped and the directory removed
// when the object goes.
class RunningServer {
 public:
  RunningServer() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    m_directory = pattern;
    // The process sits in an optional so that it can be built after the directory exists and reset
    // before the directory is removed.
    m_server.emplace(testing::ServerProcess::startBinary(VELMORA_APP_BINARY, {}, m_directory));
    if (!m_server->waitUntilServing()) {
      throw std::runtime_error("the server did not start: " + m_server->stderrText());
    }
  }
  ~RunningServer() {
    m_server->stop();
    m_server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  pid_t pid() const { return m_server->pid(); }
  const std::filesystem::path& directory() const { return m_directory; }

 private:
  std::filesystem::path m_directory;
  std::optional<testing::ServerProcess> m_server;
};

}  // namespace velmora::bench
