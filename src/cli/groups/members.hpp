#pragma once
// Member rows of an organisation or of one of its groups, the member table, and the
// orders every listing of the group commands is shown in.
#include <array>
#include <cstdint>
#include <expected>
#include <deque>
#include <map>
#include <unordered_map>
#include <set>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "cli/argv.hpp"
#include "cli/groups/table.hpp"
#include "cli/listing/counted_kinds.hpp"

namespace kavro::cli::groups {

// "founder" 0, "admin" 1, "superuser" 2, anything else 3.
int role_rank(const Json& row);

// Listing orders: whether `a` goes before `b`. Folded texts compare with ASCII capitals
// as small letters; a missing text is empty. For stable sorts.
bool by_role_then_name(const Json& a, const Json& b);
bool by_folded_name(const Json& a, const Json& b);
bool by_name(const Json& a, const Json& b);
bool by_member_order(const Json& a, const Json& b, std::string_view me);
bool by_user_order(const Json& a, const Json& b, std::string_view me);

// One row per member of the record (the organisation, or its group `group` when given),
// the first role found winning, invited users after members as "admin?", "superuser?",
// "member?"; each with the resources it authored in the record's groups counted per kind.
// In byte order of username.
std::vector<Json> member_rows(const Json& record, std::optional<std::string_view> group, std::string_view me);

// What the member table shows of a member row: a long listing holds these.
struct MemberRow {
  std::string username, name, type, role;
  bool me = false;  // the signed-in user
  bool is_public = false, connected = false, follower = false, following = false, ignoring = false;
  listing::KindCounts counts{};  // authored resources of each counted kind, in column order
  friend bool operator==(const MemberRow&, const MemberRow&) = default;
};
MemberRow member_compact(const Json& row, std::string_view me);
bool by_member_order(const MemberRow& a, const MemberRow& b);
// Sorts in that order, rows alike in it by the byte order of their usernames: rows of
// distinct usernames come out as a stable sort of them in byte order would give.
void sort_members(std::deque<MemberRow>& rows);

// member_rows as compact rows, fed piece by piece as an answer is read: the role lists in
// the order member_rows takes them, then the groups whose resources are counted.
class MemberCollector {
 public:
  explicit MemberCollector(std::string me) : me_(std::move(me)) {}
  void take(const Json& user, std::string_view role);
  void take_all(std::span<const Json> users, std::string_view role);
  void take_invited(const Json& record);
  void scan(const Json& group);
  // One resource of the counted kind of column `kind` (listing::kCountedFields), of the group
  // scanned: scan, a resource at a time.
  void scan_resource(std::size_t kind, const Json& resource);
  // In the listing's order (sort_members). A deque, as the rows were taken: a hundred
  // thousand rows are never copied into a second block.
  std::deque<MemberRow> finish();

 private:
  std::string me_;
  // In the order taken; a deque, so that a hundred thousand rows never move to grow.
  std::deque<MemberRow> rows_;
  // username (a view of the row's own) -> its row. Open addressing: a hundred thousand
  // members are a hundred thousand nodes to allocate in a node-based map.
  boost::unordered_flat_map<std::string_view, std::size_t, std::hash<std::string_view>> index_;
  std::vector<std::array<std::set<std::string>, listing::kCountedKindCount>> authored_;  // per row, when any
  std::vector<std::size_t> authored_of_;  // row -> authored_ + 1, or 0
};

// The usernames alone (-l without filters), fed as MemberCollector is: each member's name
// as text with what orders it (role, connection), in the listing's order at the end.
class MemberIds {
 public:
  explicit MemberIds(std::string me) : me_(std::move(me)) {}
  void take(const Json& user, std::string_view role);
  void take_invited(const Json& record);
  // What a member authored is not shown by name.
  void scan(const Json&) {}
  void scan_resource(std::size_t, const Json&) {}
  IdLines finish() &&;

 private:
  std::string me_;
  IdLines names_;
  std::vector<std::uint8_t> order_keys_;  // per name added: the role's rank, and 4 when connected
};

Table member_table(std::span<const Json> rows, std::string_view me, const Look& look);
std::expected<void, std::string> print_member_rows(const argv::RawCliArgs& options, bool striped,
                                                   const std::deque<MemberRow>& rows, const Look& look);

// Filters, orders and prints the member rows (usernames with -l).
std::expected<void, std::string> print_members(const argv::RawCliArgs& options, bool striped, std::vector<Json> rows,
                                               std::string_view me, const Look& look);

}  // namespace kavro::cli::groups
