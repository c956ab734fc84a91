#pragma once
// Draining a backend's event channel in a view's tick without ever blocking:
// one item of the budget per attempt, stopping when the items or the time run
// out. Events left behind wake the view again, so the shell ticks it soon. Every
// budgeted drain uses this one loop: the views', their dialogs' and the helpers'.
//
// A drain that finds events waiting takes one even when the time is already
// spent. Containers split their slice among the views they host, and a view
// hosted two levels down is often handed a slice that ended before its turn came:
// without this it would take nothing on every tick and never show its data. An
// item budget of 0 still takes nothing.
#include <algorithm>
#include <concepts>
#include <cstdint>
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
  bool took_one = false;
  for (;;) {
    if (budget.max_items == 0 || (took_one && budget.expired())) {
      if (events.queued() > 0) wake.notify();
      return changed;
    }
    --budget.max_items;
    auto event = events.try_receive();
    if (!event) return changed;
    took_one = true;
    if constexpr (std::is_void_v<std::invoke_result_t<Apply&, T&&>>) {
      apply(std::move(*event));
      changed = true;
    } else {
      changed = static_cast<bool>(apply(std::move(*event))) || changed;
    }
  }
}

// The same with at most `cap` of the budget's items for this channel: a view that drains
// several channels in turn keeps a busy one from taking the turns of the others. Events
// left behind by the cap wake the view like those left by the budget.
template <class T, class Apply>
  requires std::invocable<Apply&, T&&>
bool drain_events_up_to(platform::runtime::Receiver<T>& events, TickBudget& budget, std::uint64_t cap,
                        const platform::runtime::WakeHandle& wake, Apply&& apply) {
  TickBudget share{std::min(budget.max_items, cap), budget.deadline};
  const std::uint64_t granted = share.max_items;
  const bool changed = drain_events(events, share, wake, std::forward<Apply>(apply));
  budget.max_items -= granted - share.max_items;
  return changed;
}

}  // namespace kavro::responsiveness
