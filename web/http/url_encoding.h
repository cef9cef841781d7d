#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// Names with values in the order they were sent; a name may repeat.
using NameValueList = std::vector<std::pair<std::string, std::string>>;

// One component of a URL-encoded form or query: "+" is a space, "%XX" the byte XX; a "%"
// that starts no valid escape stays as it is.
std::string decodeFormComponent(std::string_view text);

// Percent-escapes of a URL path decoded; "+" stays. None when an escape is malformed.
std::optional<std::string> decodePercentEscapes(std::string_view text);

// The pairs of "a=1&b=2" text; an item without "=" has the empty value, empty items are skipped.
NameValueList parseUrlEncoded(std::string_view text);

// The cookies of one Cookie header value ("a=1; b=2"), in order.
NameValueList parseCookieHeader(std::string_view text);

// The value of the first pair named `name`.
std::optional<std::string> firstValueOf(const NameValueList& pairs, std::string_view name);

// ASCII case-insensitive equality, as header names compare.
bool equalsIgnoringCase(std::string_view left, std::string_view right);

}  // namespace velmora
