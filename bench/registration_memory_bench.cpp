// Resident memory of the real server after 100 registrations over loopback, each with its
// workspace "Core" seeded and run. Bounded by the registration count; stops the server.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/running_server.h"
#include "tests/support/http_client.h"

namespace {

constexpr int REGISTRATIONS = 100;

// VmRSS of the process in kilobytes, from /proc.
double residentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stod(line.substr(6));
    }
  }
  throw std::runtime_error("no VmRSS for process " + std::to_string(pid));
}

void ResidentMemoryAfter100Registrations(benchmark::State& state) {
  velmora::bench::RunningServer server;
  for (auto _ : state) {
    const double before = residentKilobytes(server.pid());
    for (int i = 0; i < REGISTRATIONS; ++i) {
      const std::string body = velmora::testing::formBody(
          {{"username", "memory_user" + std::to_string(i)}, {"password", "correct horse battery"}});
      const std::optional<velmora::testing::HttpReply> reply = velmora::testing::httpRequest(
          "POST", "/app/register", velmora::testing::FORM_CONTENT_TYPE, body);
      if (!reply || reply->status != 200) {
        state.SkipWithError("a registration failed");
        return;
      }
    }
    const double after = residentKilobytes(server.pid());
    state.counters["registrations"] = REGISTRATIONS;
    state.counters["rss_start_mb"] = before / 1024.0;
    state.counters["rss_after_mb"] = after / 1024.0;
    state.counters["kb_per_registration"] = (after - before) / REGISTRATIONS;
  }
}
BENCHMARK(ResidentMemoryAfter100Registrations)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
