#pragma once
// The organisations window's tree and selection: the level shown (the organisation list, one
// organisation's groups or members, one group's members or shared resources of one
// kind) and one list of the kit per level, over that level's rows: the launch filters
// where they apply, the search, the selection and scroll, the opened previews, which the
// level keeps when it is left. Plain data and free functions; the window (mod.cpp) owns
// the child views and the backend and carries out what these functions ask for.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/organisations/backend.hpp"
#include "domain/accounts/records.hpp"
#include "domain/search.hpp"
#include "view_contract/launch.hpp"
#include "view_contract/list.hpp"
#include "services/resource_catalog.hpp"
#include "view_contract/resource_views.hpp"
#include "services/features.hpp"

namespace kavro::apps::organisations {

// The kinds in the order a group's tabs show them (a profile's order).
using services::resource_catalog::kTabOrder;

// The kind's tab label in lower case: "plots", ..., "machines" for computers, ....
std::string kind_word(Kind kind);
// The kind's tab label ("MACHINES" for computers).
std::string_view kind_label(Kind kind);
constexpr std::size_t kind_index(Kind kind) { return static_cast<std::size_t>(kind); }

// The level shown. Unused fields stay empty, so that equality is field by field.
struct OrgContext {
  enum class Level : std::uint8_t { List = 0, Org = 1, Group = 2 };
  Level level = Level::List;
  std::string org_id;
  std::string group_id;
  bool members = false;      // Org: its members section rather than its groups
  std::optional<Kind> kind;  // Group: a kind's resources; absent for its members

  static OrgContext list() { return {}; }
  static OrgContext org(std::string org_id, bool members) {
    return {Level::Org, std::move(org_id), {}, members, std::nullopt};
  }
  static OrgContext group(std::string org_id, std::string group_id, std::optional<Kind> kind) {
    return {Level::Group, std::move(org_id), std::move(group_id), false, kind};
  }

  bool is_list() const { return level == Level::List; }
  bool is_org() const { return level == Level::Org; }
  bool is_group() const { return level == Level::Group; }
  // A group's resources shown by a hosted view of their kind (all kinds but images).
  bool is_native() const { return is_group() && kind && view_contract::view_of(*kind).has_value(); }
  // A level whose people are shown by a hosted users view.
  bool is_members() const { return (is_org() && members) || (is_group() && !kind); }

  friend bool operator==(const OrgContext&, const OrgContext&) = default;
  friend auto operator<=>(const OrgContext&, const OrgContext&) = default;
};

struct OrgDetail {
  std::vector<MemberRow> members;
  std::vector<GroupRecord> groups;
};

// Lines an opened row takes in its list: its own and its preview's box (the profile
// block and two borders). Members open no preview.
inline constexpr std::uint64_t kOrgPreviewLines = 1 + 7 + 2;
inline constexpr std::uint64_t kGroupPreviewLines = 1 + 6 + 2;
inline constexpr std::uint64_t kResourcePreviewLines = 1 + 6 + 2;

// The launch target that waits for the data it names.
struct OrgLaunchTarget {
  std::optional<std::string> org_id;
  std::optional<std::string> group_id;
  bool open = false;
  std::optional<Kind> kind;
  bool users = false;
};

// The people and shared resources with which a users view is limited to the members
// of an organisation or a group.
using MemberContext = domain::accounts::MemberContext;

// Which of the three preview sets a key belongs to.
enum class PreviewSet : std::uint8_t { Orgs = 0, Groups = 1, Resources = 2 };

struct OrgsState {
  OrgsState() = default;
  // The lists read the state they are kept in.
  OrgsState(const OrgsState&) = delete;
  OrgsState& operator=(const OrgsState&) = delete;

  std::vector<OrgRow> orgs;
  // The launch filters as parsed, and the level they were given for (none: every level);
  // the lists of the levels they apply to hold them.
  view_contract::FilterState filters;
  std::optional<OrgContext> filter_scope;
  OrgContext context;
  services::features::FeatureFlags feature_flags;
  std::unordered_map<std::string, OrgDetail> details;
  // Details stored before the user last asked for a reload: entering such an
  // organisation asks for it again (its stored detail shows until the answer).
  std::set<std::string> stale_details;
  // One list per level, made the first time the level is looked at (list_of): its search,
  // cursor, scroll, viewport and opened previews stay with it while another level shows,
  // which is what entering it again finds. The shown level's notice is the window's
  // message (`message`).
  mutable std::map<OrgContext, view_contract::ListModel> lists;
  bool detail_loading = false;
  std::string username;
  std::vector<std::string> launch_filter_args;
  std::optional<OrgLaunchTarget> pending_launch;
};

// ---- Lists ---------------------------------------------------------------------------

// The list of a level: its rows (none while its data is missing), keyed by their preview
// keys (members by their user names), searched and filtered by the texts and records
// below; a changed query puts its cursor back on the first row.
view_contract::ListModel& list_of(const OrgsState& state, const OrgContext& context);
// The list of the level shown.
view_contract::ListModel& current_list(OrgsState& state);
const view_contract::ListModel& current_list(const OrgsState& state);
// The last error or notice, shown under the rows or in a page's hint line; a change of
// level clears it.
std::optional<std::string>& message(OrgsState& state);
const std::optional<std::string>& message(const OrgsState& state);
// Whether the organisations are being loaded (from the start until the first list): the
// organisation list's loading flag, which its header shows as "refreshing…".
bool list_loading(const OrgsState& state);
void set_list_loading(OrgsState& state, bool loading);
// Whether the level's rows open a preview (all but members).
bool has_previews(const OrgContext& context);

// ---- Look-ups --------------------------------------------------------------------

// The detail of the context's organisation, only while that organisation is listed.
const OrgDetail* selected_org_detail(const OrgsState& state);
// The first group of that detail with the context's group id.
const GroupRecord* selected_group(const OrgsState& state);

// The lower-cased effective search text ("" when no search is active).
std::string effective_search(const OrgsState& state);

// Indices into the context's source list of the rows that pass the filters (when they
// apply here) and the search, in source order.
std::vector<std::size_t> visible_rows(const OrgsState& state);

// Filter records and search texts of the rows.
nlohmann::ordered_json org_filter_record(const OrgRow& row);
nlohmann::ordered_json group_filter_record(const GroupRecord& group);
nlohmann::ordered_json member_filter_record(const MemberRow& member);
std::string member_search_text(const MemberRow& member);

// ---- Selection and previews --------------------------------------------------------

// The selection back among the visible rows, after a change of data or filters.
void clamp_selection(OrgsState& state);

// Replaces rows by `replace` (new organisations, or one organisation's detail) under every
// list that `shows` says reads them: each keeps its cursor on the row it was on, by key,
// while that row is still shown (else on its position), and its opened rows, so that a row
// that leaves one answer and comes back in the next is open again.
void replace_rows(OrgsState& state, const std::function<bool(const OrgContext&)>& shows,
                  const std::function<void()>& replace);

// The selected row's preview key and the set it belongs to; none on members.
std::optional<std::pair<PreviewSet, std::string>> selected_preview_key(const OrgsState& state);

// ---- Contexts, tabs, drilling -------------------------------------------------------

// The kinds (tab order) a group offers: non-empty and allowed by the flags.
std::vector<Kind> enabled_kinds(const GroupRecord& group, const services::features::FlagSet& flags);
// The tabs of the current group context: MEMBERS (nullopt) first when it has members.
std::vector<std::optional<Kind>> group_tabs(const OrgsState& state);

// Moves to `next`: the left level keeps its list, the entered one shows its own as it
// was left (a new one at its first row), the message goes.
void set_context(OrgsState& state, OrgContext next);
// Straight back to the organisation list from a level the flags now refuse, which is not
// remembered; the message stays.
void leave_refused_level(OrgsState& state);

// What the window must do after a navigation step.
struct NavEffect {
  std::optional<std::string> load_detail;  // ask the backend for this organisation's detail
  bool open_child = false;                 // make sure the new context's child exists
};

NavEffect switch_tab(OrgsState& state, int step);
NavEffect drill(OrgsState& state);
// One layer back: the selected row's preview closed, else the search dropped (the cursor
// kept on its row), else up one level.
void back(OrgsState& state);

// The user's role in each group: that of the first member whose name matches, ASCII
// case ignored; empty when none does.
void refresh_group_roles(std::vector<GroupRecord>& groups, std::string_view username);

// The filters of a launch, for `scope`; a parse error becomes the message.
void apply_launch_filters(OrgsState& state, std::span<const std::string> args, OrgContext scope);
// Drops the launch filters shown on the current level (and with them every level's and
// the children to come), the cursor kept on its row; false when none apply here.
bool clear_launch_filters(OrgsState& state);

// ---- Children ------------------------------------------------------------------------

// "org:{}", "group:{}:{}" (member children) and "group:{}:{}:{}" (a kind's child).
std::optional<std::string> member_child_key(const OrgContext& context);
std::optional<std::string> native_child_key(const OrgContext& context);

// The member child's key and contents for the current context; none without data.
std::optional<std::pair<std::string, MemberContext>> member_context(const OrgsState& state);
std::optional<std::pair<std::string, MemberContext>> member_context(const OrgsState& state, const OrgContext& context);
// The keys of the group's resources of the kind; empty without data.
std::set<std::string> group_scope(const OrgsState& state, Kind kind);
std::set<std::string> group_scope(const OrgsState& state, const OrgContext& context, Kind kind);

// ---- Events ---------------------------------------------------------------------------

// Role rank (highest first), then the id folded to ASCII lower case.
void sort_orgs(std::vector<OrgRow>& orgs);
void sort_detail(OrgDetail& detail);

}  // namespace kavro::apps::organisations
