#pragma once
// Waiting for a latest-value cell to change, for tasks.
#include "platform/runtime/async.hpp"
#include "platform/runtime/latest.hpp"

namespace kavro::platform::runtime {

// Waits until the cell's version moves past the one the reader saw last; true
// then (the new value is not marked seen: borrow_and_update does that), false
// once every writer is gone without a further change.
template <class T>
Task<bool> changed(const LatestReader<T>& reader) {
  for (;;) {
    if (reader.has_changed()) co_return true;
    if (reader.writer_gone()) co_return false;
    auto* core = &reader.core();
    const std::uint64_t seen = reader.seen();
    co_await detail::park_until_woken([core, seen](detail::WaiterPtr w) { return core->park(seen, std::move(w)); });
  }
}

}  // namespace kavro::platform::runtime
