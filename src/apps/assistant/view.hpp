#pragma once
// The assistant conversation window: one engine thread per window, its events applied on
// each tick, its commands sent from the keys.
#include <memory>

#include "view_contract/view_context.hpp"

namespace kavro::apps::assistant {

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context);

}  // namespace kavro::apps::assistant
