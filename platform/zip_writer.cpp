/*
 * Builds a ZIP archive in one string, in two passes. The first pass raw-deflates and checksums
 * each member and writes its local header, name and data; its CRC, sizes and start offset are kept
 * in a MemberRecord. The second pass replays the records as central directory entries. An end
 * record then gives the entry count and the directory's size and offset. putCommonFields writes
 * the run of fields both headers share, so the two always agree.
 */
#include "platform/zip_writer.h"

#include <zlib.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace velmora {

namespace {

constexpr std::uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr std::uint32_t END_OF_CENTRAL_DIRECTORY_SIGNATURE = 0x06054b50;
constexpr std::uint16_t VERSION = 20;
constexpr std::uint16_t DEFLATE = 8;

// ZIP fields are little-endian, so 0x1234 goes out as 0x34 then 0x12.
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

// The format's sizes and offsets are 32-bit, so a larger value throws rather than wrapping.
std::uint32_t checkedSize(std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    throw std::runtime_error("ZIP archive member too large");
  }
  return static_cast<std::uint32_t>(size);
}

std::string deflateRaw(std::string_view input) {
  z_stream stream{};
  // A negative window size asks zlib for raw deflate data without its own header and trailer,
  // which is what a ZIP member holds.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("ZIP archive: deflate initialisation failed");
  }
  // deflateBound leaves room for the whole output, so a single deflate call with Z_FINISH is
  // expected to complete; any result other than Z_STREAM_END throws.
  std::string output(deflateBound(&stream, static_cast<uLong>(input.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  const int result = deflate(&stream, Z_FINISH);
  const std::size_t produced = stream.total_out;
  // The stream is ended before the result is checked, so it is released on both the success and
  // the failure path.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    throw std::runtime_error("ZIP archive: deflate failed");
  }
  output.resize(produced);
  return output;
}

struct MemberRecord {
  std::uint32_t crc;
  std::uint32_t compressedSize;
  std::uint32_t size;
  std::uint32_t offset;
};

// The fields shared by the local and the central header, from "version needed" on.
void putCommonFields(std::string& out, const MemberRecord& record, std::uint16_t nameLength) {
  put16(out, VERSION);  // version needed to extract
  put16(out, 0);        // general purpose flags
  put16(out, DEFLATE);  // compression method
  put16(out, 0);        // modification time
  put16(out, 0);        // modification date
  put32(out, record.crc);
  put32(out, record.compressedSize);
  put32(out, record.size);
  put16(out, nameLength);
  put16(out, 0);  // extra field length
}

}  // namespace

std::string buildZipArchive(const std::vector<ZipMember>& members) {
  std::string archive;
  std::vector<MemberRecord> records;
  records.reserve(members.size());
  for (const ZipMember& member : members) {
    const std::string compressed = deflateRaw(member.contents);
    // The offset is the archive's size before this member's local header is written, that is,
    // where the header starts; the central entry points back to it.
    const MemberRecord record{
        static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(member.contents.data()),
                                         static_cast<uInt>(member.contents.size()))),
        checkedSize(compressed.size()), checkedSize(member.contents.size()),
        checkedSize(archive.size())};
    const auto nameLength = static_cast<std::uint16_t>(member.name.size());
    put32(archive, LOCAL_HEADER_SIGNATURE);
    putCommonFields(archive, record, nameLength);
    archive += member.name;
    archive += compressed;
    records.push_back(record);
  }
  // The central directory starts right after the last member's data.
  const std::uint32_t directoryOffset = checkedSize(archive.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto nameLength = static_cast<std::uint16_t>(members[i].name.size());
    put32(archive, CENTRAL_HEADER_SIGNATURE);
    put16(archive, VERSION);  // version made by
    putCommonFields(archive, records[i], nameLength);
    put16(archive, 0);  // file comment length
    put16(archive, 0);  // disk number start
    put16(archive, 0);  // internal attributes
    put32(archive, 0);  // external attributes
    put32(archive, records[i].offset);
    archive += members[i].name;
  }
  // The difference is exactly the bytes written by the second loop.
  const std::uint32_t directorySize = checkedSize(archive.size()) - directoryOffset;
  put32(archive, END_OF_CENTRAL_DIRECTORY_SIGNATURE);
  put16(archive, 0);  // this disk
  put16(archive, 0);  // disk with the central directory
  // On a single disk, the entries on this disk and the entries in total are the same count.
  put16(archive, static_cast<std::uint16_t>(members.size()));
  put16(archive, static_cast<std::uint16_t>(members.size()));
  put32(archive, directorySize);
  put32(archive, directoryOffset);
  put16(archive, 0);  // comment length
  return archive;
}

}  // namespace velmora
