#pragma once
// Draining a backend's event channel (or a view's own queue) in a view's tick
// without ever blocking: items of the budget per step, stopping when the items or
// the time run out. Events left behind wake the view again, so the shell ticks it
// soon. Every budgeted drain uses this one loop (drain_steps): the views', their
// dialogs', the helpers', the computers' sample batches and terminal output.
//
// A drain that finds events waiting takes one even when the time is already
// spent. Containers split their slice among the views they host, and a view
// hosted two levels down is often handed a slice that ended before its turn came:
// without this it would take nothing on every tick and never show its data. An
// item budget of 0 still takes nothing.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <deque>
#include <type_traits>
#include <utility>

#include "common/responsiveness.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/wake.hpp"

namespace kavro::common::responsiveness {

// What one step of a drain took.
enum class Took : std::uint8_t {
  Nothing,    // nothing (more) to take in this tick: the drain ends
  Unchanged,  // work that changed nothing visible
  Changed,    // work that changed what is shown
};

// The one drain rule, whatever the source: steps while items are left and, once a step
// took something, while the slice lasts. A step charges what it takes to the budget
// itself (an event one item, a batch one per sample, a chunk of output one) and answers
// Took::Nothing when it has nothing to give. True when something visible changed. The
// caller wakes its handle when work is left.
template <class Step>
  requires std::same_as<std::invoke_result_t<Step&, TickBudget&>, Took>
bool drain_steps(TickBudget& budget, Step&& step) {
  bool changed = false;
  bool took_one = false;
  while (budget.max_items > 0 && !(took_one && budget.expired())) {
    const Took took = step(budget);
    if (took == Took::Nothing) break;
    took_one = true;
    changed = changed || took == Took::Changed;
  }
  return changed;
}

// Applies the waiting events in order with `apply` (which answers whether the
// event changed anything visible; one that answers nothing counts as a
// change). True when something visible changed. The budget is spent in place.
template <class T, class Apply>
  requires std::invocable<Apply&, T&&>
bool drain_events(platform::runtime::Receiver<T>& events, TickBudget& budget,
                  const platform::runtime::WakeHandle& wake, Apply&& apply) {
  const bool changed = drain_steps(budget, [&](TickBudget& b) {
    --b.max_items;  // a look at an empty channel costs its item too
    auto event = events.try_receive();
    if (!event) return Took::Nothing;
    if constexpr (std::is_void_v<std::invoke_result_t<Apply&, T&&>>) {
      apply(std::move(*event));
      return Took::Changed;
    } else {
      return static_cast<bool>(apply(std::move(*event))) ? Took::Changed : Took::Unchanged;
    }
  });
  if (events.queued() > 0) wake.notify();
  return changed;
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

// Takes queued items batch by batch, one budget item per item: a batch begun is taken
// whole (`ends_batch` marks its last item), so the budget and the slice are looked at
// only between batches. A feed of many computers sends its samples in batches; split
// over two ticks, one batch drew two frames where one shows the same values. `apply`
// takes each item in order. True when anything was taken; what is left waits for the
// next tick (the caller wakes its handle for it).
template <class Item, class Apply>
  requires requires(Item item) { bool{item.ends_batch}; }
bool drain_whole_batches(std::deque<Item>& queue, TickBudget& budget, Apply&& apply) {
  return drain_steps(budget, [&](TickBudget& b) {
    if (queue.empty()) return Took::Nothing;
    bool ended = false;
    while (!queue.empty() && !ended) {
      Item item = std::move(queue.front());
      queue.pop_front();
      ended = item.ends_batch;
      if (b.max_items > 0) --b.max_items;
      apply(item);
    }
    return Took::Changed;
  });
}

}  // namespace kavro::common::responsiveness
