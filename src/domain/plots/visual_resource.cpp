/*
 * Turns the JSON entries of a resource listing into rows, and rows into filter objects, table
 * cells and a sort order. A reading empties the row, fills it in one pass over the entry's
 * members, then derives the favourite, liked and share flags that drawing and sorting rely on. A
 * table is measured first with activity_widths, and the result goes with each cell to
 * format_cell_into. Measuring and drawing both rest on count_text, so a change to how counts are
 * written must keep count_text_width in step or the columns stop lining up.
 */
#include "domain/plots/visual_resource.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/ui/text.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::domain::plots {

namespace {

// A negative number, a fraction, a string or any other value that is not a whole count gives
// nothing, which count_member turns into 0.
std::optional<std::uint64_t> count_of(const Json& value) {
  // Tested before the signed case, because is_number_integer also holds for unsigned values and
  // reading those as int64 would spoil counts above its maximum.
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

void add_saturating(std::uint64_t& total, std::uint64_t amount) {
  // The room left is compared instead of the sum, which could itself wrap: with total at the
  // maximum less 1 and an amount of 3, 3 > 1 holds and the total stops at the maximum.
  total = amount > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + amount;
}

// Breaks are dropped, not replaced by a blank, so "a\r\nb" becomes "ab" and a cell stays on one
// line.
std::string without_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::string pad_left(std::string text, std::uint64_t width) {
  // Count texts are ASCII, so bytes are columns.
  if (text.size() < width) text.insert(0, static_cast<std::size_t>(width - text.size()), ' ');
  return text;
}

std::optional<std::pair<std::chrono::sys_seconds, std::chrono::nanoseconds>> updated_key(std::string_view text) {
  auto parsed = common::time_format::parse_api_timestamp(text);
  if (!parsed) return std::nullopt;
  // Pairs compare by seconds first and by fraction only on a tie, which is the order updated_order
  // needs.
  return std::pair{parsed->seconds, parsed->fraction};
}

// The row's text field read from the listing member of that name.
std::string* text_field(VisualRow& row, std::string_view key) {
  // Choosing by length first means a member name is compared with at most five candidates, and
  // most lengths need one comparison or none. A new field must go under the case of its exact
  // length or it is never found.
  switch (key.size()) {
    case 2: return key == "id" ? &row.id : nullptr;
    case 3: return key == "url" ? &row.url : nullptr;
    case 4:
      if (key == "name") return &row.name;
      if (key == "type") return &row.type;
      return nullptr;
    case 5: return key == "title" ? &row.title : nullptr;
    case 7:
      if (key == "caption") return &row.caption;
      if (key == "subject") return &row.subject;
      if (key == "summary") return &row.summary;
      if (key == "created") return &row.created;
      if (key == "updated") return &row.updated;
      return nullptr;
    case 11: return key == "description" ? &row.description : nullptr;
    default: return nullptr;
  }
}

// compact_count, with counts below a million written without the general formatter: each
// row of a listing shows four counts.
std::string count_text(std::uint64_t count) {
  // Zero and counts from a million up take the general formatter. The short forms below must give
  // the same text as it does, since one column can mix both.
  if (count == 0 || count >= 1'000'000) return common::ui::compact_count(count);
  char text[32];
  char* end = nullptr;
  if (count < 1000) {
    end = std::to_chars(text, text + sizeof text, count).ptr;
    return std::string(text, end);
  }
  if (count < 100'000) {
    // One decimal of the thousands as the formatter writes the double count / 1000.0, ".0"
    // dropped. Only a count ending in 50 lies near a rounding boundary: it goes the way
    // the double lies from the exact half (an exact half to the even digit), which the
    // sign of the fused double * 1000 - count tells exactly.
    std::uint64_t tenths = count / 100;
    // For 1,250 the double 1.25 is exact, so off is 0 and the even 12 stays: "1.2k". For 1,350 the
    // double lies just above the half, so 13 becomes 14: "1.4k". For 1,450 it lies just below, so
    // 14 stays: "1.4k".
    const std::uint64_t rest = count % 100;
    bool up = rest > 50;
    if (rest == 50) {
      const auto exact = static_cast<double>(count);
      const double off = std::fma(exact / 1000.0, 1000.0, -exact);
      up = off > 0 || (off == 0 && tenths % 2 == 1);
    }
    // The carry runs into the whole thousands: 1,960 goes from 19 to 20 tenths and reads "2k", and
    // 99,960 reaches 1000 tenths and reads "100k".
    if (up) ++tenths;
    end = std::to_chars(text, text + sizeof text, tenths / 10).ptr;
    if (tenths % 10 != 0) {
      *end++ = '.';
      *end++ = static_cast<char>('0' + tenths % 10);
    }
  } else {
    // From 100,000 on the rest is cut off, not rounded, so 999,999 reads "999k" and never "1000k".
    end = std::to_chars(text, text + sizeof text, count / 1000).ptr;
  }
  *end++ = 'k';
  return std::string(text, end);
}

// Appends to `out` (whose strings keep their buffers when it is reused).
void append_texts_by(std::vector<std::string>& out, const Json& array, std::string_view first,
                     std::string_view second) {
  if (!array.is_array()) return;
  for (const auto& element : array) {
    if (!element.is_object()) continue;
    const std::string* text = nullptr;
    auto a = element.find(first);
    // The first name wins whenever it holds a string, even an empty one; the second is tried only
    // when the first is missing or of another type. An element with neither adds nothing, so the
    // output can be shorter than the array.
    if (a != element.end() && a->is_string()) {
      text = &a->get_ref<const std::string&>();
    } else {
      auto b = element.find(second);
      if (b != element.end() && b->is_string()) text = &b->get_ref<const std::string&>();
    }
    if (text) out.push_back(*text);
  }
}

std::vector<std::string> texts_by(const Json& array, std::string_view first, std::string_view second) {
  std::vector<std::string> out;
  append_texts_by(out, array, first, second);
  return out;
}

// Empties the row for another reading, keeping the memory its texts and lists hold.
void reset_row(VisualRow& row, services::resource_catalog::Kind kind) {
  // Each field that a reading may leave untouched has to be reset here, or a reused row would show
  // the value of the entry read before it. clear() empties a string without giving up its buffer.
  for (std::string* text : {&row.owner, &row.owner_name, &row.id, &row.name, &row.title, &row.caption, &row.subject,
                            &row.summary, &row.description, &row.type, &row.url, &row.created, &row.updated}) {
    text->clear();
  }
  row.shared.clear();
  row.share_types.clear();
  row.tags.clear();
  row.num_comments = row.num_likes = row.num_dislikes = row.views = row.likes = row.favs = 0;
  row.share_scope = {};
  // The reading itself never sets `mine`, so a caller that wants it must set it again after each
  // reading.
  row.fav = row.like = row.mine = row.is_public = false;
  row.kind = kind;
}

}  // namespace

// Must run again whenever the tags, is_public or share_types change: cells, to_json and the sort
// read only the derived flags. The tag comparison is exact, so "Fav" sets nothing.
void VisualRow::refresh_tag_flags() {
  fav = std::find(tags.begin(), tags.end(), "fav") != tags.end();
  like = std::find(tags.begin(), tags.end(), "like") != tags.end();
  share_scope = records::share_scope(is_public, share_types);
}

namespace {

// The field is recognised by its address, so `field` must point into this same `row`. Under
// Listing the summary and url stay empty, and their cells come out blank.
bool keeps_text(const VisualRow& row, const std::string* field, RowTexts texts) {
  if (texts == RowTexts::All || field == &row.id || field == &row.name || field == &row.type ||
      field == &row.updated) {
    return true;
  }
  return texts == RowTexts::ListingFiltered && (field == &row.summary || field == &row.url);
}

// Texts are copied from the entry, or moved out of it when the caller gives it up.
template <bool kTake, class J>
void read_into(VisualRow& row, J& value, services::resource_catalog::Kind kind, RowTexts texts) {
  // Resetting before the type check means that an entry that is not an object still leaves an
  // empty row of the right kind, not the previous contents.
  reset_row(row, kind);
  if (!value.is_object()) return;
  // One pass over the members: listings hold thousands of entries, and looking each
  // field up by name would walk the member list once per field.
  for (auto& [name, member] : value.template get_ref<std::conditional_t<kTake, Json::object_t&, const Json::object_t&>>()) {
    const std::string_view key = name;
    // Only string members are taken as texts. A known text name with another type, such as a
    // numeric "id", falls through the branches below and leaves its field empty.
    if (member.is_string()) {
      if (std::string* field = text_field(row, key)) {
        if (!keeps_text(row, field, texts)) continue;
        if constexpr (kTake) {
          *field = std::move(member.template get_ref<std::string&>());
        } else {
          *field = member.template get_ref<const std::string&>();
        }
        continue;
      }
    }
    if (key == "author") {
      if (!member.is_object()) continue;
      for (const auto& [author_key, author_value] : member.template get_ref<const Json::object_t&>()) {
        if (!author_value.is_string()) continue;
        // The user name is kept whatever `texts` says, while the display name is kept only for
        // All. Both are copied even when the entry is given up.
        if (author_key == "username") row.owner = author_value.template get_ref<const std::string&>();
        else if (author_key == "name" && texts == RowTexts::All) row.owner_name = author_value.template get_ref<const std::string&>();
      }
    } else if (key == "public") {
      // Only a JSON true makes the row public; 1 or "true" does not. The type test must come
      // first, as get<bool> throws on other types.
      row.is_public = member.is_boolean() && member.template get<bool>();
    } else if (key == "shared") {
      if (!member.is_array()) continue;
      if (texts == RowTexts::All) append_texts_by(row.shared, member, "name", "id");
      // The types are gathered in every mode because share_scope is worked out from them, whereas
      // the share names above are wanted only with All.
      for (const auto& element : member) {
        if (!element.is_object()) continue;
        auto type = element.find("type");
        if (type != element.end() && type->is_string()) row.share_types.push_back(type->template get<std::string>());
      }
    } else if (key == "tags") {
      append_texts_by(row.tags, member, "id", "name");
    } else if (key == "topics") {
      if (!member.is_array()) continue;
      for (const auto& topic : member) {
        // A topic counts as one comment itself, on top of the comments it reports: two topics with
        // num_comments of 3 and 0 add up to 5. An element that is not an object still counts as
        // one.
        add_saturating(row.num_comments, 1);
        if (!topic.is_object()) continue;
        add_saturating(row.num_comments, count_member(topic, "num_comments"));
        add_saturating(row.num_likes, count_member(topic, "num_likes"));
        add_saturating(row.num_dislikes, count_member(topic, "num_dislikes"));
      }
    } else if (key == "social") {
      // These counts are kept apart from the sums over the topics: `likes` here is not num_likes,
      // and the activity cell and the "_likes" member show the latter.
      if (!member.is_object()) continue;
      row.views = count_member(member, "views");
      row.likes = count_member(member, "likes");
      row.favs = count_member(member, "favs");
    }
  }
  // Has to wait for the end of the pass, since members come in any order and "public" may follow
  // "shared".
  row.refresh_tag_flags();
}

}  // namespace

VisualRow VisualResource::from_json(const Json& value, services::resource_catalog::Kind kind) {
  VisualRow row;
  read_into<false>(row, value, kind, RowTexts::All);
  return row;
}

// Moved texts leave the entry's strings in an unspecified state, so the caller must not read them
// afterwards.
VisualRow VisualResource::from_json(Json&& value, services::resource_catalog::Kind kind, RowTexts texts) {
  VisualRow row;
  read_into<true>(row, value, kind, texts);
  return row;
}

void VisualResource::read_copy(VisualRow& row, const Json& value, services::resource_catalog::Kind kind, RowTexts texts) {
  read_into<false>(row, value, kind, texts);
}

Json VisualResource::to_json(const VisualRow& row) {
  Json shared = Json::array();
  // The markers come from the derived scope, not from row.shared, so they are right only if
  // refresh_tag_flags ran after the last change.
  for (auto& marker : visual_resource::share_markers(row.share_scope)) shared.push_back(std::move(marker));
  // A row that is both a favourite and liked gives "*+", and one that is neither gives an empty
  // string.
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

std::vector<std::string> ids_or_names(const Json& array) { return texts_by(array, "id", "name"); }
std::vector<std::string> names_or_ids(const Json& array) { return texts_by(array, "name", "id"); }

std::vector<std::string> share_markers(const ShareScope& scope) {
  std::vector<std::string> out;
  if (scope.is_public) out.emplace_back("public");
  if (scope.connected) out.emplace_back("code");
  if (scope.user_group) out.emplace_back("@");
  if (scope.organisation) out.emplace_back("+");
  return out;
}

void format_cell_into(std::vector<CellSegment>& out, const VisualRow& row, ListColumn column,
                      const ActivityWidths& widths, common::time_format::Instant now) {
  out.clear();
  auto add = [&](std::string text, std::uint8_t tone) { out.push_back({std::move(text), tone}); };
  switch (column) {
    case ListColumn::Marker:
      add(" ", 0);
      // Slots depend on the table's widths and not on the row, so every row's marker is equally
      // wide. With both slots on, a row that is only liked draws two blanks, "+" and a blank.
      if (widths.show_fav) row.fav ? add("*", 9) : add(" ", 0);
      if (widths.show_like) row.like ? add("+", 10) : add(" ", 0);
      add(" ", 0);
      break;
    case ListColumn::Id: add(without_line_breaks(row.id), static_cast<std::uint8_t>(row.mine ? 1 : 2)); break;
    case ListColumn::Type: add(without_line_breaks(row.type), 3); break;
    case ListColumn::Shared: {
      // An unset flag draws "-" so that each mark keeps its place: public and organisation
      // together read "P - - +". That makes seven segments, four marks and three blanks.
      row.share_scope.is_public ? add("P", 11) : add("-", 0);
      const std::pair<bool, CellSegment> marks[] = {{row.share_scope.connected, {"C", 12}},
                                                    {row.share_scope.user_group, {"@", 13}},
                                                    {row.share_scope.organisation, {"+", 14}}};
      for (const auto& [set, mark] : marks) {
        add(" ", 0);
        set ? add(mark.text, mark.tone) : add("-", 0);
      }
      break;
    }
    case ListColumn::Name: add(without_line_breaks(row.name), 4); break;
    case ListColumn::Activity: {
      std::string comments = pad_left(count_text(row.num_comments), widths.comments);
      // An odd gap puts its extra blank before the likes: a gap of 5 is split into 3 here and 2
      // after them. The blanks join the comments segment instead of forming one of their own.
      comments.append(static_cast<std::size_t>((widths.gap + 1) / 2), ' ');
      add(std::move(comments), 0);
      add(pad_left(count_text(row.num_likes), widths.likes), 10);
      add(std::string(static_cast<std::size_t>(widths.gap / 2), ' '), 0);
      add(pad_left(count_text(row.num_dislikes), widths.dislikes), 15);
      break;
    }
    case ListColumn::Views: add(pad_left(count_text(row.views), widths.views), 6); break;
    case ListColumn::Updated:
      add(without_line_breaks(common::time_format::relative_time(row.updated, false, now)), 7);
      break;
    case ListColumn::Url: add(without_line_breaks(row.url), 8); break;
    case ListColumn::Summary: add(without_line_breaks(row.summary), 5); break;
  }
}

std::vector<CellSegment> format_cell(const VisualRow& row, ListColumn column, const ActivityWidths& widths,
                                     common::time_format::Instant now) {
  std::vector<CellSegment> out;
  // Seven is what Shared produces, and four is the most that Marker or Activity does.
  out.reserve(column == ListColumn::Shared ? 7 : 4);
  format_cell_into(out, row, column, widths, now);
  return out;
}

// Reads the clock at each call. To measure all ages in a table from the same moment, pass one
// `now` to the other overload.
std::vector<CellSegment> format_cell(const VisualRow& row, ListColumn column, const ActivityWidths& widths) {
  return format_cell(row, column, widths,
                     std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

ActivityWidths activity_widths(const WidestCounts& widest) {
  ActivityWidths w;
  // The defaults of ActivityWidths act as the lower limits here, so changing them changes the
  // narrowest layout.
  w.comments = std::max(w.comments, widest.comments);
  w.likes = std::max(w.likes, widest.likes);
  w.dislikes = std::max(w.dislikes, widest.dislikes);
  w.views = std::max(w.views, widest.views);
  const std::uint64_t counts = w.comments + w.likes + w.dislikes;
  // Widths of 1, 1 and 1 give max(5, 8) - 3 = 5, while 4, 3 and 2 give max(11, 8) - 9 = 2. The
  // minimum of 2 leaves one blank on each side of the likes once the gap is halved.
  w.gap = std::max<std::uint64_t>(counts + 2, 8) - counts;
  return w;
}

// With no rows the widths stay at their lower limits and both marker slots are off.
ActivityWidths activity_widths(std::span<const VisualRow> rows) {
  WidestCounts widest;
  bool any_fav = false;
  bool any_like = false;
  for (const VisualRow& row : rows) {
    widest.comments = std::max<std::uint64_t>(widest.comments, count_text_width(row.num_comments));
    widest.likes = std::max<std::uint64_t>(widest.likes, count_text_width(row.num_likes));
    widest.dislikes = std::max<std::uint64_t>(widest.dislikes, count_text_width(row.num_dislikes));
    widest.views = std::max<std::uint64_t>(widest.views, count_text_width(row.views));
    any_fav = any_fav || row.fav;
    any_like = any_like || row.like;
  }
  ActivityWidths w = activity_widths(widest);
  w.show_fav = any_fav;
  w.show_like = any_like;
  return w;
}

void append_count(std::string& out, std::uint64_t count, std::uint64_t width) {
  const std::string text = count_text(count);
  if (text.size() < width) out.append(static_cast<std::size_t>(width - text.size()), ' ');
  out += text;
}

std::size_t count_text_width(std::uint64_t count) {
  // Counts below 1000 are measured without building their text, which spares a string for each
  // count while a table is measured.
  if (count < 10) return 1;  // "-" or one digit
  if (count < 100) return 2;
  if (count < 1000) return 3;
  return count_text(count).size();
}

UpdatedOrderKey updated_order_key(bool fav, bool like, std::string_view updated) {
  // The favourite flag is looked at first, so a row with both flags ranks 0.
  return UpdatedOrderKey{fav ? 0 : (like ? 1 : 2), updated_key(updated)};
}

std::vector<std::size_t> updated_order(std::span<const UpdatedOrderKey> keys) {
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Equal keys must compare false in both directions: the sort requires it, and it is what leaves
  // ties in their input order.
  std::stable_sort(order.begin(), order.end(), [&keys](std::size_t i, std::size_t j) {
    const UpdatedOrderKey& a = keys[i];
    const UpdatedOrderKey& b = keys[j];
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.when.has_value() != b.when.has_value()) return a.when.has_value();
    // By now both times are present or both are missing, so testing one is enough before reading
    // the two.
    if (a.when && *a.when != *b.when) return *a.when > *b.when;
    return false;
  });
  return order;
}

std::vector<std::size_t> updated_order(const std::vector<VisualRow>& rows) {
  std::vector<UpdatedOrderKey> keys;
  keys.reserve(rows.size());
  for (const VisualRow& row : rows) keys.push_back(updated_order_key(row.fav, row.like, row.updated));
  return updated_order(keys);
}

void sort_by_updated(std::vector<VisualRow>& rows) {
  // Apply the order in place, one cycle of the permutation at a time: rows are large
  // and a listing may hold thousands.
  std::vector<std::size_t> source = updated_order(rows);
  // Take rows A, B, C with source 2, 0, 1. A is held, C moves to place 0, B moves to place 2, and
  // A drops into place 1, giving C, A, B with one row set aside.
  for (std::size_t start = 0; start < source.size(); ++start) {
    if (source[start] == start) continue;
    VisualRow held = std::move(rows[start]);
    std::size_t at = start;
    while (source[at] != start) {
      const std::size_t from = source[at];
      rows[at] = std::move(rows[from]);
      // A filled place is marked as its own source, so the outer loop skips it later and no cycle
      // is turned twice.
      source[at] = at;
      at = from;
    }
    rows[at] = std::move(held);
    source[at] = at;
  }
}

}  // namespace visual_resource

}  // namespace kavro::domain::plots
