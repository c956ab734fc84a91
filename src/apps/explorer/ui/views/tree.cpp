/*
 * Builds the rows of the tree pane from the worker's directory tree and carries out the selection,
 * navigation and search commands on it. build_items() turns the tree into items, and WidgetState
 * flattens the opened ones into a cached row list that selection moves work on. Nodes are
 * addressed by paths of item ids, where an id is the node's URI. Commands either change the pane
 * directly or return an outcome, often a worker operation, for the caller to carry out. Marks are
 * kept by letter, with an index by URI that has to be rebuilt whenever marks or tree change.
 */
#include "apps/explorer/ui/views/tree.hpp"

#include <charconv>
#include <unordered_set>

#include <fmt/format.h>

namespace kavro::apps::explorer::ui::views::tree {

namespace {

namespace dt = worker::tree;
namespace db = worker::bindings;
using platform::tui::Color;
using platform::tui::Line;
using platform::tui::Span;
using platform::tui::Style;

// Walks depth first, with `prefix` holding the ids from the top down to the current item; each
// push is undone before the next sibling. Top-level rows get depth 0. Rows hold the address of
// their item, so they are valid only while `items` stays in place. An item without children never
// counts as open, even if its path is in `opened`.
void flatten_into(const std::vector<TreeItem>& items, const std::set<Path>& opened, Path& prefix,
                  std::vector<Row>& out) {
  for (const TreeItem& item : items) {
    prefix.push_back(item.id);
    const bool open = !item.children.empty() && opened.contains(prefix);
    out.push_back(Row{prefix, &item, prefix.size() - 1, open});
    if (open) flatten_into(item.children, opened, prefix, out);
    prefix.pop_back();
  }
}

// A readable and writable entry without the `dir` permission gives "[rw-]".
std::string permission_mark(const dt::NodePermissions& p) {
  std::string mark = "[";
  mark += p.read ? 'r' : '-';
  mark += p.write ? 'w' : '-';
  mark += p.dir ? 'd' : '-';
  mark += ']';
  return mark;
}

TreeItem item_of(const dt::TreeEntry& entry) {
  TreeItem item;
  item.id = entry.info.uri;
  std::vector<Span> spans;
  spans.emplace_back(permission_mark(entry.info.permissions), Style{}.with_fg(Color::DarkGray));
  spans.emplace_back(" ");
  if (const auto* dir = std::get_if<dt::Directory>(&entry.node)) {
    const Color colour = entry.info.type_ == dt::NodeKind::SystemDirectory ? Color::Magenta : Color::Blue;
    spans.emplace_back(entry.info.name + "/", Style{}.with_fg(colour));
    item.children = build_items(dt::TreeNode(*dir));
    // flatten_into() does not open an item that has no children, so an empty directory gets a
    // placeholder child and can still be opened.
    if (item.children.empty()) {
      TreeItem placeholder;
      placeholder.id = std::string(kPlaceholder);
      placeholder.text = platform::tui::Text(Line(std::string(kPlaceholder)));
      item.children.push_back(std::move(placeholder));
    }
  } else if (const auto* link = std::get_if<dt::Link>(&entry.node)) {
    spans.emplace_back(entry.info.name, Style{}.with_fg(Color::Yellow));
    spans.emplace_back(" → ", Style{}.with_fg(Color::DarkGray));
    spans.emplace_back(link->target.value_or(""), Style{}.with_fg(Color::DarkGray));
  } else if (entry.info.type_ == dt::NodeKind::SystemFile) {
    spans.emplace_back(entry.info.name, Style{}.with_fg(Color::Cyan));
  } else {
    spans.emplace_back(entry.info.name);
  }
  item.text = platform::tui::Text(Line(std::move(spans)));
  return item;
}

// `found` returns the letters at this level and deeper, while `below` holds for each directory
// only the letters beneath it, not its own. If directory x is marked 'a' and a file in it 'b',
// then below[x] is {b} and the caller's `found` gets both a and b.
void collect_marks(const dt::TreeNode& node, const std::map<std::string, char>& letter_of_uri,
                   std::map<std::string, char>& mark_by_uri, std::map<std::string, std::set<char>>& below,
                   std::set<char>& found) {
  const auto* dir = std::get_if<dt::Directory>(&node);
  if (!dir) return;
  for (const dt::TreeEntry& child : dir->children) {
    if (auto it = letter_of_uri.find(child.info.uri); it != letter_of_uri.end()) {
      mark_by_uri[child.info.uri] = it->second;
      found.insert(it->second);
    }
    if (std::holds_alternative<dt::Directory>(child.node)) {
      std::set<char> inner;
      collect_marks(child.node, letter_of_uri, mark_by_uri, below, inner);
      if (!inner.empty()) {
        found.insert(inner.begin(), inner.end());
        below[child.info.uri].insert(inner.begin(), inner.end());
      }
    }
  }
}

}  // namespace

// ---- widget state ----------------------------------------------------------

const std::vector<Row>& WidgetState::rows(const std::vector<TreeItem>& items) {
  // Whoever changes the items or `opened` has to set rows_stale, or the old rows with their item
  // addresses stay in use. The cached selection index counts in the old list, so it goes too.
  if (rows_stale) {
    row_cache.clear();
    Path prefix;
    flatten_into(items, opened, prefix, row_cache);
    rows_stale = false;
    selected_cache_index.reset();
    selected_cache_path.clear();
  }
  return row_cache;
}

std::optional<std::size_t> WidgetState::selected_index(const std::vector<TreeItem>& items) {
  const auto& all = rows(items);
  if (selected.empty()) return std::nullopt;
  // Comparing the paths catches direct changes to `selected`, such as the pop_back() in
  // navigate(), that do not touch this cache. rows() has to run first because a rebuild drops the
  // index.
  if (selected_cache_index && selected_cache_path == selected) return selected_cache_index;
  selected_cache_index.reset();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].path == selected) {
      selected_cache_index = i;
      break;
    }
  }
  selected_cache_path = selected;
  return selected_cache_index;
}

void WidgetState::select_previous(const std::vector<TreeItem>& items) {
  const auto& all = rows(items);
  if (all.empty()) return;
  const auto i = selected_index(items);
  // With no visible selection, moving up starts at the last row; at the first row it stays put.
  // select_next() mirrors this, starting at the first row and stopping at the last.
  select(all[i ? (*i > 0 ? *i - 1 : 0) : all.size() - 1].path);
}

void WidgetState::select_next(const std::vector<TreeItem>& items) {
  const auto& all = rows(items);
  if (all.empty()) return;
  const auto i = selected_index(items);
  select(all[i ? std::min(*i + 1, all.size() - 1) : 0].path);
}

void WidgetState::select_first(const std::vector<TreeItem>& items) {
  const auto& all = rows(items);
  if (!all.empty()) select(all.front().path);
}

void WidgetState::select_last(const std::vector<TreeItem>& items) {
  const auto& all = rows(items);
  if (!all.empty()) select(all.back().path);
}

// ---- items -------------------------------------------------------------------

std::vector<TreeItem> build_items(const dt::TreeNode& displayed_root) {
  std::vector<TreeItem> items;
  const auto* dir = std::get_if<dt::Directory>(&displayed_root);
  if (!dir) return items;
  items.reserve(dir->children.size());
  std::unordered_set<std::string_view> seen;
  for (const dt::TreeEntry& child : dir->children) {
    // The URI becomes the item id, so a repeated one would give two rows the same path and
    // selected_index() could only find the first. The first entry is kept.
    if (!seen.insert(child.info.uri).second) continue;
    items.push_back(item_of(child));
  }
  return items;
}

std::string base_name(const Path& path) {
  if (path.empty()) return {};
  const std::string& last = path.back();
  const auto slash = last.rfind('/');
  return slash == std::string::npos ? last : last.substr(slash + 1);
}

// Counts up a trailing number after the last underscore, otherwise appends "_1": "data_9" gives
// "data_10", "data" gives "data_1" and "data_x" gives "data_x_1". Leading zeros are lost, so
// "data_007" gives "data_8". A number of UINT32_MAX or more is not counted up but gets "_1"
// appended.
std::string duplicate_suggestion(std::string_view base) {
  if (const auto underscore = base.rfind('_'); underscore != std::string_view::npos) {
    const std::string_view digits = base.substr(underscore + 1);
    std::uint32_t n = 0;
    const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (all_digits) {
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec == std::errc{} && end == digits.data() + digits.size() && n < UINT32_MAX) {
        return fmt::format("{}_{}", base.substr(0, underscore), n + 1);
      }
    }
  }
  return fmt::format("{}_1", base);
}

// ---- pane ----------------------------------------------------------------------

void TreePane::reveal(const Path& path) {
  // A node shows only if all its ancestors are open, so they are opened from the top down: for {a,
  // b, c} first {a}, then {a, b}. The target comes last and so ends up selected.
  for (std::size_t n = 1; n < path.size(); ++n) {
    Path prefix(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n));
    tree_state.select(prefix);
    tree_state.open(prefix);
  }
  tree_state.select(path);
  tree_state.open(path);
}

// Returns the error text, or nothing if the action is allowed. `word` only fills in the message:
// duplicating passes "copy" but is checked against the same rename permission.
std::optional<std::string> TreePane::check_rename_permission(std::string_view word) const {
  if (!root) return std::string("Tree data not available");
  const auto found = tree_state.selected.empty() ? std::nullopt : dt::find_node(*root, tree_state.selected);
  if (!found || !found->entry) return std::string("Selected item not found");
  if (!found->entry->info.permissions.rename) return fmt::format("You don't have permission to {} this item", word);
  return std::nullopt;
}

// Has to run after each change to `marks` or `root`. Both maps are emptied before the early
// return, so without a tree or marks no old letters remain.
void TreePane::rebuild_mark_index() {
  mark_by_uri.clear();
  marks_below.clear();
  std::map<std::string, char> letter_of_uri;
  for (const auto& [letter, path] : marks) {
    if (!path.empty()) letter_of_uri[path.back()] = letter;
  }
  if (!root || letter_of_uri.empty()) return;
  std::set<char> found;
  collect_marks(*root, letter_of_uri, mark_by_uri, marks_below, found);
}

// Drops marks whose node is no longer in the tree, and all of them when there is no tree. The
// index is left as it was, so rebuild_mark_index() has to follow.
void TreePane::prune_marks() {
  std::erase_if(marks, [&](const auto& mark) {
    return !root || mark.second.empty() || !dt::find_node(*root, mark.second);
  });
}

std::optional<std::string> copy_text(const Clipboard* clipboard, const std::string& text) {
  if (!clipboard || !*clipboard) return std::string("Clipboard not available");
  return (*clipboard)(text);
}

KeyOutcome selection_action(TreePane& pane, const db::SelectionAction& action, const Clipboard* clipboard,
                            std::chrono::steady_clock::time_point now) {
  using Op = db::SelectionOp;
  namespace op = worker::op;
  auto open_prompt = [&](NamePrompt::Purpose purpose, std::string title, std::string text) {
    NamePrompt prompt{purpose, {}, pane.tree_state.selected};
    prompt.input.label = std::move(title);
    // The size has to be read before the text is moved away on the next line.
    prompt.input.cursor = text.size();
    prompt.input.text = std::move(text);
    prompt.input.focused = true;
    pane.name_prompt = std::move(prompt);
    return KeyOutcome{outcome::Nothing{}};
  };
  auto set_error = [&](std::string text) { pane.error_message = ErrorMessage{std::move(text), now}; };
  switch (action.op) {
    case Op::Abort:
      pane.tree_state.selected.clear();
      return outcome::Nothing{};
    case Op::Copy: {
      const std::string uri = pane.tree_state.selected.empty() ? std::string() : pane.tree_state.selected.back();
      if (auto error = copy_text(clipboard, uri)) return outcome::ShowError{std::move(*error)};
      return outcome::Nothing{};
    }
    case Op::Duplicate:
      if (auto error = pane.check_rename_permission("copy")) return outcome::ShowError{std::move(*error)};
      return open_prompt(NamePrompt::Purpose::Duplicate, "Duplicate",
                         duplicate_suggestion(base_name(pane.tree_state.selected)));
    case Op::Create: return open_prompt(NamePrompt::Purpose::Create, "Create", "");
    case Op::Post: return open_prompt(NamePrompt::Purpose::Post, "New file", "");
    case Op::Delete: return worker::ExplorerOp{op::Delete{}};
    case Op::Edit: {
      if (pane.root && !pane.tree_state.selected.empty()) {
        const auto found = dt::find_node(*pane.root, pane.tree_state.selected);
        // Directories and links have no content to edit, so Edit becomes Rename for them,
        // including its permission check. A selection that cannot be found goes to the worker as a
        // plain Edit.
        if (found && !std::holds_alternative<dt::File>(*found->node)) {
          return selection_action(pane, db::SelectionAction{Op::Rename}, clipboard, now);
        }
      }
      return worker::ExplorerOp{op::Edit{}};
    }
    case Op::Log: return worker::ExplorerOp{op::ShowLog{}};
    case Op::MarkSet: {
      pane.error_message.reset();
      const char32_t c = action.ch;
      if (pane.tree_state.selected.empty() || c < U'a' || c > U'z') return outcome::Nothing{};
      const char letter = static_cast<char>(c);
      // Letters and nodes pair up one to one: a letter in use is not moved to another node, and a
      // marked node takes no second letter. Either has to be cleared first.
      if (pane.marks.contains(letter)) {
        set_error(fmt::format("Mark '{}' already set. Use M{} to clear.", letter, letter));
        return outcome::Nothing{};
      }
      for (const auto& [other, path] : pane.marks) {
        if (path == pane.tree_state.selected) {
          set_error(fmt::format("Node already marked '{}'. Use M{} to clear.", other, other));
          return outcome::Nothing{};
        }
      }
      pane.marks[letter] = pane.tree_state.selected;
      pane.rebuild_mark_index();
      return outcome::Nothing{};
    }
    case Op::MarkClear: {
      pane.error_message.reset();
      char32_t c = action.ch;
      if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
      // Upper case was folded to lower case above, so 'A' clears mark 'a'. The limits keep the
      // character printable for the message below and within range of the cast to char.
      if (c < 0x20 || c > 0x7e) return outcome::Nothing{};
      const char letter = static_cast<char>(c);
      if (pane.marks.erase(letter) > 0) {
        pane.rebuild_mark_index();
      } else {
        set_error(fmt::format("Mark '{}' is not set.", letter));
      }
      return outcome::Nothing{};
    }
    case Op::MarkGoto: {
      pane.error_message.reset();
      const char32_t c = action.ch;
      if (c < U'a' || c > U'z') return outcome::Nothing{};
      const auto it = pane.marks.find(static_cast<char>(c));
      if (it == pane.marks.end()) return outcome::Nothing{};
      // reveal() leaves the marked node selected, and the load that follows is the same one that
      // navigating In asks for.
      pane.reveal(it->second);
      return worker::ExplorerOp{op::Load{false}};
    }
    case Op::Options: return worker::ExplorerOp{op::Options{}};
    case Op::Refresh: return worker::ExplorerOp{op::Refresh{}};
    case Op::Rename:
      if (auto error = pane.check_rename_permission("rename")) return outcome::ShowError{std::move(*error)};
      return open_prompt(NamePrompt::Purpose::Rename, "Rename", base_name(pane.tree_state.selected));
    case Op::Toggle: return worker::ExplorerOp{op::Load{true}};
    case Op::Mail: return worker::ExplorerOp{op::Mail{action.mail == db::MailAction::Test}};
    case Op::View:
      // The number is carried over unchecked, so both enums have to keep the same values for the
      // same view.
      return worker::ExplorerOp{op::View{static_cast<worker::ViewKind>(static_cast<std::uint8_t>(action.open))}};
  }
  return outcome::Nothing{};
}

KeyOutcome navigate(TreePane& pane, db::NavigateAction action) {
  using N = db::NavigateAction;
  auto& state = pane.tree_state;
  switch (action) {
    case N::Up: state.select_previous(pane.items); break;
    case N::Down: state.select_next(pane.items); break;
    case N::In: return worker::ExplorerOp{worker::op::Load{false}};
    case N::Out:
      state.scroll_to_selected = true;
      // Out first tries to close the selected node, and only when close() returns false moves to
      // the parent by dropping the last id. From a top-level node this leaves nothing selected.
      if (!state.selected.empty() && !state.close(state.selected)) state.selected.pop_back();
      break;
    case N::First: state.select_first(pane.items); break;
    case N::Last: state.select_last(pane.items); break;
    // Paging scrolls by 3 rows and leaves the selection alone. The comparison keeps the
    // subtraction from going below zero: offset 2 becomes 0.
    case N::PageUp: state.offset = state.offset >= 3 ? state.offset - 3 : 0; break;
    case N::PageDown: state.offset = std::min(state.offset + 3, state.max_offset); break;
    case N::HalfPageUp:
    case N::HalfPageDown: {
      // A third of the visible rows, rounded up: 20 rows give 22 / 3 = 7. Unlike paging, this
      // moves both the offset and the selection by n, each stopping at its own end.
      const std::size_t n = (pane.visible_rows + 2) / 3;
      if (action == N::HalfPageUp) {
        state.offset = state.offset >= n ? state.offset - n : 0;
        for (std::size_t i = 0; i < n; ++i) state.select_previous(pane.items);
      } else {
        state.offset = std::min(state.offset + n, state.max_offset);
        for (std::size_t i = 0; i < n; ++i) state.select_next(pane.items);
      }
      break;
    }
  }
  return outcome::Nothing{};
}

KeyOutcome search_command(TreePane& pane, db::SearchAction action) {
  switch (action) {
    // Starting a search begins with empty text but keeps `last_search`, so Next and Prev still
    // have the previous term to repeat.
    case db::SearchAction::Start: pane.search_prompt = std::string(); break;
    case db::SearchAction::Next:
      if (pane.last_search) return outcome::SearchNext{*pane.last_search};
      break;
    case db::SearchAction::Prev:
      if (pane.last_search) return outcome::SearchPrevious{*pane.last_search};
      break;
  }
  return outcome::Nothing{};
}

}  // namespace kavro::apps::explorer::ui::views::tree
