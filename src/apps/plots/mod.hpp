#pragma once
// The visual resources window (plots, grids, mails or docs, one kind per window).
#include <memory>

#include "view_contract/view_context.hpp"

namespace kavro::apps::plots {

using view_contract::Hosting;

// For the four visual view kinds; any other kind builds nothing.
std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context);
std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context, Hosting hosting);

}  // namespace kavro::apps::plots
