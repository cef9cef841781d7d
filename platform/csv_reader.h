#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"

namespace velmora {

// A record that the CSV reader can fill: a fixed number of text fields.
template <typename Record>
concept CsvRecord = requires(Record record) {
  { Record::FIELD_COUNT } -> std::convertible_to<std::size_t>;
  record.fields();
};

// Reads comma-separated text with double-quote quoting and no header, one record per line.
// Every line must have as many columns as the first; extra columns are dropped and missing
// fields stay empty. Records come one at a time, so a caller has handled every earlier line
// when a later line fails.
template <CsvRecord Record>
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : m_text(text) {}

  // Goes on with text that comes in pieces: `text` is the unread rest of the previous text
  // followed by what came next, `last` whether the text ends there. Until it does, a record
  // that could still go on past the text is left unread, so that the records, their numbers
  // and the errors are those of the whole text read at once.
  void resume(std::string_view text, bool last) {
    m_text = text;
    m_pos = 0;
    m_last = last;
  }
  // Bytes at the end of the text not read yet.
  std::size_t unreadBytes() const { return m_text.size() - m_pos; }

  // Fills `record` with the next line; false when the text is exhausted, or when the rest may
  // go on in a piece still to come. Throws CsvError.
  bool next(Record& record);

  // Number of records delivered so far.
  std::size_t rowsRead() const { return m_row; }

 private:
  // Thrown inside next() when a record reached the end of a piece that is not the last.
  struct PieceEnd {};

  [[noreturn]] void fail(const std::string& message) {
    if (m_atEnd && !m_last) {
      throw PieceEnd{};  // the rest of the record may mend it
    }
    m_failed = true;
    throw CsvError(message);
  }
  bool readRecord(Record& record);
  [[noreturn]] void failLength(std::size_t length) {
    fail("Row " + std::to_string(m_row + 1) + "'s length " + std::to_string(length) +
         " does not match previous length of " + std::to_string(m_expectedColumns) + ".");
  }
  void readQuoted(std::string& out);
  void readUnquoted(std::string& out);

  std::string_view m_text;
  std::size_t m_pos = 0;
  std::size_t m_row = 0;
  std::size_t m_expectedColumns = 0;
  bool m_failed = false;
  bool m_last = true;
  // The record being read has looked at the end of the text.
  bool m_atEnd = false;
};

template <CsvRecord Record>
void CsvReader<Record>::readQuoted(std::string& out) {
  ++m_pos;  // opening quote
  for (;;) {
    const std::size_t quote = m_text.find('"', m_pos);
    if (quote == std::string_view::npos) {
      m_atEnd = true;
      fail("Data continues on future lines or trailing quote");
    }
    out.append(m_text.data() + m_pos, quote - m_pos);
    m_pos = quote + 1;
    if (m_pos < m_text.size() && m_text[m_pos] == '"') {
      out.push_back('"');
      ++m_pos;
      continue;
    }
    break;
  }
  if (m_pos < m_text.size()) {
    const char next = m_text[m_pos];
    if (next != ',' && next != '\n' && next != '\r') {
      fail("Content continues after end quote, or needs to be escaped.");
    }
  } else {
    m_atEnd = true;
  }
}

// The bytes that end an unquoted field, and the quote that may not stand in one.
inline constexpr std::array<bool, 256> CSV_UNQUOTED_STOPS = [] {
  std::array<bool, 256> stops{};
  for (const unsigned char c : {',', '\n', '\r', '"'}) {
    stops[c] = true;
  }
  return stops;
}();

template <CsvRecord Record>
void CsvReader<Record>::readUnquoted(std::string& out) {
  const char* const begin = m_text.data() + m_pos;
  const char* const end = m_text.data() + m_text.size();
  const char* p = begin;
  while (p != end && !CSV_UNQUOTED_STOPS[static_cast<unsigned char>(*p)]) {
    ++p;
  }
  if (p != end && *p == '"') {
    fail("Quote located in unquoted token");
  }
  m_atEnd = p == end;
  // `out` is empty: appending by count is cheaper than the general assign.
  out.append(begin, static_cast<std::size_t>(p - begin));
  m_pos += static_cast<std::size_t>(p - begin);
}

template <CsvRecord Record>
bool CsvReader<Record>::next(Record& record) {
  if (m_failed || m_pos >= m_text.size()) {
    return false;
  }
  const std::size_t start = m_pos;
  m_atEnd = false;
  try {
    if (readRecord(record)) {
      return true;
    }
  } catch (const PieceEnd&) {
  }
  m_pos = start;
  return false;
}

// Reads one record; false, with nothing counted, when it reached the end of a piece that is
// not the last.
template <CsvRecord Record>
bool CsvReader<Record>::readRecord(Record& record) {
  auto fields = record.fields();
  for (std::string* field : fields) {
    field->clear();
  }
  std::string dropped;
  std::size_t column = 0;
  for (;;) {
    if (m_row > 0 && column == m_expectedColumns) {
      failLength(m_expectedColumns + 1);
    }
    std::string& target = column < Record::FIELD_COUNT ? *fields[column] : dropped;
    if (m_pos < m_text.size() && m_text[m_pos] == '"') {
      readQuoted(target);
    } else {
      readUnquoted(target);
    }
    ++column;
    if (m_pos < m_text.size() && m_text[m_pos] == ',') {
      ++m_pos;
      continue;
    }
    break;  // line end or end of text
  }
  // A "\r" last in a piece may be the first half of "\r\n".
  m_atEnd = m_atEnd || (m_pos + 1 == m_text.size() && m_text[m_pos] == '\r');
  if (m_row > 0 && column != m_expectedColumns) {
    failLength(column);
  }
  if (m_atEnd && !m_last) {
    return false;
  }
  if (m_row == 0) {
    m_expectedColumns = column;
  }
  if (m_pos < m_text.size()) {
    if (m_text[m_pos] == '\r' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '\n') {
      m_pos += 2;
    } else {
      ++m_pos;
    }
  }
  ++m_row;
  return true;
}

// Reads every record of `text` into a list.
template <CsvRecord Record>
std::vector<Record> readCsvRecords(std::string_view text) {
  std::vector<Record> records;
  // One record per line at most, so that the list is not grown step by step.
  records.reserve(countNewlines(text) + 1);
  CsvReader<Record> reader(text);
  Record record;
  while (reader.next(record)) {
    records.push_back(record);
  }
  return records;
}

// Appends `text` as one column that reads back as itself: in double quotes, each inner one
// doubled, when it holds a separator, a double quote or a line end; as it stands otherwise.
inline void appendCsvField(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (const char c : text) {
    out.push_back(c);
    if (c == '"') {
      out.push_back('"');
    }
  }
  out.push_back('"');
}

}  // namespace velmora
