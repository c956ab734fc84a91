#pragma once
// The repositories window: the list of repositories with their cards, the browser of one
// repository's Git content, and the create/edit and delete dialogs.
#include <memory>

#include "view_contract/hosting.hpp"
#include "view_contract/view_context.hpp"

namespace kavro::apps::repos {

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context);
std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context,
                                                         view_contract::Hosting hosting);

}  // namespace kavro::apps::repos
