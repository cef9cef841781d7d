/*
 * Downloads one symbol's daily chart as a gzip body, stores it as indented JSON, and turns it into
 * price, dividend and split rows. fetch() inflates the body when it can and writes the text to
 * m_outputPath. parse() reads that file back and walks chart.result[0], filling m_priceData,
 * m_dividendData and m_splitData. process() records how many of each exist in m_built and writes
 * the CSV text, which, like json(), is built on request by streaming those vectors through
 * forEachWithDividendsAndSplits. Download and parse problems do not throw out of the stages; they
 * are recorded with keepFirstFailure into m_failure, and the stages are meant to run as fetch,
 * parse, process.
 */
#include "pipelines/pipeline/yahoo_pipeline.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "pipelines/core/download_steps.h"
#include "pipelines/core/http_get.h"
#include "pipelines/core/indented_json.h"
#include "pipelines/core/market_dates.h"
#include "pipelines/core/pipeline_log.h"
#include "pipelines/core/pipeline_paths.h"
#include "pipelines/core/price_events.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/serializer.h"
#include "platform/text.h"

namespace velmora {

namespace {

// The largest text that a gzip body may inflate to.
constexpr std::size_t MAX_INFLATED_BYTES = std::size_t{256} << 20;

// Prefers zlib's own message. With none, Z_BUF_ERROR here means the input ran out before the gzip
// stream ended, because the output buffer is emptied on every pass, so it is reported as truncated
// data rather than with zlib's generic text.
std::string inflaterMessage(const z_stream& stream, int result) {
  if (stream.msg != nullptr) {
    return stream.msg;
  }
  return result == Z_BUF_ERROR ? "unexpected end of data" : zError(result);
}

// Ends an inflater however the inflation ends.
struct InflaterGuard {
  z_stream& stream;
  ~InflaterGuard() { inflateEnd(&stream); }
};

// Inflates a gzip body (window bits 31); throws with the inflater's message.
std::string inflateGzip(std::string_view body) {
  // Lets any body up to MAX_RESPONSE_BODY_BYTES pass through the uInt cast of avail_in without
  // being cut.
  static_assert(MAX_RESPONSE_BODY_BYTES <= std::numeric_limits<uInt>::max());
  z_stream stream{};
  // Window bits 31 (15 plus 16) make zlib accept only a gzip wrapper, so a plain JSON body fails
  // in inflate with a data error and inflatedOrRaw falls back to it.
  if (const int result = inflateInit2(&stream, 31); result != Z_OK) {
    throw std::runtime_error(inflaterMessage(stream, result));
  }
  // Made only after a successful init, so inflateEnd runs on an initialized stream, also when a
  // later step throws.
  const InflaterGuard guard{stream};
  // zlib's next_in is not const; inflate only reads the input, so casting away const does not
  // write into body.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  std::string text;
  std::vector<char> buffer(std::size_t{1} << 16);
  int result = Z_OK;
  // Each pass refills the 64 KiB buffer from its start. Z_OK means progress and another pass;
  // Z_STREAM_END ends the loop once that pass's output has been kept.
  while (result != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
      throw std::runtime_error(inflaterMessage(stream, result));
    }
    const std::size_t produced = buffer.size() - stream.avail_out;
    // Written as a subtraction so the sum cannot overflow, and text never exceeds the cap, so the
    // difference does not wrap. With 10 bytes of room left, a full 65536-byte pass throws.
    if (produced > MAX_INFLATED_BYTES - text.size()) {
      throw std::runtime_error("inflated text larger than " + std::to_string(MAX_INFLATED_BYTES) +
                               " bytes");
    }
    text.append(buffer.data(), produced);
  }
  return text;
}

// Accepts only values the Json type holds as floating point. An integer such as 12 throws
// JsonAccessError naming its type instead of being widened.
double jsonFloat(const Json& value) {
  if (!value.is_number_float()) {
    throw JsonAccessError(std::string("Value is not a floating-point number but ") +
                          value.type_name());
  }
  return value.get<double>();
}

// The parsed document is changed in place (a day without a close takes the previous day's
// values), so these lookups hand out writable references.
Json& member(Json& object, std::string_view key) {
  // jsonMember is called for its checks only and its result is dropped; the writable reference
  // then comes from operator[].
  static_cast<void>(jsonMember(object, key));
  return object[std::string(key)];
}

Json& element(Json& array, std::size_t index) {
  // The index is checked against the array size first, so operator[] is reached only within range.
  checkIndex(index, jsonArray(array).size());
  return array[index];
}

// The keys of an events object in ascending numeric order; throws for a key that is no number.
std::vector<std::string> numericallySortedKeys(const Json& object) {
  // Pairs sort by number first, so keys 999 and 1700000000 come out in that order, where a text
  // sort would reverse them; parseInt64 throws for a key that is not a number.
  std::vector<std::pair<std::int64_t, std::string>> keys;
  for (const auto& [key, value] : object.items()) {
    keys.emplace_back(parseInt64(key), key);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> sorted;
  for (auto& [number, key] : keys) {
    sorted.push_back(std::move(key));
  }
  return sorted;
}

}  // namespace

YahooPipeline::YahooPipeline(const std::string& name_IN, const std::string& username_IN,
                             Date beginDate_IN, Date endDate_IN, bool testMode_IN,
                             Logger_t logger_IN, const PipelineSettings& settings_IN)
    : m_settings(settings_IN) {
  m_name = name_IN;
  // period2 is one day past endDate_IN, so the last day asked for falls inside the window; %7C is
  // the URL encoding of the bar that joins the div and split event kinds.
  m_endpoint = m_settings.yahooBase + "/v8/finance/chart/" + percentEncoded(name_IN) +
               "?period1=" + DateToUnixTimeString(beginDate_IN) +
               "&period2=" + DateToUnixTimeString(addDays(endDate_IN, 1)) +
               "&interval=1d&events=div%7Csplit";
  m_parsePath =
      pipelineFilePath(testMode_IN, username_IN, "parse", m_pipelineName, name_IN, ".csv");
  m_outputPath =
      pipelineFilePath(testMode_IN, username_IN, "fetch", m_pipelineName, name_IN, ".json");
  m_logState = logger_IN;
}

// Takes the body by value so the raw text can be handed back unchanged when inflation fails. Only
// runtime_error is caught, and its message is stored with a trailing "; " so fetch can put it
// before a later write failure.
std::string YahooPipeline::inflatedOrRaw(std::string body, std::string& decompressionFailure) {
  try {
    return inflateGzip(body);
  } catch (const std::runtime_error& error) {
    printLine(std::string("Decompression failed: ") + error.what());
    decompressionFailure = std::string("Decompression failed: ") + error.what() + "; ";
    return body;
  }
}

void YahooPipeline::fetch() {
  printWhenOn(m_logState, "Fetching data from Yahoo Finance...");
  try {
    removeEarlierRawFile(m_outputPath, m_failure);
    HttpGetRequest request = downloadRequest(m_endpoint, m_settings);
    request.headers = {"Accept-Encoding: gzip"};
    request.verbose = m_logState == Logger_t::on;
    std::string body;
    // Chunks are appended to body as they arrive. A transport failure is rethrown into the outer
    // catch, so nothing is written in that case.
    const HttpGetOutcome outcome =
        httpGet(request, [&body](std::string_view chunk) { body.append(chunk); });
    if (outcome.failure) {
      throw std::runtime_error(*outcome.failure);
    }
    // A bad status is recorded but does not stop the stage: the body is still inflated and
    // written, so the service's error text ends up in the raw file.
    if (const std::optional<std::string> status = statusFailure(outcome)) {
      keepFirstFailure(m_failure, "fetch", *status);
    }
    std::string decompressionFailure;
    const std::string text = inflatedOrRaw(std::move(body), decompressionFailure);
    // The decompression message reaches m_failure only if formatting or writing then throws; a
    // plain body written without error leaves no failure.
    try {
      writeWithDirs(m_outputPath, indentedJsonText(text));
      printWhenOn(m_logState, "Response successfully written to: " + m_outputPath);
    } catch (const std::exception& error) {
      printLine(std::string("Failed to write to file: ") + error.what());
      keepFirstFailure(m_failure, "fetch",
                       decompressionFailure + "Failed to write to file: " + error.what());
    }
  } catch (const std::exception& error) {
    printLine(std::string("An error occurred: ") + error.what());
    keepFirstFailure(m_failure, "fetch", std::string("An error occurred: ") + error.what());
  }
}

void YahooPipeline::parse() {
  printWhenOn(m_logState, "Parsing Yahoo Finance data...");
  try {
    // The file is read back under MAX_RAW_FILE_BYTES into a local tree that is dropped when parse
    // returns.
    Json document = parseJsonFile(m_outputPath, MAX_RAW_FILE_BYTES);
    printWhenOn(m_logState, "Parsed JSON.");
    // A missing member or empty array on the path chart.result[0] throws into the catch below.
    // Prices are parsed before events, so a price failure leaves events unread, while rows pushed
    // before it stay in m_priceData.
    Json& result = element(member(member(document, "chart"), "result"), 0);
    parsePrices(result);
    parseEvents(result);
  } catch (const std::exception& error) {
    printWhenOn(m_logState, std::string("Error reading or parsing JSON: ") + error.what());
    keepFirstFailure(m_failure, "parse",
                     std::string("Error reading or parsing JSON: ") + error.what());
  }
}

void YahooPipeline::parsePrices(Json& result) {
  Json& indicators = member(result, "indicators");
  Json& quote = element(member(indicators, "quote"), 0);
  Json& timestamps = member(result, "timestamp");
  Json& open = member(quote, "open");
  Json& high = member(quote, "high");
  Json& low = member(quote, "low");
  Json& close = member(quote, "close");
  Json& adjclose = member(element(member(indicators, "adjclose"), 0), "adjclose");
  Json& volume = member(quote, "volume");
  // The day count comes from timestamps. Every other array is indexed through element, so an array
  // shorter than timestamps throws at its first missing index.
  const std::size_t days = jsonArray(timestamps).size();
  bool barSeen = false;
  for (std::size_t i = 0; i < days; ++i) {
    if (element(close, i).is_null()) {
      // Leading days without a close make no row; a later one repeats the previous bar.
      if (!barSeen) {
        continue;
      }
      // Every array, timestamps included, takes index i-1's value, so the row repeats the previous
      // day's date and prices. With closes [null, 10.0, null], day 0 is skipped and day 2 copies
      // day 1; in a run of nulls, each day copies the one already filled before it.
      for (Json* values : {&timestamps, &open, &high, &low, &close, &adjclose, &volume}) {
        element(*values, i) = element(*values, i - 1);
      }
    }
    Price_csvReader row;
    // Timestamps and volumes must be integers for jsonInt64 and prices floats for jsonFloat, or
    // the whole parse stops at this day.
    row.date = marketDateOfTimestamp(jsonInt64(element(timestamps, i)));
    row.open = formatNumber(jsonFloat(element(open, i)));
    row.high = formatNumber(jsonFloat(element(high, i)));
    row.low = formatNumber(jsonFloat(element(low, i)));
    row.close = formatNumber(jsonFloat(element(close, i)));
    row.adjclose = formatNumber(jsonFloat(element(adjclose, i)));
    row.volume = std::to_string(jsonInt64(element(volume, i)));
    m_priceData.push_back(std::move(row));
    barSeen = true;
  }
}

void YahooPipeline::parseEvents(const Json& result) {
  // A chart without events is only logged and records no failure; dividends and splits then stay
  // empty.
  if (!hasMember(result, "events")) {
    printWhenOn(m_logState, "No 'events' field found in chart JSON.");
    return;
  }
  const Json& events = jsonMember(result, "events");
  parseDividends(events);
  parseSplits(events);
}

void YahooPipeline::forEachEvent(const Json& events, const std::string& kind,
                                 const std::string& oneEvent, const EventHandler& take) {
  if (!hasMember(events, kind)) {
    printWhenOn(m_logState, "No '" + kind + "' field found in 'events'.");
    return;
  }
  const Json& entries = jsonMember(events, kind);
  if (!entries.is_object()) {
    printWhenOn(m_logState, "'" + kind + "' is not an object.");
    return;
  }
  // The keys are sorted outside the try, so a key that is not a number throws out of this method
  // to parse's catch. A failure inside take only skips that entry and is recorded.
  for (const std::string& key : numericallySortedKeys(entries)) {
    try {
      take(key, jsonMember(entries, key));
    } catch (const std::exception& error) {
      printLine("Error processing " + oneEvent + " entry for key " + key + ": " + error.what());
      keepFirstFailure(
          m_failure, "parse",
          "Error processing " + oneEvent + " entry for key " + key + ": " + error.what());
    }
  }
}

void YahooPipeline::parseDividends(const Json& events) {
  forEachEvent(events, "dividends", "dividend", [this](const std::string& key, const Json& entry) {
    // An amount that is missing or not held as a float, such as an integer, is skipped with a log
    // line and no failure. The date comes from the entry's key read as a timestamp.
    if (!hasMember(entry, "amount") || !jsonMember(entry, "amount").is_number_float()) {
      printWhenOn(m_logState, "Skipping dividend: Missing or invalid 'amount' at key " + key);
      return;
    }
    m_dividendData.push_back({marketDateOfTimestamp(parseInt64(key)),
                              formatNumber(jsonMember(entry, "amount").get<double>())});
  });
}

void YahooPipeline::parseSplits(const Json& events) {
  forEachEvent(events, "splits", "split", [this](const std::string& key, const Json& entry) {
    // Whole-number ratios are taken as well as ones written with a fraction.
    const bool complete =
        hasMember(entry, "date") && jsonMember(entry, "date").is_number_integer() &&
        hasMember(entry, "denominator") && jsonMember(entry, "denominator").is_number() &&
        hasMember(entry, "numerator") && jsonMember(entry, "numerator").is_number();
    if (!complete) {
      printWhenOn(m_logState, "Skipping split: Missing required fields at key " + key);
      return;
    }
    // The date comes from the entry's own date field, not its key. The ratio is numerator over
    // denominator, so 2 and 1 give 2, and 1 and 10 give 0.1.
    m_splitData.push_back({marketDateOfTimestamp(jsonInt64(jsonMember(entry, "date"))),
                           formatNumber(jsonMember(entry, "numerator").get<double>() /
                                        jsonMember(entry, "denominator").get<double>())});
  });
}

std::string YahooPipeline::process() {
  printWhenOn(m_logState, "Processing Yahoo Finance data...");
  // Marks the current rows as built, then renders them; the CSV file is written only if rendering
  // succeeds.
  InternalCSV_To_InternalJSON();
  std::string text;
  try {
    text = csv();
  } catch (...) {
    // As a document built at once would be left: its name without prices.
    m_built.reset();
    m_processedJson = Json::object();
    m_processedJson["name"] = m_name;
    throw;
  }
  writeWithDirs(m_parsePath, text);
  // The key is the name followed by both dates, with any double quotes from the dates' JSON text
  // removed.
  return withoutDoubleQuotes(m_name + m_beginDate + m_endDate);
}

void YahooPipeline::InternalCSV_To_InternalJSON() {
  // An empty series gets 0001-01-01 for both dates; otherwise the first and last rows give them,
  // in the order parse pushed them.
  m_beginDate = m_priceData.empty() ? "0001-01-01" : toJsonText(Json(m_priceData.front().date));
  m_endDate = m_priceData.empty() ? "0001-01-01" : toJsonText(Json(m_priceData.back().date));
  // m_processedJson is left null, and the counts taken now fix how many rows later json() and
  // csv() read, so rows added after this call are left out.
  m_processedJson = Json();
  m_built = BuiltCounts{m_priceData.size(), m_dividendData.size(), m_splitData.size()};
}

void YahooPipeline::forEachEntry(const EntryVisitor& take) const {
  // Before any build m_built is empty, and the zero counts give a document with no entries.
  const BuiltCounts counts = m_built.value_or(BuiltCounts{});
  const std::string splitList = "the split list of " + m_outputPath;
  // Prices are made by index from m_priceData up to counts.prices only, and dividends and splits
  // are cut to their counted prefixes.
  forEachWithDividendsAndSplits(
      counts.prices, [this](std::size_t i) { return priceEntry(m_priceData[i]); },
      std::span<const Dividend_csvReader>(m_dividendData).first(counts.dividends),
      std::span<const Split_csvReader>(m_splitData).first(counts.splits), SplitSource{splitList, 1},
      take);
}

PipelineDocument YahooPipeline::document() const {
  // The visitor captures this, so the document must not outlive the pipeline.
  return {m_built.has_value(), m_processedJson, m_name,
          [this](const EntryVisitor& take) { forEachEntry(take); }};
}

}  // namespace velmora
