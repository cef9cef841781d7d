#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace velmora {

// Member names of the workspace archive.
inline constexpr std::string_view ARCHIVE_PRICE_CACHE_MEMBER = "user_context.csv";
inline constexpr std::string_view ARCHIVE_PROFILE_MEMBER = "user_context_meta.json";

// "usercontext_" + user + "_" + YYYYMMDD-HHMMSS of the local time + ".zip".
std::string downloadFileName(const std::string& userName, const std::tm& localTime);

// The archive of a workspace: its price cache bytes, then its profile bytes.
std::string buildWorkspaceArchive(const std::string& priceCache, const std::string& profile);

// Throws TextEncodingError when `text` starts with a UTF-16 or UTF-32 byte-order mark or is not
// valid UTF-8; `label` names the text in the message.
void checkUtf8Text(std::string_view text, std::string_view label);

// The whole file at `path` as checked UTF-8 text. Throws FileError or TextEncodingError.
std::string readUtf8File(const std::string& path, std::string_view label);

}  // namespace velmora
