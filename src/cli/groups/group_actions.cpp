// The resources shared into a group and the topics of a group.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "services/client/graphql.hpp"
#include "services/filter.hpp"
#include "cli/groups/actions.hpp"
#include "cli/groups/answer_shape.hpp"
#include "cli/groups/answer_rows.hpp"
#include "cli/groups/checks.hpp"
#include "cli/groups/group_resources.hpp"
#include "cli/groups/queries.hpp"
#include "cli/groups/reachable.hpp"
#include "cli/listing/field_index.hpp"
#include "cli/listing/query.hpp"
#include "services/resource_catalog.hpp"
#include "platform/text/terminal_safe.hpp"

namespace kavro::cli::groups {

namespace {

// The depths show_group_comments asks for in turn, going deeper only while the thread read is
// still marked as missing something.
constexpr std::array<std::size_t, 4> kDepths{3, 6, 9, 12};

// A group whose topics were asked for and that the answer does not hold.
std::string missing_group_text(std::string_view group, std::optional<std::string_view> org, std::string_view owner) {
  namespace text = platform::text;
  const std::string name = text::terminal_safe(group, text::LineFeeds::Drop);
  // The organisation is looked at first, so an owner given along with it does not appear in the
  // text.
  if (org) {
    return fmt::format("Group '{}' not found in organisation '{}'", name, text::terminal_safe(*org, text::LineFeeds::Drop));
  }
  if (!owner.empty()) {
    return fmt::format("Group '{}' of user '{}' not found", name, text::terminal_safe(owner, text::LineFeeds::Drop));
  }
  return fmt::format("Group '{}' not found", name);
}

}  // namespace

// The answer is read in the cheapest form that will do: bare ID lines, then compact rows, then a
// full JSON tree. A reader that yields nothing is no failure yet, as control falls through to the
// next; the tree path is the one that reports what is wrong with the answer.
ActionTask list_group_resources(services::resource_catalog::Kind kind, const argv::RawCliArgs& options, const services::config::Profile& profile,
                                const services::client::ApiClient& client) {
  const std::string_view plural = services::resource_catalog::kind_row(kind).plural;
  const std::string query = queries::list_org_group_vis(plural, short_query(options));
  Json variables = Json::object();
  variables["orgId"] = options.org.value;
  const std::string what = fmt::format("Could not list {}", plural);
  auto body = co_await listing_answer_text(options, client, query, std::move(variables), what);
  // This error already has the form of the command's result, so it is not wrapped in execute::fail
  // as the others are.
  if (!body) co_return std::move(body.error());
  // Filters read rows as objects: only a listing without them reads the text itself, and
  // with -l keeps each line alone.
  if (options.filters.empty() && options.list) {
    if (auto lines = read_group_resource_ids(*body, plural, options.group.value)) {
      // Swapping with an empty temporary gives up the buffer, where clear() would keep its
      // capacity, so the answer is not held while the lines are written.
      std::string().swap(*body);
      auto written = write_lines(*lines, process_look(options.color).fd, "Could not write group resource IDs");
      if (!written) co_return execute::fail(std::move(written.error()));
      co_return 0;
    }
  }
  std::optional<GroupResourceRows> rows;
  if (options.filters.empty()) rows = read_group_resources(*body, plural, options.group.value);
  if (rows) {
    std::string().swap(*body);
  } else {
    auto answer = services::client::read_graphql_answer(std::move(*body));
    if (!answer) co_return execute::fail(services::client::to_string(answer.error()));
    auto taken = services::client::take_graphql_data(client.has_token, std::move(*answer));
    if (!taken) co_return execute::fail(services::client::to_string(taken.error()));
    auto json_rows = group_resource_rows(*taken, plural, options.group.value);
    if (!json_rows) co_return execute::fail(std::move(json_rows.error()));
    // Checked before the filters run, so this failure is reported even when the filters would have
    // left no rows.
    if (auto missing = missing_scope(*taken, options.org.value, options.group.value)) {
      co_return execute::fail(std::move(*missing));
    }
    auto kept = services::filter::retain_matching(std::move(*json_rows), options.filters);
    if (!kept) co_return execute::fail(std::move(kept.error()));
    rows.emplace();
    // Each row's texts are copied into the buffer of `rows`, so the JSON rows can go at the end of
    // this block and both paths continue alike.
    for (const Json& row : *kept) rows->add(group_resource_compact(row));
  }
  // Holds row indices in display order; the rows themselves stay where they are.
  const std::vector<std::size_t> order = rows->order();

  const Look look = process_look(options.color);
  if (options.list) {
    std::vector<std::string> lines;
    lines.reserve(rows->size());
    for (const std::size_t i : order) {
      // Builds "username/id", such as "ann/42".
      std::string& line = lines.emplace_back(rows->text(i, GroupResourceRows::Username));
      line += '/';
      line += rows->text(i, GroupResourceRows::Id);
    }
    auto written = write_lines(lines, look.fd, "Could not write group resource IDs");
    if (!written) co_return execute::fail(std::move(written.error()));
    co_return 0;
  }
  std::vector<output::TableColumn> columns = group_resource_columns(kind, *rows, look);
  const output::TableCells cells = group_resource_cells(kind, *rows, order, look);
  // The columns depend on the rows too (see mark_slots), so the rows can be dropped only after
  // both columns and cells are built.
  rows.reset();
  auto written = print_cells(cells, std::move(columns), look, profile.striped, "Could not write group resource list");
  if (!written) co_return execute::fail(std::move(written.error()));
  co_return 0;
}

ActionTask show_group_comments(const argv::RawCliArgs& options, std::string owner, const services::client::ApiClient& client) {
  const auto org = options.org.text();
  const output::Palette palette = output::palette(options.color);
  const GroupChoice choice{org.has_value(), owner};
  ThreadAnswer thread;
  // Every round sends the whole query again and replaces the thread of the round before; nothing
  // is merged. A failed request ends the command even if a shallower thread was already read.
  // After the last depth the thread is shown as it is, even if still marked missing.
  for (std::size_t i = 0; i < kDepths.size(); ++i) {
    const std::string query = queries::get_group_topics(kDepths[i]);
    Json variables = Json::object();
    variables["name"] = options.group.value;
    variables["type"] = org ? "org_group" : "user_group";
    // Without an organisation the parent is sent as JSON null, which is what a default Json holds.
    variables["parent_group"] = org ? Json(std::string(*org)) : Json();
    auto body = co_await services::client::post_graphql_text(client, query, std::move(variables));
    if (!body) co_return execute::fail(services::client::failure_text("Could not list comments", body.error()));
    // When the text reader declines the answer, the tree path below reads the same body and gives
    // either a thread or the error to show.
    if (auto read = read_thread_text(*body, choice, palette)) {
      std::string().swap(*body);
      thread = std::move(*read);
    } else {
      auto answer = services::client::read_graphql_answer(std::move(*body));
      if (!answer) co_return execute::fail(services::client::to_string(answer.error()));
      auto data = services::client::take_graphql_data(client.has_token, std::move(*answer));
      if (!data) co_return execute::fail(services::client::to_string(data.error()));
      auto read_tree = thread_of(std::move(*data), choice, palette);
      if (!read_tree) co_return execute::fail(std::move(read_tree.error()));
      thread = std::move(*read_tree);
    }
    if (!thread.missing) break;
  }
  if (!thread.found) co_return execute::fail(missing_group_text(options.group.value, org, owner));
  // With no topics the text is rendered from an empty array, and thread.text is left unused.
  std::string text = thread.topics == 0 ? render_group_thread(Json::array(), thread.me, palette) : std::move(thread.text);
  text += '\n';
  execute::print_out(text);
  co_return 0;
}

}  // namespace kavro::cli::groups
