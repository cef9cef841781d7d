#include "platform/string_room.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace velmora {

namespace {

// Rooms from this size on ask for huge pages: below it the time saved is small against the
// resident memory a run of partly used huge pages can hold while many such texts are kept.
constexpr std::size_t HUGE_PAGE_ROOM = std::size_t{64} << 20;

// The whole pages of the string's room from byte `from` to the end of its capacity.
std::pair<void*, std::size_t> pagesOfRoom(std::string& text, std::size_t from) {
  const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data() + from);
  const auto end = reinterpret_cast<std::uintptr_t>(text.data() + text.capacity());
  const std::uintptr_t first = (begin + pageSize - 1) / pageSize * pageSize;
  const std::uintptr_t last = end / pageSize * pageSize;
  return {reinterpret_cast<void*>(first), last > first ? last - first : 0};
}

}  // namespace

void mapRoomAhead(std::string& text) {
  const auto [pages, length] = pagesOfRoom(text, text.size());
  if (length >= HUGE_PAGE_ROOM) {
    ::madvise(pages, length, MADV_HUGEPAGE);
  }
  if (length > 0) {
    ::madvise(pages, length, MADV_POPULATE_WRITE);
  }
}

void releaseUnusedRoom(std::string& text) {
  // Past the terminating zero.
  const auto [pages, length] = pagesOfRoom(text, text.size() + 1);
  if (length > 0) {
    ::madvise(pages, length, MADV_DONTNEED);
  }
}

}  // namespace velmora
