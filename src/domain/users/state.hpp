#pragma once
// What the users view knows of accounts apart from its list: the kinds of a profile and
// their labels, a profile's nine kind sections, the order and the search and filter
// records of the accounts, and the member contexts an organisation scopes a list with.
// The list itself, and the rules that change it, are list_state.hpp's.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/search.hpp"
#include "domain/users/records.hpp"
#include "services/features.hpp"
#include "services/filter.hpp"

namespace kavro::domain::users::state {

using records::UserResource;
using records::UsersEvent;
using records::UsersRequest;
using accounts::Kind;
using accounts::MemberContext;
using accounts::UserRow;

inline constexpr std::size_t kKinds = accounts::kKindCount;

// "PLOTS", ..., "MACHINES" for computers, ..., "IMAGES": the kind's catalogue row.
std::string_view tab_label(Kind kind);
// The word the feature gate is asked about: "plots", ..., "computers", ..., "images".
std::string_view feature_word(Kind kind);

// What a profile has loaded of one kind; the view keeps its cursor and open cards.
struct KindSection {
  std::vector<UserResource> resources;
  std::optional<std::string> error;
  bool loading = false;
  bool loaded = false;
};

struct ProfilePage {
  std::string username;
  std::array<KindSection, kKinds> sections;  // by catalogue kind number
  Kind kind = Kind::Plot;

  KindSection& section() { return sections[accounts::index_of(kind)]; }
  const KindSection& section() const { return sections[accounts::index_of(kind)]; }
};

struct ResourcePreview {
  UserResource resource;
  std::string username;
  Kind kind = Kind::Image;
};

// The role lookup of a member context: lower-cased keys, the later of two clashing keys
// winning.
std::map<std::string, std::string> member_roles(const MemberContext& context);

// ---- The user list ----------------------------------------------------------------------

// Own account first, then connected, following, follower, more shared groups, more
// shared organisations, then the lower-cased names.
bool compare_rows(const UserRow& a, const UserRow& b, std::string_view me);
std::string row_search_text(const UserRow& row);
nlohmann::ordered_json row_filter_record(const UserRow& row);

// ---- Profiles ---------------------------------------------------------------------------

bool kind_allowed(const services::features::FeatureFlags& flags, Kind kind);
// The row's tabs: kinds with a non-zero count that the flags allow, in table order.
std::vector<Kind> profile_kinds(const UserRow& row, const services::features::FeatureFlags& flags);
// What a profile's tab and status count for a kind: the rows its list shows once they are
// there (`listed`, a hosted view's, else the profile's own section), until then the
// account's count from the catalogue.
std::uint64_t shown_count(const ProfilePage& profile, const UserRow& row, Kind kind,
                          std::optional<std::size_t> listed);

// ---- Member contexts --------------------------------------------------------------------

bool member_context_has_user(const MemberContext& context, std::string_view name);
std::size_t count_scoped_keys(const MemberContext& context, std::string_view prefix, Kind kind);
// The context's keys of the kind owned by `author` (ASCII case ignored), copied whole.
std::set<std::string> scoped_keys(const MemberContext& context, std::string_view author, Kind kind);

// ---- A resource list through the filters and the search ---------------------------------

struct ResourceCursor {
  const std::vector<UserResource>* rows = nullptr;
  std::size_t next = 0;
  bool filters_apply = false;
  const std::vector<services::filter::Filter>* filters = nullptr;
  const std::optional<std::string>* filter_error = nullptr;
  std::string search;  // lower case
};
std::optional<std::size_t> next_visible_resource(ResourceCursor& cursor);

}  // namespace kavro::domain::users::state
