#pragma once
// The explorer window of the service's resource tree.
#include <memory>

#include "view_contract/view_context.hpp"

namespace kavro::apps::explorer {

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context);

}  // namespace kavro::apps::explorer
