// Organisation, group, member and reachable-group listings.
#include <algorithm>
#include <set>

#include "cli/client/graphql.hpp"
#include "cli/filter.hpp"
#include "cli/groups/actions.hpp"
#include "cli/groups/answer_shape.hpp"
#include "cli/groups/checks.hpp"
#include "cli/groups/members.hpp"
#include "cli/groups/org_tables.hpp"
#include "cli/groups/queries.hpp"
#include "cli/groups/reachable.hpp"

namespace kavro::cli::groups {

namespace {

std::size_t members_count(const Json& entry) {
  std::size_t n = 0;
  for (const char* list : {"founders", "admins", "superusers", "members"}) n += items_of(member_of(entry, list)).size();
  return n;
}

// Each kind's distinct resource references over the groups.
void set_resource_counts(Json& row, std::span<const Json* const> groups) {
  for (std::string_view kind : kKinds) {
    std::set<std::string> refs;
    for (const Json* group : groups) {
      for (const Json& resource : items_of(member_of(*group, kind))) {
        if (auto ref = resource_ref(resource)) refs.insert(std::move(*ref));
      }
    }
    row[std::string(kind)] = refs.size();
  }
}

Json org_variables(const argv::RawCliArgs& options) {
  Json variables = Json::object();
  variables["orgId"] = options.org.value;
  return variables;
}

// data.groups[0], or null.
const Json& first_group(const Json& data) {
  static const Json kNull;
  const auto groups = items_of(member_of(data, "groups"));
  return groups.empty() ? kNull : groups.front();
}

execute::Outcome done(std::expected<void, std::string> written) {
  if (!written) return execute::fail(std::move(written.error()));
  return 0;
}

}  // namespace

bool short_query(const argv::RawCliArgs& options) {
  return options.list && options.filters.empty() && !options.gql.is_bare();
}

ActionTask list_orgs(const argv::RawCliArgs& options, const config::Profile& profile, const client::ApiClient& client) {
  const std::string query = queries::list_orgs(short_query(options));
  auto answer = co_await client::query_data(client, query, std::nullopt, options.gql.is_bare());
  if (!answer) co_return execute::fail(client::to_string(answer.error()));
  if (!*answer) co_return 0;
  const Json& data = **answer;
  if (auto invalid = invalid_role_lists(data, false)) co_return execute::fail(std::move(*invalid));
  const Json* me = member_of(data, "me");

  std::vector<Json> rows;
  std::set<std::string> taken;
  for (std::string_view role : {"founder", "admin", "superuser", "member"}) {
    for (const Json& entry : items_of(me ? member_of(*me, role) : nullptr)) {
      if (!entry.is_object() || text_field(entry, "type") != "org") continue;
      if (!taken.emplace(text_field(entry, "id")).second) continue;
      Json row = entry;
      row["role"] = role;
      const auto groups = items_of(member_of(entry, "groups"));
      row["groups_count"] = groups.size();
      row["members_count"] = members_count(entry);
      std::vector<const Json*> scanned;
      for (const Json& g : groups) scanned.push_back(&g);
      set_resource_counts(row, scanned);
      rows.push_back(std::move(row));
    }
  }
  auto kept = filter::retain_matching(std::move(rows), options.filters);
  if (!kept) co_return execute::fail(std::move(kept.error()));
  std::stable_sort(kept->begin(), kept->end(), by_role_then_name);
  const Look look = process_look(options.color);
  if (options.list) co_return done(write_ids(*kept, "id", look.fd, "Could not write organisation IDs"));
  co_return done(print_orgs(*kept, profile.striped, look));
}

ActionTask list_org_groups(const argv::RawCliArgs& options, const config::Profile& profile,
                           const client::ApiClient& client) {
  const std::string query = queries::list_org_groups(short_query(options));
  Json variables = org_variables(options);
  auto answer = co_await client::query_data(client, query, std::move(variables), options.gql.is_bare());
  if (!answer) co_return execute::fail(client::to_string(answer.error()));
  if (!*answer) co_return 0;
  const Json& data = **answer;
  if (auto invalid = invalid_org_groups(data)) co_return execute::fail(std::move(*invalid));
  const std::string me = remember_username(*client.username, data);

  std::vector<Json> rows;
  for (const Json& group : items_of(member_of(first_group(data), "groups"))) {
    // An entry that is not a group is left out rather than shown as an empty row.
    if (!group.is_object()) continue;
    Json row = group;
    std::string role;
    for (auto [name, list] : {std::pair{"founder", "founders"}, {"admin", "admins"}, {"superuser", "superusers"},
                              {"member", "members"}}) {
      const auto users = items_of(member_of(group, list));
      if (std::any_of(users.begin(), users.end(), [&](const Json& u) {
            return u.is_object() && u.contains("username") && u["username"].is_string() &&
                   u["username"].get_ref<const std::string&>() == me;
          })) {
        role = name;
        break;
      }
    }
    row["role"] = role;
    row["members_count"] = members_count(group);
    const Json* self = &group;
    set_resource_counts(row, std::span<const Json* const>(&self, 1));
    rows.push_back(std::move(row));
  }
  auto kept = filter::retain_matching(std::move(rows), options.filters);
  if (!kept) co_return execute::fail(std::move(kept.error()));
  std::stable_sort(kept->begin(), kept->end(), by_folded_name);
  const Look look = process_look(options.color);
  if (options.list) co_return done(write_ids(*kept, "id", look.fd, "Could not write group IDs"));
  co_return done(print_groups(*kept, profile.striped, look));
}

namespace {

ActionTask list_members(const argv::RawCliArgs& options, const config::Profile& profile,
                        const client::ApiClient& client, bool of_group) {
  const std::string query = of_group ? queries::list_org_group_members(short_query(options))
                                     : queries::list_org_members(short_query(options));
  Json variables = org_variables(options);
  auto answer = co_await client::query_data(client, query, std::move(variables), options.gql.is_bare());
  if (!answer) co_return execute::fail(client::to_string(answer.error()));
  if (!*answer) co_return 0;
  const Json& data = **answer;
  std::optional<std::string_view> group;
  if (of_group) group = options.group.value;
  if (auto invalid = invalid_members(data, group)) co_return execute::fail(std::move(*invalid));
  const std::string me = remember_username(*client.username, data);
  std::vector<Json> rows = member_rows(first_group(data), group, me);
  co_return done(print_members(options, profile.striped, std::move(rows), me, process_look(options.color)));
}

}  // namespace

ActionTask list_org_members(const argv::RawCliArgs& options, const config::Profile& profile,
                            const client::ApiClient& client) {
  co_return co_await list_members(options, profile, client, false);
}

ActionTask list_group_members(const argv::RawCliArgs& options, const config::Profile& profile,
                              const client::ApiClient& client) {
  co_return co_await list_members(options, profile, client, true);
}

ActionTask list_accessible_groups(const argv::RawCliArgs& options, const config::Profile& profile,
                                  const client::ApiClient& client) {
  const std::string query = accessible_groups_query(short_query(options));
  auto answer = co_await client::query_data(client, query, std::nullopt, options.gql.is_bare());
  if (!answer) co_return execute::fail(client::to_string(answer.error()));
  if (!*answer) co_return 0;
  if (auto invalid = invalid_role_lists(**answer, true)) co_return execute::fail(std::move(*invalid));
  std::vector<Json> rows = accessible_group_rows(**answer);
  // Sorted before filtering, unlike the other listings: a filter keeps the order either way.
  std::stable_sort(rows.begin(), rows.end(), by_folded_name);
  auto kept = filter::retain_matching(std::move(rows), options.filters);
  if (!kept) co_return execute::fail(std::move(kept.error()));
  const Look look = process_look(options.color);
  if (options.list) co_return done(write_ids(*kept, "name", look.fd, "Could not write accessible group IDs"));
  co_return done(print_accessible_groups(*kept, profile.striped, look));
}

}  // namespace kavro::cli::groups
