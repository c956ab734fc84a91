/*
 * Draws the log viewer into an off-screen buffer, with the target that log_target makes from a
 * computer row, and compares the text of the rows. One test fixes the header lines, the first body
 * line and the sizes at which nothing appears; the other fixes the message that stands in for
 * missing text.
 */
#include "apps/computers/log_target.hpp"

#include <gtest/gtest.h>

#include "platform/tui/terminal.hpp"
#include "support/screen.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::computers {
namespace {

namespace tui = platform::tui;

// Each call draws into a fresh buffer of w by h cells, so a viewer drawn again at another size
// shows nothing left over from the last one.
std::vector<std::string> drawn(view_parts::LogViewer& viewer, std::uint16_t w, std::uint16_t h) {
  tui::Buffer buf(tui::Rect{0, 0, w, h});
  tui::Frame frame(buf, buf.area());
  viewer.render(frame, buf.area());
  return test::rows_of(buf);
}

TEST(ComputerLog, NamesTheMachineItsTypeStatusAndLogPath) {
  ComputerRow row;
  row.owner = "lab";
  row.id = "node1";
  row.computer_type = "ephemeral";
  row.status = "online";
  row.updated = "2026-01-02";
  view_parts::LogViewer viewer;
  viewer.target = log_target(row);
  viewer.set_text("boot ok\nready\n");
  EXPECT_EQ(viewer.status_text(), "Viewing logs for @lab/node1");
  auto rows = drawn(viewer, 56, 18);  // the smallest area it draws in: 48 by 14
  EXPECT_NE(rows[2].find(" COMPUTER LOG @lab/node1  ● LOADED "), std::string::npos) << test::joined(rows);
  // At 56 columns the border cuts the last letter off the status; at 80 the same row holds
  // `online` whole.
  EXPECT_NE(rows[3].find(" MACHINE @lab/node1   TYPE EPHM   STATUS onlin│"), std::string::npos) << rows[3];
  rows = drawn(viewer, 80, 24);
  EXPECT_NE(rows[3].find(" MACHINE @lab/node1   TYPE EPHM   STATUS online"), std::string::npos) << rows[3];
  EXPECT_NE(rows[4].find(" ENDPOINT /v1/users/lab/code/computers/node1/log"), std::string::npos) << rows[4];
  EXPECT_NE(rows[5].find(" UPDATED 2026-01-02   FETCHED "), std::string::npos) << rows[5];
  EXPECT_NE(rows[7].find("boot ok"), std::string::npos) << test::joined(rows);
  // One column short of 56 already leaves the whole area blank, just as a far smaller area does.
  EXPECT_EQ(test::joined(drawn(viewer, 40, 10)), test::joined(std::vector<std::string>(10, ""))) << "too small";
  EXPECT_EQ(test::joined(drawn(viewer, 55, 18)), test::joined(std::vector<std::string>(18, "")));
}

// Before any text, the body names what is awaited: the machine's log.
TEST(ComputerLog, SaysTheMachineLogIsLoadingOrEmpty) {
  ComputerRow row;
  row.owner = "lab";
  row.id = "node1";
  struct Case {
    bool loading;
    const char* message;
  };
  for (const Case& c : {Case{true, "Loading machine log…"}, Case{false, "The machine log is empty"}}) {
    view_parts::LogViewer viewer;
    viewer.target = log_target(row);
    viewer.loading = c.loading;
    // An empty text is handed over only in the case that is not loading.
    if (!c.loading) viewer.set_text("");
    const std::string all = test::joined(drawn(viewer, 80, 24));
    EXPECT_NE(all.find(c.message), std::string::npos) << all;
  }
}

}  // namespace
}  // namespace kavro::apps::computers
