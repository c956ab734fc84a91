/*
 * Decides from a flag set whether a resource kind or a path may be used, and holds the current set
 * for concurrent readers. Both checks lean towards allowing: whatever is not tied to a flag
 * passes. allows_path hands short "u/" paths to allows_kind and compares the leading segment of
 * other paths itself.
 */
#include "services/features.hpp"

#include <algorithm>
#include <mutex>

#include "services/resource_catalog.hpp"

namespace kavro::services::features {
namespace {

bool has(const FlagSet& flags, std::string_view name) { return flags.find(name) != flags.end(); }

std::string_view first_segment(std::string_view rest) { return rest.substr(0, rest.find('/')); }

// Evaluated at compile time, so a misspelt feature word in the table stops the build instead of
// hiding a kind for good.
constexpr bool kinds_ask_for_known_flags() {
  for (const auto& row : resource_catalog::kResourceKinds) {
    if (row.feature.empty()) continue;
    if (std::find(kKnownFlags.begin(), kKnownFlags.end(), row.feature) == kKnownFlags.end()) return false;
  }
  return true;
}
static_assert(kinds_ask_for_known_flags(), "a resource kind's feature word is one of the flags in features.hpp");

}  // namespace

bool allows_kind(const FlagSet& flags, resource_catalog::Kind kind) {
  const std::size_t row = resource_catalog::index_of(kind);
  if (row >= resource_catalog::kResourceKinds.size()) return true;
  const std::string_view flag = resource_catalog::kResourceKinds[row].feature;
  return flag.empty() || has(flags, flag);
}

bool allows_path(const FlagSet& flags, std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);

  if (path.starts_with("u/")) {
    std::string_view rest = path.substr(2);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return true;
    // In "u/x/K/5" the segment after the user, K, selects the kind.
    auto kind = resource_catalog::kind_by_letter(first_segment(rest.substr(slash + 1)));
    if (!kind) return true;
    return allows_kind(flags, *kind);
  }

  // Prefixes are peeled in this order, so "/users/x/code/jobs/7" is reduced to "jobs/7" and asks
  // for kJobs.
  if (path.starts_with("users/")) {
    std::string_view rest = path.substr(6);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return true;
    path = rest.substr(slash + 1);
  }
  if (path.starts_with("code/")) path.remove_prefix(5);

  const std::string_view segment = first_segment(path);
  if (segment == "jobs") return has(flags, kJobs);
  if (segment == "repos") return has(flags, kRepos);
  if (segment == "spaces") return has(flags, kSpaces);
  if (segment == "images" || segment == "computers") return has(flags, kImages);
  if (segment == "sulvane" || segment == "veltrin") return has(flags, kVeltrin);
  return true;
}

FeatureFlags::FeatureFlags() : state_(std::make_shared<State>()) {}

bool FeatureFlags::has(std::string_view flag) const {
  std::shared_lock lock(state_->lock);
  return state_->flags.find(flag) != state_->flags.end();
}

// Const because only the shared state changes, not the pointer. After the two swaps the state
// holds the new set and `flags` an empty one.
void FeatureFlags::replace(FlagSet flags) const {
  FlagSet old;
  {
    std::unique_lock lock(state_->lock);
    old.swap(state_->flags);
    state_->flags.swap(flags);
  }
  // `old` is released after the lock, so readers never wait on its destruction.
}

FlagSet FeatureFlags::snapshot() const {
  std::shared_lock lock(state_->lock);
  return state_->flags;
}

}  // namespace kavro::services::features
