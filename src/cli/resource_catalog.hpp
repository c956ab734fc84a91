#pragma once
// The nine primary resource kinds, one constant row each. A kind travels through the
// program as its `Kind`; every word, label and query fragment is read from here, and each
// row names the view that shows its kind.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "launch/view_kind.hpp"
#include "cli/resource_catalog/kind.hpp"

namespace kavro::cli::resource_catalog {

using apps::view_contract::ViewKind;

// The view of a kind that has none (images).
inline constexpr std::optional<ViewKind> kNoView = std::nullopt;

struct ResourceKind {
  std::string_view singular;
  std::string_view capital;
  std::string_view plural;
  std::string_view long_name;
  std::string_view letter;
  std::span<const std::string_view> spellings;
  std::string_view selector_label;
  std::string_view gql_fields;
  bool is_visual;
  Kind kind;
  std::optional<ViewKind> view_kind;  // the view that shows the kind; none for images
};

namespace detail {

inline constexpr std::string_view kVisualFields =
    "\n    id name description summary type url created updated public"
    "\n    author { username name }"
    "\n    shared { id name type }"
    "\n    tags { id name type }"
    "\n    social { views likes favs }"
    "\n    topics { num_comments num_likes num_dislikes }";

inline constexpr std::string_view kJobFields =
    "\n    id name type summary url updated public"
    "\n    author { username }"
    "\n    shared { id name type } tags { id name type }"
    "\n    social { views } topics { num_comments num_likes num_dislikes }"
    "\n    last_run_status last_run_time run_count job_steps current_step schedule triggers enabled";

inline constexpr std::string_view kSpaceFields =
    "\n    id name type summary url updated public"
    "\n    author { username }"
    "\n    shared { id name type }"
    "\n    tags { id name type }"
    "\n    social { views }"
    "\n    topics { num_comments num_likes num_dislikes }";

inline constexpr std::string_view kRepoFields =
    "\n    id shortname name description summary type url created updated public"
    "\n    author { username name }"
    "\n    shared { id name type }"
    "\n    tags { id name type }"
    "\n    social { views likes favs }"
    "\n    topics { num_comments num_likes num_dislikes }";

inline constexpr std::string_view kComputerFields =
    "\n    id name type summary url updated public"
    "\n    shared { id name type } tags { id name type }"
    "\n    social { views } topics { num_comments num_likes num_dislikes }"
    "\n    computer_type status running dirty image_ref cpu memory disk";

inline constexpr std::string_view kImageFields =
    "\n    id name type summary url updated public"
    "\n    shared { id name type } tags { id name type }"
    "\n    social { views } topics { num_comments num_likes num_dislikes }"
    "\n    repo status labels";

inline constexpr std::array<std::string_view, 1> kPlotSpellings{"-p"};
inline constexpr std::array<std::string_view, 1> kGridSpellings{"-g"};
inline constexpr std::array<std::string_view, 1> kMailSpellings{"-m"};
inline constexpr std::array<std::string_view, 1> kDocSpellings{"-d"};
inline constexpr std::array<std::string_view, 1> kJobSpellings{"-j"};
inline constexpr std::array<std::string_view, 1> kSpaceSpellings{"--space"};
inline constexpr std::array<std::string_view, 1> kRepoSpellings{"--repo"};
inline constexpr std::array<std::string_view, 2> kComputerSpellings{"-c", "--computer"};
inline constexpr std::array<std::string_view, 1> kImageSpellings{"--image-select"};

}  // namespace detail

inline constexpr std::array<ResourceKind, 9> kResourceKinds{{
    {"plot", "Plot", "plots", "plot", "p", detail::kPlotSpellings, "plots (-p)",
     detail::kVisualFields, true, Kind::Plot, ViewKind::Plots},
    {"grid", "Grid", "grids", "grid", "g", detail::kGridSpellings, "grids (-g)",
     detail::kVisualFields, true, Kind::Grid, ViewKind::Grids},
    {"mail", "Mail", "mails", "mail", "m", detail::kMailSpellings, "mail (-m)",
     detail::kVisualFields, true, Kind::Mail, ViewKind::Mails},
    {"doc", "Doc", "docs", "document", "d", detail::kDocSpellings, "docs (-d)",
     detail::kVisualFields, true, Kind::Doc, ViewKind::Docs},
    {"job", "Job", "jobs", "job", "j", detail::kJobSpellings, "jobs (-j)", detail::kJobFields,
     false, Kind::Job, ViewKind::Jobs},
    {"space", "Space", "spaces", "space", "s", detail::kSpaceSpellings,
     "spaces (-s/--space)", detail::kSpaceFields, false, Kind::Space, ViewKind::Spaces},
    {"repo", "Repo", "repos", "repository", "r", detail::kRepoSpellings,
     "repos (-r/--repo)", detail::kRepoFields, false, Kind::Repo, ViewKind::Repos},
    {"computer", "Computer", "computers", "computer", "c", detail::kComputerSpellings,
     "computers (-c/--computer)", detail::kComputerFields, false, Kind::Computer, ViewKind::Computers},
    {"image", "Image", "images", "image", "i", detail::kImageSpellings,
     "images (-i/--image)", detail::kImageFields, false, Kind::Image, kNoView},
}};

// Row i holds the kind numbered i, so that a kind finds its row by its number.
static_assert([] {
  for (std::size_t i = 0; i < kResourceKinds.size(); ++i) {
    if (index_of(kResourceKinds[i].kind) != i) return false;
  }
  return true;
}());

constexpr const ResourceKind& kind_row(Kind kind) { return kResourceKinds[index_of(kind)]; }

// The kind of the first row whose selector spellings hold the word exactly.
std::optional<Kind> kind_by_selector(std::string_view word);

// "vis" for the visual kinds, "code" for the others: the area segment of resource paths.
constexpr std::string_view area(const ResourceKind& row) { return row.is_visual ? "vis" : "code"; }

}  // namespace kavro::cli::resource_catalog
