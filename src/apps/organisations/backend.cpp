/*
 * Builds GraphQL query text, posts it, and folds the decoded answers into the rows the window
 * shows. Data passes through three stages: read_list or read_detail checks that the JSON fits the
 * raw records, build_list or build_detail turns those into rows, and deliver sends the result as
 * an event. The build functions skip entries that lack an id or user name, because the row
 * builders under them dereference those optionals without a test. OrganisationsTask owns the
 * client, API root, event sender and wake handle, and the coroutines borrow them by reference, so
 * it has to outlive each load it starts. Failures travel as text in expected values until a load
 * turns them into a Failed event.
 */
#include "apps/organisations/backend.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "services/service.hpp"
#include "view_contract/graphql.hpp"
#include "services/client/backend.hpp"
#include "services/live/backend_task.hpp"
#include "platform/runtime/select.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::apps::organisations {

std::uint8_t role_rank(std::string_view role) {
  while (!role.empty() && role.back() == '?') role.remove_suffix(1);
  const std::string word = platform::text::to_ascii_lower(role);
  // The numbers matter only relative to each other: build_list keeps the row with the higher one
  // and sort_member_rows orders by them. A word that is not listed ranks 0 and so sorts after the
  // members.
  if (word == "founder") return 4;
  if (word == "admin") return 3;
  if (word == "superuser") return 2;
  if (word == "member") return 1;
  return 0;
}

// The id is joined to its owner because an id alone is not taken as unique. group_record uses this
// key to drop repeats within a kind.
std::string resource_key(const UserResource& resource) { return resource.owner + "/" + resource.id; }

namespace backend {
namespace {

using platform::json::Value;

// Each "{}" of `text` becomes `block`; the blocks are not searched again.
std::string fill(std::string_view text, std::string_view block) {
  std::string out;
  // Nine is the largest number of placeholders in a template here (kGroupBlock and kDetailQuery),
  // so the output fits the reserved space without growing. A template with more would still work,
  // at the cost of a reallocation.
  out.reserve(text.size() + block.size() * 9);
  for (std::size_t i = 0; i < text.size();) {
    // Only the two adjacent characters count as a placeholder, so the lone braces of GraphQL are
    // copied as they are: "docs { {} }" keeps its outer pair. At the last character compare sees a
    // single byte, which is unequal, so nothing is read past the end.
    if (text.compare(i, 2, "{}") == 0) {
      out += block;
      i += 2;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The id and the author's user name are needed, not optional extras: an entry without either is
// neither counted by org_row nor listed by group_record.
constexpr std::string_view kResourceBlock =
    "\n    id name type summary description public created updated\n    author { username name }\n";

// One placeholder for each of nine resource lists. The list view only counts groups and their
// resources, so a group's name, people and settings are not asked for here.
constexpr std::string_view kGroupBlock =
    "\n        id\n        plots { {} } grids { {} }\n        docs { {} } mails { {} }\n        spaces { {} } repos { {} "
    "}\n        images { {} } computers { {} }\n        jobs { {} }\n    ";

// The four role lists ask for user names alone because org_row uses nothing but their lengths. A
// field shown per person belongs in kDetailQuery instead.
constexpr std::string_view kOrgBlock =
    "\n        id type name summary description public is_open enable_subdomain created updated\n        founders { "
    "username } admins { username } superusers { username } members { username }\n        groups { {} }\n    ";

// The lists sit under the signed-in user, one per role, so the list an organisation arrives in
// gives the user's role. One that arrives in several lists is merged by build_list.
constexpr std::string_view kListQuery =
    "query ListOrgs { me {\n        founder { {} } admin { {} }\n        superuser { {} } member { {} }\n    } }";

// $orgId is bound through the request variables by load_detail rather than written into the text.
// Fields placed after a placeholder, such as "repo status labels" for images, are asked for in
// that kind only; for other kinds group_resource fills them with empty values.
constexpr std::string_view kDetailQuery =
    "\nquery OrgDetail($orgId: ID!) {\n  groups(id: $orgId, type: org) {\n    id name summary description public "
    "is_open enable_subdomain created updated\n    founders { username name type public } admins { username name type "
    "public }\n    superusers { username name type public } members { username name type public }\n    invited {\n    "
    "  admins { username name type public }\n      superusers { username name type public }\n      members { username "
    "name type public }\n    }\n    groups {\n      id name summary description public is_open allow_inbound_mail\n   "
    "   mail_verify_spf mail_verify_dkim created updated\n      founders { username name type public } admins { "
    "username name type public }\n      superusers { username name type public } members { username name type public "
    "}\n      plots { {} title } grids { {} } docs { {} }\n      mails { {} subject } spaces { {} } repos { {} }\n     "
    " images { {} repo status labels }\n      computers { {} computer_type status image_ref cpu memory disk }\n      "
    "jobs {\n        {} last_run_status run_count job_steps current_step schedule triggers\n      }\n    }\n  }\n}\n";

// The failure wording of both queries. A body that is no JSON envelope is "response
// was invalid"; data that does not fit the records is an invalid GraphQL response.
view_contract::GraphqlTexts texts() {
  return view_contract::GraphqlTexts{.request_failed = "Organisation request failed: ",
                                     .refused = "Organisation request failed",
                                     .invalid = "Organisation response was invalid: ",
                                     .no_data = "GraphQL response contained no data"};
}

std::string invalid(const platform::json::Error& error) {
  return "Invalid GraphQL response: " + platform::json::to_string(error);
}

// After this a missing text and an empty one look the same, so the rows need no optional strings
// and the drawing code tests for emptiness alone.
std::string text_or_empty(const std::optional<std::string>& text) { return text.value_or(std::string()); }

// Pairs each role list with the counter it fills, so that org_row can handle the four in one loop.
// A further role needs an entry here and a term in the people_count sum.
constexpr std::array<std::pair<const domain::organisations::records::Users domain::organisations::records::OrgRaw::*, std::uint64_t OrgRow::*>, 4> kOrgPeople{{
    {&domain::organisations::records::OrgRaw::founders, &OrgRow::founder_count},
    {&domain::organisations::records::OrgRaw::admins, &OrgRow::admin_count},
    {&domain::organisations::records::OrgRaw::superusers, &OrgRow::superuser_count},
    {&domain::organisations::records::OrgRaw::members, &OrgRow::member_count},
}};

// raw.id must hold a value, which build_list checks before calling. The role comes from the caller
// because it depends on the list the organisation was found in, not on a field of the record.
OrgRow org_row(const domain::organisations::records::OrgRaw& raw, std::string_view role) {
  OrgRow row;
  row.id = *raw.id;
  row.name = text_or_empty(raw.name);
  row.summary = text_or_empty(raw.summary);
  row.description = text_or_empty(raw.description);
  row.role = std::string(role);
  row.created = text_or_empty(raw.created);
  row.updated = text_or_empty(raw.updated);
  row.group_count = raw.groups ? raw.groups->size() : 0;
  for (const auto& [list, count] : kOrgPeople) {
    const domain::organisations::records::Users& people = raw.*list;
    row.*count = people ? people->size() : 0;
  }
  // Adds the list lengths without comparing user names: 1 founder, 2 admins, no superusers and 5
  // members give 8.
  row.people_count = row.founder_count + row.admin_count + row.superuser_count + row.member_count;
  // A resource shared with several groups of the organisation counts once per kind.
  std::array<std::unordered_set<std::string>, kKindCount> keys;
  if (raw.groups) {
    for (const domain::organisations::records::GroupContentRaw& group : *raw.groups) {
      for (std::size_t kind = 0; kind < kKindCount; ++kind) {
        if (!group.resources[kind]) continue;
        for (const domain::organisations::records::ResourceRaw& resource : *group.resources[kind]) {
          if (!resource.author || !resource.author->username || !resource.id) continue;
          // The set removes repeats: "o1/r1" found in two groups leaves one key, while "o2/r1" is
          // a second one. Each kind has its own set, so the same key under two kinds counts in
          // both.
          keys[kind].insert(*resource.author->username + "/" + *resource.id);
        }
      }
    }
  }
  for (std::size_t kind = 0; kind < kKindCount; ++kind) row.kind_counts[kind] = keys[kind].size();
  row.is_public = raw.is_public.value_or(false);
  row.is_open = raw.is_open.value_or(false);
  row.enable_subdomain = raw.enable_subdomain.value_or(false);
  return row;
}

// The author, its user name and the id must be present; group_record tests them first. All kinds
// share this one record, so fields that a kind does not have end up as empty text, zero or false.
UserResource group_resource(const domain::organisations::records::ResourceRaw& raw) {
  UserResource out;
  out.cpu = raw.cpu;
  out.owner = *raw.author->username;
  out.id = *raw.id;
  out.name = text_or_empty(raw.name);
  out.type = text_or_empty(raw.type);
  out.summary = text_or_empty(raw.summary);
  out.description = text_or_empty(raw.description);
  out.created = text_or_empty(raw.created);
  out.updated = text_or_empty(raw.updated);
  out.status = text_or_empty(raw.status);
  out.subject = text_or_empty(raw.subject);
  out.title = text_or_empty(raw.title);
  out.schedule = text_or_empty(raw.schedule);
  out.computer_type = text_or_empty(raw.computer_type);
  out.image_ref = text_or_empty(raw.image_ref);
  out.memory = text_or_empty(raw.memory);
  out.disk = text_or_empty(raw.disk);
  out.repo = text_or_empty(raw.repo);
  out.triggers = raw.triggers.value_or(std::vector<std::string>());
  out.labels = raw.labels.value_or(std::vector<std::string>());
  // A missing count turns into 0 and can no longer be told from a real zero.
  out.runs = raw.run_count.value_or(0);
  out.steps = raw.job_steps.value_or(0);
  out.is_public = raw.is_public.value_or(false);
  return out;
}

// The user's role in a group: the first role list (highest first) naming them, exactly.
std::string group_role(const domain::organisations::records::OrgGroupRaw& group, std::string_view username) {
  const std::array<std::pair<const domain::organisations::records::Users*, std::string_view>, 4> lists{{
      {&group.founders, "founder"},
      {&group.admins, "admin"},
      {&group.superusers, "superuser"},
      {&group.members, "member"},
  }};
  for (const auto& [people, role] : lists) {
    // The array holds pointers to optional lists: *people is the optional and **people the users
    // in it. A list missing from the answer is passed over, and the search goes on with the next
    // lower role.
    if (!*people) continue;
    for (const domain::organisations::records::UserRaw& person : **people) {
      if (person.username && *person.username == username) return std::string(role);
    }
  }
  // Empty means the user holds no listed role in the group. The group's profile block shows that
  // as a dash.
  return {};
}

// raw.id must be set, and the pointers in org_people must stay valid during the call. They point
// into the organisation's finished member list, so build_detail calls this only after that list
// has been sorted.
GroupRecord group_record(const domain::organisations::records::OrgGroupRaw& raw, std::string_view username,
                         const std::map<std::string, const MemberRow*, std::less<>>& org_people) {
  GroupRecord group;
  group.id = *raw.id;
  group.name = text_or_empty(raw.name);
  group.summary = text_or_empty(raw.summary);
  group.description = text_or_empty(raw.description);
  group.role = group_role(raw, username);
  // The last argument is false throughout because the query asks for invitations at the
  // organisation level only, not per group.
  push_member_rows(group.members, raw.founders, "founder", false);
  push_member_rows(group.members, raw.admins, "admin", false);
  push_member_rows(group.members, raw.superusers, "superuser", false);
  push_member_rows(group.members, raw.members, "member", false);
  // The organisation's list says more about a person than the group's entry.
  for (MemberRow& member : group.members) {
    // Only name, type and the public flag are replaced; the role stays the one held in this group.
    // Someone who is not in the organisation's list keeps what the group's entry said.
    if (auto it = org_people.find(member.username); it != org_people.end()) {
      member.name = it->second->name;
      member.type = it->second->type;
      member.is_public = it->second->is_public;
    }
  }
  sort_member_rows(group.members);
  for (std::size_t kind = 0; kind < kKindCount; ++kind) {
    if (!raw.resources[kind]) continue;
    // The set starts afresh for each kind, so repeats are dropped within a kind but not across
    // kinds.
    std::unordered_set<std::string> seen;
    for (const domain::organisations::records::ResourceRaw& resource : *raw.resources[kind]) {
      // These two tests have to stay ahead of group_resource, which dereferences the author's name
      // and the id.
      if (!resource.author || !resource.author->username || resource.author->username->empty()) continue;
      if (!resource.id || resource.id->empty()) continue;
      UserResource row = group_resource(resource);
      // The first entry with a given key wins, and the rows keep the order of the answer.
      if (!seen.insert(resource_key(row)).second) continue;
      group.resources[kind].push_back(std::move(row));
    }
  }
  group.created = text_or_empty(raw.created);
  group.updated = text_or_empty(raw.updated);
  group.is_public = raw.is_public.value_or(false);
  group.is_open = raw.is_open.value_or(false);
  group.allow_inbound_mail = raw.allow_inbound_mail.value_or(false);
  group.mail_verify_spf = raw.mail_verify_spf.value_or(false);
  group.mail_verify_dkim = raw.mail_verify_dkim.value_or(false);
  return group;
}

// The event is queued before the wake, so a window woken by it finds the event waiting. The return
// value of send decides whether to wake at all.
void deliver(const EventSender& events, const platform::runtime::WakeHandle& wake, OrganisationsEvent event) {
  // A window that has closed its end loses the event; the task carries on.
  if (events.send(std::move(event))) wake.notify();
}

}  // namespace

// Works from the innermost block outwards, because fill does not look for placeholders in the text
// it has just inserted. The result holds the resource block 36 times: four role lists, one groups
// block in each, nine kinds in that.
std::string list_query() {
  const std::string resource(kResourceBlock);
  const std::string group = fill(kGroupBlock, resource);
  const std::string org = fill(kOrgBlock, group);
  return fill(kListQuery, org);
}

std::string detail_query() { return fill(kDetailQuery, kResourceBlock); }

void push_member_rows(std::vector<MemberRow>& rows, const domain::organisations::records::Users& people, std::string_view role, bool invited) {
  if (!people) return;
  for (const domain::organisations::records::UserRaw& person : *people) {
    // The user name is the key for removing duplicates and for looking people up by name, so a row
    // without one could not be matched to anything.
    if (!person.username || person.username->empty()) continue;
    rows.push_back(MemberRow{.username = *person.username,
                             .name = text_or_empty(person.name),
                             .type = text_or_empty(person.type),
                             .role = std::string(role),
                             .is_public = person.is_public.value_or(false),
                             .invited = invited});
  }
}

void sort_member_rows(std::vector<MemberRow>& rows) {
  // Stability decides ties: of two rows with equal rank, the one pushed first stays ahead. Rank
  // comes before invitation status, so someone who is a member (1) and is also invited as admin
  // (3) keeps the invited admin row.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const MemberRow& a, const MemberRow& b) { return role_rank(a.role) > role_rank(b.role); });
  std::unordered_set<std::string> seen;
  seen.reserve(rows.size());
  std::vector<MemberRow> kept;
  kept.reserve(rows.size());
  for (MemberRow& row : rows) {
    // The set stores its own copy of the user name before the row is moved away, so later
    // comparisons do not touch moved-from strings.
    if (seen.insert(row.username).second) kept.push_back(std::move(row));
  }
  rows = std::move(kept);
}

std::vector<OrgRow> build_list(const domain::organisations::records::ListOrgsData& data) {
  // An answer without the user is an empty list here, not a failure.
  if (!data.me) return {};
  const std::array<std::pair<const std::optional<std::vector<domain::organisations::records::OrgRaw>>*, std::string_view>, 4> lists{{
      {&data.me->founder, "founder"},
      {&data.me->admin, "admin"},
      {&data.me->superuser, "superuser"},
      {&data.me->member, "member"},
  }};
  // Keyed by id, which both merges repeats and fixes the output order: rows leave sorted by id,
  // not by role or by their place in the answer.
  std::map<std::string, OrgRow> rows;
  for (const auto& [orgs, role] : lists) {
    if (!*orgs) continue;
    for (const domain::organisations::records::OrgRaw& org : **orgs) {
      // Entries of another type are left out. The id tests also protect the dereference in
      // org_row.
      if (!org.type || *org.type != "org" || !org.id || org.id->empty()) continue;
      OrgRow row = org_row(org, role);
      auto it = rows.find(row.id);
      if (it == rows.end()) {
        rows.emplace(row.id, std::move(row));
      } else if (role_rank(row.role) > role_rank(it->second.role)) {
        it->second = std::move(row);
      }
    }
  }
  std::vector<OrgRow> out;
  out.reserve(rows.size());
  for (auto& [id, row] : rows) out.push_back(std::move(row));
  return out;
}

std::expected<DetailLoaded, std::string> build_detail(const domain::organisations::records::OrgDetailData& data, std::string org_id,
                                                      std::string_view username) {
  // A missing list and an empty one are treated alike, and both become a failure text instead of
  // an empty detail.
  if (!data.groups || data.groups->empty()) {
    return std::unexpected(std::string("Organisation was not found or is no longer accessible"));
  }
  const domain::organisations::records::OrgDetailRaw& org = data.groups->front();
  DetailLoaded detail;
  // This is the id that was asked for, not one read back from the answer.
  detail.org_id = std::move(org_id);
  push_member_rows(detail.members, org.founders, "founder", false);
  push_member_rows(detail.members, org.admins, "admin", false);
  push_member_rows(detail.members, org.superusers, "superuser", false);
  push_member_rows(detail.members, org.members, "member", false);
  // Invitations are pushed after the active people, so an active row wins over an invitation with
  // the same role when the rows are sorted and thinned out.
  if (org.invited) {
    push_member_rows(detail.members, org.invited->admins, "admin", true);
    push_member_rows(detail.members, org.invited->superusers, "superuser", true);
    push_member_rows(detail.members, org.invited->members, "member", true);
  }
  // Has to run before the map below is filled: sorting replaces the vector's contents, and
  // pointers taken earlier would dangle.
  sort_member_rows(detail.members);
  std::map<std::string, const MemberRow*, std::less<>> people;
  // The map points into detail.members, so that vector must not change until the last group is
  // built.
  for (const MemberRow& row : detail.members) people.emplace(row.username, &row);
  if (org.groups) {
    for (const domain::organisations::records::OrgGroupRaw& group : *org.groups) {
      // A group without an id is skipped, since group_record dereferences it. An organisation with
      // no groups at all still succeeds, with an empty list.
      if (!group.id || group.id->empty()) continue;
      detail.groups.push_back(group_record(group, username, people));
    }
  }
  return detail;
}

std::expected<std::vector<OrgRow>, std::string> read_list(const Value& data) {
  auto read = platform::json::read<domain::organisations::records::ListOrgsData>(data);
  if (!read) return std::unexpected(invalid(read.error()));
  return build_list(*read);
}

std::expected<DetailLoaded, std::string> read_detail(const Value& data, std::string org_id, std::string_view username) {
  auto read = platform::json::read<domain::organisations::records::OrgDetailData>(data);
  if (!read) return std::unexpected(invalid(read.error()));
  // The caller gets one failure type for two cases: data that does not fit the records, caught
  // above, and an answer that names no organisation, reported by build_detail.
  return build_detail(*read, std::move(org_id), username);
}

namespace {

// The client and the API root are borrowed across the suspension, so the caller keeps them alive
// until the task ends. The query and variables are taken by value and live in the coroutine's
// frame for the whole request.
platform::runtime::Task<std::expected<Value, std::string>> post(const services::client::HttpClient& client,
                                                                const std::string& api_root, std::string query,
                                                                Value variables) {
  auto endpoint = services::graphql_endpoint(api_root);
  // A root that yields no endpoint ends the call here, before anything is sent.
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  view_contract::GraphqlTexts wording = texts();
  auto answer =
      co_await view_contract::graphql_request(client, std::move(*endpoint), query, std::move(variables), std::move(wording));
  co_return answer;
}

// Sends exactly one event, either Failed or DetailLoaded. It does not announce the start; serve
// does that before calling.
platform::runtime::Task<void> load_detail(const services::client::HttpClient& client, const std::string& api_root,
                                          LoadDetail request, const EventSender& events,
                                          const platform::runtime::WakeHandle& wake) {
  Value variables = Value::object();
  // The id is not moved here because read_detail needs it again once the answer has arrived.
  variables["orgId"] = request.org_id;
  std::string query = detail_query();
  auto data = co_await post(client, api_root, std::move(query), std::move(variables));
  if (!data) {
    deliver(events, wake, Failed{std::move(data.error())});
    co_return;
  }
  auto detail = read_detail(*data, std::move(request.org_id), request.username);
  if (!detail) {
    deliver(events, wake, Failed{std::move(detail.error())});
    co_return;
  }
  deliver(events, wake, std::move(*detail));
}

}  // namespace

platform::runtime::Task<void> load_list(const services::client::HttpClient& client, const std::string& api_root,
                                        const EventSender& events, const platform::runtime::WakeHandle& wake) {
  // Announces itself, unlike load_detail, so the first load and a requested reload both begin with
  // ListLoading. Either ListLoaded or Failed follows.
  deliver(events, wake, ListLoading{});
  std::string query = list_query();
  Value variables = Value::object();
  auto data = co_await post(client, api_root, std::move(query), std::move(variables));
  if (!data) {
    deliver(events, wake, Failed{std::move(data.error())});
    co_return;
  }
  auto rows = read_list(*data);
  if (!rows) {
    deliver(events, wake, Failed{std::move(rows.error())});
    co_return;
  }
  deliver(events, wake, ListLoaded{std::move(*rows)});
}

namespace {

// Borrowed views of OrganisationsTask's members, bundled so that the serve overloads take one
// argument. It owns nothing and must not outlive the task object.
struct TaskState {
  const services::client::HttpClient& client;
  const std::string& api_root;
  const EventSender& events;
  const platform::runtime::WakeHandle& wake;
};

// One overload per request, so a request added to OrganisationsRequest fails to compile
// until it is served. Each answers whether the task goes on (false for Shutdown).
platform::runtime::Task<bool> serve(TaskState& s, LoadList) {
  co_await load_list(s.client, s.api_root, s.events, s.wake);
  co_return true;
}

platform::runtime::Task<bool> serve(TaskState& s, LoadDetail detail) {
  // Sent before the request goes out, so the window can show that the detail is loading while it
  // waits.
  deliver(s.events, s.wake, DetailLoading{});
  co_await load_detail(s.client, s.api_root, std::move(detail), s.events, s.wake);
  co_return true;
}

platform::runtime::Task<bool> serve(TaskState&, Shutdown) { co_return false; }

using Loop = platform::runtime::Select<OrganisationsRequest>;

// The backend the task runs: the list once, then one request at a time.
struct OrganisationsTask : services::live::FeedlessBackend {
  const services::client::HttpClient client;
  const std::string api_root;
  const EventSender events;
  const platform::runtime::WakeHandle wake;
  // Refers to the members above it, so it comes after them in declaration order and is initialised
  // last.
  TaskState state;

  OrganisationsTask(services::client::HttpClient client_, const services::client::Connection& connection,
                    EventSender events_, platform::runtime::WakeHandle wake_)
      : client(std::move(client_)),
        api_root(connection.api_root),
        events(std::move(events_)),
        wake(std::move(wake_)),
        state{client, api_root, events, wake} {}
  // A copy's state would still refer to the members of the object it was copied from. Deleting the
  // copy operations also leaves the type without implicit moves.
  OrganisationsTask(const OrganisationsTask&) = delete;
  OrganisationsTask& operator=(const OrganisationsTask&) = delete;

  platform::runtime::Task<void> load() { return load_list(client, api_root, events, wake); }
  // The request is a by-value parameter, so it sits in this coroutine's frame. The visitor moves
  // the chosen alternative out of it into serve's own parameter, and the alternative's type picks
  // the overload.
  platform::runtime::Task<bool> on_request(Loop&, OrganisationsRequest request) {
    // The task is built before it is awaited: g++ 12 destroys a temporary of a co_await
    // operand twice.
    auto serving = std::visit([this](auto& r) { return serve(state, std::move(r)); }, request);
    const bool go_on = co_await std::move(serving);
    co_return go_on;
  }
};

}  // namespace

platform::runtime::Task<void> run(services::client::Connection connection, RequestReceiver requests,
                                  EventSender events, platform::runtime::WakeHandle wake) {
  services::live::BackendPlan<> plan;
  // Captures copies of the sender and the wake handle, because the originals are moved into
  // run_backend below. If no client can be set up, the window still gets a Failed event with the
  // reason.
  plan.client_failed = [events, wake](std::string error) {
    deliver(events, wake, Failed{fmt::format("API init error: {}", error)});
  };
  plan.connection = std::move(connection);
  // The receiver is passed as an lvalue and stays in this frame, which lasts until the awaited
  // task has finished.
  auto task = services::live::run_backend<OrganisationsTask>(std::move(plan), requests, std::move(events),
                                                             std::move(wake));
  co_await std::move(task);
}

}  // namespace backend
}  // namespace kavro::apps::organisations
