// Start-up with many stored users, each with one seeded workspace (500 synthetic days, the
// default profile): the real server from launch until it answers its readiness probe, with
// the CPU time, page faults and resident memory it took by then, and the interface's
// construction in process. The users are made once per run in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process_figures.h"
#include "bench/silenced_stdout.h"
#include "platform/files.h"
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
