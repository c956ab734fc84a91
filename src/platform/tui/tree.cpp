/*
 * Turns a nested tree into the list of rows now visible, then moves the selection over that list
 * or draws it. Items are addressed by the path of ids from the root, and TreeState holds the
 * selected path, the open paths and the scroll offset. Navigation and render each flatten afresh,
 * so they follow the current items and open state. The flat rows point into the caller's items,
 * which must stay unchanged while the rows are in use.
 */
#include "platform/tui/tree.hpp"

#include "platform/tui/list.hpp"

namespace kavro::platform::tui {
namespace {

// Goes depth first, parents before children. prefix is shared by the whole recursion and each push
// is matched by a pop, so siblings start from the same parent path. A leaf is never marked open,
// whatever the state says.
void flatten_into(const std::vector<TreeItem>& items, const TreeState& state, TreePath& prefix,
                  std::vector<FlatTreeItem>& out) {
  for (const auto& item : items) {
    prefix.push_back(item.id);
    bool open = !item.children.empty() && state.is_open(prefix);
    out.push_back(FlatTreeItem{prefix, &item, prefix.size() - 1, open});
    if (open) flatten_into(item.children, state, prefix, out);
    prefix.pop_back();
  }
}

// Finds nothing for an empty path, and nothing for an item hidden under a closed parent.
std::optional<std::size_t> index_of(const std::vector<FlatTreeItem>& flat, const TreePath& path) {
  if (path.empty()) return std::nullopt;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    if (flat[i].path == path) return i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<FlatTreeItem> flatten(const std::vector<TreeItem>& items, const TreeState& state) {
  std::vector<FlatTreeItem> out;
  TreePath prefix;
  flatten_into(items, state, prefix, out);
  return out;
}

// Searches one level per id and ignores which nodes are open, so hidden items are found too. Among
// siblings with equal ids the first wins; an empty path gives null.
const TreeItem* find_item(const std::vector<TreeItem>& items, const TreePath& path) {
  const std::vector<TreeItem>* level = &items;
  const TreeItem* found = nullptr;
  for (const auto& id : path) {
    found = nullptr;
    for (const auto& item : *level) {
      if (item.id == id) {
        found = &item;
        break;
      }
    }
    if (!found) return nullptr;
    level = &found->children;
  }
  return found;
}

bool TreeState::select_next(const std::vector<TreeItem>& items) {
  auto flat = flatten(items, *this);
  if (flat.empty()) return false;
  auto i = index_of(flat, selected);
  // Without a visible selection this starts at the first row; on the last row it stays there
  // instead of wrapping.
  std::size_t next = i ? std::min(*i + 1, flat.size() - 1) : 0;
  return select(flat[next].path);
}

bool TreeState::select_previous(const std::vector<TreeItem>& items) {
  auto flat = flatten(items, *this);
  if (flat.empty()) return false;
  auto i = index_of(flat, selected);
  // The mirror case: without a visible selection it starts from the last row, and the first row
  // stays put.
  std::size_t prev = i ? (*i > 0 ? *i - 1 : 0) : flat.size() - 1;
  return select(flat[prev].path);
}

// Needs no flattening, because the first root item is visible whatever is open.
bool TreeState::select_first(const std::vector<TreeItem>& items) {
  if (items.empty()) return false;
  return select(TreePath{items.front().id});
}

bool TreeState::select_last(const std::vector<TreeItem>& items) {
  auto flat = flatten(items, *this);
  if (flat.empty()) return false;
  return select(flat.back().path);
}

// Closes the selected node if close reports a change, else moves to the parent: {a, b} becomes
// {a}. A root that did not close returns false.
bool TreeState::key_left() {
  if (selected.empty()) return false;
  if (close(selected)) return true;
  if (selected.size() == 1) return false;
  selected.pop_back();
  return true;
}

// The first press opens a closed node; a press on one already open steps to its first child.
// Leaves and paths that match no item return false.
bool TreeState::key_right(const std::vector<TreeItem>& items) {
  const TreeItem* item = find_item(items, selected);
  if (!item || item->children.empty()) return false;
  if (open(selected)) return true;
  TreePath child = selected;
  child.push_back(item->children.front().id);
  return select(std::move(child));
}

void render(const Tree& tree, Rect area, Buffer& buf, TreeState& state) {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, tree.style);
  Rect tree_area = area;
  if (tree.block) {
    render(*tree.block, area, buf);
    tree_area = inner(*tree.block, area);
  }
  if (tree_area.is_empty()) return;
  auto flat = flatten(tree.items, state);
  if (flat.empty()) {
    state.offset = 0;
    return;
  }
  auto selected = index_of(flat, state.selected);
  // An item without text lines still counts as one line. The drawing loop uses the same minimum,
  // so both agree on row heights.
  VisibleRange range = visible_range(flat.size(), selected, state.offset, tree_area.height, tree.scroll_padding,
                                     [&](std::size_t i) { return std::max<std::size_t>(flat[i].item->text.lines.size(), 1); });
  state.offset = range.first;

  std::size_t symbol_width = width(Span(tree.highlight_symbol));
  // The symbol column exists only while the selected item is visible, so all rows shift right when
  // a selection appears.
  bool spacing = selected.has_value() && symbol_width > 0;
  std::string blank(symbol_width, ' ');
  std::uint32_t y = tree_area.y;
  for (std::size_t i = range.first; i < range.last && y < tree_area.bottom(); ++i) {
    const FlatTreeItem& row = flat[i];
    std::size_t h = std::min<std::size_t>(std::max<std::size_t>(row.item->text.lines.size(), 1), tree_area.bottom() - y);
    Rect row_area{tree_area.x, static_cast<std::uint16_t>(y), tree_area.width, static_cast<std::uint16_t>(h)};
    Style item_style = tree.style.patch(row.item->style);
    buf.set_style(row_area, item_style);
    bool is_selected = selected == i;
    std::uint16_t x = row_area.x;
    std::uint16_t right = row_area.right();
    if (spacing) x = buf.set_stringn(x, row_area.y, is_selected ? tree.highlight_symbol : blank, right - x, item_style).x;
    // The cap keeps x within the row: at depth 3 with indent 2 an item wants 6 cells, but with 4
    // left it gets 4, and the symbol and text are skipped.
    std::size_t indent = std::min<std::size_t>(row.depth * tree.indent, right - x);
    x = static_cast<std::uint16_t>(x + indent);
    const std::string& node = row.item->children.empty() ? tree.node_no_children_symbol
                              : row.open                 ? tree.node_open_symbol
                                                         : tree.node_closed_symbol;
    if (x < right) x = buf.set_stringn(x, row_area.y, node, right - x, item_style).x;
    if (x < right) {
      render_text(row.item->text, Rect{x, row_area.y, static_cast<std::uint16_t>(right - x), row_area.height}, buf);
    }
    if (is_selected) buf.set_style(row_area, tree.highlight_style);
    y += h;
  }
}

}  // namespace kavro::platform::tui
