#pragma once
// The users window: the accounts the signed-in user can see, one account's profile with
// its resources by kind, each kind shown by the view of that kind hosted inside this one
// (built through the context's hosted-view factory), and invitations through the bulk
// dialog.
#include <memory>

#include "view_contract/view_context.hpp"

namespace kavro::apps::users {

using view_contract::Hosting;

// For ViewKind::Users; any other kind builds nothing.
std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context);
// Hosted: `hosting.wake` is the container's wake handle, `hosting.members` the members of
// an organisation or group (the list then holds exactly them and each kind view is given
// the context's keys of that member's resources). Owner and group keys are not read.
std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context, Hosting hosting);

}  // namespace kavro::apps::users
