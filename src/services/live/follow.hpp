#pragma once
// A backend's live loop, written once: one subscription followed until the backend stops
// it, its state reported whenever it changes (the state at subscribing too), and each
// update handed to the backend, which turns it into triggers or events of its own.
//
// It runs on the backends' Select, the updates moved onto a queue of the loop's own and the
// stop and the state watched as cells: a wait takes nothing (an update it took is never
// dropped), and sources ready together are served with equal chances, so a burst of
// updates holds back neither a stop nor a change of state.
#include <functional>

#include "platform/runtime/latest.hpp"
#include "platform/runtime/task_type.hpp"
#include "services/live/manager.hpp"

namespace kavro::services::live {

struct LiveFollower {
  // The subscription's state: once at the start, then at each change.
  std::function<void(const LiveStatus&)> status;
  // Each update but the closing one, with the subscription it came on.
  std::function<void(LiveSubscription&, LiveUpdate&)> update;
};

// Ends when `stop` reads true or its writer is gone, when the manager is gone, or when the
// subscription closes.
platform::runtime::Task<void> follow_live(LiveSubscription& subscription, platform::runtime::LatestReader<bool>& stop,
                                          LiveFollower follower);

}  // namespace kavro::services::live
