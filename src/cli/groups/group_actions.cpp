// The resources shared into a group and the topics of a group.
#include <algorithm>
#include <array>

#include "cli/client/graphql.hpp"
#include "cli/filter.hpp"
#include "cli/groups/actions.hpp"
#include "cli/groups/answer_shape.hpp"
#include "cli/groups/answer_text.hpp"
#include "cli/groups/checks.hpp"
#include "cli/groups/group_resources.hpp"
#include "cli/groups/queries.hpp"
#include "cli/groups/reachable.hpp"
#include "cli/listing/field_index.hpp"
#include "cli/listing/query.hpp"
#include "cli/resource_catalog.hpp"

namespace kavro::cli::groups {

namespace {

constexpr std::array<std::size_t, 4> kDepths{3, 6, 9, 12};

}  // namespace

namespace {

// An entry of the answer's `groups` (or of the first one's): its members but the lists a
// reader took item by item, for the same judgement of its key and name.
bool keyed_entry(const Json& shell, std::string_view name, std::uint64_t number, std::string_view label) {
  return !listing::invalid_keyed_entry(shell, name, number, "id", label);
}

// The rows of the group's resources read item by item from the answer's text, each made
// and let go as it is read. Declined (nothing) where the full reading could judge or
// choose otherwise.
std::optional<std::vector<GroupResourceRow>> read_group_resources(std::string_view body, std::string_view plural,
                                                                  std::string_view wanted) {
  std::vector<GroupResourceRow> rows;
  bool chosen = false;
  auto read_inner = [&](answer_text::TextCursor& c, std::uint64_t number) {
    Json shell = Json::object();
    bool id_read = false, this_one = false;
    const bool read = answer_text::each_member(c, [&](std::string_view key, answer_text::TextCursor& g) {
      if (key == plural) {
        if (!id_read) return false;
        if (!this_one) return g.skip();
        if (g.peek() == 'n') return g.null();
        std::uint64_t n = 0;
        return answer_text::each_item(g, [&](answer_text::TextCursor& r) {
          Json resource;
          if (!answer_text::value(r, resource) || listing::invalid_listing_entry(resource, plural, ++n)) return false;
          rows.push_back(group_resource_compact(group_resource_row(resource)));
          return true;
        });
      }
      Json& member = shell[std::string(key)];
      if (!answer_text::value(g, member)) return false;
      if (key == "id") {
        id_read = true;
        this_one = !chosen && member.is_string() && member.get_ref<const std::string&>() == wanted;
        chosen = chosen || this_one;
      }
      return true;
    });
    return read && keyed_entry(shell, "groups", number, "name");
  };
  std::uint64_t outer = 0;
  const bool read = answer_text::each_data_member(body, [&](std::string_view key, answer_text::TextCursor& c) {
    if (key == "me") {
      Json me;
      return answer_text::value(c, me) && me.is_object();
    }
    if (key != "groups") return c.skip();
    return answer_text::each_item(c, [&](answer_text::TextCursor& o) {
      const std::uint64_t number = ++outer;
      if (number > 1) {
        Json entry;
        return answer_text::value(o, entry) && keyed_entry(entry, "groups", number, "");
      }
      Json shell = Json::object();
      const bool first = answer_text::each_member(o, [&](std::string_view k, answer_text::TextCursor& g) {
        if (k != "groups") return answer_text::value(g, shell[std::string(k)]);
        if (g.peek() == 'n') return g.null();
        std::uint64_t inner = 0;
        return answer_text::each_item(g, [&](answer_text::TextCursor& i) { return read_inner(i, ++inner); });
      });
      return first && keyed_entry(shell, "groups", number, "");
    });
  });
  if (!read) return std::nullopt;
  return rows;
}

}  // namespace

ActionTask list_group_resources(resource_catalog::Kind kind, const argv::RawCliArgs& options, const config::Profile& profile,
                                const client::ApiClient& client) {
  const std::string_view plural = resource_catalog::kind_row(kind).plural;
  const std::string query = queries::list_org_group_vis(plural, short_query(options));
  Json variables = Json::object();
  variables["orgId"] = options.org.value;
  if (options.gql.is_bare()) {
    auto shown = co_await client::query_data(client, query, std::move(variables), true);
    if (!shown) co_return execute::fail(client::to_string(shown.error()));
    co_return 0;
  }
  auto body = co_await client::post_graphql_text(client, query, std::move(variables));
  if (!body) co_return execute::fail(client::to_string(body.error()));
  // Filters read rows as objects: only a listing without them reads the text itself.
  std::optional<std::vector<GroupResourceRow>> rows;
  if (options.filters.empty()) rows = read_group_resources(*body, plural, options.group.value);
  if (!rows) {
    auto answer = client::read_graphql_answer(std::move(*body));
    if (!answer) co_return execute::fail(client::to_string(answer.error()));
    auto taken = client::take_graphql_data(client.has_token, std::move(*answer));
    if (!taken) co_return execute::fail(client::to_string(taken.error()));
    const Json& data = *taken;
    if (auto invalid = invalid_org_groups(data)) co_return execute::fail(std::move(*invalid));
    std::vector<Json> json_rows;
    const auto org_groups = items_of(member_of(data, "groups"));
    if (!org_groups.empty()) {
      for (const Json& group : items_of(member_of(org_groups.front(), "groups"))) {
        const Json* id = member_of(group, "id");
        if (!id || !id->is_string() || id->get_ref<const std::string&>() != options.group.value) continue;
        if (auto invalid = listing::invalid_listing_member(member_of(group, plural), plural)) {
          co_return execute::fail(std::move(*invalid));
        }
        for (const Json& resource : items_of(member_of(group, plural))) json_rows.push_back(group_resource_row(resource));
        break;
      }
    }
    auto kept = filter::retain_matching(std::move(json_rows), options.filters);
    if (!kept) co_return execute::fail(std::move(kept.error()));
    rows.emplace();
    rows->reserve(kept->size());
    for (const Json& row : *kept) rows->push_back(group_resource_compact(row));
  }
  sort_group_resources(*rows);

  const Look look = process_look(options.color);
  if (options.list) {
    std::vector<std::string> lines;
    lines.reserve(rows->size());
    for (const GroupResourceRow& row : *rows) lines.push_back(row.username + "/" + row.id);
    auto written = write_lines(lines, look.fd, "Could not write group resource IDs");
    if (!written) co_return execute::fail(std::move(written.error()));
    co_return 0;
  }
  auto written = print_cells(group_resource_cells(kind, *rows, look), group_resource_columns(kind, *rows, look), look,
                             profile.striped, "Could not write group resource list");
  if (!written) co_return execute::fail(std::move(written.error()));
  co_return 0;
}

namespace {

// The topics one answer gives, rendered: which group's they are follows the rule below.
struct ThreadAnswer {
  std::string me;
  std::string text;
  std::size_t topics = 0;
  bool missing = false;  // a comment reports replies the answer does not hold
};

// Of the answer's groups, an organisation's is the first; a user group is the one its owner
// (or else the signed-in user) owns, else, without a named owner, the first.
struct GroupChoice {
  bool org = false;
  std::string owner;
};

void add_topic(ThreadAnswer& out, Json topic, const output::Palette& palette) {
  for (const Json& comment : items_of(member_of(topic, "comments"))) out.missing = out.missing || has_unfetched_replies(comment);
  Json one = Json::array();
  one.push_back(std::move(topic));
  if (out.topics++ != 0) out.text += "\n\n";
  out.text += render_group_thread(one, out.me, palette);
}

// The answer read topic by topic, each rendered and let go as it is read: threads of
// thousands of topics are then never a tree many times their text. Declined (nothing)
// where the answer is not of the plain form the full reading below handles alike.
std::optional<ThreadAnswer> read_thread_text(std::string_view body, const GroupChoice& choice,
                                             const output::Palette& palette) {
  bool me_read = false, groups_read = false;
  ThreadAnswer first, owned;
  bool owned_found = false;
  std::size_t index = 0;
  auto read_group = [&](answer_text::TextCursor& c) {
    const bool is_first = index++ == 0;
    bool owner_read = false, topics_read = false;
    std::string owner;
    return answer_text::each_member(c, [&](std::string_view key, answer_text::TextCursor& g) {
      if (key == "owner") {
        if (topics_read) return false;
        Json value;
        if (!answer_text::value(g, value)) return false;
        owner_read = true;
        owner = value.is_string() ? value.get<std::string>() : std::string();
        return true;
      }
      if (key != "topics") return g.skip();
      topics_read = true;
      const std::string_view wanted = choice.owner.empty() ? std::string_view(first.me) : std::string_view(choice.owner);
      // Whether this group is the one owned is known only from its owner, read first.
      const bool owns = !choice.org && !owned_found && owner_read && !wanted.empty() && owner == wanted;
      if (!choice.org && !owned_found && !owner_read) return false;
      if (owns) owned_found = true;
      if (!is_first && !owns) return g.skip();
      ThreadAnswer topics;
      topics.me = first.me;
      if (!answer_text::each_item(g, [&](answer_text::TextCursor& t) {
            Json topic;
            if (!answer_text::value(t, topic)) return false;
            add_topic(topics, std::move(topic), palette);
            return true;
          })) {
        return false;
      }
      if (owns) owned = topics;
      if (is_first) first = std::move(topics);
      return true;
    }) && topics_read;
  };
  const bool read = answer_text::each_data_member(body, [&](std::string_view key, answer_text::TextCursor& c) {
    if (key == "me") {
      Json me;
      if (!answer_text::value(c, me) || !me.is_object()) return false;
      me_read = true;
      first.me = std::string(text_field(me, "username"));
      return true;
    }
    if (key != "groups") return c.skip();
    if (!me_read) return false;
    groups_read = true;
    return answer_text::each_item(c, read_group);
  });
  if (!read || !me_read || !groups_read) return std::nullopt;
  if (choice.org || owned_found) {
    ThreadAnswer& chosen = choice.org ? first : owned;
    chosen.me = first.me;
    return std::move(chosen);
  }
  if (!choice.owner.empty() || index == 0) {
    ThreadAnswer none;
    none.me = first.me;
    return none;
  }
  return first;
}

// The same from the answer as a tree; its faults refused as the listings refuse them.
std::expected<ThreadAnswer, std::string> thread_of(Json data, const GroupChoice& choice, const output::Palette& palette) {
  ThreadAnswer out;
  const Json* me_value = member_of(data, "me");
  out.me = std::string(me_value ? text_field(*me_value, "username") : "");
  if (auto invalid = listing::invalid_listing_shape(member_of(data, "groups"), "groups")) {
    return std::unexpected(std::move(*invalid));
  }
  const auto groups = items_of(member_of(data, "groups"));
  const Json* chosen = groups.empty() ? nullptr : &groups.front();
  if (!choice.org) {
    const std::string_view wanted = choice.owner.empty() ? std::string_view(out.me) : std::string_view(choice.owner);
    const auto own = std::find_if(groups.begin(), groups.end(),
                                  [&](const Json& g) { return !wanted.empty() && text_field(g, "owner") == wanted; });
    if (own != groups.end()) chosen = &*own;
    // Another user's group that the answer does not hold is not the first one it holds.
    else if (!choice.owner.empty()) chosen = nullptr;
  }
  const Json* listed = chosen ? member_of(*chosen, "topics") : nullptr;
  // A thread that is no list is a broken answer, not a group without topics.
  if (auto invalid = listing::invalid_listing_shape(listed, "topics")) return std::unexpected(std::move(*invalid));
  if (listed && listed->is_array()) {
    for (const Json& topic : *listed) add_topic(out, topic, palette);
  }
  return out;
}

}  // namespace

ActionTask show_group_comments(const argv::RawCliArgs& options, std::string owner, const client::ApiClient& client) {
  const auto org = options.org.text();
  const output::Palette palette = output::palette(options.color);
  const GroupChoice choice{org.has_value(), owner};
  ThreadAnswer thread;
  for (std::size_t i = 0; i < kDepths.size(); ++i) {
    const std::string query = queries::get_group_topics(kDepths[i]);
    Json variables = Json::object();
    variables["name"] = options.group.value;
    variables["type"] = org ? "org_group" : "user_group";
    variables["parent_group"] = org ? Json(std::string(*org)) : Json();
    auto body = co_await client::post_graphql_text(client, query, std::move(variables));
    if (!body) co_return execute::fail(client::to_string(body.error()));
    if (auto read = read_thread_text(*body, choice, palette)) {
      thread = std::move(*read);
    } else {
      auto answer = client::read_graphql_answer(std::move(*body));
      if (!answer) co_return execute::fail(client::to_string(answer.error()));
      auto data = client::take_graphql_data(client.has_token, std::move(*answer));
      if (!data) co_return execute::fail(client::to_string(data.error()));
      auto read_tree = thread_of(std::move(*data), choice, palette);
      if (!read_tree) co_return execute::fail(std::move(read_tree.error()));
      thread = std::move(*read_tree);
    }
    if (!thread.missing) break;
  }
  std::string text = thread.topics == 0 ? render_group_thread(Json::array(), thread.me, palette) : std::move(thread.text);
  text += '\n';
  execute::print_out(text);
  co_return 0;
}

}  // namespace kavro::cli::groups
