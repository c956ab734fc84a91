#pragma once
// Rows of the user tables of the group and organisation commands: account marker, names,
// public flag, relations, aligned counts and biography.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/listing/counted_kinds.hpp"
#include "cli/listing/order.hpp"
#include "cli/output.hpp"

namespace kavro::cli::listing {

// What the user table shows of one user, kept instead of the user's record: a listing of
// 100,000 users holds these rather than the answer's tree (whose lists of resources are
// most of it) or a JSON row per user.
struct UserRecord {
  std::string username;
  std::string name;
  std::string type;
  std::string bio;
  bool is_public = false;
  bool connected = false;
  bool follower = false;
  bool following = false;
  bool ignoring = false;
  std::uint64_t orgs = 0;
  std::uint64_t groups = 0;
  std::uint64_t social_connections = 0;
  std::uint64_t social_followers = 0;
  std::uint64_t social_following = 0;
  KindCounts content{};  // the size of each counted kind's list, in column order
};

// A user as the service answers it ("relationship", "social" and the resource lists).
UserRecord user_record(const Json& user);
// A user row as the filters read it ("username", "name", "type", "bio", "public", the four
// relations, "orgs", "groups", the three "social_…" counts and the counted kinds' counts).
UserRecord user_record_of_row(const Json& row);
Json user_filter_row(const UserRecord& record);

// The order of the user table (see cmp_user_keys), as indices into `records`.
std::vector<std::size_t> user_order(std::span<const UserRecord> records, std::string_view me);
UserCountWidths user_record_widths(std::span<const UserRecord> records);

// The keys of a user row: "marker", "username", "name", "public", "relation", "groups",
// "social", "content", "bio". The marker shows ">" for the row of `me` (never for an
// empty name).
std::vector<std::string_view> user_row_keys();
// The cells of the records, shown in `order`.
output::TableCells user_table_cells(std::span<const UserRecord> records, std::vector<std::size_t> order,
                                    std::string_view me, const output::Palette& palette,
                                    const UserCountWidths& widths);

// One row per user row (see user_record_of_row), in the given order.
std::vector<output::TableRow> user_rows(const std::vector<Json>& users, std::string_view me,
                                        const output::Palette& palette, const UserCountWidths& widths);

}  // namespace kavro::cli::listing
