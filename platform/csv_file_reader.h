#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/csv_reader.h"
#include "platform/files.h"
#include "platform/text.h"

namespace velmora {

// Bytes of a file that a CsvFileReader holds at a time, unless a record is longer.
inline constexpr std::size_t CSV_PIECE_BYTES = std::size_t{1} << 18;

// The records of a file, read as CsvReader reads the whole text, with readWholeFile's errors,
// through one buffer of about `pieceBytes` that is used again for each piece. The buffer grows
// only to hold a record longer than it.
template <CsvRecord Record>
class CsvFileReader {
 public:
  // Opens the file. Throws FileError.
  explicit CsvFileReader(const std::string& path, std::size_t pieceBytes = CSV_PIECE_BYTES)
      : m_file(path), m_buffer(std::max<std::size_t>(pieceBytes, 1)) {}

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
    std::memmove(m_buffer.data(), m_buffer.data() + m_held - unread, unread);
    if (unread == m_buffer.size()) {
      m_buffer.resize(m_buffer.size() * 2);
    }
    const std::size_t got =
        m_file.read(std::span<char>(m_buffer).subspan(unread, m_buffer.size() - unread));
    m_last = got == 0;
    m_held = unread + got;
    const std::string_view text(m_buffer.data(), m_held);
    if (m_pieces++ == 0) {
      m_expectedRecords = expectedFrom(text);
    }
    m_reader.resume(text, m_last);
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
  std::vector<char> m_buffer;
  std::size_t m_held = 0;
  std::size_t m_pieces = 0;
  std::size_t m_expectedRecords = 0;
  bool m_last = false;
  CsvReader<Record> m_reader{std::string_view()};
};

}  // namespace velmora
