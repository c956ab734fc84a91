#pragma once
// The table of the resources shared into a group, and the topics of a group: whether an
// answer left replies out, and the text the threads are shown as.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "cli/groups/table.hpp"
#include "cli/listing/order.hpp"
#include "cli/resource_catalog/kind.hpp"

namespace kavro::cli::groups {

// What the table shows of a row of group_resource_row: a long listing holds these, not
// the rows as JSON objects.
struct GroupResourceRow {
  std::string username, id, type, name, updated, uri, summary, last_run_time;
  bool fav = false;   // its "fav" holds "*"
  bool like = false;  // and "+"
  // Shared publicly, with collaborators, with a user group, with an organisation (the
  // first letter of each "shared" text: "p", "c", "@", "+").
  std::array<bool, 4> shared{};
  friend bool operator==(const GroupResourceRow&, const GroupResourceRow&) = default;
};
GroupResourceRow group_resource_compact(const Json& row);

// Rows of group_resource_row, in the order to show them.
Table group_resource_table(resource_catalog::Kind kind, std::span<const Json> rows, const Look& look);
// The same table from compact rows, as cells in one buffer, and its columns.
output::TableCells group_resource_cells(resource_catalog::Kind kind, std::span<const GroupResourceRow> rows,
                                        const Look& look);
std::vector<output::TableColumn> group_resource_columns(resource_catalog::Kind kind,
                                                        std::span<const GroupResourceRow> rows, const Look& look);

// A row's place in the group-resource order below, from its marks and its "updated".
listing::FavUpdatedKey group_resource_order_key(bool fav, bool like, std::string_view updated);

// The group-resource order: favourites, then liked ones, then the rest; newest first
// within each (unreadable times last). Stable.
void sort_group_resources(std::vector<Json>& rows);
void sort_group_resources(std::vector<GroupResourceRow>& rows);

// Whether a comment reports replies that the answer does not hold, here or below.
bool has_unfetched_replies(const Json& comment);

// The group's topics and their comment threads as text for the terminal, through the
// thread renderer of the resource comments.
std::string render_group_thread(const Json& topics, std::string_view me, const output::Palette& palette);

}  // namespace kavro::cli::groups
