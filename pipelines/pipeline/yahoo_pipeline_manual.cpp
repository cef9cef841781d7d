/*
 * Reads one symbol's hand-placed price, split and dividend CSV files and renders them as a
 * per-symbol document and CSV text. fetch() only checks that the folder exists and clears
 * m_Operational when it does not, which makes parse() and process() return early. parse() loads
 * the three files once all of them are found, and process() sets the dates, marks the rows built
 * and writes csv(). Entries are made on request by forEachEntry, which checks years and finite
 * prices and fills a day without a close from the last close seen.
 */
#include "pipelines/pipeline/yahoo_pipeline_manual.h"

#include <filesystem>
#include <span>
#include <stdexcept>
#include <utility>

#include "pipelines/core/market_dates.h"
#include "pipelines/core/pipeline_log.h"
#include "pipelines/core/price_events.h"
#include "pipelines/core/price_numbers.h"
#include "platform/csv_reader.h"
#include "platform/files.h"
#include "platform/serializer.h"
#include "platform/text.h"

namespace velmora {

namespace {

// Relative, so it resolves against the process's working directory.
constexpr std::string_view FOLDER = "./.cache/fetch/yahoo_manual";
// The same cap as a download's body.
constexpr std::size_t MAX_FILE_BYTES = std::size_t{256} << 20;

std::string inFolder(const std::string& file) {
  return std::string(FOLDER) + "/" + file;
}

template <typename Record>
std::vector<Record> readRecordsFile(const std::string& file) {
  // Reads the whole file under the cap before parsing it as records of the given type.
  return readCsvRecords<Record>(readRegularFile(inFolder(file), MAX_FILE_BYTES));
}

// A list without its header row.
template <typename Record>
std::span<const Record> dataRows(const std::vector<Record>& rows) {
  // The first record is taken as the header and dropped; an empty list gives an empty span rather
  // than a subspan past its end.
  return rows.empty() ? std::span<const Record>() : std::span<const Record>(rows).subspan(1);
}

// The prices of a row with a close, and each dividend, must not read as non-finite numbers.
void checkFinitePrices(const std::string& symbol, const Price_csvReader& row) {
  const std::pair<const char*, const std::string*> prices[] = {{"open", &row.open},
                                                               {"high", &row.high},
                                                               {"low", &row.low},
                                                               {"close", &row.close},
                                                               {"adjclose", &row.adjclose}};
  for (const auto& [column, text] : prices) {
    checkFinitePrice(PriceCell{symbol, row.date, column}, *text, *text);
  }
}

void checkFiniteDividends(const std::string& symbol, std::span<const Dividend_csvReader> rows) {
  for (const Dividend_csvReader& row : rows) {
    checkFinitePrice(PriceCell{symbol, row.date, "dividend"}, row.amount, row.amount);
  }
}

// A row without a close takes the previous close for every price and a volume of 0.
Json entryOrPreviousClose(const Price_csvReader& row, const std::string& previousClose) {
  // The text null marks a missing close. After a close of 10.5, such a row gets 10.5 for all five
  // prices; before any close it gets 0.0.
  if (row.close != "null") {
    return priceEntry(row);
  }
  Json entry = Json::object();
  entry["date"] = row.date;
  for (const char* key : {"adjclose", "close", "high", "low", "open"}) {
    entry[key] = previousClose;
  }
  entry["volume"] = "0";
  return entry;
}

}  // namespace

YahooPipelineManual::YahooPipelineManual(std::string symbol_IN, std::string parsePath_IN,
                                         Logger_t logger_IN)
    : m_parsePath(std::move(parsePath_IN)), m_name(std::move(symbol_IN)), m_logState(logger_IN) {}

void YahooPipelineManual::fetch() {
  printWhenOn(m_logState,
              "Fetch is not implemented. Ssers need to manually download data for Yahoo Manual "
              "pipeline. ");
  std::error_code error;
  // The error_code overload does not throw; when the path cannot be checked it returns false,
  // which is treated as a missing folder.
  if (!std::filesystem::exists(std::string(FOLDER), error)) {
    printRedLine("[ERROR] Required directory '" + std::string(FOLDER) +
                 "' does not exist. Yahoo Manual will not be used as a pipeline. ");
    m_Operational = false;
    keepFirstFailure(m_failure, "fetch",
                     "Required directory '" + std::string(FOLDER) + "' does not exist");
  }
}

void YahooPipelineManual::parse() {
  printWhenOn(m_logState, "Parsing Yahoo Finance data...");
  // Does nothing when fetch switched the pipeline off, leaving all three lists empty.
  if (!m_Operational) {
    return;
  }
  for (const std::string& file :
       {m_name + ".csv", m_name + "_splits.csv", m_name + "_dividends.csv"}) {
    // All three files are checked before any is read, so a missing one throws without replacing
    // earlier data.
    if (fileExists(inFolder(file))) {
      continue;
    }
    printWhenOn(
        m_logState,
        "Yahoo finance data not found under manual folder:.cache/fetch/yahoo_manual/" + file);
    printRedLine("[ERROR] Required file '" + inFolder(file) + "' does not exist.",
                 LogStream::error);
    throw std::runtime_error("Missing required directory: " + inFolder(file));
  }
  // Clears an earlier build before the new rows arrive, so an old build does not stand for them.
  m_built = false;
  m_priceData = readRecordsFile<Price_csvReader>(m_name + ".csv");
  m_splitData = readRecordsFile<Split_csvReader>(m_name + "_splits.csv");
  m_dividendData = readRecordsFile<Dividend_csvReader>(m_name + "_dividends.csv");
}

std::string YahooPipelineManual::process() {
  printWhenOn(m_logState, "Processing Yahoo Finance data...");
  // A pipeline that is off returns an empty key and writes nothing.
  if (!m_Operational) {
    return "";
  }
  InternalCSV_To_InternalJSON();
  try {
    writeWithDirs(m_parsePath, csv());
  } catch (...) {
    // A failed render leaves the rows unbuilt, and no file is written.
    m_built = false;
    throw;
  }
  return withoutDoubleQuotes(m_name + m_beginDate + m_endDate);
}

void YahooPipelineManual::InternalCSV_To_InternalJSON() {
  // Stays false until the end, so a throw from the empty check or from a date leaves the rows
  // unbuilt.
  m_built = false;
  m_processedJson = Json::object();
  m_processedJson["name"] = m_name;
  m_processedJson["prices"] = "";
  const std::span<const Price_csvReader> rows = dataRows(m_priceData);
  // Without data rows "prices" is still a string, and this read fails.
  if (rows.empty()) {
    static_cast<void>(jsonArray(m_processedJson["prices"]));
  }
  // Reached only with at least one data row, so front and back are the first and last rows in file
  // order.
  m_beginDate = toJsonText(Json(rows.front().date));
  m_endDate = toJsonText(Json(rows.back().date));
  // The temporary object served only the empty check; the document is made from the rows when it
  // is asked for.
  m_processedJson = Json();
  m_built = true;
}

void YahooPipelineManual::forEachEntry(const EntryVisitor& take) const {
  const std::span<const Price_csvReader> rows = dataRows(m_priceData);
  // Rows are asked for in order, so the previous close is carried along.
  std::string previousClose = "0.0";
  // previousClose is captured by reference and advanced only by rows with a close, whose prices
  // are checked for finiteness; a row without a close has only its year checked.
  const auto priceEntryAt = [&](std::size_t i) {
    const Price_csvReader& row = rows[i];
    checkMarketYear(row.date, row.date);
    Json entry = entryOrPreviousClose(row, previousClose);
    if (row.close != "null") {
      checkFinitePrices(m_name, row);
      previousClose = row.close;
    }
    return entry;
  };
  // All dividends are checked before the first entry is handed out, so one non-finite amount fails
  // the whole render.
  checkFiniteDividends(m_name, dataRows(m_dividendData));
  forEachWithDividendsAndSplits(rows.size(), priceEntryAt, dataRows(m_dividendData),
                                dataRows(m_splitData),
                                SplitSource{inFolder(m_name + "_splits.csv"), 2}, take);
}

PipelineDocument YahooPipelineManual::document() const {
  return {m_built, m_processedJson, m_name,
          [this](const EntryVisitor& take) { forEachEntry(take); }};
}

}  // namespace velmora
