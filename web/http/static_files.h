#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "web/http/router.h"

namespace velmora {

// The regular file under `root` that a request path names, after its percent-escapes are
// decoded. None for a malformed escape, a NUL byte, a ".." segment, a path that leads out of
// `root` (through links too) and a path with no regular file behind it.
std::optional<std::filesystem::path> staticFilePath(const std::filesystem::path& root,
                                                    std::string_view requestPath);

// The Content-Type for a file, from its extension.
std::string contentTypeForFile(const std::filesystem::path& file);

// Serves the file a GET path names under `root`; writes nothing when there is none.
RouteHandler staticFileHandler(std::filesystem::path root);

// Answers `status` with the fixed `location`, unchanged.
RouteHandler fixedRedirect(int status, std::string location);

}  // namespace velmora
