#pragma once
// A lazily listed tree's lines as the search's cursor rule (search_cursor.hpp) asks about
// them: lines are found by path, and a line matches when it holds the search itself.
#include <string>
#include <string_view>
#include <utility>

#include "view_contract/lazy_tree.hpp"
#include "view_contract/search_cursor.hpp"

namespace kavro::view_contract {

// `search` as lazy_tree::search_text gives it. With no search, a path that a search found
// in a closed folder is shown by opening the folders above it: the row found stays.
template <class Entry>
QueryRows tree_query_rows(lazy_tree::LazyTree<Entry>& tree, std::string search) {
  QueryRows rows;
  rows.count = tree.lines(search)->size();
  rows.find = [&tree, search](std::string_view path) {
    if (search.empty()) tree.reveal(path);
    return lazy_tree::find_line(*tree.lines(search), path);
  };
  rows.matches = [&tree, search](std::size_t at) { return tree.lines(search)->hit(at, search); };
  return rows;
}

}  // namespace kavro::view_contract
