#pragma once

#include <optional>
#include <string_view>

#include "platform/json.h"

namespace velmora {

// The document of JSON text read in one pass that moves each string into place, so that a long
// string is scanned once and held once: the same document as the general parser's, value for
// value and type for type. Nothing for text the general parser refuses and for what this one
// leaves to it: a "\u" escape, a byte-order mark, a decimal point other than '.', nesting deeper
// than MAX_JSON_DEPTH.
std::optional<Json> quickParseJson(std::string_view text);

}  // namespace velmora
