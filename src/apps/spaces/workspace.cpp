/*
 * Turns the folder listings received so far into a flat list of indented rows and lets a search
 * narrow them. tree_rows does the central work: it walks the listings depth first, drops what the
 * query does not find, draws the guides and caches the result. The cursor and search methods read
 * the tree through it, and selection is an index into its rows, the ".." row included. The cache
 * compares the generation, the query and the open folders, so a change to root or listings shows
 * only once generation has changed too.
 */
#include "apps/spaces/workspace.hpp"

#include <algorithm>
#include <unordered_map>

#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::apps::spaces {

namespace fs = std::filesystem;

// Works on the text alone: "/a//b/" becomes "/a/b", while "." and ".." components stay as they are
// and an empty path stays empty.
fs::path clean_path(const fs::path& path) {
  const std::string& text = path.native();
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  // The loop leaves at most one "/" at the end, so one pop is enough; the size test keeps "/"
  // itself.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return fs::path(std::move(out));
}

namespace {

// The components of a path without the empty one a trailing separator leaves.
template <class Fn>
void for_each_part(const fs::path& path, Fn fn) {
  for (const fs::path& part : path) {
    if (!part.empty()) fn(part);
  }
}

}  // namespace

bool PathOrder::operator()(const fs::path& a, const fs::path& b) const {
  auto ia = a.begin();
  auto ib = b.begin();
  auto skip = [](fs::path::iterator& it, const fs::path& p) {
    while (it != p.end() && it->empty()) ++it;
  };
  for (;;) {
    skip(ia, a);
    skip(ib, b);
    // The path that runs out first sorts first, and two that run out together are equal, so
    // neither is less. By components "a/b" comes before "a-b", where plain text would put "-"
    // ahead of "/".
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib != b.end();
    const int c = ia->native().compare(ib->native());
    if (c != 0) return c < 0;
    ++ia;
    ++ib;
  }
}

// Built on PathOrder, so the hashed sets and the ordered maps agree on which paths are the same
// key.
bool PathEqual::operator()(const fs::path& a, const fs::path& b) const {
  return !PathOrder{}(a, b) && !PathOrder{}(b, a);
}

std::size_t PathHash::operator()(const fs::path& path) const {
  std::size_t h = 1469598103934665603ull;
  // Hashes the same non-empty components that PathOrder compares, so paths that are equal as keys
  // get equal hashes, as the unordered containers require.
  for_each_part(path, [&](const fs::path& part) {
    h ^= std::hash<std::string>{}(part.native()) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  });
  return h;
}

std::string normalized_workspace_query(std::string_view text) {
  return platform::text::to_ascii_lower(domain::search::effective_query(text));
}

namespace {

// Whether `path` lies strictly below `root` (component-wise).
bool below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  // Both paths must be cleaned first: the empty last component of a root such as "/a/" would match
  // no component of "/a/b". A path equal to root runs out with it and is not below.
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

// Below root only the part after it is searched: "/home/x/src/A.c" under "/home/x" gives
// "src/a.c", so a query does not hit every row through the root's own name.
std::string relative_text(const fs::path& path, const fs::path& root) {
  if (!below(path, root)) return platform::text::to_ascii_lower(platform::text::utf8_lossy(path.native()));
  std::string out;
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) ++p;
  for (; p != path.end(); ++p) {
    if (!out.empty()) out += '/';
    out += p->native();
  }
  return platform::text::to_ascii_lower(platform::text::utf8_lossy(out));
}

}  // namespace

void Workspace::push_rows(const fs::path& folder, std::size_t depth, bool searching,
                          std::vector<WorkspaceRow>& rows) const {
  auto listing = listings.find(clean_path(folder));
  // A folder whose listing has not arrived adds no rows, so a search finds only what has been
  // listed.
  if (listing == listings.end()) return;
  for (const LocalEntry& entry : listing->second) {
    const fs::path path = clean_path(entry.path);
    rows.push_back(WorkspaceRow{path, entry, std::string(), depth, false});
    // The entry gets the cleaned path as well, so that row.path and row.entry.path stay the same
    // text.
    rows.back().entry.path = path;
    if (!entry.is_folder) continue;
    const bool listed = listings.contains(path);
    if (listed && (searching || expanded.contains(path))) push_rows(path, depth + 1, searching, rows);
  }
}

std::vector<fs::path> Workspace::search_matches(const std::vector<WorkspaceRow>& rows, const std::string& query) const {
  std::vector<fs::path> out;
  for (const WorkspaceRow& row : rows) {
    if (matches(row, query)) out.push_back(row.path);
  }
  return out;
}

bool Workspace::matches(const WorkspaceRow& row, const std::string& query) const {
  if (query.empty()) return true;
  if (row.is_parent) return false;  // shown whatever the query, never found by it
  // The relative path is tested as well as the name, so "src" finds "src/main.c" too and not just
  // the folder.
  return relative_text(row.path, clean_path(root)).find(query) != std::string::npos ||
         platform::text::to_ascii_lower(row.entry.name).find(query) != std::string::npos;
}

void Workspace::reveal(const fs::path& path) {
  const fs::path base = clean_path(root);
  std::vector<fs::path> above;
  // Starts at the parent, so the target itself is not opened. A path outside root gives an empty
  // list and nothing changes.
  for (fs::path up = clean_path(path).parent_path(); below(up, base); up = up.parent_path()) above.push_back(up);
  bool opened = false;
  for (const fs::path& up : above) {
    // The insert stands first in the "||": the other way round, the first folder opened would keep
    // the remaining ones from being inserted.
    if (listings.contains(up)) opened = expanded.insert(up).second || opened;
  }
  if (opened) ++generation;
}

std::optional<std::string> Workspace::cursor_key() const {
  const auto row = selected_row();
  if (!row) return std::nullopt;
  // ".." shows whatever the query: under one it is where a cursor that found nothing
  // rests, not a row found.
  if (row->is_parent && !normalized_workspace_query(search.query).empty()) return std::nullopt;
  return row->path.string();
}

void Workspace::start_search() {
  search_cursor.started(cursor_key(), !normalized_workspace_query(search.query).empty());
  search.active = true;
  search.cursor = search.query.size();
}

domain::search::SearchInputOutcome Workspace::search_key(const platform::tui::Event& event) {
  using Tag = domain::search::SearchInputOutcome::Tag;
  // Read before the key is handled, because the key may change the query and with it the rows that
  // selection points into.
  const std::optional<std::string> found = cursor_key();
  const auto outcome = search.handle_key(event);
  if (outcome.tag == Tag::Unchanged) return outcome;
  const std::size_t count = tree_rows()->size();
  if (outcome.tag == Tag::Navigate) {
    // Signed arithmetic lets a move above the first row go negative before it is clamped: with 5
    // rows, 3 + 10 gives 4 and 0 - 1 gives 0. An empty list is handled apart, since its upper
    // bound of -1 would lie below the lower one.
    const auto moved = static_cast<std::int64_t>(selection) + outcome.delta;
    selection = count == 0 ? 0 : static_cast<std::size_t>(std::clamp<std::int64_t>(moved, 0, static_cast<std::int64_t>(count) - 1));
    return outcome;
  }
  if (auto at = search_cursor.place(outcome, search, found, query_rows())) selection = *at;
  // Counted again, because placing the cursor may have opened folders through the find callback of
  // query_rows.
  const std::size_t now = tree_rows()->size();
  selection = now == 0 ? 0 : std::min(selection, now - 1);
  return outcome;
}

// The callbacks hold this, so the result must not outlive the workspace. They fetch the rows anew
// on each call, while count is fixed before find can open a folder.
view_contract::QueryRows Workspace::query_rows() {
  view_contract::QueryRows out;
  out.count = tree_rows()->size();
  out.find = [this](std::string_view key) -> std::optional<std::size_t> {
    const fs::path path(key);
    if (normalized_workspace_query(search.query).empty()) reveal(path);
    const WorkspaceRows rows = tree_rows();
    const auto at = std::ranges::find_if(*rows, [&](const WorkspaceRow& row) { return PathEqual{}(row.path, path); });
    if (at == rows->end()) return std::nullopt;
    return static_cast<std::size_t>(at - rows->begin());
  };
  out.matches = [this](std::size_t at) {
    const WorkspaceRows rows = tree_rows();
    return at < rows->size() && matches((*rows)[at], normalized_workspace_query(search.query));
  };
  return out;
}

WorkspaceRows Workspace::tree_rows() const {
  const std::string query = normalized_workspace_query(search.query);
  if (cache && cache->generation == generation && cache->query == query && cache->expanded == expanded) {
    return cache->rows;
  }
  const fs::path base = clean_path(root);
  const bool searching = !query.empty();
  std::vector<WorkspaceRow> rows;
  push_rows(base, 0, searching, rows);

  if (searching) {
    std::unordered_set<fs::path, PathHash, PathEqual> keep;
    for (const fs::path& match : search_matches(rows, query)) {
      keep.insert(match);
      for (fs::path up = match.parent_path(); below(up, base); up = up.parent_path()) {
        // Stopping here is sound because a path enters keep together with its ancestors below
        // root, and a folder's row comes before the rows inside it.
        if (!keep.insert(up).second) break;  // the rest of the way up is in already
      }
    }
    std::erase_if(rows, [&](const WorkspaceRow& row) { return !keep.contains(row.path); });
  }

  // The last row of each parent's group ends its branch.
  std::unordered_map<fs::path, std::size_t, PathHash, PathEqual> last_of_parent;
  // Later rows overwrite earlier ones, which leaves the index of the last child. This has to
  // follow the filtering, or a dropped row could be taken for the end of a branch.
  for (std::size_t i = 0; i < rows.size(); ++i) last_of_parent[rows[i].path.parent_path()] = i;
  std::vector<bool> flags;
  std::size_t level = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool last = last_of_parent[rows[i].path.parent_path()] == i;
    std::string prefix;
    // flags[j] tells whether the ancestor at level j ended its group: blanks if so, a line if more
    // siblings follow. For a, a/x, b the middle row gets "│   └── ", as b still comes after a.
    for (std::size_t j = 0; j < level; ++j) prefix += (j < flags.size() && flags[j]) ? "    " : "│   ";
    prefix += last ? "└── " : "├── ";
    rows[i].prefix = std::move(prefix);
    if (flags.size() <= level) flags.resize(level + 1);
    flags[level] = last;
    // In tree order this is the next row's depth.
    level = i + 1 < rows.size() ? std::min(level + 1, rows[i + 1].depth) : 0;
  }

  // Added after the filter and the guides, so ".." shows under any query and has no prefix. A root
  // of "/" is its own parent and gets no such row.
  if (base.has_parent_path() && base.parent_path() != base) {
    LocalEntry parent;
    parent.path = base.parent_path();
    parent.name = "..";
    parent.is_folder = true;
    rows.insert(rows.begin(), WorkspaceRow{parent.path, parent, std::string(), 0, true});
  }
  auto shared = std::make_shared<const std::vector<WorkspaceRow>>(std::move(rows));
  // The cache shares the rows with the caller; a later rebuild makes a new list and leaves one
  // still held untouched.
  cache = WorkspaceTreeCache{query, shared, generation, expanded};
  return shared;
}

std::optional<WorkspaceRow> Workspace::selected_row() const {
  WorkspaceRows rows = tree_rows();
  if (selection >= rows->size()) return std::nullopt;
  return (*rows)[selection];
}

}  // namespace kavro::apps::spaces
