#include "pipelines/pipeline/nasdaq_pipeline.h"

#include <exception>

#include "pipelines/core/http_get.h"
#include "pipelines/core/market_dates.h"
#include "pipelines/core/pipeline_paths.h"
#include "pipelines/core/price_events.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/serializer.h"
#include "platform/text.h"

namespace velmora {

namespace {

constexpr const char* USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/91.0.4472.124 Safari/537.36";

// "$1,000.00" as 1000: every leading and trailing "$", then every ",", removed.
double readDollars(std::string text) {
  const std::size_t first = text.find_first_not_of('$');
  text = first == std::string::npos ? std::string() : text.substr(first);
  const std::size_t last = text.find_last_not_of('$');
  text.erase(last == std::string::npos ? 0 : last + 1);
  std::erase(text, ',');
  return parseDouble(text);
}

// "01/02/2024" as "2024-01-02": the parts are kept as they stand. A year outside the market's
// years fails.
std::string rebuildDate(const std::string& text) {
  const std::vector<std::string> parts = split(text, '/');
  if (parts.size() < 3) {
    throw std::runtime_error("Date without month, day and year: " + text);
  }
  std::string date = parts[2] + "-" + parts[0] + "-" + parts[1];
  checkMarketYear(date, text);
  return date;
}

Price_csvReader priceRow(const Json& row) {
  Price_csvReader price;
  price.date = rebuildDate(jsonText(jsonMember(row, "date")));
  price.open = formatNumber(readDollars(jsonText(jsonMember(row, "open"))));
  price.high = formatNumber(readDollars(jsonText(jsonMember(row, "high"))));
  price.low = formatNumber(readDollars(jsonText(jsonMember(row, "low"))));
  price.close = formatNumber(readDollars(jsonText(jsonMember(row, "close"))));
  price.adjclose = "nan";
  std::string volume = jsonText(jsonMember(row, "volume"));
  std::erase(volume, ',');
  price.volume = std::to_string(parseInt64(volume));
  return price;
}

}  // namespace

NasdaqPipeline::NasdaqPipeline(const std::string& name_IN, const std::string& username_IN,
                               Date beginDate_IN, Date endDate_IN, bool testMode_IN,
                               Logger_t logger_IN, const PipelineSettings& settings_IN)
    : m_settings(settings_IN) {
  LoadAssetMap();
  const auto entry = assetMap.find(name_IN);
  const auto [serviceSymbol, assetClass] =
      entry == assetMap.end() ? std::pair<std::string, std::string>(name_IN, "stocks")
                              : entry->second;
  m_name = name_IN;
  m_endpoint = m_settings.nasdaqBase + "/api/quote/" + percentEncoded(serviceSymbol) +
               "/historical?assetclass=" + assetClass + "&fromdate=" + toIsoString(beginDate_IN) +
               "&limit=10000&todate=" + toIsoString(endDate_IN);
  if (logger_IN == Logger_t::on) {
    logLine(m_endpoint);
  }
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

void NasdaqPipeline::log(const std::string& line) const {
  if (m_logState == Logger_t::on) {
    logLine(line);
  }
}

void NasdaqPipeline::fail(const char* stage, std::string reason) {
  if (!m_failure) {
    m_failure = StageFailure{stage, std::move(reason)};
  }
}

void NasdaqPipeline::fetch() {
  log("Fetching data from Nasdaq...");
  // The raw file of an earlier run must not stand in for this one's.
  try {
    removeFileIfPresent(m_outputPath);
  } catch (const FileError& error) {
    fail("fetch", error.what());
  }
  HttpGetRequest request;
  request.url = m_endpoint;
  request.userAgent = USER_AGENT;
  request.headers = {"Accept: application/json, text/javascript, */*; q=0.01",
                     "Referer: " + m_settings.nasdaqReferer, "Connection: keep-alive"};
  request.lowSpeedLimit = m_settings.lowSpeedLimit;
  request.lowSpeedTime = m_settings.lowSpeedTime;
  const HttpGetOutcome outcome = httpGet(request, [this](std::string_view chunk) {
    m_data.append(chunk);
    log("Response received.");
  });
  if (outcome.failure) {
    logLine("Request failed: " + *outcome.failure);
    fail("fetch", "Request failed: " + *outcome.failure);
  } else if (const std::optional<std::string> status = statusFailure(outcome)) {
    fail("fetch", *status);
  }
  try {
    m_parsedJson = parseJson(m_data);
    writeWithDirs(m_outputPath, m_parsedJson.dump(4));
  } catch (const std::exception& error) {
    logLine(std::string("Failed to write to file: ") + error.what());
    fail("fetch", std::string("Failed to write to file: ") + error.what());
  }
}

void NasdaqPipeline::parse() {
  log("Parsing Nasdaq data...");
  try {
    m_parsedJson = parseJson(readRegularFile(m_outputPath, MAX_RAW_FILE_BYTES));
    log("Parsed JSON.");
    const Json& data = jsonMember(m_parsedJson, "data");
    const std::string symbol = jsonText(jsonMember(data, "symbol"));
    for (const Json& row : jsonArray(jsonMember(jsonMember(data, "tradesTable"), "rows"))) {
      m_priceData.push_back(priceRow(row));
    }
    log("Trade data parsing complete for symbol: " + symbol);
  } catch (const std::exception& error) {
    log(std::string("Error reading or parsing JSON: ") + error.what());
    fail("parse", std::string("Error reading or parsing JSON: ") + error.what());
  }
}

std::string NasdaqPipeline::process() {
  log("Processing Nasdaq data...");
  if (m_priceData.empty()) {
    return "";
  }
  InternalCSV_To_InternalJSON();
  writeWithDirs(m_parsePath, Serialize<Output_t::csv>(m_processedJson, m_logState));
  return withoutDoubleQuotes(m_name + m_beginDate + m_endDate);
}

void NasdaqPipeline::InternalCSV_To_InternalJSON() {
  Json::array_t prices;
  prices.reserve(m_priceData.size());
  for (const Price_csvReader& row : m_priceData) {
    Json entry = priceEntry(row);
    entry["adjclose"] = row.close;
    prices.push_back(std::move(entry));
  }
  m_processedJson = Json::object();
  m_processedJson["name"] = m_name;
  m_processedJson["prices"] = std::move(prices);
  const Json::array_t& entries = jsonArray(m_processedJson["prices"]);
  m_beginDate = toJsonText(jsonMember(entries.front(), "date"));
  m_endDate = toJsonText(jsonMember(entries.back(), "date"));
}

}  // namespace velmora
