#pragma once
// Left and Right on a lazily listed tree's lines, the same for every tree pane: Left
// closes the open folder under the cursor, else goes up to the folder above; Right
// opens the folder under the cursor (the caller asks for its listing when none is
// held), or, on an open folder, steps in to its first entry where the pane does that.
// The cursor is a position among the tree's lines for `search` (lazy_tree::search_text).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "view_contract/lazy_tree.hpp"

namespace kavro::view_contract::lazy_tree {

enum class TreeMove { None, Closed, Up, In, Opened };

struct TreeStep {
  TreeMove move = TreeMove::None;
  // Opened: the folder's path, and whether its listing is held already.
  std::string folder;
  bool listed = false;
};

template <class Entry>
TreeStep close_row(LazyTree<Entry>& tree, std::string_view search, std::size_t& cursor) {
  auto lines = tree.lines(search);
  if (cursor >= lines->size()) return {};
  const TreeLine<Entry> line = (*lines)[cursor];
  if (tree.is_folder(line.entry) && tree.expanded.contains(line.path)) {
    tree.collapse(line.path);
    const std::size_t n = tree.lines(search)->size();
    cursor = n == 0 ? 0 : std::min(cursor, n - 1);
    return {TreeMove::Closed};
  }
  const std::string parent = parent_path(line.path);
  if (parent.empty()) return {};
  const auto at = tree.lines(search)->find(parent);
  if (!at) return {};
  cursor = *at;
  return {TreeMove::Up};
}

template <class Entry>
TreeStep open_row(LazyTree<Entry>& tree, std::string_view search, std::size_t& cursor, bool step_in) {
  const auto lines = tree.lines(search);
  if (cursor >= lines->size()) return {};
  const TreeLine<Entry> line = (*lines)[cursor];
  if (!tree.is_folder(line.entry)) return {};
  if (tree.expanded.contains(line.path)) {
    if (!step_in || cursor + 1 >= lines->size() || lines->depth(cursor + 1) <= line.depth) return {};
    ++cursor;
    return {TreeMove::In};
  }
  tree.expand(line.path);
  const bool listed = tree.is_loaded(line.path);
  return {TreeMove::Opened, line.path, listed};
}

}  // namespace kavro::view_contract::lazy_tree
