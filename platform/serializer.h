#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/common.h"
#include "platform/frame.h"
#include "platform/json.h"

namespace velmora {

// The form in which the serializer returns a source's per-symbol JSON.
enum class Output_t : std::int32_t {
  frame = 0,
  csv = 1,
};

template <Output_t form>
struct SerializeResult;
template <>
struct SerializeResult<Output_t::frame> {
  using type = std::vector<Frame>;
};
template <>
struct SerializeResult<Output_t::csv> {
  using type = std::string;
};

// Turns a per-symbol JSON document (an object with "name" and "prices", or null for a source
// without data) into one bar per price entry, or into the price cache text of those bars.
// Split and dividend entries apply to the next price entry. Every fault throws; nothing is
// returned then.
template <Output_t form>
typename SerializeResult<form>::type Serialize(const Json& json_IN, Logger_t logger_IN);

template <>
std::vector<Frame> Serialize<Output_t::frame>(const Json& json_IN, Logger_t logger_IN);
template <>
std::string Serialize<Output_t::csv>(const Json& json_IN, Logger_t logger_IN);

// Takes one entry of a document's "prices".
using EntryVisitor = std::function<void(const Json& entry)>;
// Hands every entry of a document's "prices", in order, to the visitor it is given.
using EntrySource = std::function<void(const EntryVisitor&)>;

// The CSV form of the per-symbol document {"name": `name`, "prices": the entries of
// `entries`}, built one entry at a time without holding the document: the same text, log line
// and errors as Serialize<Output_t::csv> of that document. The entries may be made as they are
// handed over.
std::string SerializeEntries(const Json& name, const EntrySource& entries, Logger_t logger_IN);

}  // namespace velmora
