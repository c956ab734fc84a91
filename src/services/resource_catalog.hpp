#pragma once
// The nine primary resource kinds, one constant row each. A kind travels through the
// program as its `Kind`; every word, label, query fragment and per-kind rule of the
// command line, the profiles and the organisations is read from here. The view that
// shows a kind, and what a container asks of that view, are the kind's row in
// view_contract/resource_views.hpp, one layer up.
//
// A new kind: the next value of `Kind` (services/resource_catalog/kind.hpp), its row here and
// its row in view_contract/resource_views.hpp; the build checks that every kind has one row in
// each and that the tab places and count columns stay a sequence.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "services/resource_catalog/kind.hpp"

namespace kavro::services::resource_catalog {

struct ResourceKind {
  std::string_view singular;
  std::string_view capital;
  std::string_view plural;  // also the kind's field in the service's records and queries
  std::string_view long_name;
  // Its resources in full words ("plots", "mail", "documents", "repositories"), as the
  // completion of API paths describes "{area}/{plural}/".
  std::string_view long_plural;
  std::string_view letter;  // also its segment in short resource paths ("u/OWNER/j/NAME")
  std::span<const std::string_view> spellings;
  std::string_view selector_label;
  // The selector completion offers, where it is not the first of `spellings` (see
  // offered_selector below).
  std::string_view completion_selector;
  std::string_view gql_fields;
  bool is_visual = false;
  Kind kind = Kind::Plot;
  // The tab of the kind in a profile and in a group ("MACHINES" for computers), and its
  // place among those tabs.
  std::string_view tab_label;
  std::uint8_t tab = 0;
  // Its place among the count columns of the users and organisations lists
  // (P G M D R J); none: those lists do not count it.
  std::optional<std::uint8_t> count_column;
  // Whether `--all` lists every visible resource of the kind.
  bool listed_with_all = false;
  // The feature flag the account needs for the kind (one of services/features.hpp's); empty:
  // every account has it.
  std::string_view feature;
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

inline constexpr std::array<ResourceKind, kKindCount> kResourceKinds{{
    {.singular = "plot", .capital = "Plot", .plural = "plots", .long_name = "plot", .long_plural = "plots",
     .letter = "p", .spellings = detail::kPlotSpellings, .selector_label = "plots (-p)",
     .gql_fields = detail::kVisualFields, .is_visual = true, .kind = Kind::Plot, .tab_label = "PLOTS", .tab = 0,
     .count_column = 0, .listed_with_all = true},
    {.singular = "grid", .capital = "Grid", .plural = "grids", .long_name = "grid", .long_plural = "grids",
     .letter = "g", .spellings = detail::kGridSpellings, .selector_label = "grids (-g)",
     .gql_fields = detail::kVisualFields, .is_visual = true, .kind = Kind::Grid, .tab_label = "GRIDS", .tab = 1,
     .count_column = 1, .listed_with_all = true},
    {.singular = "mail", .capital = "Mail", .plural = "mails", .long_name = "mail", .long_plural = "mail",
     .letter = "m", .spellings = detail::kMailSpellings, .selector_label = "mail (-m)",
     .gql_fields = detail::kVisualFields, .is_visual = true, .kind = Kind::Mail, .tab_label = "MAILS", .tab = 3,
     .count_column = 2, .listed_with_all = true},
    {.singular = "doc", .capital = "Doc", .plural = "docs", .long_name = "document", .long_plural = "documents",
     .letter = "d", .spellings = detail::kDocSpellings, .selector_label = "docs (-d)",
     .gql_fields = detail::kVisualFields, .is_visual = true, .kind = Kind::Doc, .tab_label = "DOCS", .tab = 2,
     .count_column = 3, .listed_with_all = true},
    {.singular = "job", .capital = "Job", .plural = "jobs", .long_name = "job", .long_plural = "jobs",
     .letter = "j", .spellings = detail::kJobSpellings, .selector_label = "jobs (-j)",
     .gql_fields = detail::kJobFields, .kind = Kind::Job, .tab_label = "JOBS", .tab = 5, .count_column = 5,
     .listed_with_all = true, .feature = "f_jobs"},
    {.singular = "space", .capital = "Space", .plural = "spaces", .long_name = "space", .long_plural = "spaces",
     .letter = "s", .spellings = detail::kSpaceSpellings, .selector_label = "spaces (-s/--space)",
     .gql_fields = detail::kSpaceFields, .kind = Kind::Space, .tab_label = "SPACES", .tab = 4,
     .listed_with_all = true, .feature = "f_spaces"},
    {.singular = "repo", .capital = "Repo", .plural = "repos", .long_name = "repository",
     .long_plural = "repositories", .letter = "r", .spellings = detail::kRepoSpellings,
     .selector_label = "repos (-r/--repo)", .gql_fields = detail::kRepoFields, .kind = Kind::Repo,
     .tab_label = "REPOS", .tab = 7, .count_column = 4, .listed_with_all = true, .feature = "f_repos"},
    {.singular = "computer", .capital = "Computer", .plural = "computers", .long_name = "computer",
     .long_plural = "computers", .letter = "c", .spellings = detail::kComputerSpellings,
     .selector_label = "computers (-c/--computer)", .gql_fields = detail::kComputerFields, .kind = Kind::Computer,
     .tab_label = "MACHINES", .tab = 6, .feature = "f_images"},
    {.singular = "image", .capital = "Image", .plural = "images", .long_name = "image", .long_plural = "images",
     .letter = "i", .spellings = detail::kImageSpellings, .selector_label = "images (-i/--image)",
     .completion_selector = "--image", .gql_fields = detail::kImageFields, .kind = Kind::Image,
     .tab_label = "IMAGES", .tab = 8, .feature = "f_images"},
}};

// Row i holds the kind numbered i, so that a kind finds its row by its number.
static_assert([] {
  for (std::size_t i = 0; i < kResourceKinds.size(); ++i) {
    if (index_of(kResourceKinds[i].kind) != i) return false;
  }
  return true;
}());

constexpr const ResourceKind& kind_row(Kind kind) { return kResourceKinds[index_of(kind)]; }

namespace detail {

// The tab places are 0..8 and the count columns 0..n-1, each once.
constexpr bool places_are_a_sequence() {
  std::array<int, kKindCount> tabs{};
  std::array<int, kKindCount> columns{};
  std::size_t counted = 0;
  for (const ResourceKind& row : kResourceKinds) {
    if (row.tab >= kKindCount || tabs[row.tab]++ != 0) return false;
    if (!row.count_column) continue;
    ++counted;
    if (*row.count_column >= kKindCount || columns[*row.count_column]++ != 0) return false;
  }
  for (std::size_t i = 0; i < counted; ++i) {
    if (columns[i] != 1) return false;
  }
  return true;
}
static_assert(places_are_a_sequence(), "every kind has its own tab place, the count columns count from 0");

constexpr std::size_t counted_kinds() {
  std::size_t n = 0;
  for (const ResourceKind& row : kResourceKinds) n += row.count_column ? 1 : 0;
  return n;
}

}  // namespace detail

// The kinds in the order of a profile's and a group's tabs.
inline constexpr std::array<Kind, kKindCount> kTabOrder = [] {
  std::array<Kind, kKindCount> order{};
  for (const ResourceKind& row : kResourceKinds) order[row.tab] = row.kind;
  return order;
}();

// The kinds the users and organisations lists count, in the order of their columns.
inline constexpr std::size_t kCountedKindCount = detail::counted_kinds();
inline constexpr std::array<Kind, kCountedKindCount> kCountedKinds = [] {
  std::array<Kind, kCountedKindCount> order{};
  for (const ResourceKind& row : kResourceKinds) {
    if (row.count_column) order[*row.count_column] = row.kind;
  }
  return order;
}();

// The letter heading the kind's count column ("P" for plots): the first letter of its
// capitalised name.
constexpr std::string_view count_letter(Kind kind) { return kind_row(kind).capital.substr(0, 1); }
static_assert([] {
  for (std::size_t a = 0; a < kCountedKindCount; ++a) {
    for (std::size_t b = a + 1; b < kCountedKindCount; ++b) {
      if (count_letter(kCountedKinds[a]) == count_letter(kCountedKinds[b])) return false;
    }
  }
  return true;
}(), "no two count columns have one letter");

// The kind whose short path segment ("p", "j", ...) is the word.
constexpr std::optional<Kind> kind_by_letter(std::string_view word) {
  for (const ResourceKind& row : kResourceKinds) {
    if (row.letter == word) return row.kind;
  }
  return std::nullopt;
}

// The kind of the first row whose selector spellings hold the word exactly.
std::optional<Kind> kind_by_selector(std::string_view word);

// The selector completion offers for the kind: its first spelling, unless the row names
// another (images: "--image", the word that also sets an image where no kind is selected,
// rather than the longer "--image-select").
constexpr std::string_view offered_selector(const ResourceKind& row) {
  return row.completion_selector.empty() ? row.spellings.front() : row.completion_selector;
}

// "vis" for the visual kinds, "code" for the others: the area segment of resource paths.
constexpr std::string_view area(const ResourceKind& row) { return row.is_visual ? "vis" : "code"; }

}  // namespace kavro::services::resource_catalog
