/*
 * Checks a dialog that confirms on Enter once the exact ID stands in its field: its answers to
 * keys and pastes, its text editing and its drawn form. Events go in through handle, and the tests
 * read the returned Outcome or the typed field, whose cursor counts bytes. The typed text stays in
 * the dialog between events, so the steps of a test build on one another. Drawing goes through
 * drawn, which renders into a buffer of a given size and returns its rows as text.
 */
#include "view_contract/widgets/type_to_confirm.hpp"

#include <gtest/gtest.h>

#include "view_contract/palette.hpp"
#include "platform/text/utf8.hpp"
#include "support/screen.hpp"
#include "support/keys.hpp"

namespace kavro::view_contract::widgets {
namespace {

namespace tui = platform::tui;
namespace pal = palette;
using Outcome = TypeToConfirm::Outcome;

using kavro::test::key;
// The target puts quotes round the ID for display in place of each {}, while the text to type is
// the bare ID.
TypeToConfirm dialog_for(std::string id) {
  return TypeToConfirm{.owner = "lab",
                       .id = id,
                       .target = "`" + id + "`",
                       .words = {.title = " DELETE COMPUTER ",
                                 .warning = "This will shut down and delete the computer {}",
                                 .instruction = "To delete {} type the name of the machine below:"}};
}

void type(TypeToConfirm& d, std::u32string_view text) {
  for (char32_t c : text) d.handle(key(c));
}

TEST(TypeToConfirm, OnlyTheExactIdConfirms) {
  struct Case {
    const char* typed;
    Outcome outcome;
  };
  const Case cases[] = {{"repo", Outcome::Confirm},
                        {"Repo", Outcome::None},   // case matters
                        {"repo ", Outcome::None},  // a trailing blank
                        {"rep", Outcome::None},
                        {"", Outcome::None}};
  for (const Case& c : cases) {
    TypeToConfirm d = dialog_for("repo");
    d.handle(tui::Paste{c.typed});
    EXPECT_EQ(d.handle(key(tui::Key::Enter)), c.outcome) << c.typed;
    // Esc closes whatever was typed, even right after an Enter that confirmed, so a confirmation
    // does not lock the dialog.
    EXPECT_EQ(d.handle(key(tui::Key::Esc)), Outcome::Close) << c.typed;
  }
  TypeToConfirm d = dialog_for("node1");
  type(d, U"NODE1");
  // Without the clearing, the next text would be appended as NODE1node1 and the Enter below could
  // not confirm.
  d.handle(key(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(d.typed.text, "");
  type(d, U"node1 ");
  d.handle(key(tui::Key::Backspace));
  EXPECT_EQ(d.handle(key(tui::Key::Enter)), Outcome::Confirm);
  // Releases and characters with Alt or Control do not type.
  d.handle(key(U'x', tui::key_mod::NONE, tui::KeyEventKind::Release));
  // The text is still node1 after the Enter above, so a release taken for a press would show here
  // as node.
  d.handle(key(tui::Key::Backspace, tui::key_mod::NONE, tui::KeyEventKind::Release));
  d.handle(key(U'x', tui::key_mod::ALT));
  d.handle(key(U'U', tui::key_mod::CONTROL | tui::key_mod::SHIFT));  // another key than Ctrl+U
  EXPECT_EQ(d.typed.text, "node1");
}

TEST(TypeToConfirm, PastesAreCappedAndLoseControlCharacters) {
  TypeToConfirm d = dialog_for("node1");
  d.handle(tui::Paste{std::string(200, 'a')});
  EXPECT_EQ(d.typed.text, std::string(128, 'a'));
  EXPECT_EQ(d.typed.cursor, 128u);
  d.handle(key(U'b'));
  d.handle(tui::Paste{"more"});
  EXPECT_EQ(d.typed.text.size(), 128u) << "full: nothing more is typed";
  d = dialog_for("node1");
  // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
  // the 1 would be swallowed. The last two bytes are one control character, U+0085 in UTF-8, so it
  // is dropped as a character and not byte by byte. That leaves the 5 bytes of node1.
  d.handle(tui::Paste{"no\nde\x7f" "1\x1b\x01\xc2\x85"});
  EXPECT_EQ(d.typed.text, "node1");
  EXPECT_EQ(d.typed.cursor, 5u);
}

TEST(TypeToConfirm, EditingMovesOverWholeCharacters) {
  TypeToConfirm d = dialog_for("x");
  // In UTF-8 the four characters take 1, 2, 3 and 1 bytes, so the cursor starts at 7. The steps
  // left go to 6 and then to 3; a step of one byte would stop at 5, inside 漢.
  d.handle(tui::Paste{"aé漢b"});
  d.handle(key(tui::Key::Left));
  d.handle(key(tui::Key::Left));
  EXPECT_EQ(d.typed.cursor, 3u) << "before 漢";
  // Backspace takes both bytes of é and moves the cursor from 3 to 1. Delete takes the three bytes
  // after the cursor, which stays at 1.
  d.handle(key(tui::Key::Backspace));
  EXPECT_EQ(d.typed.text, "a漢b");
  d.handle(key(tui::Key::Delete));
  EXPECT_EQ(d.typed.text, "ab");
  // Ctrl+H is a step to the left here, not a deletion: the cursor goes from 1 to 0 and the text
  // stays ab, as End shows below by landing on 2.
  d.handle(key(U'h', tui::key_mod::CONTROL));
  EXPECT_EQ(d.typed.cursor, 0u);
  d.handle(key(tui::Key::Left));
  EXPECT_EQ(d.typed.cursor, 0u) << "stays at the start";
  d.handle(key(tui::Key::End));
  EXPECT_EQ(d.typed.cursor, 2u);
  d.handle(key(U'L', tui::key_mod::CONTROL));
  EXPECT_EQ(d.typed.cursor, 2u) << "stays at the end";
  d.handle(key(tui::Key::Home));
  d.handle(key(tui::Key::Right));
  EXPECT_EQ(d.typed.cursor, 1u);
}

// Pass out to look at cell colours, which the returned rows do not carry. The buffer is replaced
// whole, so the size it had before does not matter.
std::vector<std::string> drawn(const TypeToConfirm& d, std::uint16_t w, std::uint16_t h, tui::Buffer* out = nullptr) {
  tui::Buffer buf(tui::Rect{0, 0, w, h});
  render(buf, buf.area(), d);
  if (out) *out = buf;
  return test::rows_of(buf);
}

TEST(TypeToConfirm, Snapshot) {
  TypeToConfirm d = dialog_for("node1");
  d.handle(tui::Paste{"node"});
  // 54 by 14, centred; the input shows the cursor cell after "node".
  EXPECT_EQ(test::joined(drawn(d, 56, 18)), test::joined({
                "",
                "",
                " ┌ DELETE COMPUTER ───────────────────────────────────┐",
                " │                                                    │",
                " │  WARNING: This will shut down and delete the       │",
                " │  computer `node1`                                  │",
                " │                                                    │",
                " │  To delete `node1` type the name of the machine    │",
                " │  below:                                            │",
                " │  node                                              │",
                " │  ────────────────────────────────────────────────  │",
                " │                                                    │",
                " │              [DELETE]        [CANCEL]              │",
                " │            Enter delete  ·  Esc cancel             │",
                " │                                                    │",
                " └────────────────────────────────────────────────────┘",
                "",
                ""}));
}

// The sizes where the whole dialog can be drawn; elsewhere nothing is.
TEST(TypeToConfirm, DrawnWholeOrNotAtAll) {
  struct Case {
    std::uint16_t w, h;
    bool fits;
  };
  // The cases close in on both limits. 41 columns are too few even with 30 rows, while 42 are
  // enough with 16; 15 rows are too few even at 100 columns, while 16 are enough.
  const Case cases[] = {{40, 12, false}, {100, 13, false}, {100, 15, false}, {41, 30, false},
                        {42, 16, true},  {100, 16, true},  {5, 40, false},   {200, 60, true}};
  const TypeToConfirm d = dialog_for("node1");
  for (const Case& c : cases) {
    EXPECT_EQ(type_to_confirm_fits(tui::Rect{3, 2, c.w, c.h}, d), c.fits) << c.w << "x" << c.h;
    const std::string screen = test::joined(drawn(d, c.w, c.h));
    EXPECT_EQ(screen.find("DELETE COMPUTER") != std::string::npos, c.fits) << screen;
    if (c.fits) {
      EXPECT_NE(screen.find("`node1`"), std::string::npos) << screen;
      EXPECT_NE(screen.find("[DELETE]        [CANCEL]"), std::string::npos) << screen;
      EXPECT_NE(screen.find("Enter delete  ·  Esc cancel"), std::string::npos) << screen;
    } else {
      EXPECT_EQ(screen, test::joined(std::vector<std::string>(c.h, ""))) << c.w << "x" << c.h;
    }
  }
}

// The text between a row's side borders, blanks at either end dropped.
std::string between_borders(const std::string& row) {
  // Positions are in bytes, and the border takes three in UTF-8, hence the 3s below. With borders
  // at bytes 1 and 12, the text starts at 4 and is 12 - 1 - 3 = 8 bytes long before the blanks are
  // trimmed.
  const std::size_t first = row.find("│"), last = row.rfind("│");
  // With one border or none the length below would wrap round, being unsigned.
  if (first == std::string::npos || last <= first) return {};
  std::string text = row.substr(first + 3, last - first - 3);
  const std::size_t from = text.find_first_not_of(' ');
  if (from == std::string::npos) return {};
  return text.substr(from, text.find_last_not_of(' ') - from + 1);
}

// A 200-character ID (a repository's "@owner/id", a space's "`id`") is named cut in its
// middle, its owner and its end kept, wherever the rest of the dialog fits; typed whole,
// it confirms.
TEST(TypeToConfirm, ALongIdIsCutInTheMiddleAndCanBeTyped) {
  const std::string id = std::string(196, 'a') + "-end";
  const TypeToConfirm repo{.owner = "demo",
                           .id = id,
                           .target = "@demo/" + id,
                           .words = {.title = " DELETE REPOSITORY ",
                                     .warning = "This permanently deletes {} and its Git history.",
                                     .instruction = "The derived image and its build linkage will also disappear. "
                                                    "Type the repository ID below to continue."}};
  const TypeToConfirm space{.owner = "demo",
                            .id = id,
                            .target = "`" + id + "`",
                            .words = {.title = " DELETE SPACE ",
                                      .warning = "This will permanently delete the space {} and all of its contents.",
                                      .instruction = "To delete {} type the space ID below:"}};
  struct Case {
    const TypeToConfirm* dialog;
    std::uint16_t w, h;
    std::vector<std::string> texts;  // the warning's two rows, then the instruction's
  };
  // The target is cut until it and the words after it fill the row. On 60 columns a row holds 52:
  // the space's closing words take 25 with their blank, which leaves 27, split into 13, the
  // ellipsis and 13. On 80 columns a row holds 70, and 160 columns give the same rows, as the
  // dialog grows no further.
  const std::vector<Case> cases{
      {&repo, 60, 20, {"WARNING: This permanently deletes", "@demo/aaaaaaaaa…aaaaaaaaaaa-end and its Git history.", "The derived image and its build linkage will also", "disappear. Type the repository ID below to continue."}},
      {&repo, 80, 24, {"WARNING: This permanently deletes", "@demo/aaaaaaaaaaaaaaaaaa…aaaaaaaaaaaaaaaaaaaa-end and its Git history.", "The derived image and its build linkage will also disappear. Type the", "repository ID below to continue."}},
      {&repo, 160, 48, {"WARNING: This permanently deletes", "@demo/aaaaaaaaaaaaaaaaaa…aaaaaaaaaaaaaaaaaaaa-end and its Git history.", "The derived image and its build linkage will also disappear. Type the", "repository ID below to continue."}},
      {&space, 60, 20, {"WARNING: This will permanently delete the space", "`aaaaaaaaaaaa…aaaaaaaa-end` and all of its contents.", "To delete `aaaaaaaaaaaa…aaaaaaaa-end` type the space", "ID below:"}},
      {&space, 80, 24, {"WARNING: This will permanently delete the space", "`aaaaaaaaaaaaaaaaaaaaa…aaaaaaaaaaaaaaaaa-end` and all of its contents.", "To delete `aaaaaaaaaaaaaaaaaaaaa…aaaaaaaaaaaaaaaaa-end` type the space", "ID below:"}},
      {&space, 160, 48, {"WARNING: This will permanently delete the space", "`aaaaaaaaaaaaaaaaaaaaa…aaaaaaaaaaaaaaaaa-end` and all of its contents.", "To delete `aaaaaaaaaaaaaaaaaaaaa…aaaaaaaaaaaaaaaaa-end` type the space", "ID below:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dialog->words.title << c.w << "x" << c.h);
    EXPECT_TRUE(type_to_confirm_fits(tui::Rect{0, 0, c.w, c.h}, *c.dialog));
    const std::vector<std::string> rows = drawn(*c.dialog, c.w, c.h);
    std::size_t at = 0;
    while (at < rows.size() && rows[at].find("WARNING:") == std::string::npos) ++at;
    ASSERT_LT(at + 4, rows.size()) << test::joined(rows);
    // The row at + 2 is the blank one between warning and instruction.
    EXPECT_EQ((std::vector<std::string>{between_borders(rows[at]), between_borders(rows[at + 1]), between_borders(rows[at + 3]), between_borders(rows[at + 4])}),
              c.texts)
        << test::joined(rows);
    EXPECT_NE(test::joined(rows).find("Enter delete  ·  Esc cancel"), std::string::npos);
  }
  // Typed whole, past the usual limit, the ID confirms; the field keeps the cursor in sight.
  TypeToConfirm d = space;
  // 150 pasted, 46 typed and the 4 of the end make 200. The paste alone exceeds the 128 at which
  // the field for node1 stops, so the limit has to grow with the ID.
  d.handle(tui::Paste{id.substr(0, 150)});
  type(d, U"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  type(d, U"-end");
  EXPECT_EQ(d.typed.text, id);
  EXPECT_EQ(d.handle(key(tui::Key::Enter)), Outcome::Confirm);
  const std::vector<std::string> rows = drawn(d, 80, 24);
  std::size_t field = 0;  // the row under the instruction's two
  while (field < rows.size() && rows[field].find("To delete") == std::string::npos) ++field;
  field += 2;
  ASSERT_LT(field, rows.size()) << test::joined(rows);
  // The field shows the end of the text, with an ellipsis for the hidden start; the blank cursor
  // cell behind it is trimmed by between_borders.
  EXPECT_NE(between_borders(rows[field]).find("\u2026aaaa"), std::string::npos) << test::joined(rows);
  EXPECT_TRUE(between_borders(rows[field]).ends_with("-end")) << test::joined(rows);
}

TEST(TypeToConfirm, ReadinessColoursTheFieldAndTheButton) {
  TypeToConfirm d = dialog_for("node1");
  d.handle(tui::Paste{"node"});
  tui::Buffer buf(tui::Rect{0, 0, 1, 1});
  auto rows = drawn(d, 56, 18, &buf);
  const std::size_t field = 9, button = 12;  // rows of the input field and of the buttons
  // The text starts in column 4, so node fills 4 to 7 and the cursor stands at 8. With the 1 typed
  // it moves to 9.
  EXPECT_EQ(buf.cell(8, field)->bg, pal::kBorder) << "the cursor cell, not ready";
  const std::size_t byte = rows[button].find("[DELETE]");
  ASSERT_NE(byte, std::string::npos) << test::joined(rows);
  // find counts bytes but cell wants columns. The border before the button is three bytes and one
  // column, so byte 18 is column 16.
  const std::size_t at = platform::text::char_count(std::string_view(rows[button]).substr(0, byte));
  EXPECT_EQ(buf.cell(static_cast<std::uint16_t>(at), button)->fg, tui::Color::DarkGray);
  d.handle(key(U'1'));
  rows = drawn(d, 56, 18, &buf);
  EXPECT_EQ(buf.cell(9, field)->bg, pal::kDanger) << "ready";
  EXPECT_EQ(buf.cell(static_cast<std::uint16_t>(at), button)->fg, pal::kDanger);
}

}  // namespace
}  // namespace kavro::view_contract::widgets
