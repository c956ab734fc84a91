/*
 * Measures a confirmation dialog for its message, then draws it into a memory buffer of just that
 * size and compares the rows. confirmation_size turns the cells available and the message into a
 * width and height, and the drawing cases pass these on as the area, so a wrong row count would
 * show in the picture. ConfirmDialog carries the message, the buttons and the selection from open
 * to render.
 */
#include "view_contract/widgets/confirmation_modal.hpp"

#include <gtest/gtest.h>

#include "platform/tui/buffer.hpp"

namespace kavro::view_contract::widgets {
namespace {

namespace tui = platform::tui;
using Lines = std::vector<std::string>;

// Width is the space less ten cells, held between 30 and 50: 45 gives 35, while 35 and even 8 give
// 30, so the subtraction must not wrap below zero. Height is the message's rows plus seven for
// frame, blanks, buttons and key hint: 100 letters in 48 cells take three rows, hence 10.
TEST(ExplorerConfirmation, Size) {
  // Counted as bytes these would be 200 cells, five rows and a height of 12.
  std::string two_byte;
  for (int i = 0; i < 100; ++i) two_byte += "\xC3\xA9";
  // Counted as characters these would fit one row; their 60 cells need two.
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "\xE6\xBC\xA2";
  struct Case {
    const char* name;
    std::uint16_t available;
    std::string message;
    tui::Size want;
  };
  const Case cases[] = {
      {"wide window", 120, "fifteen chars!!", {50, 8}},
      {"narrow window keeps 30", 35, "x", {30, 8}},
      {"between", 45, "x", {35, 8}},
      {"narrower than the margins", 8, "x", {30, 8}},
      {"hundred ascii", 120, std::string(100, 'a'), {50, 10}},
      {"hundred two-byte characters take a cell each", 120, two_byte, {50, 10}},
      {"thirty wide characters take two cells each", 120, wide, {50, 9}},
      // 85 characters, two rows' worth, but no word fits beside the long one.
      {"words wrap onto more rows than characters fill",
       120, "Delete the folder " + std::string(45, 'a') + " and everything in it?", {50, 10}},
      {"exact fit", 120, std::string(48, 'a'), {50, 8}},
      {"empty message keeps a row", 120, "", {50, 8}},
      {"line feeds, crlf and a final one", 120, "a\r\n\r\nb\n", {50, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(confirmation_size(c.available, c.message), c.want) << c.name;
  }
}

// Dimming stays with Cancel whichever button is selected. A new dialog starts on Confirm.
TEST(ExplorerConfirmation, ButtonsSelectAndDim) {
  ConfirmDialog dialog = ConfirmDialog::open("Delete?");
  EXPECT_TRUE(dialog.confirm_selected());
  EXPECT_EQ(dialog.buttons[0].label, "Cancel");
  EXPECT_TRUE(dialog.buttons[0].dimmed);
  dialog.select_cancel();
  EXPECT_TRUE(dialog.cancel_selected());
  EXPECT_FALSE(dialog.confirm_selected());
  EXPECT_TRUE(dialog.buttons[0].dimmed);
  dialog.swap_selection();
  EXPECT_TRUE(dialog.confirm_selected());
  dialog.discard();
  EXPECT_TRUE(dialog.message.empty());
}

// Styled runs come back as {style}text{}, so a row's string can be longer than the cells it fills.
Lines draw(const ConfirmDialog& dialog, tui::Rect area) {
  tui::Buffer buf(area);
  tui::Frame frame(buf, area);
  dialog.render(frame, area);
  return tui::to_styled_lines(buf);
}

// The path and "now?" take 23 + 5 cells and fill the 28 inside the frame exactly. The key hint is
// cut at the frame, not wrapped.
TEST(ExplorerConfirmation, DrawsSmallest) {
  const ConfirmDialog dialog = ConfirmDialog::open("Really delete /v1/users/ann/notes.txt now?");
  const tui::Size size = confirmation_size(20, dialog.message);
  EXPECT_EQ(draw(dialog, {0, 0, size.width, size.height}),
            (Lines{
                "┌ Confirmation Required ─────┐",
                "│                            │",
                "│       Really delete        │",
                "│/v1/users/ann/notes.txt now?│",
                "│                            │",
                "│   {fg=darkgray}  Cancel  {}  {+reversed} Confirm  {}   │",
                "│                            │",
                "│{fg=darkgray}←/→/Tab: Switch • Enter: Sel{}│",
                "└────────────────────────────┘",
            }));
}

TEST(ExplorerConfirmation, DrawsWideWithCancelSelected) {
  ConfirmDialog dialog = ConfirmDialog::open("The service asks for a confirmation.");
  dialog.select_cancel();
  const tui::Size size = confirmation_size(240, dialog.message);
  EXPECT_EQ(draw(dialog, {0, 0, size.width, size.height}),
            (Lines{
                "┌ Confirmation Required ─────────────────────────┐",
                "│                                                │",
                "│      The service asks for a confirmation.      │",
                "│                                                │",
                "│             {fg=darkgray,+reversed}  Cancel  {}   Confirm               │",
                "│                                                │",
                "│{fg=darkgray} ←/→/Tab: Switch • Enter: Select • Esc: Cancel  {}│",
                "└────────────────────────────────────────────────┘",
            }));
}

// The folder question of the explorer, at its narrowest: every word of it is on screen.
TEST(ExplorerConfirmation, ALongQuestionIsShownWhole) {
  const ConfirmDialog dialog =
      ConfirmDialog::open("Delete the folder /v1/users/xann/vis/plots/quarterly-results-2026 and everything in it?");
  const tui::Size size = confirmation_size(20, dialog.message);
  const Lines rows = draw(dialog, {0, 0, size.width, size.height});
  std::string text;
  // Takes the blank row and the message rows, leaving out the five below them.
  for (std::size_t i = 1; i + 5 < rows.size(); ++i) text += rows[i];
  // The path's 47 characters break across rows, and the frame sides in the joined text split it,
  // so only a start that fits one row is looked for.
  for (const char* word : {"Delete", "folder", "/v1/users/xann/vis/plots/qu", "everything", "in it?"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
  }
  EXPECT_NE(rows[rows.size() - 4].find("Cancel"), std::string::npos) << "the buttons keep their row";
}

}  // namespace
}  // namespace kavro::view_contract::widgets
