// The repositories view's drawing: list columns at several widths, the card, the
// browser's panes and preview, and both dialogs at the sizes people use.
#include "apps/repos/draw.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "apps/repos/delete_dialog.hpp"
#include "support/screen.hpp"

namespace kavro::apps::repos::draw {
namespace {

using kavro::test::joined;
using kavro::test::rows_of;
using domain::repos::BranchItem;
using domain::repos::TreeEntry;

// The fixed timestamp gives each row an age that grows with the clock, so a test that compares
// whole rows has to clear `updated` first, while one that looks for " ago" relies on it.
RepoRow repo(std::string owner, std::string id, std::string name = {}) {
  RepoRow r;
  r.owner = std::move(owner);
  r.id = std::move(id);
  r.name = std::move(name);
  r.type = "code";
  r.updated = "2026-01-01T00:00:00Z";
  return r;
}

// Row 0 of the result is the header and the repositories follow from row 1. `rows_of` leaves out
// trailing blanks: the exact rows expected in SnapshotsAt80And100Columns end with their last
// visible text, well short of the buffer's width.
std::vector<std::string> draw_list(state::ReposState& s, std::uint16_t w, std::uint16_t h) {
  tui::Buffer buf(tui::Rect{0, 0, w, h});
  render_list(buf, buf.area(), s);
  return rows_of(buf);
}

TEST(ReposDrawText, FittingSizesAndPreviewLines) {
  // The ellipsis takes one cell of the limit, so a limit of 4 leaves three letters and "…", and a
  // limit of 1 leaves the ellipsis alone. At 0 not even that fits, and the result is empty.
  EXPECT_EQ(common::ui::cut_to_cells("abcdef", 6), "abcdef");
  EXPECT_EQ(common::ui::cut_to_cells("abcdef", 4), "abc…");
  EXPECT_EQ(common::ui::cut_to_cells("abcdef", 1), "…");
  EXPECT_EQ(common::ui::cut_to_cells("abcdef", 0), "");
  EXPECT_EQ(pad_left("ab", 4), "  ab");
  // Padding counts display cells, not bytes: "äb" is three bytes in UTF-8 but two cells, so one
  // space is still added to reach 3.
  EXPECT_EQ(pad_right("äb", 3), "äb ");
  // Sizes stay exact in bytes up to 1023. From 1024 on they have one decimal, as in 1536 / 1024 =
  // 1.5.
  EXPECT_EQ(human_size(1023), "1023B");
  EXPECT_EQ(human_size(1024), "1.0K");
  EXPECT_EQ(human_size(1536), "1.5K");
  // 10239 / 1024 is 9.999, which rounds up to 10.0 and keeps its decimal.
  EXPECT_EQ(human_size(10239), "10.0K");
  // One byte short of a mebibyte would round to 1024.0K, so the unit moves up to M instead of
  // showing a four-digit K value.
  EXPECT_EQ(human_size(1048575), "1.0M");
  // A tab becomes four spaces whatever its column, and every carriage return at the end is
  // dropped, not just one.
  EXPECT_EQ(preview_display_line("a\tb\r\r"), "a    b");
  // A control character is replaced by a visible dot, so the line keeps its length. In the
  // literal, the hex escape stops at `y` because that is no hex digit; a letter from a to f there
  // would become part of the escape.
  EXPECT_EQ(preview_display_line("x\x01y"), "x·y");
  EXPECT_EQ(text_or_dash("  "), "—");
}

TEST(ReposDrawList, ColumnsDropAndShrinkWithTheWidth) {
  state::ReposState s;
  s.own_scope = false;
  RepoRow r = repo("demo", "web", "Web front end");
  r.scope.is_public = true;
  r.views = 1500;
  s.replace_rows({r}, "demo");
  struct Case {
    std::uint16_t width;
    const char* header;
  };
  // Only the start of the header is compared, so a case need not spell out what stands to the
  // right of its last listed title.
  const Case cases[] = {
      {140, "    REPO ID    TYPE  SHARED   BUILD  IMAGE  ACTIVITY  VIEWS  NAME"},
      // NAME goes first and the room it leaves goes to IMAGE; then VIEWS and ACTIVITY.
      {80, "    REPO ID    TYPE  SHARED   BUILD  IMAGE       ACTIVITY  VIEWS        UPDATED"},
      {60, "    REPO ID    TYPE  SHARED   BUILD  IMAGE          UPDATED"},
      // Too narrow for any other column whole: the ID alone.
      {20, "    REPO ID"},
  };
  for (const Case& c : cases) {
    const auto rows = draw_list(s, c.width, 4);
    EXPECT_TRUE(rows[0].starts_with(c.header)) << c.width << "\n" << joined(rows);
  }
  const auto wide = draw_list(s, 140, 4);
  // The first row carries the cursor mark, and a public repository has P as the first of its four
  // flags, with a dash for each flag that is not set.
  EXPECT_NE(wide[1].find("›   @demo/web  code  P - - -  —"), std::string::npos) << wide[1];
  EXPECT_NE(wide[1].find("1.5k"), std::string::npos);
}

// At every width people use, a column is shown whole or not at all: whole columns go,
// the least telling first, before any title, flag or age would be cut to a stub.
TEST(ReposDrawList, ColumnsGoWholeRatherThanShowStubs) {
  state::ReposState s;
  s.own_scope = false;
  // The long ID and name make the columns compete for room at the narrower widths, which short
  // values would not do.
  RepoRow r = repo("demo", "analysis-pipeline", "Analysis notebooks and the pipeline behind them");
  r.scope.is_public = true;
  r.views = 1500;
  s.replace_rows({r, repo("ann", "web", "Web front end")}, "demo");
  for (const std::uint16_t width : {60, 80, 100, 120, 160}) {
    const auto rows = draw_list(s, width, 4);
    // An ellipsis in the header row would mean a title was cut. Only the header is checked here,
    // as a long NAME value may still be shortened in its row.
    EXPECT_EQ(rows[0].find("…"), std::string::npos) << width << "\n" << joined(rows);
    EXPECT_NE(rows[0].find("REPO ID"), std::string::npos) << width;
    // The values that read only whole: the flags and the age.
    if (rows[0].find("SHARED") != std::string::npos) EXPECT_NE(rows[1].find("P - - -"), std::string::npos) << width;
    if (rows[0].find("UPDATED") != std::string::npos) EXPECT_NE(rows[1].find(" ago"), std::string::npos) << width;
  }
}

// The list at the widths people use, with names that hold wide characters, combining
// marks and control characters: the cells are cut by display width after sanitising, so
// every column after them starts where its title does.
TEST(ReposDrawList, SnapshotsAt80And100Columns) {
  state::ReposState s;
  s.own_scope = false;
  // The accent is a separate combining character: five code points fill four cells. Counting code
  // points instead of cells would pull the columns after this ID one cell to the left.
  RepoRow marks = repo("ann", "cafe\u0301", "Cafe\u0301 menu");
  marks.views = 1500;
  // Each of these ideographs fills two cells, so "@demo/日本語" is 6 + 6 = 12 cells and sets the ID
  // column's width, and the nine cells of "@ann/café" are padded by three. In the last row the
  // whole colour sequence must go, not just its escape byte, or "[31m" would stay in the ID.
  std::vector<RepoRow> rows = {repo("demo", "\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e\u306e\u540d\u524d"), marks,
                               repo("bob", "evil\x1b[31m", "bad\x07name")};
  for (RepoRow& r : rows) r.updated.clear();  // no age that moves with the clock
  s.replace_rows(std::move(rows), "demo");
  struct Case {
    std::uint16_t width;
    std::vector<std::string> want;
  };
  // At 80 columns NAME is six cells wide. "badna…" fills all six, but "日本…" stops at five, because
  // a third wide character would bring it to seven. A wide character is never split to fill the
  // last cell.
  const Case cases[] = {
      // ACTIVITY and UPDATED keep their width; NAME, which tells the rows apart with the
      // ID, gives instead.
      {80,
       {"    REPO ID       TYPE  SHARED   BUILD  IMAGE  ACTIVITY  VIEWS  NAME    UPDATED",
        "›   @demo/日本語  code  - - - -  —      —      -   -  -      -  日本…",
        "    @ann/cafe\u0301     code  - - - -  —      —      -   -  -   1.5k  Cafe\u0301 …",
        "    @bob/evil     code  - - - -  —      —      -   -  -      -  badna…"}},
      {100,
       {"    REPO ID       TYPE  SHARED   BUILD  IMAGE  ACTIVITY  VIEWS  NAME                        UPDATED",
        "›   @demo/日本語  code  - - - -  —      —      -   -  -      -  日本語の名前",
        "    @ann/cafe\u0301     code  - - - -  —      —      -   -  -   1.5k  Cafe\u0301 menu",
        "    @bob/evil     code  - - - -  —      —      -   -  -      -  badname"}},
  };
  for (const Case& c : cases) {
    tui::Buffer buf(tui::Rect{0, 0, c.width, 4});
    render_list(buf, buf.area(), s);
    EXPECT_EQ(rows_of(buf), c.want) << c.width << "\n" << joined(rows_of(buf));
    // The position is taken in cells from the buffer, because a byte offset in the joined text
    // would shift with each multibyte character before it.
    const int type_x = test::x_of(buf, 0, "TYPE");
    // The check has to stop the test here, since the value is cast to an unsigned column below.
    // Zero is ruled out too, as the ID column comes before TYPE.
    ASSERT_GT(type_x, 0) << c.width;
    for (std::uint16_t y = 1; y < 4; ++y) {
      // "c" is the first letter of "code", the type that `repo` gives to each row.
      EXPECT_EQ(buf.cell(static_cast<std::uint16_t>(type_x), y)->symbol, "c") << c.width << " row " << y;
    }
  }
}

TEST(ReposDrawList, EmptyLoadingAndTheCard) {
  state::ReposState s;
  // A state that has had no `replace_rows` call counts as loading. The call below with an empty
  // list is what turns that into "no repositories", so the two cases must be drawn in this order.
  auto rows = draw_list(s, 60, 6);
  EXPECT_NE(joined(rows).find("Loading available repositories…"), std::string::npos);
  s.replace_rows({}, "me");
  s.status() = "offline";
  rows = draw_list(s, 60, 6);
  EXPECT_NE(joined(rows).find("No repositories are available to this account"), std::string::npos);
  EXPECT_NE(joined(rows).find("offline"), std::string::npos);

  RepoRow r = repo("me", "web", "Web front end");
  r.summary = "Site";
  r.description = "The public site";
  // The card shows ACCESS owner in spite of this value: the row's owner is the same "me" that is
  // passed to `replace_rows` as the account.
  r.access = "rx";
  r.likes = 1;
  // The statuses are ordered so that the choice shows: BUILD reports the image still building
  // although it is second in the list, while IMAGE names the first one, in lower case, and counts
  // the other two as "+2 more".
  for (const char* status : {"Ready", "building", "failed"}) {
    domain::repos::RepoImage i;
    i.id = "img";
    i.status = status;
    r.images.push_back(i);
  }
  s.replace_rows({r}, "me");
  // Expanded rows are keyed by owner and ID joined with a slash, without the "@" that the screen
  // shows.
  s.model().expanded.insert("me/web");
  // Row 0 is the header and row 1 the repository, so the card's nine lines take rows 2 to 10, from
  // the top border to the bottom one.
  rows = draw_list(s, 110, 12);
  EXPECT_TRUE(rows[2].starts_with("  ╭─ REPOSITORY · Web front end ───")) << rows[2];
  EXPECT_TRUE(rows[2].ends_with("─╮")) << rows[2];
  EXPECT_TRUE(rows[3].starts_with("  │ ID @me/web   TYPE code   ACCESS owner   VISIBILITY private")) << rows[3];
  EXPECT_TRUE(rows[6].starts_with("  │ BUILD ● building   IMAGE @me/img  ·  ready  ·  +2 more")) << rows[6];
  EXPECT_TRUE(rows[9].starts_with("  │ ABOUT Site  ·  The public site")) << rows[9];
  EXPECT_NE(joined(rows).find("SOCIAL 1 like  0 favs"), std::string::npos) << joined(rows);
  EXPECT_TRUE(rows[10].starts_with("  ╰──")) << rows[10];
  // Narrower than 8: no indent, the title cut.
  const auto narrow = card_lines(r, 7, false);
  // The card keeps the same nine lines as at full width: narrowing cuts the text but does not
  // change the height.
  EXPECT_EQ(narrow.size(), 9u);
}

// Builds a browser with one branch, one commit and one file, with the tree pane active. The
// recorded size stays 12 whatever `content` holds, so a test that looks at the size does not
// depend on the text it passes in.
state::RepoBrowser browser_with(std::string content) {
  state::RepoBrowser b(repo("me", "web"));
  b.apply_refs({{"main", "c0ffee1234567890", ""}}, {{"c0ffee1234567890", "2026-01-01T00:00:00Z"}});
  b.reset_for_commit("c0ffee1234567890");
  // The second line is there to prove that the header shows only the first line of a commit
  // message, without its carriage return.
  b.message = "First line\r\nsecond";
  b.store_listing("", {TreeEntry{"a.cpp", "100644", "", 12, true}});
  b.pane = state::Pane::Tree;
  b.preview.path = "a.cpp";
  b.preview.content = std::move(content);
  b.preview.size = 12;
  b.preview.mode = "100644";
  return b;
}

std::vector<std::string> draw_browser(state::RepoBrowser& b, std::uint16_t w, std::uint16_t h) {
  tui::Buffer buf(tui::Rect{0, 0, w, h});
  render_browser(buf, buf.area(), b, view_contract::LiveState::Unavailable, false, false);
  return rows_of(buf);
}

TEST(ReposDrawBrowser, HeaderPanesAndPreview) {
  state::RepoBrowser b = browser_with("int main() {}\n");
  const std::string screen = joined(draw_browser(b, 120, 20));
  EXPECT_NE(screen.find("REPOSITORY BROWSER @me/web  ! UNAVAILABLE"), std::string::npos) << screen;
  // The commit is cut to its first eight characters.
  EXPECT_NE(screen.find(" REF main   COMMIT c0ffee12   TYPE code   BUILD n/a"), std::string::npos);
  EXPECT_NE(screen.find(" MESSAGE First line  "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("second"), std::string::npos);
  EXPECT_NE(screen.find("a.cpp  ·  C++"), std::string::npos) << screen;
  // The tree pane is active in this drawing, and the line and column appear only once the preview
  // pane has the focus, as checked next.
  EXPECT_EQ(screen.find("line 1"), std::string::npos) << screen;
  b.pane = state::Pane::Preview;
  EXPECT_NE(joined(draw_browser(b, 200, 20)).find("12B  ·  mode 100644  ·  line 1  col 1"), std::string::npos);
  // `screen` still holds the first drawing, made before the pane changed, so this shows that the
  // file's text is visible without focus on the preview.
  EXPECT_NE(screen.find("int main() {}"), std::string::npos);
  EXPECT_NE(screen.find("Esc repositories"), std::string::npos);
}

// The tree pane keeps the file names when the window narrows: MODE goes first, then SIZE.
TEST(ReposDrawBrowser, ANarrowTreeShowsNamesBeforeSizes) {
  struct Case {
    std::uint16_t width;
    bool size, mode;
  };
  for (const Case& c : {Case{60, false, false}, Case{80, true, false}, Case{120, true, true}}) {
    state::RepoBrowser b = browser_with("int main() {}\n");
    b.store_listing("", {TreeEntry{"application.cpp", "100644", "", 12, true}});
    const std::string screen = joined(draw_browser(b, c.width, 20));
    // The search leaves out the extension, so the name may be cut after its stem but not within
    // it.
    EXPECT_NE(screen.find("application"), std::string::npos) << c.width << "\n" << screen;
    EXPECT_EQ(screen.find("SIZE") != std::string::npos, c.size) << c.width << "\n" << screen;
    EXPECT_EQ(screen.find("MODE") != std::string::npos, c.mode) << c.width << "\n" << screen;
  }
}

TEST(ReposDrawBrowser, OnlyCarriageReturnsIsAnEmptyFileAndBinaryHasNoLineColumn) {
  // The content is not empty, but the carriage returns at the end of a line are dropped for
  // display and nothing is left to show.
  state::RepoBrowser b = browser_with("\r\r");
  std::string screen = joined(draw_browser(b, 120, 20));
  EXPECT_NE(screen.find("Empty file"), std::string::npos) << screen;
  state::RepoBrowser bin = browser_with("");
  bin.preview.binary = true;
  // With the tree pane active the line and column would be missing anyway, so the last check below
  // only tells something about binary files when the preview has the focus.
  bin.pane = state::Pane::Preview;
  screen = joined(draw_browser(bin, 200, 20));
  EXPECT_NE(screen.find("Binary blob · inline preview unavailable"), std::string::npos);
  EXPECT_EQ(screen.find("line 1"), std::string::npos);
}

TEST(ReposDrawBrowser, BranchWindowKeepsTheCursorOnTheLastLine) {
  state::RepoBrowser b = browser_with("x");
  std::vector<BranchItem> branches;
  // Two digits keep every name three characters long, which the fixed-length cut below depends on.
  for (int i = 0; i < 50; ++i) branches.push_back({fmt::format("b{:02}", i), "c", ""});
  b.apply_refs(branches, {});
  // Row 30 cannot be reached from b00 in a screen of 24 rows, so the window has to scroll.
  b.branch_cursor = 30;
  const auto rows = draw_browser(b, 120, 24);
  // The names shown, top to bottom: the cursor row is the last of the window.
  std::vector<std::string> shown;
  for (const auto& r : rows) {
    const auto at = r.find(" b");
    // A branch name starts within the first bytes of its row; a later " b" belongs to other text,
    // such as another pane or the header.
    if (at == std::string::npos || r.find("││") == std::string::npos || at > 12) continue;
    // The lengths are in bytes. `at` is the space before the name, and "●" takes three bytes, so
    // the cursor row starts at `at - 3` and runs 4 + 3 = 7 bytes for "● b30". Other rows start one
    // space earlier and run 4 + 1 = 5 bytes, as in "  b29".
    shown.push_back(r.substr(at - (r.compare(at - 3, 3, "●") == 0 ? 3 : 1), at < 3 ? 4 : 4 + (r.compare(at - 3, 3, "●") == 0 ? 3 : 1)));
  }
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "● b30");
  // The window holds consecutive branches and ends at 30, so n rows start at 31 - n: with 17 rows
  // the first would be b14.
  EXPECT_EQ(shown.front(), fmt::format("  b{:02}", 31 - static_cast<int>(shown.size())));
}

TEST(ReposDrawDialogs, SizesAndTexts) {
  RepoDialog d = RepoDialog::create("me");
  struct Case {
    std::uint16_t w, h;
    bool drawn;
  };
  // At 11 columns the dialog is left out altogether, not drawn in part, even though the height
  // would do.
  for (const Case c : {Case{120, 40, true}, Case{80, 24, true}, Case{11, 30, false}}) {
    tui::Buffer buf(tui::Rect{0, 0, c.w, c.h});
    render_repo_dialog(buf, buf.area(), d);
    const std::string screen = joined(rows_of(buf));
    EXPECT_EQ(screen.find("CREATE REPOSITORY") != std::string::npos, c.drawn) << c.w << "x" << c.h << "\n" << screen;
    if (c.w == 80) EXPECT_NE(screen.find(" ID              "), std::string::npos) << screen;
    if (c.w == 120) EXPECT_NE(screen.find("[CREATE]        [CANCEL]"), std::string::npos) << screen;
  }
  TypeToConfirm del = open_delete_dialog("me", "web");
  // The pasted text is only part of the ID, and the key hints checked below are still drawn in
  // full.
  del.handle(tui::Paste{"we"});
  tui::Buffer buf(tui::Rect{0, 0, 80, 24});
  view_contract::widgets::render(buf, buf.area(), del);
  const std::string screen = joined(rows_of(buf));
  EXPECT_NE(screen.find("WARNING: This permanently deletes @me/web and its Git history."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Enter delete  ·  Esc cancel"), std::string::npos);
  tui::Buffer tiny(tui::Rect{0, 0, 12, 9});
  view_contract::widgets::render(tiny, tiny.area(), del);
  EXPECT_EQ(joined(rows_of(tiny)).find("DELETE"), std::string::npos);
}

// Texts too long for a narrow dialog end at a whole word with "…", and its key hints
// drop whole hints, the way out kept.
TEST(ReposDrawDialogs, NarrowTextsEndAtWholeWords) {
  struct Case {
    std::uint16_t w, h;
    std::vector<std::string> shown;
  };
  // The hint that goes at 60 columns is "Enter activate", from the middle of the line. Cutting
  // from the end instead would lose "Esc cancel" first.
  const std::vector<Case> cases{
      {80, 24,
       {"Create the resource first; branches and builds appear as Git content…",
        "Tab / Ctrl-j,k fields  ·  ←→ choices  ·  Enter activate  ·  Esc cancel"}},
      {60, 20, {"Create the resource first; branches and builds…", "Tab / Ctrl-j,k fields  ·  ←→ choices  ·  Esc cancel"}},
  };
  for (const Case& c : cases) {
    tui::Buffer buf(tui::Rect{0, 0, c.w, c.h});
    render_repo_dialog(buf, buf.area(), RepoDialog::create("me"));
    const std::string screen = joined(rows_of(buf));
    for (const std::string& text : c.shown) EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  }
}

// With no file chosen, a narrow preview pane wraps its placeholder at words.
TEST(ReposDrawBrowser, ThePlaceholderWrapsInANarrowPane) {
  state::RepoBrowser b = browser_with("");
  // An empty path alone means that no file is chosen; the size and mode set by `browser_with` stay
  // in place and do not matter here.
  b.preview.path.clear();
  const std::string screen = joined(draw_browser(b, 80, 24));
  // The placeholder is looked for in pieces because each wrapped line is a separate screen row,
  // with the other panes' text between them. Each piece must fit on one row whole, so a break at
  // another word fails the test.
  for (const char* text : {"Select a file to", "preview it", "stays in the list.", "This view is", "read-only."}) {
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  }
}

}  // namespace
}  // namespace kavro::apps::repos::draw
