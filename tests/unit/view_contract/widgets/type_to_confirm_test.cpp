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
    EXPECT_EQ(d.handle(key(tui::Key::Esc)), Outcome::Close) << c.typed;
  }
  TypeToConfirm d = dialog_for("node1");
  type(d, U"NODE1");
  d.handle(key(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(d.typed.text, "");
  type(d, U"node1 ");
  d.handle(key(tui::Key::Backspace));
  EXPECT_EQ(d.handle(key(tui::Key::Enter)), Outcome::Confirm);
  // Releases and characters with Alt or Control do not type.
  d.handle(key(U'x', tui::key_mod::NONE, tui::KeyEventKind::Release));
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
  d.handle(tui::Paste{"no\nde\x7f" "1\x1b\x01\xc2\x85"});
  EXPECT_EQ(d.typed.text, "node1");
  EXPECT_EQ(d.typed.cursor, 5u);
}

TEST(TypeToConfirm, EditingMovesOverWholeCharacters) {
  TypeToConfirm d = dialog_for("x");
  d.handle(tui::Paste{"aé漢b"});
  d.handle(key(tui::Key::Left));
  d.handle(key(tui::Key::Left));
  EXPECT_EQ(d.typed.cursor, 3u) << "before 漢";
  d.handle(key(tui::Key::Backspace));
  EXPECT_EQ(d.typed.text, "a漢b");
  d.handle(key(tui::Key::Delete));
  EXPECT_EQ(d.typed.text, "ab");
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

// A long target makes its warning wrap past the two rows it has: the dialog then needs a
// wider window, and is not drawn cut short of the target's name.
TEST(TypeToConfirm, ALongTargetNeedsTheRoomToShowIt) {
  const TypeToConfirm d = dialog_for("a-computer-with-a-very-long-name-indeed-x");
  for (const auto& [w, fits] : std::vector<std::pair<std::uint16_t, bool>>{{42, false}, {60, false}, {100, true}}) {
    EXPECT_EQ(type_to_confirm_fits(tui::Rect{0, 0, w, 20}, d), fits) << w;
    const std::string screen = test::joined(drawn(d, w, 20));
    EXPECT_EQ(screen.find("DELETE COMPUTER") != std::string::npos, fits) << screen;
  }
}

TEST(TypeToConfirm, ReadinessColoursTheFieldAndTheButton) {
  TypeToConfirm d = dialog_for("node1");
  d.handle(tui::Paste{"node"});
  tui::Buffer buf(tui::Rect{0, 0, 1, 1});
  auto rows = drawn(d, 56, 18, &buf);
  const std::size_t field = 9, button = 12;  // rows of the input field and of the buttons
  EXPECT_EQ(buf.cell(8, field)->bg, pal::kBorder) << "the cursor cell, not ready";
  const std::size_t byte = rows[button].find("[DELETE]");
  ASSERT_NE(byte, std::string::npos) << test::joined(rows);
  const std::size_t at = platform::text::char_count(std::string_view(rows[button]).substr(0, byte));
  EXPECT_EQ(buf.cell(static_cast<std::uint16_t>(at), button)->fg, tui::Color::DarkGray);
  d.handle(key(U'1'));
  rows = drawn(d, 56, 18, &buf);
  EXPECT_EQ(buf.cell(9, field)->bg, pal::kDanger) << "ready";
  EXPECT_EQ(buf.cell(static_cast<std::uint16_t>(at), button)->fg, pal::kDanger);
}

}  // namespace
}  // namespace kavro::view_contract::widgets
