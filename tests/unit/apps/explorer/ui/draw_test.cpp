// The explorer's screen as drawn, at the two sizes the window is tried at.
#include "apps/explorer/ui/draw.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "apps/explorer/view_support.hpp"
#include "platform/tui/buffer.hpp"

namespace kavro::apps::explorer::ui {
namespace {

using namespace explorer::testing;
using platform::tui::Buffer;
using platform::tui::Frame;
using platform::tui::Rect;

// Gives each entry the same fixed start, so its duration is exactly ms. Without a status there is
// neither response nor stop time, which is how an unfinished request looks, and ms is not used.
apps::explorer::worker::api::RequestLogEntry logged(std::string method, std::string url, std::optional<std::uint16_t> status,
                                    int ms) {
  auto item = apps::explorer::worker::api::RequestLogItem::make(std::move(method), std::move(url), {});
  item.start = apps::explorer::worker::api::Clock::time_point(std::chrono::seconds(1'700'000'000));
  if (status) {
    item.response = apps::explorer::worker::api::ApiResponse{*status, {}, "{\n  \"ok\": true\n}"};
    item.stop = item.start + std::chrono::milliseconds(ms);
  }
  return std::make_shared<const apps::explorer::worker::api::RequestLogItem>(std::move(item));
}

// One populated screen for several tests: three finished requests, an opened tree and a notice.
// Timestamps are switched off so that the log rows hold no clock time and can be compared as fixed
// text.
Harness drawn_view() {
  Harness h = Harness::ready(true);
  auto& view = *h.view;
  view.log_pane.timestamps = services::config::TimestampMode::None;
  apps::explorer::worker::event::RequestLog log;
  log.items = {logged("GET", "http://127.0.0.1:9/v1/", 200, 12), logged("DELETE", "http://127.0.0.1:9/v1/x", 428, 3),
               logged("PATCH", "http://127.0.0.1:9/v1/y", 302, 1)};
  view.apply_event(std::move(log));
  // Paths run from the outermost folder inwards; the last one, notes, ends up as the selected row.
  view.tree_pane.reveal({"/v1/users", "/v1/users/ann", "/v1/users/ann/notes"});
  // The second line carries ANSI escapes. Drawing turns them into a cell style, so the styled rows
  // show {fg=red} and no escape bytes.
  view.snapshot.notice = std::make_shared<const apps::explorer::worker::ExplorerNotice>(
      apps::explorer::worker::ExplorerNotice::make("/v1/users/ann/notes", "line one\n\x1b[31mred line\x1b[0m"));
  return h;
}

// render() stores the pane rectangles in the snapshot, so the layout is copied out only after it;
// reading it earlier would give the one from the previous draw.
std::vector<std::string> draw_rows(ExplorerView& view, Rect area, apps::explorer::worker::ScreenLayout* layout = nullptr) {
  Buffer buf(area);
  Frame frame(buf, area);
  view.render(frame, area);
  if (layout) *layout = view.snapshot.layout;
  return platform::tui::to_lines(buf);
}

std::vector<std::string> draw_styled(ExplorerView& view, Rect area) {
  Buffer buf(area);
  Frame frame(buf, area);
  view.render(frame, area);
  return platform::tui::to_styled_lines(buf);
}

// The tree focused with the selected row, a document in the content pane
// (its ANSI red kept) and the log with its status and method colours.
TEST(ExplorerDraw, PanesAt80x24WithColours) {
  Harness h = drawn_view();
  apps::explorer::worker::ScreenLayout layout;
  (void)draw_rows(*h.view, Rect{0, 0, 80, 24}, &layout);
  // The log has 10 of 24 rows here and 28 of 70 in the wide test, both about 40 percent. Its
  // viewport is 10 - 2 border rows = 8.
  EXPECT_EQ(layout.tree, (Rect{0, 0, 50, 14}));
  EXPECT_EQ(layout.log, (Rect{0, 14, 80, 10}));
  EXPECT_EQ(h.view->log_pane.viewport, 8u);
  const auto rows = draw_styled(*h.view, Rect{0, 0, 80, 24});
  // A marker holds until the next one, and {} returns to the default style. The focused tree has
  // the #6482aa border, the other panes dark gray ones. On the selected row one style covers the
  // whole line, so its [rw-] loses the gray of its neighbours. Where everything fits, the
  // scrollbar thumb fills the right border.
  const std::vector<std::string> want = {
      "{fg=#6482aa}┌[1] {fg=cyan}ann @ http://127.0.0.1:9{fg=#6482aa}────────────────────┐{fg=darkgray}┌[3] Path: /v1/users/ann/note┐",
      "{fg=#6482aa}│{} ▿ {fg=darkgray}[rw-]{} {fg=blue}users/{}                                 {fg=#6482aa}█{fg=darkgray}│{}line one                    {fg=#6482aa}█",
      "{fg=#6482aa}│{}   ▿ {fg=darkgray}[rw-]{} {fg=blue}ann/{}                                 {fg=#6482aa}█{fg=darkgray}│{fg=red}red line{}                    {fg=#6482aa}█",
      "{fg=#6482aa}│{fg=white,bg=#3c5a78,+bold}    [rw-] notes                                 {fg=#6482aa}█{fg=darkgray}│{}                            {fg=#6482aa}█",
      "{fg=#6482aa}│{}       {fg=darkgray}[rw-]{} report_7                           {fg=#6482aa}█{fg=darkgray}│{}                            {fg=#6482aa}█",
      "{fg=#6482aa}│{}   {fg=darkgray}[rw-]{} readme                                 {fg=#6482aa}█{fg=darkgray}│{}                            {fg=#6482aa}█",
      "{fg=#6482aa}│{}                                                {fg=#6482aa}█{fg=darkgray}│{}                            {fg=#6482aa}█",
      "{fg=#6482aa}│{}                                                {fg=#6482aa}█{fg=darkgray}│{}                            {fg=#6482aa}█",
      "{fg=#6482aa}│{}                                                {fg=#6482aa}█{fg=darkgray}│{}                            {fg=#6482aa}█",
      "{fg=#6482aa}│{}                                                {fg=#6482aa}█{fg=darkgray}│{}                            {fg=#6482aa}█",
      "{fg=#6482aa}│{}                                                {fg=#6482aa}█{fg=darkgray}│{}                            {fg=#6482aa}█",
      "{fg=#6482aa}│{}                                                {fg=#6482aa}█{fg=darkgray}│{}                            {fg=#6482aa}█",
      "{fg=#6482aa}│{}                                                {fg=#6482aa}█{fg=darkgray}│{}                            {fg=#6482aa}█",
      "{fg=#6482aa}└────────────────────────────────────────────────┘{fg=darkgray}└────────────────────────────┘",
      "{fg=darkgray}┌[2] Log───────────────────────────────────────────────────────────────────────┐",
      "{fg=darkgray}│{fg=green}200{fg=yellow}    12ms {fg=green}GET    {} http://127.0.0.1:9/v1/                                    {fg=#6482aa}█",
      "{fg=darkgray}│{fg=red}428{fg=yellow}     3ms {fg=red}DELETE {} http://127.0.0.1:9/v1/x                                   {fg=#6482aa}█",
      "{fg=darkgray}│{fg=blue}302{fg=yellow}     1ms {fg=darkgray}PATCH  {} http://127.0.0.1:9/v1/y                                   {fg=#6482aa}█",
      "{fg=darkgray}│{}                                                                              {fg=#6482aa}█",
      "{fg=darkgray}│{}                                                                              {fg=#6482aa}█",
      "{fg=darkgray}│{}                                                                              {fg=#6482aa}█",
      "{fg=darkgray}│{}                                                                              {fg=#6482aa}█",
      "{fg=darkgray}│{}                                                                              {fg=#6482aa}█",
      "{fg=darkgray}└──────────────────────────────────────────────────────────────────────────────┘",
  };
  // Stops the test on a wrong count, because the loop indexes rows by the size of want and would
  // read past the end of a shorter result.
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rows[i], want[i]) << "row " << i;
}

TEST(ExplorerDraw, WideScreenAndOverlays) {
  Harness h = drawn_view();
  auto& view = *h.view;
  apps::explorer::worker::ScreenLayout layout;
  auto rows = draw_rows(view, Rect{0, 0, 240, 70}, &layout);
  EXPECT_EQ(layout.tree, (Rect{0, 0, 50, 42}));
  EXPECT_EQ(layout.main, (Rect{50, 0, 190, 42}));
  EXPECT_EQ(layout.log, (Rect{0, 42, 240, 28}));
  EXPECT_EQ(layout.popup, Rect{});

  view.snapshot.mode = ExplorerMode::RequestDetails;
  view.log_pane.selected = 1;
  rows = draw_rows(view, Rect{0, 0, 240, 70}, &layout);
  // Margins of 10 columns and 5 rows on each side: 240 - 20 = 220 and 70 - 10 = 60. The title is
  // therefore on row 5 and the popup ends with row 64.
  EXPECT_EQ(layout.popup, (Rect{10, 5, 220, 60}));
  EXPECT_NE(rows[5].find("Request details"), std::string::npos) << rows[5];
  std::string popup_text;
  for (std::size_t i = 5; i < 65; ++i) popup_text += rows[i] + "\n";
  EXPECT_NE(popup_text.find("http://127.0.0.1:9/v1/x"), std::string::npos);
  EXPECT_NE(popup_text.find("428"), std::string::npos);
  // The backdrop is dimmed: the panes lose their own colours.
  const auto styled = draw_styled(view, Rect{0, 0, 240, 70});
  EXPECT_EQ(styled[0].find("{fg=#6482aa}"), std::string::npos) << styled[0];

  // A window too small for a popup dims and draws nothing of it.
  view.snapshot.mode = ExplorerMode::Help;
  rows = draw_rows(view, Rect{0, 0, 19, 30}, &layout);
  // The rectangle of the earlier popup must be cleared, or the layout would still hold {10, 5,
  // 220, 60}.
  EXPECT_EQ(layout.popup, Rect{});

  // Tall and narrow: the tree goes above the content, at most 15 rows.
  view.snapshot.mode = ExplorerMode::Tree;
  view.snapshot.log_visible = false;
  (void)draw_rows(view, Rect{0, 0, 60, 40}, &layout);
  EXPECT_EQ(layout.tree, (Rect{0, 0, 60, 15}));
  (void)draw_rows(view, Rect{0, 0, 100, 40}, &layout);
  EXPECT_EQ(layout.tree, (Rect{0, 0, 50, 40}));
  // The tree hidden without a notice: the log fills the window.
  view.snapshot.tree_visible = false;
  view.snapshot.notice.reset();
  (void)draw_rows(view, Rect{0, 0, 100, 40}, &layout);
  // log_visible is still false from the step above: with no tree and no notice the log is laid out
  // anyway, instead of leaving the window empty.
  EXPECT_EQ(layout.log, (Rect{0, 0, 100, 40}));
}

TEST(ExplorerDraw, SpinnerAndLoadingScreen) {
  EXPECT_EQ(spinner_frame(1000), "⠇");
  EXPECT_EQ(spinner_frame(0), "⠋");
  // A negative time gives the first frame, the same as 0, instead of an index before the start.
  EXPECT_EQ(spinner_frame(-5), "⠋");
  // A harness that has not been made ready shows the loading screen; row 4 is the middle one of 9.
  Harness h;
  const auto rows = draw_rows(*h.view, Rect{0, 0, 40, 9});
  EXPECT_NE(rows[4].find("Loading..."), std::string::npos);
}

}  // namespace
}  // namespace kavro::apps::explorer::ui

namespace kavro::apps::explorer::ui {
namespace {

using namespace explorer::testing;

// A request that failed shows "ERR" and its reason, one still running shows
// as pending: neither passes for a "200" with a duration that keeps growing.
TEST(ExplorerDraw, FailedAndPendingRequestsInTheLog) {
  Harness h = Harness::ready(true);
  auto& view = *h.view;
  view.log_pane.timestamps = services::config::TimestampMode::None;
  auto failed = apps::explorer::worker::api::RequestLogItem::make("GET", "http://127.0.0.1:9/v1/a", {});
  // A stop time without a response: the 7 ms show that the duration does not depend on a status.
  failed.stop = failed.start + std::chrono::milliseconds(7);
  failed.error = "Network error: connection refused";
  // Neither stop, response nor error is set, which is what makes this entry pending.
  auto running = apps::explorer::worker::api::RequestLogItem::make("POST", "http://127.0.0.1:9/v1/b", {});
  apps::explorer::worker::event::RequestLog log;
  log.items = {std::make_shared<const apps::explorer::worker::api::RequestLogItem>(failed),
               std::make_shared<const apps::explorer::worker::api::RequestLogItem>(running)};
  view.apply_event(std::move(log));
  // With the tree hidden and no notice set, the log takes the whole 80x6 window, so rows 1 and 2
  // are its two entries.
  view.snapshot.tree_visible = false;
  const Rect area{0, 0, 80, 6};
  Buffer buf(area);
  Frame frame(buf, area);
  view.render(frame, area);
  const auto rows = platform::tui::to_lines(buf);
  EXPECT_EQ(rows[1], "│ERR     7ms GET     http://127.0.0.1:9/v1/a Network error: connection refused █");
  // The word pending fills the duration column, so the expected row does not depend on how long
  // the test runs.
  EXPECT_EQ(rows[2], "│... pending POST    http://127.0.0.1:9/v1/b                                   █");

  // The details of the failure say so; an entry's lines are built once.
  view.log_pane.selected = 0;
  const auto* details = view.log_pane.selected_details(apps::explorer::worker::api::Clock::now());
  ASSERT_NE(details, nullptr);
  std::string status;
  for (const auto& span : (*details)[1].spans) status += span.content;
  EXPECT_EQ(status, "Status:    ERR Network error: connection refused");
  // The address is kept to compare with a second call that passes a later time: equal means the
  // same lines were returned, not an equal copy. The entry has ended, so a later time changes
  // nothing in it.
  const auto* first = details->data();
  EXPECT_EQ(view.log_pane.selected_details(apps::explorer::worker::api::Clock::now())->data(), first);
}

}  // namespace
}  // namespace kavro::apps::explorer::ui

namespace kavro::apps::explorer::ui {
namespace {

using namespace explorer::testing;

// An error page is wrapped to the pane, so its end is not cut at the border;
// a document keeps its own lines.
TEST(ExplorerDraw, ErrorPagesWrapToThePane) {
  Harness h = Harness::ready();
  auto& view = *h.view;
  view.snapshot.tree_visible = false;
  view.snapshot.notice = std::make_shared<const apps::explorer::worker::ExplorerNotice>(apps::explorer::worker::ExplorerNotice::error(
      "Failed to fetch history: HTTP error: 404 Not Found while reading /v1/users/ann/notes at the end"));
  const Rect area{0, 0, 30, 8};
  Buffer buf(area);
  Frame frame(buf, area);
  view.render(frame, area);
  const auto rows = platform::tui::to_lines(buf);
  // 30 columns minus 2 borders leave 28. "Failed to fetch history:" is 24 wide and " HTTP" would
  // make it 29, so the break comes before that word.
  const std::vector<std::string> want = {
      "┌[3] Path: Error─────────────┐",
      "│Failed to fetch history:    █",
      "│HTTP error: 404 Not Found   █",
      "│while reading               █",
      "│/v1/users/ann/notes at the  █",
      "│end                         █",
      "│                            █",
      "└────────────────────────────┘",
  };
  EXPECT_EQ(rows, want);

  view.snapshot.notice = std::make_shared<const apps::explorer::worker::ExplorerNotice>(
      apps::explorer::worker::ExplorerNotice::make("/v1/readme", "a document line that is longer than the pane"));
  Buffer doc(area);
  Frame doc_frame(doc, area);
  view.render(doc_frame, area);
  // Cut after 28 columns, in the middle of "longer"; the blank row below shows that the rest is
  // not carried over.
  EXPECT_EQ(platform::tui::to_lines(doc)[1], "│a document line that is long█");
  EXPECT_EQ(platform::tui::to_lines(doc)[2], "│                            █");
}

// A question is shown whole or not at all: where the confirmation would be cut (its
// path, its buttons) the window says so, and only Esc reaches the dialog.
TEST(ExplorerDraw, ConfirmationWholeOrWindowTooSmall) {
  struct Case {
    std::uint16_t width, height;
    bool whole;
  };
  // In the third case the height is ample, but the 32-character path alone is wider than the 30
  // columns.
  const Case cases[] = {{40, 8, false}, {50, 8, false}, {30, 40, false}, {60, 20, true}, {80, 24, true}};
  const std::string path = "/v1/users/demo/vis/plots/revenue";
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
    Harness h = drawn_view();
    h.view->apply_event(apps::explorer::worker::event::ConfirmationRequired{
        fmt::format("Delete the folder {} and everything in it?", path), true});
    std::string screen;
    // The draw must come before the keys: whether the dialog accepts an answer follows from the
    // size it was last drawn at. Rows are joined with newlines, so a path broken over two rows
    // would not be found.
    for (const std::string& row : draw_rows(*h.view, Rect{0, 0, c.width, c.height})) screen += row + "\n";
    EXPECT_EQ(screen.find("Window too small") == std::string::npos, c.whole) << screen;
    EXPECT_EQ(screen.find(path) != std::string::npos, c.whole) << screen;
    EXPECT_EQ(screen.find("Esc: Cancel") != std::string::npos, c.whole) << screen;
    EXPECT_EQ(screen.find("Delete the folder") != std::string::npos, c.whole) << screen;
    // Tab moves to "Confirm", Enter answers: only a dialog seen whole does.
    h.keys({"<Tab>", "<Enter>"});
    EXPECT_EQ(op_names(h.sent()), c.whole ? "Confirm" : "");
    if (c.whole) continue;
    // Tab and Enter were swallowed: the question is still open, and it takes Esc to send the
    // cancel and return to the tree.
    EXPECT_EQ(h.view->snapshot.mode, ExplorerMode::Confirm);
    h.keys({"<Esc>"});
    EXPECT_EQ(op_names(h.sent()), "CancelConfirm");
    EXPECT_EQ(h.view->snapshot.mode, ExplorerMode::Tree);
  }
}

// The explorer's other dialogs that send something (a revision restored, a profile
// chosen) keep the same rule where the window leaves them no room at all.
TEST(ExplorerDraw, DialogsWithoutRoomTakeOnlyEsc) {
  Harness h = drawn_view();
  auto& snap = h.view->snapshot;
  // The state is put in directly with two revisions, so that j has a second row to move to once
  // the dialog takes keys.
  snap.history = apps::explorer::worker::HistoryState{"f", "/v1/f", {{"r1", "t", 1}, {"r2", "t", 2}}, "text"};
  snap.mode = ExplorerMode::History;
  h.view->history_modal.list.selected = 0;
  std::string screen;
  for (const std::string& row : draw_rows(*h.view, Rect{0, 0, 19, 30})) screen += row + "\n";
  EXPECT_NE(screen.find("Window too"), std::string::npos) << screen;
  h.keys({"j", "<Enter>", " "});
  EXPECT_EQ(op_names(h.sent()), "");
  EXPECT_EQ(h.view->history_modal.list.selected, 0u);
  (void)draw_rows(*h.view, Rect{0, 0, 80, 24});
  h.keys({"j"});
  EXPECT_EQ(op_names(h.sent()), "SelectRevision");
}

}  // namespace
}  // namespace kavro::apps::explorer::ui
