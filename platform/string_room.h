#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// A long text written piece by piece and joined once it is whole. One string that grows holds
// its old and its new room at once each time it outgrows its room, and a room reserved ahead
// has to guess the size; pieces only need the room of the whole text once, when they are
// joined, and each is given back as soon as it is copied.
class PiecedText {
 public:
  // The piece to append to: the last one, or a new one when that is full. A piece takes one
  // more append of up to a MiB without growing.
  std::string& tail();
  // Appends the pieces to `out`, growing it once, and empties this text.
  void moveInto(std::string& out);
  // Appends the pieces of `other`, which is left empty; nothing is copied.
  void takeFrom(PiecedText& other);

 private:
  std::vector<std::string> m_pieces;
};

}  // namespace velmora
