/*
 * Checks the text of a history row and the drawn look of a modal that pairs a revision list with a
 * content preview. The states come from history(), and draw() renders them into an off-screen
 * buffer whose lines carry style marks, so layout and colour are compared together. Rendering also
 * writes the clamped scroll values back into the modal, so those fields are read after drawing.
 */
#include "apps/explorer/ui/components/history_modal.hpp"

#include <gtest/gtest.h>

#include "platform/tui/buffer.hpp"

namespace kavro::apps::explorer::ui::components {
namespace {

namespace tui = platform::tui;
using apps::explorer::worker::tree::HistoryRevision;
using Lines = std::vector<std::string>;

// Chains the spans by feeding the x that set_string returns into the next call. The row has to fit
// in 60 cells, and the unstyled padding at its end is trimmed.
std::string styled(const tui::Line& line) {
  tui::Buffer buf({0, 0, 60, 1});
  std::uint16_t x = 0;
  for (const auto& span : line.spans) x = buf.set_string(x, 0, span.content, span.style).x;
  std::string row = tui::to_styled_lines(buf)[0];
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

TEST(ExplorerHistoryModal, RevisionRows) {
  struct Case {
    std::size_t number;
    HistoryRevision revision;
    std::string want;
  };
  // The number is right-aligned to three places but may grow, as 1000 shows. The time is what
  // follows the first T, up to a fraction or a second T: 10:20:30.123Z gives 10:20:30, while
  // 10:20:30Z keeps its Z. Without a T it is empty, which leaves two spaces.
  const Case cases[] = {
      {1, {"r1", "2024-05-01T10:20:30.123Z", 12}, "  1. {fg=cyan}2024-05-01{} {fg=yellow}10:20:30{} (12 bytes)"},
      {2, {"r2", "2024-05-01T10:20:30Z", 5}, "  2. {fg=cyan}2024-05-01{} {fg=yellow}10:20:30Z{} (5 bytes)"},
      {3, {"r3", "2024-05-01", 7}, "  3. {fg=cyan}2024-05-01{}  (7 bytes)"},
      {4, {"r4", "2024-05-01T10:20T9", 7}, "  4. {fg=cyan}2024-05-01{} {fg=yellow}10:20{} (7 bytes)"},
      {10, {"r10", "d", 0}, " 10. {fg=cyan}d{}  (0 bytes)"},
      {1000, {"r", "d", 1}, "1000. {fg=cyan}d{}  (1 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(styled(revision_line(c.number, c.revision)), c.want) << c.want;
}

apps::explorer::worker::HistoryState history(int revisions, std::string content) {
  apps::explorer::worker::HistoryState h;
  h.file_name = "notes.txt";
  h.path = "/v1/users/ann/notes.txt";
  // Dates stay well formed for up to nine revisions, as i = 9 would give 2026-12-010.
  for (int i = 0; i < revisions; ++i) {
    h.revisions.push_back({"r" + std::to_string(i), "2026-12-0" + std::to_string(i + 1) + "T08:00:00Z",
                           100 + i});
  }
  h.content = std::move(content);
  return h;
}

Lines draw(HistoryModal& modal, const apps::explorer::worker::HistoryState& h, tui::Rect area) {
  tui::Buffer buf(area);
  tui::Frame frame(buf, area);
  modal.render(h, frame, area);
  return tui::to_styled_lines(buf);
}

TEST(ExplorerHistoryModal, SplitsAndClampsThePreview) {
  HistoryModal modal;
  // Twelve rows less two borders leave ten for five lines, so nothing can scroll and the offset
  // falls back to 0.
  modal.preview_offset = 7;
  const Lines rows = draw(modal, history(2, "1\n2\n3\n4\n5"), {0, 0, 100, 12});
  EXPECT_EQ(modal.preview_rows, 10u);
  EXPECT_EQ(modal.preview_largest_offset, 0u);
  EXPECT_EQ(modal.preview_offset, 0u);
  // The list takes 40 columns, the preview box starts at column 40.
  tui::Buffer buf({0, 0, 100, 12});
  tui::Frame frame(buf, buf.area());
  modal.render(history(2, ""), frame, buf.area());
  EXPECT_EQ(buf.cell(39, 0)->symbol, "┐");
  EXPECT_EQ(buf.cell(40, 0)->symbol, "┌");
  EXPECT_EQ(buf.cell(99, 0)->symbol, "┐");
}

TEST(ExplorerHistoryModal, DrawsSmallListFocused) {
  HistoryModal modal;
  // Index 1 is the second row. The list has 22 cells inside its borders and the marker takes two,
  // so the time is cut to 08:0.
  modal.list.select(1);
  EXPECT_EQ(draw(modal, history(3, "alpha\nbeta\ngamma\ndelta"), {0, 0, 60, 5}),
            (Lines{
                "{fg=green}┌ History: notes.txt ──┐{fg=white}┌ Content Preview ─────────────────┐",
                "{fg=green}│{}    1. {fg=cyan}2026-12-01{} {fg=yellow}08:0{fg=green}│{fg=white}│{}alpha                             {fg=#6482aa}█",
                "{fg=green}│{bg=darkgray,+bold}»   2. {fg=cyan,bg=darkgray,+bold}2026-12-02{bg=darkgray,+bold} {fg=yellow,bg=darkgray,+bold}08:0{fg=green}│{fg=white}│{}beta                              {fg=#6482aa}█",
                "{fg=green}│{}    3. {fg=cyan}2026-12-03{} {fg=yellow}08:0{fg=green}│{fg=white}│{}gamma                             {fg=white}│",
                "{fg=green}└──────────────────────┘{fg=white}└──────────────────────────────────┘",
            }));
}

TEST(ExplorerHistoryModal, DrawsPreviewFocusedAndScrolled) {
  HistoryModal modal;
  modal.preview_focused = true;
  // Five lines in three rows allow offsets 0 to 2, so 1 is kept and puts the thumb mid-track.
  modal.preview_offset = 1;
  const Lines rows = draw(modal, history(0, "alpha\nbeta\ngamma\ndelta\nepsilon"), {0, 0, 40, 5});
  EXPECT_EQ(modal.preview_largest_offset, 2u);
  EXPECT_EQ(rows, (Lines{
                      "{fg=white}┌ History: note┐{fg=green}┌ Content Preview ─────┐",
                      "{fg=white}│{}              {fg=white}│{fg=green}│{}beta                  {fg=green}│",
                      "{fg=white}│{}              {fg=white}│{fg=green}│{}gamma                 {fg=#6482aa}█",
                      "{fg=white}│{}              {fg=white}│{fg=green}│{}delta                 {fg=green}│",
                      "{fg=white}└──────────────┘{fg=green}└──────────────────────┘",
                  }));
}

}  // namespace
}  // namespace kavro::apps::explorer::ui::components
