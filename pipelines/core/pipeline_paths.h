#pragma once

#include <string>
#include <string_view>

namespace velmora {

// A source's file for one symbol: ROOT + user + "/" + stage + "/" + source + "/" + symbol +
// extension, ROOT being "tests/data/" in test mode and ".cache/" otherwise; `stage` is
// "fetch" for raw files and "parse" for CSV files.
std::string pipelineFilePath(bool testMode, std::string_view user, std::string_view stage,
                             std::string_view source, std::string_view symbol,
                             std::string_view extension);

}  // namespace velmora
