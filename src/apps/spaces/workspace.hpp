#pragma once
// The local workspace beside an open space: a tree of local folders below a root, the
// listings received so far, which folders are open, being listed or failed, the pane's
// own search, the marked paths and the cursor; and the flat rows the pane draws, built
// only when the root, the listings, the open folders or the query changed.
//
// Paths are keys compared component by component: "a//b" and "a/b/" are "a/b".
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "domain/search.hpp"
#include "domain/spaces/records.hpp"
#include "view_contract/search_cursor.hpp"

namespace kavro::apps::spaces {

using namespace domain::spaces;

// `path` with runs of "/" made one and a trailing "/" dropped (the root stays "/").
std::filesystem::path clean_path(const std::filesystem::path& path);

// Order and hash of paths as keys: by components, a trailing separator ignored.
struct PathOrder {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};
struct PathHash {
  std::size_t operator()(const std::filesystem::path& path) const;
};
struct PathEqual {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};
using PathSet = std::set<std::filesystem::path, PathOrder>;
template <class T>
using PathMap = std::map<std::filesystem::path, T, PathOrder>;

struct WorkspaceRow {
  std::filesystem::path path;
  LocalEntry entry;
  std::string prefix;  // box-drawing guides before the name
  std::size_t depth = 0;
  bool is_parent = false;  // the ".." row

  bool operator==(const WorkspaceRow&) const = default;
};

using WorkspaceRows = std::shared_ptr<const std::vector<WorkspaceRow>>;

struct WorkspaceTreeCache {
  std::string query;
  WorkspaceRows rows;
  std::uint64_t generation = 0;
  PathSet expanded;
};

struct Workspace {
  std::filesystem::path root;
  domain::search::SearchInput search;
  view_contract::SearchCursor search_cursor;
  std::unordered_set<std::filesystem::path, PathHash, PathEqual> marked;
  PathMap<std::vector<LocalEntry>> listings;
  PathSet expanded;
  PathSet loading;
  PathMap<std::string> failures;
  std::size_t selection = 0;
  std::size_t scroll = 0;
  std::size_t viewport_height = 1;
  std::uint64_t generation = 0;
  mutable std::optional<WorkspaceTreeCache> cache;

  // The visible rows; the same list while nothing that shapes it changed.
  WorkspaceRows tree_rows() const;
  // A copy of the row under the cursor, or none past the end (not clamped).
  std::optional<WorkspaceRow> selected_row() const;

  // The steps of tree_rows.
  void push_rows(const std::filesystem::path& folder, std::size_t depth, bool searching,
                 std::vector<WorkspaceRow>& rows) const;
  std::vector<std::filesystem::path> search_matches(const std::vector<WorkspaceRow>& rows,
                                                    const std::string& query) const;
  // Whether a row holds the query (as normalized_workspace_query gives it) itself.
  bool matches(const WorkspaceRow& row, const std::string& query) const;
  // The listed folders above a path opened, so that its row shows without a search (a
  // search looks into closed folders too).
  void reveal(const std::filesystem::path& path);
  // The path under the cursor as the search keeps it: none for ".." under a query.
  std::optional<std::string> cursor_key() const;
  // The field takes the keyboard, the query kept.
  void start_search();
  // A key or paste while the field has the keyboard; the cursor follows the query as
  // every list's does (view_contract/search_cursor.hpp).
  domain::search::SearchInputOutcome search_key(const platform::tui::Event& event);
  // The rows for the query now in the field, as the search's cursor rule asks about them.
  view_contract::QueryRows query_rows();
};

// The search text as the pane matches it: trimmed, leading "/" dropped, ASCII lower case.
std::string normalized_workspace_query(std::string_view text);

}  // namespace kavro::apps::spaces
