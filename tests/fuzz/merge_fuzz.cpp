// The data merger and the serializer on arbitrary price cache texts. The input's first byte
// picks the source of each text; the rest holds up to three texts separated by NUL bytes, merged
// in order as the orchestrator merges its sources. Only the reader's, conversion, date and
// short-date errors escape; every text the merger gives reads back as a price cache whose
// symbols come in ascending order with sorted days, unique when the first text had no day twice,
// whose days are those of the texts merged so far, and which a new merger gives back unchanged.
// Each text's rows made into a per-symbol document, and any input that is JSON, serialize to a
// price cache that the merger reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/common.h"
#include "platform/csv_reader.h"
#include "platform/data_merger.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "platform/serializer.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using velmora::Date;
using velmora::PriceRow;
using velmora::fuzz::check;
using velmora::fuzz::fail;

constexpr std::string_view SOURCES[] = {"nasdaq", "yahoo", "yahoo_manual"};
constexpr std::size_t MAX_TEXTS = 3;

// Runs a read of price cache text (with `jsonErrors`, of a document); true when it went
// through, false for a documented error.
template <typename Read>
bool documented(Read&& read, bool jsonErrors = false) {
  try {
    read();
    return true;
  } catch (const velmora::CsvError&) {
  } catch (const velmora::ConversionError&) {
  } catch (const velmora::DateError&) {
  } catch (const velmora::JsonAccessError& error) {
    check(jsonErrors, std::string("a JSON error escaped the merger: ") + error.what());
  } catch (const velmora::Error& error) {
    fail(std::string("an undocumented error escaped: ") + error.what());
  } catch (const std::runtime_error& error) {
    // The short date text's ordinary error.
    check(std::string_view(error.what()).starts_with("Date text too short"),
          "an undocumented ordinary error escaped");
  }
  return false;
}

std::vector<std::string_view> textsOf(std::string_view input) {
  std::vector<std::string_view> texts;
  while (texts.size() + 1 < MAX_TEXTS) {
    const std::size_t end = input.find('\0');
    if (end == std::string_view::npos) {
      break;
    }
    texts.push_back(input.substr(0, end));
    input.remove_prefix(end + 1);
  }
  texts.push_back(input);
  return texts;
}

std::vector<PriceRow> rowsOf(std::string_view text) {
  return velmora::readCsvRecords<PriceRow>(text);
}

// True when some symbol has one day twice among the rows (all of whose dates read).
bool hasRepeatedDay(const std::vector<PriceRow>& rows) {
  std::set<std::pair<std::string, Date>> days;
  for (const PriceRow& row : rows) {
    if (!days.emplace(row.symbol, velmora::readDateAtFixedPositions(row.date)).second) {
      return true;
    }
  }
  return false;
}

using Days = std::set<std::pair<std::string, Date>>;

// Every symbol's days among the rows (all of whose dates read).
Days daysOf(const std::vector<PriceRow>& rows) {
  Days days;
  for (const PriceRow& row : rows) {
    days.emplace(row.symbol, velmora::readDateAtFixedPositions(row.date));
  }
  return days;
}

// The merger's text: symbols in ascending order; when `sortedDays`, each symbol's days
// ascending (strictly when `uniqueDays`) and a new merger gives the same text back.
void checkMergedText(const std::string& text, bool sortedDays, bool uniqueDays) {
  std::vector<PriceRow> rows;
  check(documented([&] { rows = rowsOf(text); }), "the merged text does not read back");
  check(text.empty() || text.back() == '\n', "the merged text does not end its last line");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const PriceRow& previous = rows[i - 1];
    const PriceRow& row = rows[i];
    check(previous.symbol <= row.symbol, "the merged symbols are not in ascending order");
    if (previous.symbol != row.symbol || !sortedDays) {
      continue;
    }
    const Date before = velmora::readDateAtFixedPositions(previous.date);
    const Date day = velmora::readDateAtFixedPositions(row.date);
    check(before <= day, "a symbol's merged days are not sorted");
    check(!uniqueDays || before < day, "a symbol has one day twice in the merged text");
  }
  velmora::DataMerger again;
  std::pair<std::string, std::string> reread;
  check(documented([&] { reread = again.MergeCSV(text, "nasdaq"); }),
        "a new merger refuses the merged text");
  check(!sortedDays || reread.first == text, "the merged text reads back as another text");
}

void checkMergeLog(const std::string& log) {
  if (log.empty()) {
    return;
  }
  std::size_t start = 0;
  while (start <= log.size()) {
    const std::size_t end = std::min(log.find('\n', start), log.size());
    const std::string_view line = std::string_view(log).substr(start, end - start);
    const std::size_t comma = line.rfind(',');
    check(comma != std::string_view::npos && line.size() - comma - 1 == 8,
          "a merge log line is not SYMBOL,YYYYMMDD");
    start = end + 1;
  }
}

// The text's rows as one per-symbol document: a dividend entry before each row with a
// dividend other than "0", then the row's price entry.
velmora::Json documentOf(const std::vector<PriceRow>& rows) {
  velmora::Json prices = velmora::Json::array();
  for (const PriceRow& row : rows) {
    if (row.dividend != "0") {
      prices.push_back({{"date", row.date}, {"amount", row.dividend}});
    }
    prices.push_back({{"date", row.date},
                      {"open", row.open},
                      {"high", row.high},
                      {"low", row.low},
                      {"close", row.close},
                      {"adjclose", row.adjclose},
                      {"volume", row.volume}});
  }
  return {{"name", rows.empty() ? std::string() : rows.front().symbol}, {"prices", prices}};
}

std::size_t priceEntries(const velmora::Json& document) {
  std::size_t count = 0;
  for (const velmora::Json& entry : document["prices"]) {
    count += !entry.contains("denominator") && !entry.contains("amount");
  }
  return count;
}

// The serializer's text of a document, when it is given one, reads as a price cache.
void checkSerialized(const velmora::Json& document) {
  std::string text;
  const auto serialize = [&] {
    text = velmora::Serialize<velmora::Output_t::csv>(document, velmora::Logger_t::off);
  };
  if (!documented(serialize, true)) {
    return;
  }
  std::vector<PriceRow> rows;
  check(documented([&] { rows = rowsOf(text); }), "the serialized text does not read back");
  check(rows.size() == (document.is_null() ? 0 : priceEntries(document)),
        "the serialized text has another number of lines than price entries");
  velmora::DataMerger merger;
  check(documented([&] { merger.MergeCSV(text, "yahoo"); }),
        "the merger refuses the serialized text");
}

void serializeInput(std::string_view input) {
  velmora::Json document;
  try {
    document = velmora::parseJson(input);
  } catch (const velmora::JsonParseError&) {
    return;
  }
  checkSerialized(document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const unsigned picks = data[0];
  const std::string_view input = velmora::fuzz::asText(data + 1, size - 1);
  serializeInput(input);

  velmora::DataMerger merger;
  bool empty = true;
  bool uniqueDays = true;
  Days held;
  const std::vector<std::string_view> texts = textsOf(input);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string_view source = SOURCES[(picks >> (2 * i)) % 3];
    std::vector<PriceRow> rows;
    if (documented([&] { rows = rowsOf(texts[i]); })) {
      checkSerialized(documentOf(rows));
    }
    std::pair<std::string, std::string> merged;
    if (!documented([&] { merged = merger.MergeCSV(texts[i], source); })) {
      // The rows before the failing one stay, unsorted.
      checkMergedText(merger.FinalCSV(), false, false);
      return 0;
    }
    if (empty) {
      uniqueDays = !hasRepeatedDay(rows);
      empty = merged.first.empty();
    }
    const Days added = daysOf(rows);
    held.insert(added.begin(), added.end());
    check(daysOf(rowsOf(merged.first)) == held,
          "the merged text holds other days than its sources");
    check(merged.first == merger.FinalCSV(), "the merged text is not the merger's final text");
    checkMergedText(merged.first, true, uniqueDays);
    checkMergeLog(merged.second);
  }
  return 0;
}
