#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

namespace velmora {

// How far the heap grows at a time while a HugePageHeapGrowth lives.
inline constexpr std::size_t HEAP_GROWTH_STEP = std::size_t{64} << 20;

// While it lives, the heap grows HEAP_GROWTH_STEP at a time, and each stretch it grew is marked
// for transparent huge pages by `adviseGrowth` before most of it is touched: filling it then
// takes one page fault per 2 MiB instead of one per 4 KiB, and on a virtual machine a fault
// costs some twenty times more per page. Where the kernel offers no huge pages nothing changes.
class HugePageHeapGrowth {
 public:
  HugePageHeapGrowth();
  // Back to the allocator's default growth. The huge pages already filled stay; the marked
  // stretches take small pages again, so that no later fault there, and no background merge of
  // small pages, fills a whole huge page for a few bytes.
  ~HugePageHeapGrowth();
  HugePageHeapGrowth(const HugePageHeapGrowth&) = delete;
  HugePageHeapGrowth& operator=(const HugePageHeapGrowth&) = delete;

  // Marks the whole pages the heap grew by since the last call (or since construction). Does
  // nothing on another thread than the one that made it: other threads' memory comes from
  // arenas of their own, not from this heap.
  void adviseGrowth();

 private:
  std::thread::id m_owner;
  std::uintptr_t m_advisedBegin;
  std::uintptr_t m_advisedEnd;
};

// While it lives, a free that leaves a free block of 64 KiB or more gives back the whole free top
// of its arena, where the allocator otherwise keeps up to 128 KiB in each arena. Afterwards both
// limits are the allocator's defaults again.
class TightHeapTop {
 public:
  TightHeapTop();
  ~TightHeapTop();
  TightHeapTop(const TightHeapTop&) = delete;
  TightHeapTop& operator=(const TightHeapTop&) = delete;
};

// Gives the system back the free whole pages inside every arena.
void trimFreeHeap();

// Gives the system back the free whole pages inside every arena, and the free top of the calling
// thread's own arena beyond the allocator's top pad, which malloc_trim leaves to that thread's
// frees.
void giveBackFreeHeap();

}  // namespace velmora
