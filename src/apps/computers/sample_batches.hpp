#pragma once

#include <deque>
#include <utility>

#include "responsiveness.hpp"

namespace kavro::apps::computers {

// Takes queued samples batch by batch, one budget item per sample: a batch begun is taken
// whole (`ends_batch` marks its last sample), and the budget and the slice are looked at
// only between batches. A feed of many computers sends one batch a second; split over two
// ticks it drew two frames where one shows the same values, and every frame of a long list
// whose values move costs the same. As in every drain, the first batch is taken even from
// a spent slice. True when anything was taken; what is left waits for the next tick.
template <class Item, class Apply>
bool take_whole_batches(std::deque<Item>& queue, responsiveness::TickBudget& budget, Apply&& apply) {
  bool took = false;
  while (!queue.empty()) {
    if (budget.max_items == 0 || (took && budget.expired())) return took;
    bool ended = false;
    while (!queue.empty() && !ended) {
      Item item = std::move(queue.front());
      queue.pop_front();
      ended = item.ends_batch;
      if (budget.max_items > 0) --budget.max_items;
      apply(item);
    }
    took = true;
  }
  return took;
}

}  // namespace kavro::apps::computers
