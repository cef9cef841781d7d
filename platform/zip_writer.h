#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// One member of a ZIP archive: its name and uncompressed bytes.
struct ZipMember {
  std::string name;
  std::string contents;
};

// Builds a whole ZIP archive in memory. Every member is deflated at zlib's default level and
// carries its CRC-32; versions are 20, flags, times, dates and attributes 0, and there are no
// extra fields or comments. Throws std::runtime_error when compression fails or a member or
// the archive outgrows the 32-bit sizes of the format.
std::string buildZipArchive(const std::vector<ZipMember>& members);

}  // namespace velmora
