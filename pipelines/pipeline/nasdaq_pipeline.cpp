/*
 * Downloads a symbol's daily history from the Nasdaq quote service and turns it into price rows.
 * The constructor builds the request URL and the raw and CSV paths. fetch writes the response to
 * the raw file, parse streams that file's rows into m_priceData, and process marks them built,
 * writes the CSV and returns a key of name and date range. Failures in fetch and parse are
 * recorded in m_failure through keepFirstFailure instead of being thrown. The built document is
 * made from m_priceData on demand through forEachEntry.
 */
#include "pipelines/pipeline/nasdaq_pipeline.h"

#include <exception>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

#include "pipelines/core/download_steps.h"
#include "pipelines/core/http_get.h"
#include "pipelines/core/indented_json.h"
#include "pipelines/core/json_outline.h"
#include "pipelines/core/market_dates.h"
#include "pipelines/core/pipeline_log.h"
#include "pipelines/core/pipeline_paths.h"
#include "pipelines/core/price_events.h"
#include "pipelines/core/price_numbers.h"
#include "platform/files.h"
#include "platform/serializer.h"
#include "platform/text.h"

namespace velmora {

namespace {

// A browser-style user agent, sent with the request that fetch makes.
constexpr const char* USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/91.0.4472.124 Safari/537.36";

// "$1,000.00" as "1000.00": every leading and trailing "$", then every ",", removed.
std::string withoutDollarSigns(std::string text) {
  // Example: "$1,234.50" gives "1234.50", and text made only of "$" gives empty text. A "$" inside
  // the number is kept.
  const std::size_t first = text.find_first_not_of('$');
  text = first == std::string::npos ? std::string() : text.substr(first);
  const std::size_t last = text.find_last_not_of('$');
  text.erase(last == std::string::npos ? 0 : last + 1);
  std::erase(text, ',');
  return text;
}

// "01/02/2024" as "2024-01-02": the parts are kept as they stand. A year outside the market's
// years fails.
std::string rebuildDate(const std::string& text) {
  const std::vector<std::string> parts = split(text, '/');
  if (parts.size() < 3) {
    throw std::runtime_error("Date without month, day and year: " + text);
  }
  // Month and day are kept as written, so "1/2/2024" becomes "2024-1-2". Any parts after the third
  // are ignored.
  std::string date = parts[2] + "-" + parts[0] + "-" + parts[1];
  checkMarketYear(date, text);
  return date;
}

// A price of the row as text with six significant digits; one that is not finite fails.
std::string dollarPrice(const Json& row, const char* column, const std::string& symbol,
                        const std::string& date) {
  const std::string& written = jsonText(jsonMember(row, column));
  const std::string number = withoutDollarSigns(written);
  // This check runs before parseDouble, so a non-finite price fails with the symbol, day and
  // column in the message.
  checkFinitePrice(PriceCell{symbol, date, column}, number, written);
  return formatNumber(parseDouble(number));
}

Price_csvReader priceRow(const Json& row, const std::string& symbol) {
  Price_csvReader price;
  price.date = rebuildDate(jsonText(jsonMember(row, "date")));
  price.open = dollarPrice(row, "open", symbol, price.date);
  price.high = dollarPrice(row, "high", symbol, price.date);
  price.low = dollarPrice(row, "low", symbol, price.date);
  price.close = dollarPrice(row, "close", symbol, price.date);
  // The service gives no adjusted close. forEachEntry puts the close in its place when the entries
  // are made.
  price.adjclose = "nan";
  std::string volume = jsonText(jsonMember(row, "volume"));
  // With the commas removed, "1,234,567" reads as 1234567 and is written back as plain digits.
  std::erase(volume, ',');
  price.volume = std::to_string(parseInt64(volume));
  return price;
}

// The parts of the service's document that parse() reads; the rows are taken one at a time.
const JsonOutline& historyOutline() {
  // The outline is built once and then shared. Naming a key with operator[] is enough to make it a
  // member the outline reads. "rows" is marked streamed, so each row is handed to the caller's
  // callback as it is read.
  static const JsonOutline OUTLINE = [] {
    auto row = std::make_shared<JsonOutline>();
    for (const char* key : {"date", "open", "high", "low", "close", "volume"}) {
      row->members[key];
    }
    JsonOutline tradesTable;
    tradesTable.members["rows"].streamed = row;
    JsonOutline data;
    data.members["symbol"];
    data.members["tradesTable"] = tradesTable;
    JsonOutline document;
    document.members["data"] = data;
    return document;
  }();
  return OUTLINE;
}

}  // namespace

NasdaqPipeline::NasdaqPipeline(const std::string& name_IN, const std::string& username_IN,
                               Date beginDate_IN, Date endDate_IN, bool testMode_IN,
                               Logger_t logger_IN, const PipelineSettings& settings_IN)
    : m_settings(settings_IN) {
  LoadAssetMap();
  const auto entry = assetMap.find(name_IN);
  // Names not in the asset map are sent as they stand, with the "stocks" class. For example,
  // "BRK-B" is sent as "BRK.B".
  const auto [serviceSymbol, assetClass] =
      entry == assetMap.end() ? std::pair<std::string, std::string>(name_IN, "stocks")
                              : entry->second;
  m_name = name_IN;
  m_endpoint = m_settings.nasdaqBase + "/api/quote/" + percentEncoded(serviceSymbol) +
               "/historical?assetclass=" + assetClass + "&fromdate=" + toIsoString(beginDate_IN) +
               "&limit=10000&todate=" + toIsoString(endDate_IN);
  printWhenOn(logger_IN, m_endpoint);
  m_parsePath =
      pipelineFilePath(testMode_IN, username_IN, "parse", m_pipelineName, name_IN, ".csv");
  m_outputPath =
      pipelineFilePath(testMode_IN, username_IN, "fetch", m_pipelineName, name_IN, ".json");
  m_logState = logger_IN;
}

void NasdaqPipeline::LoadAssetMap() {
  assetMap["AMZN"] = {"AMZN", "stocks"};
  assetMap["BRK-A"] = {"BRK.A", "stocks"};
  assetMap["BRK-B"] = {"BRK.B", "stocks"};
  assetMap["SPY"] = {"SPY", "etf"};
  assetMap["TLT"] = {"TLT", "etf"};
}

void NasdaqPipeline::fetch() {
  printWhenOn(m_logState, "Fetching data from Nasdaq...");
  removeEarlierRawFile(m_outputPath, m_failure);
  HttpGetRequest request = downloadRequest(m_endpoint, m_settings);
  request.userAgent = USER_AGENT;
  request.headers = {"Accept: application/json, text/javascript, */*; q=0.01",
                     "Referer: " + m_settings.nasdaqReferer, "Connection: keep-alive"};
  // Each chunk of the body is appended to m_data as it arrives.
  const HttpGetOutcome outcome = httpGet(request, [this](std::string_view chunk) {
    m_data.append(chunk);
    printWhenOn(m_logState, "Response received.");
  });
  if (outcome.failure) {
    printLine("Request failed: " + *outcome.failure);
    keepFirstFailure(m_failure, "fetch", "Request failed: " + *outcome.failure);
  } else if (const std::optional<std::string> status = statusFailure(outcome)) {
    keepFirstFailure(m_failure, "fetch", *status);
  }
  // The body is written even after a failed request or a bad status. A write failure is recorded
  // rather than thrown.
  try {
    writeWithDirs(m_outputPath, indentedJsonText(m_data));
  } catch (const std::exception& error) {
    printLine(std::string("Failed to write to file: ") + error.what());
    keepFirstFailure(m_failure, "fetch", std::string("Failed to write to file: ") + error.what());
  }
}

void NasdaqPipeline::parse() {
  printWhenOn(m_logState, "Parsing Nasdaq data...");
  try {
    // The rows are read as the file goes by; the first row that does not read stops them, and
    // they count only once the whole text has read as the document.
    std::vector<Price_csvReader> rows;
    std::exception_ptr rowFailure;
    StreamedElements elements;
    // If a rows array starts again, the earlier rows and any earlier row failure are dropped, so
    // only the last array's rows count.
    elements.arrayStarts = [&] {
      rows.clear();
      rowFailure = nullptr;
    };
    elements.take = [&](const Json& row) {
      // After the first bad row, the remaining rows are skipped. The error is kept and rethrown
      // only once the whole document has read, so a malformed document reports its own error
      // first.
      if (rowFailure) {
        return;
      }
      try {
        rows.push_back(priceRow(row, m_name));
      } catch (...) {
        rowFailure = std::current_exception();
      }
    };
    const Json document =
        readJsonOutlineOfFile(m_outputPath, MAX_RAW_FILE_BYTES, historyOutline(), elements);
    printWhenOn(m_logState, "Parsed JSON.");
    const Json& data = jsonMember(document, "data");
    const std::string symbol = jsonText(jsonMember(data, "symbol"));
    // This throws unless "rows" under "tradesTable" is an array; the value itself is not needed.
    static_cast<void>(jsonArray(jsonMember(jsonMember(data, "tradesTable"), "rows")));
    // Rows are added to any already held. Rows read before the first bad row are kept even when
    // that row's error is rethrown below.
    if (m_priceData.empty()) {
      m_priceData = std::move(rows);
    } else {
      m_priceData.insert(m_priceData.end(), std::make_move_iterator(rows.begin()),
                         std::make_move_iterator(rows.end()));
    }
    if (rowFailure) {
      std::rethrow_exception(rowFailure);
    }
    printWhenOn(m_logState, "Trade data parsing complete for symbol: " + symbol);
  } catch (const std::exception& error) {
    printWhenOn(m_logState, std::string("Error reading or parsing JSON: ") + error.what());
    keepFirstFailure(m_failure, "parse",
                     std::string("Error reading or parsing JSON: ") + error.what());
  }
}

std::string NasdaqPipeline::process() {
  printWhenOn(m_logState, "Processing Nasdaq data...");
  // With no rows, nothing is built or written and the key is empty.
  if (m_priceData.empty()) {
    return "";
  }
  InternalCSV_To_InternalJSON();
  writeWithDirs(m_parsePath, csv());
  // The double quotes that toJsonText put round the dates are removed from the joined key.
  return withoutDoubleQuotes(m_name + m_beginDate + m_endDate);
}

void NasdaqPipeline::InternalCSV_To_InternalJSON() {
  if (m_priceData.empty()) {
    throw std::logic_error("No rows to build the Nasdaq document from");
  }
  m_beginDate = toJsonText(Json(m_priceData.front().date));
  m_endDate = toJsonText(Json(m_priceData.back().date));
  // From here on, json() and csv() use the entries rather than m_processedJson, which is left
  // empty.
  m_processedJson = Json();
  // This fixes the row count, so rows added to m_priceData later are not shown until the build
  // runs again.
  m_builtRows = m_priceData.size();
}

void NasdaqPipeline::forEachEntry(const EntryVisitor& take) const {
  for (std::size_t i = 0; i < m_builtRows.value_or(0); ++i) {
    const Price_csvReader& row = m_priceData[i];
    Json entry = priceEntry(row);
    // The close stands in for the adjusted close that the service does not give.
    entry["adjclose"] = row.close;
    take(entry);
  }
}

PipelineDocument NasdaqPipeline::document() const {
  // The visitor captures `this`, and the document refers to m_processedJson and m_name, so it must
  // not outlive the pipeline.
  return {m_builtRows.has_value(), m_processedJson, m_name,
          [this](const EntryVisitor& take) { forEachEntry(take); }};
}

}  // namespace velmora
