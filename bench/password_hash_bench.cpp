#include <benchmark/benchmark.h>

#include "runtime/password_hash.h"

namespace {

constexpr const char* PASSWORD = "correct horse battery staple";

// The cost of hashes written before the default became two passes over 19 MiB.
velmora::PasswordHashCost previousDefaultCost() {
  return {2, std::size_t{64} * 1024 * 1024};
}

// One registration hashes once.
void BM_HashPasswordDefault(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::hashPassword(PASSWORD, velmora::defaultPasswordHashCost()));
  }
}
BENCHMARK(BM_HashPasswordDefault)->Unit(benchmark::kMillisecond);

// One login verifies once; the goal is about 25 ms or less.
void BM_VerifyPasswordDefault(benchmark::State& state) {
  const std::string stored = velmora::hashPassword(PASSWORD, velmora::defaultPasswordHashCost());
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::verifyPassword(stored, PASSWORD));
  }
}
BENCHMARK(BM_VerifyPasswordDefault)->Unit(benchmark::kMillisecond);

// A login of an unknown user checks against a dummy hash of the default cost, so it should
// take as long as BM_VerifyPasswordDefault.
void BM_VerifyAgainstDummyHash(benchmark::State& state) {
  const std::string dummy = velmora::dummyPasswordHash(velmora::defaultPasswordHashCost());
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::verifyPassword(dummy, PASSWORD));
  }
}
BENCHMARK(BM_VerifyAgainstDummyHash)->Unit(benchmark::kMillisecond);

// Accounts stored with the previous default still verify, at the previous cost.
void BM_VerifyPasswordPreviousDefault(benchmark::State& state) {
  const std::string stored = velmora::hashPassword(PASSWORD, previousDefaultCost());
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::verifyPassword(stored, PASSWORD));
  }
}
BENCHMARK(BM_VerifyPasswordPreviousDefault)->Unit(benchmark::kMillisecond);

void BM_VerifyLegacyDigest(benchmark::State& state) {
  const std::string stored = velmora::legacyPasswordDigest("password");
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::verifyPassword(stored, "password"));
  }
}
BENCHMARK(BM_VerifyLegacyDigest);

}  // namespace
