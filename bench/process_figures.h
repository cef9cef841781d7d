#pragma once

#include <malloc.h>
#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace velmora::bench {

// Bytes handed out by malloc in this process and not yet freed.
inline double heapBytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// Sets the process's resident high-water mark back to its resident size now.
inline void resetResidentPeak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// A memory figure of the process from /proc ("VmRSS", "VmHWM"), in MB.
inline double processMegabytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
  }
  return std::nan("");
}

// What the process has used so far: CPU seconds (user and system) and minor page faults.
struct ProcessUse {
  double cpuSeconds = 0;
  double minorFaults = 0;
};

inline ProcessUse processUse(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  ProcessUse use;
  for (int k = 3; k <= 15 && fields >> field; ++k) {
    if (k == 10) {
      use.minorFaults = std::stod(field);
    } else if (k >= 14) {
      use.cpuSeconds += std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
  }
  return use;
}

}  // namespace velmora::bench
