#pragma once
// Heap tuning for the few commands that build a large amount of data at once.
#include <cstddef>

namespace kavro::platform::memory {

// Readies the heap for about `bytes` of allocations to come: the heap grows in large steps
// that stay with the process, and the kernel is asked to back them with large pages where
// it offers them. Each fresh 4 KiB page otherwise costs a fault on first touch, which on a
// virtual machine is a large share of building a big listing. Memory is only reserved, not
// touched: what is never used never counts. Best effort; failures change nothing.
void prepare_large_heap(std::size_t bytes);

}  // namespace kavro::platform::memory
