#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::bench {

// A peer script of bench/; VELMORA_SOURCE_DIR is the absolute path of the source tree.
inline std::filesystem::path peerScript(const std::string& name) {
  return std::filesystem::path(VELMORA_SOURCE_DIR) / "bench" / name;
}

// Whether Debian's python3 with numpy and pandas is there to run the peers.
inline bool pythonPeerAvailable() {
  return std::system("/usr/bin/python3 -c 'import numpy, pandas' >/dev/null 2>&1") == 0;
}

// What a peer printed: the "key=value" pairs of its last line starting with "seconds=", and the
// wall time of the whole process.
struct PeerOutput {
  double wallSeconds = 0;
  std::map<std::string, double> values;
};

// Runs the script with the arguments (each quoted) and reads its last line of pairs.
inline PeerOutput runPythonPeer(const std::filesystem::path& script,
                                const std::vector<std::string>& arguments) {
  std::string command = "/usr/bin/python3 '" + script.string() + "'";
  for (const std::string& argument : arguments) {
    command += " '" + argument + "'";
  }
  command += " 2>&1";
  const auto started = std::chrono::steady_clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    throw std::runtime_error("cannot start the peer");
  }
  std::string output;
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
    output += chunk;
  }
  const int status = ::pclose(pipe);
  PeerOutput run;
  run.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::size_t line = output.rfind("\nseconds=");
  line = line == std::string::npos ? (output.rfind("seconds=", 0) == 0 ? 0 : line) : line + 1;
  if (status != 0 || line == std::string::npos) {
    throw std::runtime_error("the peer failed: " + output.substr(0, 2000));
  }
  std::istringstream fields(output.substr(line, output.find('\n', line) - line));
  std::string field;
  while (fields >> field) {
    const std::size_t equals = field.find('=');
    run.values[field.substr(0, equals)] = std::stod(field.substr(equals + 1));
  }
  return run;
}

}  // namespace velmora::bench
