#pragma once
// Every view of the full-screen application, described once: one row per view kind in
// KAVRO_VIEW_ROWS, read by the feature gate (the flag a view needs), the view kinds'
// lookups (code and binding scope), the launcher (its rows, in table order), the window
// titles, and the shell, which builds the views from the rows' factory columns.
//
// A row is written once but read at two layers. Below the views (here, the feature gate,
// the contract) a row gives a ViewDescriptor, plain data that names no view; only the
// shell, which includes the views' headers, expands the factory columns, so nothing under
// the shell depends on a view, not even at link time.
//
// Standard headers and the two enums only: the feature gate includes this header.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "view_contract/action.hpp"
#include "view_contract/view_kind.hpp"

// ROW(kind, factory, hosted factory, key help, fields...). The factory builds the view
// of a window; the hosted factory (or nullptr) builds it inside a view that holds views
// (a user's jobs, say); the key help (or nullptr) lists keys the view reads itself,
// outside the binding table, for the help overlay. The fields are the
// ViewDescriptor's, by name, in its order. The launcher lists the rows in this order.
#define KAVRO_VIEW_ROWS(ROW)                                                                                   \
  ROW(Explorer, apps::explorer::make_view, nullptr, nullptr,                                                   \
      .code = "e", .binding_scope = "explorer", .window_title = "explore",                                     \
      .launcher_title = "Explorer", .launcher_summary = "Browse the Kavro API")                                \
  ROW(Assistant, apps::assistant::make_view, nullptr, apps::assistant::key_help,                               \
      .code = "m", .binding_scope = "global", .window_title = "veltrin",                                       \
      .launcher_title = "Veltrin", .launcher_summary = "AI chat assistant", .feature = "f_veltrin")            \
  ROW(Computers, apps::computers::make_view, apps::computers::make_hosted_view, nullptr,                       \
      .code = "pc", .binding_scope = "computers", .window_title = "computers",                                 \
      .launcher_title = "Computers", .launcher_summary = "Live machines and shells", .feature = "f_images")    \
  ROW(Jobs, apps::jobs::make_view, apps::jobs::make_hosted_view, nullptr,                                      \
      .code = "jb", .binding_scope = "jobs", .window_title = "jobs",                                           \
      .launcher_title = "Jobs", .launcher_summary = "Scheduled work and run history", .feature = "f_jobs",     \
      .scope_action = ActionId::JobToggleScope)                                                                \
  ROW(Plots, apps::plots::make_view, apps::plots::make_hosted_view, nullptr,                                   \
      .code = "pl", .binding_scope = "plots", .window_title = "plots",                                         \
      .launcher_title = "Plots", .launcher_summary = "Visualisations, activity and sharing",                   \
      .scope_action = ActionId::PlotToggleScope)                                                               \
  ROW(Grids, apps::plots::make_view, apps::plots::make_hosted_view, nullptr,                                   \
      .code = "gr", .binding_scope = "plots", .window_title = "grids",                                         \
      .launcher_title = "Grids", .launcher_summary = "Data grids, activity and sharing",                       \
      .scope_action = ActionId::PlotToggleScope)                                                               \
  ROW(Docs, apps::plots::make_view, apps::plots::make_hosted_view, nullptr,                                    \
      .code = "do", .binding_scope = "plots", .window_title = "docs",                                          \
      .launcher_title = "Docs", .launcher_summary = "Documents, activity and sharing",                         \
      .scope_action = ActionId::PlotToggleScope)                                                               \
  ROW(Mails, apps::plots::make_view, apps::plots::make_hosted_view, nullptr,                                   \
      .code = "ma", .binding_scope = "plots", .window_title = "mails",                                         \
      .launcher_title = "Mails", .launcher_summary = "Mail resources, activity and sharing",                   \
      .scope_action = ActionId::PlotToggleScope)                                                               \
  ROW(Spaces, apps::spaces::make_view, apps::spaces::make_hosted_view, nullptr,                                \
      .code = "sp", .binding_scope = "spaces", .window_title = "spaces",                                       \
      .launcher_title = "Spaces", .launcher_summary = "Cloud files and shared storage",                        \
      .feature = "f_spaces", .scope_action = ActionId::SpaceToggleScope)                                       \
  ROW(Repos, apps::repos::make_view, apps::repos::make_hosted_view, nullptr,                                   \
      .code = "rp", .binding_scope = "repos", .window_title = "repos",                                         \
      .launcher_title = "Repos", .launcher_summary = "Git repositories and build outputs",                     \
      .feature = "f_repos", .scope_action = ActionId::RepoToggleScope)                                         \
  ROW(Users, apps::users::make_view, apps::users::make_hosted_view, nullptr,                                   \
      .code = "u", .binding_scope = "users", .window_title = "users",                                          \
      .launcher_title = "Users", .launcher_summary = "People, relationships and profiles")                     \
  ROW(Organisations, apps::organisations::make_view, nullptr, nullptr,                                         \
      .code = "o", .binding_scope = "organisations", .window_title = "orgs",                                   \
      .launcher_title = "Orgs", .launcher_summary = "Organisation profiles, groups and members")

namespace kavro::view_contract {

struct ViewDescriptor {
  ViewKind kind = ViewKind::Explorer;
  // The short name in the help overlay's headings ("jb").
  std::string_view code;
  // The binding table's section the view matches keys with ("global": the shell's alone).
  std::string_view binding_scope;
  // The window's title in the window bar ("jobs").
  std::string_view window_title;
  // The launcher's row ("Jobs" — "Scheduled work and run history"); the title also names
  // the kind in the shell's notices.
  std::string_view launcher_title;
  std::string_view launcher_summary;
  // The feature flag the account needs for the view; empty: every account has it.
  std::string_view feature;
  // The action that switches its list between the user's resources and everyone's.
  std::optional<ActionId> scope_action;
};

#define KAVRO_VIEW_DESCRIPTOR(kind_, make_, hosted_, help_, ...) ViewDescriptor{.kind = ViewKind::kind_, __VA_ARGS__},
inline constexpr std::array kViewDescriptors = {KAVRO_VIEW_ROWS(KAVRO_VIEW_DESCRIPTOR)};
#undef KAVRO_VIEW_DESCRIPTOR

namespace detail {

// The row of each kind, by kind value; kViewDescriptors.size() where a kind has none.
constexpr std::array<std::size_t, kViewKindCount> descriptor_rows() {
  std::array<std::size_t, kViewKindCount> rows{};
  rows.fill(kViewDescriptors.size());
  for (std::size_t row = 0; row < kViewDescriptors.size(); ++row) {
    const std::size_t kind = index_of(kViewDescriptors[row].kind);
    if (kind < rows.size()) rows[kind] = row;
  }
  return rows;
}

constexpr bool one_row_per_kind() {
  if (kViewDescriptors.size() != kViewKindCount) return false;
  std::array<std::size_t, kViewKindCount> seen{};
  for (const ViewDescriptor& d : kViewDescriptors) {
    const std::size_t kind = index_of(d.kind);
    if (kind >= seen.size() || ++seen[kind] != 1) return false;
  }
  for (std::size_t i = 0; i < kViewKindCount; ++i) {
    if (index_of(kViewKinds[i]) != i) return false;
  }
  return true;
}

constexpr bool codes_unique() {
  for (std::size_t a = 0; a < kViewDescriptors.size(); ++a) {
    if (kViewDescriptors[a].code.empty()) return false;
    for (std::size_t b = a + 1; b < kViewDescriptors.size(); ++b) {
      if (kViewDescriptors[a].code == kViewDescriptors[b].code) return false;
    }
  }
  return true;
}

}  // namespace detail

static_assert(detail::one_row_per_kind(), "every view kind needs exactly one row in KAVRO_VIEW_ROWS");
static_assert(detail::codes_unique(), "every view's code is its own");

inline constexpr std::array<std::size_t, kViewKindCount> kDescriptorRows = detail::descriptor_rows();

// The row of a kind; none for a value outside the enum (a byte read from elsewhere).
constexpr const ViewDescriptor* describe(ViewKind kind) {
  const std::size_t i = index_of(kind);
  return i < kDescriptorRows.size() ? &kViewDescriptors[kDescriptorRows[i]] : nullptr;
}

}  // namespace kavro::view_contract
