#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The text of parseJson(text).dump(4), made without building the document: members in
// ascending key order (the last of repeated keys), four blanks a level, the values as the
// document model writes them. Throws as parseJson does.
std::string indentedJsonText(std::string_view text);

}  // namespace velmora
