/*
 * Renders the space list and the open space into off-screen buffers and compares the text rows,
 * and checks the small formatting helpers directly. A test fills a state object, draws it at a
 * chosen size and reads the screen back as one string per row. Sizes matter throughout: columns,
 * hints and panes give way as room shrinks, and the expected strings fix the order in which they
 * do. Drawing the list also adjusts the scroll position in the state it is given, so a state
 * carries over from one call to the next within a test.
 */
#include "apps/spaces/draw.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/timefmt.hpp"
#include "support/scoped_env.hpp"
#include "support/screen.hpp"

namespace kavro::apps::spaces::draw {
namespace {

using platform::tui::Buffer;

// Flags, tags, views and times keep their defaults, which the list shows as dashes or blanks;
// tests set only the fields they are about.
SpaceRow row(std::string owner, std::string id, std::string name) {
  SpaceRow r;
  r.owner = std::move(owner);
  r.id = std::move(id);
  r.name = std::move(name);
  return r;
}

// The state is taken by non-const reference because rendering may move its scroll position.
std::vector<std::string> list_screen(SpacesState& state, std::uint16_t w, std::uint16_t h) {
  Buffer buf(Rect{0, 0, w, h});
  render_space_list(buf, buf.area(), state);
  return test::rows_of(buf);
}

TEST(SpacesDraw, ColumnsDropAndShrinkWithTheWidth) {
  SpacesState state;
  state.model().loading = false;
  // The header row's width is the area's less the scrollbar column.
  struct Case {
    std::uint16_t header;
    const char* want;
  } cases[] = {
      {53, "    SPACE ID  SHARED   ACTIVITY  VIEWS  NAME  UPDATED"},
      // Without NAME the spare columns go to SPACE ID.
      {52, "    SPACE ID       SHARED   ACTIVITY  VIEWS  UPDATED"},
      {46, "    SPACE ID        SHARED   ACTIVITY  UPDATED"},
      {39, "    SPACE ID           SHARED   UPDATED"},
      // SHARED goes whole rather than lose a flag.
      {29, "    SPACE ID          UPDATED"},
  };
  // 53 cells hold every title at its smallest width with its gaps. At 52, NAME and its gap free 6
  // cells, 1 of them is lost to the narrower area and 5 go to SPACE ID, whose gap to SHARED grows
  // from 2 to 7.
  for (const Case& c : cases) {
    const auto screen = list_screen(state, static_cast<std::uint16_t>(c.header + 1), 6);
    EXPECT_EQ(screen[0], c.want) << c.header;
  }
}

// At every width people use, a column is shown whole or not at all: SHARED goes before
// it, ACTIVITY or VIEWS would be cut to a stub.
TEST(SpacesDraw, ColumnsGoWholeRatherThanShowStubs) {
  SpacesState state;
  state.show_all = true;
  // A long ID and a long name compete for room with the fixed columns, which is where a column
  // would be squeezed to a stub.
  SpaceRow notes = row("demo", "meeting-notes-archive", "Meeting notes of the whole team, by week");
  notes.views = 1500;
  notes.share_scope.is_public = true;
  state.replace_rows({notes, row("ann", "data", "Data")});
  for (const std::uint16_t width : {60, 80, 100, 120, 160}) {
    const auto rows = list_screen(state, width, 4);
    // An ellipsis in the header row would mean a title was cut. The names in the rows below may be
    // shortened, so only row 0 is searched.
    EXPECT_EQ(rows[0].find("…"), std::string::npos) << width << "\n" << test::joined(rows);
    EXPECT_NE(rows[0].find("SPACE ID"), std::string::npos) << width;
    // The values that read only whole: the flags.
    if (rows[0].find("SHARED") != std::string::npos) EXPECT_NE(rows[1].find("P - - -"), std::string::npos) << width;
  }
}

// The list at the widths people use, with names that hold wide characters, combining
// marks and control characters: the cells are cut by display width after sanitising, so
// every column after them starts where its title does.
TEST(SpacesDraw, SnapshotsAt80And100Columns) {
  SpacesState state;
  state.show_all = true;
  // The e and its combining accent are two code points in one cell, so this ID takes as many cells
  // as plain cafe. Counting bytes or code points would shift every column after it.
  SpaceRow marks = row("ann", "cafe\u0301", "Cafe\u0301 menu");
  marks.views = 1500;
  marks.share_scope.is_public = true;
  // Each Japanese character fills two cells: @demo/ is 6 and the three characters 6 more, so the
  // widest ID has 12 cells and SHARED starts 2 after it. The escape sequence vanishes as a whole,
  // leaving evil, and the bell character leaves badname.
  state.replace_rows({row("demo", "\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e\u306e\u540d\u524d"), marks,
                      row("bob", "evil\x1b[31m", "bad\x07name")});
  struct Case {
    std::uint16_t width;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {80,
       {"    SPACE ID      SHARED   ACTIVITY  VIEWS  NAME                        UPDATED",
        "›   @demo/日本語  - - - -  -   -  -      -  日本語の名前",
        "    @ann/cafe\u0301     P - - -  -   -  -   1.5k  Cafe\u0301 menu",
        "    @bob/evil     - - - -  -   -  -      -  badname"}},
      {100,
       {"    SPACE ID      SHARED   ACTIVITY  VIEWS  NAME                                            UPDATED",
        "›   @demo/日本語  - - - -  -   -  -      -  日本語の名前",
        "    @ann/cafe\u0301     P - - -  -   -  -   1.5k  Cafe\u0301 menu",
        "    @bob/evil     - - - -  -   -  -      -  badname"}},
  };
  for (const Case& c : cases) {
    Buffer buf(Rect{0, 0, c.width, 4});
    render_space_list(buf, buf.area(), state);
    EXPECT_EQ(test::rows_of(buf), c.want) << c.width << "\n" << test::joined(test::rows_of(buf));
    // Strings hide misplacement, as a wide character is one character but two cells. So the cell
    // under the S of SHARED is read in each row and must hold the first flag.
    const int shared_x = test::x_of(buf, 0, "SHARED");
    ASSERT_GT(shared_x, 0) << c.width;
    for (std::uint16_t y = 1; y < 4; ++y) {
      const std::string first = buf.cell(static_cast<std::uint16_t>(shared_x), y)->symbol;
      EXPECT_TRUE(first == "-" || first == "P") << c.width << " row " << y << ": " << first;
    }
  }
}

TEST(SpacesDraw, EmptyListMessages) {
  // A new state counts as loading, so the first message needs no set-up. The later steps build on
  // each other: show_all is still on when the search query is set, and the search message wins
  // over the one for an empty catalogue.
  SpacesState state;
  EXPECT_NE(test::joined(list_screen(state, 60, 8)).find("Loading space catalog…"), std::string::npos);
  state.model().loading = false;
  EXPECT_NE(test::joined(list_screen(state, 60, 8)).find("No spaces belong to this account"), std::string::npos);
  state.show_all = true;
  EXPECT_NE(test::joined(list_screen(state, 60, 8)).find("No accessible spaces"), std::string::npos);
  state.model().search.query = "zz";
  EXPECT_NE(test::joined(list_screen(state, 60, 8)).find("No spaces match this search"), std::string::npos);
}

TEST(SpacesDraw, RowsOwnersAndDetailBox) {
  SpacesState state;
  state.show_all = true;
  auto a = row("alice", "notes", "Notes");
  a.tags = {"fav", "like"};
  a.permissions = "rw";
  a.share_scope.is_public = true;
  a.public_ = true;
  a.views = 12;
  auto b = row("bob", "data", "");
  state.replace_rows({a, b});
  // Expanded rows are remembered by owner/id, not by position, so the key has to be spelled like
  // this to match the row.
  state.model().expanded.insert("alice/notes");
  const auto screen = list_screen(state, 90, 12);
  const std::string text = test::joined(screen);
  // The fav and like tags give the *+ after the selection mark. The length is taken from the
  // expected string because › is several bytes in UTF-8, and a count of cells would cut too early.
  EXPECT_EQ(screen[1].substr(0, std::string("›*+ @alice/notes").size()), "›*+ @alice/notes");
  EXPECT_NE(screen[1].find("P - - -"), std::string::npos) << text;
  EXPECT_NE(text.find("╭─ SPACE · Notes"), std::string::npos) << text;
  // The permissions rw leave the third place as a dot, so the field keeps its width.
  EXPECT_NE(text.find("[rw·] · public · 0 shared · 12 views"), std::string::npos) << text;
  // An empty description shows as a dash and does not drop the line.
  EXPECT_NE(text.find("ABOUT    —"), std::string::npos) << text;
  EXPECT_NE(text.find("@bob/data"), std::string::npos);

  // One view reads in the singular.
  for (SpaceRow& r : state.edit_rows()) {
    if (r.id == "notes") r.views = 1;
  }
  // The space after view is part of the check: without it the text would also match a plural.
  EXPECT_NE(test::joined(list_screen(state, 90, 12)).find("0 shared · 1 view "), std::string::npos);

  // Under scope MY with the switch the ids show bare.
  state.show_all = false;
  // Bob's row is marked as well, so that both rows belong to the user once the scope is narrowed.
  // The blank in front of notes in the next check keeps @alice/notes from matching.
  for (SpaceRow& r : state.edit_rows()) r.is_mine = true;
  EXPECT_NE(test::joined(list_screen(state, 90, 12)).find(" notes "), std::string::npos);
}

TEST(SpacesDraw, AnExpandedRowTallerThanTheListStartsAtTheTop) {
  SpacesState state;
  state.scope_switchable = false;
  state.replace_rows({row("a", "1", "One"), row("a", "2", "Two")});
  state.model().selected = 1;
  state.model().expanded.insert("a/2");
  (void)list_screen(state, 80, 5);  // 4 body lines, a 7-line row
  // The row a/1 is scrolled away and a/2 begins at the top. Bringing the last of its 7 lines into
  // the 4 visible ones would push its own first line off the screen.
  EXPECT_EQ(state.model().scroll, 1u);
}

TEST(SpacesDraw, Helpers) {
  // The unit is settled after rounding: 1048575 bytes are 1023.999K, which would print as 1024.0K,
  // so they show as 1.0M. G is the largest unit, hence 2048.0G for 2 to the power of 41.
  EXPECT_EQ(human_size(1023), "1023B");
  EXPECT_EQ(human_size(1024), "1.0K");
  EXPECT_EQ(human_size(1048575), "1.0M");
  EXPECT_EQ(human_size(1048576), "1.0M");
  EXPECT_EQ(human_size(2199023255552ull), "2048.0G");

  // A fixed now keeps the ages independent of the clock.
  const auto now = std::chrono::sys_seconds(std::chrono::seconds(1'800'000'000));
  // Formats the moment s seconds before now as UTC text, as the rows carry it, and reads its age
  // back through the parser.
  auto ago = [&](std::int64_t s) {
    return short_age(platform::timefmt::format(now - std::chrono::seconds(s), platform::timefmt::TimeZone::utc(),
                                               "%Y-%m-%dT%H:%M:%SZ"),
                     now);
  };
  EXPECT_EQ(ago(59), "now");
  // A negative value lies 100 seconds in the future, as with clocks that disagree, and counts as
  // now.
  EXPECT_EQ(ago(-100), "now");
  EXPECT_EQ(ago(60), "1m");
  // Ages are rounded down: 3599 seconds are 59.98 minutes and show as 59m, and the hour begins at
  // exactly 3600.
  EXPECT_EQ(ago(3599), "59m");
  EXPECT_EQ(ago(3600), "1h");
  EXPECT_EQ(ago(86399), "23h");
  EXPECT_EQ(ago(86400), "1d");
  EXPECT_EQ(ago(29 * 86400), "29d");
  EXPECT_EQ(short_age("", now), "—");
  // Text that is no timestamp is shown itself, cut to 8 cells with the ellipsis included.
  EXPECT_EQ(short_age("yesterday-ish", now), "yesterd…");

  // The ellipsis counts towards the width: 3 letters and 1 mark make 4 cells.
  EXPECT_EQ(fit_left("abcdef", 4), "abc…");
  EXPECT_EQ(fit_right("ab", 4), "  ab");
  auto r = row(" team ", "data", "");
  // Blanks around the owner are trimmed before the @ form is put together.
  EXPECT_EQ(space_id_text(r, true), "@team/data");
  EXPECT_EQ(space_id_text(r, false), "data");

  // Corners, dash and space take 4 of the 7 cells, so DATA has 3 left and becomes DA… to keep the
  // right corner in place.
  Line border = card_border(7, std::nullopt, "╭", "╮", "DATA");
  std::string text;
  for (const auto& s : border.spans) text += s.content;
  EXPECT_EQ(text, "╭─ DA…╮");
  // Indent, borders and gaps leave 3 of the 10 cells, all used by the label. The value gets none
  // and is dropped rather than pushing the right border out.
  Line card = card_row(10, std::nullopt, "LABEL", {{"value", Color::named(platform::tui::ColorKind::White), false}});
  text.clear();
  for (const auto& s : card.spans) text += s.content;
  EXPECT_EQ(text, "  │  LA… │");
}

TEST(SpacesDraw, IconsFollowTheEnvironment) {
  {
    // The inner block ends this override before the second one starts, so the two settings do not
    // overlap.
    kavro::testing::ScopedEnv env;
    env.set("KAVRO_ICONS", "TRUE");
    // The extension is matched without regard to case, and so is the value TRUE. The two names
    // after this one have no extension to go by, a leading dot not counting as one, and share an
    // icon.
    EXPECT_EQ(name_with_icon("Report.JSON", false, "Report.JSON"), "\xEE\x98\x8B Report.JSON");
    EXPECT_EQ(name_with_icon(".env", false, ".env"), "\xEF\x85\x9B .env");
    EXPECT_EQ(name_with_icon("Makefile", false, "Makefile"), "\xEF\x85\x9B Makefile");
    EXPECT_EQ(name_with_icon("docs", true, "docs/"), "\xEF\x81\xBB docs/");
  }
  kavro::testing::ScopedEnv env;
  // Only some values switch icons on; yes is not among them, and the name then comes back
  // unchanged.
  env.set("KAVRO_ICONS", "yes");
  EXPECT_EQ(name_with_icon("a.json", false, "a.json"), "a.json");
}

SpaceEntry entry(std::string name, bool file = true) {
  SpaceEntry e;
  e.name = std::move(name);
  e.is_file = file;
  // 1536 is 1.5 times 1024, so any entry whose size is shown reads 1.5K in the tests below.
  e.size = 1536;
  return e;
}

TEST(SpacesDraw, OpenSpaceNeedsTwentyByFive) {
  SpaceBrowser b(row("alice", "notes", "Notes"));
  Workspace w;
  w.root = "/";
  // Each of the two buffers misses the minimum in one direction only: 19 columns with rows to
  // spare, then 4 rows with columns to spare.
  Buffer small(Rect{0, 0, 19, 10});
  render_open_space(small, small.area(), b, w, false, false, true);
  Buffer low(Rect{0, 0, 40, 4});
  render_open_space(low, low.area(), b, w, false, false, true);
  for (const auto& line : test::rows_of(small)) EXPECT_EQ(line, "");
  for (const auto& line : test::rows_of(low)) EXPECT_EQ(line, "");
  Buffer ok(Rect{0, 0, 20, 5});
  render_open_space(ok, ok.area(), b, w, false, false, true);
  // Three is the length in bytes of the corner character in UTF-8, not a number of cells.
  EXPECT_EQ(test::rows_of(ok)[0].substr(0, 3), "┌");
}

TEST(SpacesDraw, OpenSpaceWithTheLocalPane) {
  SpaceBrowser b(row("alice", "notes", "Notes"));
  b.apply_listing("", {entry("docs", false), entry("readme.md")}, true);
  b.tree.loading.insert("docs");
  b.marked.insert("readme.md");
  Workspace w;
  w.root = "/";
  w.loading.insert("/");
  Buffer buf(Rect{0, 0, 100, 8});
  render_open_space(buf, buf.area(), b, w, true, true, false);
  const auto screen = test::rows_of(buf);
  const std::string text = test::joined(screen);
  // The title follows the cursor, which starts on docs, and counts the marked entries, here
  // readme.md. Cursor and marks are independent of each other.
  EXPECT_NE(screen[0].find(" SPACE @alice/notes/docs 1 SELECTED"), std::string::npos) << text;
  EXPECT_NE(screen[0].find(" LOCAL / "), std::string::npos) << text;
  EXPECT_NE(screen[0].find(" ACTIVE "), std::string::npos) << text;
  // The > is the cursor and the ~ says that the folder's listing is still on its way; the marked
  // file in the next row has ● in the cursor's place.
  EXPECT_NE(text.find("> ├── ~ docs/"), std::string::npos) << text;
  EXPECT_NE(text.find("● └──   readme.md"), std::string::npos) << text;
  EXPECT_NE(text.find("1.5K"), std::string::npos) << text;
  EXPECT_NE(text.find("Reading local directory…"), std::string::npos) << text;
  // The hint row without the assistant, counting the space's marks.
  EXPECT_EQ(screen[7].substr(0, 40), std::string("1 SELECTED ·  ↑↓/jk move  h/l parent/op").substr(0, 40));
  // The last argument of the render call was false, which takes the chat hint out of the row.
  EXPECT_EQ(screen[7].find("m chat"), std::string::npos);

  // Empty states: the root's failure, and an empty folder.
  w.loading.clear();
  // Failures are kept by directory path, so the one for the pane's root shows where its entries
  // would be.
  w.failures[w.root] = "Could not read /";
  Buffer again(Rect{0, 0, 100, 8});
  render_open_space(again, again.area(), b, w, false, true, true);
  EXPECT_NE(test::joined(test::rows_of(again)).find("  Could not read /"), std::string::npos);
  SpaceBrowser empty(row("alice", "notes", "Notes"));
  // An empty listing has been received here, which is different from one still awaited: the pane
  // says that the space is empty.
  empty.apply_listing("", {}, false);
  Buffer none(Rect{0, 0, 60, 8});
  render_open_space(none, none.area(), empty, w, false, false, true);
  EXPECT_NE(test::joined(test::rows_of(none)).find("This space is empty"), std::string::npos);
}

// A narrow pane keeps the names: MODIFIED goes first, then SIZE, before the guide and name
// fall under 16 cells. Beside the local pane, the space tree has half the width less its
// borders: 23 cells inside at 50 columns, 28 at 60, 38 at 80.
TEST(SpacesDraw, NarrowTreesShowNamesBeforeSizes) {
  struct Case {
    std::uint16_t width;
    bool local;
    bool size, age;
  };
  // At 50 columns the pane is 50 / 2 - 2 = 23 cells inside, and a size column would push the names
  // under 16. 60 columns with no local pane leave 58 cells, enough for both columns.
  const Case cases[] = {{50, true, false, false}, {60, true, true, false}, {80, true, true, true},
                        {60, false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} columns{}", c.width, c.local ? " beside the local pane" : ""));
    SpaceBrowser b(row("alice", "notes", "Notes"));
    b.apply_listing("", {entry("docs", false), entry("quarterly-report.csv")}, true);
    Workspace w;
    w.root = "/";
    Buffer buf(Rect{0, 0, c.width, 8});
    render_open_space(buf, buf.area(), b, w, false, c.local, true);
    const auto screen = test::rows_of(buf);
    const std::string text = test::joined(screen);
    // Only the start of the name is looked for, as the narrowest pane may cut the rest.
    EXPECT_NE(text.find("quarter"), std::string::npos) << text;
    EXPECT_NE(text.find("docs/"), std::string::npos) << text;
    EXPECT_EQ(screen[1].find("SIZE") != std::string::npos, c.size) << text;
    // Title and values are checked separately, so a column cannot lose its heading and keep its
    // numbers.
    EXPECT_EQ(text.find("1.5K") != std::string::npos, c.size) << text;
    EXPECT_EQ(screen[1].find("MODIFIED") != std::string::npos, c.age) << text;
  }
}

// A failed editor's message ends with where the text was kept: a message longer than the
// row wraps onto the rows above it rather than losing that end.
TEST(SpacesDraw, ALongMessageKeepsItsEnd) {
  SpaceBrowser b(row("alice", "notes", "Notes"));
  b.apply_listing("", {entry("readme.md")}, true);
  // The text is longer than one row of 80 cells, and its most useful part, the path of the kept
  // file, comes last.
  b.status = "/reports/quarterly/summary.md not saved: Editor 'vi' exited with status 1; nothing was saved, "
             "the text is kept in /tmp/kavro-edit-Xy12/summary.md";
  Workspace w;
  w.root = "/";
  Buffer buf(Rect{0, 0, 80, 10});
  render_open_space(buf, buf.area(), b, w, false, false, true);
  const std::string text = test::joined(test::rows_of(buf));
  EXPECT_NE(text.find("/tmp/kavro-edit-Xy12/summary.md"), std::string::npos) << text;
  // The message takes rows from the tree, but in 10 rows the file list must still be visible.
  EXPECT_NE(text.find("readme.md"), std::string::npos) << text;
}

}  // namespace
}  // namespace kavro::apps::spaces::draw
