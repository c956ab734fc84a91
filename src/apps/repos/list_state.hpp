#pragma once
// The repositories view's models: the list of repositories (display order, search
// text, filter record, build status, scope) on the shared list component, and the
// browser of one repository (branches, commits, the lazily listed file tree of the
// chosen commit, the preview of one file).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/repos/build_status.hpp"
#include "domain/repos/records.hpp"
#include "domain/search.hpp"
#include "view_contract/search_cursor.hpp"
#include "view_contract/lazy_tree.hpp"
#include "view_contract/list.hpp"
#include "view_contract/live_badge.hpp"
#include "view_contract/pager.hpp"
#include "platform/tui/text.hpp"
#include "common/ui/highlight.hpp"

namespace kavro::apps::repos::state {

using namespace domain::repos;

using domain::repos::BranchItem;
using domain::repos::CommitItem;
using domain::repos::FilePreview;
using domain::repos::RepoRow;
using domain::repos::TreeEntry;

// A row and its card of nine lines.
inline constexpr std::uint64_t kExpandedHeight = 10;

// Seconds since 1970 of an RFC 3339 text, else of "%a, %d %b %Y %H:%M:%S UTC"; the
// smallest value when neither reads, so such rows sort last.
std::int64_t timestamp_seconds(std::string_view text);

// Own rows first, then "fav", then "like", then the later update, then owner and id.
bool compare_rows(const RepoRow& a, const RepoRow& b);
// "main", then "master", then the others by name.
bool compare_branches(const BranchItem& a, const BranchItem& b);
// The later first (an unreadable time last), then by id.
bool compare_commits(const CommitItem& a, const CommitItem& b);
// Folders first, then names without letter case, then the exact names.
bool compare_tree_entries(const TreeEntry& a, const TreeEntry& b);

std::optional<BuildStatus> build_status(const RepoRow& row);
// "n/a" without a status.
std::string_view build_word(const RepoRow& row);
// Every label of every image, trimmed, blank ones dropped, sorted, each once.
std::vector<std::string> image_labels(const RepoRow& row);
nlohmann::ordered_json filter_record(const RepoRow& row);
std::string search_text(const RepoRow& row);
// Removes every entry equal to the text.
void remove_text(std::vector<std::string>& texts, std::string_view text);

// ---- The list ----

// What the list's column planning reads of one row: the characters of each cell text,
// measured once per change of the rows rather than on every frame.
struct RowWidths {
  std::uint32_t id_with_owner = 0, id_alone = 0, type = 0, build = 0, image = 0, views = 0, name = 0, updated = 0;
  std::uint32_t comments = 0, likes = 0, dislikes = 0;
};

class ReposState {
 public:
  ReposState();
  ReposState(const ReposState&) = delete;
  ReposState& operator=(const ReposState&) = delete;

  view_contract::List<RepoRow> list;
  bool all_owners = false;
  bool own_scope = true;
  std::string live_text;
  view_contract::LiveState live_state = view_contract::LiveState::Connecting;

  view_contract::ListModel& model() { return list.model(); }
  const view_contract::ListModel& model() const { return list.model(); }
  const std::vector<RepoRow>& rows() const { return list.rows(); }
  std::optional<std::string>& status() { return list.model().notice; }
  const std::optional<std::string>& status() const { return list.model().notice; }

  std::vector<std::size_t> visible_rows() const { return model().visible_rows(); }
  std::size_t filtered_count() const { return model().filtered_count(); }
  const RepoRow* selected_repo() const { return list.selected(); }
  std::optional<std::string> selected_key() const { return model().selected_key(); }
  // Cards and marks cleared, scrolled to the top, the cursor on the key's row.
  void select_key(const std::optional<std::string>& key);

  // The rows for an edit in place; visible rows are worked out again afterwards.
  std::vector<RepoRow>& edit_rows() {
    ++rows_revision_;
    return list.rows();
  }
  // A new catalogue, already scoped: `mine` by the user (ASCII case ignored), "ignore"
  // rows dropped, sorted; marks and cards of rows that left go; the cursor stays on its
  // row, else the top.
  void replace_rows(std::vector<RepoRow> rows, std::string_view user);
  // Every row's `mine` flag, byte for byte.
  void set_user(std::string_view user);
  // Every row with the key leaves, with its card.
  void remove_key(std::string_view key);

  std::uint64_t rows_revision() const { return rows_revision_; }
  // Filled by the drawing; by row position, for `rows_revision`.
  mutable std::optional<std::pair<std::uint64_t, std::vector<RowWidths>>> measured;

 private:
  std::uint64_t revision() const { return (rows_revision_ << 2) | (all_owners ? 2u : 0u) | (own_scope ? 1u : 0u); }
  std::uint64_t rows_revision_ = 0;
};

// ---- The browser ----

using Tree = view_contract::lazy_tree::LazyTree<TreeEntry>;
using TreeLine = view_contract::lazy_tree::TreeLine<TreeEntry>;
using TreeLines = view_contract::lazy_tree::TreeLines<TreeEntry>;

enum class Pane : std::uint8_t { Branches = 0, Commits = 1, Tree = 2, Preview = 3 };

// The preview's lines as drawn: the display text split once per preview and
// highlighted on the side (ui::CodeLines), so that neither a first screen nor a jump to
// the end of a large file waits for the highlighting of what lies before it.
struct PreviewLines {
  std::string path;  // what the cache was built for
  std::string text;  // display lines joined by "\n"
  std::vector<std::size_t> starts;  // where each line begins in `text`
  std::size_t widest = 0;           // display columns
  bool message = false;             // a one-line notice ("Empty file", a binary blob)
  std::optional<common::ui::CodeLines> code;  // none for a notice
  std::uint64_t line_count() const { return starts.size(); }
  // Highlighted when the highlighting has reached it, else plain.
  platform::tui::Line line(std::size_t index) const;
};

// What the preview pane keeps of its drawing: the lines and the page's scroll.
struct PreviewView {
  view_contract::Pager page;
  std::optional<PreviewLines> lines;
};

class RepoBrowser {
 public:
  explicit RepoBrowser(RepoRow row);

  RepoRow repo;
  std::vector<BranchItem> branches;
  std::vector<CommitItem> commits;
  std::string commit;
  std::string message;
  domain::search::SearchInput search;
  view_contract::SearchCursor search_cursor;
  FilePreview preview;
  PreviewView view;
  std::optional<std::string> status;
  std::size_t branch_cursor = 0;
  std::size_t commit_cursor = 0;
  Tree tree;
  std::size_t tree_cursor = 0;
  std::uint64_t tree_viewport = 1;
  bool refs_loading = true;
  Pane pane = Pane::Branches;
  Pane refs_pane = Pane::Branches;

  void apply_refs(std::vector<BranchItem> new_branches, std::vector<CommitItem> new_commits);
  std::optional<std::string> commit_to_open(std::optional<std::string> candidate) const;
  // Everything below the commit starts over; the top folder is marked as loading.
  void reset_for_commit(std::string new_commit);
  // Sorted and stored; the cursor stays on the path it was on.
  void store_listing(const std::string& path, std::vector<TreeEntry> entries);
  void fail_listing(const std::string& path, std::string message);
  TreeLines tree_lines() const;
  std::optional<TreeLine> selected_line() const;
  // The open folder under the cursor closes; a closed one opens, giving its path
  // when its listing is still to be asked for.
  std::optional<std::string> toggle_folder();
  void clamp_tree_cursor();
  // The total number of entries over every loaded listing.
  std::size_t loaded_entry_total() const;
  // Lines of the preview text ("\n"-split, a final "\n" not starting a line).
  std::uint64_t preview_line_count() const;
};

// The browser's own orders and tree access.
view_contract::lazy_tree::TreeAccess<TreeEntry> tree_access();

}  // namespace kavro::apps::repos::state
