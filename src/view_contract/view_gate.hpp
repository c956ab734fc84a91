#pragma once
// Which views the signed-in account may open: each view's row names the feature flag it
// needs, and the account's flag set answers. The launcher, the shell and views that host
// other views ask here before they open or keep a window.
#include <optional>
#include <string_view>

#include "services/features.hpp"
#include "view_contract/view_kind.hpp"

namespace kavro::view_contract {

// The flag a view kind needs (its row's feature word: assistant, computers, jobs, spaces,
// repos), or nothing for the views every account has.
std::optional<std::string_view> flag_for_view(ViewKind view_kind);

bool allows_view(const services::features::FlagSet& flags, ViewKind view_kind);

// The same over the process-wide set: until the first session answer the set is empty,
// so every gated view is refused.
bool allows_view(const services::features::FeatureFlags& flags, ViewKind view_kind);

}  // namespace kavro::view_contract
