#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/common.h"
#include "platform/csv_reader.h"
#include "platform/errors.h"

namespace velmora::testing {

// What a price reader yielded: its rows, the message of the CsvError that stopped it (empty
// when none did) and the rows it counted.
struct CsvOutcome {
  std::vector<PriceRow> rows;
  std::string error;
  std::size_t rowsRead = 0;
};

// Reads every row off `reader`, a CsvReader or CsvFileReader of PriceRow.
template <typename Reader>
CsvOutcome readAll(Reader& reader) {
  CsvOutcome outcome;
  PriceRow row;
  try {
    while (reader.next(row)) {
      outcome.rows.push_back(row);
    }
  } catch (const CsvError& error) {
    outcome.error = error.what();
  }
  outcome.rowsRead = reader.rowsRead();
  return outcome;
}

inline CsvOutcome readPriceRows(const std::string& text) {
  CsvReader<PriceRow> reader(text);
  return readAll(reader);
}

// One price cache line of `symbol` on `date` with fixed figures.
inline std::string priceLine(const std::string& symbol, const std::string& date) {
  return symbol + "," + date + ",1,2,0.5,1.5,100,0,1,1,2,0.5,1.5,100";
}

}  // namespace velmora::testing
