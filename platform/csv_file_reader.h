#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/csv_reader.h"
#include "platform/files.h"
#include "platform/text.h"

namespace velmora {

// Bytes of a file that a CsvFileReader holds at a time, unless a record is longer.
inline constexpr std::size_t CSV_PIECE_BYTES = std::size_t{1} << 18;

// The records of a file, read as CsvReader reads the whole text, with readWholeFile's errors,
// through one buffer of about `pieceBytes` (less for a smaller file) that is used again for each
// piece. The buffer grows only to hold a record longer than it.
template <CsvRecord Record>
class CsvFileReader {
 public:
  // Opens the file. Throws FileError.
  explicit CsvFileReader(const std::string& path, std::size_t pieceBytes = CSV_PIECE_BYTES)
      : m_file(path),
        m_capacity(pieceRoom(m_file.openedSize(), pieceBytes)),
        m_buffer(std::make_unique_for_overwrite<char[]>(m_capacity)) {}

  // Fills `record` with the next line; false at the end of the file. Throws CsvError and
  // FileError.
  bool next(Record& record) {
    while (!m_reader.next(record)) {
      if (m_last) {
        return false;
      }
      readPiece();
    }
    return true;
  }

  // Number of records delivered so far.
  std::size_t rowsRead() const { return m_reader.rowsRead(); }

  // About as many records as the file holds, judged from the first piece: so many lines when
  // it held the whole file. Known once the first record was asked for.
  std::size_t expectedRecords() const { return m_expectedRecords; }

 private:
  void readPiece() {
    const std::size_t unread = m_reader.unreadBytes();
    if (unread == m_capacity) {
      // A record longer than the buffer: twice the room, the record kept at its start.
      auto larger = std::make_unique_for_overwrite<char[]>(m_capacity * 2);
      std::memcpy(larger.get(), m_buffer.get(), unread);
      m_buffer = std::move(larger);
      m_capacity *= 2;
    } else {
      std::memmove(m_buffer.get(), m_buffer.get() + m_held - unread, unread);
    }
    const std::size_t got =
        m_file.read(std::span<char>(m_buffer.get() + unread, m_capacity - unread));
    m_last = got == 0;
    m_held = unread + got;
    const std::string_view text(m_buffer.get(), m_held);
    if (m_pieces++ == 0) {
      m_expectedRecords = expectedFrom(text);
    }
    m_reader.resume(text, m_last);
  }

  // Room for `pieceBytes`, or for the whole file and one byte more when that is less: the
  // first read then takes the file and the second finds its end.
  static std::size_t pieceRoom(std::size_t fileSize, std::size_t pieceBytes) {
    const std::size_t room = std::max<std::size_t>(pieceBytes, 1);
    return fileSize > 0 && fileSize < room ? fileSize + 1 : room;
  }

  std::size_t expectedFrom(std::string_view first) const {
    const std::size_t lines = countNewlines(first);
    if (m_last || m_file.openedSize() <= first.size()) {
      return lines + 1;
    }
    // An eighth more, for lines shorter than those at the start.
    const double perByte = static_cast<double>(lines + 1) / static_cast<double>(first.size());
    return static_cast<std::size_t>(perByte * static_cast<double>(m_file.openedSize()) * 1.125) + 1;
  }

  FileReader m_file;
  std::size_t m_capacity;
  // Not cleared when made: only the bytes read are looked at.
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_held = 0;
  std::size_t m_pieces = 0;
  std::size_t m_expectedRecords = 0;
  bool m_last = false;
  CsvReader<Record> m_reader{std::string_view()};
};

}  // namespace velmora
