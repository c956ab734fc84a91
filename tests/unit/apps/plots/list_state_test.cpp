#include "apps/plots/list_state.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "apps/plots/bulk.hpp"
#include "platform/tui/event.hpp"
#include "support/keys.hpp"

namespace kavro::apps::plots {
namespace {

using kavro::test::key;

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
  PlotsState s(services::resource_catalog::Kind::Plot);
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
    PlotsState s(services::resource_catalog::Kind::Plot);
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
    PlotsState s(services::resource_catalog::Kind::Plot);
    s.replace_rows({full}, "ann");
    s.model().search.query = c.query;
    EXPECT_EQ(s.visible_rows().size(), c.found ? 1u : 0u) << c.query;
  }
}

// The visible rows are worked out once per change; each change below must show at once.
TEST(PlotsState, VisibleRowsFollowEveryChange) {
  PlotsState s(services::resource_catalog::Kind::Plot);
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
  PlotsState s(services::resource_catalog::Kind::Plot);
  load(s);
  const std::vector<std::string> bad = {"=oops"};
  const auto error = s.model().apply_filter_args(bad);
  ASSERT_TRUE(error);
  EXPECT_TRUE(s.visible_rows().empty());
  EXPECT_EQ(s.status(), error);
}

TEST(PlotsState, NewCatalogueFollowsTheCursorByKeyAndPrunes) {
  PlotsState s(services::resource_catalog::Kind::Plot);
  load(s);
  s.move_cursor(1);  // demo/b
  s.toggle_mark();
  s.model().expand_selected();
  s.set_detail_key();
  s.move_cursor(1);  // demo/a
  s.toggle_mark();
  // demo/b leaves; demo/a stays and moves.
  s.replace_rows({row("demo", "a", "2024-01-01T00:00:00Z"), row("demo", "n", "2025-01-01T00:00:00Z")}, "demo");
  EXPECT_EQ(s.selected_key(), "demo/a");
  EXPECT_EQ(s.model().marked, (std::set<std::string>{"demo/a"}));
  EXPECT_TRUE(s.model().expanded.empty());
  EXPECT_FALSE(s.detail_key);
  // The selected row gone: the cursor goes to the top, not to the same position.
  s.replace_rows({row("demo", "m", "2024-01-01T00:00:00Z"), row("demo", "z", "2023-01-01T00:00:00Z")}, "demo");
  EXPECT_EQ(s.model().selected, 0u);
  EXPECT_EQ(s.selected_key(), "demo/m");
}

TEST(PlotsState, FavouritesAndLikesSortFirst) {
  PlotsState s(services::resource_catalog::Kind::Plot);
  s.replace_rows({row("demo", "old", "2020-01-01T00:00:00Z"), row("demo", "liked", "2019-01-01T00:00:00Z", {"like"}),
                  row("demo", "fav", "2018-01-01T00:00:00Z", {"fav"}), row("demo", "new", "2024-01-01T00:00:00Z")},
                 "demo");
  EXPECT_EQ(visible_keys(s), (std::vector<std::string>{"demo/fav", "demo/liked", "demo/new", "demo/old"}));
}

TEST(PlotsState, ScopeToggleKeepsTheResourceAndClearsMarks) {
  PlotsState s(services::resource_catalog::Kind::Plot);
  load(s);
  s.move_cursor(1);  // demo/b
  s.toggle_mark();
  s.model().expand_selected();
  s.toggle_scope();
  EXPECT_TRUE(s.show_all);
  EXPECT_TRUE(s.model().marked.empty());
  EXPECT_TRUE(s.model().expanded.empty());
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
    PlotsState s(services::resource_catalog::Kind::Plot);
    std::vector<VisualRow> rows;
    for (int i = 0; i < 6; ++i) rows.push_back(row("demo", "r" + std::to_string(i), fmt::format("2024-01-{:02}T00:00:00Z", 20 - i)));
    s.replace_rows(std::move(rows), "demo");
    s.model().viewport = c.viewport;
    s.move_cursor(c.moves);
    if (c.expand_target) s.model().expand_selected();
    EXPECT_EQ(s.model().selected, c.cursor) << c.what;
    EXPECT_EQ(s.model().scroll, c.scroll) << c.what;
  }
}

TEST(PlotsState, EmptyListAndOneLineHalfPage) {
  PlotsState s(services::resource_catalog::Kind::Plot);
  s.replace_rows({}, "demo");
  s.last();
  s.toggle_mark();
  s.model().expand_selected();
  EXPECT_EQ(s.model().selected, 0u);
  EXPECT_EQ(s.model().scroll, 0u);
  EXPECT_TRUE(s.model().marked.empty());
  EXPECT_TRUE(s.model().expanded.empty());

  load(s);
  s.model().viewport = 1;
  s.half_page(1);
  EXPECT_EQ(s.model().selected, 1u);
}

TEST(PlotsState, RowsWithoutOwnerShareTheirKey) {
  PlotsState s(services::resource_catalog::Kind::Plot);
  s.scope_switchable = false;
  s.replace_rows({row("", "same", "2024-02-01T00:00:00Z"), row("", "same", "2024-01-01T00:00:00Z")}, "demo");
  s.toggle_mark();
  s.model().expand_selected();
  s.move_cursor(1);
  EXPECT_TRUE(s.model().selected_expanded());
  EXPECT_EQ(s.bulk_keys(), (std::vector<std::string>{"same"}));
}

TEST(PlotsState, BulkKeysAreTheMarksElseTheCursorRow) {
  PlotsState s(services::resource_catalog::Kind::Plot);
  load(s);
  EXPECT_EQ(s.bulk_keys(), (std::vector<std::string>{"demo/c"}));
  s.move_cursor(2);
  s.toggle_mark();
  s.move_cursor(-1);
  s.toggle_mark();
  EXPECT_EQ(s.bulk_keys(), (std::vector<std::string>{"demo/a", "demo/b"}));
}


namespace tui = platform::tui;

// Rows for the search tests: ids and names that share prefixes and letters, two owners.
std::vector<VisualRow> search_rows() {
  std::vector<VisualRow> rows;
  const char* names[] = {"alpha", "alps", "albatross", "beta", "alp beta", "gamma", "Alpaca", "delta alp"};
  for (int i = 0; i < 8; ++i) {
    VisualRow r = row(i % 3 == 0 ? "ann" : "demo", fmt::format("p{}", i), fmt::format("2024-01-{:02}T00:00:00Z", 20 - i));
    r.name = names[i];
    rows.push_back(std::move(r));
  }
  return rows;
}

// What a list that never searched before shows for the same rows, scope, filters and query.
std::vector<std::string> fresh_keys(const PlotsState& s, std::string_view user = "demo") {
  PlotsState fresh(s.kind);
  fresh.scope_switchable = s.scope_switchable;
  fresh.show_all = s.show_all;
  fresh.model().filters = s.model().filters;
  fresh.replace_rows(s.rows(), user);
  fresh.model().search.query = s.model().search.query;
  return visible_keys(fresh);
}

void press(PlotsState& s, std::string_view keys) {
  for (char c : keys) {
    tui::Event event = key(static_cast<char32_t>(c));
    if (c == '<') event = key(tui::Key::Backspace);
    if (c == '{') event = key(tui::Key::Left);
    if (c == '}') event = key(tui::Key::Right);
    s.handle_search_key(event);
  }
}

// Each keystroke may start from what an earlier query found; after every key the rows
// must be those of a list that searches from scratch. "<" is Backspace, "{" and "}"
// move the cursor.
TEST(PlotsState, KeystrokesFindWhatAFreshSearchFinds) {
  const char* sequences[] = {
      "alp<<<<",         // typed, then deleted to nothing
      "alpa<<pha",       // a letter deleted, others typed after it
      "apa{{l",          // "alpa": a letter put in the middle with the cursor
      "alxp{<",          // "alp": a letter taken out of the middle
      "al{{b}}",         // "bal": a letter before everything
      "a p<<<lp beta",   // across the blank between two fields, then within one
      "/ALP<<<<<",       // a leading slash and capitals
      "beta{{{{{  <<",   // blanks before the query are no part of it
  };
  for (const char* keys : sequences) {
    PlotsState s(services::resource_catalog::Kind::Plot);
    s.show_all = true;
    s.replace_rows(search_rows(), "demo");
    s.model().start_search();
    std::string typed;
    for (char c : std::string_view(keys)) {
      typed += c;
      press(s, std::string_view(&c, 1));
      ASSERT_EQ(visible_keys(s), fresh_keys(s)) << keys << " after " << typed << " (query \"" << s.model().search.query << "\")";
    }
  }
}

TEST(PlotsState, SearchFollowsChangesBetweenKeystrokes) {
  using Keys = std::vector<std::string>;
  struct Case {
    const char* what;
    const char* user;  // whose rows are mine after the change
    void (*change)(PlotsState&);
  };
  const Case cases[] = {
      {"rows replaced by a refresh", "demo",
       [](PlotsState& s) {
         auto rows = search_rows();
         rows[3].name = "alpine";  // beta becomes a match
         rows[0].name = "omega";   // alpha no longer is
         s.replace_rows(std::move(rows), "demo");
       }},
      {"a tag attached in place", "demo",
       [](PlotsState& s) {
         domain::bulk_actions::BatchFinished batch;
         batch.succeeded = {"ann/p3"};
         batch.change = domain::bulk_actions::TagChange{"alpine", true};
         bulk::apply_finished_batch(s, batch);
       }},
      {"a filter", "demo", [](PlotsState& s) { s.model().apply_filter_args(std::vector<std::string>{"name~alp"}); }},
      {"the scope", "demo", [](PlotsState& s) { s.toggle_scope(); }},
      {"the user whose rows are mine", "ann",
       [](PlotsState& s) {
         s.show_all = false;
         s.set_user("ann");
       }},
  };
  for (const Case& c : cases) {
    PlotsState s(services::resource_catalog::Kind::Plot);
    s.show_all = true;
    s.replace_rows(search_rows(), "demo");
    s.model().start_search();
    press(s, "al");
    const Keys before = visible_keys(s);
    c.change(s);
    EXPECT_EQ(visible_keys(s), fresh_keys(s, c.user)) << c.what;
    EXPECT_NE(visible_keys(s), before) << c.what << ": the change shows";
    press(s, "p");
    EXPECT_EQ(visible_keys(s), fresh_keys(s, c.user)) << c.what << ": a longer query";
    press(s, "<<");
    EXPECT_EQ(visible_keys(s), fresh_keys(s, c.user)) << c.what << ": a shorter one";
  }
}

TEST(PlotsState, MarksOutliveRowsTheSearchHides) {
  PlotsState s(services::resource_catalog::Kind::Plot);
  s.show_all = true;
  s.replace_rows(search_rows(), "demo");
  s.model().start_search();
  press(s, "beta");  // beta (p3), alp beta (p4)
  ASSERT_EQ(visible_keys(s), (std::vector<std::string>{"ann/p3", "demo/p4"}));
  s.move_cursor(1);
  s.toggle_mark();  // demo/p4
  press(s, "<<<<alpha");  // p4 drops out
  EXPECT_EQ(visible_keys(s), (std::vector<std::string>{"ann/p0"}));
  EXPECT_EQ(s.model().marked, (std::set<std::string>{"demo/p4"}));
  EXPECT_EQ(s.bulk_keys(), (std::vector<std::string>{"demo/p4"}));
  press(s, "<<<<<alp beta");  // back with its mark
  EXPECT_EQ(visible_keys(s), (std::vector<std::string>{"demo/p4"}));
  EXPECT_EQ(s.model().marked, (std::set<std::string>{"demo/p4"}));
  EXPECT_EQ(s.selected_key(), "demo/p4");
}

TEST(PlotsState, RowWidthsFollowTheRows) {
  PlotsState s(services::resource_catalog::Kind::Plot);
  s.replace_rows(search_rows(), "demo");
  auto measured = [&] {
    for (std::size_t i = 0; i < s.rows().size(); ++i) {
      const RowWidths want = measure_row(s.rows()[i]);
      const RowWidths got = s.row_widths()[i];
      if (got.name != want.name || got.owner_id != want.owner_id || got.views != want.views) return false;
    }
    return s.row_widths().size() == s.rows().size();
  };
  EXPECT_TRUE(measured());
  auto rows = search_rows();
  rows.push_back(row("zed", "a-much-longer-id"));
  rows.back().views = 123456;
  s.replace_rows(std::move(rows), "demo");
  EXPECT_TRUE(measured());
  s.edit_rows()[0].name = "a much longer name than before";
  s.refresh(std::nullopt);
  EXPECT_TRUE(measured());
}

TEST(RowWidths, CellsOfTextsAndCounts) {
  VisualRow r = row("ann", "p1");
  r.name = "日本";  // two wide characters
  r.type = "bar";
  r.num_comments = 0;     // "-"
  r.num_likes = 12;
  r.num_dislikes = 1500;  // "1.5k"
  r.views = 2'500'000;    // "2.5M"
  const RowWidths w = measure_row(r);
  EXPECT_EQ(w.id, 2u);
  EXPECT_EQ(w.owner_id, 7u);  // "@ann/p1"
  EXPECT_EQ(w.name, 4u);
  EXPECT_EQ(w.type, 3u);
  EXPECT_EQ(w.comments, 1u);
  EXPECT_EQ(w.likes, 2u);
  EXPECT_EQ(w.dislikes, 4u);
  EXPECT_EQ(w.views, 4u);
  EXPECT_EQ(measure_row(row("", "p1")).owner_id, 2u);
}

}  // namespace
}  // namespace kavro::apps::plots
