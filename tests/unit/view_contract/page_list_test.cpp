// A page's list on the kit: the moves the kit works out on a page's own cursor (rows,
// half pages, ends), the keys it hands to the page's hooks, the ListModel and Pager
// pages, a tree's Left and Right, and a pane's search opening under the cursor rule.
#include "view_contract/page_list.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "view_contract/list.hpp"
#include "view_contract/pager.hpp"
#include "view_contract/search_cursor.hpp"
#include "view_contract/tree_keys.hpp"

namespace kavro::view_contract {
namespace {

// A page's cursor over `count` rows, with what the kit told it.
struct Cursor {
  // The callbacks handed out by list() capture `this`, so a Cursor has to stay alive and in place
  // while a PageList made from it is in use; the tests keep it in a named local.
  std::size_t count = 0;
  std::size_t at = 0;
  std::uint64_t viewport = 1;
  std::vector<PageMove> moves;
  // Fills in the five callbacks a move works with and leaves the page hooks unset, which the hook
  // test relies on for its first check. Count, position and viewport are read when asked for, not
  // copied here.
  PageList list() {
    PageList l;
    l.count = [this] { return count; };
    l.cursor = [this] { return at; };
    // Stores the position as given, without clamping, so the expected values at the ends come out
    // right only if run_page_action keeps the cursor within the rows.
    l.set_cursor = [this](std::size_t to) { at = to; };
    l.viewport = [this] { return viewport; };
    l.moved = [this](PageMove m) { moves.push_back(m); };
    return l;
  }
};

TEST(PageList, MovesRowsHalfPagesAndEndsOnThePagesCursor) {
  struct Case {
    const char* name;
    std::size_t count, at;
    std::uint64_t viewport;
    ActionId id;
    std::size_t expected;
    PageMove move;
  };
  // A half page is the viewport divided by two, rounded down, but at least one row: 10 gives 5, so
  // row 2 goes to 7; 7 gives 3; 1 and 0 give 1. Up from row 9 of 5 rows ends on 4, not 3, as 8
  // would still be past the rows.
  const Case cases[] = {
      {"down a row", 5, 1, 4, ActionId::NavDown, 2, PageMove::Step},
      {"up a row", 5, 1, 4, ActionId::NavUp, 0, PageMove::Step},
      {"up at the top stays, still a move", 5, 0, 4, ActionId::NavUp, 0, PageMove::Step},
      {"down at the bottom stays", 5, 4, 4, ActionId::NavDown, 4, PageMove::Step},
      {"a cursor past the rows comes back", 5, 9, 4, ActionId::NavUp, 4, PageMove::Step},
      {"no rows: the cursor is 0", 0, 3, 4, ActionId::NavDown, 0, PageMove::Step},
      {"half page down is half the viewport", 40, 2, 10, ActionId::NavHalfPageDown, 7, PageMove::HalfPage},
      {"half page up is half the viewport", 40, 12, 10, ActionId::NavHalfPageUp, 7, PageMove::HalfPage},
      {"half page of an odd viewport rounds down", 40, 0, 7, ActionId::NavHalfPageDown, 3, PageMove::HalfPage},
      {"half page of one line moves a row", 40, 5, 1, ActionId::NavHalfPageDown, 6, PageMove::HalfPage},
      {"half page before any drawing moves a row", 40, 5, 0, ActionId::NavHalfPageUp, 4, PageMove::HalfPage},
      {"half page stops at the end", 6, 4, 10, ActionId::NavHalfPageDown, 5, PageMove::HalfPage},
      {"half page stops at the top", 6, 2, 10, ActionId::NavHalfPageUp, 0, PageMove::HalfPage},
      {"first", 6, 4, 3, ActionId::NavFirst, 0, PageMove::End},
      {"last", 6, 1, 3, ActionId::NavLast, 5, PageMove::End},
      {"last of no rows", 0, 1, 3, ActionId::NavLast, 0, PageMove::End},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cursor cursor{c.count, c.at, c.viewport};
    EXPECT_TRUE(run_page_action(cursor.list(), c.id));
    EXPECT_EQ(cursor.at, c.expected);
    // Ends the test when the count is wrong, since the next check reads moves[0]. One report is
    // expected even where the cursor stays put, as with Up on row 0.
    ASSERT_EQ(cursor.moves.size(), 1u);
    EXPECT_EQ(cursor.moves[0], c.move);
  }
}

TEST(PageList, OtherKeysGoToThePagesHooksAndNoneIsTakenWithoutOne) {
  struct Case {
    ActionId id;
    const char* hook;
  };
  const Case cases[] = {
      {ActionId::NavLeft, "left"},          {ActionId::NavRight, "right"},
      {ActionId::NavSelect, "select"},      {ActionId::NavDrill, "drill"},
      {ActionId::NavBack, "back"},          {ActionId::NavSearch, "search"},
      {ActionId::NavToggleMark, "mark"},    {ActionId::NavFocusLeft, "focus left"},
      {ActionId::NavFocusRight, "focus right"}, {ActionId::NavFocusUp, "focus up"},
      {ActionId::NavFocusDown, "focus down"},   {ActionId::NavNextPane, "focus next"},
      {ActionId::NavPrevPane, "focus prev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hook);
    Cursor cursor{3, 1, 4};
    std::vector<std::string> called;
    PageList list = cursor.list();
    EXPECT_FALSE(run_page_action(list, c.id));  // no hook: the page's own action
    // Builds a hook that records its name. The name is captured by value because the parameter is
    // gone once `note` returns, while `called` is shared by reference between the hooks.
    auto note = [&called](const char* name) { return [&called, name] { called.emplace_back(name); }; };
    list.left = note("left");
    list.right = note("right");
    list.select = note("select");
    list.drill = note("drill");
    list.back = note("back");
    list.search = note("search");
    list.mark = note("mark");
    list.focus = [&called](PageFocus to) {
      // Indexed by the number behind PageFocus, so this order has to match the enum's: left,
      // right, up, down, next, prev as 0 to 5.
      const char* names[] = {"focus left", "focus right", "focus up", "focus down", "focus next", "focus prev"};
      called.emplace_back(names[static_cast<int>(to)]);
    };
    EXPECT_TRUE(run_page_action(list, c.id));
    // Comparing the whole vector shows that the matching hook ran exactly once and that no other
    // hook ran with it.
    EXPECT_EQ(called, std::vector<std::string>{c.hook});
    EXPECT_EQ(cursor.at, 1u);
    EXPECT_TRUE(cursor.moves.empty());  // only moves are followed by `moved`
  }
  Cursor cursor{3, 1, 4};
  EXPECT_FALSE(run_page_action(cursor.list(), ActionId::Refresh));
}

// `scroll` is the top line shown, so "last" gives 30 - 10 = 20 and not 29. Half a page is 5 lines:
// 3 goes down to 8 or up to 0, and 18 + 5 = 23 is cut to 20.
TEST(PageList, APageOfLinesScrollsAndStopsAtItsLastPage) {
  struct Case {
    const char* name;
    std::size_t scroll;
    ActionId id;
    std::size_t expected;
  };
  // 30 lines on a page of 10: the last page starts at line 20.
  const Case cases[] = {
      {"down", 3, ActionId::NavDown, 4},
      {"down on the last page stays", 20, ActionId::NavDown, 20},
      {"half page down", 3, ActionId::NavHalfPageDown, 8},
      {"half page up", 3, ActionId::NavHalfPageUp, 0},
      {"half page down stops at the last page", 18, ActionId::NavHalfPageDown, 20},
      {"first", 12, ActionId::NavFirst, 0},
      {"last", 2, ActionId::NavLast, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pager pager;
    // Drawing is what normally sets the height. Nothing is drawn here, so it is given by hand for
    // the half page and the last page to be worked out from.
    pager.page_height = 10;
    pager.scroll = c.scroll;
    // The list is a temporary, yet the result is read from `pager` afterwards: the list scrolls
    // the pager it was made from, not a copy.
    EXPECT_TRUE(run_page_action(page_list(pager, 30), c.id));
    EXPECT_EQ(pager.scroll, c.expected);
  }
}

TEST(PageList, AListModelPageMovesOverItsRowsHeightsAndKeepsItsMarksAndSearch) {
  std::vector<std::string> keys = {"a", "b", "c", "d", "e", "f"};
  std::vector<std::uint64_t> heights = {3, 3, 1, 1, 1, 1};
  ListModel model{ListCallbacks{.count = [&] { return keys.size(); },
                                .key = [&](std::size_t i) { return keys[i]; },
                                .search_text = [&](std::size_t i) { return keys[i]; },
                                .height = [&](std::size_t i) { return heights[i]; }}};
  model.loading = false;
  model.viewport = 6;
  // One list serves all the steps below, and they build on each other: the mark lands on the row
  // NavLast reached, and Left closes what Right opened.
  const PageList list = page_list(model);
  // Half of six lines from the top is the row three lines down, not the third row.
  EXPECT_TRUE(run_page_action(list, ActionId::NavHalfPageDown));
  EXPECT_EQ(model.selected, 1u);
  EXPECT_TRUE(run_page_action(list, ActionId::NavLast));
  EXPECT_EQ(model.selected, 5u);
  EXPECT_TRUE(run_page_action(list, ActionId::NavToggleMark));
  // Marks are held by key, not by index, so row 5 shows up as "f".
  EXPECT_EQ(model.marked, std::set<std::string>{"f"});
  EXPECT_TRUE(run_page_action(list, ActionId::NavRight));
  EXPECT_TRUE(model.selected_expanded());
  EXPECT_TRUE(run_page_action(list, ActionId::NavLeft));
  EXPECT_FALSE(model.selected_expanded());
  EXPECT_TRUE(run_page_action(list, ActionId::NavSearch));
  EXPECT_TRUE(model.search.active);
  EXPECT_FALSE(run_page_action(list, ActionId::NavBack));  // the page's own
}

TEST(PageList, APanesSearchOpensUnderTheCursorRule) {
  // The field opens over the query kept, its cursor at the end; a query cleared while
  // nothing was under the cursor returns it to the row it was on when the search opened.
  struct Case {
    const char* name;
    std::string query;
    std::optional<std::string> before;  // the row under the cursor at an earlier opening
    std::optional<std::string> key;
    std::optional<std::size_t> back_to;
  };
  // Where both openings have a row, the later one wins: "a" then "b" returns to 1. Where the
  // second has none, the first row is kept: "c" then nothing returns to 2. With no row at either
  // time there is nowhere to go back to.
  const Case cases[] = {
      {"a fresh search", "", std::nullopt, "b", 1},
      {"reopened over a query that left no row keeps the first row", "zz", "c", std::nullopt, 2},
      {"reopened over a query with a row under the cursor", "zz", "a", "b", 1},
      {"no row under the cursor", "", std::nullopt, std::nullopt, std::nullopt},
  };
  const std::vector<std::string> rows = {"a", "b", "c"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    domain::search::SearchInput input;
    SearchCursor rule;
    if (c.before) start_search(input, rule, c.before);
    // Puts the field back to closed after the earlier opening, so the `active` check below can be
    // met only by the second start_search.
    input.active = false;
    input.query = c.query;
    start_search(input, rule, c.key);
    EXPECT_TRUE(input.active);
    EXPECT_EQ(input.cursor, c.query.size());
    QueryRows shown;
    shown.count = rows.size();
    shown.find = [&rows](std::string_view key) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == key) return i;
      }
      return std::nullopt;
    };
    // Nothing is under the cursor when the query is cleared, so the answer has to come from the
    // key remembered at opening, looked up through `find`: "c" gives 2.
    EXPECT_EQ(rule.cleared(std::nullopt, shown), c.back_to);
  }
}

struct Entry {
  std::string name;
  bool folder = false;
};

// Returned by value, so a test that opens or closes folders changes only its own tree.
lazy_tree::LazyTree<Entry> small_tree() {
  lazy_tree::LazyTree<Entry> tree(lazy_tree::TreeAccess<Entry>{
      .name = [](const Entry& e) -> std::string_view { return e.name; },
      .is_folder = [](const Entry& e) { return e.folder; }});
  // docs/ (open: guide/ (listed, closed), a.md), src/ (not listed), z.txt
  tree.store_listing("", {{"docs", true}, {"src", true}, {"z.txt", false}});
  // Listings are stored under the folder's full path from the root, which is "". A listing alone
  // does not show its rows: docs/guide has one, but b.md stays hidden until that folder is
  // expanded.
  tree.store_listing("docs", {{"guide", true}, {"a.md", false}});
  tree.store_listing("docs/guide", {{"b.md", false}});
  tree.expand("docs");
  return tree;
}

TEST(TreeKeys, LeftClosesAnOpenFolderElseGoesUpAndRightOpensOrStepsIn) {
  // Lines: 0 docs, 1 guide, 2 a.md, 3 src, 4 z.txt.
  struct Case {
    const char* name;
    bool right;
    std::size_t at;
    // Passed to open_row only; the Left cases carry it without using it.
    bool step_in;
    lazy_tree::TreeMove move;
    std::size_t cursor;
    std::string folder;
    bool listed;
  };
  using M = lazy_tree::TreeMove;
  const Case cases[] = {
      {"left on an open folder closes it", false, 0, true, M::Closed, 0, "", false},
      {"left inside a folder goes up to it", false, 2, true, M::Up, 0, "", false},
      {"left at the top does nothing", false, 4, true, M::None, 4, "", false},
      {"left past the lines does nothing", false, 9, true, M::None, 9, "", false},
      {"right on a closed listed folder opens it", true, 1, true, M::Opened, 1, "docs/guide", true},
      {"right on a folder not listed opens it, to be listed", true, 3, true, M::Opened, 3, "src", false},
      {"right on an open folder steps in", true, 0, true, M::In, 1, "", false},
      {"right on an open folder stays where the pane says", true, 0, false, M::None, 0, "", false},
      {"right on a file does nothing", true, 4, true, M::None, 4, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh tree, because opening or closing a row changes which lines exist and
    // would shift the indexes of the next case.
    lazy_tree::LazyTree<Entry> tree = small_tree();
    std::size_t cursor = c.at;
    const lazy_tree::TreeStep step =
        c.right ? lazy_tree::open_row(tree, "", cursor, c.step_in) : lazy_tree::close_row(tree, "", cursor);
    EXPECT_EQ(step.move, c.move);
    EXPECT_EQ(cursor, c.cursor);
    EXPECT_EQ(step.folder, c.folder);
    EXPECT_EQ(step.listed, c.listed);
  }
  lazy_tree::LazyTree<Entry> tree = small_tree();
  std::size_t cursor = 0;
  lazy_tree::close_row(tree, "", cursor);
  EXPECT_FALSE(tree.expanded.contains("docs"));
  // The table above checks what a step reports; this checks the tree itself. Closing docs takes
  // guide and a.md away, so 5 lines become 3. The cursor is still on docs, which is why open_row
  // can open it again.
  EXPECT_EQ(tree.lines("")->size(), 3u);  // docs, src, z.txt
  lazy_tree::open_row(tree, "", cursor, true);
  EXPECT_TRUE(tree.expanded.contains("docs"));
}

}  // namespace
}  // namespace kavro::view_contract
