#pragma once
// The organisations window: the signed-in user's organisations, their groups and
// members, and each group's members and shared resources, with the members shown by a
// hosted users view and a group's resources of one kind by a hosted view of that kind.
#include <memory>

#include "view_contract/view_context.hpp"

namespace kavro::apps::organisations {

// For the organisations view kind; any other kind builds nothing.
std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context);

}  // namespace kavro::apps::organisations
