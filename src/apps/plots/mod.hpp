#pragma once
// The visual resources window (plots, grids, mails or docs, one kind per window).
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "apps/view_contract/view_context.hpp"
#include "platform/runtime/wake.hpp"

namespace kavro::apps::plots {

// A window hosted inside another view: it shows one owner's resources, or only the
// resources whose row keys ("owner/id") are in a set (those shared with a group), never
// offers the my/all switch, and wakes its host through the host's wake handle.
struct Hosting {
  std::optional<std::string> owner;
  std::optional<std::set<std::string>> group_keys;
  std::optional<platform::runtime::WakeHandle> wake;
};

// For the four visual view kinds; any other kind builds nothing.
std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context);
std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context, Hosting hosting);

}  // namespace kavro::apps::plots
