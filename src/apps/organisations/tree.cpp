#include "apps/organisations/tree.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "domain/accounts/record_filters.hpp"
#include "platform/text/ascii.hpp"
#include "services/filter.hpp"

namespace kavro::apps::organisations {
namespace {

using Json = nlohmann::ordered_json;
using platform::text::to_ascii_lower;

bool contains_lower(std::string_view text, std::string_view query) {
  return platform::text::contains_ignoring_ascii_case(text, query);
}

// The rows of a source that pass: filters (when they apply here) then the search text.
template <class Row, class Record, class Text>
std::vector<std::size_t> passing(const OrgsState& state, const std::vector<Row>& rows, Record record, Text text) {
  const bool filters_apply = !state.filter_scope || *state.filter_scope == state.context;
  const bool filtered = filters_apply && (state.filters.error || !state.filters.filters.empty());
  const std::string query = effective_search(state);
  std::vector<std::size_t> out;
  if (filters_apply && state.filters.error) return out;
  std::vector<services::filter::PreparedFilter> prepared;
  if (filtered) {
    prepared.reserve(state.filters.filters.size());
    for (const services::filter::Filter& filter : state.filters.filters) prepared.push_back(services::filter::prepare(filter));
  }
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (filtered) {
      const Json json = record(rows[i]);
      const bool all = std::ranges::all_of(
          prepared, [&](const services::filter::PreparedFilter& filter) { return services::filter::matches(json, filter); });
      if (!all) continue;
    }
    if (!query.empty() && !contains_lower(text(rows[i]), query)) continue;
    out.push_back(i);
  }
  return out;
}

std::string org_search_text(const OrgRow& row) {
  return fmt::format("{} {} {} {} {}", row.id, row.name, row.summary, row.description, row.role);
}
std::string group_search_text(const GroupRecord& group) {
  return fmt::format("{} {} {} {} {}", group.id, group.name, group.summary, group.description, group.role);
}

std::size_t visible_count(const OrgsState& state) { return visible_rows(state).size(); }

const GroupRecord* find_group(const OrgDetail& detail, std::string_view group_id) {
  for (const GroupRecord& group : detail.groups) {
    if (group.id == group_id) return &group;
  }
  return nullptr;
}

// The context's keys and the group's lists are both by catalogue kind.
void add_keys(MemberContext& context, const GroupRecord& group) {
  for (std::size_t kind = 0; kind < kKindCount; ++kind) {
    for (const UserResource& resource : group.resources[kind]) context.kind_keys[kind].insert(resource_key(resource));
  }
}

view_contract::UserRow member_row(const MemberRow& member) {
  view_contract::UserRow row;
  row.username = member.username;
  row.name = member.name;
  if (!member.type.empty()) row.type = member.type;
  row.is_public = member.is_public;
  return row;
}

void add_members(MemberContext& context, const std::vector<MemberRow>& members) {
  for (const MemberRow& member : members) {
    std::string role = member.invited ? member.role + "?" : member.role;
    context.members.insert_or_assign(
        to_ascii_lower(member.username),
        view_contract::MemberEntry{member.username, member_row(member), std::move(role)});
  }
}

}  // namespace

std::string kind_word(Kind kind) { return to_ascii_lower(kind_label(kind)); }
std::string_view kind_label(Kind kind) { return services::resource_catalog::kind_row(kind).tab_label; }

std::unordered_set<std::string>& OrgsState::preview_set(PreviewSet set) {
  switch (set) {
    case PreviewSet::Orgs: return expanded_orgs;
    case PreviewSet::Groups: return expanded_groups;
    case PreviewSet::Resources: break;
  }
  return expanded_resources;
}

const OrgDetail* selected_org_detail(const OrgsState& state) {
  if (state.context.is_list()) return nullptr;
  const bool listed = std::ranges::any_of(state.orgs, [&](const OrgRow& row) { return row.id == state.context.org_id; });
  if (!listed) return nullptr;
  auto it = state.details.find(state.context.org_id);
  return it == state.details.end() ? nullptr : &it->second;
}

const GroupRecord* selected_group(const OrgsState& state) {
  if (!state.context.is_group()) return nullptr;
  const OrgDetail* detail = selected_org_detail(state);
  return detail ? find_group(*detail, state.context.group_id) : nullptr;
}

namespace {

// The list the current context shows: at most one of them, none when its data is missing.
struct ContextRows {
  const std::vector<OrgRow>* orgs = nullptr;
  const std::vector<GroupRecord>* groups = nullptr;
  const std::vector<MemberRow>* members = nullptr;
  const std::vector<UserResource>* resources = nullptr;
};

ContextRows context_rows(const OrgsState& state) {
  const OrgContext& context = state.context;
  if (context.is_list()) return {.orgs = &state.orgs};
  const OrgDetail* detail = selected_org_detail(state);
  if (!detail) return {};
  if (context.is_org()) {
    return context.members ? ContextRows{.members = &detail->members} : ContextRows{.groups = &detail->groups};
  }
  const GroupRecord* group = find_group(*detail, context.group_id);
  if (!group) return {};
  if (!context.kind) return {.members = &group->members};
  return {.resources = &group->of(*context.kind)};
}

}  // namespace

std::string effective_search(const OrgsState& state) {
  return to_ascii_lower(domain::search::effective_query(state.search.query));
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

std::vector<std::size_t> visible_rows(const OrgsState& state) {
  const ContextRows rows = context_rows(state);
  if (rows.orgs) return passing(state, *rows.orgs, org_filter_record, org_search_text);
  if (rows.groups) return passing(state, *rows.groups, group_filter_record, group_search_text);
  if (rows.members) return passing(state, *rows.members, member_filter_record, member_search_text);
  if (rows.resources) {
    return passing(state, *rows.resources, domain::accounts::resource_filter_record, domain::accounts::resource_search_text);
  }
  return {};
}

void search_key(OrgsState& state, const platform::tui::Event& event) {
  const std::vector<std::size_t> before = visible_rows(state);
  const std::optional<std::size_t> found =
      state.selected < before.size() ? std::optional<std::size_t>(before[state.selected]) : std::nullopt;
  const auto outcome = state.search.handle_key(event);
  using Tag = domain::search::SearchInputOutcome::Tag;
  if (found && domain::search::ends_without_query(outcome, state.search)) {
    const std::vector<std::size_t> after = visible_rows(state);
    if (auto at = std::ranges::find(after, *found); at != after.end()) {
      state.selected = static_cast<std::size_t>(at - after.begin());
    }
    clamp_selection(state);
  } else if (outcome.tag == Tag::Changed) {
    state.selected = 0;
    state.scroll = 0;
  } else if (outcome.tag == Tag::Navigate) {
    move_selection(state, outcome.delta);
  }
}

void move_selection(OrgsState& state, std::int64_t step) {
  const std::size_t n = visible_count(state);
  if (n == 0) {
    state.selected = 0;
    return;
  }
  const std::int64_t next = static_cast<std::int64_t>(state.selected) + step;
  if (next < 0) {
    state.selected = 0;
  } else if (static_cast<std::size_t>(next) >= n) {
    state.selected = n - 1;
  } else {
    state.selected = static_cast<std::size_t>(next);
  }
}

void select_first(OrgsState& state) { state.selected = 0; }

void select_last(OrgsState& state) {
  const std::size_t n = visible_count(state);
  state.selected = n == 0 ? 0 : n - 1;
}

void clamp_selection(OrgsState& state) {
  const std::size_t n = visible_count(state);
  state.selected = n == 0 ? 0 : std::min(state.selected, n - 1);
}

std::optional<std::pair<PreviewSet, std::string>> selected_preview_key(const OrgsState& state) {
  const std::vector<std::size_t> visible = visible_rows(state);
  if (state.selected >= visible.size()) return std::nullopt;
  const std::size_t i = visible[state.selected];
  const OrgContext& context = state.context;
  const ContextRows rows = context_rows(state);
  if (rows.orgs && i < rows.orgs->size()) return std::pair{PreviewSet::Orgs, (*rows.orgs)[i].id};
  if (rows.groups && i < rows.groups->size()) {
    return std::pair{PreviewSet::Groups, fmt::format("/o/{}/g/{}", context.org_id, (*rows.groups)[i].id)};
  }
  if (rows.resources && i < rows.resources->size()) {
    const UserResource& resource = (*rows.resources)[i];
    return std::pair{PreviewSet::Resources, fmt::format("/o/{}/g/{}/{}/{}/{}", context.org_id, context.group_id,
                                                        kind_index(*context.kind), resource.owner, resource.id)};
  }
  return std::nullopt;  // members have no preview
}

void open_preview(OrgsState& state) {
  if (auto key = selected_preview_key(state)) state.preview_set(key->first).insert(std::move(key->second));
}

void close_preview(OrgsState& state) {
  if (auto key = selected_preview_key(state)) state.preview_set(key->first).erase(key->second);
}

void toggle_preview(OrgsState& state) {
  auto key = selected_preview_key(state);
  if (!key) return;
  auto& set = state.preview_set(key->first);
  if (set.erase(key->second) == 0) set.insert(std::move(key->second));
}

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
  if (!group->members.empty()) tabs.emplace_back(std::nullopt);
  for (Kind kind : enabled_kinds(*group, state.feature_flags.snapshot())) tabs.emplace_back(kind);
  return tabs;
}

void set_context(OrgsState& state, OrgContext next) {
  if (next == state.context) return;
  state.context_memory.insert_or_assign(
      state.context, ContextMemory{state.search.query, state.search.cursor, state.search.active, state.selected,
                                   state.scroll});
  state.context = std::move(next);
  if (auto it = state.context_memory.find(state.context); it != state.context_memory.end()) {
    state.search.query = it->second.query;
    state.search.cursor = it->second.cursor;
    state.search.active = it->second.search_open;
    state.selected = it->second.selected;
    state.scroll = it->second.scroll;
  } else {
    state.search.query.clear();
    state.search.cursor = 0;
    state.search.active = false;
    state.selected = 0;
    state.scroll = 0;
  }
  state.message.reset();
  clamp_selection(state);
}

NavEffect switch_tab(OrgsState& state, int step) {
  const OrgContext& context = state.context;
  if (context.is_list()) return {};
  if (context.is_org()) {
    set_context(state, OrgContext::org(context.org_id, !context.members));
    return {.open_child = true};
  }
  const std::vector<std::optional<Kind>> tabs = group_tabs(state);
  if (tabs.empty()) return {.open_child = true};
  const auto n = static_cast<std::int64_t>(tabs.size());
  std::int64_t i = 0;
  if (auto it = std::ranges::find(tabs, context.kind); it != tabs.end()) i = it - tabs.begin();
  const std::int64_t next = ((i + step) % n + n) % n;
  set_context(state, OrgContext::group(context.org_id, context.group_id, tabs[static_cast<std::size_t>(next)]));
  return {.open_child = true};
}

NavEffect drill(OrgsState& state) {
  const OrgContext context = state.context;
  if (context.is_group() || (context.is_org() && context.members)) return {};
  const std::vector<std::size_t> rows = visible_rows(state);
  if (state.selected >= rows.size()) return {};
  const std::size_t i = rows[state.selected];
  if (context.is_list()) {
    if (i >= state.orgs.size()) return {};
    const std::string id = state.orgs[i].id;
    set_context(state, OrgContext::org(id, false));
    if (state.details.contains(id)) return {};
    state.detail_loading = true;
    return {.load_detail = id};
  }
  auto it = state.details.find(context.org_id);
  if (it == state.details.end() || i >= it->second.groups.size()) return {};
  const std::string group_id = it->second.groups[i].id;
  set_context(state, OrgContext::group(context.org_id, group_id, std::nullopt));
  const std::vector<std::optional<Kind>> tabs = group_tabs(state);
  if (!tabs.empty() && tabs.front()) set_context(state, OrgContext::group(context.org_id, group_id, tabs.front()));
  return {.open_child = state.context.is_native()};
}

void back(OrgsState& state) {
  if (auto key = selected_preview_key(state); key && state.preview_set(key->first).erase(key->second) > 0) {
    clamp_selection(state);
    return;
  }
  if (!effective_search(state).empty()) {
    state.search.query.clear();
    state.search.cursor = 0;
    state.search.active = false;
    clamp_selection(state);
    return;
  }
  if (state.context.is_group()) {
    set_context(state, OrgContext::org(state.context.org_id, false));
  } else if (state.context.is_org()) {
    set_context(state, OrgContext::list());
  }
}

void refresh_group_roles(std::vector<GroupRecord>& groups, std::string_view username) {
  for (GroupRecord& group : groups) {
    auto it = std::ranges::find_if(group.members, [&](const MemberRow& member) {
      return platform::text::equals_ignoring_ascii_case(member.username, username);
    });
    group.role = it == group.members.end() ? std::string() : it->role;
  }
}

void apply_launch_filters(OrgsState& state, std::span<const std::string> args, OrgContext scope) {
  state.filter_scope = std::move(scope);
  if (auto error = view_contract::apply_filter_args(state.filters, args)) state.message = *error;
  clamp_selection(state);
}

std::optional<std::string> member_child_key(const OrgContext& context) {
  if (context.is_org() && context.members) return fmt::format("org:{}", context.org_id);
  if (context.is_group() && !context.kind) return fmt::format("group:{}:{}", context.org_id, context.group_id);
  return std::nullopt;
}

std::optional<std::string> native_child_key(const OrgContext& context) {
  if (!context.is_native()) return std::nullopt;
  return fmt::format("group:{}:{}:{}", context.org_id, context.group_id, kind_index(*context.kind));
}

std::optional<std::pair<std::string, MemberContext>> member_context(const OrgsState& state) {
  const OrgContext& context = state.context;
  MemberContext out;
  if (context.is_org() && context.members) {
    auto it = state.details.find(context.org_id);
    if (it == state.details.end()) return std::nullopt;
    add_members(out, it->second.members);
    for (const GroupRecord& group : it->second.groups) add_keys(out, group);
    return std::pair{*member_child_key(context), std::move(out)};
  }
  if (context.is_group() && !context.kind) {
    const GroupRecord* group = selected_group(state);
    if (!group) return std::nullopt;
    add_members(out, group->members);
    add_keys(out, *group);
    return std::pair{*member_child_key(context), std::move(out)};
  }
  return std::nullopt;
}

std::set<std::string> group_scope(const OrgsState& state, Kind kind) {
  std::set<std::string> keys;
  if (const GroupRecord* group = selected_group(state)) {
    for (const UserResource& resource : group->of(kind)) keys.insert(resource_key(resource));
  }
  return keys;
}

namespace {

// Role rank highest first, then the folded text byte by byte.
template <class Row, class Role, class Id>
void sort_by_rank(std::vector<Row>& rows, Role role, Id id) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    const auto ra = role_rank(role(a));
    const auto rb = role_rank(role(b));
    if (ra != rb) return ra > rb;
    return to_ascii_lower(id(a)) < to_ascii_lower(id(b));
  });
}

}  // namespace

void sort_orgs(std::vector<OrgRow>& orgs) {
  sort_by_rank(orgs, [](const OrgRow& r) -> const std::string& { return r.role; },
               [](const OrgRow& r) -> const std::string& { return r.id; });
}

void sort_detail(OrgDetail& detail) {
  sort_by_rank(detail.groups, [](const GroupRecord& g) -> const std::string& { return g.role; },
               [](const GroupRecord& g) -> const std::string& { return g.id; });
  sort_by_rank(detail.members, [](const MemberRow& m) -> const std::string& { return m.role; },
               [](const MemberRow& m) -> const std::string& { return m.username; });
}

}  // namespace kavro::apps::organisations
