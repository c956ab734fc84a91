#pragma once
// The visual resources window (plots, grids, mails or docs, one kind per window).
#include <memory>

#include "apps/view_contract/view_context.hpp"

namespace kavro::apps::plots {

// For the four visual view kinds; any other kind builds nothing.
std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context);

}  // namespace kavro::apps::plots
