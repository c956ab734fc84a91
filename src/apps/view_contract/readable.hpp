#pragma once
// A wait that ends once a channel holds something (or has closed) without taking it: a
// backend that races its requests against a timer takes the request at the top of its
// loop, so a value the losing side of the race had taken is never dropped.
#include "platform/runtime/async.hpp"
#include "platform/runtime/channel.hpp"

namespace kavro::apps::view_contract {

template <class T>
platform::runtime::Task<void> readable(platform::runtime::Receiver<T>& rx) {
  auto* core = &rx.core();
  co_await platform::runtime::detail::park_until_woken(
      [core](platform::runtime::detail::WaiterPtr w) { return core->park_receiver(std::move(w)); });
}

}  // namespace kavro::apps::view_contract
