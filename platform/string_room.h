#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// Maps the pages of the string's free room (past its size, within its capacity) in one call
// rather than one page fault per page as it fills: on a virtual machine a fault costs some
// twenty times more per page. A room of 64 MiB or more asks for huge pages, where the first write
// to each small page costs as much again. Without kernel support the pages fault in as before.
void mapRoomAhead(std::string& text);

// The same for the room of `capacity` bytes at `data`, of which the first `used` are in use.
void mapRoomAhead(void* data, std::size_t used, std::size_t capacity);

// Gives back the whole pages of the room past the string's end; they read as zeros if the
// string grows into them again.
void releaseUnusedRoom(std::string& text);

}  // namespace velmora
