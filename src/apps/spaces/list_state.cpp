/*
 * Holds the rules behind the list of spaces and behind one open space. Catalogue rows pass through
 * prepare_catalog, which marks, filters and sorts them, and then into SpacesState, whose edits
 * raise a revision number that the list component reads through callbacks. SpaceBrowser keeps
 * folder listings in a lazy tree; apply_listing stores a new one and then brings marks, write
 * access, cursor and preview into line with it. The cursor there is an index into the lines
 * currently shown, so it has to be looked up again by path whenever those lines change.
 */
#include "apps/spaces/list_state.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "common/timestamps.hpp"
#include "platform/text/ascii.hpp"
#include "services/filter.hpp"
#include "view_parts/hosted_rows.hpp"

namespace kavro::apps::spaces {
namespace {

// Lower ranks sort first. "fav" is looked for before "like", so a row with both tags ranks 0.
int tag_rank(const SpaceRow& row) {
  if (std::ranges::find(row.tags, "fav") != row.tags.end()) return 0;
  if (std::ranges::find(row.tags, "like") != row.tags.end()) return 1;
  return 2;
}

// UTC seconds of `updated`; a text that does not read is the oldest time of all.
std::int64_t updated_seconds(const SpaceRow& row) {
  auto parsed = common::time_format::parse_api_timestamp(row.updated);
  if (!parsed) return std::numeric_limits<std::int64_t>::min();
  return parsed->seconds.time_since_epoch().count();
}

// ASCII letters folded, then bytes; a prefix first.
bool folded_before(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned so that bytes from 0x80 up sort after ASCII, whether or not plain char
    // is signed.
    const auto ca = static_cast<unsigned char>(platform::text::ascii_lower(a[i]));
    const auto cb = static_cast<unsigned char>(platform::text::ascii_lower(b[i]));
    if (ca != cb) return ca < cb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Reached when the names differ in letter case at most. The exact bytes then decide, so "README"
  // comes before "readme" and the order does not hang on the input.
  return a < b;
}

}  // namespace

bool list_before(const SpaceRow& a, const SpaceRow& b) {
  const int ra = tag_rank(a), rb = tag_rank(b);
  if (ra != rb) return ra < rb;
  // Times are compared as parsed seconds, not as text. A row whose time does not read gets the
  // smallest value and so lands last among the rows of its rank.
  const std::int64_t ua = updated_seconds(a), ub = updated_seconds(b);
  if (ua != ub) return ua > ub;
  if (a.owner != b.owner) return a.owner < b.owner;
  return a.id < b.id;
}

bool is_writable(const SpaceRow& row) { return row.is_mine || row.permissions.find('w') != std::string::npos; }

nlohmann::ordered_json filter_record(const SpaceRow& row) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["id"] = row.id;
  record["name"] = row.name;
  record["summary"] = row.summary;
  record["updated"] = row.updated;
  record["public"] = row.public_;
  record["shared"] = services::filter::json_string_array(services::filter::share_names(row.public_, row.shared_with));
  record["fav"] = services::filter::social_marks(row.tags);
  return record;
}

std::string search_text(const SpaceRow& row) {
  std::string tags;
  for (const std::string& tag : row.tags) {
    if (!tags.empty()) tags.push_back(' ');
    tags += tag;
  }
  return fmt::format("{} {} {} {} {} {}", row.owner, row.id, row.name, row.summary, row.description, tags);
}

// The callbacks capture this, so they are bound to the object's address; that is why the class
// cannot be copied. The revision carries the scope flags in its low bits, so switching scope
// changes it without touching a row: at rows revision 5 with scope_switchable set, it is 46 with
// show_all and 42 without. Code that changes rows must go through edit_rows or replace_rows, or
// the number stays as it was.
SpacesState::SpacesState()
    : list(view_contract::List<SpaceRow>::Config{
          .key = [](const SpaceRow& row) { return space_key(row); },
          .search_text = search_text,
          .filter_record = filter_record,
          .in_scope = [this](const SpaceRow& row) { return !scope_switchable || show_all || row.is_mine; },
          .expanded_height = kExpandedHeight,
          .revision = [this] { return revision(); },
          .rows_revision = [this] { return rows_revision_; }}) {}

void SpacesState::select_key(const std::optional<std::string>& key) {
  model().select_key(key);
}

void SpacesState::replace_rows(std::vector<SpaceRow> rows) {
  // The kit takes the cursor's key from the rows it was on before the revision moves.
  list.replace_rows(std::move(rows));
  ++rows_revision_;
}

void SpacesState::set_user(std::string_view user) {
  // Ownership decides which rows are in scope, so the cursor is clamped afterwards. The order
  // needs no new sort because list_before does not read is_mine.
  for (SpaceRow& row : edit_rows()) row.is_mine = platform::text::equals_ignoring_ascii_case(row.owner, user);
  clamp();
}

void change_tag(std::vector<std::string>& tags, std::string_view tag, bool attach) {
  if (attach) {
    if (std::ranges::find(tags, tag) == tags.end()) tags.emplace_back(tag);
    std::sort(tags.begin(), tags.end());
  } else {
    std::erase(tags, tag);
  }
}

void SpacesState::apply_tag_change(std::string_view key, std::string_view tag, bool attach) {
  std::vector<SpaceRow>& rows = edit_rows();
  auto it = std::ranges::find_if(rows, [&](const SpaceRow& row) { return space_key(row) == key; });
  if (it == rows.end()) return;
  change_tag(it->tags, tag, attach);
  // The row is gone after remove_space and the iterator with it, so nothing may use it past this
  // point. remove_space does its own clamp.
  if (attach && tag == "ignore") {
    remove_space(key);
    return;
  }
  clamp();
}

void SpacesState::remove_space(std::string_view key) {
  std::erase_if(edit_rows(), [&](const SpaceRow& row) { return space_key(row) == key; });
  // Cards and marks are kept by key apart from the rows, so they have to be erased too; otherwise
  // they would still name a space that has left the list.
  model().expanded.erase(std::string(key));
  model().marked.erase(std::string(key));
  clamp();
}

void SpacesState::apply_access(const std::vector<SpaceAccess>& access) {
  std::vector<SpaceRow>& rows = edit_rows();
  for (const SpaceAccess& pair : access) {
    auto it = std::ranges::find_if(rows, [&](const SpaceRow& row) { return space_key(row) == pair.key; });
    // No clamp follows, since neither the scope, the filter record nor the search text reads the
    // permissions.
    if (it != rows.end()) it->permissions = pair.access;
  }
}

const SpaceRow* SpacesState::find_row(std::string_view key) const {
  for (const SpaceRow& row : rows()) {
    // The pointer goes straight into the row vector, so it must not be kept across a call that
    // adds, removes or replaces rows.
    if (space_key(row) == key) return &row;
  }
  return nullptr;
}

std::vector<SpaceRow> prepare_catalog(std::vector<SpaceRow> rows, std::string_view user,
                                      const std::optional<std::string>& owner,
                                      const std::optional<std::set<std::string>>& keys) {
  // Rows outside the launch's owner and keys go first, so the later steps run on what is left.
  // Ignored rows are removed before the sort and never reach the list.
  view_parts::keep_hosted_rows(rows, owner, keys, [](const SpaceRow& row) { return space_key(row); });
  for (SpaceRow& row : rows) row.is_mine = platform::text::equals_ignoring_ascii_case(row.owner, user);
  std::erase_if(rows, [](const SpaceRow& row) { return std::ranges::find(row.tags, "ignore") != row.tags.end(); });
  std::stable_sort(rows.begin(), rows.end(), list_before);
  return rows;
}

// ---- The open space --------------------------------------------------------------------

bool is_text_like(const SpaceEntry& entry) {
  if (!entry.is_file || entry.size > 2097152) return false;
  if (entry.content_type) {
    const std::string type = platform::text::to_ascii_lower(*entry.content_type);
    // The application types must match whole, while "text/" matches as a prefix: "text/plain;
    // charset=utf-8" passes here, but "application/json; charset=utf-8" goes on to the extension
    // test. A type that is not listed does not rule a file out, so "main.rs" sent as
    // "application/octet-stream" still counts as text.
    if (type.starts_with("text/") || type == "application/xml" || type == "application/json" ||
        type == "application/toml" || type == "application/x-yaml" || type == "application/javascript" ||
        type.ends_with("+json") || type.ends_with("+xml")) {
      return true;
    }
  }
  const std::size_t dot = entry.name.rfind('.');
  // A name without a dot, or ending in one, has no extension to go by. A leading dot counts like
  // the others, so ".md" is read as extension "md".
  if (dot == std::string::npos || dot + 1 == entry.name.size()) return false;
  static const std::set<std::string, std::less<>> kExtensions = {
      "c",   "h",   "md",  "rs",  "py",  "js",   "ts",   "sh",   "go",   "kt",   "rb",   "txt",  "tsx",
      "jsx", "yml", "xml", "css", "sql", "zsh",  "cpp",  "hpp",  "php",  "ini",  "csv",  "log",  "json",
      "yaml", "toml", "html", "scss", "bash", "java", "conf", "swift"};
  return kExtensions.contains(platform::text::to_ascii_lower(std::string_view(entry.name).substr(dot + 1)));
}

std::vector<std::string> created_path_reloads(std::string_view path) {
  std::vector<std::string> out = {""};
  std::string prefix;
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) break;
    // Skips the empty segments that a leading or doubled slash makes: "/docs//a.md" gives "" and
    // "docs".
    if (slash > start) {
      const std::string_view segment = path.substr(start, slash - start);
      prefix = prefix.empty() ? std::string(segment) : fmt::format("{}/{}", prefix, segment);
      // The created folder itself is not listed: only the folders that hold it.
      if (path.find_first_not_of('/', slash) != std::string_view::npos) out.push_back(prefix);
    }
    start = slash + 1;
  }
  return out;
}

bool SpaceBrowser::follow_catalog(const SpacesState& state) {
  const SpaceRow* found = state.find_row(key());
  if (!found) return false;
  const bool was = writable;
  // The row is copied because found points into the state's own rows. When the space is missing,
  // the return above leaves the old row and flag in place.
  row = *found;
  writable = was || is_writable(row);
  return true;
}

void sort_entries(std::vector<SpaceEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const SpaceEntry& a, const SpaceEntry& b) {
    if (a.is_file != b.is_file) return !a.is_file;
    return folded_before(a.name, b.name);
  });
}

namespace {

namespace lazy = view_contract::lazy_tree;

std::string_view entry_name(const SpaceEntry& entry) { return entry.name; }
bool entry_is_folder(const SpaceEntry& entry) { return !entry.is_file; }
// Besides the path, a search looks in the content type.
std::string_view entry_content_type(const SpaceEntry& entry) {
  return entry.content_type ? std::string_view(*entry.content_type) : std::string_view();
}

}  // namespace

SpaceBrowser::SpaceBrowser(SpaceRow space)
    : row(std::move(space)),
      tree(lazy::TreeAccess<SpaceEntry>{.name = entry_name,
                                        .is_folder = entry_is_folder,
                                        .searched_beside = entry_content_type,
                                        .glyphs = &lazy::kWideGlyphs}) {
  // Reads the member, since the parameter has already been moved from.
  writable = is_writable(row);
}

// The lines depend on the search query as well as on the listings, so a changed query can make the
// same cursor stand for another entry.
TreeLines SpaceBrowser::tree_lines() const { return tree.lines(lazy::search_text(search.query)); }

// Either source is enough: a listing that came with the writable flag, or the catalogue row.
// apply_listing never turns listing_writable back off, so one positive listing lasts as long as
// this browser.
void SpaceBrowser::recompute_writable() { writable = listing_writable || is_writable(row); }

std::vector<std::string> SpaceBrowser::loaded_folders() const {
  std::vector<std::string> out;
  for (const auto& [folder, entries] : tree.listings) out.push_back(folder);
  if (out.empty()) out.emplace_back();
  return out;
}

std::size_t SpaceBrowser::loaded_entry_count() const {
  std::size_t n = 0;
  for (const auto& [folder, entries] : tree.listings) n += entries.size();
  return n;
}

std::optional<TreeLine> SpaceBrowser::selected_line() const {
  const TreeLines lines = tree_lines();
  // The cursor can lie past the end, as it does at 0 in an empty tree, and then there is no
  // selection.
  if (cursor >= lines->size()) return std::nullopt;
  return (*lines)[cursor];
}

void SpaceBrowser::apply_listing(const std::string& folder, std::vector<SpaceEntry> entries, bool writable_flag) {
  // The path to return to is taken before the listing is stored, because afterwards the same index
  // may be another line. A pending selection goes ahead of the line under the cursor.
  std::optional<std::string> target = pending_selection;
  const bool from_pending = target.has_value();
  if (!target) {
    if (auto line = selected_line()) target = line->path;
  }
  sort_entries(entries);
  tree.store_listing(folder, std::move(entries));
  // Has to follow store_listing, because it compares the marks with the listing now held.
  drop_vanished_marks(folder);
  listing_writable = listing_writable || writable_flag;
  recompute_writable();
  if (target) {
    if (auto at = tree_lines()->find(*target)) {
      cursor = *at;
      // The pending selection is cleared once its line shows. After creating "docs/2024/report.md"
      // the listings of "" and "docs" may arrive first; the path is not found yet and stays
      // pending for a later listing.
      if (from_pending) pending_selection.reset();
    }
  }
  const std::size_t count = tree_lines()->size();
  // Covers a target that is no longer shown: with 3 lines left, a cursor at 5 moves to 2.
  cursor = count == 0 ? 0 : std::min(cursor, count - 1);
  reset_preview();
}

bool SpaceBrowser::holds_path(std::string_view path) const {
  // A folder's listing may be stored under its path with trailing "/"; its entries' paths
  // are the path without them, "/" and the name, or the name alone at the top.
  auto listed = [&](std::string_view folder, std::string_view name) {
    // Keys that share a prefix lie next to each other in the ordered map, so the walk starts at
    // the folder and stops at the first key without the prefix. For "docs" it looks into "docs"
    // and "docs/" but passes over "docs-old" and "docs/2024", whose remainder has more than
    // slashes.
    for (auto it = tree.listings.lower_bound(std::string(folder));
         it != tree.listings.end() && it->first.starts_with(folder); ++it) {
      if (it->first.find_first_not_of('/', folder.size()) != std::string::npos) continue;
      if (std::ranges::any_of(it->second, [&](const SpaceEntry& e) { return e.name == name; })) return true;
    }
    return false;
  };
  if (listed({}, path)) return true;
  // Any "/" may end the folder part: a name may hold one too.
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    // For "a/b/c" this tries folder "a" with name "b/c", then "a/b" with "c"; the whole path as a
    // top-level name was tried above. A slash right after another cannot end the folder part, as
    // folders are compared without trailing slashes.
    if (slash > 0 && path[slash - 1] != '/' && listed(path.substr(0, slash), path.substr(slash + 1))) return true;
  }
  return false;
}

void SpaceBrowser::drop_vanished_marks(const std::string& folder) {
  if (marked.empty()) return;
  // Only the listing of `folder` changed, so only marks of its entries can have vanished:
  // each mark is told by its path's folder part, and only those under `folder` are looked
  // up in its new listing, by name.
  std::string_view base = folder;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // The lookup uses the folder exactly as it was stored, while base, without its trailing slashes,
  // is for comparing with marks. The names set holds views into the stored entries, so the listing
  // must not change while the set is in use.
  const auto listing = tree.listings.find(folder);
  std::unordered_set<std::string_view> names;
  if (listing != tree.listings.end()) {
    names.reserve(listing->second.size());
    for (const SpaceEntry& e : listing->second) names.insert(e.name);
  }
  std::erase_if(marked, [&](const std::string& mark) {
    std::string_view rest = mark;
    if (!base.empty()) {
      // The slash after base matters: with base "docs", the mark "docs-old/x" also starts with it
      // but is left alone. At the root base is empty and each mark is tested.
      if (!rest.starts_with(base) || rest.size() <= base.size() || rest[base.size()] != '/') return false;
      rest.remove_prefix(base.size() + 1);
    }
    if (names.contains(rest)) return false;
    // Deeper than `folder`, or named by another listing as well.
    return !holds_path(mark);
  });
}

void SpaceBrowser::apply_listing_failure(const std::string& folder, std::string message) {
  // Just the tree is told of the failure; marks, cursor, pending selection and preview are not
  // touched here.
  tree.fail_listing(folder, std::move(message));
}

}  // namespace kavro::apps::spaces
