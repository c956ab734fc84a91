/*
 * Reduces users to flat records and turns those into the cells of a table. A record comes from a
 * service answer with nested members or from a flat filter row, and user_filter_row writes that
 * flat form back out. Count widths have to be measured over the records before rendering, because
 * user_cells pads each number with them. Both table builders run user_cells and match its cells to
 * user_row_keys by position alone. Sorting yields indices, so the records themselves stay where
 * they are.
 */
#include "cli/listing/user_rows.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "cli/listing/cell_text.hpp"
#include "cli/listing/text.hpp"

namespace kavro::cli::listing {

namespace {

// Only a JSON boolean counts: the text "true", the number 1 and a missing member all read as
// false.
bool is_true(const Json& record, std::string_view field) {
  if (!record.is_object()) return false;
  auto it = record.find(field);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// The digits of a positive count; "-" for zero.
void append_user_count(std::string& out, std::uint64_t value, std::uint64_t width) {
  if (value == 0) {
    append_padded_left(out, "-", width);
    return;
  }
  // A 64-bit value has at most 20 digits, so 24 bytes are enough. No terminator is written; the
  // length comes from the returned end pointer.
  char digits[24];
  const auto end = fmt::format_to(digits, "{}", value);
  append_padded_left(out, std::string_view(digits, static_cast<std::size_t>(end - digits)), width);
}

// Starts at 1, which also fits the "-" shown for zero; 1234 is divided three times and gives 4.
std::uint64_t digits_width(std::uint64_t value) {
  std::uint64_t width = 1;
  for (; value >= 10; value /= 10) ++width;
  return width;
}

// Pads each value to its own width and puts one space between them: {3, 2} and {0, 1} give " 3 -".
void join_counts(std::string& out, std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> counts) {
  bool first = true;
  for (const auto& [value, width] : counts) {
    if (!first) out += ' ';
    first = false;
    append_user_count(out, value, width);
  }
}

// `colour` is written only for the types matched below, so the caller passes it in empty. The
// viewer's own row changes the symbol but keeps the type's colour: a verified viewer gets a blue
// ">".
std::string_view marker_symbol(const UserRecord& record, std::string_view me, const output::Palette& p,
                               std::string_view& colour) {
  const std::string type = platform::text::to_ascii_upper(record.type);
  std::string_view symbol = " ";
  if (type == "ORG") colour = p.green, symbol = "+";
  else if (type == "KAVRO" || type == "SYSTEM") colour = p.yellow, symbol = "\u25C6";
  else if (type == "VERIFIED") colour = p.blue, symbol = "*";
  // A row without a name is nobody's, even when the answer does not name the viewer.
  if (!me.empty() && record.username == me) symbol = ">";
  return symbol;
}

// Each cell of a record, handed to `put` in the order of user_row_keys.
template <class Put>
void user_cells(const UserRecord& record, std::string_view me, const output::Palette& p, const UserCountWidths& w,
                Put&& put) {
  std::string_view colour;
  const std::string_view symbol = marker_symbol(record, me, p, colour);
  put(" " + output::paint(p, colour, symbol) + " ");
  put(clean_cell_text(record.username));
  put(clean_cell_text(record.name));
  put(record.is_public ? output::paint(p, p.red, "P") : std::string("-"));
  std::string relation =
      output::relation_cell(record.connected, record.follower, record.following, record.ignoring, p);
  relation += ' ';
  put(std::move(relation));
  std::string groups;
  join_counts(groups, {{record.orgs, w.orgs}, {record.groups, w.groups}});
  // This dash is fixed text and stands for no count of the record.
  groups += " -";
  put(std::move(groups));
  std::string social;
  join_counts(social, {{record.social_connections, w.social_connections},
                       {record.social_followers, w.social_followers},
                       {record.social_following, w.social_following}});
  put(std::move(social));
  std::string content;
  // The same index picks the count and its width, so record.content and w.counted must keep one
  // column order.
  for (std::size_t k = 0; k < kCountedKindCount; ++k) {
    if (k > 0) content += ' ';
    append_user_count(content, record.content[k], w.counted[k]);
  }
  put(std::move(content));
  // Works on a copy because the record is const. Each line feed becomes a space before cleaning,
  // so "one\ntwo" reads "one two" and the words do not run together.
  std::string bio = record.bio;
  std::replace(bio.begin(), bio.end(), '\n', ' ');
  put(clean_cell_text(bio));
}

}  // namespace

// One pass over the user's members (and those of its "relationship" and "social"): a
// listing of 100,000 users looked each of some twenty fields up by name.
UserRecord user_record(const Json& user) {
  // Fields not found in the answer keep their defaults (empty, false, 0), which is also the whole
  // result for a value that is no object.
  UserRecord record;
  if (!user.is_object()) return record;
  // The conditional yields a std::string by value, so the record owns copies of its texts and the
  // JSON tree can be freed afterwards.
  auto text = [](const Json& value) { return value.is_string() ? value.get_ref<const std::string&>() : std::string(); };
  auto truth = [](const Json& value) { return value.is_boolean() && value.get<bool>(); };
  auto count = [](const Json& value) {
    std::uint64_t out = 0;
    return as_count(value, out) ? out : 0;
  };
  // Member names compared by length first.
  auto members = [](const Json& object, auto&& take) {
    // The check also covers the nested calls: a "relationship" or "social" that is null or a text
    // is skipped and its fields keep their defaults.
    if (!object.is_object()) return;
    for (const auto& [name, value] : object.get_ref<const Json::object_t&>()) take(std::string_view(name), value);
  };
  members(user, [&](std::string_view key, const Json& value) {
    if (key == "username") record.username = text(value);
    else if (key == "name") record.name = text(value);
    else if (key == "type") record.type = text(value);
    else if (key == "bio") record.bio = text(value);
    else if (key == "public") record.is_public = truth(value);
    else if (key == "relationship") {
      members(value, [&](std::string_view k, const Json& v) {
        if (k == "connected") record.connected = truth(v);
        else if (k == "follower") record.follower = truth(v);
        else if (k == "following") record.following = truth(v);
        else if (k == "ignoring") record.ignoring = truth(v);
        else if (k == "orgs") record.orgs = count(v);
        else if (k == "groups") record.groups = count(v);
      });
    } else if (key == "social") {
      // "following" is a count here but a flag under "relationship", so the two nested readers
      // cannot be merged into one.
      members(value, [&](std::string_view k, const Json& v) {
        if (k == "connections") record.social_connections = count(v);
        else if (k == "followers") record.social_followers = count(v);
        else if (k == "following") record.social_following = count(v);
      });
    } else if (const auto column = counted_column(key)) {
      // Only the length of the list is kept: three entries give 3, and a value that is no array
      // gives 0.
      record.content[*column] = value.is_array() ? value.size() : 0;
    }
  });
  return record;
}

// Looks for every field at the top level of the row. Values nested under "relationship" or
// "social" are not found here, so a service answer belongs in user_record instead.
UserRecord user_record_of_row(const Json& row) {
  UserRecord record;
  record.username = member_text(row, "username");
  record.name = member_text(row, "name");
  record.type = member_text(row, "type");
  record.bio = member_text(row, "bio");
  record.is_public = is_true(row, "public");
  record.connected = is_true(row, "connected");
  record.follower = is_true(row, "follower");
  record.following = is_true(row, "following");
  record.ignoring = is_true(row, "ignoring");
  record.orgs = member_count(row, "orgs");
  record.groups = member_count(row, "groups");
  record.social_connections = member_count(row, "social_connections");
  record.social_followers = member_count(row, "social_followers");
  record.social_following = member_count(row, "social_following");
  // Column k is stored under kCountedFields[k], the same pairing user_filter_row writes, so a
  // round trip puts each count back in its own column.
  for (std::size_t k = 0; k < kCountedKindCount; ++k) record.content[k] = member_count(row, kCountedFields[k]);
  return record;
}

// The names written here are the ones user_record_of_row reads. Renaming one on a single side
// raises no error: the field would just come back empty, false or 0.
Json user_filter_row(const UserRecord& record) {
  Json row = Json::object();
  row["username"] = record.username;
  row["name"] = record.name;
  row["type"] = record.type;
  row["bio"] = record.bio;
  row["public"] = record.is_public;
  row["connected"] = record.connected;
  row["follower"] = record.follower;
  row["following"] = record.following;
  row["ignoring"] = record.ignoring;
  row["orgs"] = record.orgs;
  row["groups"] = record.groups;
  row["social_connections"] = record.social_connections;
  row["social_followers"] = record.social_followers;
  row["social_following"] = record.social_following;
  for (std::size_t k = 0; k < kCountedKindCount; ++k) row[std::string(kCountedFields[k])] = record.content[k];
  return row;
}

std::vector<std::size_t> user_order(std::span<const UserRecord> records, std::string_view me) {
  std::vector<UserSortKey> keys;
  keys.reserve(records.size());
  for (const UserRecord& record : records) {
    UserSortKey key;
    // The flags are stored negated, so a connected user has not_connected false. With an empty
    // `me` every record gets not_me true, so a record without a name is not taken for the
    // viewer's.
    key.not_me = me.empty() || record.username != me;
    key.not_connected = !record.connected;
    key.not_following = !record.following;
    key.not_follower = !record.follower;
    key.groups = record.groups;
    key.orgs = record.orgs;
    // Lower-cased once per record here, rather than again in each comparison of the sort.
    key.name = platform::text::to_ascii_lower(record.username);
    keys.push_back(std::move(key));
  }
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts the indices and leaves `keys` in place, since keys[a] must go on describing records[a].
  // Records with equal keys keep their incoming order. Afterwards order[0] is the index of the
  // record to show first.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cmp_user_keys(keys[a], keys[b]); });
  return order;
}

// Each width grows from its default to the longest number in its column: counts of 7, 120 and 0
// need 1, 3 and 1 digits, so 120 decides. An empty list returns the defaults.
UserCountWidths user_record_widths(std::span<const UserRecord> records) {
  UserCountWidths w;
  for (const UserRecord& r : records) {
    w.orgs = std::max(w.orgs, digits_width(r.orgs));
    w.groups = std::max(w.groups, digits_width(r.groups));
    w.social_connections = std::max(w.social_connections, digits_width(r.social_connections));
    w.social_followers = std::max(w.social_followers, digits_width(r.social_followers));
    w.social_following = std::max(w.social_following, digits_width(r.social_following));
    for (std::size_t k = 0; k < kCountedKindCount; ++k) w.counted[k] = std::max(w.counted[k], digits_width(r.content[k]));
  }
  return w;
}

// This order must match the sequence of `put` calls in user_cells. A key added, dropped or moved
// on one side alone would label the cells wrongly.
std::vector<std::string_view> user_row_keys() {
  return {"marker", "username", "name", "public", "relation", "groups", "social", "content", "bio"};
}

output::TableCells user_table_cells(std::span<const UserRecord> records, std::vector<std::size_t> order,
                                    std::string_view me, const output::Palette& palette,
                                    const UserCountWidths& widths) {
  output::TableCells cells(user_row_keys());
  cells.reserve(records.size(), 96);
  for (const UserRecord& record : records) {
    cells.add_row();
    std::size_t slot = 0;
    user_cells(record, me, palette, widths, [&](std::string text) {
      // The end of the text before appending is where this cell begins; close_cell gets it
      // together with the slot number, which starts again at 0 for each row.
      const std::size_t begin = cells.text_end();
      cells.open_cell() += text;
      cells.close_cell(slot++, begin);
    });
  }
  // Rows were added in the order of `records`, so the indices from user_order can be used here
  // directly.
  cells.show_in_order(std::move(order));
  return cells;
}

std::vector<output::TableRow> user_rows(const std::vector<Json>& users, std::string_view me,
                                        const output::Palette& p, const UserCountWidths& w) {
  const std::vector<std::string_view> keys = user_row_keys();
  std::vector<output::TableRow> rows;
  rows.reserve(users.size());
  for (const auto& user : users) {
    output::TableRow row;
    std::size_t slot = 0;
    // The keys are views of string literals, so they remain valid after the local `keys` vector is
    // gone. The temporary record lives until user_cells returns, and each cell text is moved into
    // the row before that.
    user_cells(user_record_of_row(user), me, p, w,
               [&](std::string text) { row.cells.emplace_back(keys[slot++], std::move(text)); });
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kavro::cli::listing
