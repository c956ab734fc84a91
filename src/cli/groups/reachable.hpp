#pragma once
// The groups the signed-in user can reach (a bare -G): the query, its rows named by
// group reference ("+org", "+org~group", "@owner~group") and their table; the row of a
// resource shared into a group; the widths of the user table's counts.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/groups/table.hpp"
#include "cli/listing/order.hpp"

namespace kavro::cli::groups {

std::string accessible_groups_query(bool short_form);

// Inserts the row for `reference` unless one is there already (the first role wins).
void add_accessible_group(std::map<std::string, Json>& rows, const std::string& reference, std::string_view kind,
                          std::string_view role, const Json& group);

// The row of one group: the group (its scalar members alone with `scalars_only`) named by
// its reference, with its kind, the role and its "created" as "created_on".
Json accessible_group_row(const std::string& reference, std::string_view kind, std::string_view role,
                          const Json& group, bool scalars_only);
// An object's members that are neither lists nor objects.
Json scalar_members(const Json& object);

// The rows one entry of a role list gives, in the order met. A user group without owner is
// the signed-in user's, whose name may come later: its row waits with `pending_id`.
// The table needs only the reference and "created": a listing without filters keeps those
// alone (`Form::Reference`, `row` stays null), so that 30,000 groups are not 30,000 JSON
// objects.
struct ReachableRow {
  enum class Form : std::uint8_t { Reference, Scalars, Whole };
  std::string reference;
  std::string pending_id;
  std::string created;  // the group's "created" when it is a text
  Json row;
};
void reachable_entry_rows(std::vector<ReachableRow>& out, const Json& entry, std::string_view role,
                          ReachableRow::Form form);

// The identifiers alone (-l without filters): each role's references as text, those of
// user groups without owner waiting for the signed-in user's name. The listing's lines are
// merge_reachable's references, in the table's order.
class ReachableIds {
 public:
  void add(std::size_t role, const Json& entry);
  void drop(std::size_t role);
  IdLines lines(std::string_view default_owner) &&;

 private:
  struct Role {
    IdLines references;
    std::vector<bool> pending;  // the reference is a user group's id alone
  };
  std::array<Role, 4> by_role_;
};

// The rows of the four roles (in role order), the first row of a reference kept, in byte
// order of their reference; pending rows are named by `default_owner`, or left out without it.
std::vector<ReachableRow> merge_reachable(std::span<std::vector<ReachableRow>> by_role, std::string_view default_owner);
std::vector<Json> merge_reachable_rows(std::span<std::vector<ReachableRow>> by_role, std::string_view default_owner);

// The rows of the answer's data, in byte order of their reference.
std::vector<Json> accessible_group_rows(const Json& data);

Table accessible_group_table(std::span<const Json> rows, const Look& look);
std::expected<void, std::string> print_accessible_groups(std::span<const Json> rows, bool striped, const Look& look);
// The same table from rows kept as references: its cells, in one buffer, and its columns.
output::TableCells accessible_group_table_cells(std::span<const ReachableRow> rows);
std::vector<output::TableColumn> accessible_group_columns(const Look& look);
std::expected<void, std::string> print_accessible_groups(std::span<const ReachableRow> rows, bool striped,
                                                         const Look& look);

// username, id, name, type, summary, updated, last_run_time, uri, shared, fav.
Json group_resource_row(const Json& resource);

listing::UserCountWidths user_count_widths(std::span<const Json> rows);

}  // namespace kavro::cli::groups
