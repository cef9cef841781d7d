#include <benchmark/benchmark.h>

#include "runtime/password_hash.h"

namespace {

// One registration hashes once; it has to stay well under 300 ms.
void BM_HashPasswordInteractive(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::hashPassword("correct horse battery staple",
                                                   velmora::interactivePasswordHashCost()));
  }
}
BENCHMARK(BM_HashPasswordInteractive)->Unit(benchmark::kMillisecond);

// One login verifies once.
void BM_VerifyPasswordInteractive(benchmark::State& state) {
  const std::string stored =
      velmora::hashPassword("correct horse battery staple", velmora::interactivePasswordHashCost());
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::verifyPassword(stored, "correct horse battery staple"));
  }
}
BENCHMARK(BM_VerifyPasswordInteractive)->Unit(benchmark::kMillisecond);

void BM_VerifyLegacyDigest(benchmark::State& state) {
  const std::string stored = velmora::legacyPasswordDigest("password");
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::verifyPassword(stored, "password"));
  }
}
BENCHMARK(BM_VerifyLegacyDigest);

}  // namespace
