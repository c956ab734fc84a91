#pragma once
// The users view's model: the accounts, the search and filters over them, the marks for
// invitations, the status message and at most one open profile with its nine kind
// sections. What the model cannot do itself (send a request, build or close a hosted
// view, open the bulk dialog or a nested users view) it asks of its Host, which the view
// implements; so every rule here can be driven by a test through a recording host.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/search.hpp"
#include "apps/users/records.hpp"
#include "cli/filter.hpp"
#include "features.hpp"

namespace kavro::apps::users::state {

using records::UserResource;
using records::UsersEvent;
using records::UsersRequest;
using accounts::MemberContext;
using accounts::UserResourceKind;
using accounts::UserRow;

inline constexpr std::size_t kKinds = accounts::kUserResourceKinds;

// "PLOTS", ..., "MACHINES" for computers, ..., "IMAGES".
std::string_view tab_label(UserResourceKind kind);
// The word the feature gate is asked about: "plots", ..., "computers", ..., "images".
std::string_view feature_word(UserResourceKind kind);
UserResourceKind kind_at(std::size_t index);

struct KindSection {
  std::vector<UserResource> resources;
  std::vector<std::string> expanded_order;  // oldest first
  std::optional<std::string> error;
  std::set<std::string> expanded;
  std::size_t selected = 0;
  std::size_t scroll = 0;
  std::size_t viewport = 0;
  bool loading = false;
  bool loaded = false;
};

struct ProfilePage {
  std::string username;
  std::array<KindSection, kKinds> sections;
  UserResourceKind kind = UserResourceKind::Plots;

  KindSection& section() { return sections[accounts::index_of(kind)]; }
  const KindSection& section() const { return sections[accounts::index_of(kind)]; }
};

struct ResourcePreview {
  UserResource resource;
  std::string username;
  UserResourceKind kind = UserResourceKind::Images;
};

// What the screens measure of one row, kept until the rows are replaced: a list of
// 20,000 accounts is measured once per catalogue rather than on every frame and key.
struct RowMeasure {
  std::string search;               // row_search_text
  // Display cells, as the table cuts them.
  std::uint32_t username_cells = 0;  // "@" and the user name
  std::uint32_t name_cells = 0;      // the name with its white space collapsed
  // Digits of orgs, groups, connections, followers, following and the six content counts.
  std::array<std::uint8_t, 11> digits{};
};

struct UsersState {
  std::vector<UserRow> users;
  // Bumped by set_users; the measures follow it.
  std::uint64_t rows_version = 0;
  mutable std::vector<RowMeasure> measures;
  mutable std::uint64_t measured_version = ~std::uint64_t{0};
  search::SearchInput search;
  std::vector<cli::filter::Filter> filters;
  std::optional<std::string> filter_error;
  std::string me;
  std::optional<std::string> status;
  std::optional<ProfilePage> profile;
  features::FeatureFlags flags;
  std::set<std::string> expanded;
  std::size_t selection = 0;
  std::size_t scroll = 0;
  std::size_t viewport = 1;
  std::set<std::string> marks;
  bool loading = true;

  // What the view holds beside the list, kept here so that the rules that read and
  // change them live in one place.
  std::optional<std::string> target_user;
  std::optional<MemberContext> member_context;
  std::map<std::string, std::string> member_roles;  // lower-cased user name -> role
  std::optional<ResourcePreview> preview;
  std::optional<UserResourceKind> focused_kind;  // the child brought to the front
  bool profile_opened = false;
};

// What the model asks of the view.
class Host {
 public:
  // False when the backend has ended.
  virtual bool send_request(UsersRequest request) = 0;
  // Builds the hosted view of the kind for the account, unless one exists.
  virtual void open_kind_view(const std::string& author, UserResourceKind kind) = 0;
  // Shuts down and drops every hosted view (clear_child_layers is done by the caller).
  virtual void drop_children() = 0;
  // Opens the bulk dialog to invite these accounts.
  virtual void invite(std::vector<std::string> names) = 0;
  // A users view of one member of the context, nested inside this one.
  virtual void open_member_view(const UserRow& row) = 0;

 protected:
  ~Host() = default;
};

// The role lookup of a member context: lower-cased keys, the later of two clashing keys
// winning.
std::map<std::string, std::string> member_roles(const MemberContext& context);

// ---- The user list ----------------------------------------------------------------------

// Own account first, then connected, following, follower, more shared groups, more
// shared organisations, then the lower-cased names.
bool compare_rows(const UserRow& a, const UserRow& b, std::string_view me);
std::string row_search_text(const UserRow& row);
// The measures of every row, made again when the rows changed.
const std::vector<RowMeasure>& row_measures(const UsersState& state);
nlohmann::ordered_json row_filter_record(const UserRow& row);
std::vector<std::size_t> visible_users(const UsersState& state);
const UserRow* selected_user(const UsersState& state);
void clamp_selection(UsersState& state);
void set_users(UsersState& state, std::vector<UserRow> rows);

// ---- Profiles ---------------------------------------------------------------------------

bool kind_allowed(const features::FeatureFlags& flags, UserResourceKind kind);
// The row's tabs: kinds with a non-zero count that the flags allow, in table order.
std::vector<UserResourceKind> profile_kinds(const UserRow& row, const features::FeatureFlags& flags);
// What a profile's tab and status count for a kind: the rows its list shows once they are
// there (`listed`, a hosted view's, else the profile's own section), until then the
// account's count from the catalogue.
std::uint64_t shown_count(const ProfilePage& profile, const UserRow& row, UserResourceKind kind,
                          std::optional<std::size_t> listed);
const UserRow* profile_user(const UsersState& state);
std::optional<std::pair<std::string, UserResourceKind>> open_profile(UsersState& state);
void close_profile(UsersState& state);
// Clears what closing the hosted views takes with them: the profile-opened flag, the
// focused kind and the preview.
void clear_child_layers(UsersState& state);
// clear_child_layers, then the host drops its children.
void close_children(UsersState& state, Host& host);

void request_resources(UsersState& state, Host& host, const std::string& author, UserResourceKind kind, bool force);
// Images are listed by the view itself; every other kind by a hosted view.
void show_kind(UsersState& state, Host& host, const std::string& author, UserResourceKind kind);
void switch_kind(UsersState& state, Host& host, int step);

// ---- Member contexts --------------------------------------------------------------------

bool member_context_has_user(const MemberContext& context, std::string_view name);
std::size_t count_scoped_keys(const MemberContext& context, std::string_view prefix, UserResourceKind kind);
// The context's keys of the kind owned by `author` (ASCII case ignored), copied whole.
std::set<std::string> scoped_keys(const MemberContext& context, std::string_view author, UserResourceKind kind);

// ---- Events and actions -----------------------------------------------------------------

void apply_event(UsersState& state, Host& host, UsersEvent event);
// The view's own action handler (action ids of the binding table).
void apply_action(UsersState& state, Host& host, std::uint8_t action);

// ---- Filters the organisations view shares ---------------------------------------------

struct ResourceCursor {
  const std::vector<UserResource>* rows = nullptr;
  std::size_t next = 0;
  bool filters_apply = false;
  const std::vector<cli::filter::Filter>* filters = nullptr;
  const std::optional<std::string>* filter_error = nullptr;
  std::string search;  // lower case
};
std::optional<std::size_t> next_visible_resource(ResourceCursor& cursor);
nlohmann::ordered_json member_filter_record(const UserRow& row);

}  // namespace kavro::apps::users::state
