/*
 * Builds the range error's message from its index and length, and keeps both for callers to read.
 */
#include "platform/errors.h"

namespace velmora {

OutOfRangeError::OutOfRangeError(std::size_t index, std::size_t length)
    : Error("Range violation: index " + std::to_string(index) + " for length " +
            std::to_string(length)),
      m_index(index),
      m_length(length) {}

}  // namespace velmora
