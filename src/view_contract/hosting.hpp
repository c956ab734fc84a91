#pragma once
// A view hosted inside another (a user's or an organisation's resources shown in their
// page): what restricts it, and the factory through which a container builds its child
// views without including them. The shell fills the factory (shell/views.cpp) and hands
// it to every view in its ViewContext.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "domain/accounts/records.hpp"
#include "platform/runtime/wake.hpp"
#include "view_contract/app_view.hpp"

namespace kavro::view_contract {

struct ViewContext;

// A hosted view shows one owner's resources, or only the resources whose row keys
// ("owner/id") are in a set (those shared with a group), never offers the my/all
// switch, and wakes its host through the host's wake handle.
struct Hosting {
  std::optional<std::string> owner;
  std::optional<std::set<std::string>> group_keys;
  std::optional<platform::runtime::WakeHandle> wake;
  // For the users view only: the organisation's or group's members it lists.
  std::optional<domain::accounts::MemberContext> members;
};

// Builds the hosted child of the context's kind; empty for a kind that cannot be hosted.
using HostedViewFactory = std::function<std::unique_ptr<AppView>(const ViewContext&, Hosting)>;

}  // namespace kavro::view_contract
