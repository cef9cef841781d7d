#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// One form-data part of a multipart body; `body` points into the body it was read from.
struct MultipartPart {
  std::string name;
  std::optional<std::string> fileName;
  std::string_view body;
};

// True when `contentType` names multipart/form-data with a usable boundary.
bool isMultipartFormType(std::string_view contentType);

// The named form-data parts of `body`, in order; parts that are malformed, not form-data or
// without a name are skipped. Empty when `contentType` is not multipart/form-data.
std::vector<MultipartPart> readMultipartForm(std::string_view contentType, std::string_view body);

}  // namespace velmora
