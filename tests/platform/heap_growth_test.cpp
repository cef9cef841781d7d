#include "platform/heap_growth.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

std::uintptr_t programBreak() {
  return reinterpret_cast<std::uintptr_t>(::sbrk(0));
}

// The "VmFlags" of the mapping holding `address`, from /proc/self/smaps; empty when none does.
std::string mappingFlags(std::uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-' &&
        line.find(':') > line.find(' ')) {
      inside = begin <= address && address < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

// Small blocks, as what workspaces keep, until the program break has moved.
std::vector<std::unique_ptr<char[]>> growHeap(std::uintptr_t from) {
  std::vector<std::unique_ptr<char[]>> blocks;
  while (programBreak() == from && blocks.size() < 200000) {
    blocks.push_back(std::make_unique<char[]>(1000));
  }
  return blocks;
}

TEST(HugePageHeapGrowthTest, TheHeapGrowsInLargeStepsMarkedForHugePagesWhileTheGuardLives) {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::uintptr_t address = 0;
  {
    HugePageHeapGrowth growth;
    const std::uintptr_t before = programBreak();
    blocks = growHeap(before);
    if (programBreak() == before) {
      GTEST_SKIP() << "the allocator does not take its memory from the program break";
    }
    EXPECT_GE(programBreak() - before, HEAP_GROWTH_STEP);
    growth.adviseGrowth();
    // A block placed after the mark lies in the marked stretch.
    blocks.push_back(std::make_unique<char[]>(1000));
    address = reinterpret_cast<std::uintptr_t>(blocks.back().get());
    ASSERT_GT(address, before);
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) {
      GTEST_SKIP() << "the kernel offers no transparent huge pages";
    }
    const std::string flags = mappingFlags(address);
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
  }
  // Afterwards the stretch takes small pages again.
  const std::string flags = mappingFlags(address);
  EXPECT_EQ(flags.find(" hg"), std::string::npos) << flags;
  EXPECT_NE(flags.find(" nh"), std::string::npos) << flags;
}

TEST(HugePageHeapGrowthTest, AfterwardsTheHeapGrowsAsBefore) {
  { HugePageHeapGrowth growth; }
  const std::uintptr_t before = programBreak();
  const std::vector<std::unique_ptr<char[]>> blocks = growHeap(before);
  if (programBreak() == before) {
    GTEST_SKIP() << "the allocator does not take its memory from the program break";
  }
  EXPECT_LT(programBreak() - before, HEAP_GROWTH_STEP);
}

// Memory every arena holds from the system.
std::size_t arenaBytes() {
  return ::mallinfo2().arena;
}

// Blocks of `bytes` in all, taken and given back in the order they were taken.
void takeAndFree(std::size_t bytes) {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t held = 0; held < bytes; held += 1000) {
    blocks.push_back(std::make_unique<char[]>(1000));
  }
}

TEST(TightHeapTopTest, FreesGiveBackTheWholeTopOfTheArenaWhileTheGuardLives) {
  if (arenaBytes() == 0) {
    GTEST_SKIP() << "the allocator reports no arenas of its own";
  }
  constexpr std::size_t FREED = std::size_t{8} << 20;
  constexpr std::size_t DEFAULT_TOP_KEPT = 64 * 1024;
  std::size_t withDefaults = 0;
  std::size_t withTightTop = 0;
  std::size_t afterwards = 0;
  std::thread([&] {
    takeAndFree(FREED);
    withDefaults = arenaBytes();
    {
      TightHeapTop tight;
      takeAndFree(FREED);
      withTightTop = arenaBytes();
    }
    takeAndFree(FREED);
    afterwards = arenaBytes();
  }).join();
  ASSERT_GT(withDefaults, withTightTop);
  EXPECT_GE(withDefaults - withTightTop, DEFAULT_TOP_KEPT);
  ASSERT_GT(afterwards, withTightTop);
  EXPECT_GE(afterwards - withTightTop, DEFAULT_TOP_KEPT);
}

TEST(GiveBackFreeHeapTest, TheThreadsOwnArenaGivesBackTheTopItsFreesKept) {
  if (arenaBytes() == 0) {
    GTEST_SKIP() << "the allocator reports no arenas of its own";
  }
  constexpr std::size_t FREED = std::size_t{8} << 20;
  std::size_t kept = 0;
  std::size_t givenBack = 0;
  // A thread of its own takes its memory from an arena other than the program break's.
  std::thread([&] {
    {
      // Its top pad keeps what is freed meanwhile in the arena's top.
      HugePageHeapGrowth growth;
      takeAndFree(FREED);
    }
    kept = arenaBytes();
    giveBackFreeHeap();
    givenBack = arenaBytes();
  }).join();
  ASSERT_GE(kept, givenBack);
  EXPECT_GE(kept - givenBack, FREED / 2);
}

// Start-up gives back the heap from every worker thread at once, before anything else in the
// process may have touched the allocator's arenas.
TEST(GiveBackFreeHeapTest, ManyThreadsAtOnceGiveBackTheirHeapWithoutHarm) {
  constexpr int THREADS = 8;
  std::atomic<int> waiting{THREADS};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      for (int round = 0; round < 50; ++round) {
        giveBackFreeHeap();
        trimFreeHeap();
        takeAndFree(100'000);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  SUCCEED();
}

}  // namespace
}  // namespace velmora
