/*
 * Tests buildZipArchive, which turns name and content pairs into the bytes of a ZIP file. One test
 * reads header fields at their fixed offsets. The others write the archive with writeWithDirs and
 * let the system unzip tool extract and test it.
 */
#include "platform/zip_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

// ZIP numbers are little-endian. The loop takes the highest-addressed byte first and shifts it up,
// so bytes 50 4B 03 04 read as 0x04034b50.
std::uint32_t read32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

std::uint16_t read16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

TEST(ZipWriter, LocalHeaderCarriesTheFixedFields) {
  const std::string archive = buildZipArchive({{"a.txt", "hello hello hello"}});
  // This is the local file header signature. The fields after it sit at the offsets the ZIP format
  // fixes, with the name starting at byte 30.
  EXPECT_EQ(read32(archive, 0), 0x04034b50u);
  EXPECT_EQ(read16(archive, 4), 20);   // version needed
  EXPECT_EQ(read16(archive, 6), 0);    // flags
  EXPECT_EQ(read16(archive, 8), 8);    // deflate
  EXPECT_EQ(read32(archive, 10), 0u);  // time and date
  EXPECT_EQ(read32(archive, 14),
            0xE5F98880u);               // CRC-32 of the text, from an independent implementation
  EXPECT_EQ(read32(archive, 22), 17u);  // uncompressed size
  EXPECT_EQ(read16(archive, 26), 5);    // name length
  EXPECT_EQ(read16(archive, 28), 0);    // no extra field
  EXPECT_EQ(archive.substr(30, 5), "a.txt");
  // End of central directory: two entries would say 2; here one, no comment.
  const std::size_t end = archive.size() - 22;
  // The end record is 22 bytes long when it has no comment, so it starts 22 bytes before the end.
  // Byte 10 of it holds the total entry count and byte 20 the comment length.
  EXPECT_EQ(read32(archive, end), 0x06054b50u);
  EXPECT_EQ(read16(archive, end + 10), 1);
  EXPECT_EQ(read16(archive, end + 20), 0);
}

class ZipWriterUnpacked : public testing::TempDirTest {};

TEST_F(ZipWriterUnpacked, AnIndependentToolUnpacksTheExactBytes) {
  std::string csv;
  for (int i = 0; i < 2000; ++i) {
    csv += "FMI,2018-01-01,4000.0000,4001.0000,3999.0000,4000.5000," + std::to_string(i) + "\n";
  }
  const std::string json = "{\n  \"a\": \"\xc3\xa9\"\n}";
  writeWithDirs("archive.zip",
                buildZipArchive({{"user_context.csv", csv}, {"user_context_meta.json", json}}));
  ASSERT_EQ(std::system("unzip -qq archive.zip -d out"), 0);
  EXPECT_EQ(readWholeFile("out/user_context.csv"), csv);
  EXPECT_EQ(readWholeFile("out/user_context_meta.json"), json);
  // -tqq checks each member's stored CRC against its unpacked bytes, so a wrong checksum fails
  // here even when the extracted text matches.
  ASSERT_EQ(std::system("unzip -tqq archive.zip > /dev/null"), 0);
}

TEST_F(ZipWriterUnpacked, EmptyMemberIsStoredAsAnEmptyDeflateStream) {
  writeWithDirs("empty.zip", buildZipArchive({{"empty.txt", ""}}));
  ASSERT_EQ(std::system("unzip -qq empty.zip -d out"), 0);
  EXPECT_EQ(readWholeFile("out/empty.txt"), "");
}

}  // namespace
}  // namespace velmora
