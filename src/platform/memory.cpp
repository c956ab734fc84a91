#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

namespace {
constexpr std::size_t kStopped = static_cast<std::size_t>(-1);
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14; older headers lack the name
#endif
}  // namespace

PageWarmer::PageWarmer(char* block, std::size_t bytes, std::size_t ahead) {
  // Large pages over the block's aligned interior, asked before the writer's first byte:
  // one fault and one clearing per 2 MiB rather than per 4 KiB. `kavro -r` of 200 MiB from
  // the double, the two taking turns on a loaded machine: 52,100 minor faults and a median
  // 1.77 s with large pages refused (PR_SET_THP_DISABLE), 1,440 faults and 1.43 s with
  // them; in bench/resource_commands 0.48 s beside the read floor's 0.52 s. A page the
  // writer reaches first is faulted by it, large or not, and the warmer may run up to one
  // large page past its distance; the contents are the same either way.
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t large_begin = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t large_end = (begin + bytes) & ~(kLargePage - 1);
  if (large_end > large_begin) {
    (void)madvise(reinterpret_cast<void*>(large_begin), large_end - large_begin, MADV_HUGEPAGE);
  }
  thread_ = std::thread([this, block, bytes, ahead] { run(block, bytes, ahead); });
}

PageWarmer::~PageWarmer() {
  filled_.store(kStopped);
  filled_.notify_all();
  thread_.join();
}

void PageWarmer::filled(std::size_t bytes) {
  const std::size_t before = filled_.exchange(bytes, std::memory_order_relaxed);
  // The warmer moves in steps of several MiB: waking it for every piece of a transfer
  // would cost more than the faults it saves.
  if (before >> 20 != bytes >> 20) filled_.notify_one();
}

void PageWarmer::run(char* block, std::size_t bytes, std::size_t ahead) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  constexpr std::uintptr_t kStep = std::uintptr_t{4} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  // Whole pages inside the block only: the pages at its edges fault in as they are written.
  std::uintptr_t at = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t end = (begin + bytes) & ~(page - 1);
  while (at < end) {
    std::size_t filled = filled_.load(std::memory_order_relaxed);
    if (filled == kStopped) return;
    const std::uintptr_t limit = std::min(end, begin + filled + ahead);
    if (at + kStep > limit && limit < end) {
      filled_.wait(filled);
      continue;
    }
    const std::uintptr_t next = std::min(at + kStep, end);
    if (madvise(reinterpret_cast<void*>(at), next - at, kPopulateWrite) != 0) return;
    at = next;
  }
}

}  // namespace kavro::platform::memory
