/*
 * Converts resource JSON into flat rows, and rows into list cells or a smaller JSON form. Reading
 * is lenient: a missing or wrongly typed member leaves its field empty, zero or at its default
 * instead of failing the row. VisualRow::refresh_tag_flags reduces tags and share types to flags,
 * which the cells, the JSON output and the sort read in place of the lists. Code that changes
 * tags, visibility or share types must therefore call it again.
 */
#include "apps/plots/visual_resource.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "ui/text.hpp"

namespace kavro::apps::plots {

namespace {

// Nothing is converted: a number such as 42 under the key gives an empty string, just as a missing
// member does.
std::string text_of(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// Two tests are needed because the JSON library stores signed and unsigned integers apart. A
// signed 7 is accepted, while -1, 3.5 and the string "7" give no count.
std::optional<std::uint64_t> count_of(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

std::uint64_t count_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  return count_of(*it).value_or(0);
}

// The room left is worked out first, so the comparison itself cannot overflow. With total 2 below
// the maximum, adding 5 stops at the maximum instead of wrapping to a small number.
void add_saturating(std::uint64_t& total, std::uint64_t amount) {
  total = amount > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + amount;
}

// Changes A to Z alone, whatever the locale; bytes of multi-byte characters pass through as they
// are.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Breaks are removed, not turned into spaces, so each cell stays on one line: "a\r\nb" becomes
// "ab".
std::string without_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// Text wider than the column is returned whole, not cut, and the size test also keeps the unsigned
// subtraction from wrapping. "12" in a width of 4 gets two leading spaces.
std::string pad_left(std::string text, std::uint64_t width) {
  // Count texts are ASCII, so bytes are columns.
  if (text.size() < width) text.insert(0, static_cast<std::size_t>(width - text.size()), ' ');
  return text;
}

// The pair compares by whole seconds first and by the fraction on a tie, so updates within one
// second still have an order.
std::optional<std::pair<std::chrono::sys_seconds, std::chrono::nanoseconds>> updated_key(std::string_view text) {
  auto parsed = common::time_format::parse_api_timestamp(text);
  if (!parsed) return std::nullopt;
  return std::pair{parsed->seconds, parsed->fraction};
}

// Takes one text per element, the first key before the second, and skips elements with neither, so
// the result can be shorter than the array. With id before name,
// [{"id":"a","name":"b"},{"name":"c"},5] gives a and c. An empty string under the first key still
// counts and hides the second.
std::vector<std::string> texts_by(const Json& array, std::string_view first, std::string_view second) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& element : array) {
    if (!element.is_object()) continue;
    auto a = element.find(first);
    if (a != element.end() && a->is_string()) {
      out.push_back(a->get<std::string>());
      continue;
    }
    auto b = element.find(second);
    if (b != element.end() && b->is_string()) out.push_back(b->get<std::string>());
  }
  return out;
}

}  // namespace

// Each flag has a byte of its own, so different scopes give different numbers: public with
// organisation is 0x01000001.
std::uint32_t ShareScope::packed() const {
  return static_cast<std::uint32_t>(is_public) | static_cast<std::uint32_t>(connections) << 8 |
         static_cast<std::uint32_t>(user_group) << 16 | static_cast<std::uint32_t>(organisation) << 24;
}

// Tags must match exactly, so "Fav" does not set fav, whereas share types are compared without
// regard to ASCII case.
void VisualRow::refresh_tag_flags() {
  fav = std::find(tags.begin(), tags.end(), "fav") != tags.end();
  like = std::find(tags.begin(), tags.end(), "like") != tags.end();
  share_scope = visual_resource::share_scope_flags(is_public, share_types);
}

VisualRow VisualResource::from_json(const Json& value, std::uint8_t kind) {
  VisualRow row;
  row.kind = kind;
  // A value that is not an object still gives a row, with the kind set and the rest at its
  // defaults.
  if (!value.is_object()) return row;
  if (auto author = value.find("author"); author != value.end() && author->is_object()) {
    row.owner = text_of(*author, "username");
    row.owner_name = text_of(*author, "name");
  }
  row.id = text_of(value, "id");
  row.name = text_of(value, "name");
  row.title = text_of(value, "title");
  row.caption = text_of(value, "caption");
  row.subject = text_of(value, "subject");
  row.summary = text_of(value, "summary");
  row.description = text_of(value, "description");
  row.type = text_of(value, "type");
  row.url = text_of(value, "url");
  row.created = text_of(value, "created");
  row.updated = text_of(value, "updated");
  if (auto p = value.find("public"); p != value.end() && p->is_boolean()) row.is_public = p->get<bool>();
  if (auto shared = value.find("shared"); shared != value.end() && shared->is_array()) {
    // The names and the types are gathered separately and each skips entries lacking its own
    // member, so an index in shared need not point to the same entry in share_types.
    row.shared = visual_resource::names_or_ids(*shared);
    for (const auto& element : *shared) {
      if (!element.is_object()) continue;
      auto type = element.find("type");
      if (type != element.end() && type->is_string()) row.share_types.push_back(type->get<std::string>());
    }
  }
  // Ids come before names here, the reverse of shared, where the name is preferred. Anything but
  // an array gives no tags.
  if (auto tags = value.find("tags"); tags != value.end()) row.tags = visual_resource::ids_or_names(*tags);
  if (auto topics = value.find("topics"); topics != value.end() && topics->is_array()) {
    for (const auto& topic : *topics) {
      // A topic counts as a comment itself, on top of its replies: two topics with 3 and 0 replies
      // make 5. One that is not an object still adds its 1.
      add_saturating(row.num_comments, 1);
      if (!topic.is_object()) continue;
      add_saturating(row.num_comments, count_member(topic, "num_comments"));
      add_saturating(row.num_likes, count_member(topic, "num_likes"));
      add_saturating(row.num_dislikes, count_member(topic, "num_dislikes"));
    }
  }
  if (auto social = value.find("social"); social != value.end() && social->is_object()) {
    // These come from the resource's own totals and stay apart from num_likes and num_dislikes,
    // which are summed over its topics.
    row.views = count_member(*social, "views");
    row.likes = count_member(*social, "likes");
    row.favs = count_member(*social, "favs");
  }
  // Has to come last, since it reads the tags, visibility and share types filled in above.
  row.refresh_tag_flags();
  return row;
}

// Not the reverse of from_json: the url goes out as "uri", shared holds scope markers in place of
// names, and fav is text, "*+" for a row with both flags.
Json VisualResource::to_json(const VisualRow& row) {
  Json shared = Json::array();
  for (auto& marker : visual_resource::share_markers(row.share_scope)) shared.push_back(std::move(marker));
  std::string fav;
  if (row.fav) fav += '*';
  if (row.like) fav += '+';
  Json out = Json::object();
  out["id"] = row.id;
  out["name"] = row.name;
  out["type"] = row.type;
  out["summary"] = row.summary;
  out["uri"] = row.url;
  out["updated"] = row.updated;
  out["public"] = row.is_public;
  out["shared"] = std::move(shared);
  out["fav"] = std::move(fav);
  out["_comments"] = row.num_comments;
  out["_likes"] = row.num_likes;
  out["_dislikes"] = row.num_dislikes;
  out["_views"] = row.views;
  return out;
}

namespace visual_resource {

// Unknown types are ignored and repeated ones do no harm. The markers "code", "@" and "+" that
// share_markers writes are accepted as types too, but "public" is not: that flag comes from
// is_public alone.
ShareScope share_scope_flags(bool is_public, const std::vector<std::string>& types) {
  ShareScope scope;
  scope.is_public = is_public;
  for (const auto& type : types) {
    const std::string t = lower_ascii(type);
    if (t == "org" || t == "org_group" || t == "org-group" || t == "+") scope.organisation = true;
    else if (t == "user_group" || t == "user-group" || t == "@") scope.user_group = true;
    else if (t == "connected" || t == "code") scope.connections = true;
  }
  return scope;
}

std::vector<std::string> ids_or_names(const Json& array) { return texts_by(array, "id", "name"); }
std::vector<std::string> names_or_ids(const Json& array) { return texts_by(array, "name", "id"); }

// The order is fixed whatever order the types came in: public with organisation gives "public" and
// "+".
std::vector<std::string> share_markers(const ShareScope& scope) {
  std::vector<std::string> out;
  if (scope.is_public) out.emplace_back("public");
  if (scope.connections) out.emplace_back("code");
  if (scope.user_group) out.emplace_back("@");
  if (scope.organisation) out.emplace_back("+");
  return out;
}

// The caller passes the instant, so all rows of one drawing can have their ages measured from the
// same moment.
std::vector<CellSegment> format_cell(const VisualRow& row, ListColumn column, const ActivityWidths& widths,
                                     common::time_format::Instant now) {
  std::vector<CellSegment> out;
  switch (column) {
    case ListColumn::Marker:
      out.push_back({" ", 0});
      // An unset flag still takes its column as a blank, which keeps rows aligned; a flag hidden
      // by widths takes none. With both shown, a row that is only liked reads two blanks, "+" and
      // a blank.
      if (widths.show_fav) out.push_back(row.fav ? CellSegment{"*", 9} : CellSegment{" ", 0});
      if (widths.show_like) out.push_back(row.like ? CellSegment{"+", 10} : CellSegment{" ", 0});
      out.push_back({" ", 0});
      break;
    case ListColumn::Id: out.push_back({without_line_breaks(row.id), static_cast<std::uint8_t>(row.mine ? 1 : 2)}); break;
    case ListColumn::Type: out.push_back({without_line_breaks(row.type), 3}); break;
    case ListColumn::Shared: {
      // A scope that is not set shows a dash, so the cell is 7 columns wide in each row: public
      // with organisation reads "P - - +".
      out.push_back(row.share_scope.is_public ? CellSegment{"P", 11} : CellSegment{"-", 0});
      const std::pair<bool, CellSegment> marks[] = {{row.share_scope.connections, {"C", 12}},
                                                    {row.share_scope.user_group, {"@", 13}},
                                                    {row.share_scope.organisation, {"+", 14}}};
      for (const auto& [set, mark] : marks) {
        out.push_back({" ", 0});
        out.push_back(set ? mark : CellSegment{"-", 0});
      }
      break;
    }
    case ListColumn::Name: out.push_back({without_line_breaks(row.name), 4}); break;
    case ListColumn::Activity:
      // The gap is split around the likes, the odd column going before them: a gap of 3 puts 2
      // after the comments and 1 before the dislikes, and the halves add up to the whole gap.
      out.push_back({pad_left(ui::compact_count(row.num_comments), widths.comments) +
                         std::string(static_cast<std::size_t>((widths.gap + 1) / 2), ' '),
                     0});
      out.push_back({pad_left(ui::compact_count(row.num_likes), widths.likes), 10});
      out.push_back({std::string(static_cast<std::size_t>(widths.gap / 2), ' '), 0});
      out.push_back({pad_left(ui::compact_count(row.num_dislikes), widths.dislikes), 15});
      break;
    case ListColumn::Views: out.push_back({pad_left(ui::compact_count(row.views), widths.views), 6}); break;
    case ListColumn::Updated:
      out.push_back({without_line_breaks(common::time_format::relative_time(row.updated, false, now)), 7});
      break;
    case ListColumn::Url: out.push_back({without_line_breaks(row.url), 8}); break;
    case ListColumn::Summary: out.push_back({without_line_breaks(row.summary), 5}); break;
  }
  return out;
}

// Reads the clock on each call, so cells made one after another may be measured from slightly
// different moments.
std::vector<CellSegment> format_cell(const VisualRow& row, ListColumn column, const ActivityWidths& widths) {
  return format_cell(row, column, widths, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

// Sorts small keys in place of the rows, so that timestamps are parsed once per row and each row
// is moved only after its final position is known.
void sort_by_updated(std::vector<VisualRow>& rows) {
  struct Key {
    int rank;
    std::optional<std::pair<std::chrono::sys_seconds, std::chrono::nanoseconds>> when;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A row that is both fav and like ranks as fav.
    keys.push_back({rows[i].fav ? 0 : (rows[i].like ? 1 : 2), updated_key(rows[i].updated), i});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    // Within a rank, rows whose timestamp cannot be parsed go after the dated ones, and the dated
    // ones run from newest to oldest.
    if (a.when.has_value() != b.when.has_value()) return a.when.has_value();
    if (a.when && *a.when != *b.when) return *a.when > *b.when;
    // Ties must answer false for the comparison to be a valid order; the stable sort then keeps
    // such rows in the order they came.
    return false;
  });
  std::vector<VisualRow> sorted;
  sorted.reserve(rows.size());
  // Each index occurs once among the keys, so no row is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(rows[key.index]));
  rows = std::move(sorted);
}

}  // namespace visual_resource

}  // namespace kavro::apps::plots
