#pragma once
// A list inside a page (a detail page's rows, a browser's panes, a file tree, a scrolled
// page of lines): the page keeps its cursor where its drawing reads it and hands the kit
// a PageList over it; the kit runs the navigation keys on it, so every page moves a row,
// half a page and to its ends the same way, and no page restates those moves.
//
// How a page uses it:
//   1. Build a PageList for the list that has the focus: its rows (`count`), its cursor
//      (`cursor`, `set_cursor`), the lines it showed (`viewport`), what follows a move
//      (`moved`), and a hook for each other key its list answers (open or close a row,
//      select, back, search, mark, move the focus). A key without a hook is not taken.
//   2. Name it in ListView's page slot (`Page::list`): while the page is open the page's
//      keys go to run_page_action first; what it does not take goes on to `Page::act`
//      and then to the view's run_action.
//   3. A page whose list is a ListModel takes page_list(model), a scrolled page of lines
//      page_list(pager, lines); a lazily listed tree opens and closes its rows with
//      tree_keys.hpp.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "view_contract/action.hpp"

namespace kavro::view_contract {

class ListModel;
struct Pager;

// Half a list's height, at least one line: the distance of a half-page move.
std::uint64_t half_page(std::uint64_t viewport);

// Which move a page's `moved` follows: one row, half a page, or to an end.
enum class PageMove { Step, HalfPage, End };
// Where a focus key asks the focus to go.
enum class PageFocus { Left, Right, Up, Down, Next, Prev };

struct PageList {
  // The rows the cursor moves over, and the cursor, a position among them. The kit
  // keeps the cursor on a row (0 with none).
  std::function<std::size_t()> count;
  std::function<std::size_t()> cursor;
  std::function<void(std::size_t)> set_cursor;
  // Lines the list showed at its last drawing; a half page is half of them. Without it 1.
  std::function<std::uint64_t()> viewport;
  // Optional, in place of the kit's moves over rows of one line: a move of `rows` rows
  // (negative: up), and a half-page move in the direction's sign (over rows of their own
  // heights, say). The ends still go through set_cursor.
  std::function<void(std::int64_t rows)> move_by;
  std::function<void(std::int64_t direction)> page_by;
  // After every move, even one that stayed at an end: what the page follows the cursor
  // with (a preview, a status cleared).
  std::function<void(PageMove)> moved;

  // The other keys, each where the list answers it.
  std::function<void()> left;   // Left: close the row (a tree: the folder, else go up)
  std::function<void()> right;  // Right: open the row (a tree: the folder, else go in)
  std::function<void()> select;
  std::function<void()> drill;
  std::function<void()> back;
  std::function<void()> search;  // the page's search field takes the keyboard
  std::function<void()> mark;
  std::function<void(PageFocus)> focus;
};

// Where a focus key (FocusLeft … FocusDown, NextPane, PrevPane) asks the focus to go;
// none for any other action. For a view whose panes are not page lists.
std::optional<PageFocus> focus_of(ActionId id);

// Runs a navigation key on the list: true when the list took it (a move always; any
// other key where its hook is set), false for the page's own actions.
bool run_page_action(const PageList& list, ActionId id);

// The cursor `rows` away from `at`, kept among `count` rows (0 with none).
std::size_t step_cursor(std::size_t at, std::int64_t rows, std::size_t count);

// A page whose list is a ListModel: its moves (over rows of their heights), search,
// mark and cards (Left closes the cursor's card, Right opens it); `moved` and the other
// hooks are the caller's to add.
PageList page_list(ListModel& model);
// A scrolled page of `lines` lines: its scroll is the cursor (the last page's top its
// last row). `moved` and the other hooks are the caller's to add.
PageList page_list(Pager& pager, std::size_t lines);

}  // namespace kavro::view_contract
