/*
 * Draws the computer dialog into an off-screen buffer and checks the text, colours and cell
 * positions that come out. The fixtures open a form for a new computer or for an edit of lab/node1
 * and hand it fixed options, so nothing has to be fetched. A test then changes fields of the form
 * directly, draws it at a chosen terminal size and examines the result as rows of text, or as
 * single cells where a colour or an exact column matters. Drawing takes the form as const, so one
 * test can alter the same form and draw it again.
 */
#include <gtest/gtest.h>

#include "apps/computers/create_dialog.hpp"
#include "platform/text/utf8.hpp"
#include "support/screen.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::computers::create_dialog {
namespace {

namespace tui = platform::tui;
namespace pal = view_contract::palette;
using Focus = CreateDialogFocus;

// The summary stays empty, so text found in a picker row here comes from the owner, the id or the
// name.
SpaceOption space(std::string owner, std::string id, std::string name) {
  return SpaceOption{std::move(owner), std::move(id), std::move(name), ""};
}

// Opening the form does not supply the choices; install_options does. The ID and the image remain
// empty, so this form does not build until a test fills them in, and its status line asks for an
// ID.
ComputerCreateDialog new_computer() {
  ComputerCreateDialog d = open_create("ada");
  install_options(d, domain::computers::CreateOptions{{{"lab/base:latest", "ready"}, {"lab/base:gpu", "ready"}},
                                            {space("lab", "datasets", "Data sets"), space("ann", "notes", "notes")}},
                  {});
  return d;
}

// The row gives the identity and install_config the rest, in that order. Afterwards the form
// equals the loaded configuration and CPU has the focus, so a test that needs unsaved changes or
// an open picker must set that up itself.
ComputerCreateDialog edit_of_node1() {
  domain::computers::ComputerRow row;
  row.owner = "lab";
  row.id = "node1";
  ComputerCreateDialog d = open_edit(row);
  DesiredConfig c;
  c.owner = "lab";
  c.name = "node1";
  c.image = "lab/base:latest";
  c.cpu = "4";
  c.memory = "8Gi";
  c.disk = "50Gi";
  c.network = "egress";
  c.idle = "30m";
  // The alias "data" differs from the space id "datasets", so the two can be told apart in the
  // drawn row.
  c.mounts = {SpaceMount{"lab", "datasets", "data", false}};
  c.tags = {"wip"};
  install_config(d, c, domain::computers::CreateOptions{{}, {space("lab", "datasets", "Data sets")}}, {});
  return d;
}

// One drawing in two forms that must describe the same screen: the buffer for colours and symbols,
// the rows for searching text.
struct Drawn {
  tui::Buffer buf;
  std::vector<std::string> rows;
};

// The rows are read out before the buffer is moved into the result; the other way round they would
// be taken from a moved-from buffer.
Drawn draw(const ComputerCreateDialog& d, std::uint16_t w, std::uint16_t h) {
  tui::Buffer buf(tui::Rect{0, 0, w, h});
  render_create_dialog(buf, buf.area(), d);
  auto rows = test::rows_of(buf);
  return {std::move(buf), std::move(rows)};
}

// Where `needle` starts on row `y`, in cells; npos when absent.
std::size_t column_of(const Drawn& drawn, std::uint16_t y, std::string_view needle) {
  const std::string& row = drawn.rows.at(y);
  const std::size_t at = row.find(needle);
  if (at == std::string::npos) return at;
  // find gives a byte offset, while cells are counted in characters. In " │   ID" the label starts
  // at byte 7, because "│" takes three bytes, but in cell 5. The count matches the cell only while
  // each cell to the left holds one character.
  return platform::text::char_count(std::string_view(row).substr(0, at));
}

// The cell where `needle` starts, searching every row.
const tui::Cell& cell_of(const Drawn& drawn, std::string_view needle) {
  // Rows are searched from the top, so a text that is drawn twice yields its upper occurrence.
  // Choose a needle that is unique or whose first occurrence is the one meant.
  for (std::uint16_t y = 0; y < drawn.rows.size(); ++y) {
    const std::size_t x = column_of(drawn, y, needle);
    // The reference points into the buffer of `drawn` and must not be used after that object is
    // gone or has been assigned a new drawing.
    if (x != std::string::npos) return *drawn.buf.cell(static_cast<std::uint16_t>(x), y);
  }
  // ADD_FAILURE records the failure but does not leave the function, so a cell must still be
  // returned. The static one outlives the call, and the caller's colour checks can run on without
  // a dangling reference.
  ADD_FAILURE() << "not drawn: " << needle << "\n" << test::joined(drawn.rows);
  static const tui::Cell none;
  return none;
}

// The attached spaces' columns stay in place whatever the alias holds: wide characters
// used to push the path and the access mark to the right.
TEST(RenderCreateDialog, AWideAliasKeepsTheColumnsInPlace) {
  // Returns the column of the topmost "←" on the screen, or -1. It reads cell symbols instead of
  // using column_of, whose character count would not be a cell position once wide or combining
  // characters stand to the left.
  auto arrow_x = [](const std::string& alias) -> int {
    ComputerCreateDialog d = edit_of_node1();
    EXPECT_FALSE(d.aliases.empty());
    // The fixture has one mount, so this renames the alias of the one row that is drawn.
    for (auto& [key, value] : d.aliases) value = alias;
    const Drawn drawn = draw(d, 100, 40);
    // Three bytes are a whole beginning for each alias used here: one Japanese character, or three
    // ASCII letters as in "caf" and "don". Only the beginning is looked for, since a long alias is
    // cut when drawn.
    EXPECT_NE(test::joined(drawn.rows).find(alias.substr(0, 3)), std::string::npos) << test::joined(drawn.rows);
    for (std::uint16_t y = 0; y < 40; ++y) {
      for (std::uint16_t x = 0; x < 100; ++x) {
        if (drawn.buf.cell(x, y)->symbol == "←") return x;
      }
    }
    ADD_FAILURE() << "no attached space drawn for " << alias << "\n" << test::joined(drawn.rows);
    return -1;
  };
  const int plain = arrow_x("data");
  // Without this check a drawing that never shows the arrow would give -1 for each alias, and the
  // comparisons below would agree with one another.
  EXPECT_GE(plain, 0);
  // Two aliases use characters two cells wide, one has a combining accent (five code points in
  // four cells), and the last, with 32 characters, is longer than its column.
  for (const std::string alias : {"データ", "日本語データ", "cafe\u0301", "données-partagées-de-laboratoire"}) {
    EXPECT_EQ(arrow_x(alias), plain) << alias;
  }
}

TEST(RenderCreateDialog, SizeAndPlace) {
  const ComputerCreateDialog d = new_computer();
  // One size is a column short of the minimum of 50 and the other a row short of the minimum of
  // 20, with plenty of room in the other direction, so each limit is tested on its own.
  for (auto [w, h] : std::vector<std::pair<std::uint16_t, std::uint16_t>>{{49, 40}, {80, 19}}) {
    const Drawn drawn = draw(d, w, h);
    // Blank rows come out as empty strings, so an undrawn dialog leaves nothing but the line
    // breaks between the rows.
    EXPECT_EQ(test::joined(drawn.rows).find_first_not_of('\n'), std::string::npos) << w << "x" << h;
  }
  // At the minimum the box leaves a margin of one cell: columns 1 to 48 and rows 1 to 18.
  const Drawn small = draw(d, 50, 20);
  EXPECT_EQ(column_of(small, 1, "┌ CREATE COMPUTER "), 1u);
  EXPECT_EQ(column_of(small, 1, "┐"), 48u);
  EXPECT_EQ(column_of(small, 18, "└"), 1u) << "48 × 18";
  // On a larger screen the box stops growing at 100 × 27 and is centred. The left edge is (120 -
  // 100) / 2 = 10, and the top is (40 - 27) / 2 = 6 with the half row dropped, which puts the
  // bottom border on row 32.
  const Drawn big = draw(d, 120, 40);
  EXPECT_EQ(column_of(big, 6, "┌ CREATE COMPUTER "), 10u);
  EXPECT_EQ(column_of(big, 6, "┐"), 109u);
  EXPECT_EQ(column_of(big, 32, "└"), 10u) << "100 × 27";
  EXPECT_EQ(cell_of(big, "CREATE COMPUTER").fg, pal::kAccent);
  EXPECT_EQ(big.buf.cell(10, 6)->bg, pal::kPanel);
}

TEST(RenderCreateDialog, NewComputerSnapshot) {
  ComputerCreateDialog d = new_computer();
  // CPU has no list to open, so both pickers are drawn closed with "▾" and cover nothing.
  d.focus = Focus::Cpu;
  // 102 × 29 is the full 100 × 27 box plus a margin of one cell, so row and column numbers in the
  // other tests at this size can be read off this snapshot.
  const Drawn drawn = draw(d, 102, 29);
  const std::vector<std::string> expected = {
      "",
      " ┌ CREATE COMPUTER ─────────────────────────────────────────────────────────────────────────────────┐",
      " │                                                                                                  │",
      " │  New machine in @ada · it will be configured and started after creation                          │",
      " │                                                                                                  │",
      " │   ID      @ada/type to search…                                                                   │",
      " │                                                                                                  │",
      " │   TYPE    permanent            IMAGE   type to search…                                       ▾   │",
      " │                                                                                                  │",
      " │   CPU     2                       MEMORY  2Gi                    DISK    10Gi                    │",
      " │                                                                                                  │",
      " │   NETWORK egress                  IDLE    off                    TTL     off                     │",
      " │                                                                                                  │",
      " │   TAGS    none · Enter to manage             SPACES  type to search…                         ▾   │",
      " │   ATTACHED SPACES 0 / 16  ·  choose a space above and press Enter                                │",
      " │    No spaces attached                                                                            │",
      " │                                                                                                  │",
      " │                                                                                                  │",
      " │                                                                                                  │",
      " │                                                                                                  │",
      " │                                                                                                  │",
      " │                                                                                                  │",
      " │                                                                                                  │",
      " │                                     Give the computer an ID                                      │",
      " │                                   [CREATE & START]    [CANCEL]                                   │",
      " │       Tab / Shift+Tab move  ·  ↑↓ / Ctrl+J/K choose  ·  Enter select/toggle  ·  Esc cancel       │",
      " │                                                                                                  │",
      " └──────────────────────────────────────────────────────────────────────────────────────────────────┘",
      "",
  };
  EXPECT_EQ(drawn.rows, expected) << test::joined(drawn.rows);
}

TEST(RenderCreateDialog, SmallestDialogSnapshot) {
  ComputerCreateDialog d = new_computer();
  d.id = TextField::with("box");
  // The focus on IMAGE opens its list, which is drawn over the fields below. That is why the value
  // of MEMORY is hidden here.
  d.focus = Focus::Image;
  const Drawn drawn = draw(d, 50, 20);
  // The small box has no row for TAGS and SPACES, no status line, no buttons and no key help.
  // Texts are cut at the width of their field, as in "egres" and "lab/base:lat".
  const std::vector<std::string> expected = {
      "",
      " ┌ CREATE COMPUTER ─────────────────────────────┐",
      " │                                              │",
      " │  New machine in @ada · it will be configure  │",
      " │                                              │",
      " │   ID      @ada/box                           │",
      " │                                              │",
      " │   TYPE    permanent     IMAGE            ▴   │",
      " │                        │ ◆    lab/base:lat│  │",
      " │   CPU     2      MEMORY│ ◆    lab/base:gpu│  │",
      " │                        └──────────────────┘  │",
      " │   NETWORK egres  IDLE    off   TTL     off   │",
      " │   ATTACHED SPACES 0 / 16  ·  choose a space  │",
      " │    No spaces attached                        │",
      " │                                              │",
      " │                                              │",
      " │                                              │",
      " │                                              │",
      " └──────────────────────────────────────────────┘",
      "",
  };
  EXPECT_EQ(drawn.rows, expected) << test::joined(drawn.rows);
}

TEST(RenderCreateDialog, FieldsLookAndCursorCell) {
  ComputerCreateDialog d = new_computer();
  d.cpu = TextField{};
  d.focus = Focus::Cpu;
  Drawn drawn = draw(d, 102, 29);
  // The focused empty CPU field is one blank cursor cell after its label.
  const std::size_t label = column_of(drawn, 9, " CPU     ");
  // This has to stop the test: with npos the sum below would wrap round and address an unrelated
  // cell.
  ASSERT_NE(label, std::string::npos) << test::joined(drawn.rows);
  // The label " CPU     " takes nine cells, so the value starts at label + 9.
  const tui::Cell& cursor = *drawn.buf.cell(static_cast<std::uint16_t>(label + 9), 9);
  EXPECT_EQ(cursor.symbol, " ");
  EXPECT_EQ(cursor.bg, pal::kAccent);
  EXPECT_EQ(cursor.fg, pal::kFocusBg);
  EXPECT_EQ(drawn.buf.cell(static_cast<std::uint16_t>(label), 9)->bg, pal::kFocusBg);
  EXPECT_EQ(cell_of(drawn, "CPU").fg, pal::kAccent);
  EXPECT_EQ(cell_of(drawn, "MEMORY").fg, pal::kMuted);
  EXPECT_EQ(cell_of(drawn, "MEMORY").bg, pal::kField);
  // The ID row starts with the owner's prefix; unfocused and empty it invites typing.
  EXPECT_NE(drawn.rows[5].find(" ID      @ada/type to search…"), std::string::npos) << drawn.rows[5];
  // The focus leaves CPU first, so the text drawn on its row is the unfocused look of a field that
  // is locked by carried mounts.
  d.focus = Focus::Id;
  d.preserve_mounts = true;
  drawn = draw(d, 102, 29);
  EXPECT_NE(drawn.rows[9].find(" CPU     not available"), std::string::npos) << drawn.rows[9];

  const ComputerCreateDialog edit = edit_of_node1();
  drawn = draw(edit, 102, 29);
  EXPECT_NE(drawn.rows[5].find(" ID      @lab/node1"), std::string::npos) << drawn.rows[5];
  const std::size_t id = column_of(drawn, 5, "node1");
  EXPECT_EQ(drawn.buf.cell(static_cast<std::uint16_t>(id), 5)->fg, pal::kMuted) << "locked in edit mode";
  // CPU has the focus after the load: its cursor cell follows the value.
  const std::size_t cpu = column_of(drawn, 9, " CPU     4");
  ASSERT_NE(cpu, std::string::npos) << drawn.rows[9];
  // Nine cells of label and one for "4" put the cursor at cpu + 10.
  EXPECT_EQ(drawn.buf.cell(static_cast<std::uint16_t>(cpu + 10), 9)->bg, pal::kAccent);
  EXPECT_EQ(cell_of(drawn, "permanent").fg, tui::Color::DarkGray);
  // The IMAGE row lies above the SPACES row, so the search from the top meets the arrow of IMAGE
  // first. The cell checked is the blank to the left of the arrow.
  EXPECT_EQ(cell_of(drawn, " ▾ ").fg, tui::Color::DarkGray) << "the IMAGE arrow, locked";
}

TEST(RenderCreateDialog, ButtonsFollowTheEditState) {
  ComputerCreateDialog d = edit_of_node1();
  Drawn drawn = draw(d, 102, 29);
  // With nothing changed, saving is dimmed, but a reboot is still offered.
  EXPECT_EQ(cell_of(drawn, "[SAVE CHANGES]").fg, tui::Color::DarkGray);
  EXPECT_EQ(cell_of(drawn, "[REBOOT]").fg, pal::kWarning);
  EXPECT_NE(test::joined(drawn.rows).find("No unsaved changes · reboot applies the current desired config"),
            std::string::npos);
  // One differing field is enough: 16Gi against the loaded 8Gi enables saving and renames the
  // reboot button.
  d.memory = TextField::with("16Gi");
  drawn = draw(d, 102, 29);
  EXPECT_EQ(cell_of(drawn, "[SAVE CHANGES]").fg, pal::kSuccess);
  EXPECT_EQ(cell_of(drawn, "[APPLY + REBOOT]").fg, pal::kWarning);
  EXPECT_EQ(cell_of(drawn, "Ready · save live, or apply the desired config with a reboot").fg, pal::kSuccess);
  // Both flags are needed for the reboot wording. With submitting alone, as further down, the save
  // button shows the progress instead.
  d.submitting = true;
  d.rebooting = true;
  drawn = draw(d, 102, 29);
  EXPECT_EQ(cell_of(drawn, "[SAVE CHANGES]").fg, tui::Color::DarkGray);
  EXPECT_EQ(cell_of(drawn, "[REBOOTING…]").fg, pal::kWarning);
  EXPECT_EQ(cell_of(drawn, "Applying desired config and requesting reboot…").fg, pal::kAccent);
  d.rebooting = false;
  d.focus = Focus::Submit;
  drawn = draw(d, 102, 29);
  EXPECT_EQ(cell_of(drawn, "[SAVING…]").fg, pal::kSuccess);
  EXPECT_EQ(cell_of(drawn, "[SAVING…]").bg, pal::kFocusBg);
  // The request has to be over before the error is set, as a failed save would leave the form.
  d.submitting = false;
  d.error = "Could not update @lab/node1 at config/memory: HTTP 500";
  drawn = draw(d, 102, 29);
  EXPECT_EQ(cell_of(drawn, "Could not update").fg, pal::kDanger);
  // An ephemeral computer has no reboot button.
  d.ephemeral = true;
  drawn = draw(d, 102, 29);
  // The search is case-sensitive: the heading checked next contains "rebooted" in small letters
  // and does not disturb it.
  EXPECT_EQ(test::joined(drawn.rows).find("REBOOT"), std::string::npos);
  EXPECT_NE(drawn.rows[3].find("Editing @lab/node1 · ephemeral computers cannot be rebooted"), std::string::npos);
}

TEST(RenderCreateDialog, AttachedPanelWindowAndCuts) {
  ComputerCreateDialog d = new_computer();
  d.space_options.clear();
  // The ids run from s11 to s20. With two digits throughout, the key order of the attached spaces
  // is also their numeric order.
  for (int i = 1; i <= 10; ++i) {
    d.space_options.push_back(space("lab", "s" + std::to_string(i + 10), "x"));
    attach_space(d, d.space_options.back());
  }
  d.aliases["lab/s11"] = "a-very-long-alias-name-here";
  d.focus = Focus::Attached;
  // The index counts from zero, so 8 is the ninth entry, s19.
  d.attached_selection = 8;
  const Drawn drawn = draw(d, 102, 29);
  const std::string all = test::joined(drawn.rows);
  // Seven of the ten entries fit. The window is 4–10, which reaches the end of the list and does
  // not stop at the selected ninth.
  EXPECT_NE(all.find(" ATTACHED SPACES 10 / 16  ·  showing 4–10  ·  Enter toggle  ·  ← RO  → RW  ·  Del detach"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("s13 "), std::string::npos) << "entry 3 is above the window";
  EXPECT_NE(all.find(" › s19 "), std::string::npos) << "the ninth is highlighted";
  EXPECT_EQ(cell_of(drawn, "s19").bg, pal::kHighlight);
  // The brackets matter: the heading's key help also contains "RO", but without them.
  EXPECT_EQ(cell_of(drawn, "[RO]").fg, pal::kAccent);

  ComputerCreateDialog cut = new_computer();
  cut.space_options = {space("lab", std::string(80, 'p'), "x")};
  attach_space(cut, cut.space_options[0]);
  // Attaching has just created the one entry in the alias table, so begin() is the alias of this
  // space.
  cut.aliases.begin()->second = "a-very-long-alias-name-here";
  const std::string text = test::joined(draw(cut, 102, 29).rows);
  // The alias keeps 17 characters and gets "…", 18 cells in all.
  EXPECT_NE(text.find("   a-very-long-alias… ← @lab/ppp"), std::string::npos) << text;
  // The long path is shortened as well, which keeps the access mark on the row.
  EXPECT_NE(text.find("p…  [RO]"), std::string::npos) << text;
}

TEST(RenderCreateDialog, PickerWindowFollowsTheSelection) {
  ComputerCreateDialog d = new_computer();
  d.image_options.clear();
  for (int i = 1; i <= 10; ++i) d.image_options.push_back({"img/n" + std::to_string(i + 10), "ready"});
  d.focus = Focus::Image;
  // Selecting the last of ten images moves the window of four rows to n17–n20, the lowest position
  // it can take.
  d.image_selection = 9;
  const Drawn drawn = draw(d, 102, 29);
  const std::string all = test::joined(drawn.rows);
  for (int i = 17; i <= 20; ++i) EXPECT_NE(all.find("◆    img/n" + std::to_string(i)), std::string::npos) << i << all;
  EXPECT_EQ(all.find("img/n16"), std::string::npos) << all;
  EXPECT_EQ(cell_of(drawn, "img/n20").bg, pal::kHighlight);
  EXPECT_NE(cell_of(drawn, "img/n19").bg, pal::kHighlight);
  EXPECT_EQ(cell_of(drawn, " ▴ ").fg, pal::kAccent);

  // The field's text is also the search, so a text that no image contains empties the list and a
  // message takes its place.
  d.image = TextField::with("nothing");
  EXPECT_NE(test::joined(draw(d, 102, 29).rows).find("No ready images match this search"), std::string::npos);
  d.focus = Focus::Spaces;
  // A SPACES row shows "@owner/id" followed by the name, which is why "notes" appears twice.
  d.space_search = TextField::with("notes");
  EXPECT_NE(test::joined(draw(d, 102, 29).rows).find("+    @ann/notes  notes"), std::string::npos);
}

}  // namespace
}  // namespace kavro::apps::computers::create_dialog
