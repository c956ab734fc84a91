// Organisation, group, member and reachable-group listings.
#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "services/client/graphql.hpp"
#include "services/filter.hpp"
#include "cli/groups/actions.hpp"
#include "cli/groups/answer_shape.hpp"
#include "cli/groups/answer_rows.hpp"
#include "cli/groups/checks.hpp"
#include "cli/groups/members.hpp"
#include "cli/groups/org_tables.hpp"
#include "cli/groups/queries.hpp"
#include "cli/groups/reachable.hpp"
#include "cli/listing/query.hpp"
#include "platform/json/error.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/terminal_safe.hpp"

namespace kavro::cli::groups {

namespace {

Json org_variables(const argv::RawCliArgs& options) {
  Json variables = Json::object();
  variables["orgId"] = options.org.value;
  return variables;
}

// data.groups[0], or null.
const Json& first_group(const Json& data) {
  // The result is a reference, so the fallback for a missing or empty list is a static that
  // outlives the call. A record that is found belongs to `data`, which the caller must keep alive
  // meanwhile.
  static const Json kNull;
  const auto groups = items_of(member_of(data, "groups"));
  return groups.empty() ? kNull : groups.front();
}

execute::Outcome done(std::expected<void, std::string> written) {
  if (!written) return execute::fail(std::move(written.error()));
  return 0;
}

// A role's place here is its number throughout: the index into by_role and numbers_, and the
// argument of the RoleListStream callbacks. The order carries meaning too, since list_orgs walks
// the roles from 0 upwards and keeps the first row of an organisation; with "member" in front, a
// founder listed under both would show as a member.
constexpr std::array<std::string_view, 4> kRoles{"founder", "admin", "superuser", "member"};

// Whether a filter names a column: a row then keeps all of its entry for it to read (lists
// included); otherwise a row keeps what its table and the filter terms read.
bool filters_name_columns(const argv::RawCliArgs& options) {
  // Filters that do not parse count as naming a column, so rows are kept whole. The error is not
  // reported here; retain_matching gets the same filters later and has its own error path.
  auto parsed = services::filter::parse_all(options.filters);
  if (!parsed) return true;
  return std::any_of(parsed->begin(), parsed->end(), [](const services::filter::Filter& f) { return f.column.has_value(); });
}

// Makes the object that the filters, the sort and the table read. The counts come from `entry`,
// not from `row`: without whole_entry the row starts from the scalar members alone, which leaves
// the list of groups behind. `role` and the counts are set after the copy, so they replace members
// of the same names in the answer.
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

// A role list holds organisations and groups; an entry of another type is neither listing's
// to show, and dropping it would leave a row out unseen.
std::optional<std::string> invalid_entry_type(const Json& entry, std::string_view role, std::uint64_t number) {
  namespace pj = platform::json;
  // Three failures share one message form: no `type`, a `type` that is not a string, and an
  // unknown text. The null test has to come first, and the string test before get_ref, which needs
  // a string.
  const Json* type = member_of(entry, "type");
  std::optional<pj::Error> wrong;
  if (type == nullptr) {
    wrong = pj::missing_field("type");
  } else if (!type->is_string()) {
    wrong = pj::invalid_type(*type, "a string");
  } else {
    const std::string& text = type->get_ref<const std::string&>();
    if (text == "org" || text == "org_group" || text == "user_group") return std::nullopt;
    wrong = pj::unknown_variant(platform::text::terminal_safe(text, platform::text::LineFeeds::Drop),
                                {"org", "org_group", "user_group"});
  }
  return fmt::format("GraphQL response was invalid: `type` of entry {} of `{}`: {}", number, role, pj::to_string(*wrong));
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
  // Wires the hook to this object: restart serves a `me` that begins again, restart_list a single
  // role list that does, and take each entry. The three lambdas hold `this`, which is why the
  // class cannot be copied.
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
    // Judges an entry in stages, its keys first, then its type, then its inner groups when asked,
    // and passes it on if all hold. After the first invalid entry the rest are ignored, so the
    // message names the earliest problem.
    hook_.take = [this](Json& entry) {
      const std::size_t r = role_of(hook_.list);
      if (invalid_) return;
      // The number is raised before use, so entries count from 1. Entries that a listing later
      // passes over are counted too, which makes the number in a message the place in the answer's
      // list.
      invalid_ = listing::invalid_keyed_entry(entry, kRoles[r], ++numbers_[r], "id", "name");
      if (!invalid_) invalid_ = invalid_entry_type(entry, kRoles[r], numbers_[r]);
      if (!invalid_ && inner_groups_) invalid_ = invalid_entry_groups(entry);
      if (!invalid_) take_(r, entry);
    };
  }
  RoleListStream(const RoleListStream&) = delete;
  RoleListStream& operator=(const RoleListStream&) = delete;

  // Points into this object, which therefore has to outlive the request it is handed to.
  platform::json::ItemHook* hook() { return &hook_; }
  const std::optional<std::string>& invalid() const { return invalid_; }

 private:
  // Needs one of kRoles: another name would give 4, past the last index of the four-entry arrays.
  // The hook's lists are filled from kRoles, so the two agree.
  static std::size_t role_of(std::string_view list) {
    return static_cast<std::size_t>(std::find(kRoles.begin(), kRoles.end(), list) - kRoles.begin());
  }

  const bool inner_groups_;
  Take take_;
  Drop drop_;
  platform::json::ItemHook hook_;
  std::array<std::uint64_t, 4> numbers_{};
  // The first error found. Callers read it after the request has ended, because a restart may
  // still clear it.
  std::optional<std::string> invalid_;
};

}  // namespace role_listing

using role_listing::RoleListStream;

// True when identifiers are all that will be printed, so a query for less will do. A filter may
// read other fields, and with a bare gql option the answer itself is shown, so both rule it out.
bool short_query(const argv::RawCliArgs& options) {
  return options.list && options.filters.empty() && !options.gql.is_bare();
}

// Fetches the answer as raw text for the readers that do without an object tree. The unexpected
// side holds a finished outcome, which need not be a failure: with a bare gql option it can be 0,
// and the callers return it without looking inside. `query` and `variables` are taken by value and
// live in the coroutine's frame, whereas `options`, `client` and the text behind `what` must
// outlive the awaits.
platform::runtime::Task<std::expected<std::string, execute::Outcome>> listing_answer_text(
    const argv::RawCliArgs& options, const services::client::ApiClient& client, std::string query, services::client::Json variables,
    std::string_view what) {
  if (options.gql.is_bare()) {
    auto shown = co_await services::client::query_data(client, query, std::move(variables), true);
    if (!shown) co_return std::unexpected(execute::fail(services::client::failure_text(what, shown.error())));
    co_return std::unexpected(execute::Outcome(0));
  }
  auto body = co_await services::client::post_graphql_text(client, query, std::move(variables));
  if (!body) co_return std::unexpected(execute::fail(services::client::failure_text(what, body.error())));
  co_return std::move(*body);
}

// Rows are made while the answer is parsed: post_graphql drives `stream`, whose callbacks fill
// by_role or ids, and what it returns is then needed for the checks alone. Merging, filtering,
// sorting and printing follow.
ActionTask list_orgs(const argv::RawCliArgs& options, const services::config::Profile& profile, const services::client::ApiClient& client) {
  const std::string query = queries::list_orgs(short_query(options));
  if (options.gql.is_bare()) {
    auto shown = co_await services::client::query_data(client, query, std::nullopt, true);
    if (!shown) co_return execute::fail(services::client::failure_text("Could not list organisations", shown.error()));
    co_return 0;
  }
  const bool whole_entries = filters_name_columns(options);
  // Identifiers alone need no row as an object: thousands of them would be many times the answer.
  const bool ids_only = options.list && options.filters.empty();
  // One list for each role, so that a repeated role list can be dropped without touching the
  // others. With ids_only these stay empty and `ids` is filled instead.
  std::array<std::vector<Json>, 4> by_role;
  OrgIdRows ids;
  RoleListStream stream(
      false,
      [&](std::size_t r, const Json& entry) {
        // Groups share the role lists with organisations; they have been checked and numbered by
        // now and are passed over here.
        if (!entry.is_object() || text_field(entry, "type") != "org") return;
        if (ids_only) ids.add(r, entry);
        else by_role[r].push_back(org_row(entry, kRoles[r], whole_entries));
      },
      [&](std::size_t r) {
        by_role[r].clear();
        ids.drop(r);
      });
  auto answer = co_await services::client::post_graphql(client, query, std::nullopt, stream.hook());
  if (!answer) co_return execute::fail(services::client::failure_text("Could not list organisations", answer.error()));
  auto data = services::client::take_graphql_data(client.has_token, std::move(*answer));
  if (!data) co_return execute::fail(services::client::to_string(data.error()));
  if (auto invalid = invalid_role_list_shapes(*data)) co_return execute::fail(std::move(*invalid));
  if (stream.invalid()) co_return execute::fail(*stream.invalid());
  if (ids_only) {
    const std::vector<std::string> lines = std::move(ids).ids();
    co_return done(write_lines(lines, process_look(options.color).fd, "Could not write organisation IDs"));
  }

  // The first role that lists an organisation is the one shown.
  std::vector<Json> rows;
  std::set<std::string> taken;
  for (auto& role_rows : by_role) {
    for (Json& row : role_rows) {
      // The id is read before the row is moved. An organisation listed under founder and again
      // under admin has its id in `taken` by the second time, so the admin row is left behind.
      if (taken.emplace(text_field(row, "id")).second) rows.push_back(std::move(row));
    }
  }
  auto kept = services::filter::retain_matching(std::move(rows), options.filters);
  if (!kept) co_return execute::fail(std::move(kept.error()));
  std::stable_sort(kept->begin(), kept->end(), by_role_then_name);
  const Look look = process_look(options.color);
  if (options.list) co_return done(write_ids(*kept, "id", look.fd, "Could not write organisation IDs"));
  co_return done(print_orgs(*kept, profile.striped, look));
}

// Tries to read the answer's text directly and otherwise builds the object tree. The tree is
// needed for filters, and for a text that the direct reader gives up on; the checks further down
// then accept it or name the reason.
ActionTask list_org_groups(const argv::RawCliArgs& options, const services::config::Profile& profile,
                           const services::client::ApiClient& client) {
  const std::string query = queries::list_org_groups(short_query(options));
  Json variables = org_variables(options);
  auto body = co_await listing_answer_text(options, client, query, std::move(variables), "Could not list groups");
  if (!body) co_return std::move(body.error());
  const Look look = process_look(options.color);
  // Filters read rows as objects: only a listing without them reads the text itself.
  if (options.filters.empty() && options.list) {
    std::string me;
    // An empty result means that the text could not be read this way, not that there are no
    // groups; `body` is still whole then and goes to the full parse below.
    if (auto ids = read_org_group_ids(*body, me)) {
      // Swapping with an empty string gives the answer's memory back before output, which clear()
      // need not do. The ids must own their text for this.
      std::string().swap(*body);
      if (!me.empty()) client.username->set(me);
      co_return done(write_lines(*ids, look.fd, "Could not write group IDs"));
    }
  } else if (options.filters.empty()) {
    std::string me;
    if (auto rows = read_org_groups(*body, me)) {
      std::string().swap(*body);
      if (!me.empty()) client.username->set(me);
      sort_by_folded_name(*rows);
      if (options.list) {
        std::vector<std::string> lines;
        lines.reserve(rows->size());
        for (OrgTableRow& row : *rows) lines.push_back(std::move(row.id));
        co_return done(write_lines(lines, look.fd, "Could not write group IDs"));
      }
      co_return done(print_groups(std::span<const OrgTableRow>(*rows), profile.striped, look));
    }
  }
  auto answer = services::client::read_graphql_answer(std::move(*body));
  if (!answer) co_return execute::fail(services::client::to_string(answer.error()));
  auto taken = services::client::take_graphql_data(client.has_token, std::move(*answer));
  if (!taken) co_return execute::fail(services::client::to_string(taken.error()));
  const Json& data = *taken;
  if (auto invalid = invalid_org_groups(data)) co_return execute::fail(std::move(*invalid));
  if (auto missing = missing_scope(data, options.org.value)) co_return execute::fail(std::move(*missing));
  auto rows = org_group_rows(data, remember_username(*client.username, data));
  if (!rows) co_return execute::fail(std::move(rows.error()));
  auto kept = services::filter::retain_matching(std::move(*rows), options.filters);
  if (!kept) co_return execute::fail(std::move(kept.error()));
  std::stable_sort(kept->begin(), kept->end(), by_folded_name);
  if (options.list) co_return done(write_ids(*kept, "id", look.fd, "Could not write group IDs"));
  co_return done(print_groups(*kept, profile.striped, look));
}

namespace {

// Serves both member listings; `of_group` chooses the query and whether `group` is set. An unset
// group means the members of the organisation record itself, a set one those of the group with
// that id, and the readers and checks take it in the same form.
ActionTask list_members(const argv::RawCliArgs& options, const services::config::Profile& profile,
                        const services::client::ApiClient& client, bool of_group) {
  const std::string query = of_group ? queries::list_org_group_members(short_query(options))
                                     : queries::list_org_members(short_query(options));
  Json variables = org_variables(options);
  auto body = co_await listing_answer_text(options, client, query, std::move(variables), "Could not list members");
  if (!body) co_return std::move(body.error());
  std::optional<std::string_view> group;
  if (of_group) group = options.group.value;
  // Members without filters are read from the text itself; their usernames alone with -l.
  if (options.filters.empty() && options.list) {
    std::string me;
    if (auto names = read_org_member_ids(*body, me, group)) {
      std::string().swap(*body);
      if (!me.empty()) client.username->set(me);
      co_return done(write_lines(*names, process_look(options.color).fd, "Could not write member usernames"));
    }
  } else if (options.filters.empty()) {
    std::string me;
    if (auto rows = read_org_members(*body, me, group)) {
      std::string().swap(*body);
      if (!me.empty()) client.username->set(me);
      co_return done(print_member_rows(options, profile.striped, *rows, process_look(options.color)));
    }
  }
  auto answer = services::client::read_graphql_answer(std::move(*body));
  if (!answer) co_return execute::fail(services::client::to_string(answer.error()));
  auto taken = services::client::take_graphql_data(client.has_token, std::move(*answer));
  if (!taken) co_return execute::fail(services::client::to_string(taken.error()));
  const Json& data = *taken;
  if (auto invalid = invalid_members(data, group)) co_return execute::fail(std::move(*invalid));
  if (auto missing = missing_scope(data, options.org.value, group)) co_return execute::fail(std::move(*missing));
  const std::string me = remember_username(*client.username, data);
  // The first group of the answer is the organisation; for a group's listing member_rows looks for
  // the group among that record's own `groups`.
  std::vector<Json> rows = member_rows(first_group(data), group, me);
  co_return done(print_members(options, profile.striped, std::move(rows), me, process_look(options.color)));
}

}  // namespace

ActionTask list_org_members(const argv::RawCliArgs& options, const services::config::Profile& profile,
                            const services::client::ApiClient& client) {
  co_return co_await list_members(options, profile, client, false);
}

ActionTask list_group_members(const argv::RawCliArgs& options, const services::config::Profile& profile,
                              const services::client::ApiClient& client) {
  co_return co_await list_members(options, profile, client, true);
}

// Works as list_orgs does, with rows made during the parse. The difference is in the merge: it
// needs the signed-in username as the default owner, which is read from the finished answer, so
// the four lists wait side by side until then.
ActionTask list_accessible_groups(const argv::RawCliArgs& options, const services::config::Profile& profile,
                                  const services::client::ApiClient& client) {
  const std::string query = accessible_groups_query(short_query(options));
  if (options.gql.is_bare()) {
    auto shown = co_await services::client::query_data(client, query, std::nullopt, true);
    if (!shown) co_return execute::fail(services::client::failure_text("Could not list groups", shown.error()));
    co_return 0;
  }
  // The filters read the rows as objects; without them the references and dates suffice,
  // and the identifiers alone the references as text.
  const bool ids_only = options.list && options.filters.empty();
  // How much of an entry a row keeps. No filters give Reference, filters of plain terms give
  // Scalars, and a filter that names a column gives Whole, as that column may be a list.
  const ReachableRow::Form form = options.filters.empty()         ? ReachableRow::Form::Reference
                                  : filters_name_columns(options) ? ReachableRow::Form::Whole
                                                                  : ReachableRow::Form::Scalars;
  std::array<std::vector<ReachableRow>, 4> by_role;
  ReachableIds ids;
  RoleListStream stream(
      true,
      [&](std::size_t r, const Json& entry) {
        if (ids_only) ids.add(r, entry);
        else reachable_entry_rows(by_role[r], entry, kRoles[r], form);
      },
      [&](std::size_t r) {
        by_role[r].clear();
        ids.drop(r);
      });
  auto answer = co_await services::client::post_graphql(client, query, std::nullopt, stream.hook());
  if (!answer) co_return execute::fail(services::client::failure_text("Could not list groups", answer.error()));
  auto data = services::client::take_graphql_data(client.has_token, std::move(*answer));
  if (!data) co_return execute::fail(services::client::to_string(data.error()));
  if (auto invalid = invalid_role_list_shapes(*data)) co_return execute::fail(std::move(*invalid));
  if (stream.invalid()) co_return execute::fail(*stream.invalid());
  const Json* me = member_of(*data, "me");
  // A view into `data`, empty when there is no `me`; `data` must stay alive and unmoved until the
  // lists have been merged.
  const std::string_view default_owner = me ? text_field(*me, "username") : std::string_view();
  const Look look = process_look(options.color);
  if (ids_only) {
    const IdLines lines = std::move(ids).lines(default_owner);
    co_return done(write_lines(lines, look.fd, "Could not write accessible group IDs"));
  }
  if (form == ReachableRow::Form::Reference) {
    std::vector<ReachableRow> rows = merge_reachable(by_role, default_owner);
    // Case is folded for ASCII letters alone, and references that fold alike keep the order that
    // merging gave.
    std::stable_sort(rows.begin(), rows.end(), [](const ReachableRow& a, const ReachableRow& b) {
      return platform::text::to_ascii_lower(a.reference) < platform::text::to_ascii_lower(b.reference);
    });
    co_return done(print_accessible_groups(std::span<const ReachableRow>(rows), profile.striped, look));
  }
  std::vector<Json> rows = merge_reachable_rows(by_role, default_owner);
  // Sorted before filtering, unlike the other listings: a filter keeps the order either way.
  std::stable_sort(rows.begin(), rows.end(), by_folded_name);
  auto kept = services::filter::retain_matching(std::move(rows), options.filters);
  if (!kept) co_return execute::fail(std::move(kept.error()));
  // The identifier here is the row's `name`, not an `id` as for organisations and their groups.
  if (options.list) co_return done(write_ids(*kept, "name", look.fd, "Could not write accessible group IDs"));
  co_return done(print_accessible_groups(*kept, profile.striped, look));
}

}  // namespace kavro::cli::groups
