// The catalogue of a bulk dialog: users and groups over GraphQL, the two tag lists over
// REST, all at once, and what the dialog makes of their answers.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "view_parts/bulk_actions/backend.hpp"
#include "services/service.hpp"
#include "view_contract/graphql.hpp"
#include "services/client/transport.hpp"
#include "platform/text.hpp"
#include "common/ui/tags_order.hpp"

namespace kavro::view_parts::bulk_actions::backend {

namespace runtime = platform::runtime;
using platform::http::Request;
using Json = platform::json::Value;

const std::string_view kUsersQuery =
    "\nquery BulkActionUsers($limit: Int, $offset: Int) {\n"
    "  users(limit: $limit, offset: $offset) { username name type bio }\n"
    "}\n";

// Both macros spell out one field list, so a group and the groups nested in it come back with the
// fields group_raw reads. The selection does not include "groups" itself, and KAVRO_ROLE_LINE adds
// it once: the answer holds a group and one level below it. A field added here reaches the
// catalogue only if group_raw decodes it too.
#define KAVRO_GROUP_SELECTION                                                                                  \
  "id name type owner summary parent { id } founders { username } admins { username } superusers { username } " \
  "members { username }"
#define KAVRO_ROLE_LINE(role) "    " role " { " KAVRO_GROUP_SELECTION " groups { " KAVRO_GROUP_SELECTION " } }\n"

const std::string_view kGroupsQuery = "\nquery BulkActionGroups {\n  me {\n" KAVRO_ROLE_LINE("founder")
    KAVRO_ROLE_LINE("admin") KAVRO_ROLE_LINE("superuser") KAVRO_ROLE_LINE("member") "  }\n}\n";

#undef KAVRO_ROLE_LINE
#undef KAVRO_GROUP_SELECTION

namespace {

// The error is a bare reason without context; fetch_users and fetch_groups put their "Invalid ...
// response: " in front of it.
template <class T>
using Decoded = std::expected<T, std::string>;

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", platform::json::describe(value), expected);
}

// Missing or null: empty.
Decoded<std::string> text_field(const Json& object, const char* field) {
  auto it = object.find(field);
  // An absent value is not an error, so callers can't tell it from an empty string. Where that
  // difference matters, optional_text is used instead.
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
  return it->get<std::string>();
}

// Missing: empty; null or another type: a failure.
template <class T, class Element>
Decoded<std::vector<T>> list_field(const Json& object, const char* field, Element element) {
  std::vector<T> out;
  auto it = object.find(field);
  if (it == object.end()) return out;
  if (!it->is_array()) return std::unexpected(invalid_type(*it, "a sequence"));
  out.reserve(it->size());
  for (const Json& entry : *it) {
    auto decoded = element(entry);
    // The first element that fails to decode fails the whole list; a partly read list is never
    // returned.
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    out.push_back(std::move(*decoded));
  }
  return out;
}

Decoded<UserRaw> user_raw(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct UserRaw"));
  UserRaw user;
  // Each pair ties a JSON key to the member that receives it, so a new text field needs one more
  // pair here and the same name in kUsersQuery. A user without a username still decodes, with an
  // empty name, and assemble_catalog drops it later.
  for (auto [field, slot] : {std::pair{"username", &user.username}, std::pair{"name", &user.name},
                             std::pair{"type", &user.type}, std::pair{"bio", &user.bio}}) {
    auto text = text_field(value, field);
    if (!text) return std::unexpected(std::move(text.error()));
    *slot = std::move(*text);
  }
  return user;
}

// Reduces a member object to its username, which is the form member_roles works on.
Decoded<std::string> member_raw(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct MemberRaw"));
  return text_field(value, "username");
}

// Keeps a missing or null value apart from an empty string: grantee_from_group turns down a
// user_group whose owner is absent.
Decoded<std::optional<std::string>> optional_text(const Json& object, const char* field) {
  auto it = object.find(field);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

Decoded<GroupRaw> group_raw(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct GroupRaw"));
  GroupRaw group;
  for (auto [field, slot] : {std::pair{"id", &group.id}, std::pair{"name", &group.name}, std::pair{"type", &group.type},
                             std::pair{"summary", &group.summary}}) {
    auto text = text_field(value, field);
    if (!text) return std::unexpected(std::move(text.error()));
    *slot = std::move(*text);
  }
  auto owner = optional_text(value, "owner");
  if (!owner) return std::unexpected(std::move(owner.error()));
  group.owner = std::move(*owner);
  // Only the parent's id is kept. A missing or null parent leaves parent_id untouched, and an
  // org_group then gets a key only if the caller supplies the organisation.
  if (auto parent = value.find("parent"); parent != value.end() && !parent->is_null()) {
    if (!parent->is_object()) return std::unexpected(invalid_type(*parent, "struct ParentRaw"));
    auto id = text_field(*parent, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    group.parent_id = std::move(*id);
  }
  for (auto [field, slot] : {std::pair{"founders", &group.founders}, std::pair{"admins", &group.admins},
                             std::pair{"superusers", &group.superusers}, std::pair{"members", &group.members}}) {
    auto names = list_field<std::string>(value, field, member_raw);
    if (!names) return std::unexpected(std::move(names.error()));
    *slot = std::move(*names);
  }
  // Recursive, so it decodes whatever depth the answer has, although the query asks for one nested
  // level and assemble_catalog reads only that one.
  auto groups = list_field<GroupRaw>(value, "groups", group_raw);
  if (!groups) return std::unexpected(std::move(groups.error()));
  group.groups = std::move(*groups);
  return group;
}

Decoded<MeRaw> me_raw(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct MeRaw"));
  MeRaw me;
  // The four keys are the roles under which kGroupsQuery lists the user's groups. Which list a
  // group was found in is the first source of its role later on.
  for (auto [field, slot] : {std::pair{"founder", &me.founder}, std::pair{"admin", &me.admin},
                             std::pair{"superuser", &me.superuser}, std::pair{"member", &me.member}}) {
    auto groups = list_field<GroupRaw>(value, field, group_raw);
    if (!groups) return std::unexpected(std::move(groups.error()));
    *slot = std::move(*groups);
  }
  return me;
}

// One GraphQL fetch up to its `data`.
Fetch<Json> graphql_data(const services::client::HttpClient& client, std::string endpoint, std::string_view query,
                         Json variables, std::string_view label) {
  // The label ends up inside each message: "users" gives "Could not load users: " and "users
  // response contained no data".
  view_contract::GraphqlTexts texts{.request_failed = fmt::format("Could not load {}: ", label),
                                    .refused = fmt::format("Could not load {}", label),
                                    .invalid = fmt::format("Invalid {} response: ", label),
                                    .no_data = fmt::format("{} response contained no data", label)};
  co_return co_await view_contract::graphql_request(client, std::move(endpoint), query, std::move(variables),
                                                    std::move(texts));
}

// The keys of member_roles and the entries of admin_orgs go through this, so a lookup must lower
// its own text first or it will miss.
std::string lower(std::string_view text) { return platform::text::to_ascii_lower(text); }

void visit_group(BulkCatalog& catalog, GroupRaw group, std::string_view role, const std::optional<std::string>& org) {
  // The roles are read before the group is moved into grantee_from_group on the next line; after
  // that its lists can't be relied on.
  MemberRoles members = member_roles(group);
  auto entry = grantee_from_group(std::move(group), role, org);
  // A group that can't be addressed by a key leaves no trace, neither in groups nor in
  // group_members.
  if (!entry) return;
  catalog.group_members[entry->key] = std::move(members);
  std::string key = entry->key;
  auto found = std::find_if(catalog.groups.begin(), catalog.groups.end(),
                            [&](const BulkGrantee& g) { return g.key == key; });
  // Keeps one entry for each key. When a group turns up again, under another role or both nested
  // and at the top, the later visit replaces the entry, role included, but the entry stays at its
  // place in the vector.
  if (found != catalog.groups.end()) {
    *found = std::move(*entry);
  } else {
    catalog.groups.push_back(std::move(*entry));
  }
}

}  // namespace

MemberRoles member_roles(const GroupRaw& group) {
  MemberRoles roles;
  // Weakest role first: the loop overwrites, so a name in several lists ends with the strongest.
  // With "Ann" in members and "ann" in admins, the one key "ann" maps to "admin". Reordering this
  // table changes who counts as what.
  const std::pair<const std::vector<std::string>*, const char*> lists[] = {
      {&group.members, "member"}, {&group.superusers, "superuser"}, {&group.admins, "admin"}, {&group.founders, "founder"}};
  for (const auto& [names, role] : lists) {
    for (const std::string& name : *names) roles[lower(name)] = role;
  }
  return roles;
}

Fetch<std::vector<std::string>> load_tag_catalog(const services::client::HttpClient& client, std::string api_root,
                                                 std::string segment) {
  const std::string prefix = fmt::format("Could not load /{} tags", segment);
  auto url = join_api_path(api_root, {segment});
  // This error already says what went wrong with the address and goes back without the prefix.
  if (!url) co_return std::unexpected(std::move(url.error()));
  Request request;
  request.url = std::move(*url);
  request.headers.set("Accept", "application/json");
  auto response = co_await services::client::execute(client, std::move(request));
  // A transport failure has no status, so it is reported apart from an answer outside 200 to 299,
  // which check_response words from the response itself.
  if (!response) co_return std::unexpected(fmt::format("{}: {}", prefix, response.error().text));
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(services::check_response(prefix, *response));
  }
  auto invalid = [&](std::string why) { return fmt::format("Invalid /{} tags response: {}", segment, why); };
  Json doc = Json::parse(response->body, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a malformed body comes back as a discarded value instead of a throw, so
  // it has to be caught before the type checks.
  if (doc.is_discarded()) co_return std::unexpected(invalid("expected value at line 1 column 1"));
  if (!doc.is_array()) co_return std::unexpected(invalid(invalid_type(doc, "a sequence")));
  std::vector<std::string> names;
  for (const Json& entry : doc) {
    if (!entry.is_object()) co_return std::unexpected(invalid(invalid_type(entry, "struct TagCatalogEntry")));
    std::string fields[2];
    // "tag" wins and "name" is the fallback: {"tag": "", "name": "news"} gives "news". An entry
    // with neither is skipped without an error.
    const char* keys[2] = {"tag", "name"};
    for (int i = 0; i < 2; ++i) {
      auto it = entry.find(keys[i]);
      if (it == entry.end()) continue;
      // Stricter than text_field: here a null value is a failure, and one such entry fails the
      // whole list.
      if (!it->is_string()) co_return std::unexpected(invalid(invalid_type(*it, "a string")));
      fields[i] = it->get<std::string>();
    }
    if (!fields[0].empty()) {
      names.push_back(std::move(fields[0]));
    } else if (!fields[1].empty()) {
      names.push_back(std::move(fields[1]));
    }
  }
  co_return names;
}

Fetch<std::vector<std::string>> load_tags(const services::client::HttpClient& client, std::string api_root) {
  using namespace boost::asio::experimental::awaitable_operators;
  // These awaitables do not start until they are awaited, so creating them one after the other
  // costs no concurrency; both requests run under the single co_await below.
  auto tags = load_tag_catalog(client, api_root, "tags");
  auto t = load_tag_catalog(client, api_root, "t");
  // An awaitable can only be moved, hence the moves into &&. A failed fetch is an ordinary value
  // here, so it does not cancel the other one; && waits for both answers.
  auto both = std::move(tags) && std::move(t);
  auto [first, second] = co_await std::move(both);
  if (first && second) {
    std::vector<std::string> names = std::move(*first);
    names.insert(names.end(), std::make_move_iterator(second->begin()), std::make_move_iterator(second->end()));
    co_return common::ui::tags_order::merge_with_system_tags(std::move(names));
  }
  // One list is enough to go on with, and the error of the other is dropped. The system tags are
  // not merged in here, but assemble_catalog runs that merge on whatever list it gets.
  if (first) co_return std::move(*first);
  if (second) co_return std::move(*second);
  co_return std::unexpected(fmt::format("{} · {}", first.error(), second.error()));
}

Fetch<std::vector<UserRaw>> fetch_users(const services::client::HttpClient& client, std::string endpoint) {
  Json variables = Json::object();
  // One request with no paging: users beyond the first 1000 are not asked for.
  variables["limit"] = 1000;
  variables["offset"] = 0;
  auto data = co_await graphql_data(client, std::move(endpoint), kUsersQuery, std::move(variables), "users");
  if (!data) co_return std::unexpected(std::move(data.error()));
  // Needed before list_field: find() on a value that is not an object gives end(), which would
  // pass for an empty list of users.
  if (!data->is_object()) co_return std::unexpected(fmt::format("Invalid users response: {}", invalid_type(*data, "struct UsersData")));
  auto users = list_field<UserRaw>(*data, "users", user_raw);
  if (!users) co_return std::unexpected(fmt::format("Invalid users response: {}", users.error()));
  co_return std::move(*users);
}

Fetch<std::optional<MeRaw>> fetch_groups(const services::client::HttpClient& client, std::string endpoint) {
  auto data = co_await graphql_data(client, std::move(endpoint), kGroupsQuery, Json::object(), "groups");
  if (!data) co_return std::unexpected(std::move(data.error()));
  if (!data->is_object()) {
    co_return std::unexpected(fmt::format("Invalid groups response: {}", invalid_type(*data, "struct GroupsData")));
  }
  auto me = data->find("me");
  // No "me" is a success without groups, not a failure, so assemble_catalog adds no warning for
  // it.
  if (me == data->end() || me->is_null()) co_return std::optional<MeRaw>();
  auto decoded = me_raw(*me);
  if (!decoded) co_return std::unexpected(fmt::format("Invalid groups response: {}", decoded.error()));
  co_return std::optional<MeRaw>(std::move(*decoded));
}

runtime::Task<BulkCatalogLoad> load_catalog(const services::client::HttpClient& client, std::string endpoint,
                                            std::string api_root) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The endpoint is copied for both GraphQL fetches, while api_root has a single user and is
  // moved. The client is held by reference through all of them, so it must outlive this task.
  auto users = fetch_users(client, endpoint);
  auto groups = fetch_groups(client, endpoint);
  auto tags = load_tags(client, std::move(api_root));
  auto all = std::move(users) && std::move(groups) && std::move(tags);
  // Chained && flattens its results into one tuple, in the order of the operands. Each part keeps
  // its own error; assemble_catalog decides what a failure means.
  auto [u, g, t] = co_await std::move(all);
  co_return BulkCatalogLoad{std::move(u), std::move(g), std::move(t)};
}

// Builds the key by which the dialog knows a group: "+acme" for an org, "@bob~team" for a
// user_group, "+acme~dev" for an org_group. An empty id, a missing owner or organisation, or
// another type gives nullopt.
std::optional<BulkGrantee> grantee_from_group(GroupRaw group, std::string_view role,
                                              const std::optional<std::string>& org) {
  if (group.id.empty()) return std::nullopt;
  BulkGrantee entry;
  if (group.type == "org") {
    entry.key = fmt::format("+{}", group.id);
    entry.kind = BulkGrantee::Kind::Org;
  } else if (group.type == "user_group") {
    if (!group.owner) return std::nullopt;
    entry.key = fmt::format("@{}~{}", *group.owner, group.id);
    entry.org = group.owner;
    entry.kind = BulkGrantee::Kind::UserGroup;
  } else if (group.type == "org_group") {
    // The enclosing organisation takes precedence over the parent the group names. A group listed
    // at the top level comes with no org and depends on parent_id.
    std::optional<std::string> organisation = org ? org : group.parent_id;
    if (!organisation) return std::nullopt;
    entry.key = fmt::format("+{}~{}", *organisation, group.id);
    entry.org = std::move(organisation);
    entry.kind = BulkGrantee::Kind::OrgGroup;
  } else {
    return std::nullopt;
  }
  // The spec starts out with read access, as in "@bob~team~r". It and the key are formatted before
  // the id is moved out below.
  entry.spec = fmt::format("{}~r", entry.key);
  entry.id = std::move(group.id);
  entry.name = std::move(group.name);
  entry.summary = std::move(group.summary);
  entry.role = std::string(role);
  entry.known = true;
  return entry;
}

std::expected<BulkCatalog, std::string> assemble_catalog(BulkCatalogLoad load, std::string_view user) {
  BulkCatalog catalog;
  if (!load.users) catalog.warnings.push_back(load.users.error());
  if (!load.groups) catalog.warnings.push_back(load.groups.error());
  if (!load.tags) catalog.warnings.push_back(load.tags.error());
  // Only the loss of all three sources fails the catalogue. With one or two lost, the rest is
  // still offered and the errors travel along as warnings.
  if (catalog.warnings.size() == 3) {
    return std::unexpected(fmt::format("{} · {} · {}", catalog.warnings[0], catalog.warnings[1], catalog.warnings[2]));
  }
  if (load.users) {
    // The map sorts the users by name and removes duplicates, the last record winning. The user's
    // own account and records without a name are left out.
    std::map<std::string, UserRaw> users;
    for (UserRaw& u : *load.users) {
      if (u.username.empty() || platform::text::equals_ignoring_ascii_case(u.username, user)) continue;
      // The key is a copy, because the record it comes from is moved in the same statement that
      // uses it.
      std::string key = u.username;
      users[std::move(key)] = std::move(u);
    }
    for (auto& [name, u] : users) catalog.users.push_back(std::move(u));
  }
  // Two separate questions: whether the fetch succeeded, and whether the answer contained a "me".
  if (load.groups && *load.groups) {
    MeRaw& me = **load.groups;
    const std::string me_lower = lower(user);
    const std::pair<std::vector<GroupRaw>*, std::string_view> lists[] = {
        {&me.founder, "founder"}, {&me.admin, "admin"}, {&me.superuser, "superuser"}, {&me.member, "member"}};
    for (auto& [list, list_role] : lists) {
      // Elevated lists do two things: their orgs enter admin_orgs, which the dialog consults when
      // it offers to create a group, and their role passes down to the nested groups.
      const bool elevated = role_rank(list_role) >= 3;
      for (GroupRaw& group : *list) {
        if (group.type == "org" && elevated) catalog.admin_orgs.insert(lower(group.id));
        std::optional<std::string> org;
        // Stays empty when the outer group is not an org, so a nested org_group then falls back on
        // its own parent_id.
        if (group.type == "org") org = group.id;
        for (GroupRaw& sub : group.groups) {
          std::string role(list_role);
          // Below an elevated role the nested group takes over the role of the list. Otherwise the
          // user's own place in the nested group counts: found under "member", but among the
          // admins of the nested group, gives "admin". If the user isn't listed there, the role of
          // the list stands.
          if (!elevated) {
            MemberRoles roles = member_roles(sub);
            if (auto mine = roles.find(me_lower); mine != roles.end()) role = mine->second;
          }
          visit_group(catalog, std::move(sub), role, org);
        }
        // The nested groups have been moved from by now, so the list is emptied before the outer
        // group is passed on.
        group.groups.clear();
        visit_group(catalog, std::move(group), list_role, std::nullopt);
      }
    }
    // The order is by bytes, so "+" keys come before "@" keys, and each org stands ahead of its
    // own groups: "+acme", then "+acme~dev".
    std::stable_sort(catalog.groups.begin(), catalog.groups.end(),
                     [](const BulkGrantee& a, const BulkGrantee& b) { return a.key < b.key; });
  }
  // Runs even when the tags failed to load, with an empty list in place of the fetched names.
  catalog.tags = common::ui::tags_order::merge_with_system_tags(load.tags ? std::move(*load.tags) : std::vector<std::string>{});
  return catalog;
}

}  // namespace kavro::view_parts::bulk_actions::backend
