// Peak and retained resident memory of the real server for one 400 MB request body sent over
// loopback, against the body's size: a plain body to "/app/session_status", and a multipart
// upload by a client without a session, whose file part is never written out. The peak is the
// growth of the high-water mark during the request; retained memory is what is still held once it
// ended.
#include <benchmark/benchmark.h>

#include <cstdint>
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

// One request: its target, headers and body.
struct BodyRequest {
  std::string target;
  velmora::testing::HeaderList headers;
  std::string body;
};

BodyRequest requestOf(std::int64_t kind) {
  if (kind == 0) {
    return {"/app/session_status",
            {{"Content-Type", "application/octet-stream"}},
            std::string(BODY_BYTES, 'x')};
  }
  return {"/app/upload_user_context", velmora::testing::multipartContentType(),
          velmora::testing::multipartBody(
              {{"ssotJson", "{}", "user_context_meta.json"},
               {"ssotCsv", std::string(BODY_BYTES, 'x'), "user_context.csv"}})};
}

void RequestBodyOf400MegabytesPeakAndRetained(benchmark::State& state) {
  velmora::bench::RunningServer server;
  const BodyRequest request = requestOf(state.range(0));
  const std::string& body = request.body;
  for (auto _ : state) {
    const double before = statusKilobytes(server.pid(), "VmRSS") * 1000.0;
    resetPeak(server.pid());
    const std::optional<velmora::testing::HttpReply> reply =
        velmora::testing::httpRequest("POST", request.target, request.headers, body);
    if (!reply) {
      state.SkipWithError("no answer");
      return;
    }
    const double peak = statusKilobytes(server.pid(), "VmHWM") * 1000.0;
    const double after = statusKilobytes(server.pid(), "VmRSS") * 1000.0;
    state.counters["body_mb"] = static_cast<double>(body.size()) / MEGABYTE;
    state.counters["peak_growth_mb"] = (peak - before) / MEGABYTE;
    state.counters["peak_per_body_byte"] = (peak - before) / static_cast<double>(body.size());
    state.counters["retained_mb"] = (after - before) / MEGABYTE;
    state.counters["status"] = reply->status;
  }
}
// 0: plain body to the session status; 1: multipart upload without a session.
BENCHMARK(RequestBodyOf400MegabytesPeakAndRetained)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
