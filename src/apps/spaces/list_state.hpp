#pragma once
// The spaces view's model: the list of spaces on the shared list component (scope,
// record filter, search, marks, expanded cards, order of rows, who may write), and the
// open space (`SpaceBrowser`): its folder listings on the contract's lazy tree, the
// file search, the marks, the cursor and the small preview of the selected file.
// No channels, no I/O: the view fills and moves these.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "domain/search.hpp"
#include "view_contract/search_cursor.hpp"
#include "domain/spaces/records.hpp"
#include "view_contract/lazy_tree.hpp"
#include "view_contract/list.hpp"
#include "view_contract/live_badge.hpp"

namespace kavro::apps::spaces {

using namespace domain::spaces;

// An expanded row takes its line and the six of its detail box.
inline constexpr std::uint64_t kExpandedHeight = 7;

// ---- The list ----------------------------------------------------------------------

// Fav first, then like, then the rest; newer first; then owner and id by bytes.
bool list_before(const SpaceRow& a, const SpaceRow& b);
// The user owns it or holds "w".
bool is_writable(const SpaceRow& row);
// The record the filter terms read: id, name, summary, updated, public, shared, fav.
nlohmann::ordered_json filter_record(const SpaceRow& row);
// Owner, id, name, summary, description and the tags, blank-separated.
std::string search_text(const SpaceRow& row);

class SpacesState {
 public:
  SpacesState();
  SpacesState(const SpacesState&) = delete;
  SpacesState& operator=(const SpacesState&) = delete;

  view_contract::List<SpaceRow> list;
  bool show_all = false;
  bool scope_switchable = true;
  std::optional<LiveState> live_state;
  std::string live_text;
  // When the user last asked for a refresh; the title shows it for a moment.

  view_contract::ListModel& model() { return list.model(); }
  const view_contract::ListModel& model() const { return list.model(); }
  const std::vector<SpaceRow>& rows() const { return list.rows(); }
  std::optional<std::string>& status() { return list.model().notice; }
  const std::optional<std::string>& status() const { return list.model().notice; }

  const SpaceRow* selected_space() const { return list.selected(); }
  bool selected_is_expanded() const { return model().selected_expanded(); }
  // Marks and cards cleared, the top shown, the cursor on the key's row, else the first.
  void select_key(const std::optional<std::string>& key);
  // Visible rows changed: the cursor back on the list.
  void clamp() { model().clamp_selection(); }

  // A new catalogue, already restricted and sorted by the caller: marks and cards of
  // rows that left go, loading ends, the cursor follows the key that was selected.
  void replace_rows(std::vector<SpaceRow> rows);
  // In place: the rows' `is_mine` for a user name.
  void set_user(std::string_view user);
  // The tag attached (kept sorted, no repeats) or removed on the key's row; attaching
  // "ignore" takes the row out of the list.
  void apply_tag_change(std::string_view key, std::string_view tag, bool attach);
  void remove_space(std::string_view key);
  // Access letters by key; pairs without a row are passed over.
  void apply_access(const std::vector<SpaceAccess>& access);
  const SpaceRow* find_row(std::string_view key) const;
  std::vector<SpaceRow>& edit_rows() {
    ++rows_revision_;
    return list.rows();
  }

 private:
  std::uint64_t revision() const {
    return (rows_revision_ << 3) | (show_all ? 4u : 0u) | (scope_switchable ? 2u : 0u);
  }
  std::uint64_t rows_revision_ = 0;
};

// A catalogue as the list takes it: restricted to the launch's owner and keys, `is_mine`
// set for the user, rows tagged "ignore" taken out, sorted (stable) by list_before.
std::vector<SpaceRow> prepare_catalog(std::vector<SpaceRow> rows, std::string_view user,
                                      const std::optional<std::string>& owner,
                                      const std::optional<std::set<std::string>>& keys);
// Tags sorted by bytes, with `tag` attached or every equal one removed.
void change_tag(std::vector<std::string>& tags, std::string_view tag, bool attach);

// ---- The open space ------------------------------------------------------------------

// A one-shot deadline that a burst of arms pushes back: it fires once, after the last.
struct Debounce {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  void arm(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration delay) {
    deadline = now + delay;
  }
  bool fire(std::chrono::steady_clock::time_point now) {
    if (!deadline || now < *deadline) return false;
    deadline.reset();
    return true;
  }
  void cancel() { deadline.reset(); }
};

// The folder holding a path: "" for a top-level one; trailing "/" ignored.
using view_contract::lazy_tree::parent_path;
// A file up to 2 MiB whose content type or extension says text.
bool is_text_like(const SpaceEntry& entry);
// The folders to list again once a path was created: the root, then each ancestor from
// the top down ("docs/2024/report.md": "", "docs", "docs/2024"; "docs/new/": "", "docs").
std::vector<std::string> created_path_reloads(std::string_view path);
// Folders first, then names with ASCII letters folded, then exact bytes.
void sort_entries(std::vector<SpaceEntry>& entries);

using TreeLine = view_contract::lazy_tree::TreeLine<SpaceEntry>;
using TreeLines = view_contract::lazy_tree::TreeLines<SpaceEntry>;

struct InlinePreview {
  std::string path;
  std::string text;
  std::optional<std::string> error;
  bool loading = false;
  bool truncated = false;
};

struct SpaceBrowser {
  SpaceRow row;
  bool writable = false;
  bool listing_writable = false;
  domain::search::SearchInput search;
  view_contract::SearchCursor search_cursor;
  // Listings by folder path ("" the root), expanded, loading and failed folders.
  view_contract::lazy_tree::LazyTree<SpaceEntry> tree;
  std::optional<std::string> pending_selection;
  std::size_t cursor = 0;
  std::size_t scroll = 0;
  std::size_t viewport = 1;
  std::unordered_set<std::string> marked;
  InlinePreview preview;
  std::optional<std::string> status;

  explicit SpaceBrowser(SpaceRow space);

  std::string key() const { return space_key(row); }
  bool matches(std::string_view owner, std::string_view space) const { return row.owner == owner && row.id == space; }
  bool matches_key(std::string_view key) const { return this->key() == key; }

  TreeLines tree_lines() const;
  std::optional<TreeLine> selected_line() const;
  // Every folder whose listing is held ("" alone when none is).
  std::vector<std::string> loaded_folders() const;
  std::size_t loaded_entry_count() const;
  // The listing stored (sorted), marks of vanished paths dropped, the cursor kept on
  // its path (or on the pending selection once it shows), the inline preview reset.
  void apply_listing(const std::string& folder, std::vector<SpaceEntry> entries, bool writable_flag);
  void apply_listing_failure(const std::string& folder, std::string message);
  // Whether a held listing has an entry at `path` (a line's path, as marks are kept).
  bool holds_path(std::string_view path) const;
  void reset_preview() { preview = InlinePreview{}; }
  void recompute_writable();
  // After a new catalogue: the row of this space taken over (writable stays once set);
  // false when the catalogue no longer holds it.
  bool follow_catalog(const SpacesState& state);

 private:
  // The marks whose entry the new listing of `folder` no longer holds, dropped.
  void drop_vanished_marks(const std::string& folder);
};

}  // namespace kavro::apps::spaces
