/*
 * Reads typed values out of a profile's JSON document and keeps its price-cache summary up to
 * date. Each getter walks from profileJson through jsonMember and jsonArray lookups and hands the
 * value it finds to a convert specialisation. For numbers and truth values, convert parses the
 * value's compact JSON text. Access errors therefore come from the lookups and conversion errors
 * from the parsers. The schedule getters all walk the same asset_schedule array, whose assets text
 * alternates symbol and quantity items. UpdateSSOTFromCSV rebuilds the ssot section from a cache
 * file, and GetSSOTData and ComputeMissingRanges later read it back.
 */
#include "profile/ssot.h"

#include <limits>
#include <set>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

namespace velmora {

Date ParseISODate(std::string_view iso) {
  const std::string_view s = trim(iso);
  // Only the length and the two dashes are checked here; a part that is not digits is left to
  // parseInt32.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') {
    throw DateError("Expected ISO date YYYY-MM-DD, got: " + excerpt(iso));
  }
  const std::int32_t year = parseInt32(s.substr(0, 4));
  const std::int32_t month = parseInt32(s.substr(5, 2));
  const std::int32_t day = parseInt32(s.substr(8, 2));
  // The day is bounded only to 1..31 here; a day the month lacks, such as 2023-02-30, is left to
  // makeDate.
  if (month < 1 || month > 12) {
    throw DateError("Month out of range in: " + excerpt(iso));
  }
  if (day < 1 || day > 31) {
    throw DateError("Day out of range in: " + excerpt(iso));
  }
  return makeDate(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

namespace {

// Only the specialisations below are defined, so any other target has no definition to link
// against.
template <typename Target>
Target convert(const Json& value);

// The compact text of a value that holds no other values; an array or object fails without
// being written out.
std::string scalarText(const Json& value, const char* target) {
  // A JSON string keeps its quotes in the compact text, so a double target given "21" sees the
  // quoted text and fails, while the number 21 converts.
  if (value.is_structured()) {
    throw ConversionError(std::string("Cannot convert ") + value.type_name() + " to " + target);
  }
  return toJsonText(value);
}

template <>
double convert<double>(const Json& value) {
  return parseFiniteDouble(scalarText(value, "double"));
}

template <>
std::int32_t convert<std::int32_t>(const Json& value) {
  // A number stored as 21.0 dumps with its decimal point, so parseInt32 refuses it.
  return parseInt32(scalarText(value, "32-bit integer"));
}

template <>
std::uint16_t convert<std::uint16_t>(const Json& value) {
  const std::string text = scalarText(value, "16-bit unsigned integer");
  // Parsing as 64-bit first lets -1 and 70000 reach the range check and fail with their text,
  // instead of wrapping.
  const std::int64_t number = parseInt64(text);
  if (number < 0 || number > std::numeric_limits<std::uint16_t>::max()) {
    throw ConversionError("Cannot convert \"" + text + "\" to 16-bit unsigned integer");
  }
  return static_cast<std::uint16_t>(number);
}

template <>
bool convert<bool>(const Json& value) {
  const std::string text = scalarText(value, "bool");
  // The compact text of JSON true and false is exactly these words; the string "true" dumps with
  // its quotes and fails.
  if (text == "true") {
    return true;
  }
  if (text == "false") {
    return false;
  }
  throw ConversionError("Cannot convert \"" + excerpt(text) + "\" to bool");
}

template <>
std::string convert<std::string>(const Json& value) {
  return jsonText(value);
}

template <>
Date convert<Date>(const Json& value) {
  return ParseISODate(jsonText(value));
}

// Throws the access error of a lookup on a value that is not an object.
void requireObject(const Json& value, std::string_view key) {
  // The lookup's result is discarded; it runs only so that a non-object raises the same error a
  // real lookup would, before callers fall back to hasMember.
  if (!value.is_object()) {
    jsonMember(value, key);
  }
}

const Json::array_t& assetSchedule(const Json& document) {
  return jsonArray(jsonMember(jsonMember(document, "portfolio_schedule"), "asset_schedule"));
}

// The comma items of an element's "assets" text; empty when it has no such text.
std::vector<std::string> scheduleItems(const Json& element) {
  if (!element.is_object()) {
    throw JsonAccessError("Schedule element is not an object but " +
                          std::string(element.type_name()));
  }
  // A missing or non-string assets member counts as an empty row rather than an error, unlike an
  // element that is not an object.
  if (!hasMember(element, "assets") || !element["assets"].is_string()) {
    return {};
  }
  // Items alternate symbol and quantity: SPY,0.6,TLT,0.4 gives four items, with symbols at the
  // even indices and quantities at the odd ones.
  return split(element["assets"].get_ref<const std::string&>(), ',');
}

void collectCandidate(std::string_view candidate, std::vector<std::string>& symbols,
                      std::set<std::string>& seen) {
  std::string symbol;
  // Quotes are dropped anywhere in the trimmed text, not only at its ends, so a quoted SPY with
  // spaces around it becomes SPY.
  for (const char c : trim(candidate)) {
    if (c != '"') {
      symbol.push_back(c);
    }
  }
  // The set keeps each text at its first position; a later duplicate from any source is dropped.
  if (seen.insert(symbol).second) {
    symbols.push_back(std::move(symbol));
  }
}

void collectCommaList(const Json& value, std::vector<std::string>& symbols,
                      std::set<std::string>& seen) {
  // A list that is not text is skipped without error, unlike jget, which would throw.
  if (!value.is_string()) {
    return;
  }
  for (const std::string& item : split(value.get_ref<const std::string&>(), ',')) {
    collectCandidate(item, symbols, seen);
  }
}

}  // namespace

// jget is defined in this file, so other files can use only the targets instantiated below.
template <typename Target>
Target jget(const Json& object, std::string_view key) {
  return convert<Target>(jsonMember(object, key));
}

template <typename Target>
Target jget(const Json& object, std::string_view key, std::string_view innerKey) {
  return convert<Target>(jsonMember(jsonMember(object, key), innerKey));
}

template std::uint16_t jget<std::uint16_t>(const Json&, std::string_view);
template bool jget<bool>(const Json&, std::string_view);
template double jget<double>(const Json&, std::string_view);
template std::int32_t jget<std::int32_t>(const Json&, std::string_view);
template Date jget<Date>(const Json&, std::string_view);
template std::string jget<std::string>(const Json&, std::string_view);
template std::uint16_t jget<std::uint16_t>(const Json&, std::string_view, std::string_view);
template bool jget<bool>(const Json&, std::string_view, std::string_view);
template double jget<double>(const Json&, std::string_view, std::string_view);
template std::int32_t jget<std::int32_t>(const Json&, std::string_view, std::string_view);
template Date jget<Date>(const Json&, std::string_view, std::string_view);
template std::string jget<std::string>(const Json&, std::string_view, std::string_view);

template <>
std::vector<std::string> ParseCSVArray<std::string>(std::string_view csv) {
  std::vector<std::string> items;
  // Empty text returns before split, so it gives zero items, while a lone comma gives two empty
  // ones.
  if (csv.empty()) {
    return items;
  }
  for (const std::string& item : split(csv, ',')) {
    items.emplace_back(trim(item));
  }
  return items;
}

template <>
std::vector<double> ParseCSVArray<double>(std::string_view csv) {
  std::vector<double> items;
  if (csv.empty()) {
    return items;
  }
  // An empty or non-numeric item throws, so 1,,2 fails while empty text does not.
  for (const std::string& item : split(csv, ',')) {
    items.push_back(parseFiniteDouble(trim(item)));
  }
  return items;
}

void SSOTProfile::LoadFromFile(const std::string& name_IN) {
  profileJson = parseJson(readWholeFile(name_IN));
}

double SSOTProfile::InitialDeposit() const {
  return jget<double>(profileJson, "initial_deposit");
}

Date SSOTProfile::DateOf(std::string_view key) const {
  return jget<Date>(profileJson, key);
}

std::string SSOTProfile::BenchmarkSymbol() const {
  return jget<std::string>(profileJson, "benchmark");
}

std::string SSOTProfile::ScheduleType() const {
  return jget<std::string>(profileJson, "portfolio_schedule", "type");
}

std::vector<std::vector<std::string>> SSOTProfile::ScheduleSymbols() const {
  std::vector<std::vector<std::string>> symbols;
  for (const Json& element : assetSchedule(profileJson)) {
    std::vector<std::string> row;
    const std::vector<std::string> items = scheduleItems(element);
    // i steps over the symbol items only. For SPY,0.6,,0.4 the blank symbol is skipped, so this
    // row can be shorter than the matching ScheduleValues row.
    for (std::size_t i = 0; i < items.size(); i += 2) {
      const std::string_view symbol = trim(items[i]);
      if (!symbol.empty()) {
        row.emplace_back(symbol);
      }
    }
    symbols.push_back(std::move(row));
  }
  return symbols;
}

std::vector<Matrix> SSOTProfile::ScheduleValues() const {
  std::vector<Matrix> values;
  for (const Json& element : assetSchedule(profileJson)) {
    const std::vector<std::string> items = scheduleItems(element);
    // Fewer than two items means no quantity at all. The empty Matrix still takes a slot, so
    // indices line up with ScheduleSymbols and ScheduleDates.
    if (items.size() < 2) {
      values.emplace_back();
      continue;
    }
    std::vector<double> quantities;
    for (std::size_t i = 1; i < items.size(); i += 2) {
      // A trailing symbol without a quantity, as in SPY,0.6,TLT, adds nothing here; an empty
      // quantity throws.
      quantities.push_back(parseFiniteDouble(trim(items[i])));
    }
    values.emplace_back(quantities);
  }
  return values;
}

std::vector<Date> SSOTProfile::ScheduleDates() const {
  std::vector<Date> dates;
  for (const Json& element : assetSchedule(profileJson)) {
    // Every element must have a date, unlike assets, which may be absent.
    dates.push_back(jget<Date>(element, "date"));
  }
  return dates;
}

std::optional<QUORLParams> SSOTProfile::QUORLParameters() const {
  // Checked first, so a document that is not an object throws instead of answering nullopt.
  requireObject(profileJson, "quorl_parameters");
  if (!hasMember(profileJson, "quorl_parameters")) {
    return std::nullopt;
  }
  const Json& section = profileJson["quorl_parameters"];
  QUORLParams params;
  // Once the section exists, every key in it is required; the first missing one throws, and no
  // partial params are returned.
  params.universe_mode = jget<std::string>(section, "universe_mode");
  params.top_n_assets = jget<std::int32_t>(section, "top_n_assets");
  params.assets = ParseCSVArray<std::string>(jget<std::string>(section, "assets"));
  params.a = ParseCSVArray<double>(jget<std::string>(section, "numerator_weights"));
  params.b = ParseCSVArray<double>(jget<std::string>(section, "numerator_exponents"));
  params.c = ParseCSVArray<double>(jget<std::string>(section, "denominator_weights"));
  params.d = ParseCSVArray<double>(jget<std::string>(section, "denominator_exponents"));
  params.r_f = jget<double>(section, "risk_free_score");
  params.beta = jget<double>(section, "softmax_temperature");
  return params;
}

std::int32_t SSOTProfile::RebalanceInterval(std::string_view section) const {
  // Reads the rebalance_days member of the section named by the caller.
  return jget<std::int32_t>(profileJson, section, "rebalance_days");
}

std::vector<std::string> SSOTProfile::CollectSymbols() const {
  requireObject(profileJson, "watchlist");
  std::vector<std::string> symbols;
  std::set<std::string> seen;
  if (hasMember(profileJson, "watchlist")) {
    collectCommaList(profileJson["watchlist"], symbols, seen);
  }
  // A benchmark that is not text is skipped here, though BenchmarkSymbol would throw for it.
  if (hasMember(profileJson, "benchmark") && profileJson["benchmark"].is_string()) {
    collectCandidate(profileJson["benchmark"].get_ref<const std::string&>(), symbols, seen);
  }
  if (hasMember(profileJson, "quorl_parameters")) {
    const Json& section = profileJson["quorl_parameters"];
    // Once present, the section must be an object, but its assets may still be absent or not text.
    requireObject(section, "assets");
    if (hasMember(section, "assets")) {
      collectCommaList(section["assets"], symbols, seen);
    }
  }
  // A malformed ssot section or symbols array is ignored, but each element of the array must be an
  // object.
  if (hasMember(profileJson, "ssot") && profileJson["ssot"].is_object()) {
    const Json& summary = profileJson["ssot"];
    if (hasMember(summary, "symbols") && summary["symbols"].is_array()) {
      for (const Json& element : summary["symbols"]) {
        requireObject(element, "name");
        if (hasMember(element, "name") && element["name"].is_string()) {
          collectCandidate(element["name"].get_ref<const std::string&>(), symbols, seen);
        }
      }
    }
  }
  return symbols;
}

std::uint16_t SSOTProfile::Port() const {
  return jget<std::uint16_t>(profileJson, "port");
}

bool SSOTProfile::DeltaFetchEnabled() const {
  return jget<bool>(profileJson, "delta_fetch");
}

std::vector<std::string> SSOTProfile::AssetNames(std::string_view input_IN) const {
  std::vector<std::string> names;
  for (const Json& element : jsonArray(jsonMember(jsonMember(profileJson, input_IN), "assets"))) {
    std::string name;
    // The compact text of a string includes its quotes, which the loop drops; a number such as 5
    // is taken as its text, 5.
    for (const char c : toJsonText(element)) {
      if (c != '"') {
        name.push_back(c);
      }
    }
    names.push_back(std::move(name));
  }
  return names;
}

Matrix SSOTProfile::AssetRatios(std::string_view input_IN) const {
  const Json& section = jsonMember(profileJson, input_IN);
  // The count comes from assets; checkIndex runs before each read of allocations, and allocations
  // beyond that count are ignored.
  const std::size_t count = jsonArray(jsonMember(section, "assets")).size();
  const Json::array_t& allocations = jsonArray(jsonMember(section, "allocations"));
  std::vector<double> ratios;
  for (std::size_t i = 0; i < count; ++i) {
    checkIndex(i, allocations.size());
    ratios.push_back(convert<double>(allocations[i]));
  }
  return Matrix(ratios);
}

SSOTData SSOTProfile::GetSSOTData() const {
  SSOTData data;
  // The ssot section is required here, unlike in CollectSymbols.
  data.entries = jget<std::int32_t>(profileJson, "ssot", "entries");
  for (const Json& element : jsonArray(jsonMember(jsonMember(profileJson, "ssot"), "symbols"))) {
    data.symbols[toJsonText(jsonMember(element, "name"))] =
        SymbolRange{jget<Date>(element, "first_entry"), jget<Date>(element, "last_entry")};
  }
  return data;
}

std::map<std::string, SymbolRange> SSOTProfile::ComputeMissingRanges(const SSOTData& ssotData,
                                                                     Date referenceDate) {
  std::map<std::string, SymbolRange> missing;
  for (const auto& [symbol, range] : ssotData.symbols) {
    // Only symbols strictly behind the reference day are listed. A last day of 2024-03-01 against
    // 2024-03-05 gives a range from 2024-03-01 to 2024-03-06, starting on the last cached day
    // again.
    if (range.lastEntry < referenceDate) {
      missing[symbol] = SymbolRange{range.lastEntry, addDays(referenceDate, 1)};
    }
  }
  return missing;
}

void SSOTProfile::UpdateSSOTFromCSV(const std::string& ssotFile, const std::string& csvFile) {
  Json summaryDocument = parseJson(readWholeFile(ssotFile));
  const std::string csv = readWholeFile(csvFile);
  std::map<std::string, DateRange> ranges;
  std::int64_t entries = 0;
  // Each non-empty line gives a symbol in its first field and a date in its second; any further
  // fields are unused.
  for (const std::string& line : split(csv, '\n')) {
    if (line.empty()) {
      continue;
    }
    const std::vector<std::string> fields = split(line, ',');
    // Short lines are logged and skipped; any throw before the final assignment leaves profileJson
    // untouched.
    if (fields.size() < 2) {
      logLine("Invalid CSV format: " + line);
      continue;
    }
    const Date date = parseIsoDate(fields[1]);
    // try_emplace seeds a new symbol with a one-day range and later lines widen it, so the order
    // of lines in the file does not matter.
    const auto [found, inserted] = ranges.try_emplace(fields[0], DateRange{date, date});
    if (!inserted) {
      found->second.firstEntry = std::min(found->second.firstEntry, date);
      found->second.lastEntry = std::max(found->second.lastEntry, date);
    }
    // Every accepted line is counted, including a repeated symbol and date.
    ++entries;
  }
  Json symbols = Json::array();
  // The map iterates by symbol, so the written array is sorted by name.
  for (const auto& [symbol, range] : ranges) {
    symbols.push_back({{"name", symbol},
                       {"first_entry", toIsoString(range.firstEntry)},
                       {"last_entry", toIsoString(range.lastEntry)}});
  }
  // Other members of the file's ssot section are kept; only entries and symbols are replaced.
  if (!hasMember(summaryDocument, "ssot")) {
    summaryDocument["ssot"] = Json::object();
  }
  Json& summary = summaryDocument["ssot"];
  summary["entries"] = entries;
  summary["symbols"] = std::move(symbols);
  // Only the in-memory profile takes the new section; the parsed summary document is discarded.
  profileJson["ssot"] = summary;
  logLine("[UpdateSSOTFromCSV] SSOT updated successfully.");
}

std::string SSOTProfile::toJsonPretty() const {
  std::string out = "{\n";
  if (!profileJson.is_object()) {
    return out + "}";  // a document that is not an object has no top-level keys
  }
  const auto& members = profileJson.get_ref<const Json::object_t&>();
  std::size_t left = members.size();
  for (const auto& [key, value] : members) {
    // Each key is escaped through a Json string dump, and each value is pretty-printed on its own
    // with an indent of four.
    out += Json(key).dump() + ": " + value.dump(4);
    // left counts down, so only the last member goes without a comma.
    out += --left > 0 ? ",\n" : "\n";
  }
  out += "}";
  return out;
}

}  // namespace velmora
