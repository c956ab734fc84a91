/*
 * Keeps the levels of the organisations window and the rows each one shows. The shared state holds
 * the listed organisations, their loaded details, the context on screen and one list model per
 * context, made by list_of when first asked for. Those models read their rows back from the state
 * through callbacks, so new data shows without being copied into them. Moves such as drill and
 * switch_tab change the context through set_context and return a NavEffect, which the window turns
 * into a detail request or a hosted child. Loaded data is sorted first and then swapped in through
 * replace_rows, which keeps the cursor and opened rows on their keys.
 */
#include "apps/organisations/tree.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "domain/accounts/record_filters.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::apps::organisations {
namespace {

using Json = nlohmann::ordered_json;
using platform::text::to_ascii_lower;

std::string org_search_text(const OrgRow& row) {
  return fmt::format("{} {} {} {} {}", row.id, row.name, row.summary, row.description, row.role);
}
std::string group_search_text(const GroupRecord& group) {
  return fmt::format("{} {} {} {} {}", group.id, group.name, group.summary, group.description, group.role);
}

// The match is exact, case included. The pointer reaches into the detail, so it must not be kept
// once that detail is replaced.
const GroupRecord* find_group(const OrgDetail& detail, std::string_view group_id) {
  for (const GroupRecord& group : detail.groups) {
    if (group.id == group_id) return &group;
  }
  return nullptr;
}

// The context's keys and the group's lists are both by catalogue kind.
void add_keys(MemberContext& context, const GroupRecord& group) {
  // Keys are added to those already in the context, so an organisation's context can be built up
  // by one call per group.
  for (std::size_t kind = 0; kind < kKindCount; ++kind) {
    for (const UserResource& resource : group.resources[kind]) context.kind_keys[kind].insert(resource_key(resource));
  }
}

domain::accounts::UserRow member_row(const MemberRow& member) {
  domain::accounts::UserRow row;
  row.username = member.username;
  row.name = member.name;
  // An empty type leaves the row's default in place instead of overwriting it with an empty
  // string.
  if (!member.type.empty()) row.type = member.type;
  row.is_public = member.is_public;
  return row;
}

// Entries are filed under the lower-cased user name, so two spellings of one name share an entry
// and the later row wins. An invited member's role gets a question mark: admin becomes admin?.
void add_members(MemberContext& context, const std::vector<MemberRow>& members) {
  for (const MemberRow& member : members) {
    std::string role = member.invited ? member.role + "?" : member.role;
    context.members.insert_or_assign(
        to_ascii_lower(member.username),
        domain::accounts::MemberEntry{member.username, member_row(member), std::move(role)});
  }
}

}  // namespace

std::string kind_word(Kind kind) { return to_ascii_lower(kind_label(kind)); }
std::string_view kind_label(Kind kind) { return services::resource_catalog::kind_row(kind).tab_label; }

namespace {

// The detail of the context's organisation, only while that organisation is listed.
const OrgDetail* org_detail_of(const OrgsState& state, const OrgContext& context) {
  if (context.is_list()) return nullptr;
  // A stored detail can outlive its organisation's place in the list, so the list is checked
  // first. An organisation that has left it then shows no groups, members or resources even while
  // its detail is still stored.
  const bool listed = std::ranges::any_of(state.orgs, [&](const OrgRow& row) { return row.id == context.org_id; });
  if (!listed) return nullptr;
  auto it = state.details.find(context.org_id);
  return it == state.details.end() ? nullptr : &it->second;
}

const GroupRecord* group_of(const OrgsState& state, const OrgContext& context) {
  if (!context.is_group()) return nullptr;
  const OrgDetail* detail = org_detail_of(state, context);
  return detail ? find_group(*detail, context.group_id) : nullptr;
}

// The rows a context shows: at most one of the lists, none when its data is missing.
struct ContextRows {
  // The pointers borrow from the state and are fetched anew for each read. A null one means the
  // context does not show that kind of row, while an empty list behind a set pointer is a level
  // without rows.
  const std::vector<OrgRow>* orgs = nullptr;
  const std::vector<GroupRecord>* groups = nullptr;
  const std::vector<MemberRow>* members = nullptr;
  const std::vector<UserResource>* resources = nullptr;
};

ContextRows context_rows(const OrgsState& state, const OrgContext& context) {
  if (context.is_list()) return {.orgs = &state.orgs};
  const OrgDetail* detail = org_detail_of(state, context);
  if (!detail) return {};
  if (context.is_org()) {
    return context.members ? ContextRows{.members = &detail->members} : ContextRows{.groups = &detail->groups};
  }
  const GroupRecord* group = find_group(*detail, context.group_id);
  if (!group) return {};
  // A group context without a kind is its users tab, so the group's own members are the rows.
  if (!context.kind) return {.members = &group->members};
  return {.resources = &group->of(*context.kind)};
}

// `read` of the context's row i, which is an OrgRow, a GroupRecord, a MemberRow or a
// UserResource; `otherwise` when there is no such row.
template <class Result, class Read>
Result read_row(const OrgsState& state, const OrgContext& context, std::size_t i, Result otherwise, Read read) {
  // At most one of the four pointers is set, so at most one of the calls below yields a value. The
  // generic read then picks the overload for that row type, and an index past the end falls
  // through to otherwise.
  const ContextRows rows = context_rows(state, context);
  const auto from = [&](const auto* list) -> std::optional<Result> {
    if (!list || i >= list->size()) return std::nullopt;
    return read((*list)[i]);
  };
  if (auto out = from(rows.orgs)) return std::move(*out);
  if (auto out = from(rows.groups)) return std::move(*out);
  if (auto out = from(rows.members)) return std::move(*out);
  if (auto out = from(rows.resources)) return std::move(*out);
  return otherwise;
}

std::size_t row_count(const OrgsState& state, const OrgContext& context) {
  const ContextRows rows = context_rows(state, context);
  if (rows.orgs) return rows.orgs->size();
  if (rows.groups) return rows.groups->size();
  if (rows.members) return rows.members->size();
  return rows.resources ? rows.resources->size() : 0;
}

// A row's key: its preview key; a member's user name.
std::string row_key(const OrgContext&, const OrgRow& row) { return row.id; }
// The path carries the organisation as well as the group: group dev in acme gives /o/acme/g/dev.
std::string row_key(const OrgContext& context, const GroupRecord& group) {
  return fmt::format("/o/{}/g/{}", context.org_id, group.id);
}
std::string row_key(const OrgContext&, const MemberRow& member) { return member.username; }
std::string row_key(const OrgContext& context, const UserResource& resource) {
  // The kind can be dereferenced because context_rows hands out resources only when the context
  // has one. With kind index 2, resource r1 of alice gives /o/acme/g/dev/2/alice/r1.
  return fmt::format("/o/{}/g/{}/{}/{}/{}", context.org_id, context.group_id, kind_index(*context.kind),
                     resource.owner, resource.id);
}

std::string row_search_text(const OrgRow& row) { return org_search_text(row); }
std::string row_search_text(const GroupRecord& group) { return group_search_text(group); }
std::string row_search_text(const MemberRow& member) { return member_search_text(member); }
std::string row_search_text(const UserResource& resource) { return domain::accounts::resource_search_text(resource); }

Json row_filter_record(const OrgRow& row) { return org_filter_record(row); }
Json row_filter_record(const GroupRecord& group) { return group_filter_record(group); }
Json row_filter_record(const MemberRow& member) { return member_filter_record(member); }
Json row_filter_record(const UserResource& resource) { return domain::accounts::resource_filter_record(resource); }

std::uint64_t preview_lines(const OrgContext& context) {
  if (context.is_list()) return kOrgPreviewLines;
  if (context.is_org()) return context.members ? 1 : kGroupPreviewLines;
  return context.kind ? kResourcePreviewLines : 1;
}

// The launch filters where they apply to the context (their scope, or every context), else none.
view_contract::FilterState filters_for(const OrgsState& state, const OrgContext& context) {
  // A set scope limits the filters to that one context; without a scope they apply to every
  // context.
  if (state.filter_scope && *state.filter_scope != context) return {};
  return state.filters;
}

}  // namespace

// Finds the context's list or makes it on first use. This happens even through a const state, so a
// plain read such as current_list can add an entry to lists.
view_contract::ListModel& list_of(const OrgsState& state, const OrgContext& context) {
  if (auto it = state.lists.find(context); it != state.lists.end()) return it->second;
  view_contract::ListCallbacks rows;
  // The callbacks hold the state by reference and the context by value. The state must therefore
  // stay at the same address as long as its lists exist, while the context passed in may be a
  // temporary.
  rows.count = [&state, context] { return row_count(state, context); };
  rows.key = [&state, context](std::size_t i) {
    return read_row(state, context, i, std::string(), [&](const auto& row) { return row_key(context, row); });
  };
  rows.search_text = [&state, context](std::size_t i) {
    return read_row(state, context, i, std::string(), [](const auto& row) { return row_search_text(row); });
  };
  rows.filter_record = [&state, context](std::size_t i) {
    return read_row(state, context, i, Json::object(), [](const auto& row) { return row_filter_record(row); });
  };
  rows.expanded_height = preview_lines(context);
  view_contract::ListModel& list = state.lists.try_emplace(context, std::move(rows)).first->second;
  list.loading = context.is_list();  // the organisations are asked for at the start
  // A list made after the filters were applied picks them up here; apply_launch_filters only
  // reaches the lists that exist when it runs.
  list.filters = filters_for(state, context);
  return list;
}

view_contract::ListModel& current_list(OrgsState& state) { return list_of(state, state.context); }
const view_contract::ListModel& current_list(const OrgsState& state) { return list_of(state, state.context); }

// The notice belongs to the list of the level shown, and set_context clears it on both sides of a
// move. A message about a move must therefore be set after the context has changed.
std::optional<std::string>& message(OrgsState& state) { return current_list(state).notice; }
const std::optional<std::string>& message(const OrgsState& state) { return current_list(state).notice; }

// The flag sits on the organisation list whatever level is shown, since a refresh can ask for that
// list from any of them.
bool list_loading(const OrgsState& state) { return list_of(state, OrgContext::list()).loading; }
void set_list_loading(OrgsState& state, bool loading) { list_of(state, OrgContext::list()).loading = loading; }

bool has_previews(const OrgContext& context) { return !context.is_members(); }

const OrgDetail* selected_org_detail(const OrgsState& state) { return org_detail_of(state, state.context); }

const GroupRecord* selected_group(const OrgsState& state) { return group_of(state, state.context); }

std::string effective_search(const OrgsState& state) {
  return to_ascii_lower(domain::search::effective_query(current_list(state).search.query));
}

// Organisations and groups answer filters with the same fields; the type tells them apart.
template <class Row>
Json page_filter_record(const Row& row, std::string_view type) {
  Json out = Json::object();
  out["id"] = row.id;
  out["name"] = row.name;
  out["type"] = type;
  out["summary"] = row.summary;
  out["updated"] = row.updated;
  out["public"] = row.is_public;
  return out;
}

Json org_filter_record(const OrgRow& row) { return page_filter_record(row, "org"); }
Json group_filter_record(const GroupRecord& group) { return page_filter_record(group, "org_group"); }

Json member_filter_record(const MemberRow& member) {
  Json out = Json::object();
  // The user name answers under both id and username. The role is left out here, though
  // member_search_text includes it.
  out["id"] = member.username;
  out["username"] = member.username;
  out["name"] = member.name;
  out["type"] = member.type;
  out["public"] = member.is_public;
  return out;
}

std::string member_search_text(const MemberRow& member) {
  return fmt::format("{} {} {} {}", member.username, member.name, member.type, member.role);
}

std::vector<std::size_t> visible_rows(const OrgsState& state) { return current_list(state).visible_rows(); }

void clamp_selection(OrgsState& state) { current_list(state).clamp_selection(); }

// Runs replace while holding on to the cursor and opened rows of the lists that shows selects. If
// the cursor is on beta at row 1 and the new order puts beta at row 0, the cursor moves to row 0.
// The replace callback must not remove entries from lists, because pointers to them are held
// across it.
void replace_rows(OrgsState& state, const std::function<bool(const OrgContext&)>& shows,
                  const std::function<void()>& replace) {
  struct Kept {
    view_contract::ListModel* list;
    std::optional<std::string> key;
    std::set<std::string, std::less<>> opened;
  };
  std::vector<Kept> kept;
  for (auto& [context, list] : state.lists) {
    // The selected key has to be read before replace runs, as it is looked up through the rows
    // currently in the state.
    if (shows(context)) kept.push_back({&list, list.selected_key(), list.expanded});
  }
  replace();
  for (auto& [list, key, opened] : kept) {
    list->rows_replaced();
    // A key that matches no row opens nothing; the row may be back in the next answer.
    list->expanded.merge(opened);
    // Without a key, or when its row is gone or hidden, the cursor is only brought back into
    // range.
    if (!key || !list->select_visible_key(*key)) list->clamp_selection();
  }
}

std::optional<std::pair<PreviewSet, std::string>> selected_preview_key(const OrgsState& state) {
  const OrgContext& context = state.context;
  if (!has_previews(context)) return std::nullopt;
  auto key = current_list(state).selected_key();
  if (!key) return std::nullopt;
  // Members levels have already returned above, so a context that is neither the list nor an
  // organisation is a group's resources here.
  const PreviewSet set = context.is_list() ? PreviewSet::Orgs : context.is_org() ? PreviewSet::Groups : PreviewSet::Resources;
  return std::pair{set, std::move(*key)};
}

// A kind gets a tab only when the group has resources of it and the flags allow it. The result
// follows kTabOrder, not the order of the data.
std::vector<Kind> enabled_kinds(const GroupRecord& group, const services::features::FlagSet& flags) {
  std::vector<Kind> out;
  for (Kind kind : kTabOrder) {
    if (group.of(kind).empty()) continue;
    if (services::features::allows_kind(flags, kind)) out.push_back(kind);
  }
  return out;
}

std::vector<std::optional<Kind>> group_tabs(const OrgsState& state) {
  const GroupRecord* group = selected_group(state);
  if (!group) return {};
  std::vector<std::optional<Kind>> tabs;
  // The empty optional stands for the users tab, which comes first and is left out for a group
  // without members. A group with no members and no allowed resources has no tabs at all.
  if (!group->members.empty()) tabs.emplace_back(std::nullopt);
  for (Kind kind : enabled_kinds(*group, state.feature_flags.snapshot())) tabs.emplace_back(kind);
  return tabs;
}

void set_context(OrgsState& state, OrgContext next) {
  // Moving to the context already shown changes nothing, so its notice stays.
  if (next == state.context) return;
  view_contract::ListModel& left = current_list(state);
  left.notice.reset();
  // This has to be asked before current_list runs for the new context, because that call creates
  // the missing entry. The left reference is still used after that insertion, so lists must keep
  // references to its entries stable.
  const bool first_visit = !state.lists.contains(next);
  state.context = std::move(next);
  view_contract::ListModel& entered = current_list(state);
  // Until the level is drawn, its moves page by the height of the list drawn last.
  if (first_visit) entered.viewport = left.viewport;
  entered.notice.reset();
  // The rows or filters of a level may have changed since it was last shown, leaving its cursor
  // out of range.
  entered.clamp_selection();
}

void leave_refused_level(OrgsState& state) {
  // The notice is taken out first because it lives in the list erased next. It is then put on the
  // organisation list, so the user still sees it. Going through set_context would clear it.
  std::optional<std::string> notice = std::exchange(message(state), std::nullopt);
  state.lists.erase(state.context);
  state.context = OrgContext::list();
  message(state) = std::move(notice);
}

NavEffect switch_tab(OrgsState& state, int step) {
  const OrgContext& context = state.context;
  if (context.is_list()) return {};
  if (context.is_org()) {
    // An organisation has just two tabs, groups and members, so any step flips between them. The
    // context here refers to state.context, and the new one is built from it before set_context
    // overwrites it.
    set_context(state, OrgContext::org(context.org_id, !context.members));
    return {.open_child = true};
  }
  const std::vector<std::optional<Kind>> tabs = group_tabs(state);
  if (tabs.empty()) return {.open_child = true};
  const auto n = static_cast<std::int64_t>(tabs.size());
  std::int64_t i = 0;
  // A context whose kind is no longer among the tabs counts as standing on the first one.
  if (auto it = std::ranges::find(tabs, context.kind); it != tabs.end()) i = it - tabs.begin();
  // The remainder of a negative number is negative in C++, hence the added n. With 3 tabs, a step
  // of -1 from tab 0 gives -1, then 2, which is the last tab.
  const std::int64_t next = ((i + step) % n + n) % n;
  set_context(state, OrgContext::group(context.org_id, context.group_id, tabs[static_cast<std::size_t>(next)]));
  return {.open_child = true};
}

NavEffect drill(OrgsState& state) {
  // A copy is needed here, since set_context overwrites state.context and the old organisation id
  // is read again afterwards.
  const OrgContext context = state.context;
  if (context.is_group() || (context.is_org() && context.members)) return {};
  const std::optional<std::size_t> row = current_list(state).selected_row();
  if (!row) return {};
  const std::size_t i = *row;
  if (context.is_list()) {
    if (i >= state.orgs.size()) return {};
    const std::string id = state.orgs[i].id;
    set_context(state, OrgContext::org(id, false));
    // A stored detail is reused unless a refresh has marked it stale. A stale one is still shown
    // while its replacement loads.
    if (state.details.contains(id) && !state.stale_details.contains(id)) return {};
    // Set at once so the level opens as loading. The window's request_detail then sets it again to
    // whether the request could be sent.
    state.detail_loading = true;
    return {.load_detail = id};
  }
  auto it = state.details.find(context.org_id);
  if (it == state.details.end() || i >= it->second.groups.size()) return {};
  const std::string group_id = it->second.groups[i].id;
  // The group is entered on its users tab first because group_tabs reads the context shown. When
  // the first tab is a kind, as for a group without members, the next step moves on to it; with no
  // tabs the users level stays.
  set_context(state, OrgContext::group(context.org_id, group_id, std::nullopt));
  const std::vector<std::optional<Kind>> tabs = group_tabs(state);
  if (!tabs.empty() && tabs.front()) set_context(state, OrgContext::group(context.org_id, group_id, tabs.front()));
  return {.open_child = state.context.is_native()};
}

// Each call undoes one thing: an open preview under the cursor, then a search, then the level.
// From a group it leads to the organisation's groups, and from either organisation tab to the
// list.
void back(OrgsState& state) {
  view_contract::ListModel& list = current_list(state);
  if (has_previews(state.context) && list.collapse_selected()) return;
  if (!effective_search(state).empty()) {
    list.clear_search();
    return;
  }
  if (state.context.is_group()) {
    set_context(state, OrgContext::org(state.context.org_id, false));
  } else if (state.context.is_org()) {
    set_context(state, OrgContext::list());
  }
}

// The signed-in user's role in a group is looked up among its members, ignoring case, and is empty
// when the user is not one of them. It must run before sort_detail, which orders groups by this
// role.
void refresh_group_roles(std::vector<GroupRecord>& groups, std::string_view username) {
  for (GroupRecord& group : groups) {
    auto it = std::ranges::find_if(group.members, [&](const MemberRow& member) {
      return platform::text::equals_ignoring_ascii_case(member.username, username);
    });
    group.role = it == group.members.end() ? std::string() : it->role;
  }
}

void apply_launch_filters(OrgsState& state, std::span<const std::string> args, OrgContext scope) {
  // The scope is stored first because filters_for reads it when the filters are handed to each
  // list below. Lists outside the scope get an empty filter, which also removes one set by an
  // earlier launch.
  state.filter_scope = std::move(scope);
  const std::optional<std::string> error = view_contract::apply_filter_args(state.filters, args);
  for (auto& [context, list] : state.lists) list.filters = filters_for(state, context);
  // A parse error becomes the notice of the level on screen, which need not be the level the
  // filters are scoped to.
  if (error) message(state) = *error;
  clamp_selection(state);
}

bool clear_launch_filters(OrgsState& state) {
  view_contract::ListModel& shown = current_list(state);
  // Only the filters on the list shown count, so the call returns false on a level outside their
  // scope and leaves them in place.
  if (!shown.filters.active()) return false;
  // Read while the old filters still decide which rows are visible, so that the cursor can stay on
  // the same row among the larger set.
  const std::optional<std::string> key = shown.selected_key();
  // The parse error of the filters was the notice; it goes with them.
  if (shown.filters.error && shown.notice == shown.filters.error) shown.notice.reset();
  state.filters = view_contract::FilterState{};
  state.filter_scope.reset();
  // The window copies these arguments into the launch of each child it makes, so children made
  // from now on start without them.
  state.launch_filter_args.clear();
  for (auto& [context, list] : state.lists) list.filters = view_contract::FilterState{};
  if (!key || !shown.select_visible_key(*key)) shown.clamp_selection();
  return true;
}

// For example org:acme for an organisation's members and group:acme:dev for a group's users; other
// contexts have no member child.
std::optional<std::string> member_child_key(const OrgContext& context) {
  if (context.is_org() && context.members) return fmt::format("org:{}", context.org_id);
  if (context.is_group() && !context.kind) return fmt::format("group:{}:{}", context.org_id, context.group_id);
  return std::nullopt;
}

std::optional<std::string> native_child_key(const OrgContext& context) {
  if (!context.is_native()) return std::nullopt;
  // The window's open_group_view stores views under a key it formats itself in this same shape,
  // such as group:acme:dev:2. The two must change together, or a view already made would not be
  // found.
  return fmt::format("group:{}:{}:{}", context.org_id, context.group_id, kind_index(*context.kind));
}

std::optional<std::pair<std::string, MemberContext>> member_context(const OrgsState& state) {
  return member_context(state, state.context);
}

std::optional<std::pair<std::string, MemberContext>> member_context(const OrgsState& state, const OrgContext& context) {
  MemberContext out;
  if (context.is_org() && context.members) {
    auto it = state.details.find(context.org_id);
    if (it == state.details.end()) return std::nullopt;
    add_members(out, it->second.members);
    // An organisation's members are given the keys of every group in it, whereas a group's users
    // get only that group's keys.
    for (const GroupRecord& group : it->second.groups) add_keys(out, group);
    // The key has a value here because member_child_key tests the same condition as this branch.
    return std::pair{*member_child_key(context), std::move(out)};
  }
  if (context.is_group() && !context.kind) {
    const GroupRecord* group = group_of(state, context);
    if (!group) return std::nullopt;
    add_members(out, group->members);
    add_keys(out, *group);
    return std::pair{*member_child_key(context), std::move(out)};
  }
  return std::nullopt;
}

std::set<std::string> group_scope(const OrgsState& state, Kind kind) { return group_scope(state, state.context, kind); }

std::set<std::string> group_scope(const OrgsState& state, const OrgContext& context, Kind kind) {
  std::set<std::string> keys;
  // A missing group gives an empty set. The window compares this set with the one a child was
  // given, so the order of the resources does not matter but an added or removed key closes the
  // child.
  if (const GroupRecord* group = group_of(state, context)) {
    for (const UserResource& resource : group->of(kind)) keys.insert(resource_key(resource));
  }
  return keys;
}

namespace {

// Role rank highest first, then the folded text byte by byte.
template <class Row, class Role, class Id>
void sort_by_rank(std::vector<Row>& rows, Role role, Id id) {
  // Rows equal in both rank and folded text keep the order they arrived in. Within one rank alpha
  // comes before Beta, although an upper-case B would sort first unfolded.
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    const auto ra = role_rank(role(a));
    const auto rb = role_rank(role(b));
    if (ra != rb) return ra > rb;
    return to_ascii_lower(id(a)) < to_ascii_lower(id(b));
  });
}

}  // namespace

// Run on the incoming list before it is swapped into the state, so the lists never index a
// half-sorted vector.
void sort_orgs(std::vector<OrgRow>& orgs) {
  sort_by_rank(orgs, [](const OrgRow& r) -> const std::string& { return r.role; },
               [](const OrgRow& r) -> const std::string& { return r.id; });
}

void sort_detail(OrgDetail& detail) {
  // Only the groups and the organisation's own members are ordered here; the member list inside
  // each group keeps the order it arrived in.
  sort_by_rank(detail.groups, [](const GroupRecord& g) -> const std::string& { return g.role; },
               [](const GroupRecord& g) -> const std::string& { return g.id; });
  sort_by_rank(detail.members, [](const MemberRow& m) -> const std::string& { return m.role; },
               [](const MemberRow& m) -> const std::string& { return m.username; });
}

}  // namespace kavro::apps::organisations
