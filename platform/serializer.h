#pragma once

#include <cstdint>

namespace velmora {

// The form in which the serializer returns a source's per-symbol JSON.
enum class Output_t : std::int32_t {
  frame = 0,
  csv = 1,
};

}  // namespace velmora
