#pragma once

#include <cstddef>

#include "platform/json.h"

namespace velmora::testing {

// Whether both documents hold the same types at the same places (operator== compares numbers of
// different types by value).
inline bool sameTypes(const Json& a, const Json& b) {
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

}  // namespace velmora::testing
