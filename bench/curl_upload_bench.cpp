/*
 * Measures how long curl takes to upload a workspace's profile and an enlarged price cache to a
 * locally started server, once with curl's default headers and once with the Expect header
 * suppressed. The benchmark registers an account and keeps its session cookie. It copies the
 * workspace's two files into a temporary folder, appends random-walk rows to the cache, and then
 * shells out to curl in alternating rounds. Each variant's median becomes a counter, and the
 * default-header median is reported as the manual iteration time.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench/generated_price_cache.h"
#include "bench/random_walk_market.h"
#include "bench/running_server.h"
#include "tests/support/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// The id of the workspace "Core" that registration creates.
constexpr const char* CORE_ID = "ctx_70EA1983";

std::string readText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The vector is taken by value, so the sort leaves the caller's data untouched. With five rounds,
// index size/2 = 2 is the exact middle of 0..4. Callers must pass at least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds of one curl run of `command`; negative when curl fails.
double curlMilliseconds(const std::string& command) {
  const auto started = Clock::now();
  const int status = std::system(command.c_str());
  const double milliseconds =
      std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  // Any nonzero status from std::system becomes -1, including curl's -f failure on an HTTP error
  // status. The caller detects it with a minimum check.
  return status == 0 ? milliseconds : -1.0;
}

// The workspace upload of the README with curl's default headers (which ask
// "Expect: 100-continue" for a body over 1 MiB) beside the same upload with `-H 'Expect:'`, in
// alternating rounds against one server: the registered workspace's profile and its cache with
// ten random-walk symbols over ten years added (about 3 MB).
void CurlUploadWithAndWithoutExpect(benchmark::State& state) {
  velmora::bench::RunningServer server;
  const std::optional<velmora::testing::HttpReply> registered = velmora::testing::httpRequest(
      "POST", "/app/register", velmora::testing::FORM_CONTENT_TYPE,
      velmora::testing::formBody({{"username", "alice"}, {"password", "secret"}}));
  const std::optional<std::string> setCookie =
      registered ? registered->header("Set-Cookie") : std::nullopt;
  // Without a Set-Cookie there is no session to send with the upload, so the run is skipped
  // instead of timing rejected requests.
  if (!registered || registered->status != 200 || !setCookie) {
    state.SkipWithError("registration failed");
    return;
  }
  const std::string cookie = velmora::testing::cookiePairOf(*setCookie);
  const std::filesystem::path workspace = server.directory() / ".cache" / "alice" / CORE_ID;
  velmora::bench::BenchFolder folder;
  const std::string profile = folder.file("user_context_meta.json");
  const std::string cache = folder.file("user_context.csv");
  writeText(profile, readText(workspace / "ssot.json"));
  writeText(cache,
            readText(workspace / "ssot.csv") + velmora::bench::randomWalkPriceCache(10, 2610));
  const std::string upload = "curl -s -o /dev/null -f -b '" + cookie + "' -F ssotJson=@" + profile +
                             " -F ssotCsv=@" + cache +
                             " http://127.0.0.1:8082/app/upload_user_context";
  constexpr int rounds = 5;
  for (auto _ : state) {
    std::vector<double> withExpect;
    std::vector<double> withoutExpect;
    // Alternating the two variants within each round spreads any drift of the machine evenly over
    // both series.
    for (int round = 0; round < rounds; ++round) {
      withExpect.push_back(curlMilliseconds(upload));
      withoutExpect.push_back(curlMilliseconds(upload + " -H 'Expect:'"));
    }
    // A failed run leaves a negative entry, so a negative minimum means at least one upload
    // failed.
    if (*std::min_element(withExpect.begin(), withExpect.end()) < 0 ||
        *std::min_element(withoutExpect.begin(), withoutExpect.end()) < 0) {
      state.SkipWithError("an upload failed");
      return;
    }
    const double expectMs = median(withExpect);
    const double plainMs = median(withoutExpect);
    state.SetIterationTime(expectMs / 1000.0);
    state.counters["upload_bytes"] = static_cast<double>(std::filesystem::file_size(cache));
    state.counters["default_headers_ms"] = expectMs;
    state.counters["without_expect_ms"] = plainMs;
    // A ratio above 1 means the default headers made the upload slower.
    state.counters["ratio"] = expectMs / plainMs;
  }
}
BENCHMARK(CurlUploadWithAndWithoutExpect)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
