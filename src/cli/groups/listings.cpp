// Organisation, group, member and reachable-group listings.
#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include "cli/client/graphql.hpp"
#include "cli/filter.hpp"
#include "cli/groups/actions.hpp"
#include "cli/groups/answer_shape.hpp"
#include "cli/groups/answer_text.hpp"
#include "cli/groups/checks.hpp"
#include "cli/groups/members.hpp"
#include "cli/groups/org_tables.hpp"
#include "cli/groups/queries.hpp"
#include "cli/groups/reachable.hpp"
#include "cli/listing/query.hpp"
#include "platform/text/ascii.hpp"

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

constexpr std::array<std::string_view, 4> kRoles{"founder", "admin", "superuser", "member"};

// Whether a filter names a column: a row then keeps all of its entry for it to read (lists
// included); otherwise a row keeps what its table and the filter terms read.
bool filters_name_columns(const argv::RawCliArgs& options) {
  auto parsed = filter::parse_all(options.filters);
  if (!parsed) return true;
  return std::any_of(parsed->begin(), parsed->end(), [](const filter::Filter& f) { return f.column.has_value(); });
}

Json org_row(const Json& entry, std::string_view role, bool whole_entry) {
  Json row = whole_entry ? entry : scalar_members(entry);
  row["role"] = role;
  const auto groups = items_of(member_of(entry, "groups"));
  row["groups_count"] = groups.size();
  row["members_count"] = members_count(entry);
  std::vector<const Json*> scanned;
  for (const Json& g : groups) scanned.push_back(&g);
  set_resource_counts(row, scanned);
  return row;
}

}  // namespace

// Named, not file-local: the listings' coroutines hold one.
namespace role_listing {

// The entries of the signed-in user's four role lists, each judged and handed over as the
// answer is parsed: thousands of organisations with their groups are then never a tree of
// hundreds of MB. `drop` forgets what a role (or, on a repeated "me", every role) gave.
class RoleListStream {
 public:
  using Take = std::function<void(std::size_t role, const Json& entry)>;
  using Drop = std::function<void(std::size_t role)>;
  RoleListStream(bool inner_groups, Take take, Drop drop)
      : inner_groups_(inner_groups), take_(std::move(take)), drop_(std::move(drop)) {
    hook_.path = {"data", "me"};
    hook_.lists.assign(kRoles.begin(), kRoles.end());
    hook_.restart = [this] {
      for (std::size_t r = 0; r < kRoles.size(); ++r) drop_(r);
      numbers_.fill(0);
      invalid_.reset();
    };
    hook_.restart_list = [this](std::string_view list) {
      const std::size_t r = role_of(list);
      drop_(r);
      numbers_[r] = 0;
    };
    hook_.take = [this](Json& entry) {
      const std::size_t r = role_of(hook_.list);
      if (invalid_) return;
      invalid_ = listing::invalid_keyed_entry(entry, kRoles[r], ++numbers_[r], "id", "name");
      if (!invalid_ && inner_groups_) invalid_ = invalid_entry_groups(entry);
      if (!invalid_) take_(r, entry);
    };
  }
  RoleListStream(const RoleListStream&) = delete;
  RoleListStream& operator=(const RoleListStream&) = delete;

  platform::json::ItemHook* hook() { return &hook_; }
  const std::optional<std::string>& invalid() const { return invalid_; }

 private:
  static std::size_t role_of(std::string_view list) {
    return static_cast<std::size_t>(std::find(kRoles.begin(), kRoles.end(), list) - kRoles.begin());
  }

  const bool inner_groups_;
  Take take_;
  Drop drop_;
  platform::json::ItemHook hook_;
  std::array<std::uint64_t, 4> numbers_{};
  std::optional<std::string> invalid_;
};

}  // namespace role_listing

using role_listing::RoleListStream;

bool short_query(const argv::RawCliArgs& options) {
  return options.list && options.filters.empty() && !options.gql.is_bare();
}

ActionTask list_orgs(const argv::RawCliArgs& options, const config::Profile& profile, const client::ApiClient& client) {
  const std::string query = queries::list_orgs(short_query(options));
  if (options.gql.is_bare()) {
    auto shown = co_await client::query_data(client, query, std::nullopt, true);
    if (!shown) co_return execute::fail(client::to_string(shown.error()));
    co_return 0;
  }
  const bool whole_entries = filters_name_columns(options);
  std::array<std::vector<Json>, 4> by_role;
  RoleListStream stream(
      false,
      [&](std::size_t r, const Json& entry) {
        if (entry.is_object() && text_field(entry, "type") == "org") by_role[r].push_back(org_row(entry, kRoles[r], whole_entries));
      },
      [&](std::size_t r) { by_role[r].clear(); });
  auto answer = co_await client::post_graphql(client, query, std::nullopt, stream.hook());
  if (!answer) co_return execute::fail(client::to_string(answer.error()));
  auto data = client::take_graphql_data(client.has_token, std::move(*answer));
  if (!data) co_return execute::fail(client::to_string(data.error()));
  if (auto invalid = invalid_role_list_shapes(*data)) co_return execute::fail(std::move(*invalid));
  if (stream.invalid()) co_return execute::fail(*stream.invalid());

  // The first role that lists an organisation is the one shown.
  std::vector<Json> rows;
  std::set<std::string> taken;
  for (auto& role_rows : by_role) {
    for (Json& row : role_rows) {
      if (taken.emplace(text_field(row, "id")).second) rows.push_back(std::move(row));
    }
  }
  auto kept = filter::retain_matching(std::move(rows), options.filters);
  if (!kept) co_return execute::fail(std::move(kept.error()));
  std::stable_sort(kept->begin(), kept->end(), by_role_then_name);
  const Look look = process_look(options.color);
  if (options.list) co_return done(write_ids(*kept, "id", look.fd, "Could not write organisation IDs"));
  co_return done(print_orgs(*kept, profile.striped, look));
}

namespace {

// The row of one of an organisation's groups: the group with the signed-in user's role in
// it, its member count and its resource counts.
Json org_group_row(const Json& group, std::string_view me) {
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
  return row;
}

// The rows of the first organisation's groups read group by group from the answer's text,
// each held as what its table shows. Declined (nothing) where the full reading could judge
// otherwise; `me` is the signed-in user's name, which must come before the groups.
std::optional<std::vector<OrgTableRow>> read_org_groups(std::string_view body, std::string& me) {
  std::vector<OrgTableRow> rows;
  bool me_read = false;
  std::uint64_t outer = 0;
  const bool read = answer_text::each_data_member(body, [&](std::string_view key, answer_text::TextCursor& c) {
    if (key == "me") {
      Json value;
      if (!answer_text::value(c, value) || !value.is_object()) return false;
      me_read = true;
      me = std::string(text_field(value, "username"));
      return true;
    }
    if (key != "groups") return c.skip();
    if (!me_read) return false;
    return answer_text::each_item(c, [&](answer_text::TextCursor& o) {
      const std::uint64_t number = ++outer;
      if (number > 1) {
        Json entry;
        return answer_text::value(o, entry) && !listing::invalid_keyed_entry(entry, "groups", number, "id", "");
      }
      Json shell = Json::object();
      const bool first = answer_text::each_member(o, [&](std::string_view k, answer_text::TextCursor& g) {
        if (k != "groups") return answer_text::value(g, shell[std::string(k)]);
        if (g.peek() == 'n') return g.null();
        std::uint64_t inner = 0;
        return answer_text::each_item(g, [&](answer_text::TextCursor& i) {
          Json group;
          if (!answer_text::value(i, group) || listing::invalid_keyed_entry(group, "groups", ++inner, "id", "name")) {
            return false;
          }
          rows.push_back(org_table_row(org_group_row(group, me)));
          return true;
        });
      });
      return first && !listing::invalid_keyed_entry(shell, "groups", number, "id", "");
    });
  });
  if (!read || !me_read) return std::nullopt;
  return rows;
}

}  // namespace

ActionTask list_org_groups(const argv::RawCliArgs& options, const config::Profile& profile,
                           const client::ApiClient& client) {
  const std::string query = queries::list_org_groups(short_query(options));
  Json variables = org_variables(options);
  if (options.gql.is_bare()) {
    auto shown = co_await client::query_data(client, query, std::move(variables), true);
    if (!shown) co_return execute::fail(client::to_string(shown.error()));
    co_return 0;
  }
  auto body = co_await client::post_graphql_text(client, query, std::move(variables));
  if (!body) co_return execute::fail(client::to_string(body.error()));
  const Look look = process_look(options.color);
  // Filters read rows as objects: only a listing without them reads the text itself.
  if (options.filters.empty()) {
    std::string me;
    if (auto rows = read_org_groups(*body, me)) {
      if (!me.empty()) client.username->set(me);
      std::stable_sort(rows->begin(), rows->end(), [](const OrgTableRow& a, const OrgTableRow& b) {
        return platform::text::to_ascii_lower(a.name) < platform::text::to_ascii_lower(b.name);
      });
      if (options.list) {
        std::vector<std::string> lines;
        lines.reserve(rows->size());
        for (OrgTableRow& row : *rows) lines.push_back(std::move(row.id));
        co_return done(write_lines(lines, look.fd, "Could not write group IDs"));
      }
      co_return done(print_groups(std::span<const OrgTableRow>(*rows), profile.striped, look));
    }
  }
  auto answer = client::read_graphql_answer(std::move(*body));
  if (!answer) co_return execute::fail(client::to_string(answer.error()));
  auto taken = client::take_graphql_data(client.has_token, std::move(*answer));
  if (!taken) co_return execute::fail(client::to_string(taken.error()));
  const Json& data = *taken;
  if (auto invalid = invalid_org_groups(data)) co_return execute::fail(std::move(*invalid));
  const std::string me = remember_username(*client.username, data);

  std::vector<Json> rows;
  for (const Json& group : items_of(member_of(first_group(data), "groups"))) {
    // An entry that is not a group is left out rather than shown as an empty row.
    if (!group.is_object()) continue;
    rows.push_back(org_group_row(group, me));
  }
  auto kept = filter::retain_matching(std::move(rows), options.filters);
  if (!kept) co_return execute::fail(std::move(kept.error()));
  std::stable_sort(kept->begin(), kept->end(), by_folded_name);
  if (options.list) co_return done(write_ids(*kept, "id", look.fd, "Could not write group IDs"));
  co_return done(print_groups(*kept, profile.striped, look));
}

namespace {

// The members of the answer's first organisation read list by list from its text, each
// member held as what the table shows: the role lists in the order the full reading takes
// them, then its groups' resources. Declined (nothing) where the full reading could judge
// or take otherwise; `me` is the signed-in user's name, which must come first.
std::optional<std::vector<MemberRow>> read_org_members(std::string_view body, std::string& me) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLists{
      {{"founders", "founder"}, {"admins", "admin"}, {"superusers", "superuser"}, {"members", "member"}}};
  std::optional<MemberCollector> members;
  std::uint64_t outer = 0;
  auto read_first = [&](answer_text::TextCursor& o) {
    Json shell = Json::object();
    std::size_t next_list = 0;
    bool invited_taken = false;
    auto take_invited = [&] {
      if (invited_taken) return true;
      invited_taken = true;
      // The invited lists are judged as the full reading judges them, and taken after the roles.
      if (const Json* invited = member_of(shell, "invited")) {
        for (std::string_view role : {"admins", "superusers", "members"}) {
          const Json* list = member_of(*invited, role);
          if (listing::invalid_listing_shape(list, role)) return false;
          std::uint64_t n = 0;
          for (const Json& user : items_of(list)) {
            if (listing::invalid_keyed_entry(user, role, ++n, "username", "name")) return false;
          }
        }
      }
      members->take_invited(shell);
      return true;
    };
    const bool read = answer_text::each_member(o, [&](std::string_view key, answer_text::TextCursor& g) {
      const auto list = std::find_if(kLists.begin(), kLists.end(), [&](const auto& l) { return l.first == key; });
      if (list != kLists.end()) {
        const std::size_t index = static_cast<std::size_t>(list - kLists.begin());
        if (index < next_list || invited_taken) return false;
        next_list = index + 1;
        if (g.peek() == 'n') return g.null();
        std::uint64_t n = 0;
        return answer_text::each_item(g, [&](answer_text::TextCursor& u) {
          Json user;
          if (!answer_text::value(u, user) || listing::invalid_keyed_entry(user, list->first, ++n, "username", "name")) {
            return false;
          }
          members->take(user, list->second);
          return true;
        });
      }
      if (key == "invited" && invited_taken) return false;
      if (key != "groups") return answer_text::value(g, shell[std::string(key)]);
      if (!take_invited()) return false;
      if (g.peek() == 'n') return g.null();
      std::uint64_t inner = 0;
      return answer_text::each_item(g, [&](answer_text::TextCursor& i) {
        Json group;
        if (!answer_text::value(i, group) || listing::invalid_keyed_entry(group, "groups", ++inner, "id", "name")) {
          return false;
        }
        members->scan(group);
        return true;
      });
    });
    return read && take_invited() && !listing::invalid_keyed_entry(shell, "groups", 1, "id", "");
  };
  const bool read = answer_text::each_data_member(body, [&](std::string_view key, answer_text::TextCursor& c) {
    if (key == "me") {
      Json value;
      if (!answer_text::value(c, value) || !value.is_object()) return false;
      me = std::string(text_field(value, "username"));
      members.emplace(me);
      return true;
    }
    if (key != "groups") return c.skip();
    if (!members) return false;
    return answer_text::each_item(c, [&](answer_text::TextCursor& o) {
      const std::uint64_t number = ++outer;
      if (number == 1) return read_first(o);
      Json entry;
      return answer_text::value(o, entry) && !listing::invalid_keyed_entry(entry, "groups", number, "id", "");
    });
  });
  if (!read || !members) return std::nullopt;
  return members->finish();
}

ActionTask list_members(const argv::RawCliArgs& options, const config::Profile& profile,
                        const client::ApiClient& client, bool of_group) {
  const std::string query = of_group ? queries::list_org_group_members(short_query(options))
                                     : queries::list_org_members(short_query(options));
  Json variables = org_variables(options);
  if (options.gql.is_bare()) {
    auto shown = co_await client::query_data(client, query, std::move(variables), true);
    if (!shown) co_return execute::fail(client::to_string(shown.error()));
    co_return 0;
  }
  auto body = co_await client::post_graphql_text(client, query, std::move(variables));
  if (!body) co_return execute::fail(client::to_string(body.error()));
  // An organisation's members without filters are read from the text itself.
  if (!of_group && options.filters.empty()) {
    std::string me;
    if (auto rows = read_org_members(*body, me)) {
      if (!me.empty()) client.username->set(me);
      std::stable_sort(rows->begin(), rows->end(), [](const MemberRow& a, const MemberRow& b) { return by_member_order(a, b); });
      co_return done(print_member_rows(options, profile.striped, *rows, process_look(options.color)));
    }
  }
  auto answer = client::read_graphql_answer(std::move(*body));
  if (!answer) co_return execute::fail(client::to_string(answer.error()));
  auto taken = client::take_graphql_data(client.has_token, std::move(*answer));
  if (!taken) co_return execute::fail(client::to_string(taken.error()));
  const Json& data = *taken;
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
  if (options.gql.is_bare()) {
    auto shown = co_await client::query_data(client, query, std::nullopt, true);
    if (!shown) co_return execute::fail(client::to_string(shown.error()));
    co_return 0;
  }
  // The filters read the rows as objects; without them the references and dates suffice.
  const ReachableRow::Form form = options.filters.empty()         ? ReachableRow::Form::Reference
                                  : filters_name_columns(options) ? ReachableRow::Form::Whole
                                                                  : ReachableRow::Form::Scalars;
  std::array<std::vector<ReachableRow>, 4> by_role;
  RoleListStream stream(
      true, [&](std::size_t r, const Json& entry) { reachable_entry_rows(by_role[r], entry, kRoles[r], form); },
      [&](std::size_t r) { by_role[r].clear(); });
  auto answer = co_await client::post_graphql(client, query, std::nullopt, stream.hook());
  if (!answer) co_return execute::fail(client::to_string(answer.error()));
  auto data = client::take_graphql_data(client.has_token, std::move(*answer));
  if (!data) co_return execute::fail(client::to_string(data.error()));
  if (auto invalid = invalid_role_list_shapes(*data)) co_return execute::fail(std::move(*invalid));
  if (stream.invalid()) co_return execute::fail(*stream.invalid());
  const Json* me = member_of(*data, "me");
  const std::string_view default_owner = me ? text_field(*me, "username") : std::string_view();
  const Look look = process_look(options.color);
  if (form == ReachableRow::Form::Reference) {
    std::vector<ReachableRow> rows = merge_reachable(by_role, default_owner);
    std::stable_sort(rows.begin(), rows.end(), [](const ReachableRow& a, const ReachableRow& b) {
      return platform::text::to_ascii_lower(a.reference) < platform::text::to_ascii_lower(b.reference);
    });
    if (options.list) {
      std::vector<std::string> lines;
      lines.reserve(rows.size());
      for (ReachableRow& row : rows) lines.push_back(std::move(row.reference));
      co_return done(write_lines(lines, look.fd, "Could not write accessible group IDs"));
    }
    co_return done(print_accessible_groups(std::span<const ReachableRow>(rows), profile.striped, look));
  }
  std::vector<Json> rows = merge_reachable_rows(by_role, default_owner);
  // Sorted before filtering, unlike the other listings: a filter keeps the order either way.
  std::stable_sort(rows.begin(), rows.end(), by_folded_name);
  auto kept = filter::retain_matching(std::move(rows), options.filters);
  if (!kept) co_return execute::fail(std::move(kept.error()));
  if (options.list) co_return done(write_ids(*kept, "name", look.fd, "Could not write accessible group IDs"));
  co_return done(print_accessible_groups(*kept, profile.striped, look));
}

}  // namespace kavro::cli::groups
