#pragma once
// Where the cursor of a list or a tree goes as its search query changes. Every list and
// tree follows the same rule, so a row found stays found whatever key widened, narrowed
// or cleared the query:
// - while the row under the cursor still matches, the cursor stays on it (by key);
// - when it stops matching, the cursor goes to the first match (in a tree, the first
//   line that matches itself, not a folder that only leads to one);
// - a query cleared by any key keeps the row the cursor is on;
// - a query cleared while it matched nothing (no row under the cursor) returns the
//   cursor to the row it was on when the search started.
// Positions are taken while the rows may be changing, so keys (a tree: paths) are what
// is kept, never positions.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/search.hpp"

namespace kavro::view_contract {

// The rows shown for the query now in the field, as the rule asks about them.
struct QueryRows {
  std::size_t count = 0;
  // The position of the row with the key among them, if it is shown.
  std::function<std::optional<std::size_t>(std::string_view key)> find;
  // Whether the row at a position holds the query itself; without it every row shown
  // does (a tree also shows the folders that lead to a match, which don't).
  std::function<bool(std::size_t)> matches;
};

class SearchCursor {
 public:
  // The search field opens with the cursor on `key` (none: no row under it). A field
  // reopened over a query that left no row under the cursor keeps the row the search
  // before it started on.
  void started(std::optional<std::string> key, bool query_applies);

  // After `outcome` of a key given to the field (the query as it is now in `input`), with
  // `found` the key under the cursor before that key: the cursor's position, or none to
  // leave the cursor where it is (clamped by the caller). Navigation is the caller's.
  std::optional<std::size_t> place(const domain::search::SearchInputOutcome& outcome,
                                   const domain::search::SearchInput& input, const std::optional<std::string>& found,
                                   const QueryRows& rows) const;

  // After an applied query was dropped by another key (Esc over the list).
  std::optional<std::size_t> cleared(const std::optional<std::string>& found, const QueryRows& rows) const;

 private:
  std::optional<std::string> origin_;
};

// A pane's search field takes the keyboard, its cursor after the query kept, the rule
// told the row (`key`) the cursor is on as it opens.
void start_search(domain::search::SearchInput& input, SearchCursor& cursor, std::optional<std::string> key);

}  // namespace kavro::view_contract
