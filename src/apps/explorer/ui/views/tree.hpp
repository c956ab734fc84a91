#pragma once
// The tree pane: the resource tree as a widget of nested items, its selection
// and opened directories, the user's marks, and the selection actions that
// become requests for the worker or change the pane itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "apps/explorer/ui/components/text_input.hpp"
#include "apps/explorer/ui/components/widgets.hpp"
#include "apps/explorer/worker/bindings.hpp"
#include "apps/explorer/worker/requests.hpp"
#include "apps/explorer/worker/tree.hpp"
#include "platform/tui/geometry.hpp"
#include "platform/tui/tree.hpp"

namespace kavro::apps::explorer::ui::views::tree {

using worker::tree::Path;
using platform::tui::TreeItem;

// The identifier and text of the one child an unread directory shows, so it can be opened.
inline constexpr std::string_view kPlaceholder = "<...>";

// What a key handler of a pane hands back to the dispatch.
namespace outcome {
struct Nothing {};
struct ShowError { std::string message; };
struct SearchNext { std::string text; };
struct SearchPrevious { std::string text; };
struct SearchFrom { std::string text; Path start; };
struct NotHandled {};
}  // namespace outcome
using KeyOutcome = std::variant<outcome::Nothing, worker::ExplorerOp, outcome::ShowError, outcome::SearchNext,
                                outcome::SearchPrevious, outcome::SearchFrom, outcome::NotHandled>;

// One row as drawn: the item's path, its depth, whether it is open.
struct Row {
  Path path;
  const TreeItem* item = nullptr;
  std::size_t depth = 0;
  bool open = false;
};

// The tree widget's state. The rows follow the items and the opened set and
// are rebuilt only when either changed, so that a large open directory costs
// nothing per frame.
struct WidgetState {
  Path selected;
  std::set<Path> opened;
  std::size_t offset = 0;
  std::size_t max_offset = 0;
  bool scroll_to_selected = false;

  void select(Path path) {
    selected = std::move(path);
    scroll_to_selected = true;
  }
  void open(const Path& path) {
    if (!path.empty() && opened.insert(path).second) rows_stale = true;
  }
  bool close(const Path& path) {
    if (opened.erase(path) == 0) return false;
    rows_stale = true;
    return true;
  }
  bool is_open(const Path& path) const { return opened.contains(path); }

  // Rows rebuilt when stale; the selected row's index among them.
  const std::vector<Row>& rows(const std::vector<TreeItem>& items);
  std::optional<std::size_t> selected_index(const std::vector<TreeItem>& items);
  void select_previous(const std::vector<TreeItem>& items);
  void select_next(const std::vector<TreeItem>& items);
  void select_first(const std::vector<TreeItem>& items);
  void select_last(const std::vector<TreeItem>& items);

  bool rows_stale = true;
  std::vector<Row> row_cache;
  std::optional<std::size_t> selected_cache_index;
  Path selected_cache_path;
};

// The field that asks for a name, and the request its text goes to.
struct NamePrompt {
  enum class Purpose : std::uint8_t { Create, Post, Rename, Duplicate };
  Purpose purpose = Purpose::Create;
  components::input::TextInput input;  // its label is the prompt's title
  // The node selected when the prompt opened: the request acts on it, so a
  // key that moves the tree behind the prompt cannot retarget it.
  Path target;
};

struct ErrorMessage {
  std::string text;
  std::chrono::steady_clock::time_point set_at;
};

struct TreePane {
  std::optional<worker::tree::TreeNode> root;
  WidgetState tree_state;
  std::vector<TreeItem> items;
  std::string header;
  bool focused = false;
  std::size_t visible_rows = 0;
  platform::tui::Rect inner_area;
  std::optional<NamePrompt> name_prompt;
  std::optional<std::string> search_prompt;
  std::optional<std::string> last_search;
  bool search_caption_hidden = false;
  std::optional<std::string> message;
  std::optional<ErrorMessage> error_message;
  std::map<char, Path> marks;
  std::map<std::string, char> mark_by_uri;
  std::map<std::string, std::set<char>> marks_below;

  void set_items(std::vector<TreeItem> new_items) {
    items = std::move(new_items);
    tree_state.rows_stale = true;
  }
  void reveal(const Path& path);
  std::optional<std::string> check_rename_permission(std::string_view word) const;
  void rebuild_mark_index();
  // Drops every mark whose path no longer leads to an entry of the root.
  void prune_marks();
};

// Items of the displayed tree, top level first; a listing that repeats a uri
// keeps only its first entry, as the widget needs distinct siblings.
std::vector<TreeItem> build_items(const worker::tree::TreeNode& displayed_root);
// The text after the last "/" of the path's last uri; empty for the empty path.
std::string base_name(const Path& path);
// "report_7" → "report_8", "report" → "report_1".
std::string duplicate_suggestion(std::string_view base);

// The selection actions of the tree pane.
// The system clipboard: sets the text, or answers with its own error text.
using Clipboard = std::function<std::optional<std::string>(const std::string&)>;
// "Clipboard not available" without one.
std::optional<std::string> copy_text(const Clipboard* clipboard, const std::string& text);

// The selection actions of the tree pane.
KeyOutcome selection_action(TreePane& pane, const worker::bindings::SelectionAction& action,
                            const Clipboard* clipboard, std::chrono::steady_clock::time_point now);
// The navigate actions of the tree pane.
KeyOutcome navigate(TreePane& pane, worker::bindings::NavigateAction action);
// The search actions of the tree pane.
KeyOutcome search_command(TreePane& pane, worker::bindings::SearchAction action);

}  // namespace kavro::apps::explorer::ui::views::tree
