/*
 * Helpers for moving a workspace in and out. One names the download file from the user and the
 * local time. Another packs the price cache and the profile into a two-member zip. The text checks
 * refuse UTF-16 and UTF-32 input by its byte-order mark before validating UTF-8, and readUtf8File
 * applies that check to a whole file.
 */
#include "web/routes/workspace_transfer.h"

#include <array>
#include <cstdio>
#include <vector>

#include "platform/common.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/zip_writer.h"

namespace velmora {
namespace {

struct ByteOrderMark {
  std::string_view bytes;
  std::string_view encoding;
};

// UTF-32 first: its little-endian mark begins with the UTF-16 one.
constexpr std::array<ByteOrderMark, 4> FOREIGN_MARKS = {{
    {std::string_view("\xFF\xFE\x00\x00", 4), "UTF-32"},
    {std::string_view("\x00\x00\xFE\xFF", 4), "UTF-32"},
    {std::string_view("\xFF\xFE", 2), "UTF-16"},
    {std::string_view("\xFE\xFF", 2), "UTF-16"},
}};

}  // namespace

std::string downloadFileName(const std::string& userName, const std::tm& localTime) {
  std::array<char, 64> stamp{};
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets. The 64-byte buffer leaves room
  // for fields wider than their two- or four-digit minimum.
  std::snprintf(stamp.data(), stamp.size(), "%04d%02d%02d-%02d%02d%02d", localTime.tm_year + 1900,
                localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                localTime.tm_sec);
  return "usercontext_" + userName + "_" + stamp.data() + ".zip";
}

std::string buildWorkspaceArchive(const std::string& priceCache, const std::string& profile) {
  return buildZipArchive({
      ZipMember{std::string(ARCHIVE_PRICE_CACHE_MEMBER), priceCache},
      ZipMember{std::string(ARCHIVE_PROFILE_MEMBER), profile},
  });
}

void checkUtf8Text(std::string_view text, std::string_view label) {
  // Byte-order marks are checked before UTF-8 validity, so the error names the encoding found
  // instead of only reporting invalid UTF-8.
  for (const ByteOrderMark& mark : FOREIGN_MARKS) {
    if (text.starts_with(mark.bytes)) {
      throw TextEncodingError(std::string(label) + " is " + std::string(mark.encoding) +
                              " text (byte-order mark found); UTF-8 is required.");
    }
  }
  if (!isValidUtf8(text)) {
    throw TextEncodingError(std::string(label) + " is not valid UTF-8 text.");
  }
}

std::string readUtf8File(const std::string& path, std::string_view label) {
  std::string text = readWholeFile(path);
  checkUtf8Text(text, label);
  return text;
}

}  // namespace velmora
