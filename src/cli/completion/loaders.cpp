/*
 * Fetches groups, resources, tags, users, share targets, invitations and image references and
 * turns the replies into shell completion candidates, each a value, a description and a kind. Each
 * load_* coroutine sends one request, returns a failure as its error, and passes a good reply to
 * plain functions that do no I/O and can be run on any parsed JSON. Those functions read members
 * through helpers that treat a missing member and one of the wrong type alike, so an unusable row
 * is skipped rather than failing the whole list. The coroutines keep a reference to the client
 * across the await, so it must outlive the returned task.
 */
#include "cli/completion/loaders.hpp"

#include <map>
#include <set>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "services/client/graphql.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::completion {
namespace {

using Json = nlohmann::ordered_json;

// Sent as $limit by the queries that take one; the role block and the group and own-resource
// queries carry no limit.
constexpr int kLimit = 10000;
// Caps the group shares after they have been merged and sorted; the fixed targets and the users do
// not count towards it.
constexpr std::size_t kMaxShareGroups = 10000;
// The order matters: the group and share builders keep the first candidate met for a value, so a
// group listed under both "founder" and "member" is described as "founder". Each name is also used
// as a field of `me` in the query.
constexpr std::string_view kRoles[] = {"founder", "admin", "superuser", "member"};

std::string_view trim(std::string_view text) { return platform::text::trim(text); }

// The pointer refers into `object` and lives no longer than it does. A member holding JSON null
// gives a non-null pointer, so callers still have to check the type.
const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// JSON null, a number and an absent member all give nothing, which lets callers chain value_or
// fallbacks. The result is a copy, independent of the reply.
std::optional<std::string> string_member(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The role block shared by the group and share queries.
std::string role_block() {
  // Doubled braces are fmt's escape for literal ones. The finished text goes into roles_query as
  // an argument, so fmt does not parse its braces again.
  std::string out = "\n";
  for (auto role : kRoles) out += fmt::format("    {} {{ id name type owner groups {{ id name }} }}\n", role);
  return out;
}

// `before_me` is pasted beside `me`, not inside it, and must bring its own indentation and final
// line feed. The share loader uses it to fetch users in the same request as the roles.
std::string roles_query(std::string_view name, std::string_view vars, std::string_view before_me) {
  return fmt::format("query {}{} {{\n{}  me {{\n{}  }}\n}}", name, vars, before_me, role_block());
}

// For queries whose sole variable is $limit; the author query in load_resource_candidates builds
// its own object because it needs $author as well.
Json limit_variables() {
  Json vars = Json::object();
  vars["limit"] = kLimit;
  return vars;
}

// Takes a pointer so the result of member() can be passed straight in: null or a non-array gives
// an empty list. Rows without a usable id are dropped, and the reply's order is kept.
std::vector<Candidate> rows_to_candidates(const Json* rows, services::resource_catalog::Kind kind, const std::optional<std::string>& owner,
                                          bool qualify) {
  std::vector<Candidate> out;
  if (rows == nullptr || !rows->is_array()) return out;
  for (const auto& row : *rows) {
    if (auto c = resource_row_candidate(row, kind, owner, qualify)) out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace

// tag_candidates_from repeats these five names and descriptions for the loaded list, so a change
// here has to be made there too.
std::vector<Candidate> system_tag_candidates() {
  return {Candidate::make("fav", "favorite", "tag"), Candidate::make("like", "like", "tag"),
          Candidate::make("ignore", "hide from listings", "tag"), Candidate::make("wip", "work in progress", "tag"),
          Candidate::make("archived", "archived", "tag")};
}

// share_candidates_from starts its list with these, so they stay ahead of the sorted groups and
// the users.
std::vector<Candidate> share_target_candidates() {
  return {Candidate::make("public", "public read access", "share"), Candidate::make("chat", "chat claim", "share")};
}

// Builds one candidate from a row, or nothing when the id is missing, not a string or blank. With
// `qualify`, id "demo" and owner "ana" give the value "@ana/demo"; without it the value is "demo"
// and the owner shows up in the description alone.
std::optional<Candidate> resource_row_candidate(const Json& row, services::resource_catalog::Kind kind,
                                                const std::optional<std::string>& default_owner, bool qualify) {
  // Read where the texts lie and written once: a listing makes one candidate per entry,
  // and copies of each member cost it more than the rest of the row.
  const auto text_of = [](const Json* value) -> const std::string* {
    // Returns a pointer into the row, so the views and pointers below are valid while `row` is
    // alive; the text is copied when appended to the two strings.
    return value != nullptr && value->is_string() ? &value->get_ref<const Json::string_t&>() : nullptr;
  };
  const std::string* id_text = text_of(member(row, "id"));
  if (id_text == nullptr) return std::nullopt;
  const std::string_view id = trim(*id_text);
  if (id.empty()) return std::nullopt;
  const std::string* owner = nullptr;
  const Json* author = member(row, "author");
  // The row's own author wins over the default. A username that is present but empty also wins,
  // and is then cleared below, so such a row has no owner instead of taking the default.
  if (const std::string* username = author != nullptr && author->is_object() ? text_of(member(*author, "username")) : nullptr) {
    owner = username;
  } else if (default_owner) {
    owner = &*default_owner;
  }
  if (owner != nullptr && owner->empty()) owner = nullptr;
  const auto& row_kind = services::resource_catalog::kind_row(kind);
  const std::string* name = text_of(member(row, "name"));
  // A blank name falls back to the trimmed id, while a name with any visible text is shown
  // untrimmed.
  const std::string_view display = name != nullptr && !trim(*name).empty() ? std::string_view(*name) : id;
  const std::string* type_text = text_of(member(row, "type"));
  const std::string_view type = type_text != nullptr ? std::string_view(*type_text) : row_kind.long_name;
  std::string value;
  if (qualify && owner != nullptr) {
    // The 2 covers '@' and '/': "ana" and "demo" need 3 + 4 + 2 = 9 bytes.
    value.reserve(owner->size() + id.size() + 2);
    value.append(1, '@').append(*owner).append(1, '/');
  }
  value.append(id);
  std::string description;
  // Sizes are in bytes: the middle dot takes two in UTF-8, so " · " is 4 and " · @" is 5.
  description.reserve(display.size() + type.size() + (owner != nullptr ? owner->size() + 5 : 0) + 4);
  description.append(display).append(" · ").append(type);
  if (owner != nullptr) description.append(" · @").append(*owner);
  return Candidate::make(std::move(value), std::move(description), std::string(row_kind.long_name));
}

// The username is required, and its trimmed form becomes the value; a missing type reads as
// "user".
std::optional<Candidate> user_candidate(const Json& user) {
  auto name = string_member(user, "username");
  if (!name || trim(*name).empty()) return std::nullopt;
  return Candidate::make(std::string(trim(*name)),
                         fmt::format("{} · {}", string_member(user, "name").value_or(""),
                                     string_member(user, "type").value_or("user")),
                         "user");
}

// Reads the top-level `users` list, which both the user query and the share query return, so
// share_candidates_from can reuse it.
std::vector<Candidate> users_to_candidates(const Json& data) {
  std::vector<Candidate> out;
  const Json* users = member(data, "users");
  if (users == nullptr || !users->is_array()) return out;
  for (const auto& user : *users) {
    if (auto candidate = user_candidate(user)) out.push_back(std::move(*candidate));
  }
  return out;
}

// One reply serves all three filters. OrganisationsOnly lists organisations, UserGroupsOnly lists
// user groups and the groups nested in them, and GroupsOfOrganisation lists the groups nested in
// one organisation.
std::vector<Candidate> group_candidates_from(const Json& data, const GroupFilter& filter) {
  std::map<std::string, Candidate> found;  // folded value -> first candidate met
  auto add = [&](std::string value, std::string description, std::string_view kind) {
    // The key has to be made before `value` is moved from. Folding makes "Dev" and "dev" one
    // entry, spelled as it was first met.
    std::string key = platform::text::to_ascii_lower(value);
    found.try_emplace(std::move(key), Candidate::make(std::move(value), std::move(description), std::string(kind)));
  };
  // Adds the groups nested in an entry, described with the role held on that entry; a group
  // without a name shows its id instead.
  auto add_groups = [&](const Json& entry, std::string_view role) {
    const Json* groups = member(entry, "groups");
    if (groups == nullptr || !groups->is_array()) return;
    for (const auto& group : *groups) {
      auto id = string_member(group, "id");
      if (!id || id->empty()) continue;
      add(*id, fmt::format("{} · group · {}", string_member(group, "name").value_or(*id), role), "group");
    }
  };
  const Json* me = member(data, "me");
  if (me == nullptr) return {};
  for (auto role : kRoles) {
    const Json* entries = member(*me, role);
    if (entries == nullptr || !entries->is_array()) continue;
    for (const auto& entry : *entries) {
      if (!entry.is_object()) continue;
      const std::string id = string_member(entry, "id").value_or("");
      const std::string type = string_member(entry, "type").value_or("");
      const std::string name = string_member(entry, "name").value_or(id);
      if (std::holds_alternative<OrganisationsOnly>(filter)) {
        if (type == "org" && !id.empty()) add(id, fmt::format("{} · {}", name, role), "organisation");
      } else if (std::holds_alternative<UserGroupsOnly>(filter)) {
        if (type != "user_group") continue;
        if (!id.empty()) add(id, fmt::format("{} · user group · {}", name, role), "group");
        // Runs even when the user group's own id is empty, since its nested groups have ids of
        // their own.
        add_groups(entry, role);
      } else {
        const std::string& wanted = std::get<GroupsOfOrganisation>(filter).id;
        // The organisation id is compared without regard to ASCII case, but its type must be
        // exactly "org". The search goes on after a match because the same organisation may appear
        // under several roles.
        if (type == "org" && platform::text::equals_ignoring_ascii_case(id, wanted)) {
          add_groups(entry, role);
        }
      }
    }
  }
  std::vector<Candidate> out;
  out.reserve(found.size());
  // The map yields its entries by folded value, so the list is sorted without regard to ASCII
  // case, not by role.
  for (auto& [key, candidate] : found) out.push_back(std::move(candidate));
  return out;
}

std::vector<Candidate> tag_candidates_from(const Json& data) {
  // Seeded with the system tags so they are offered even when the reply has no tags. The set
  // removes duplicates and sorts by byte: '+' tags come first, then '=' tags, then "archived",
  // "fav", "ignore", "like" and "wip".
  std::set<std::string> names = {"fav", "like", "ignore", "wip", "archived"};
  if (const Json* tags = member(data, "tags"); tags != nullptr && tags->is_array()) {
    for (const auto& tag : *tags) {
      if (!tag.is_object()) continue;
      auto text = string_member(tag, "id");
      // The name is tried when the id is absent or not a string; a blank id is not replaced by the
      // name and the tag is skipped.
      if (!text) text = string_member(tag, "name");
      if (!text) continue;
      const std::string_view name = trim(*text);
      if (name.empty()) continue;
      if (name == "fav" || name == "wip" || name == "like" || name == "ignore" || name == "archived" ||
          name.starts_with('+') || name.starts_with('=')) {
        names.emplace(name);
      }
    }
  }
  std::vector<Candidate> out;
  for (const auto& name : names) {
    std::string description = "tag";
    if (name == "fav") description = "favorite";
    else if (name == "wip") description = "work in progress";
    else if (name == "like") description = "like";
    else if (name == "ignore") description = "hide from listings";
    else if (name == "archived") description = "archived";
    else if (name.starts_with('+')) description = "personal tag";
    else if (name.starts_with('=')) description = "public category tag";
    out.push_back(Candidate::make(name, std::move(description), "tag"));
  }
  return out;
}

// The result comes in three parts: the fixed targets, then groups sorted by folded value, then
// users in the reply's order. Duplicates are merged within the groups part.
std::vector<Candidate> share_candidates_from(const Json& data) {
  std::vector<Candidate> out = share_target_candidates();
  std::map<std::string, Candidate> groups;
  auto add = [&](std::string value, std::string description, std::string_view kind) {
    std::string key = platform::text::to_ascii_lower(value);
    groups.try_emplace(std::move(key), Candidate::make(std::move(value), std::move(description), std::string(kind)));
  };
  if (const Json* me = member(data, "me")) {
    for (auto role : kRoles) {
      const Json* entries = member(*me, role);
      if (entries == nullptr || !entries->is_array()) continue;
      for (const auto& entry : *entries) {
        if (!entry.is_object()) continue;
        const std::string id = string_member(entry, "id").value_or("");
        const std::string type = string_member(entry, "type").value_or("");
        const std::string name = string_member(entry, "name").value_or(id);
        const std::string owner = string_member(entry, "owner").value_or("");
        const std::string description = fmt::format("{} · {} · {}", name, type, role);
        // The value is made of both owner and id, so a user group lacking either is skipped: owner
        // "ana" and id "team" give "@ana~team".
        if (type == "user_group" && !id.empty() && !owner.empty()) {
          add(fmt::format("@{}~{}", owner, id), description, "user group share");
        } else if (type == "org" && !id.empty()) {
          // Organisation "acme" with a nested group "dev" gives "+acme" and "+acme~dev".
          add("+" + id, description, "organisation share");
          if (const Json* list = member(entry, "groups"); list != nullptr && list->is_array()) {
            for (const auto& group : *list) {
              auto gid = string_member(group, "id");
              if (!gid || gid->empty()) continue;
              add(fmt::format("+{}~{}", id, *gid),
                  fmt::format("{} · organisation group · {}", string_member(group, "name").value_or(*gid), role),
                  "organisation group share");
            }
          }
        }
      }
    }
  }
  std::size_t taken = 0;
  for (auto& [key, candidate] : groups) {
    // Counts before comparing, so exactly kMaxShareGroups entries pass and the next one ends the
    // loop. As '+' sorts before '@', organisation shares are kept ahead of user group shares when
    // the list is cut.
    if (taken++ == kMaxShareGroups) break;
    out.push_back(std::move(candidate));
  }
  for (auto& user : users_to_candidates(data)) {
    // user_candidate yields a bare username; the '@' and the kind are changed here so that the
    // same rows serve as share targets.
    user.value = "@" + user.value;
    user.kind = "user share";
    out.push_back(std::move(user));
  }
  return out;
}

std::vector<Candidate> invitation_candidates_from(std::string_view body) {
  std::vector<Candidate> out;
  // The false turns parse exceptions off: malformed text comes back as a discarded value and ends
  // as an empty list.
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return out;
  for (const auto& item : parsed) {
    if (!item.is_object()) continue;
    // The first of name, id and invite_id that is a string becomes the value. The description has
    // its own fallbacks: an item with id "i1" and group "ops" but no name gives the value "i1"
    // described as "ops".
    std::optional<std::string> value = string_member(item, "name");
    if (!value) value = string_member(item, "id");
    if (!value) value = string_member(item, "invite_id");
    if (!value) continue;
    std::string description = string_member(item, "name").value_or(string_member(item, "group").value_or("pending invitation"));
    out.push_back(Candidate::make(std::move(*value), std::move(description), "invite"));
  }
  return out;
}

// Makes one candidate per label, or a single unlabelled one when an image has no usable labels.
// Repo "@ana/img" with labels "v1" and ":v2" gives "@ana/img:v1" and "@ana/img:v2".
std::vector<Candidate> image_reference_candidates_from(const Json& data) {
  std::vector<Candidate> out;
  const Json* images = member(data, "images");
  if (images == nullptr || !images->is_array()) return out;
  for (const auto& image : *images) {
    const std::string status = string_member(image, "status").value_or("");
    // A prefix test, so a status that continues after "ready" is accepted too; the full status is
    // shown in the description.
    if (status.size() < 5 || !status.starts_with("ready")) continue;
    std::string_view repo_text;
    auto repo = string_member(image, "repo");
    // `repo_text` is a view into `repo`, which therefore has to stay in scope until `base` has
    // copied it. Leading '@' signs are removed next because one is put back when the value is
    // built.
    if (repo) repo_text = trim(*repo);
    while (repo_text.starts_with('@')) repo_text.remove_prefix(1);
    const std::string id = string_member(image, "id").value_or("");
    std::string base(repo_text);
    // Without a usable repo the reference is built from the author's username and the image id,
    // such as "ana/img1".
    if (base.empty()) {
      std::string author;
      if (const Json* a = member(image, "author"); a != nullptr) author = string_member(*a, "username").value_or("");
      base = fmt::format("{}/{}", author, id);
    }
    // `bare` is just a test for something besides slashes: with neither author nor id the base is
    // "/", and the image is skipped. The value itself uses `base` unchanged.
    std::string_view bare = base;
    while (bare.starts_with('/')) bare.remove_prefix(1);
    while (bare.ends_with('/')) bare.remove_suffix(1);
    if (bare.empty()) continue;
    const std::string description = fmt::format("image {} · {}", id, status);
    std::vector<std::string> labels;
    if (const Json* list = member(image, "labels"); list != nullptr && list->is_array()) {
      for (const auto& label : *list) {
        if (!label.is_string()) continue;
        std::string_view text = trim(label.get_ref<const std::string&>());
        if (!text.empty()) labels.emplace_back(text);
      }
    }
    if (labels.empty()) {
      out.push_back(Candidate::make("@" + base, description, "image reference"));
    }
    for (const auto& label : labels) {
      // Leading colons are dropped because the format string supplies the separator.
      std::string_view l = label;
      while (l.starts_with(':')) l.remove_prefix(1);
      out.push_back(Candidate::make(fmt::format("@{}:{}", base, l), description, "image reference"));
    }
  }
  return out;
}

// The query is the same for every filter; the choice is made afterwards on the reply. `filter` is
// taken by value so that it lives in the coroutine frame across the await.
LoaderTask load_group_candidates(const services::client::ApiClient& client, GroupFilter filter) {
  const std::string query = roles_query("KavroCompletionGroups", "", "");
  auto answer = co_await services::client::query_with_session(client, query, std::nullopt);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return group_candidates_from(*answer, filter);
}

// Picks one of three queries: a group within an organisation when both are given, else an author's
// resources, else the signed-in user's own. An organisation without a group, or the reverse, has
// no effect on the choice.
LoaderTask load_resource_candidates(const services::client::ApiClient& client, services::resource_catalog::Kind kind, ResourceScope scope) {
  const std::string_view plural = services::resource_catalog::kind_row(kind).plural;
  Json vars = Json::object();
  std::string query;
  if (scope.org && scope.group) {
    // `plural` is a field name, which GraphQL cannot take as a variable, so it is formatted into
    // the text; it comes from the resource catalogue. The caller's organisation and author travel
    // as variables instead.
    query = fmt::format(
        "query CompletionOrgGroup($orgId: ID!) {{ me {{ username }} groups(id: $orgId, type: org) {{ groups {{ id {} "
        "{{ id name type author {{ username }} }} }} }} }}",
        plural);
    vars["orgId"] = *scope.org;
  } else if (scope.author) {
    query = fmt::format(
        "query Completion($author: String, $limit: Int) {{ me {{ username }} {}(author: $author, limit: $limit) {{ "
        "id name type author {{ username }} }} }}",
        plural);
    vars["author"] = *scope.author;
    vars["limit"] = kLimit;
  } else {
    query = fmt::format("query CompletionMine {{ me {{ username {} {{ id name type }} }} }}", plural);
  }
  auto answer = co_await services::client::query_with_session(client, query, std::optional<Json>(std::move(vars)));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Refers into `answer`, which stays in the coroutine frame until the function returns.
  const Json& data = *answer;
  if (scope.org && scope.group) {
    const Json* orgs = member(data, "groups");
    if (orgs == nullptr || !orgs->is_array()) co_return std::vector<Candidate>{};
    for (const auto& org : *orgs) {
      const Json* groups = member(org, "groups");
      if (groups == nullptr || !groups->is_array()) continue;
      for (const auto& group : *groups) {
        // The query returns the organisation's groups, so the wanted one is picked here by exact,
        // case-sensitive id. A missing or non-string id compares unequal.
        if (string_member(group, "id") == *scope.group) {
          // Resources in a group can belong to different authors, so values are qualified with
          // each row's author; a row without one keeps its bare id.
          co_return rows_to_candidates(member(group, plural), kind, std::nullopt, true);
        }
      }
    }
    co_return std::vector<Candidate>{};
  }
  // The author is already known to the caller, so values stay bare; it is passed as the owner for
  // rows that name none.
  if (scope.author) co_return rows_to_candidates(member(data, plural), kind, scope.author, false);
  const Json* me = member(data, "me");
  // This query asks for no author on the rows, so the owner shown in descriptions is taken from
  // `me`.
  std::optional<std::string> owner = me != nullptr ? string_member(*me, "username") : std::nullopt;
  co_return rows_to_candidates(me != nullptr ? member(*me, plural) : nullptr, kind, owner, false);
}

// Spaces listed here may have different owners, so the values are qualified as "@owner/id".
LoaderTask load_accessible_space_candidates(const services::client::ApiClient& client) {
  const std::string query =
      "query CompletionAccessible($limit: Int) { me { username } spaces(limit: $limit) { id name type author { "
      "username } } }";
  auto answer = co_await services::client::query_with_session(client, query, std::optional<Json>(limit_variables()));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return rows_to_candidates(member(*answer, "spaces"), services::resource_catalog::Kind::Space, std::nullopt, true);
}

LoaderTask load_tag_candidates(const services::client::ApiClient& client) {
  const std::string query = "\nquery KavroCompletionTags($limit: Int) {\n  me { username }\n  tags(limit: $limit) { id name }\n}\n";
  auto answer = co_await services::client::query_with_session(client, query, std::optional<Json>(limit_variables()));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return tag_candidates_from(*answer);
}

LoaderTask load_user_candidates(const services::client::ApiClient& client) {
  const std::string query =
      "\nquery KavroCompletionUsers($limit: Int) {\n  me { username }\n  users(limit: $limit) { username name type }\n}\n";
  auto answer = co_await services::client::query_with_session(client, query, std::optional<Json>(limit_variables()));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return users_to_candidates(*answer);
}

LoaderTask load_share_candidates(const services::client::ApiClient& client) {
  const std::string query =
      roles_query("KavroCompletionShares", "($limit: Int)", "  users(limit: $limit) { username name type }\n");
  auto answer = co_await services::client::query_with_session(client, query, std::optional<Json>(limit_variables()));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return share_candidates_from(*answer);
}

// Unlike the other loaders, this one calls a plain GET endpoint, so it passes on the raw body text
// and invitation_candidates_from does the parsing. A body that is not a JSON array counts as no
// invitations, not as an error.
LoaderTask load_invitation_candidates(const services::client::ApiClient& client) {
  auto request = client.request("GET", "admin/invites/");
  auto answer = co_await services::client::fetch_text(client, std::move(request), "Could not list invitations");
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return invitation_candidates_from(answer->body);
}

LoaderTask load_image_reference_candidates(const services::client::ApiClient& client) {
  const std::string query =
      "\nquery CompletionImages($limit: Int) {\n  me { username }\n  images(limit: $limit) {\n    id repo status labels "
      "author { username }\n  }\n}\n";
  auto answer = co_await services::client::query_with_session(client, query, std::optional<Json>(limit_variables()));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return image_reference_candidates_from(*answer);
}

}  // namespace kavro::cli::completion
