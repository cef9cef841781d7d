#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/http_client.h"

namespace velmora::testing {

// True when something accepts connections on 127.0.0.1:port.
inline bool portAcceptsConnections(std::uint16_t port) {
  try {
    HttpConnection connection(port);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Waits until nothing accepts connections on 127.0.0.1:port; false when the time runs out.
inline bool waitUntilPortIsFree(std::uint16_t port,
                                std::chrono::milliseconds timeLimit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  while (portAcceptsConnections(port)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Replaces this process with `binary` run with `arguments`; 127 when that fails.
inline int execBinary(const std::string& binary, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{binary};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  ::execv(binary.c_str(), argv.data());
  return 127;
}

// A server child process that is killed and reaped when the guard goes away, however the
// test ends. Its standard output and error go to files read back with stdoutText() and
// stderrText().
class ServerProcess {
 public:
  // Runs `binary` with `arguments` in `workingDirectory`.
  static ServerProcess startBinary(const std::string& binary,
                                   const std::vector<std::string>& arguments,
                                   const std::filesystem::path& workingDirectory) {
    return ServerProcess([&]() -> int {
      if (::chdir(workingDirectory.c_str()) != 0) {
        return 127;
      }
      return execBinary(binary, arguments);
    });
  }

  // Runs `body` in a forked child whose exit status is the function's result.
  static ServerProcess startFunction(const std::function<int()>& body) {
    return ServerProcess(body);
  }

  ServerProcess(ServerProcess&& other) noexcept
      : m_pid(std::exchange(other.m_pid, -1)),
        m_exitStatus(other.m_exitStatus),
        m_logDirectory(std::move(other.m_logDirectory)) {
    other.m_logDirectory.clear();
  }
  ServerProcess& operator=(ServerProcess&&) = delete;
  ServerProcess(const ServerProcess&) = delete;

  ~ServerProcess() {
    if (m_pid > 0 && !m_exitStatus) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
    if (!m_logDirectory.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(m_logDirectory, ignored);
    }
  }

  pid_t pid() const { return m_pid; }

  // Waits until the server answers an HTTP request on `port`; false when it exits first or
  // the time runs out.
  bool waitUntilServing(std::uint16_t port = APP_PORT,
                        std::chrono::milliseconds timeLimit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll()) {
        return false;
      }
      try {
        HttpConnection connection(port);
        if (connection.request("GET", "/velmora-readiness-probe")) {
          return true;
        }
      } catch (const std::runtime_error&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The exit status once the process has ended (128 + signal for a signal), or none when it
  // is still running after the time limit.
  std::optional<int> waitForExit(std::chrono::milliseconds timeLimit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    while (!poll()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_exitStatus;
  }

  // Sends `signal` and waits for the exit status.
  std::optional<int> stop(int signal = SIGTERM,
                          std::chrono::milliseconds timeLimit = std::chrono::seconds(20)) {
    if (!poll()) {
      ::kill(m_pid, signal);
    }
    return waitForExit(timeLimit);
  }

  std::string stdoutText() const { return readLog("stdout"); }
  std::string stderrText() const { return readLog("stderr"); }

 private:
  explicit ServerProcess(const std::function<int()>& body) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-server-log-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    m_logDirectory = pattern;
    const std::string outPath = (m_logDirectory / "stdout").string();
    const std::string errPath = (m_logDirectory / "stderr").string();
    std::fflush(nullptr);
    m_pid = ::fork();
    if (m_pid < 0) {
      throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::close(out);
      ::close(err);
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      int status = 127;
      try {
        status = body();
      } catch (...) {
      }
      std::fflush(nullptr);
      ::_exit(status);
    }
  }

  // True once the process has ended; records its status.
  bool poll() {
    if (m_exitStatus) {
      return true;
    }
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
      return false;
    }
    m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  std::string readLog(const char* name) const {
    std::ifstream file(m_logDirectory / name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  pid_t m_pid = -1;
  std::optional<int> m_exitStatus;
  std::filesystem::path m_logDirectory;
};

// Runs the app binary in `directory` with SIGXFSZ ignored, so that a file-size limit fails
// writes the way a full disk does. `prepare` runs in the child before the binary; when it
// returns false the child ends with status 126.
inline ServerProcess startAppIgnoringFileSizeSignal(const std::filesystem::path& directory,
                                                    const std::function<bool()>& prepare = {}) {
  const std::string folder = directory.string();
  return ServerProcess::startFunction([folder, prepare]() -> int {
    ::signal(SIGXFSZ, SIG_IGN);
    if (::chdir(folder.c_str()) != 0 || (prepare && !prepare())) {
      return 126;
    }
    return execBinary(VELMORA_APP_BINARY, {});
  });
}

// Starts the app binary in `directory` and waits until it answers.
inline ServerProcess startServingApp(const std::filesystem::path& directory,
                                     const std::vector<std::string>& arguments = {}) {
  ServerProcess server = ServerProcess::startBinary(VELMORA_APP_BINARY, arguments, directory);
  EXPECT_TRUE(server.waitUntilServing()) << server.stderrText();
  return server;
}

}  // namespace velmora::testing
