#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace memory = kavro::platform::memory;

namespace {

// Resident pages of [block, block + bytes), by mincore.
std::size_t resident_bytes(char* block, std::size_t bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((bytes + page - 1) / page);
  if (mincore(block, bytes, pages.data()) != 0) return 0;
  std::size_t resident = 0;
  for (unsigned char p : pages) resident += (p & 1) ? page : 0;
  return resident;
}

// A writer that stops early (a declared length that was too large) leaves the rest of the
// block untouched but for the bounded distance ahead, and what it wrote is kept.
TEST(PageWarmer, StaysWithinItsDistanceAndChangesNothing) {
  const std::size_t block_bytes = std::size_t{96} << 20;
  const std::size_t ahead = std::size_t{8} << 20;
  void* mapped = mmap(nullptr, block_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* block = static_cast<char*>(mapped);
  struct Case {
    std::size_t filled;
  };
  for (const Case c : {Case{0}, Case{1 << 20}, Case{(std::size_t{5} << 20) + 123}}) {
    {
      memory::PageWarmer warmer(block, block_bytes, ahead);
      for (std::size_t at = 0; at < c.filled; at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, c.filled - at);
        std::memset(block + at, 'x', n);
        warmer.filled(at + n);
      }
    }  // stopped and joined here, whatever it had reached
    // Everything the warmer may have touched is within the distance, rounded to its step.
    EXPECT_LE(resident_bytes(block, block_bytes), c.filled + ahead + (std::size_t{4} << 20)) << c.filled;
    for (std::size_t i = 0; i < c.filled; ++i) {
      if (block[i] != 'x') FAIL() << "byte " << i << " changed";
    }
    for (std::size_t i = c.filled; i < block_bytes; i += 4096) {
      if (block[i] != 0) FAIL() << "byte " << i << " changed";
    }
    ASSERT_EQ(madvise(block, block_bytes, MADV_DONTNEED), 0);
  }
  munmap(block, block_bytes);
}

}  // namespace
