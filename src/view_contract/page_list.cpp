/*
 * Turns navigation actions into cursor moves or hook calls on a PageList, whose functions read and
 * write state kept elsewhere. A move prefers the list's own `move_by` or `page_by`, and otherwise
 * computes the new position with step_cursor. Moves end by calling `moved`, while the other keys
 * return straight from their hook and skip it. Both page_list builders capture their model or
 * pager by reference, so that object must outlive the list.
 */
#include "view_contract/page_list.hpp"

#include <algorithm>

#include "view_contract/list.hpp"
#include "view_contract/pager.hpp"

namespace kavro::view_contract {

std::uint64_t half_page(std::uint64_t viewport) { return std::max<std::uint64_t>(1, viewport / 2); }

std::size_t step_cursor(std::size_t at, std::int64_t rows, std::size_t count) {
  if (count == 0) return 0;
  const std::size_t last = count - 1;
  if (rows < 0) {
    // The most negative value has no positive counterpart, so one is added before the negation and
    // again after it: -3 becomes 2, then 3.
    const auto back = static_cast<std::uint64_t>(-(rows + 1)) + 1;
    // A cursor left behind by a list that shrank is pulled in too: from 12, one row up among 10
    // rows gives 11, then 9.
    return back >= at ? 0 : std::min(at - static_cast<std::size_t>(back), last);
  }
  const auto ahead = static_cast<std::uint64_t>(rows);
  const std::size_t from = std::min(at, last);
  // Comparing with the distance left avoids a sum that could overflow: from 7, five rows ahead
  // among 10 rows exceeds the 2 left and gives 9.
  return ahead >= last - from ? last : from + static_cast<std::size_t>(ahead);
}

namespace {

void move_rows(const PageList& list, std::int64_t rows) {
  if (list.move_by) {
    list.move_by(rows);
  } else {
    list.set_cursor(step_cursor(list.cursor(), rows, list.count()));
  }
}

void move_half_page(const PageList& list, std::int64_t direction) {
  if (list.page_by) {
    list.page_by(direction);
    return;
  }
  // A viewport of 21 lines moves 10 rows. The distance goes through move_rows, so a list with
  // `move_by` but no `page_by`, such as the pager's, still uses its own move.
  const auto distance = static_cast<std::int64_t>(half_page(list.viewport ? list.viewport() : 1));
  move_rows(list, direction < 0 ? -distance : distance);
}

bool run_hook(const std::function<void()>& hook) {
  if (!hook) return false;
  hook();
  return true;
}

bool run_focus(const PageList& list, PageFocus to) {
  if (!list.focus) return false;
  list.focus(to);
  return true;
}

}  // namespace

// Repeats the focus cases of run_page_action, so a new focus action has to be added in both.
std::optional<PageFocus> focus_of(ActionId id) {
  switch (id) {
    case ActionId::NavFocusLeft: return PageFocus::Left;
    case ActionId::NavFocusRight: return PageFocus::Right;
    case ActionId::NavFocusUp: return PageFocus::Up;
    case ActionId::NavFocusDown: return PageFocus::Down;
    case ActionId::NavNextPane: return PageFocus::Next;
    case ActionId::NavPrevPane: return PageFocus::Prev;
    default: return std::nullopt;
  }
}

bool run_page_action(const PageList& list, ActionId id) {
  PageMove move = PageMove::Step;
  switch (id) {
    case ActionId::NavUp: move_rows(list, -1); break;
    case ActionId::NavDown: move_rows(list, 1); break;
    case ActionId::NavHalfPageUp:
      move_half_page(list, -1);
      move = PageMove::HalfPage;
      break;
    case ActionId::NavHalfPageDown:
      move_half_page(list, 1);
      move = PageMove::HalfPage;
      break;
    case ActionId::NavFirst:
      list.set_cursor(0);
      move = PageMove::End;
      break;
    case ActionId::NavLast: {
      const std::size_t n = list.count();
      // Without the test an empty list would wrap n - 1 round to a huge position.
      list.set_cursor(n == 0 ? 0 : n - 1);
      move = PageMove::End;
      break;
    }
    case ActionId::NavLeft: return run_hook(list.left);
    case ActionId::NavRight: return run_hook(list.right);
    case ActionId::NavSelect: return run_hook(list.select);
    case ActionId::NavDrill: return run_hook(list.drill);
    case ActionId::NavBack: return run_hook(list.back);
    case ActionId::NavSearch: return run_hook(list.search);
    case ActionId::NavToggleMark: return run_hook(list.mark);
    case ActionId::NavFocusLeft: return run_focus(list, PageFocus::Left);
    case ActionId::NavFocusRight: return run_focus(list, PageFocus::Right);
    case ActionId::NavFocusUp: return run_focus(list, PageFocus::Up);
    case ActionId::NavFocusDown: return run_focus(list, PageFocus::Down);
    case ActionId::NavNextPane: return run_focus(list, PageFocus::Next);
    case ActionId::NavPrevPane: return run_focus(list, PageFocus::Prev);
    default: return false;
  }
  if (list.moved) list.moved(move);
  return true;
}

PageList page_list(ListModel& model) {
  PageList list;
  list.count = [&model] { return model.visible_count(); };
  list.cursor = [&model] { return model.selected; };
  list.set_cursor = [&model](std::size_t at) {
    // The raw position is written first and then corrected by the model, so callers need not check
    // it.
    model.selected = at;
    model.clamp_selection();
  };
  list.viewport = [&model] { return model.viewport; };
  list.move_by = [&model](std::int64_t rows) { model.move_by(rows); };
  list.page_by = [&model](std::int64_t direction) { model.half_page(direction); };
  list.left = [&model] { model.collapse_selected(); };
  list.right = [&model] { model.expand_selected(); };
  list.search = [&model] { model.start_search(); };
  list.mark = [&model] { model.toggle_mark(); };
  return list;
}

PageList page_list(Pager& pager, std::size_t lines) {
  PageList list;
  // Counts scroll positions, not lines: a furthest scroll of 20 gives 21 positions, and NavLast
  // sets 20. `lines` is copied, so the list must be rebuilt when the text changes length.
  list.count = [&pager, lines] { return pager.max_scroll(lines) + 1; };
  list.cursor = [&pager] { return pager.scroll; };
  list.set_cursor = [&pager](std::size_t at) { pager.scroll = at; };
  list.viewport = [&pager] { return pager.page_height; };
  list.move_by = [&pager, lines](std::int64_t rows) { pager.scroll_by(rows, lines); };
  return list;
}

}  // namespace kavro::view_contract
