/*
 * Checks the confirmation dialog in three steps: the size worked out from the window width and
 * message, the choice between its two buttons, and the drawn result. The drawing tests feed the
 * size from confirmation_size() into the area they render, so an error in the row count shows up
 * there as well. Expected screens carry style marks inside the text, which lets one comparison
 * cover layout, colours and selection.
 */
#include "apps/view_contract/widgets/confirmation_modal.hpp"

#include <gtest/gtest.h>

#include "platform/tui/buffer.hpp"

namespace kavro::apps::view_contract::widgets {
namespace {

namespace tui = platform::tui;
using Lines = std::vector<std::string>;

TEST(ExplorerConfirmation, Size) {
  std::string two_byte;
  // Each pass adds one two-byte character, giving 100 characters in 200 bytes.
  for (int i = 0; i < 100; ++i) two_byte += "\xC3\xA9";
  struct Case {
    const char* name;
    std::uint16_t available;
    std::string message;
    tui::Size want;
  };
  // The width is the available width less 10, held between 30 and 50: 45 gives 35, while 35 gives
  // 25 and is raised to 30. The height is 7 plus the message rows, counted in bytes over the width
  // inside the border. At 48 columns, 100 bytes need 3 rows (height 10) and 200 bytes need 5
  // (height 12). An empty message counts as one row, and a final line feed adds none.
  const Case cases[] = {
      {"wide window", 120, "fifteen chars!!", {50, 8}},
      {"narrow window keeps 30", 35, "x", {30, 8}},
      {"between", 45, "x", {35, 8}},
      {"narrower than the margins", 8, "x", {30, 8}},
      {"hundred ascii", 120, std::string(100, 'a'), {50, 10}},
      {"hundred two-byte count as bytes", 120, two_byte, {50, 12}},
      {"exact fit", 120, std::string(48, 'a'), {50, 8}},
      {"empty message keeps a row", 120, "", {50, 8}},
      {"line feeds, crlf and a final one", 120, "a\r\n\r\nb\n", {50, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(confirmation_size(c.available, c.message), c.want) << c.name;
  }
}

TEST(ExplorerConfirmation, ButtonsSelectAndDim) {
  ConfirmDialog dialog = ConfirmDialog::open("Delete?");
  // A new dialog starts on Confirm, so Enter without moving accepts.
  EXPECT_TRUE(dialog.confirm_selected());
  EXPECT_EQ(dialog.buttons[0].label, "Cancel");
  EXPECT_TRUE(dialog.buttons[0].dimmed);
  dialog.select_cancel();
  EXPECT_TRUE(dialog.cancel_selected());
  EXPECT_FALSE(dialog.confirm_selected());
  // Dimming belongs to the Cancel button itself and does not follow the selection.
  EXPECT_TRUE(dialog.buttons[0].dimmed);
  dialog.swap_selection();
  EXPECT_TRUE(dialog.confirm_selected());
  dialog.discard();
  EXPECT_TRUE(dialog.message.empty());
}

// Returns the rows as text in which a mark such as {+reversed} opens a style and {} ends it.
Lines draw(const ConfirmDialog& dialog, tui::Rect area) {
  tui::Buffer buf(area);
  tui::Frame frame(buf, area);
  dialog.render(frame, area);
  return tui::to_styled_lines(buf);
}

TEST(ExplorerConfirmation, DrawsSmallest) {
  const ConfirmDialog dialog = ConfirmDialog::open("Really delete /v1/users/ann/notes.txt now?");
  // A window of 20 still gives width 30, so 28 columns inside. The 42-byte message takes 2 rows,
  // for a height of 9; its second row fills all 28 columns, and the key hint is cut at the border.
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
  // Cancel then shows both its dimmed colour and the reversed style of the selection, while
  // Confirm is drawn plain.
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

}  // namespace
}  // namespace kavro::apps::view_contract::widgets
