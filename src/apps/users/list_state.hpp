#pragma once
// The users view's model: the accounts on the kit's list (search and filters over them,
// the marks for invitations, the cursor, the status message, the cards unfolded under
// them) and at most one open profile with its nine kind sections. What the model cannot
// do itself (send a request, build or close a hosted view, open the bulk dialog or a
// nested users view) it asks of its Host, which the view implements; so every rule here
// can be driven by a test through a recording host.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/users/state.hpp"
#include "services/resource_catalog.hpp"
#include "view_contract/action.hpp"
#include "view_contract/list.hpp"
#include "view_contract/page_list.hpp"

namespace kavro::apps::users::state {

using namespace domain::users::state;

// Lines of a profile card unfolded under its account's line.
inline constexpr std::uint64_t kCardLines = 9;
// Lines of a resource of a profile's section unfolded into its card: its line and six.
inline constexpr std::uint64_t kResourceCardHeight = 7;

// What the screens measure of one row, kept until the rows are replaced: a list of
// 20,000 accounts is measured once per catalogue rather than on every frame and key.
struct RowMeasure {
  // Display cells, as the table cuts them.
  std::uint32_t username_cells = 0;  // "@" and the user name
  std::uint32_t name_cells = 0;      // the name with its white space collapsed
  // Digits of orgs, groups, connections, followers, following and the content counts (one
  // per counted kind, services::resource_catalog::kCountedKinds).
  static constexpr std::size_t kSocialDigits = 5;
  std::array<std::uint8_t, kSocialDigits + services::resource_catalog::kCountedKindCount> digits{};
};

struct UsersState {
  UsersState();
  UsersState(const UsersState&) = delete;
  UsersState& operator=(const UsersState&) = delete;

  // The accounts, in display order, with the search, filters, cursor, marks, loading flag
  // and status message (the model's notice) over them.
  view_contract::List<UserRow> list;
  // Bumped by set_users; the measures and the list's derived rows follow it.
  std::uint64_t rows_version = 0;
  mutable std::vector<RowMeasure> measures;
  mutable std::uint64_t measured_version = ~std::uint64_t{0};
  std::string me;
  std::optional<ProfilePage> profile;
  // The open profile's sections as lists over their resources (keyed by id), by catalogue
  // kind number: each one's cursor, scroll and unfolded cards.
  std::vector<view_contract::ListModel> sections;
  view_contract::ListModel& section_list() { return sections[domain::accounts::index_of(profile->kind)]; }
  const view_contract::ListModel& section_list() const {
    return sections[domain::accounts::index_of(profile->kind)];
  }
  services::features::FeatureFlags flags;

  const std::vector<UserRow>& users() const { return list.rows(); }
  view_contract::ListModel& model() { return list.model(); }
  const view_contract::ListModel& model() const { return list.model(); }
  std::optional<std::string>& status() { return list.model().notice; }
  const std::optional<std::string>& status() const { return list.model().notice; }

  // What the view holds beside the list, kept here so that the rules that read and
  // change them live in one place.
  std::optional<std::string> target_user;
  std::optional<MemberContext> member_context;
  std::map<std::string, std::string> member_roles;  // lower-cased user name -> role
  std::optional<ResourcePreview> preview;
  std::optional<Kind> focused_kind;  // the child brought to the front
  bool profile_opened = false;
  // The status is an invitation's outcome: it outlasts the reload the invitation asks
  // for and goes with the next key.
  bool outcome_held = false;
  // The last catalogue stopped at the cap of the load.
  bool capped = false;
};

// What the model asks of the view.
class Host {
 public:
  // False when the backend has ended.
  virtual bool send_request(UsersRequest request) = 0;
  // Builds the hosted view of the kind for the account, unless one exists.
  virtual void open_kind_view(const std::string& author, Kind kind) = 0;
  // Shuts down and drops every hosted view (clear_child_layers is done by the caller).
  virtual void drop_children() = 0;
  // Opens the bulk dialog to invite these accounts.
  virtual void invite(std::vector<std::string> names) = 0;
  // A users view of one member of the context, nested inside this one.
  virtual void open_member_view(const UserRow& row) = 0;

 protected:
  ~Host() = default;
};

// The measures of every row, made again when the rows changed.
const std::vector<RowMeasure>& row_measures(const UsersState& state);
// Positions of the visible accounts, in order.
std::vector<std::size_t> visible_users(const UsersState& state);
const UserRow* selected_user(const UsersState& state);
void clamp_selection(UsersState& state);
// The rows sorted and set; cards and marks of accounts that left dropped, loading over,
// the status cleared (unless it is a held outcome), a profile of an account that left closed.
void set_users(UsersState& state, std::vector<UserRow> rows);

const UserRow* profile_user(const UsersState& state);
std::optional<std::pair<std::string, Kind>> open_profile(UsersState& state);
void close_profile(UsersState& state);
// Clears what closing the hosted views takes with them: the profile-opened flag, the
// focused kind and the preview.
void clear_child_layers(UsersState& state);
// clear_child_layers, then the host drops its children.
void close_children(UsersState& state, Host& host);

void request_resources(UsersState& state, Host& host, const std::string& author, Kind kind, bool force);
// Images are listed by the view itself; every other kind by a hosted view.
void show_kind(UsersState& state, Host& host, const std::string& author, Kind kind);
void switch_kind(UsersState& state, Host& host, int step);

void apply_event(UsersState& state, Host& host, UsersEvent event);
// The keys of the open profile's section: its moves, Select unfolding a resource into its
// card or folding it, Back folding the cursor's card, else the one unfolded last, else
// leaving the profile, and the tabs (FocusLeft, FocusRight) switching the section.
// Left and Right are not the section's, nor search or marks.
view_contract::PageList section_keys(UsersState& state, Host& host);
// The view's own actions: on the list, those the list window leaves (it takes the
// moves, search, marks and cards first); on a profile, those section_keys leaves.
void apply_action(UsersState& state, Host& host, view_contract::ActionId action);

}  // namespace kavro::apps::users::state
