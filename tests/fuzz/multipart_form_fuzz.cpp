// The multipart body reader on arbitrary bytes (first line: the Content-Type, the rest: the
// body): it never throws, and every part it gives is a named piece of the body.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "web/http/multipart_form.h"

namespace {

bool liesWithin(std::string_view piece, std::string_view whole) {
  const std::less_equal<const char*> notAfter;
  return piece.empty() || (notAfter(whole.data(), piece.data()) &&
                           notAfter(piece.data() + piece.size(), whole.data() + whole.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = velmora::fuzz::asText(data, size);
  const std::size_t lineEnd = input.find('\n');
  const std::string_view contentType = input.substr(0, lineEnd);
  const std::string_view body =
      lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);

  const auto parts = velmora::readMultipartForm(contentType, body);
  velmora::fuzz::check(parts.empty() || velmora::isMultipartFormType(contentType),
                       "parts read from a body that is not multipart/form-data");
  for (const velmora::MultipartPart& part : parts) {
    velmora::fuzz::check(liesWithin(part.body, body), "a part's body lies outside the body");
  }
  return 0;
}
