#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kavro::platform::memory {

namespace {
constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
// A ceiling whatever a caller asks: the heap made ready stays mapped for the life of the
// process.
constexpr std::size_t kMostPrepared = std::size_t{1} << 30;
}

void prepare_large_heap(std::size_t bytes) {
  if (bytes < kLargePage) return;
  if (bytes > kMostPrepared) bytes = kMostPrepared;
  // Large blocks come from the heap rather than from mappings of their own, and freed
  // memory is not handed back only to be faulted in again by the next page of data.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  // Grow the heap by the whole amount in blocks below the mapping threshold, then give them
  // back to the allocator; the range stays mapped (under the trim threshold) and untouched.
  constexpr std::size_t kBlock = std::size_t{16} << 20;
  std::vector<void*> blocks;
  blocks.reserve(bytes / kBlock + 1);
  for (std::size_t grown = 0; grown < bytes; grown += kBlock) {
    void* block = std::malloc(kBlock);
    if (block == nullptr) break;
    blocks.push_back(block);
  }
  if (blocks.empty()) return;
  const auto first = reinterpret_cast<std::uintptr_t>(blocks.front());
  for (void* block : blocks) std::free(block);
  const auto start = (first + kLargePage - 1) & ~(kLargePage - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kLargePage - 1);
  if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace kavro::platform::memory
