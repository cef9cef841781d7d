#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Writes `contents` as the whole file at `path`, first creating its directory with every
// missing parent. The file is replaced atomically: readers see the old content or the new.
// Throws FileError.
void writeWithDirs(const std::string& path, std::string_view contents);

// Replaces the whole file at `path` atomically; its directory must exist. Throws FileError.
void writeWholeFile(const std::string& path, std::string_view contents);

// The whole content of a file. Throws FileError.
std::string readWholeFile(const std::string& path);

bool fileExists(const std::string& path);

// The directory part of a path: everything before the last '/', or "." when there is none.
std::string directoryOf(const std::string& path);

}  // namespace velmora
