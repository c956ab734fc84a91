// The user listing (a bare -u).
#include <algorithm>

#include "cli/client/graphql.hpp"
#include "cli/completion/seeding.hpp"
#include "cli/filter.hpp"
#include "cli/groups/actions.hpp"
#include "cli/groups/checks.hpp"
#include "cli/groups/members.hpp"
#include "cli/groups/queries.hpp"
#include "cli/groups/reachable.hpp"
#include "cli/listing.hpp"
#include "cli/listing/completion_seed.hpp"
#include "cli/listing/text.hpp"
#include "cli/listing/user_rows.hpp"

namespace kavro::cli::groups {

namespace {

bool is_true(const Json* object, std::string_view key) {
  if (!object) return false;
  const Json* value = member_of(*object, key);
  return value && value->is_boolean() && value->get<bool>();
}

Json user_row(const Json& user) {
  Json row = Json::object();
  for (const char* key : {"username", "name", "type", "bio"}) row[key] = text_field(user, key);
  row["public"] = is_true(&user, "public");
  const Json* relationship = member_of(user, "relationship");
  for (const char* key : {"connected", "follower", "following", "ignoring"}) row[key] = is_true(relationship, key);
  for (const char* key : {"orgs", "groups"}) row[key] = relationship ? listing::member_count(*relationship, key) : 0;
  const Json* social = member_of(user, "social");
  row["social_connections"] = social ? listing::member_count(*social, "connections") : 0;
  row["social_followers"] = social ? listing::member_count(*social, "followers") : 0;
  row["social_following"] = social ? listing::member_count(*social, "following") : 0;
  for (const char* kind : {"plots", "grids", "mails", "docs", "repos", "jobs"}) {
    const Json* list = member_of(user, kind);
    row[kind] = list && list->is_array() ? list->size() : 0;
  }
  return row;
}

// The users of the answer as received (not the filtered rows) become the "users"
// completion candidates.
void store_user_candidates(const std::optional<listing::CompletionCacheSlot>& slot, const Json& users) {
  if (!slot) return;
  completion::cache::store_user_candidates(completion::cache::PendingWrite{slot->file, slot->generation}, users);
}

}  // namespace

ActionTask list_users(const argv::RawCliArgs& options, const config::Profile& profile,
                      const client::ApiClient& client) {
  // Read before the request, so that a change made meanwhile leaves the stored list stale.
  const auto slot = listing::completion_cache_slot("users", listing::scope_options(options), profile);

  const std::string query = queries::list_users(short_query(options));
  auto answer = co_await client::query_data(client, query, std::nullopt, options.gql.is_bare());
  if (!answer) co_return execute::fail(client::to_string(answer.error()));
  if (!*answer) co_return 0;
  const Json& data = **answer;
  const Json* me_value = member_of(data, "me");
  const std::string me(me_value ? text_field(*me_value, "username") : "");
  const Json* users = member_of(data, "users");

  std::vector<Json> rows;
  if (users && users->is_array()) {
    rows.reserve(users->size());
    for (const Json& user : *users) rows.push_back(user_row(user));
  }
  auto kept = filter::retain_matching(std::move(rows), options.filters);
  if (!kept) co_return execute::fail(std::move(kept.error()));
  remember_username(*client.username, data);
  std::stable_sort(kept->begin(), kept->end(), [&](const Json& a, const Json& b) { return by_user_order(a, b, me); });

  const Look look = process_look(options.color);
  std::expected<void, std::string> written;
  if (options.list) {
    written = write_ids(*kept, "username", look.fd, "Could not write usernames");
  } else {
    const listing::UserCountWidths widths = user_count_widths(*kept);
    Table table;
    table.rows = listing::user_rows(*kept, me, look.palette, widths);
    output::TableColumn marker = column("   ", "marker");
    marker.blank_rule = true;
    marker.no_gap = true;
    table.columns.push_back(std::move(marker));
    table.columns.push_back(column("Username", "username", look.palette.cyan));
    table.columns.push_back(column("Name", "name"));
    table.columns.push_back(column("P", "public"));
    table.columns.push_back(column("Relation", "relation"));
    table.columns.push_back(column("Groups", "groups"));
    table.columns.push_back(column("Social", "social"));
    table.columns.push_back(column(listing::group_content_counts(widths), "content"));
    table.columns.push_back(column("Biography", "bio", {}, 2));
    written = print(table, look, profile.striped, "Could not write user list");
  }
  if (!written) co_return execute::fail(std::move(written.error()));
  store_user_candidates(slot, users ? *users : Json::array());
  co_return 0;
}

}  // namespace kavro::cli::groups
