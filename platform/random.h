#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace velmora {

// The calling thread's default generator, seeded unpredictably on its first use.
std::mt19937& threadDefaultGenerator();

// A fresh generator for one call, seeded unpredictably.
std::mt19937 makeLocalGenerator();

// A weighted choice: the index of the chosen weight.
std::size_t weightedChoice(std::mt19937& generator, const std::vector<double>& weights);

// Test seam: makes this thread's series reproducible. Production code never calls it.
namespace random_testing {
// Reseeds the thread's default generator.
void seedThreadDefaultGenerator(std::uint32_t seed);
// Local generators of this thread are seeded seed, seed + 1, ...; nullopt restores the
// unpredictable seeding.
void seedLocalGenerators(std::optional<std::uint32_t> seed);
}  // namespace random_testing

}  // namespace velmora
