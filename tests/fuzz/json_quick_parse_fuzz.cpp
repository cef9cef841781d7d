// The quick reader against the general parser: whatever it reads is what the general parser
// reads, type for type, and it reads nothing that the general parser refuses.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/json.h"
#include "platform/json_quick_parse.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using velmora::Json;

bool sameTypes(const Json& a, const Json& b) {
  if (a.type() != b.type() || a.size() != b.size()) {
    return false;
  }
  if (a.is_object()) {
    for (auto member = a.begin(); member != a.end(); ++member) {
      const auto found = b.find(member.key());
      if (found == b.end() || !sameTypes(member.value(), *found)) {
        return false;
      }
    }
  } else if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameTypes(a[i], b[i])) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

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
