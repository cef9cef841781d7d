#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Writes a made-up market as the whole price cache at `cachePath`: ten fixed tickers, each with
// a random daily price path over `n` (at least 1) consecutive calendar days from 2018-01-01.
// Creates the file's directory when missing. Throws FileError.
void generateFantasyCSV(const std::string& cachePath, std::int32_t n);

// The price cache text that generateFantasyCSV writes.
std::string fantasyCsvText(std::int32_t n);

}  // namespace velmora
