// Start-up with many stored users, each with one seeded workspace (500 synthetic days, the
// default profile): the real server from launch until it answers its readiness probe, with
// the CPU time, page faults and resident memory it took by then, and the interface's
// construction in process; and the server started on one thread beside the same start on every
// core, in alternating rounds, with the ratio of their times and their peak memory. The users
// are made once per run in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process_figures.h"
#include "bench/silenced_stdout.h"
#include "platform/files.h"
#include "platform/work_pool.h"
#include "runtime/user_context.h"
#include "runtime/user_runtime.h"
#include "runtime/users.h"
#include "tests/support/server_process.h"
#include "web/routes/core_interface.h"

namespace velmora {
namespace {

// The stored account file and workspaces of `count` users below `folder`.
void storeSeededUsers(const std::filesystem::path& folder, int count) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  {
    bench::SilencedStdout silenced;
    std::vector<User> users;
    for (int i = 0; i < count; ++i) {
      const std::string name = "startup_user" + std::to_string(i);
      // Start-up never checks a hash, so any text serves.
      users.push_back({name, name + "@example.com", "not-a-hash"});
      UserRuntime runtime;
      createContext(runtime, "Core", name);
      seedContext(*activeContext(runtime));
    }
    writeWithDirs(Users::defaultUserFile(), formatUsersFile(users));
  }
  std::filesystem::current_path(previous);
}

// A temporary folder holding `count` stored users, removed when the object goes.
class StoredUsersFolder {
 public:
  explicit StoredUsersFolder(int count) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
    storeSeededUsers(m_path, count);
  }
  ~StoredUsersFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  StoredUsersFolder(const StoredUsersFolder&) = delete;
  StoredUsersFolder& operator=(const StoredUsersFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Both start-ups run twice for each count of stored users.
void userCounts(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("users")
      ->Arg(100)
      ->Arg(200)
      ->Arg(1000)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2)
      ->UseRealTime();
}

void BM_StartUpServer(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  const StoredUsersFolder folder(users);
  if (!testing::waitUntilPortIsFree(testing::APP_PORT)) {
    state.SkipWithError("port 8082 is taken by another process");
    return;
  }
  double cpuSeconds = 0;
  double minorFaults = 0;
  double residentMb = 0;
  for (auto _ : state) {
    testing::ServerProcess server =
        testing::ServerProcess::startBinary(VELMORA_APP_BINARY, {}, folder.path());
    if (!server.waitUntilServing(testing::APP_PORT, std::chrono::minutes(10))) {
      state.SkipWithError(("the server did not start: " + server.stderrText()).c_str());
      break;
    }
    state.PauseTiming();
    const bench::ProcessUse use = bench::processUse(server.pid());
    cpuSeconds += use.cpuSeconds;
    minorFaults += use.minorFaults;
    residentMb += bench::processMegabytes(server.pid(), "VmRSS");
    server.stop();
    testing::waitUntilPortIsFree(testing::APP_PORT);
    state.ResumeTiming();
  }
  state.counters["users"] = users;
  const auto perStart = [&](double total) {
    return benchmark::Counter(total, benchmark::Counter::kAvgIterations);
  };
  state.counters["server_cpu_s"] = perStart(cpuSeconds);
  state.counters["server_faults"] = perStart(minorFaults);
  state.counters["server_rss_mb"] = perStart(residentMb);
}
BENCHMARK(BM_StartUpServer)->Apply(userCounts);

// What one start of the server took until it served.
struct ServerStart {
  double seconds = 0;
  double peakMb = 0;
  double residentMb = 0;
  double cpuSeconds = 0;
};

// Starts the server on the stored users with `--threads threads` and stops it once it serves;
// nothing when it did not start (the reason is set on `state`).
std::optional<ServerStart> startServerOnce(benchmark::State& state,
                                           const std::filesystem::path& folder,
                                           std::size_t threads) {
  const auto begin = std::chrono::steady_clock::now();
  testing::ServerProcess server = testing::ServerProcess::startBinary(
      VELMORA_APP_BINARY, {"--threads", std::to_string(threads)}, folder);
  if (!server.waitUntilServing(testing::APP_PORT, std::chrono::minutes(10))) {
    state.SkipWithError(("the server did not start: " + server.stderrText()).c_str());
    return std::nullopt;
  }
  ServerStart start;
  start.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  start.peakMb = bench::processMegabytes(server.pid(), "VmHWM");
  start.residentMb = bench::processMegabytes(server.pid(), "VmRSS");
  start.cpuSeconds = bench::processUse(server.pid()).cpuSeconds;
  server.stop();
  testing::waitUntilPortIsFree(testing::APP_PORT);
  return start;
}

// Each round starts the server on one thread, then on as many as the hardware runs (the other
// way round every second round); the time is that of the start on every core.
void BM_StartUpOneThreadBesideEveryCore(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  const std::size_t threads = hardwareThreads();
  const StoredUsersFolder folder(users);
  if (!testing::waitUntilPortIsFree(testing::APP_PORT)) {
    state.SkipWithError("port 8082 is taken by another process");
    return;
  }
  ServerStart one;
  ServerStart many;
  const auto add = [](ServerStart& total, const ServerStart& start) {
    total.seconds += start.seconds;
    total.peakMb = std::max(total.peakMb, start.peakMb);
    total.residentMb = std::max(total.residentMb, start.residentMb);
    total.cpuSeconds += start.cpuSeconds;
  };
  std::int64_t round = 0;
  for (auto _ : state) {
    std::optional<ServerStart> onOne;
    std::optional<ServerStart> onMany;
    if (round++ % 2 == 0) {
      onOne = startServerOnce(state, folder.path(), 1);
      onMany = onOne ? startServerOnce(state, folder.path(), threads) : std::nullopt;
    } else {
      onMany = startServerOnce(state, folder.path(), threads);
      onOne = onMany ? startServerOnce(state, folder.path(), 1) : std::nullopt;
    }
    if (!onOne || !onMany) {
      break;
    }
    add(one, *onOne);
    add(many, *onMany);
    state.SetIterationTime(onMany->seconds);
  }
  const auto perRound = [&](double total) {
    return benchmark::Counter(total / static_cast<double>(std::max<std::int64_t>(round, 1)));
  };
  state.counters["users"] = users;
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["one_thread_s"] = perRound(one.seconds);
  state.counters["every_core_s"] = perRound(many.seconds);
  state.counters["ratio"] = many.seconds / one.seconds;
  state.counters["one_thread_peak_mb"] = one.peakMb;
  state.counters["every_core_peak_mb"] = many.peakMb;
  state.counters["one_thread_rss_mb"] = one.residentMb;
  state.counters["every_core_rss_mb"] = many.residentMb;
  state.counters["one_thread_cpu_s"] = perRound(one.cpuSeconds);
  state.counters["every_core_cpu_s"] = perRound(many.cpuSeconds);
}
BENCHMARK(BM_StartUpOneThreadBesideEveryCore)
    ->ArgName("users")
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->UseManualTime();

// The same start-up work without the process: the interface loads the accounts and reruns
// every workspace.
void BM_StartUpInProcess(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  const StoredUsersFolder folder(users);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  {
    bench::SilencedStdout silenced;
    for (auto _ : state) {
      std::optional<VelmoraCoreInterface> interface;
      interface.emplace();
      benchmark::DoNotOptimize(&*interface);
      state.PauseTiming();
      interface.reset();
      state.ResumeTiming();
    }
  }
  std::filesystem::current_path(previous);
  state.counters["users"] = users;
}
BENCHMARK(BM_StartUpInProcess)->Apply(userCounts);

}  // namespace
}  // namespace velmora
