// The price cache reader on arbitrary bytes, for every record kind: only CsvError escapes,
// a failed reader stays failed, every accepted text reads back the same after being written
// again with every field quoted, any field text written quoted reads back as itself, and the
// text given in pieces reads as it does whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common.h"
#include "platform/csv_reader.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using velmora::fuzz::check;

template <typename Record>
std::string quotedCsv(std::vector<Record>& records) {
  std::string text;
  for (Record& record : records) {
    bool first = true;
    for (const std::string* field : record.fields()) {
      text += first ? "\"" : ",\"";
      first = false;
      for (const char c : *field) {
        text += c;
        if (c == '"') {
          text += '"';
        }
      }
      text += '"';
    }
    text += '\n';
  }
  return text;
}

template <typename Record>
void readEveryRecord(std::string_view text) {
  velmora::CsvReader<Record> reader(text);
  std::vector<Record> records;
  Record record;
  try {
    while (reader.next(record)) {
      records.push_back(record);
    }
  } catch (const velmora::CsvError&) {
    check(!reader.next(record), "a failed reader delivered another record");
    return;
  }
  check(reader.rowsRead() == records.size(), "row count differs from records delivered");

  const std::string again = quotedCsv(records);
  check(velmora::readCsvRecords<Record>(again) == records, "quoted text reads back differently");
}

struct Reading {
  std::vector<velmora::PriceRow> records;
  std::string error;
  std::size_t rowsRead = 0;
};

// The text given to the reader `piece` bytes at a time, each time after what it left unread.
Reading readInPieces(std::string_view text, std::size_t piece) {
  Reading reading;
  velmora::CsvReader<velmora::PriceRow> reader{std::string_view()};
  std::string held;
  std::size_t offset = 0;
  velmora::PriceRow record;
  try {
    for (bool last = false; !last;) {
      held = held.substr(held.size() - reader.unreadBytes());
      held += text.substr(offset, piece);
      offset = std::min(offset + piece, text.size());
      last = offset == text.size();
      reader.resume(held, last);
      while (reader.next(record)) {
        reading.records.push_back(record);
      }
    }
  } catch (const velmora::CsvError& error) {
    reading.error = error.what();
  }
  reading.rowsRead = reader.rowsRead();
  return reading;
}

// However the text is cut into pieces, it reads as it does whole.
void readPiecesAsWhole(std::string_view text) {
  const Reading whole = readInPieces(text, text.size() + 1);
  for (const std::size_t piece : {std::size_t{1}, 1 + text.size() % 7, std::size_t{64}}) {
    const Reading pieces = readInPieces(text, piece);
    check(pieces.records == whole.records, "pieces read other records");
    check(pieces.error == whole.error, "pieces read another error");
    check(pieces.rowsRead == whole.rowsRead, "pieces counted other rows");
  }
}

// Records whose fields are the input's pieces between 0x1F bytes, in order.
template <typename Record>
std::vector<Record> recordsFromPieces(std::string_view text) {
  std::vector<Record> records;
  std::size_t column = Record::FIELD_COUNT;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\x1f', start), text.size());
    if (column == Record::FIELD_COUNT) {
      records.emplace_back();
      column = 0;
    }
    *records.back().fields()[column++] = std::string(text.substr(start, end - start));
    start = end + 1;
  }
  return records;
}

// Any field text, quoted, reads back as itself.
template <typename Record>
void writeAndReadBack(std::string_view text) {
  std::vector<Record> records = recordsFromPieces<Record>(text);
  check(velmora::readCsvRecords<Record>(quotedCsv(records)) == records,
        "quoted fields read back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velmora::fuzz::asText(data, size);
  readEveryRecord<velmora::PriceRow>(text);
  readEveryRecord<velmora::Price_csvReader>(text);
  readEveryRecord<velmora::Split_csvReader>(text);
  readEveryRecord<velmora::Dividend_csvReader>(text);
  readPiecesAsWhole(text);
  writeAndReadBack<velmora::PriceRow>(text);
  writeAndReadBack<velmora::Split_csvReader>(text);
  return 0;
}
