// The seed of a workspace: a synthetic market of 500 days written as its price cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "profile/synthetic_market.h"

namespace {

void FiveHundredDays(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const std::string path = pattern + "/ssot.csv";
  for (auto _ : state) {
    velmora::generateFantasyCSV(path, 500);
  }
  std::filesystem::remove_all(pattern);
}
BENCHMARK(FiveHundredDays)->Unit(benchmark::kMillisecond);

}  // namespace
