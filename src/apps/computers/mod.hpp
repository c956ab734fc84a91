#pragma once
// The computers window: the list and detail screens of the accessible computers, their
// dialogs, and terminal panes on the running ones.
#include <memory>

#include "view_contract/view_context.hpp"

namespace kavro::apps::computers {

using view_contract::Hosting;

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context);
std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context, Hosting hosting);

}  // namespace kavro::apps::computers
