/*
 * Checks a dialog that lets the user choose an action for several targets, review it, apply it and
 * see the outcome of each target. Keys go through handle_key, which changes the BatchDialog in
 * place and answers Continue, Apply or Close. After Apply, set_result enters the outcomes by
 * target ID, and draw shows the state in a buffer. The order counts: Esc does not close the dialog
 * while results are pending.
 */
#include "support/screen.hpp"
#include "view_parts/batch_dialog.hpp"

#include <gtest/gtest.h>
#include "support/keys.hpp"

namespace kavro::view_parts::batch_dialog {
namespace {

namespace tui = platform::tui;
using tui::Buffer;
using tui::Color;
using tui::Rect;

using kavro::test::rows_of;

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

using kavro::test::key;

// Numbers run from 1. The first target has the ID c1, which set_result looks for, and the label
// box-1, which is drawn.
std::vector<BatchTarget> targets(int n) {
  std::vector<BatchTarget> out;
  for (int i = 1; i <= n; ++i) out.push_back({"c" + std::to_string(i), "box-" + std::to_string(i), "online"});
  return out;
}

BatchDialog power(int n) {
  return open("COMPUTER POWER", targets(n),
              {BatchAction::make("online", "START", "Boot the selected computers", Color::hex(0x4ABE8C)),
               BatchAction::make("reboot", "REBOOT", "Restart and apply pending configuration", Color::hex(0xEB9749)),
               BatchAction::make("offline", "SHUT DOWN", "Stop the selected computers", Color::hex(0xEB5C69))},
              BatchStage::Choose);
}

TEST(BatchDialogKeys, ChooseReviewApplyAndClose) {
  BatchDialog d = power(10);
  // There are three actions, so the third Down wraps from 2 to 0, and Ctrl+K, a step up, wraps
  // back to 2.
  for (int i = 0; i < 3; ++i) handle_key(d, key(tui::Key::Down));
  EXPECT_EQ(d.cursor, 0u);
  handle_key(d, key(U'K', tui::key_mod::CONTROL));
  EXPECT_EQ(d.cursor, 2u);
  // Scrolling stops at 9, the index of the last of the ten targets, and on the way back at 0.
  handle_key(d, key(tui::Key::PageDown));
  handle_key(d, key(tui::Key::PageDown));
  EXPECT_EQ(d.scroll, 9u);
  handle_key(d, key(U'u', tui::key_mod::CONTROL));
  handle_key(d, key(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(d.scroll, 0u);
  handle_key(d, key(tui::Key::Enter));
  EXPECT_EQ(d.stage, BatchStage::Review);
  EXPECT_TRUE(std::holds_alternative<Continue>(handle_key(d, key(U'q'))));  // back with several actions
  EXPECT_EQ(d.stage, BatchStage::Choose);
  handle_key(d, key(tui::Key::Enter));
  // The cursor was still at 2 when the review was left, so the third action, offline, is the one
  // applied.
  auto applied = handle_key(d, key(tui::Key::Enter));
  ASSERT_TRUE(std::holds_alternative<Apply>(applied));
  EXPECT_EQ(std::get<Apply>(applied).key, "offline");
  EXPECT_TRUE(std::holds_alternative<Continue>(handle_key(d, key(tui::Key::Esc))));  // pending
  // Each target gets a result, nullopt for success and a text for failure. With none pending q
  // closes the dialog, although c4 failed; an ID that no target has is passed over.
  for (int i = 1; i <= 10; ++i) set_result(d, "c" + std::to_string(i), i == 4 ? std::optional<std::string>("boom") : std::nullopt);
  set_result(d, "nobody", "ignored");
  EXPECT_TRUE(std::holds_alternative<Close>(handle_key(d, key(U'q'))));

  BatchDialog jobs = open("PAUSE JOBS", targets(1),
                          {BatchAction::make("toggle", "APPLY", "Toggle pause state for every target", Color::hex(0xEB9749))},
                          BatchStage::Review);
  EXPECT_TRUE(std::holds_alternative<Close>(handle_key(jobs, key(tui::Key::Esc))));  // one action: Esc closes
}

TEST(BatchDialogDraw, WidthsCountsAndOutcome) {
  BatchDialog d = power(1);
  // The width limit lies between this buffer and the next: 31 columns draw nothing, 32 draw the
  // dialog.
  Buffer narrow(Rect{0, 0, 31, 24});
  draw(narrow.area(), narrow, d);
  for (const std::string& row : rows_of(narrow)) EXPECT_EQ(row, "");
  Buffer fits(Rect{0, 0, 32, 24});
  draw(fits.area(), fits, d);
  const auto rows = rows_of(fits);
  const std::string all = joined(rows);
  EXPECT_NE(all.find("OPERATING ON  1 resource "), std::string::npos) << all;  // no plural s

  BatchDialog two = power(2);
  handle_key(two, key(tui::Key::Enter));
  handle_key(two, key(tui::Key::Enter));
  set_result(two, "c1", std::nullopt);
  set_result(two, "c2", "power supply refused");
  Buffer buf(Rect{0, 0, 90, 24});
  draw(buf.area(), buf, two);
  // The raw string opens with a line break, which is the first of five blank rows; with 14 rows of
  // dialog and five more blank ones that makes 24. A failure's text takes the place of the status
  // in its row and is repeated with the label under the counts.
  EXPECT_EQ(joined(rows_of(buf)), R"(




      ┌ COMPUTER POWER ────────────────────────────────────────────────────────────┐
      │                                                                            │
      │  Requests complete.                                                        │
      │  OPERATING ON  2 resources                                                 │
      │  ✓ box-1                           online                                  │
      │  × box-2                           power supply refused                    │
      │                                                                            │
      │  1 succeeded · 1 failed                                                    │
      │  box-2: power supply refused                                               │
      │                                                                            │
      │                                                                            │
      │  enter/q close                                                             │
      │                                                                            │
      └────────────────────────────────────────────────────────────────────────────┘





)");
}

// An action's description that does not fit ends at a whole word.
TEST(BatchDialogDraw, DescriptionsEndAtAWord) {
  struct Case {
    std::uint16_t w, h;
    const char* shown;
  };
  // The blank that ends each text is part of the search, so half a word after it would fail. On 60
  // columns configuration does not fit and goes as a whole, with an ellipsis in its place.
  for (const Case& c : {Case{60, 20, "[REBOOT]     Restart and apply pending… "},
                        Case{80, 24, "[REBOOT]     Restart and apply pending configuration "}}) {
    BatchDialog d = power(1);
    Buffer buf(Rect{0, 0, c.w, c.h});
    draw(buf.area(), buf, d);
    const std::string all = joined(rows_of(buf));
    EXPECT_NE(all.find(c.shown), std::string::npos) << c.w << "x" << c.h << "\n" << all;
  }
}

}  // namespace
}  // namespace kavro::view_parts::batch_dialog
