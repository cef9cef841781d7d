#include "platform/string_room.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <utility>

namespace velmora {

namespace {

// A piece's room, and its size from which it counts as full.
constexpr std::size_t PIECE_ROOM = std::size_t{4} << 20;
constexpr std::size_t FULL_PIECE = std::size_t{3} << 20;

// Rooms from this size on ask for huge pages: below it the time saved is small against the
// resident memory a run of partly used huge pages can hold while many such texts are kept.
constexpr std::size_t HUGE_PAGE_ROOM = std::size_t{64} << 20;

// The whole pages of the room at `data` from byte `from` to byte `capacity`.
std::pair<void*, std::size_t> pagesOfRoom(void* data, std::size_t from, std::size_t capacity) {
  const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(static_cast<char*>(data) + from);
  const auto end = reinterpret_cast<std::uintptr_t>(static_cast<char*>(data) + capacity);
  const std::uintptr_t first = (begin + pageSize - 1) / pageSize * pageSize;
  const std::uintptr_t last = end / pageSize * pageSize;
  return {reinterpret_cast<void*>(first), last > first ? last - first : 0};
}

}  // namespace

void mapRoomAhead(std::string& text) {
  mapRoomAhead(text.data(), text.size(), text.capacity());
}

void mapRoomAhead(void* data, std::size_t used, std::size_t capacity) {
  const auto [pages, length] = pagesOfRoom(data, used, capacity);
  if (length >= HUGE_PAGE_ROOM) {
    ::madvise(pages, length, MADV_HUGEPAGE);
  }
  if (length > 0) {
    ::madvise(pages, length, MADV_POPULATE_WRITE);
  }
}

void releaseUnusedRoom(std::string& text) {
  // Past the terminating zero.
  const auto [pages, length] = pagesOfRoom(text.data(), text.size() + 1, text.capacity());
  if (length > 0) {
    ::madvise(pages, length, MADV_DONTNEED);
  }
}

std::string& PiecedText::tail() {
  if (m_pieces.empty() || m_pieces.back().size() >= FULL_PIECE) {
    m_pieces.emplace_back().reserve(PIECE_ROOM);
  }
  return m_pieces.back();
}

void PiecedText::takeFrom(PiecedText& other) {
  m_pieces.insert(m_pieces.end(), std::make_move_iterator(other.m_pieces.begin()),
                  std::make_move_iterator(other.m_pieces.end()));
  other.m_pieces.clear();
}

void PiecedText::moveInto(std::string& out) {
  std::size_t size = out.size();
  for (const std::string& piece : m_pieces) {
    size += piece.size();
  }
  out.reserve(size);
  for (std::string& piece : m_pieces) {
    out.append(piece);
    std::string().swap(piece);
  }
  m_pieces.clear();
}

}  // namespace velmora
