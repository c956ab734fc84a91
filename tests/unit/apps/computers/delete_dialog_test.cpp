/*
 * Drives the delete dialog as a plain value, without a view or a service. Events go through
 * handle_key, which edits the input and its cursor and returns an outcome; render draws the same
 * value into a buffer, read back as rows of text or as coloured cells. The dialog is ready once
 * its input equals its ID, and both the outcome of Enter and the colours follow from that. Within
 * a test the dialog keeps its text from step to step, so the order of the events matters.
 */
#include "apps/computers/delete_dialog.hpp"

#include <gtest/gtest.h>

#include "apps/view_contract/palette.hpp"
#include "platform/text/utf8.hpp"
#include "support/screen.hpp"

namespace kavro::apps::computers::delete_dialog {
namespace {

namespace tui = platform::tui;
namespace pal = view_contract::palette;

tui::Event key(tui::Key k, tui::KeyModifiers mods = tui::key_mod::NONE) {
  return tui::KeyEvent{tui::KeyCode::of(k), mods};
}
tui::Event ch(char32_t c, tui::KeyModifiers mods = tui::key_mod::NONE) {
  return tui::KeyEvent{tui::KeyCode::character(c), mods};
}

// The owner is set for completeness; what has to be typed is the ID alone, "node1" and not
// "lab/node1".
DeleteDialog dialog_for(std::string id) {
  DeleteDialog d;
  d.owner = "lab";
  d.id = std::move(id);
  return d;
}

TEST(DeleteDialog, OnlyTheExactIdConfirms) {
  DeleteDialog d = dialog_for("node1");
  for (char32_t c : std::u32string_view(U"NODE1")) handle_key(d, ch(c));
  EXPECT_EQ(handle_key(d, key(tui::Key::Enter)), Outcome::Continue) << "case matters";
  handle_key(d, ch(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(d.input, "");
  for (char32_t c : std::u32string_view(U"node1 ")) handle_key(d, ch(c));
  EXPECT_EQ(handle_key(d, key(tui::Key::Enter)), Outcome::Continue) << "a trailing blank";
  handle_key(d, key(tui::Key::Backspace));
  EXPECT_EQ(handle_key(d, key(tui::Key::Enter)), Outcome::Confirm);
  // Esc reports Close although the exact ID is still in the field. The outcome is just returned:
  // the dialog keeps its input, which the last check of this test relies on.
  EXPECT_EQ(handle_key(d, key(tui::Key::Esc)), Outcome::Close);
  // Releases and characters with Alt or Control do not type.
  handle_key(d, tui::KeyEvent{tui::KeyCode::character(U'x'), tui::key_mod::NONE, tui::KeyEventKind::Release});
  handle_key(d, ch(U'x', tui::key_mod::ALT));
  EXPECT_EQ(d.input, "node1");
}

TEST(DeleteDialog, PastesAreCappedAndLoseControlCharacters) {
  DeleteDialog d = dialog_for("node1");
  // 200 letters are cut to the first 128, and the cursor lands after the last one kept.
  handle_key(d, tui::Paste{std::string(200, 'a')});
  EXPECT_EQ(d.input, std::string(128, 'a'));
  EXPECT_EQ(d.cursor, 128u);
  handle_key(d, ch(U'b'));
  EXPECT_EQ(d.input.size(), 128u) << "full: nothing more is typed";
  // A new dialog is needed, since the full field would take nothing from the next paste.
  d = dialog_for("node1");
  // The literal is split after \x7f because a hex escape swallows the hex digits that follow, so
  // "\x7f1" would be one escape. Line break, DEL and ESC drop out, leaving "no" + "de" + "1".
  handle_key(d, tui::Paste{"no\nde\x7f" "1\x1b"});
  EXPECT_EQ(d.input, "node1");
}

TEST(DeleteDialog, EditingMovesOverWholeCharacters) {
  DeleteDialog d = dialog_for("x");
  // The cursor counts bytes. The characters take 1, 2, 3 and 1 bytes, so the paste ends at 7 and
  // two steps left go to 6 and then 3.
  handle_key(d, tui::Paste{"aé漢b"});
  handle_key(d, key(tui::Key::Left));
  handle_key(d, key(tui::Key::Left));
  EXPECT_EQ(d.cursor, 3u) << "before 漢";
  // Backspace removes both bytes of é and moves the cursor from 3 to 1; Delete then takes the
  // three bytes of 漢 behind it.
  handle_key(d, key(tui::Key::Backspace));
  EXPECT_EQ(d.input, "a漢b");
  handle_key(d, key(tui::Key::Delete));
  EXPECT_EQ(d.input, "ab");
  // Control-H moves left here and does not erase: the cursor goes from 1 to 0, and End below still
  // finds two bytes.
  handle_key(d, ch(U'h', tui::key_mod::CONTROL));
  EXPECT_EQ(d.cursor, 0u);
  handle_key(d, key(tui::Key::Left));
  EXPECT_EQ(d.cursor, 0u) << "stays at the start";
  handle_key(d, key(tui::Key::End));
  EXPECT_EQ(d.cursor, 2u);
  handle_key(d, ch(U'L', tui::key_mod::CONTROL));
  EXPECT_EQ(d.cursor, 2u) << "stays at the end";
  handle_key(d, key(tui::Key::Home));
  handle_key(d, key(tui::Key::Right));
  EXPECT_EQ(d.cursor, 1u);
}

// Hands over a copy of the buffer when colours are to be checked. The copy replaces the caller's
// buffer, size included, so a 1 by 1 placeholder is enough.
std::vector<std::string> drawn(const DeleteDialog& d, std::uint16_t w, std::uint16_t h, tui::Buffer* out = nullptr) {
  tui::Buffer buf(tui::Rect{0, 0, w, h});
  render(buf, buf.area(), d);
  if (out) *out = buf;
  return test::rows_of(buf);
}

// In 56 by 18 the box leaves one column on both sides, two rows above and three below. Borders and
// two blanks of padding on both sides leave 54 - 6 = 48 cells for text, which is where the warning
// is cut, after "comp".
TEST(DeleteDialog, Snapshots) {
  DeleteDialog d = dialog_for("node1");
  handle_key(d, tui::Paste{"node"});
  // 54 by 13, centred; the input shows the cursor cell after "node".
  EXPECT_EQ(test::joined(drawn(d, 56, 18)), test::joined({
                "",
                "",
                " ┌ DELETE COMPUTER ───────────────────────────────────┐",
                " │                                                    │",
                " │  WARNING: This will shut down and delete the comp  │",
                " │                                                    │",
                " │  To delete `node1` type the name of the machine b  │",
                " │                                                    │",
                " │  node                                              │",
                " │  ────────────────────────────────────────────────  │",
                " │                                                    │",
                " │              [DELETE]        [CANCEL]              │",
                " │            Enter delete  ·  Esc cancel             │",
                " │                                                    │",
                " └────────────────────────────────────────────────────┘",
                "",
                "",
                ""}));
  // 38 by 8: the content keeps four rows, so the field and the buttons are cut off.
  EXPECT_EQ(test::joined(drawn(d, 40, 10)), test::joined({
                "",
                " ┌ DELETE COMPUTER ───────────────────┐",
                " │                                    │",
                " │  WARNING: This will shut down and  │",
                " │                                    │",
                " │  To delete `node1` type the name   │",
                " │                                    │",
                " │                                    │",
                " └────────────────────────────────────┘",
                ""}));
  EXPECT_EQ(test::joined(drawn(d, 5, 40)), test::joined(std::vector<std::string>(40, ""))) << "too narrow";
}

TEST(DeleteDialog, ReadinessColoursTheFieldAndTheButton) {
  DeleteDialog d = dialog_for("node1");
  handle_key(d, tui::Paste{"node"});
  tui::Buffer buf(tui::Rect{0, 0, 1, 1});
  auto rows = drawn(d, 56, 18, &buf);
  // The box starts in row 2, so its seventh row is 8 and its tenth is 11. Text starts in column 4
  // (margin, border, two blanks), which puts the cursor after "node" in column 8, and in column 9
  // once "1" is typed.
  const std::size_t field = 8, button = 11;  // rows of the input field and of the buttons
  EXPECT_EQ(buf.cell(8, field)->bg, pal::kBorder) << "the cursor cell, not ready";
  const std::size_t byte = rows[button].find("[DELETE]");
  ASSERT_NE(byte, std::string::npos) << test::joined(rows);
  // find returns a byte offset, but the border glyph before the label takes three bytes and one
  // cell, so the characters are counted to get the column.
  const std::size_t at = platform::text::char_count(std::string_view(rows[button]).substr(0, byte));
  EXPECT_EQ(buf.cell(static_cast<std::uint16_t>(at), button)->fg, tui::Color::DarkGray);
  handle_key(d, ch(U'1'));
  rows = drawn(d, 56, 18, &buf);
  EXPECT_EQ(buf.cell(9, field)->bg, pal::kDanger) << "ready";
  EXPECT_EQ(buf.cell(static_cast<std::uint16_t>(at), button)->fg, pal::kDanger);
}

}  // namespace
}  // namespace kavro::apps::computers::delete_dialog
