#include "platform/heap_growth.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace velmora {

namespace {

// Under the address sanitizer malloc is the sanitizer's own: the C library's arenas serve only
// its internals, and trimming them from several threads at once breaks them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool TUNES_THE_HEAP = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool TUNES_THE_HEAP = false;
#else
constexpr bool TUNES_THE_HEAP = true;
#endif
#else
constexpr bool TUNES_THE_HEAP = true;
#endif

// The allocator's own padding of each heap growth.
constexpr int DEFAULT_TOP_PAD = 128 * 1024;

// The allocator's own size of a free top from which it is trimmed.
constexpr int DEFAULT_TRIM_THRESHOLD = 128 * 1024;

// A free that leaves a free block this large trims the top of the arena it is in; below the
// size from which blocks are mapped on their own.
constexpr std::size_t ARENA_TRIMMING_FREE = 64 * 1024;

// The end of the heap, rounded down to a whole page.
std::uintptr_t heapEnd() {
  const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return reinterpret_cast<std::uintptr_t>(::sbrk(0)) / pageSize * pageSize;
}

}  // namespace

HugePageHeapGrowth::HugePageHeapGrowth()
    : m_owner(std::this_thread::get_id()), m_advisedBegin(heapEnd()), m_advisedEnd(m_advisedBegin) {
  if (!TUNES_THE_HEAP) {
    return;
  }
  ::mallopt(M_TOP_PAD, static_cast<int>(HEAP_GROWTH_STEP));
}

HugePageHeapGrowth::~HugePageHeapGrowth() {
  if (!TUNES_THE_HEAP) {
    return;
  }
  ::mallopt(M_TOP_PAD, DEFAULT_TOP_PAD);
  if (m_advisedEnd > m_advisedBegin) {
    ::madvise(reinterpret_cast<void*>(m_advisedBegin), m_advisedEnd - m_advisedBegin,
              MADV_NOHUGEPAGE);
  }
}

void HugePageHeapGrowth::adviseGrowth() {
  if (!TUNES_THE_HEAP || std::this_thread::get_id() != m_owner) {
    return;
  }
  const std::uintptr_t end = heapEnd();
  if (end > m_advisedEnd) {
    ::madvise(reinterpret_cast<void*>(m_advisedEnd), end - m_advisedEnd, MADV_HUGEPAGE);
  }
  // A heap that shrank is marked again from where it ends now.
  m_advisedEnd = std::max(end, m_advisedBegin);
}

TightHeapTop::TightHeapTop() {
  if (!TUNES_THE_HEAP) {
    return;
  }
  ::mallopt(M_TOP_PAD, 0);
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(::sysconf(_SC_PAGESIZE)));
}

TightHeapTop::~TightHeapTop() {
  if (!TUNES_THE_HEAP) {
    return;
  }
  ::mallopt(M_TRIM_THRESHOLD, DEFAULT_TRIM_THRESHOLD);
  ::mallopt(M_TOP_PAD, DEFAULT_TOP_PAD);
}

void trimFreeHeap() {
  if (TUNES_THE_HEAP) {
    ::malloc_trim(0);
  }
}

void giveBackFreeHeap() {
  if (!TUNES_THE_HEAP) {
    return;
  }
  ::malloc_trim(0);
  void* volatile block = std::malloc(ARENA_TRIMMING_FREE);
  std::free(block);
}

}  // namespace velmora
