#include "services/features.hpp"

#include <algorithm>
#include <mutex>

#include "services/resource_catalog.hpp"
#include "view_contract/view_descriptors.hpp"

namespace kavro::services::features {
namespace {

bool has(const FlagSet& flags, std::string_view name) { return flags.find(name) != flags.end(); }

std::string_view first_segment(std::string_view rest) { return rest.substr(0, rest.find('/')); }

// A view that asks for a flag of another spelling would stay closed for every account.
constexpr bool views_ask_for_known_flags() {
  for (const auto& view : view_contract::kViewDescriptors) {
    if (view.feature.empty()) continue;
    if (std::find(kKnownFlags.begin(), kKnownFlags.end(), view.feature) == kKnownFlags.end()) return false;
  }
  return true;
}
static_assert(views_ask_for_known_flags(), "a view's feature word is one of the flags in features.hpp");

constexpr bool kinds_ask_for_known_flags() {
  for (const auto& row : resource_catalog::kResourceKinds) {
    if (row.feature.empty()) continue;
    if (std::find(kKnownFlags.begin(), kKnownFlags.end(), row.feature) == kKnownFlags.end()) return false;
  }
  return true;
}
static_assert(kinds_ask_for_known_flags(), "a resource kind's feature word is one of the flags in features.hpp");

}  // namespace

std::optional<std::string_view> flag_for_view(ViewKind view_kind) {
  const auto* view = view_contract::describe(view_kind);
  if (!view || view->feature.empty()) return std::nullopt;
  return view->feature;
}

bool allows_view(const FlagSet& flags, ViewKind view_kind) {
  auto flag = flag_for_view(view_kind);
  return !flag || has(flags, *flag);
}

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
    auto kind = resource_catalog::kind_by_letter(first_segment(rest.substr(slash + 1)));
    if (!kind) return true;
    return allows_kind(flags, *kind);
  }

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

bool FeatureFlags::allows_app(ViewKind view_kind) const {
  std::shared_lock lock(state_->lock);
  return allows_view(state_->flags, view_kind);
}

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
