// Time of one registration: the account with its password hash, the "Core" workspace seeded
// with 500 synthetic days, its three backtests and the answer. Measured over loopback against
// the real server, in process through the interface, and step by step. Each run works in its
// own temporary folder, makes a bounded number of registrations and removes the folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/silenced_stdout.h"
#include "runtime/user_context.h"
#include "runtime/user_runtime.h"
#include "runtime/users.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "web/http/http_exchange.h"
#include "web/http/sessions.h"
#include "web/routes/core_interface.h"

namespace velmora {
namespace {

constexpr int REGISTRATIONS = 15;

std::filesystem::path makeTemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return pattern;
}

// Makes a temporary folder the working directory for the life of the object.
class TemporaryWorkingFolder {
 public:
  TemporaryWorkingFolder()
      : m_previous(std::filesystem::current_path()), m_folder(makeTemporaryFolder()) {
    std::filesystem::current_path(m_folder);
  }
  ~TemporaryWorkingFolder() {
    std::filesystem::current_path(m_previous);
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }

 private:
  std::filesystem::path m_previous;
  std::filesystem::path m_folder;
};

using velmora::bench::SilencedStdout;

std::string benchUserName(int index) {
  return "bench_user" + std::to_string(index);
}

void BM_RegisterOverHttp(benchmark::State& state) {
  const std::filesystem::path folder = makeTemporaryFolder();
  {
    std::optional<testing::ServerProcess> server;
    server.emplace(testing::ServerProcess::startBinary(VELMORA_APP_BINARY, {}, folder));
    if (!server->waitUntilServing()) {
      state.SkipWithError("the server did not start");
    } else {
      int index = 0;
      for (auto _ : state) {
        const std::string body = testing::formBody(
            {{"username", benchUserName(index++)}, {"password", "correct horse battery"}});
        const std::optional<testing::HttpReply> reply =
            testing::httpRequest("POST", "/app/register", testing::FORM_CONTENT_TYPE, body);
        if (!reply || reply->status != 200) {
          state.SkipWithError("a registration failed");
          break;
        }
      }
      server->stop();
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_RegisterOverHttp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(REGISTRATIONS)
    ->UseRealTime();

void BM_RegisterInProcess(benchmark::State& state) {
  TemporaryWorkingFolder folder;
  SilencedStdout silenced;
  VelmoraCoreInterface interface;
  SessionStore sessions;
  int index = 0;
  for (auto _ : state) {
    HttpExchange exchange(sessions, "POST", "/app/register", {}, "");
    interface.postRegister(benchUserName(index++), "correct horse battery", "", exchange.request(),
                           exchange.response());
    if (exchange.response().status() != 200) {
      state.SkipWithError("a registration failed");
      break;
    }
  }
}
BENCHMARK(BM_RegisterInProcess)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(REGISTRATIONS)
    ->UseRealTime();

// The steps of a registration one by one, to see where its time goes.
enum class Step { SaveAccount, CreateWorkspace, Seed, Rerun };

void BM_RegistrationStep(benchmark::State& state) {
  const Step step = static_cast<Step>(state.range(0));
  TemporaryWorkingFolder folder;
  SilencedStdout silenced;
  Users users(Users::defaultUserFile());
  int index = 0;
  for (auto _ : state) {
    const std::string user = benchUserName(index++);
    if (step == Step::SaveAccount) {
      users.Create(user, "", "correct horse battery");
      continue;
    }
    state.PauseTiming();
    UserRuntime runtime;
    state.ResumeTiming();
    if (step == Step::CreateWorkspace) {
      createContext(runtime, "Core", user);
      continue;
    }
    state.PauseTiming();
    createContext(runtime, "Core", user);
    UserContext& core = *activeContext(runtime);
    if (step == Step::Rerun) {
      seedContext(core);
    }
    state.ResumeTiming();
    if (step == Step::Seed) {
      seedContext(core);
    } else {
      rerunContext(core);
    }
  }
}
BENCHMARK(BM_RegistrationStep)
    ->ArgName("step")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(REGISTRATIONS)
    ->UseRealTime();

}  // namespace
}  // namespace velmora
