/*
 * Turns the signed-in user's four role lists (founder, admin, superuser, member) into one listing
 * that names a group reference once, even when several roles or entries lead to it. Both forms of
 * output start in each_reference, which builds the references from an entry: table and filter rows
 * go on through reachable_entry_rows and merge_reachable, bare identifiers through ReachableIds. A
 * user group without owner is held back on both paths until the username is known. The table then
 * cuts its type, group and owner cells out of the finished reference. The rows of shared resources
 * and the widths of the user counts are made here as well.
 */
#include "cli/groups/reachable.hpp"

#include <algorithm>
#include <array>

#include "cli/groups/checks.hpp"
#include "cli/groups/org_tables.hpp"
#include "cli/listing/cell_text.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::cli::groups {

namespace {

// The nested groups ask for name and created too, because each_reference hands each of them on as
// a record of its own, from which a full row is made.
constexpr std::string_view kFields =
    "\n    id name type owner created\n    parent { id }\n    groups { id name type owner created parent { id } }\n";

}  // namespace

// The short form asks for just what each_reference reads to build a reference: id, type, owner,
// the parent's id and the ids of nested groups. A field added to the references must be asked for
// in both forms.
std::string accessible_groups_query(bool short_form) {
  if (short_form) {
    return "query ListAccessibleGroups {\n  me {\n    username\n"
           "    founder { id type owner parent { id } groups { id } }\n"
           "    admin { id type owner parent { id } groups { id } }\n"
           "    superuser { id type owner parent { id } groups { id } }\n"
           "    member { id type owner parent { id } groups { id } }\n  }\n}";
  }
  std::string q = "query ListAccessibleGroups {\n  me {\n    username\n";
  for (std::string_view role : {"founder", "admin", "superuser", "member"}) {
    q += "    ";
    q += role;
    q += " { ";
    q += kFields;
    q += " }\n";
  }
  q += "  }\n}";
  return q;
}

void add_accessible_group(std::map<std::string, Json>& rows, const std::string& reference, std::string_view kind,
                          std::string_view role, const Json& group) {
  // Looked up first so that a reference already present costs no copy of the group's JSON.
  if (rows.contains(reference)) return;
  rows.emplace(reference, accessible_group_row(reference, kind, role, group, false));
}

Json scalar_members(const Json& object) {
  Json out = Json::object();
  if (!object.is_object()) return out;
  for (const auto& [key, value] : object.items()) {
    // A null member counts as a scalar here and is kept.
    if (!value.is_array() && !value.is_object()) out[key] = value;
  }
  return out;
}

Json accessible_group_row(const std::string& reference, std::string_view kind, std::string_view role,
                          const Json& group, bool scalars_only) {
  Json row = !group.is_object() ? Json::object() : scalars_only ? scalar_members(group) : group;
  // Reading a missing key through a const object is undefined in nlohmann::json, hence the check;
  // without the member, created_on is null.
  const Json created = group.is_object() && group.contains("created") ? group["created"] : Json();
  // The reference replaces the group's own id and name, so filters and output see "+acme~ops"
  // where the record said "ops". The kind likewise replaces its type.
  row["id"] = reference;
  row["name"] = reference;
  row["type"] = kind;
  row["role"] = role;
  row["created_on"] = created;
  return row;
}

namespace {

// Each group one entry of a role list names: its reference, its kind and the group's
// record; a user group without owner by its id alone (`pending`), the signed-in user's.
template <typename Take>
void each_reference(const Json& entry, Take take) {
  const std::string id(text_field(entry, "id"));
  // An entry without id has no reference and gives nothing; for an organisation this leaves out
  // its nested groups too.
  if (id.empty()) return;
  const std::string_view type = text_field(entry, "type");
  if (type == "org") {
    take("+" + id, false, "organisation", entry);
    // An organisation gives its own reference and one for each nested group: id "acme" with groups
    // "ops" and "dev" yields "+acme", "+acme~ops" and "+acme~dev". The same group may also be
    // listed as an entry of its own, so callers have to remove duplicates.
    for (const Json& inner : items_of(member_of(entry, "groups"))) {
      const std::string_view inner_id = text_field(inner, "id");
      if (inner_id.empty()) continue;
      take("+" + id + "~" + std::string(inner_id), false, "organisation group", inner);
    }
  } else if (type == "org_group") {
    const Json* parent = member_of(entry, "parent");
    const std::string_view parent_id = parent ? text_field(*parent, "id") : std::string_view();
    // The organisation is half of the reference, so a group whose parent gives no id is left out.
    if (parent_id.empty()) return;
    take("+" + std::string(parent_id) + "~" + id, false, "organisation group", entry);
  } else if (type == "user_group") {
    const std::string_view owner = text_field(entry, "owner");
    // Named by the signed-in user, whose name the answer may give after its lists.
    if (owner.empty()) take(id, true, "user group", entry);
    else take("@" + std::string(owner) + "~" + id, false, "user group", entry);
  }
}

std::string user_group_reference(std::string_view owner, std::string_view id) {
  return "@" + std::string(owner) + "~" + std::string(id);
}

}  // namespace

void reachable_entry_rows(std::vector<ReachableRow>& out, const Json& entry, std::string_view role,
                          ReachableRow::Form form) {
  each_reference(entry, [&](std::string reference, bool pending, std::string_view kind, const Json& group) {
    // With Form::Reference no JSON is built. In the other forms a pending row gets an empty id and
    // name for now, which merge_reachable fills in.
    Json row = form == ReachableRow::Form::Reference
                   ? Json()
                   : accessible_group_row(pending ? std::string() : reference, kind, role, group,
                                          form == ReachableRow::Form::Scalars);
    std::string created(text_field(group, "created"));
    // Exactly one of reference and pending_id is set; merge_reachable tells the two cases apart by
    // pending_id being empty or not.
    if (pending) out.push_back(ReachableRow{{}, std::move(reference), std::move(created), std::move(row)});
    else out.push_back(ReachableRow{std::move(reference), {}, std::move(created), std::move(row)});
  });
}

void ReachableIds::add(std::size_t role, const Json& entry) {
  // at() throws std::out_of_range for a role number above 3.
  Role& kept = by_role_.at(role);
  each_reference(entry, [&](const std::string& reference, bool pending, std::string_view, const Json&) {
    // Both lists grow together, so number i in `references` and flag i in `pending` describe the
    // same entry. The references must not be reordered before lines() has read them.
    kept.references.add(reference);
    kept.pending.push_back(pending);
  });
}

void ReachableIds::drop(std::size_t role) { by_role_.at(role) = Role(); }

// Uses up the object: the roles are empty afterwards, which is why it can be called on an rvalue
// alone.
IdLines ReachableIds::lines(std::string_view default_owner) && {
  IdLines out;
  for (Role& role : by_role_) {
    for (std::uint32_t i = 0; i < role.pending.size(); ++i) {
      if (!role.pending[i]) out.add(role.references.stored(i));
      else if (!default_owner.empty()) out.add(user_group_reference(default_owner, role.references.stored(i)));
    }
    // Releases a role's text once it is copied, so that the whole listing is not held twice.
    role = Role();
  }
  // One line for each reference, ordered as the table orders its rows.
  out.keep_distinct();
  // Comes after keep_distinct, which sorts by bytes and would undo this order. References that
  // differ in capitals alone are distinct lines; the stable sort leaves them in byte order.
  out.sort([&](std::uint32_t a, std::uint32_t b) { return folded_less(out.stored(a), out.stored(b)); });
  return out;
}

// The order of `by_role` decides which row survives: if founder and member both name "+acme", the
// founder's row and its role stay. The input lists are emptied on the way.
std::vector<ReachableRow> merge_reachable(std::span<std::vector<ReachableRow>> by_role, std::string_view default_owner) {
  std::vector<ReachableRow> out;
  std::size_t total = 0;
  for (const auto& role_rows : by_role) total += role_rows.size();
  out.reserve(total);
  for (auto& role_rows : by_role) {
    for (ReachableRow& row : role_rows) {
      if (!row.pending_id.empty()) {
        // Without a username the group cannot be named, so its row is dropped.
        if (default_owner.empty()) continue;
        row.reference = user_group_reference(default_owner, row.pending_id);
        row.pending_id.clear();
        // A row kept as a reference alone has null JSON. Assigning a key would turn that null into
        // an object, the very cost this form avoids.
        if (!row.row.is_null()) {
          row.row["id"] = row.reference;
          row.row["name"] = row.reference;
        }
      }
      out.push_back(std::move(row));
    }
    // clear() keeps the capacity; shrink_to_fit asks for it back before the next role's rows are
    // moved.
    role_rows.clear();
    role_rows.shrink_to_fit();
  }
  // Stable, so that of equal references the first role's row comes first and stays.
  std::stable_sort(out.begin(), out.end(),
                   [](const ReachableRow& a, const ReachableRow& b) { return a.reference < b.reference; });
  // unique compares neighbours alone and so depends on the sort above. Pending rows were named
  // before it, so "~ops" groups of the user match those listed with an owner.
  out.erase(std::unique(out.begin(), out.end(),
                        [](const ReachableRow& a, const ReachableRow& b) { return a.reference == b.reference; }),
            out.end());
  return out;
}

std::vector<Json> merge_reachable_rows(std::span<std::vector<ReachableRow>> by_role, std::string_view default_owner) {
  std::vector<ReachableRow> merged = merge_reachable(by_role, default_owner);
  std::vector<Json> out;
  out.reserve(merged.size());
  for (ReachableRow& row : merged) out.push_back(std::move(row.row));
  return out;
}

std::vector<Json> accessible_group_rows(const Json& data) {
  const Json* me = member_of(data, "me");
  const std::string default_owner = me ? std::string(text_field(*me, "username")) : std::string();
  std::array<std::vector<ReachableRow>, 4> by_role;
  std::size_t r = 0;
  // This order is the precedence between roles, as `r` numbers the lists in the order
  // merge_reachable reads them.
  for (std::string_view role : {"founder", "admin", "superuser", "member"}) {
    for (const Json& entry : items_of(me ? member_of(*me, role) : nullptr)) reachable_entry_rows(by_role[r], entry, role, ReachableRow::Form::Whole);
    ++r;
  }
  return merge_reachable_rows(by_role, default_owner);
}

namespace {

// Works from the reference alone, so rows without JSON give the same cells. "+acme~ops" splits at
// position 5 into owner "+acme", sign included, and group "ops"; "+acme" has no tilde and is all
// owner, with an empty group.
output::TableRow accessible_group_cells(std::string_view name, std::string_view created) {
  std::string_view owner = "@", group, type = "unkown";
  if (name.starts_with("@") || name.starts_with("+")) {
    const auto tilde = name.find('~');
    const bool user = name.front() == '@';
    if (tilde == std::string_view::npos) {
      owner = name;
      type = user ? "unkown" : "organisation";
    } else {
      owner = name.substr(0, tilde);
      group = name.substr(tilde + 1);
      type = user ? "user group" : "organisation group";
    }
  }
  output::TableRow cells;
  cells.set("id", listing::clean_cell_text(name));
  cells.set("type", std::string(type));
  cells.set("group", listing::clean_cell_text(group));
  cells.set("owner", listing::clean_cell_text(owner));
  cells.set("updated", listing::clean_cell_text(common::time_format::local_minutes(created)));
  return cells;
}

}  // namespace

// The keys must match those set in accessible_group_cells and listed in
// accessible_group_table_cells. The Group and Org / User columns are the ones given a shrink
// value.
std::vector<output::TableColumn> accessible_group_columns(const Look& look) {
  std::vector<output::TableColumn> columns;
  columns.push_back(column("Group ID", "id"));
  columns.push_back(column("Type", "type", look.palette.cyan));
  columns.push_back(column("Group", "group", {}, 2));
  columns.push_back(column("Org / User", "owner", {}, 2));
  columns.push_back(column("Updated", "updated"));
  return columns;
}

Table accessible_group_table(std::span<const Json> rows, const Look& look) {
  Table table;
  table.rows.reserve(rows.size());
  for (const Json& row : rows) {
    table.rows.push_back(accessible_group_cells(text_field(row, "name"), text_field(row, "created_on")));
  }
  table.columns = accessible_group_columns(look);
  return table;
}

output::TableCells accessible_group_table_cells(std::span<const ReachableRow> rows) {
  output::TableCells cells({"id", "type", "group", "owner", "updated"});
  cells.reserve(rows.size(), 64);
  for (const ReachableRow& row : rows) cells.add_row(accessible_group_cells(row.reference, row.created));
  return cells;
}

std::expected<void, std::string> print_accessible_groups(std::span<const Json> rows, bool striped, const Look& look) {
  return print(accessible_group_table(rows, look), look, striped, "Could not write accessible group list");
}

std::expected<void, std::string> print_accessible_groups(std::span<const ReachableRow> rows, bool striped,
                                                         const Look& look) {
  return print_cells(accessible_group_table_cells(rows), accessible_group_columns(look), look, striped,
                     "Could not write accessible group list");
}

Json group_resource_row(const Json& resource) {
  Json row = Json::object();
  const Json* author = member_of(resource, "author");
  row["username"] = author ? text_field(*author, "username") : std::string_view();
  // Each key is set whatever the resource's kind, so rows of different kinds have the same
  // members.
  for (const char* key : {"id", "name", "type", "summary", "updated", "last_run_time"}) {
    row[key] = text_field(resource, key);
  }
  row["uri"] = text_field(resource, "url");
  Json shared = Json::array();
  // The type is checked before get<bool>(), which throws on a value that is not a boolean.
  if (const Json* pub = member_of(resource, "public"); pub && pub->is_boolean() && pub->get<bool>()) {
    shared.push_back("public");
  }
  // One sign for each share, repeats included: a public resource shared with two organisations and
  // a user group gives ["public", "+", "+", "@"].
  for (const Json& share : items_of(member_of(resource, "shared"))) {
    const std::string type = platform::text::to_ascii_lower(text_field(share, "type"));
    if (type == "org" || type == "org_group") shared.push_back("+");
    else if (type == "user_group") shared.push_back("@");
  }
  row["shared"] = std::move(shared);
  bool fav = false, like = false;
  for (const Json& tag : items_of(member_of(resource, "tags"))) {
    fav = fav || text_field(tag, "id") == "fav";
    like = like || text_field(tag, "id") == "like";
  }
  // The star comes first: both tags give "*+", neither gives an empty text.
  row["fav"] = std::string(fav ? "*" : "") + (like ? "+" : "");
  return row;
}

listing::UserCountWidths user_count_widths(std::span<const Json> rows) {
  listing::UserCountWidths w;
  auto widen = [&](std::uint64_t& width, std::string_view key) {
    // A width only grows, from its initial value to the longest count text: "7" and "120" need 3.
    // Without rows the initial widths stay.
    for (const Json& row : rows) width = std::max<std::uint64_t>(width, count_text(row, key).size());
  };
  widen(w.orgs, "orgs");
  widen(w.groups, "groups");
  widen(w.social_connections, "social_connections");
  widen(w.social_followers, "social_followers");
  widen(w.social_following, "social_following");
  // `counted` and kCountedFields share their index, so width k belongs to field k.
  for (std::size_t k = 0; k < listing::kCountedKindCount; ++k) widen(w.counted[k], listing::kCountedFields[k]);
  return w;
}

}  // namespace kavro::cli::groups
