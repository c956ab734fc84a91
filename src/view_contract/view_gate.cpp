/*
 * Decides whether an account may open a view: the kind's row gives a feature word, and the
 * account's flags must hold it. Both overloads share that lookup, and a compile-time check ties
 * the words to the known flags.
 */
#include "view_contract/view_gate.hpp"

#include <algorithm>

#include "view_contract/view_descriptors.hpp"

namespace kavro::view_contract {
namespace {

namespace features = services::features;

// A view that asks for a flag of another spelling would stay closed for every account.
constexpr bool views_ask_for_known_flags() {
  for (const auto& view : kViewDescriptors) {
    // An empty word asks for no flag, so there is nothing to look up.
    if (view.feature.empty()) continue;
    if (std::find(features::kKnownFlags.begin(), features::kKnownFlags.end(), view.feature) ==
        features::kKnownFlags.end()) {
      return false;
    }
  }
  return true;
}
static_assert(views_ask_for_known_flags(), "a view's feature word is one of the flags in services/features.hpp");

}  // namespace

std::optional<std::string_view> flag_for_view(ViewKind view_kind) {
  const auto* view = describe(view_kind);
  if (!view || view->feature.empty()) return std::nullopt;
  // Jobs gives "f_jobs"; Explorer, with no word, has returned nothing above, which allows_view
  // reads as open.
  return view->feature;
}

bool allows_view(const features::FlagSet& flags, ViewKind view_kind) {
  const auto flag = flag_for_view(view_kind);
  return !flag || flags.find(*flag) != flags.end();
}

bool allows_view(const features::FeatureFlags& flags, ViewKind view_kind) {
  const auto flag = flag_for_view(view_kind);
  return !flag || flags.has(*flag);
}

}  // namespace kavro::view_contract
