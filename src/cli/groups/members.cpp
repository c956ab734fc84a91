/*
 * Gathers the members of an organisation or a group into one row a username, with role,
 * relationship and counts of authored resources, then sorts and prints them. member_rows makes
 * JSON rows, which print_members filters and turns into MemberRow; MemberCollector fills MemberRow
 * straight away, and MemberIds keeps names and sort keys alone. The first two meet in
 * sort_members, whose order print_member_rows expects. On each path the role lists have to be
 * taken strongest first, since the first role to name a user stays. Resources must be counted
 * after the users, because one by an unknown author is passed over.
 */
#include "cli/groups/members.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "cli/groups/checks.hpp"
#include "cli/groups/org_tables.hpp"
#include "cli/listing/cell_text.hpp"
#include "cli/listing/order.hpp"
#include "cli/listing/text.hpp"
#include "platform/text/ascii.hpp"
#include "services/filter.hpp"

namespace kavro::cli::groups {

namespace {

std::string folded(const Json& row, std::string_view key) {
  return platform::text::to_ascii_lower(text_field(row, key));
}

// Compares exact bytes, case included. A row without a string username is no match even if `me` is
// empty.
bool is_me(const Json& row, std::string_view me) {
  if (!row.is_object()) return false;
  const auto it = row.find("username");
  return it != row.end() && it->is_string() && it->get_ref<const std::string&>() == me;
}

}  // namespace

// Invited roles such as "admin?" match none of the three names and so rank 3, next to plain
// members.
int role_rank(const Json& row) {
  const std::string_view role = text_field(row, "role");
  if (role == "founder") return 0;
  if (role == "admin") return 1;
  if (role == "superuser") return 2;
  return 3;
}

bool by_role_then_name(const Json& a, const Json& b) {
  const int ra = role_rank(a), rb = role_rank(b);
  if (ra != rb) return ra < rb;
  return folded(a, "name") < folded(b, "name");
}

bool by_folded_name(const Json& a, const Json& b) { return folded(a, "name") < folded(b, "name"); }

bool by_name(const Json& a, const Json& b) { return text_field(a, "name") < text_field(b, "name"); }

// Each test decides if the two rows differ in it, otherwise the next one does: oneself, role rank,
// connected, folded username. A connected member thus goes after an admin who is not connected.
bool by_member_order(const Json& a, const Json& b, std::string_view me) {
  const bool ma = is_me(a, me), mb = is_me(b, me);
  if (ma != mb) return ma;
  const int ra = role_rank(a), rb = role_rank(b);
  if (ra != rb) return ra < rb;
  const bool ca = flag(a, "connected"), cb = flag(b, "connected");
  if (ca != cb) return ca;
  return folded(a, "username") < folded(b, "username");
}

bool by_user_order(const Json& a, const Json& b, std::string_view me) { return listing::cmp_users(a, b, me); }

// Without `group` the members are those of the record itself; with it, those of the inner group of
// that id, and an id not found gives no rows. Users are collected first, then resources are
// credited to them, then the counts are written into the rows.
std::vector<Json> member_rows(const Json& record, std::optional<std::string_view> group, std::string_view me) {
  const Json* source = &record;
  if (group) {
    source = nullptr;
    for (const Json& g : items_of(member_of(record, "groups"))) {
      // The order of the tests matters: operator[] on a const object needs the key to exist, and
      // get_ref needs a string.
      if (g.is_object() && g.contains("id") && g["id"].is_string() && g["id"].get_ref<const std::string&>() == *group) {
        source = &g;
        break;
      }
    }
    if (!source) return {};
  }

  // Keyed by username, which also gives the byte order of the result.
  std::map<std::string, Json> rows;
  auto take = [&](std::span<const Json> users, std::string_view role) {
    for (const Json& user : users) {
      const std::string_view name = text_field(user, "username");
      // The first role wins: a founder also listed among the members is not taken again. Users
      // without a name cannot be keyed and are left out.
      if (!user.is_object() || name.empty() || rows.contains(std::string(name))) continue;
      Json row = user;
      row["role"] = role;
      row["is_me"] = name == me;
      // The flags are lifted from `relationship` to the row itself, where filters and
      // member_compact read them; without a relationship they are false.
      const Json* relationship = member_of(user, "relationship");
      for (const char* key : {"connected", "follower", "following", "ignoring"}) {
        row[key] = relationship ? flag(*relationship, key) : false;
      }
      for (std::string_view kind : listing::kCountedFields) row[std::string(kind)] = 0;
      rows.emplace(std::string(name), std::move(row));
    }
  };
  take(items_of(member_of(*source, "founders")), "founder");
  take(items_of(member_of(*source, "admins")), "admin");
  take(items_of(member_of(*source, "superusers")), "superuser");
  take(items_of(member_of(*source, "members")), "member");
  if (const Json* invited = member_of(*source, "invited")) {
    take(items_of(member_of(*invited, "admins")), "admin?");
    take(items_of(member_of(*invited, "superusers")), "superuser?");
    take(items_of(member_of(*invited, "members")), "member?");
  }

  // Sets of ids, not numbers: a resource shared into two groups of the organisation is met twice
  // and counted once.
  std::map<std::string, std::array<std::set<std::string>, listing::kCountedKindCount>> authored;
  auto scan = [&](const Json& g) {
    for (std::size_t k = 0; k < listing::kCountedKindCount; ++k) {
      for (const Json& resource : items_of(member_of(g, listing::kCountedFields[k]))) {
        const Json* author = member_of(resource, "author");
        const std::string_view username = author ? text_field(*author, "username") : std::string_view();
        const std::string_view id = text_field(resource, "id");
        // A resource without an author has an empty username here, which no row has as its key.
        if (id.empty() || !rows.contains(std::string(username))) continue;
        authored[std::string(username)][k].emplace(id);
      }
    }
  };
  if (group) scan(*source);
  else
    for (const Json& g : items_of(member_of(record, "groups"))) scan(g);

  std::vector<Json> out;
  out.reserve(rows.size());
  for (auto& [name, row] : rows) {
    if (auto it = authored.find(name); it != authored.end()) {
      for (std::size_t k = 0; k < listing::kCountedKindCount; ++k) {
        row[std::string(listing::kCountedFields[k])] = it->second[k].size();
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

namespace {

// One sign between two spaces, as wide as the column's blank title. For oneself the sign becomes
// ">" but the colour of the type stays, so a verified user gets a blue ">"; the test for `me` has
// to come last for that.
std::string member_marker(const MemberRow& row, const output::Palette& p) {
  const std::string type = platform::text::to_ascii_upper(row.type);
  std::string_view colour;
  std::string_view sign = " ";
  if (type == "ORG") colour = p.green, sign = "+";
  else if (type == "KAVRO" || type == "SYSTEM") colour = p.yellow, sign = "\u25C6";
  else if (type == "VERIFIED") colour = p.blue, sign = "*";
  if (row.me) sign = ">";
  return " " + output::paint(p, colour, sign) + " ";
}

// The emit calls in member_cells must follow this order, as the n-th call fills the n-th key;
// member_columns names the same keys.
constexpr std::array<std::string_view, 7> kMemberKeys{"marker", "username", "name", "role",
                                                       "public", "relation", "content"};

// The cells of a member row, given to `emit` in the order of kMemberKeys.
template <typename Emit>
void member_cells(const MemberRow& row, std::string_view content, const output::Palette& p, Emit&& emit) {
  // Some of the texts are temporaries, so an `emit` that takes a view has to copy the text before
  // it returns.
  emit(member_marker(row, p));
  emit(listing::clean_cell_text(row.username));
  emit(listing::clean_cell_text(row.name));
  emit(role_cell(listing::clean_cell_text(row.role), p));
  emit(output::flag_cell(row.is_public, "P", p.red, p));
  emit(output::relation_cell(row.connected, row.follower, row.following, row.ignoring, p));
  emit(content);
}

output::TableRow member_cells(const MemberRow& row, std::string_view content, const output::Palette& p) {
  output::TableRow cells;
  std::size_t slot = 0;
  member_cells(row, content, p, [&](std::string_view text) { cells.set(kMemberKeys[slot++], std::string(text)); });
  return cells;
}

std::vector<output::TableColumn> member_columns(std::string title, const output::Palette& p) {
  std::vector<output::TableColumn> columns;
  output::TableColumn marker = column("   ", "marker");
  marker.blank_rule = true;
  marker.no_gap = true;
  columns.push_back(std::move(marker));
  columns.push_back(column("Username", "username", p.cyan));
  columns.push_back(column("Name", "name", {}, 1));
  columns.push_back(column("Role", "role"));
  columns.push_back(column("P", "public"));
  columns.push_back(column("Relation", "relation"));
  columns.push_back(column(std::move(title), "content"));
  return columns;
}

template <typename Rows>
CountBlock member_count_block(const Rows& rows) {
  std::vector<listing::KindCounts> counts;
  counts.reserve(rows.size());
  for (const MemberRow& row : rows) counts.push_back(row.counts);
  return count_block(counts);
}

}  // namespace

// Expects rows as member_rows makes them, with the relationship flags at the top level; a user
// object straight from the answer has them one level down, under `relationship`.
MemberRow member_compact(const Json& row, std::string_view me) {
  MemberRow out;
  out.username = text_field(row, "username");
  out.name = text_field(row, "name");
  out.type = text_field(row, "type");
  out.role = text_field(row, "role");
  out.me = is_me(row, me);
  out.is_public = flag(row, "public");
  out.connected = flag(row, "connected");
  out.follower = flag(row, "follower");
  out.following = flag(row, "following");
  out.ignoring = flag(row, "ignoring");
  for (std::size_t k = 0; k < listing::kCountedKindCount; ++k) {
    out.counts[k] = listing::member_count(row, listing::kCountedFields[k]);
  }
  return out;
}

namespace {

// Stays within 0 to 3: sort_members and MemberIds pack the rank into two bits, so a fifth rank
// would need wider fields there.
int rank_of_role(std::string_view role) {
  if (role == "founder") return 0;
  if (role == "admin") return 1;
  if (role == "superuser") return 2;
  return 3;
}

}  // namespace

bool by_member_order(const MemberRow& a, const MemberRow& b) {
  if (a.me != b.me) return a.me;
  const int ra = rank_of_role(a.role), rb = rank_of_role(b.role);
  if (ra != rb) return ra < rb;
  if (a.connected != b.connected) return a.connected;
  return platform::text::to_ascii_lower(a.username) < platform::text::to_ascii_lower(b.username);
}

void sort_members(std::deque<MemberRow>& rows) {
  // The keys made once, not at each comparison (a hundred thousand members are compared
  // some two million times): the flags and the role in one byte, the folded usernames in
  // one text.
  struct Key {
    std::uint32_t folded_begin, folded_size, index;
    std::uint8_t head;  // not me, the role's rank, not connected: smaller goes first
  };
  constexpr std::size_t kHeads = 16;
  std::string folded;
  std::vector<Key> keys;
  keys.reserve(rows.size());
  std::array<std::size_t, kHeads + 1> bucket_end{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MemberRow& row = rows[i];
    // The signed-in user as a connected admin gives 0 | 1 << 1 | 0 = 2; another plain member, not
    // connected, gives 8 | 6 | 1 = 15, the largest head. The weightier criterion has the higher
    // bit, so comparing heads compares all three in order.
    const auto head = static_cast<std::uint8_t>((row.me ? 0 : 8) | rank_of_role(row.role) << 1 | (row.connected ? 0 : 1));
    keys.push_back(Key{static_cast<std::uint32_t>(folded.size()), static_cast<std::uint32_t>(row.username.size()),
                       static_cast<std::uint32_t>(i), head});
    // Counted one slot up, so that the running sum below makes slot h the begin of head h and slot
    // h + 1 its end. Two rows of head 2 and one of head 15 put 2 in slot 3 and 1 in slot 16;
    // summed, slot 2 holds 0, slots 3 to 15 hold 2 and slot 16 holds 3, so head 15 has place 2
    // alone.
    ++bucket_end[head + 1];
    folded += row.username;
  }
  for (char& c : folded) c = platform::text::ascii_lower(c);
  // Within one head: by folded username, then by username, then as taken. A total order,
  // so that an unstable sort gives what a stable sort of the rows in byte order of
  // username gives.
  const auto less = [&, base = folded.data()](const Key& a, const Key& b) {
    // `base` was taken after the last append; growing the text later would leave it dangling.
    const std::string_view fa(base + a.folded_begin, a.folded_size), fb(base + b.folded_begin, b.folded_size);
    if (const int c = fa.compare(fb); c != 0) return c < 0;
    if (const int c = rows[a.index].username.compare(rows[b.index].username); c != 0) return c < 0;
    return a.index < b.index;
  };
  // The heads are few: the rows placed by head as taken, then each head's rows sorted. A
  // role list comes from the service in the order of its names more often than not, and
  // a head's rows are then in order already.
  for (std::size_t h = 0; h < kHeads; ++h) bucket_end[h + 1] += bucket_end[h];
  std::vector<Key> placed(keys.size());
  {
    // A copy is advanced, as bucket_end is still needed for the bounds of each head.
    std::array<std::size_t, kHeads + 1> next = bucket_end;
    for (const Key& key : keys) placed[next[key.head]++] = key;
  }
  std::vector<Key>().swap(keys);
  for (std::size_t h = 0; h < kHeads; ++h) {
    const auto first = placed.begin() + static_cast<std::ptrdiff_t>(bucket_end[h]);
    const auto last = placed.begin() + static_cast<std::ptrdiff_t>(bucket_end[h + 1]);
    if (!std::is_sorted(first, last, less)) std::sort(first, last, less);
  }
  keys = std::move(placed);
  // The order applied in place, cycle by cycle.
  std::vector<std::size_t> source(keys.size());
  // source[i] is the old place of the row that belongs at i.
  for (std::size_t i = 0; i < keys.size(); ++i) source[i] = keys[i].index;
  std::vector<Key>().swap(keys);
  std::string().swap(folded);
  // With rows A, B, C and source 2, 0, 1: A is held, C moves to 0, B to 2, and A lands at 1,
  // giving C, A, B. A settled place gets its own number in `source`, so later starts skip it, and
  // no second deque is needed.
  for (std::size_t start = 0; start < source.size(); ++start) {
    if (source[start] == start) continue;
    MemberRow held = std::move(rows[start]);
    std::size_t at = start;
    while (source[at] != start) {
      const std::size_t next = source[at];
      rows[at] = std::move(rows[next]);
      source[at] = at;
      at = next;
    }
    rows[at] = std::move(held);
    source[at] = at;
  }
}

void MemberCollector::take(const Json& user, std::string_view role) {
  const std::string_view name = text_field(user, "username");
  if (!user.is_object() || name.empty()) return;
  // The first role that names a member is theirs.
  if (index_.contains(name)) return;
  MemberRow row;
  row.username = name;
  row.name = text_field(user, "name");
  row.type = text_field(user, "type");
  row.role = role;
  row.me = name == me_;
  row.is_public = flag(user, "public");
  if (const Json* relationship = member_of(user, "relationship")) {
    row.connected = flag(*relationship, "connected");
    row.follower = flag(*relationship, "follower");
    row.following = flag(*relationship, "following");
    row.ignoring = flag(*relationship, "ignoring");
  }
  // The row goes in first because the key has to view the stored name; `name` points into the
  // answer, which may be gone by the time of a lookup.
  rows_.push_back(std::move(row));
  // A deque's rows stay where they are as it grows, so the key can view the row's name.
  index_.emplace(std::string_view(rows_.back().username), rows_.size() - 1);
}

void MemberCollector::take_all(std::span<const Json> users, std::string_view role) {
  for (const Json& user : users) take(user, role);
}

// Belongs after the full role lists, so that a role already held outranks an invitation.
void MemberCollector::take_invited(const Json& record) {
  if (const Json* invited = member_of(record, "invited")) {
    take_all(items_of(member_of(*invited, "admins")), "admin?");
    take_all(items_of(member_of(*invited, "superusers")), "superuser?");
    take_all(items_of(member_of(*invited, "members")), "member?");
  }
}

void MemberCollector::scan(const Json& group) {
  for (std::size_t k = 0; k < listing::kCountedKindCount; ++k) {
    for (const Json& resource : items_of(member_of(group, listing::kCountedFields[k]))) scan_resource(k, resource);
  }
}

void MemberCollector::scan_resource(std::size_t kind, const Json& resource) {
  const Json* author = member_of(resource, "author");
  const std::string_view username = author ? text_field(*author, "username") : std::string_view();
  const std::string_view id = text_field(resource, "id");
  if (id.empty()) return;
  const auto it = index_.find(username);
  if (it == index_.end()) return;
  // authored_of_ has a number for each row: 0 for none, otherwise a place in authored_ counted
  // from 1. It is grown here because rows may have been added since the last resource. Members who
  // authored nothing cost at most that one number instead of a set for each kind.
  if (authored_of_.size() < rows_.size()) authored_of_.resize(rows_.size(), 0);
  std::size_t& slot = authored_of_[it->second];
  if (slot == 0) {
    authored_.emplace_back();
    slot = authored_.size();
  }
  authored_[slot - 1][kind].emplace(id);
}

// The steps depend on each other: the index goes first, as its keys view names that sorting moves;
// counts are filled in next, while places still match the order of taking; the sort comes last.
// The collector is used up afterwards.
std::deque<MemberRow> MemberCollector::finish() {
  decltype(index_)().swap(index_);
  // May be shorter than rows_: rows past its end were added after the last credited resource and
  // keep their counts.
  for (std::size_t i = 0; i < authored_of_.size(); ++i) {
    if (authored_of_[i] == 0) continue;
    const auto& authored = authored_[authored_of_[i] - 1];
    for (std::size_t k = 0; k < listing::kCountedKindCount; ++k) rows_[i].counts[k] = authored[k].size();
  }
  authored_.clear();
  authored_of_.clear();
  sort_members(rows_);
  return std::move(rows_);
}

// Repeats are stored too and removed in finish. One key is pushed for each name, so that names_
// and order_keys_ keep the same numbering.
void MemberIds::take(const Json& user, std::string_view role) {
  const std::string_view name = text_field(user, "username");
  if (!user.is_object() || name.empty()) return;
  const Json* relationship = member_of(user, "relationship");
  const bool connected = relationship && flag(*relationship, "connected");
  names_.add(name);
  // The rank is in the low two bits and 4 stands for connected: a connected admin is 1 | 4 = 5.
  order_keys_.push_back(static_cast<std::uint8_t>(rank_of_role(role) | (connected ? 4 : 0)));
}

void MemberIds::take_invited(const Json& record) {
  if (const Json* invited = member_of(record, "invited")) {
    for (auto [list, role] : {std::pair{"admins", "admin?"}, {"superusers", "superuser?"}, {"members", "member?"}}) {
      for (const Json& user : items_of(member_of(*invited, list))) take(user, role);
    }
  }
}

IdLines MemberIds::finish() && {
  // The first role that names a member is theirs; then the member order of the table.
  names_.keep_distinct();
  // The comparison is given the numbers that names had when added, not their places after
  // keep_distinct; order_keys_ is not thinned out along with the names and is read by those
  // numbers.
  names_.sort([&](std::uint32_t a, std::uint32_t b) {
    const std::string_view na = names_.stored(a), nb = names_.stored(b);
    const bool ma = na == me_, mb = nb == me_;
    if (ma != mb) return ma;
    const int ra = order_keys_[a] & 3, rb = order_keys_[b] & 3;
    if (ra != rb) return ra < rb;
    const bool ca = (order_keys_[a] & 4) != 0, cb = (order_keys_[b] & 4) != 0;
    if (ca != cb) return ca;
    return folded_less(na, nb);
  });
  std::vector<std::uint8_t>().swap(order_keys_);
  return std::move(names_);
}

Table member_table(std::span<const Json> rows, std::string_view me, const Look& look) {
  std::vector<MemberRow> compact;
  compact.reserve(rows.size());
  for (const Json& row : rows) compact.push_back(member_compact(row, me));
  CountBlock block = member_count_block(compact);
  Table table;
  for (std::size_t i = 0; i < compact.size(); ++i) table.rows.push_back(member_cells(compact[i], block.texts[i], look.palette));
  table.columns = member_columns(std::move(block.title), look.palette);
  return table;
}

std::expected<void, std::string> print_member_rows(const argv::RawCliArgs& options, bool striped,
                                                   const std::deque<MemberRow>& rows, const Look& look) {
  if (options.list) {
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const MemberRow& row : rows) lines.push_back(row.username);
    return write_lines(lines, look.fd, "Could not write member usernames");
  }
  CountBlock block = member_count_block(rows);
  output::TableCells cells(std::vector<std::string_view>(kMemberKeys.begin(), kMemberKeys.end()));
  cells.reserve(rows.size(), 96);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each cell written straight into the table's text, by its place among the keys.
    cells.add_row();
    std::size_t slot = 0;
    member_cells(rows[i], block.texts[i], look.palette, [&](std::string_view text) {
      const std::size_t begin = cells.text_end();
      cells.open_cell().append(text);
      cells.close_cell(slot++, begin);
    });
    // The count text is now in the table, so its own memory is given back row by row.
    std::string().swap(block.texts[i]);
  }
  return print_cells(cells, member_columns(std::move(block.title), look.palette), look, striped,
                     "Could not write member list");
}

// Filters run first, while the rows are still objects and can be asked for members that MemberRow
// does not carry.
std::expected<void, std::string> print_members(const argv::RawCliArgs& options, bool striped, std::vector<Json> rows,
                                               std::string_view me, const Look& look) {
  auto kept = services::filter::retain_matching(std::move(rows), options.filters);
  if (!kept) return std::unexpected(std::move(kept.error()));
  std::deque<MemberRow> compact;
  for (const Json& row : *kept) compact.push_back(member_compact(row, me));
  // The compact rows hold their own copies, so the objects can go before sorting and printing.
  kept->clear();
  sort_members(compact);
  return print_member_rows(options, striped, compact, look);
}

}  // namespace kavro::cli::groups
