// The resources shared into a group and the topics of a group.
#include <algorithm>
#include <array>

#include "cli/client/graphql.hpp"
#include "cli/filter.hpp"
#include "cli/groups/actions.hpp"
#include "cli/groups/answer_shape.hpp"
#include "cli/groups/checks.hpp"
#include "cli/groups/group_resources.hpp"
#include "cli/groups/queries.hpp"
#include "cli/groups/reachable.hpp"
#include "cli/listing/query.hpp"
#include "cli/resource_catalog.hpp"

namespace kavro::cli::groups {

namespace {

constexpr std::array<std::size_t, 4> kDepths{3, 6, 9, 12};

}  // namespace

ActionTask list_group_resources(resource_catalog::Kind kind, const argv::RawCliArgs& options, const config::Profile& profile,
                                const client::ApiClient& client) {
  const std::string_view plural = resource_catalog::kind_row(kind).plural;
  const std::string query = queries::list_org_group_vis(plural, short_query(options));
  Json variables = Json::object();
  variables["orgId"] = options.org.value;
  auto answer = co_await client::query_data(client, query, std::move(variables), options.gql.is_bare());
  if (!answer) co_return execute::fail(client::to_string(answer.error()));
  if (!*answer) co_return 0;
  const Json& data = **answer;
  if (auto invalid = invalid_org_groups(data)) co_return execute::fail(std::move(*invalid));

  std::vector<Json> rows;
  const auto org_groups = items_of(member_of(data, "groups"));
  if (!org_groups.empty()) {
    for (const Json& group : items_of(member_of(org_groups.front(), "groups"))) {
      const Json* id = member_of(group, "id");
      if (!id || !id->is_string() || id->get_ref<const std::string&>() != options.group.value) continue;
      if (auto invalid = listing::invalid_listing_member(member_of(group, plural), plural)) {
        co_return execute::fail(std::move(*invalid));
      }
      for (const Json& resource : items_of(member_of(group, plural))) rows.push_back(group_resource_row(resource));
      break;
    }
  }
  auto kept = filter::retain_matching(std::move(rows), options.filters);
  if (!kept) co_return execute::fail(std::move(kept.error()));
  sort_group_resources(*kept);

  const Look look = process_look(options.color);
  if (options.list) {
    std::vector<std::string> lines;
    lines.reserve(kept->size());
    for (const Json& row : *kept) {
      lines.push_back(std::string(text_field(row, "username")) + "/" + std::string(text_field(row, "id")));
    }
    auto written = write_lines(lines, look.fd, "Could not write group resource IDs");
    if (!written) co_return execute::fail(std::move(written.error()));
    co_return 0;
  }
  auto written = print(group_resource_table(kind, *kept, look), look, profile.striped,
                       "Could not write group resource list");
  if (!written) co_return execute::fail(std::move(written.error()));
  co_return 0;
}

ActionTask show_group_comments(const argv::RawCliArgs& options, std::string owner, const client::ApiClient& client) {
  const auto org = options.org.text();
  Json topics = Json::array();
  std::string me;
  for (std::size_t i = 0; i < kDepths.size(); ++i) {
    const std::string query = queries::get_group_topics(kDepths[i]);
    Json variables = Json::object();
    variables["name"] = options.group.value;
    variables["type"] = org ? "org_group" : "user_group";
    variables["parent_group"] = org ? Json(std::string(*org)) : Json();
    auto answer = co_await client::query_data(client, query, std::move(variables), false);
    if (!answer) co_return execute::fail(client::to_string(answer.error()));
    const Json data = answer->value_or(Json::object());
    const Json* me_value = member_of(data, "me");
    me = std::string(me_value ? text_field(*me_value, "username") : "");

    if (auto invalid = listing::invalid_listing_shape(member_of(data, "groups"), "groups")) {
      co_return execute::fail(std::move(*invalid));
    }
    const auto groups = items_of(member_of(data, "groups"));
    const Json* chosen = groups.empty() ? nullptr : &groups.front();
    if (!org) {
      const std::string_view wanted = owner.empty() ? std::string_view(me) : std::string_view(owner);
      const auto own = std::find_if(groups.begin(), groups.end(),
                                    [&](const Json& g) { return !wanted.empty() && text_field(g, "owner") == wanted; });
      if (own != groups.end()) chosen = &*own;
      // Another user's group that the answer does not hold is not the first one it holds.
      else if (!owner.empty()) chosen = nullptr;
    }
    const Json* listed = chosen ? member_of(*chosen, "topics") : nullptr;
    // A thread that is no list is a broken answer, not a group without topics.
    if (auto invalid = listing::invalid_listing_shape(listed, "topics")) co_return execute::fail(std::move(*invalid));
    topics = listed && listed->is_array() ? *listed : Json::array();

    bool missing = false;
    for (const Json& topic : topics) {
      for (const Json& comment : items_of(member_of(topic, "comments"))) missing = missing || has_unfetched_replies(comment);
    }
    if (!missing) break;
  }
  const output::Palette palette = output::palette(options.color);
  std::string text = render_group_thread(topics, me, palette);
  text += '\n';
  execute::print_out(text);
  co_return 0;
}

}  // namespace kavro::cli::groups
