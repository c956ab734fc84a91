#pragma once
// The kinds of full-screen view. The byte values are fixed: other parts of the
// program store and compare them. This header includes nothing, so that the
// feature gate and the resource-kind table can name a view kind without taking
// in the rest of the contract. Its only includes are standard headers.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kavro::view_contract {

// A new kind takes the next value here and its row in view_contract/view_descriptors.hpp, which
// checks at compile time that every kind has exactly one.
enum class ViewKind : std::uint8_t {
  Assistant = 0,
  Computers = 1,
  Jobs = 2,
  Plots = 3,
  Grids = 4,
  Docs = 5,
  Mails = 6,
  Spaces = 7,
  Repos = 8,
  Users = 9,
  Explorer = 10,
  Organisations = 11,
};

inline constexpr std::uint8_t kViewKindCount = 12;

// Every view kind in value order, for tables indexed by kind.
inline constexpr ViewKind kViewKinds[kViewKindCount] = {
    ViewKind::Assistant, ViewKind::Computers, ViewKind::Jobs,  ViewKind::Plots,    ViewKind::Grids,    ViewKind::Docs,
    ViewKind::Mails,     ViewKind::Spaces,    ViewKind::Repos, ViewKind::Users,    ViewKind::Explorer, ViewKind::Organisations,
};

// The position of a kind in tables indexed by kind.
constexpr std::size_t index_of(ViewKind kind) { return static_cast<std::size_t>(kind); }

// The kind's code ("m", "pc", "jb", "pl", ...) and key-binding section
// ("global", "computers", ...), from its row in view_contract/view_descriptors.hpp. Values
// outside the enum give "" and "global".
std::string_view short_code(ViewKind kind);
std::string_view binding_scope(ViewKind kind);

// Ids of open windows count from 1 and are never reused in one run; 0 names
// no window.
using WindowId = std::uint64_t;

}  // namespace kavro::view_contract
