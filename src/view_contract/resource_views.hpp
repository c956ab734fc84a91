#pragma once
// The view that shows each resource kind, one row per kind beside its catalogue row
// (services/resource_catalog.hpp): the command line opens a kind's window through it, the
// users view hosts a profile's tab in it and the organisations view a group's. Kept out of
// the catalogue because a view kind and an action stand above the services layer.
//
// Plain data over the catalogue's kinds, the view kinds and the actions.
#include <array>
#include <cstddef>
#include <optional>

#include "services/resource_catalog.hpp"
#include "view_contract/action.hpp"
#include "view_contract/view_descriptors.hpp"
#include "view_contract/view_kind.hpp"

namespace kavro::view_contract {

// A resource kind, as the catalogue numbers it.
using CatalogKind = services::resource_catalog::Kind;

struct ResourceView {
  CatalogKind kind = CatalogKind::Plot;
  // The view that shows the kind; none for a kind that has no window (images).
  std::optional<ViewKind> view;
  // What a container asks of the hosted view when the user promotes it (Shift+Enter in a
  // profile): open the selected resource as the view's own Enter does.
  ActionId promote = ActionId::NavDrill;
};

// By catalogue kind number.
inline constexpr std::array<ResourceView, services::resource_catalog::kKindCount> kResourceViews{{
    {.kind = CatalogKind::Plot, .view = ViewKind::Plots},
    {.kind = CatalogKind::Grid, .view = ViewKind::Grids},
    {.kind = CatalogKind::Mail, .view = ViewKind::Mails},
    {.kind = CatalogKind::Doc, .view = ViewKind::Docs},
    {.kind = CatalogKind::Job, .view = ViewKind::Jobs, .promote = ActionId::JobOpen},
    {.kind = CatalogKind::Space, .view = ViewKind::Spaces, .promote = ActionId::NavSelect},
    {.kind = CatalogKind::Repo, .view = ViewKind::Repos, .promote = ActionId::RepoBrowse},
    {.kind = CatalogKind::Computer, .view = ViewKind::Computers, .promote = ActionId::ComputerOpen},
    {.kind = CatalogKind::Image},
}};

constexpr const ResourceView& resource_view(CatalogKind kind) {
  return kResourceViews[services::resource_catalog::index_of(kind)];
}

// The view that shows the kind; none for images.
constexpr std::optional<ViewKind> view_of(CatalogKind kind) { return resource_view(kind).view; }

// The kind a view shows; none for the views that show no one kind (the users, say).
constexpr std::optional<CatalogKind> kind_shown_by(ViewKind view) {
  for (const ResourceView& row : kResourceViews) {
    if (row.view == view) return row.kind;
  }
  return std::nullopt;
}

namespace detail {

// Row i is the kind numbered i; a view shows at most one kind; a kind asks for the flag its
// view asks for, so that the kind and its window open for the same accounts.
constexpr bool resource_views_agree() {
  for (std::size_t i = 0; i < kResourceViews.size(); ++i) {
    const ResourceView& row = kResourceViews[i];
    if (services::resource_catalog::index_of(row.kind) != i) return false;
    if (!row.view) continue;
    for (std::size_t j = i + 1; j < kResourceViews.size(); ++j) {
      if (kResourceViews[j].view == row.view) return false;
    }
    const std::size_t descriptor = kDescriptorRows[index_of(*row.view)];
    if (descriptor >= kViewDescriptors.size()) return false;
    if (kViewDescriptors[descriptor].feature != services::resource_catalog::kind_row(row.kind).feature) return false;
  }
  return true;
}
static_assert(resource_views_agree(),
              "every resource kind has its row in kResourceViews, in kind order, gated by its view's flag");

}  // namespace detail

}  // namespace kavro::view_contract
