#pragma once
// Heap tuning for the few commands that build a large amount of data at once.
#include <atomic>
#include <cstddef>
#include <thread>

namespace kavro::platform::memory {

// Readies the heap for about `bytes` of allocations to come: the heap grows in large steps
// that stay with the process, and the kernel is asked to back them with large pages where
// it offers them. Each fresh 4 KiB page otherwise costs a fault on first touch, which on a
// virtual machine is a large share of building a big listing. Memory is only reserved, not
// touched: what is never used never counts. Best effort; failures change nothing.
void prepare_large_heap(std::size_t bytes);

// Faults in the pages of a block that a writer is about to fill, on a thread of its own and
// a bounded distance ahead of the writer. The kernel clears every fresh page on its first
// touch; for a large body received into one reserved block that clearing, not the copying,
// was most of the time, and here it runs beside the transfer rather than inside it. The
// pages' contents are never changed. Never more than `ahead` bytes past what the writer
// reported are faulted in, so a block reserved larger than it is filled (a declared length
// that was wrong) costs no memory beyond that. Best effort: a kernel without the call
// leaves the pages to fault in as they are written.
class PageWarmer {
 public:
  PageWarmer(char* block, std::size_t bytes, std::size_t ahead);
  // Stops the thread and waits for it: the block may be freed afterwards.
  ~PageWarmer();
  PageWarmer(const PageWarmer&) = delete;
  PageWarmer& operator=(const PageWarmer&) = delete;

  // The writer has filled the first `bytes` of the block.
  void filled(std::size_t bytes);

 private:
  void run(char* block, std::size_t bytes, std::size_t ahead);

  std::atomic<std::size_t> filled_{0};
  std::thread thread_;
};

}  // namespace kavro::platform::memory
