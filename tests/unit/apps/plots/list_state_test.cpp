#include "apps/plots/list_state.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace kavro::apps::plots {
namespace {

VisualRow row(std::string owner, std::string id, std::string updated = "", std::vector<std::string> tags = {}) {
  VisualRow r;
  r.owner = std::move(owner);
  r.id = std::move(id);
  r.name = r.id;
  r.updated = std::move(updated);
  r.tags = std::move(tags);
  return r;
}

std::vector<std::string> visible_keys(const PlotsState& s) {
  std::vector<std::string> out;
  for (std::size_t i : s.visible_rows()) out.push_back(PlotsState::row_key(s.rows()[i]));
  return out;
}

// demo owns a, b, c (c newest); other owns x.
void load(PlotsState& s) {
  s.replace_rows({row("demo", "a", "2024-01-01T00:00:00Z"), row("other", "x", "2024-03-01T00:00:00Z"),
                  row("demo", "b", "2024-02-01T00:00:00Z"), row("demo", "c", "2024-04-01T00:00:00Z")},
                 "demo");
}

TEST(PlotsState, RowKeyIsOwnerAndIdOrTheBareId) {
  EXPECT_EQ(PlotsState::row_key(row("demo", "p1")), "demo/p1");
  EXPECT_EQ(PlotsState::row_key(row("", "p1")), "p1");
}

TEST(PlotsState, ScopeShowsOwnRowsUnlessAllOrNotSwitchable) {
  PlotsState s(0);
  load(s);
  EXPECT_FALSE(s.model().loading);
  EXPECT_EQ(visible_keys(s), (std::vector<std::string>{"demo/c", "demo/b", "demo/a"}));
  s.show_all = true;
  EXPECT_EQ(visible_keys(s), (std::vector<std::string>{"demo/c", "other/x", "demo/b", "demo/a"}));
  s.show_all = false;
  s.scope_switchable = false;
  EXPECT_EQ(visible_keys(s).size(), 4u);
}

TEST(PlotsState, Search) {
  struct Case {
    const char* query;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {" / ", {"demo/sales", "demo/Ünits"}},  // only "/" and blanks: no search
      {"/SAL", {"demo/sales"}},                // leading "/" dropped, ASCII case ignored
      {"ünits", {}},                           // non-ASCII letters keep their case
      {"Ünits", {"demo/Ünits"}},
      {"sales sales", {"demo/sales"}},  // across the id and the name
      {"weekly", {"demo/Ünits"}},       // a tag
  };
  for (const Case& c : cases) {
    PlotsState s(0);
    s.replace_rows({row("demo", "sales"), row("demo", "Ünits", "", {"weekly"})}, "demo");
    s.model().search.query = c.query;
    EXPECT_EQ(visible_keys(s), c.keys) << c.query;
  }
}

TEST(PlotsState, SearchReadsTheTenFieldsJoinedByBlanks) {
  VisualRow full = row("ann", "p1", "", {"fav", "+team"});
  full.name = "Rain";
  full.title = "Totals";
  full.subject = "Monthly";
  full.caption = "Cap";
  full.summary = "Sum";
  full.description = "Long text";
  full.type = "bar";
  struct Case {
    const char* query;
    bool found;
  };
  const Case cases[] = {
      {"ann p1 rain totals monthly cap sum long text bar fav +team", true},  // the whole text
      {"n p", true},         // owner to id
      {"s monthly", true},   // title to subject
      {"r fav", true},       // type to the first tag
      {"v +t", true},        // one tag to the next
      {"ann/p1", false},     // fields meet at a blank, never at a slash
      {"annp1", false},
      {"ext", true},         // inside one field
      {"+TEAM", true},
      {"barfav", false},
  };
  for (const Case& c : cases) {
    PlotsState s(0);
    s.replace_rows({full}, "ann");
    s.model().search.query = c.query;
    EXPECT_EQ(s.visible_rows().size(), c.found ? 1u : 0u) << c.query;
  }
}

// The visible rows are worked out once per change; each change below must show at once.
TEST(PlotsState, VisibleRowsFollowEveryChange) {
  PlotsState s(0);
  load(s);  // my scope: c, b, a
  using Keys = std::vector<std::string>;
  EXPECT_EQ(visible_keys(s), (Keys{"demo/c", "demo/b", "demo/a"}));
  s.show_all = true;  // written directly, as a launch does
  EXPECT_EQ(visible_keys(s), (Keys{"demo/c", "other/x", "demo/b", "demo/a"}));
  s.model().search.query = "x";
  EXPECT_EQ(visible_keys(s), (Keys{"other/x"}));
  s.show_all = false;
  EXPECT_EQ(visible_keys(s), (Keys{}));
  s.set_user("other");  // whose rows are mine
  EXPECT_EQ(visible_keys(s), (Keys{"other/x"}));
  s.model().search.query = "";
  const std::vector<std::string> only_b = {"id=b"};
  s.model().apply_filter_args(only_b);
  s.show_all = true;
  EXPECT_EQ(visible_keys(s), (Keys{"demo/b"}));
  const std::vector<std::string> only_a = {"id=a"};  // same number of terms, other term
  s.model().apply_filter_args(only_a);
  EXPECT_EQ(visible_keys(s), (Keys{"demo/a"}));
  s.model().apply_filter_args({});
  // A tag edited in place, then the refresh that every such edit ends with.
  s.model().search.query = "weekly";
  EXPECT_EQ(visible_keys(s), (Keys{}));
  s.list.rows()[0].tags.push_back("weekly");
  s.refresh(std::nullopt);
  EXPECT_EQ(visible_keys(s).size(), 1u);
  s.replace_rows({row("demo", "n")}, "demo");
  EXPECT_EQ(visible_keys(s), (Keys{}));
  s.model().search.query = "";
  EXPECT_EQ(visible_keys(s), (Keys{"demo/n"}));
}

TEST(PlotsState, FilterErrorHidesEveryRowAndBecomesTheStatus) {
  PlotsState s(0);
  load(s);
  const std::vector<std::string> bad = {"=oops"};
  const auto error = s.model().apply_filter_args(bad);
  ASSERT_TRUE(error);
  EXPECT_TRUE(s.visible_rows().empty());
  EXPECT_EQ(s.status(), error);
}

TEST(PlotsState, NewCatalogueFollowsTheCursorByKeyAndPrunes) {
  PlotsState s(0);
  load(s);
  s.move_cursor(1);  // demo/b
  s.toggle_mark();
  s.expand();
  s.set_detail_key();
  s.move_cursor(1);  // demo/a
  s.toggle_mark();
  // demo/b leaves; demo/a stays and moves.
  s.replace_rows({row("demo", "a", "2024-01-01T00:00:00Z"), row("demo", "n", "2025-01-01T00:00:00Z")}, "demo");
  EXPECT_EQ(s.selected_key(), "demo/a");
  EXPECT_EQ(s.model().marked, (std::set<std::string>{"demo/a"}));
  EXPECT_TRUE(s.expanded.empty());
  EXPECT_FALSE(s.detail_key);
  // The selected row gone: the cursor goes to the top, not to the same position.
  s.replace_rows({row("demo", "m", "2024-01-01T00:00:00Z"), row("demo", "z", "2023-01-01T00:00:00Z")}, "demo");
  EXPECT_EQ(s.model().selected, 0u);
  EXPECT_EQ(s.selected_key(), "demo/m");
}

TEST(PlotsState, FavouritesAndLikesSortFirst) {
  PlotsState s(0);
  s.replace_rows({row("demo", "old", "2020-01-01T00:00:00Z"), row("demo", "liked", "2019-01-01T00:00:00Z", {"like"}),
                  row("demo", "fav", "2018-01-01T00:00:00Z", {"fav"}), row("demo", "new", "2024-01-01T00:00:00Z")},
                 "demo");
  EXPECT_EQ(visible_keys(s), (std::vector<std::string>{"demo/fav", "demo/liked", "demo/new", "demo/old"}));
}

TEST(PlotsState, ScopeToggleKeepsTheResourceAndClearsMarks) {
  PlotsState s(0);
  load(s);
  s.move_cursor(1);  // demo/b
  s.toggle_mark();
  s.expand();
  s.toggle_scope();
  EXPECT_TRUE(s.show_all);
  EXPECT_TRUE(s.model().marked.empty());
  EXPECT_TRUE(s.expanded.empty());
  EXPECT_EQ(s.selected_key(), "demo/b");

  s.scope_switchable = false;
  s.toggle_scope();
  EXPECT_TRUE(s.show_all);
}

TEST(PlotsState, ExpandedRowsAndScrolling) {
  struct Case {
    const char* what;
    std::uint64_t viewport;
    int moves;
    bool expand_target;
    std::size_t cursor;
    std::uint64_t scroll;
  };
  // Rows: 6 of one line each (demo/r0 first); the target is the row reached by `moves`.
  const std::vector<Case> cases = {
      {"an expanded row taller than the page starts at the top", 5, 2, true, 2, 2},
      {"a one-line row at the bottom scrolls just enough", 3, 4, false, 4, 2},
      {"moving past the end stops on the last row", 3, 9, false, 5, 3},
  };
  for (const Case& c : cases) {
    PlotsState s(0);
    std::vector<VisualRow> rows;
    for (int i = 0; i < 6; ++i) rows.push_back(row("demo", "r" + std::to_string(i), fmt::format("2024-01-{:02}T00:00:00Z", 20 - i)));
    s.replace_rows(std::move(rows), "demo");
    s.model().viewport = c.viewport;
    s.move_cursor(c.moves);
    if (c.expand_target) s.expand();
    EXPECT_EQ(s.model().selected, c.cursor) << c.what;
    EXPECT_EQ(s.model().scroll, c.scroll) << c.what;
  }
}

TEST(PlotsState, EmptyListAndOneLineHalfPage) {
  PlotsState s(0);
  s.replace_rows({}, "demo");
  s.last();
  s.toggle_mark();
  s.expand();
  EXPECT_EQ(s.model().selected, 0u);
  EXPECT_EQ(s.model().scroll, 0u);
  EXPECT_TRUE(s.model().marked.empty());
  EXPECT_TRUE(s.expanded.empty());

  load(s);
  s.model().viewport = 1;
  s.half_page(1);
  EXPECT_EQ(s.model().selected, 1u);
}

TEST(PlotsState, RowsWithoutOwnerShareTheirKey) {
  PlotsState s(0);
  s.scope_switchable = false;
  s.replace_rows({row("", "same", "2024-02-01T00:00:00Z"), row("", "same", "2024-01-01T00:00:00Z")}, "demo");
  s.toggle_mark();
  s.expand();
  s.move_cursor(1);
  EXPECT_TRUE(s.selected_is_expanded());
  EXPECT_EQ(s.bulk_keys(), (std::vector<std::string>{"same"}));
}

TEST(PlotsState, BulkKeysAreTheMarksElseTheCursorRow) {
  PlotsState s(0);
  load(s);
  EXPECT_EQ(s.bulk_keys(), (std::vector<std::string>{"demo/c"}));
  s.move_cursor(2);
  s.toggle_mark();
  s.move_cursor(-1);
  s.toggle_mark();
  EXPECT_EQ(s.bulk_keys(), (std::vector<std::string>{"demo/a", "demo/b"}));
}

}  // namespace
}  // namespace kavro::apps::plots
