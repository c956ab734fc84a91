#pragma once
// Draining a backend's event channel in a view's tick without ever blocking:
// one item of the budget per attempt, stopping when the items or the time run
// out. Events left behind wake the view again, so the shell ticks it soon. Every
// budgeted drain uses this one loop: the views', their dialogs' and the helpers'.
#include <concepts>
#include <type_traits>
#include <utility>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/wake.hpp"
#include "responsiveness.hpp"

namespace kavro::responsiveness {

// Applies the waiting events in order with `apply` (which answers whether the
// event changed anything visible; one that answers nothing counts as a
// change). True when something visible changed. The budget is spent in place.
template <class T, class Apply>
  requires std::invocable<Apply&, T&&>
bool drain_events(platform::runtime::Receiver<T>& events, TickBudget& budget,
                  const platform::runtime::WakeHandle& wake, Apply&& apply) {
  bool changed = false;
  for (;;) {
    if (budget.max_items == 0 || budget.expired()) {
      if (events.queued() > 0) wake.notify();
      return changed;
    }
    --budget.max_items;
    auto event = events.try_receive();
    if (!event) return changed;
    if constexpr (std::is_void_v<std::invoke_result_t<Apply&, T&&>>) {
      apply(std::move(*event));
      changed = true;
    } else {
      changed = static_cast<bool>(apply(std::move(*event))) || changed;
    }
  }
}

}  // namespace kavro::responsiveness
