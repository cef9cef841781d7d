// Peak and retained resident memory of the real server for one request body sent over loopback,
// against the body's size: 400 MB as a plain body to "/app/session_status" and as a multipart
// upload by a client without a session, whose file part is never written out; uploads of price
// caches that are refused at their first line and of valid ones; a 100 MB url-encoded profile
// against the same body sent to a route that does not exist. The peak is the growth of the
// high-water mark during the request; retained memory is what is still held once it ended.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/generated_price_cache.h"
#include "bench/running_server.h"
#include "bench/view_clients.h"
#include "platform/dates.h"
#include "platform/json.h"
#include "runtime/context_profiles.h"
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

// The figures of one request against the server: growth of the high-water mark while it ran,
// what it still held after, and its time.
struct RequestFigures {
  double peakGrowth = 0;
  double retained = 0;
  double seconds = 0;
  int status = 0;
};

RequestFigures measureRequest(pid_t pid, const BodyRequest& request) {
  RequestFigures figures;
  const double before = statusKilobytes(pid, "VmRSS") * 1000.0;
  resetPeak(pid);
  const auto started = std::chrono::steady_clock::now();
  // An upload of 100 MB with its rerun may take longer than a test waits on a busy machine.
  velmora::testing::HttpConnection connection(velmora::testing::APP_PORT);
  const std::optional<velmora::testing::HttpReply> reply =
      connection.send("POST", request.target, request.headers, request.body)
          ? connection.receive(std::chrono::minutes(2))
          : std::nullopt;
  figures.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  figures.peakGrowth = statusKilobytes(pid, "VmHWM") * 1000.0 - before;
  figures.retained = statusKilobytes(pid, "VmRSS") * 1000.0 - before;
  figures.status = reply ? reply->status : 0;
  return figures;
}

constexpr std::size_t SIXTEEN_MEBIBYTES = std::size_t{16} << 20;
constexpr std::size_t HUNDRED_MEGABYTES = 100u * 1000u * 1000u;

// About `bytes` of the shortest rows that are stored: one-letter symbols, at most so many
// weekdays each from 1950 on and every number a single digit.
std::string shortestStoredRows(std::size_t bytes, int daysPerSymbol) {
  std::string lines;
  lines.reserve(bytes + 64);
  for (char symbol = 'A'; lines.size() < bytes && symbol <= 'Z'; ++symbol) {
    velmora::Date date = velmora::makeDate(1950, 1, 2);  // a Monday
    for (int day = 0; day < daysPerSymbol && lines.size() < bytes; ++day) {
      lines +=
          std::string(1, symbol) + "," + velmora::toIsoString(date) + ",1,1,1,1,1,0,1,1,1,1,1,1\n";
      date = velmora::addDays(date, day % 5 == 4 ? 3 : 1);
    }
  }
  return lines;
}

// About `bytes` of rows each of a symbol of its own ("S000000", "S000001", ...), all on one
// day and every number a single digit.
std::string oneRowSymbols(std::size_t bytes) {
  std::string lines;
  lines.reserve(bytes + 64);
  char symbol[16];
  for (int index = 0; lines.size() < bytes; ++index) {
    std::snprintf(symbol, sizeof symbol, "S%06d", index);
    lines += std::string(symbol) + ",1950-01-02,1,1,1,1,1,0,1,1,1,1,1,1\n";
  }
  return lines;
}

// The price cache part of an upload: 0 all newlines, 1 one-character lines (16 MiB each),
// 2 a valid cache of about 50 MB (100 symbols over 5000 weekdays), 3 16 MiB of the shortest
// stored rows, 4 100 MB of them (each symbol over about four centuries of weekdays), 5 16 MiB
// and 6 100 MB of rows each of a symbol of its own, 7 the cache of 5 under a ranked profile.
std::string uploadedCache(std::int64_t kind) {
  if (kind == 0) {
    return std::string(SIXTEEN_MEBIBYTES, '\n');
  }
  if (kind == 1) {
    std::string lines;
    lines.reserve(SIXTEEN_MEBIBYTES);
    while (lines.size() < SIXTEEN_MEBIBYTES) {
      lines.append("a\n");
    }
    return lines;
  }
  if (kind == 3) {
    return shortestStoredRows(SIXTEEN_MEBIBYTES, 20000);
  }
  if (kind == 4) {
    return shortestStoredRows(HUNDRED_MEGABYTES, 110000);
  }
  if (kind == 5 || kind == 7) {
    return oneRowSymbols(SIXTEEN_MEBIBYTES);
  }
  if (kind == 6) {
    return oneRowSymbols(HUNDRED_MEGABYTES);
  }
  return velmora::bench::generatedPriceCache(100, 5000);
}

// A profile whose windows and assets are those of the uploaded cache of that kind.
std::string uploadedCacheProfile(std::int64_t kind) {
  const bool shortest = kind >= 3;
  velmora::Json profile = velmora::parseJson(velmora::DEFAULT_CONTEXT_PROFILE);
  profile["backtest_begin"] = shortest ? "1950-01-02" : "2010-01-04";
  profile["backtest_end"] = shortest ? "1952-12-31" : "2012-12-31";
  profile["benchmark"] = shortest ? "A" : "SYM0";
  profile["portfolio_schedule"]["asset_schedule"] =
      velmora::Json::array({velmora::Json{{"assets", shortest ? "A,10,B,10" : "SYM0,10,SYM1,10"},
                                          {"date", shortest ? "1950-01-02" : "2010-01-04"}}});
  profile["quorl_parameters"]["assets"] = shortest ? "A,B,C,D" : "SYM0,SYM1,SYM2,SYM3";
  if (kind == 7) {
    // Every symbol of the cache is scored on its first day.
    profile["quorl_parameters"]["universe_mode"] = "ranked";
  }
  return profile.dump(2);
}

void UploadOfAPriceCachePeakAndRetained(benchmark::State& state) {
  velmora::bench::RunningServer server;
  const std::string cookie = velmora::bench::registeredCookie("uploader", "pw");
  const std::string cache = uploadedCache(state.range(0));
  BodyRequest request{
      "/app/upload_user_context", velmora::testing::multipartContentType(),
      velmora::testing::multipartBody(
          {{"ssotJson", uploadedCacheProfile(state.range(0)), "user_context_meta.json"},
           {"ssotCsv", cache, "user_context.csv"}})};
  request.headers.emplace_back("Cookie", cookie);
  for (auto _ : state) {
    const RequestFigures figures = measureRequest(server.pid(), request);
    state.counters["part_mb"] = static_cast<double>(cache.size()) / MEGABYTE;
    state.counters["peak_growth_mb"] = figures.peakGrowth / MEGABYTE;
    state.counters["peak_per_part_byte"] = figures.peakGrowth / static_cast<double>(cache.size());
    state.counters["retained_mb"] = figures.retained / MEGABYTE;
    state.counters["seconds"] = figures.seconds;
    state.counters["status"] = figures.status;
  }
}
// 0: 16 MiB of newlines; 1: 16 MiB of one-character lines; 2: a valid 50 MB cache; 3: 16 MiB
// and 4: 100 MB of the shortest rows that are stored; 5: 16 MiB and 6: 100 MB of rows of a
// symbol each; 7: those 16 MiB under a ranked profile.
BENCHMARK(UploadOfAPriceCachePeakAndRetained)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Arg(6)
    ->Arg(7)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A profile of about `bytes` whose padding member holds schedule-like text, much of which is
// percent-encoded in a form body.
std::string paddedProfile(std::size_t bytes) {
  velmora::Json profile = velmora::parseJson(velmora::DEFAULT_CONTEXT_PROFILE);
  std::string notes;
  notes.reserve(bytes);
  while (notes.size() < bytes) {
    notes.append("GOLD,2,UTIL,100; \"2018-06-02\" ");
  }
  profile["notes"] = std::move(notes);
  return profile.dump(2);
}

// The same url-encoded body of a 100 MB profile sent to update_configuration and to a route
// that does not exist, which reads the body and answers 404: time and peak of each and their
// ratios.
void UrlEncodedProfileOf100MegabytesAgainstAnUnknownRoute(benchmark::State& state) {
  velmora::bench::RunningServer server;
  const std::string cookie = velmora::bench::registeredCookie("editor", "pw");
  const std::string profile = paddedProfile(100u * 1000u * 1000u);
  BodyRequest update{"/app/update_configuration", velmora::testing::FORM_CONTENT_TYPE,
                     velmora::testing::formBody({{"status", "success"}, {"data", profile}})};
  update.headers.emplace_back("Cookie", cookie);
  const BodyRequest unknown{"/app/no_such_route", update.headers, update.body};
  for (auto _ : state) {
    const RequestFigures peer = measureRequest(server.pid(), unknown);
    const RequestFigures ours = measureRequest(server.pid(), update);
    const double body = static_cast<double>(update.body.size());
    state.counters["body_mb"] = body / MEGABYTE;
    state.counters["update_seconds"] = ours.seconds;
    state.counters["unknown_route_seconds"] = peer.seconds;
    state.counters["time_ratio"] = ours.seconds / peer.seconds;
    state.counters["update_peak_per_body_byte"] = ours.peakGrowth / body;
    state.counters["unknown_route_peak_per_body_byte"] = peer.peakGrowth / body;
    state.counters["peak_ratio"] = ours.peakGrowth / peer.peakGrowth;
    state.counters["update_retained_mb"] = ours.retained / MEGABYTE;
    state.counters["update_status"] = ours.status;
    state.counters["unknown_route_status"] = peer.status;
  }
}
BENCHMARK(UrlEncodedProfileOf100MegabytesAgainstAnUnknownRoute)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
