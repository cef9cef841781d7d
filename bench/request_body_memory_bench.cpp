// Peak and retained resident memory of the real server for one 400 MB request body sent over
// loopback to "/app/session_status", against the body's size. The peak is the growth of the
// high-water mark during the request; retained memory is what is still held once it ended.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/running_server.h"
#include "tests/support/http_client.h"

namespace {

constexpr std::size_t BODY_BYTES = 400u * 1000u * 1000u;
constexpr double MEGABYTE = 1000.0 * 1000.0;

// A field of /proc/PID/status in kilobytes ("VmRSS", "VmHWM").
double statusKilobytes(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(prefix)) {
      return std::stod(line.substr(prefix.size()));
    }
  }
  throw std::runtime_error("no " + std::string(field) + " for process " + std::to_string(pid));
}

// Sets the high-water mark back to the resident size now.
void resetPeak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

void RequestBodyOf400MegabytesPeakAndRetained(benchmark::State& state) {
  velmora::bench::RunningServer server;
  const std::string body(BODY_BYTES, 'x');
  for (auto _ : state) {
    const double before = statusKilobytes(server.pid(), "VmRSS") * 1000.0;
    resetPeak(server.pid());
    const std::optional<velmora::testing::HttpReply> reply = velmora::testing::httpRequest(
        "POST", "/app/session_status", {{"Content-Type", "application/octet-stream"}}, body);
    if (!reply) {
      state.SkipWithError("no answer");
      return;
    }
    const double peak = statusKilobytes(server.pid(), "VmHWM") * 1000.0;
    const double after = statusKilobytes(server.pid(), "VmRSS") * 1000.0;
    state.counters["body_mb"] = static_cast<double>(BODY_BYTES) / MEGABYTE;
    state.counters["peak_growth_mb"] = (peak - before) / MEGABYTE;
    state.counters["peak_per_body_byte"] = (peak - before) / static_cast<double>(BODY_BYTES);
    state.counters["retained_mb"] = (after - before) / MEGABYTE;
    state.counters["status"] = reply->status;
  }
}
BENCHMARK(RequestBodyOf400MegabytesPeakAndRetained)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
