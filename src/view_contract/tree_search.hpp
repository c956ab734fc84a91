#pragma once
// A lazily listed tree's lines as the search's cursor rule (search_cursor.hpp) asks about
// them: lines are found by path, and a line matches when it holds the search itself.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/search.hpp"
#include "platform/tui/event.hpp"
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

// A key for a tree pane's search field while it has the keyboard: the query edited and
// the cursor (a position among the tree's lines for the query) placed by the cursor rule,
// within the lines. A Navigate outcome leaves the cursor to the caller, who moves it as
// its pane's keys do.
template <class Entry>
domain::search::SearchInputOutcome tree_search_key(lazy_tree::LazyTree<Entry>& tree, domain::search::SearchInput& search,
                                                   const SearchCursor& rule, std::size_t& cursor,
                                                   const platform::tui::Event& event) {
  using Tag = domain::search::SearchInputOutcome::Tag;
  std::optional<std::string> found;
  if (const auto lines = tree.lines(lazy_tree::search_text(search.query)); cursor < lines->size()) {
    found = lines->path(cursor);
  }
  const domain::search::SearchInputOutcome outcome = search.handle_key(event);
  if (outcome.tag == Tag::Navigate || outcome.tag == Tag::Unchanged) return outcome;
  const std::string text = lazy_tree::search_text(search.query);
  if (const auto at = rule.place(outcome, search, found, tree_query_rows(tree, text))) cursor = *at;
  const std::size_t n = tree.lines(text)->size();
  cursor = n == 0 ? 0 : std::min(cursor, n - 1);
  return outcome;
}

}  // namespace kavro::view_contract
