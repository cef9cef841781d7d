// The broker client's field splitting on arbitrary payloads: joining the fields gives the
// payload back (with the final NUL a trailing field lacks), and lengths round-trip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pipelines/ibclient.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ibwire = velmora::ibwire;
  using velmora::fuzz::check;
  const std::string payload(velmora::fuzz::asText(data, size));

  const std::vector<std::string> fields = ibwire::splitFields(payload);
  const bool closed = payload.empty() || payload.back() == '\0';
  check(ibwire::joinFields(fields) == (closed ? payload : payload + '\0'),
        "the fields do not join to the payload");
  check(ibwire::splitFields(ibwire::joinFields(fields)) == fields,
        "joined fields split differently");

  if (size >= 4) {
    const std::uint32_t length = ibwire::decodeLength(payload);
    check(ibwire::encodeLength(length) == payload.substr(0, 4), "a length prefix changed");
  }
  return 0;
}
