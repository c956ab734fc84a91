#pragma once
// Nested items that open and close, with one selected item.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/tui/block.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"

namespace kavro::platform::tui {

struct TreeItem {
  std::string id;  // unique among its siblings
  Text text;
  std::vector<TreeItem> children;
  Style style;
};

// The ids from the top level down to an item.
using TreePath = std::vector<std::string>;

// One row of the tree as shown: only items whose ancestors are all open.
struct FlatTreeItem {
  TreePath path;
  const TreeItem* item = nullptr;
  std::size_t depth = 0;
  bool open = false;
};

struct TreeState {
  std::set<TreePath> opened;
  TreePath selected;  // empty: nothing selected
  std::size_t offset = 0;

  bool is_open(const TreePath& p) const { return opened.contains(p); }
  bool open(const TreePath& p) { return !p.empty() && opened.insert(p).second; }
  bool close(const TreePath& p) { return opened.erase(p) > 0; }
  bool toggle(const TreePath& p) { return is_open(p) ? close(p) : open(p); }
  void close_all() { opened.clear(); }
  bool select(TreePath p) {
    bool changed = p != selected;
    selected = std::move(p);
    return changed;
  }

  // Keyboard moves over the rows as shown; each returns whether anything
  // changed.
  bool select_next(const std::vector<TreeItem>& items);
  bool select_previous(const std::vector<TreeItem>& items);
  bool select_first(const std::vector<TreeItem>& items);
  bool select_last(const std::vector<TreeItem>& items);
  bool toggle_selected() { return toggle(selected); }
  // Left: closes the selected item when open, else selects its parent.
  bool key_left();
  // Right: opens the selected item when it has children; when already open
  // selects its first child.
  bool key_right(const std::vector<TreeItem>& items);
};

std::vector<FlatTreeItem> flatten(const std::vector<TreeItem>& items, const TreeState& state);
// The item at a path, or null.
const TreeItem* find_item(const std::vector<TreeItem>& items, const TreePath& path);

struct Tree {
  std::vector<TreeItem> items;
  std::optional<Block> block;
  Style style;
  Style highlight_style;
  std::string highlight_symbol;
  std::string node_closed_symbol = "▶ ";
  std::string node_open_symbol = "▼ ";
  std::string node_no_children_symbol = "  ";
  std::uint16_t indent = 2;  // cells per level
  std::size_t scroll_padding = 0;
};

void render(const Tree& tree, Rect area, Buffer& buf, TreeState& state);

}  // namespace kavro::platform::tui
