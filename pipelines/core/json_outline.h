#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace velmora {

// The parts of a document that a reader looks at. An object here is built with the members
// named in `members`, each by its own outline, and without the others. A container without
// named members keeps only its type (an empty array or object); a scalar is kept whole. An
// array here whose elements are `streamed` keeps no elements: each one is built by that
// outline and handed over as it ends.
struct JsonOutline {
  std::map<std::string, JsonOutline, std::less<>> members;
  std::shared_ptr<const JsonOutline> streamed;
};

// Receives the elements of the streamed arrays of a reading, in document order.
struct StreamedElements {
  // A streamed array starts; the elements of an earlier one were handed over already.
  std::function<void()> arrayStarts;
  std::function<void(const Json& element)> take;
};

// Reads JSON text as parseJson does (the same checks and errors) and returns the document
// cut to `outline`: every value the outline names is what parseJson's document holds there
// (the last of repeated keys), except the streamed arrays, which stay empty. A malformed text
// throws after some elements may have been handed over.
Json readJsonOutline(std::string_view text, const JsonOutline& outline,
                     const StreamedElements& elements);

// The same of the regular file at `path`, read piece by piece with parseJsonFile's checks.
Json readJsonOutlineOfFile(const std::string& path, std::size_t maxBytes,
                           const JsonOutline& outline, const StreamedElements& elements);

}  // namespace velmora
