// The quick reader against the general parser: whatever it reads is what the general parser
// reads, type for type, and it reads nothing that the general parser refuses.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/json.h"
#include "platform/json_quick_parse.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/json_types.h"

using velmora::Json;
using velmora::testing::sameTypes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velmora::fuzz::asText(data, size);
  const std::optional<Json> quick = velmora::quickParseJson(text);
  Json general;
  try {
    general = Json::parse(text.begin(), text.end());
  } catch (const Json::exception&) {
    velmora::fuzz::check(!quick, "the quick reader reads what the general parser refuses");
    return 0;
  }
  if (quick) {
    velmora::fuzz::check(*quick == general && sameTypes(*quick, general),
                         "the quick reader reads another document");
  }
  return 0;
}
