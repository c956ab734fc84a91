#pragma once
// The spaces window: the list of spaces, one open space's file tree beside a local
// folder pane, transfers between them, and the external editor for space files.
#include <memory>

#include "view_contract/view_context.hpp"

namespace kavro::apps::spaces {

using view_contract::Hosting;

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context);
std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context, Hosting hosting);

}  // namespace kavro::apps::spaces
