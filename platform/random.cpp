/*
 * Hands out Mersenne Twister generators seeded from libsodium's random bytes, or from
 * std::random_device when sodium_init fails. Each thread has one default generator, built on its
 * first use. Local generators are built fresh on each call. Once a test sets a local seed, this
 * thread's local generators take that seed, then the next one, and so on, so the series repeats.
 */
#include "platform/random.h"

#include <sodium.h>

namespace velmora {

namespace {

std::uint32_t unpredictableSeed() {
  if (sodium_init() < 0) {
    std::random_device device;
    return device();
  }
  return randombytes_random();
}

thread_local std::optional<std::uint32_t> t_localSeed;

}  // namespace

std::mt19937& threadDefaultGenerator() {
  thread_local std::mt19937 generator(unpredictableSeed());
  return generator;
}

std::mt19937 makeLocalGenerator() {
  if (t_localSeed) {
    return std::mt19937((*t_localSeed)++);
  }
  return std::mt19937(unpredictableSeed());
}

std::size_t weightedChoice(std::mt19937& generator, const std::vector<double>& weights) {
  double total = 0.0;
  for (const double weight : weights) {
    total += weight;
  }
  const double point = std::uniform_real_distribution<double>(0.0, total)(generator);
  double cumulative = 0.0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    cumulative += weights[i];
    if (point < cumulative) {
      return i;
    }
  }
  // Reached when rounding leaves the drawn point at or past the final sum. An empty list gives 0.
  return weights.empty() ? 0 : weights.size() - 1;
}

namespace random_testing {

void seedThreadDefaultGenerator(std::uint32_t seed) {
  threadDefaultGenerator().seed(seed);
}

void seedLocalGenerators(std::optional<std::uint32_t> seed) {
  t_localSeed = seed;
}

}  // namespace random_testing

}  // namespace velmora
