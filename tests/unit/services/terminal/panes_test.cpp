/*
 * Covers the terminal panes from key press to drawn screen. Keys and pastes become bytes on a
 * session's input channel; events from the remote side arrive on another channel, and pump_session
 * feeds them to the emulator under a tick budget; draw_pane then paints the selected session. Most
 * session tests use wired(), which keeps the far ends of both channels, so a test can play the
 * remote side and read what was sent. The rest covers closing panes, numbering them and the
 * emulator's modes.
 */
#include "services/terminal/panes.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/channel.hpp"
#include "support/screen.hpp"
#include "support/keys.hpp"

namespace kavro::services::terminal {
namespace {

namespace tui = platform::tui;
namespace rt = platform::runtime;
using compute::TerminalEvent;
using compute::TerminalInput;

using kavro::test::key;
// The flag is the application cursor mode, which changes the arrows, Home and End. An empty
// optional means the key sends nothing at all.
TEST(KeyToBytes, Table) {
  using namespace tui::key_mod;
  struct Case {
    const char* what;
    tui::KeyEvent key;
    bool app;
    std::optional<std::string> bytes;
  };
  // Ctrl keeps the low five bits of a character: a is 0x61 and gives 0x01, backslash is 0x5c and
  // gives 0x1c. Alt puts an escape in front, except for Enter. For special keys the modifier is a
  // number, 1 plus 1 for Shift or 4 for Ctrl, so Shift-Up carries 2 and Ctrl-Left 5, and that form
  // ignores the application mode. Ctrl-Space needs a sized string, because a literal would end at
  // its zero byte.
  const std::vector<Case> cases = {
      {"plain letter", key(U'a'), false, "a"},
      {"non-ASCII letter", key(U'é'), false, "\xc3\xa9"},
      {"Ctrl-a", key(U'a', CONTROL), false, "\x01"},
      {"Ctrl-Shift-A", key(U'A', CONTROL | SHIFT), false, "\x01"},
      {"Alt-a", key(U'a', ALT), false, "\x1b" "a"},
      {"Alt-Ctrl-a", key(U'a', ALT | CONTROL), false, "\x1b\x01"},
      {"Ctrl-1 has no byte", key(U'1', CONTROL), false, std::nullopt},
      {"Ctrl-Space", key(U' ', CONTROL), false, std::string(1, '\0')},
      {"Ctrl-backslash", key(U'\\', CONTROL), false, "\x1c"},
      {"Ctrl-4", key(U'4', CONTROL), false, "\x1c"},
      {"Ctrl-?", key(U'?', CONTROL), false, "\x7f"},
      {"Backspace", key(tui::KeyCode::of(tui::Key::Backspace)), false, "\x7f"},
      {"Alt-Backspace", key(tui::KeyCode::of(tui::Key::Backspace), ALT), false, "\x1b\x7f"},
      {"Enter ignores Alt", key(tui::KeyCode::of(tui::Key::Enter), ALT), false, "\r"},
      {"Tab", key(tui::KeyCode::of(tui::Key::Tab)), false, "\t"},
      {"BackTab", key(tui::KeyCode::of(tui::Key::BackTab)), false, "\x1b[Z"},
      {"Esc", key(tui::KeyCode::of(tui::Key::Esc)), false, "\x1b"},
      {"Up normal", key(tui::KeyCode::of(tui::Key::Up)), false, "\x1b[A"},
      {"Up application", key(tui::KeyCode::of(tui::Key::Up)), true, "\x1bOA"},
      {"Shift-Up in either mode", key(tui::KeyCode::of(tui::Key::Up), SHIFT), true, "\x1b[1;2A"},
      {"Ctrl-Left", key(tui::KeyCode::of(tui::Key::Left), CONTROL), false, "\x1b[1;5D"},
      {"Home", key(tui::KeyCode::of(tui::Key::Home)), false, "\x1b[H"},
      {"End application", key(tui::KeyCode::of(tui::Key::End)), true, "\x1bOF"},
      {"F1", key(tui::KeyCode::function(1)), false, "\x1bOP"},
      {"Shift-F4", key(tui::KeyCode::function(4), SHIFT), false, "\x1b[1;2S"},
      {"F5", key(tui::KeyCode::function(5)), false, "\x1b[15~"},
      {"Ctrl-F5", key(tui::KeyCode::function(5), CONTROL), false, "\x1b[15;5~"},
      {"F12", key(tui::KeyCode::function(12)), false, "\x1b[24~"},
      {"F13 has no byte", key(tui::KeyCode::function(13)), false, std::nullopt},
      {"Delete", key(tui::KeyCode::of(tui::Key::Delete)), false, "\x1b[3~"},
      {"Shift-PageUp", key(tui::KeyCode::of(tui::Key::PageUp), SHIFT), false, "\x1b[5;2~"},
      {"CapsLock has no byte", key(tui::KeyCode::of(tui::Key::CapsLock)), false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(key_to_bytes(c.key, c.app), c.bytes) << c.what;
}

// Keys typed into a pane whose shell has gone stay in the pane: only W and the ways back
// to the list leave it, so no text meant for the shell drives the list.
TEST(PaneKeyAction, AnEndedPaneSwallowsAllButItsWayOut) {
  using namespace tui::key_mod;
  // Shortens the rows for keys that have no character.
  const auto special = [](tui::Key k, tui::KeyModifiers mods = NONE) { return key(tui::KeyCode::of(k), mods); };
  // Each key has two answers, one while the shell runs and one after it has ended.
  struct Case {
    const char* what;
    tui::KeyEvent key;
    PaneKey live;
    PaneKey ended;
  };
  // While the shell runs, keys go to it except for the release and scroll keys. Ctrl-4 sits beside
  // Ctrl-backslash because both stand for the byte 0x1c. W closes an ended pane whether or not
  // Shift is reported with it, but Ctrl or Alt turns it into another key. Esc releases an ended
  // pane, yet belongs to the program in a live one.
  const std::vector<Case> cases = {
      {"a letter", key(U'a'), PaneKey::Send, PaneKey::Swallow},
      {"R (the power dialog on the list)", key(U'R', SHIFT), PaneKey::Send, PaneKey::Swallow},
      {"Enter", special(tui::Key::Enter), PaneKey::Send, PaneKey::Swallow},
      {"q", key(U'q'), PaneKey::Send, PaneKey::Swallow},
      {"colon", key(U':'), PaneKey::Send, PaneKey::Swallow},
      {"Ctrl-C", key(U'c', CONTROL), PaneKey::Send, PaneKey::Swallow},
      {"Up", special(tui::Key::Up), PaneKey::Send, PaneKey::Swallow},
      {"lower-case w", key(U'w'), PaneKey::Send, PaneKey::Swallow},
      {"W", key(U'W'), PaneKey::Send, PaneKey::Close},
      {"Shift-W", key(U'W', SHIFT), PaneKey::Send, PaneKey::Close},
      {"Ctrl-W", key(U'w', CONTROL), PaneKey::Send, PaneKey::Swallow},
      {"Alt-W", key(U'W', ALT | SHIFT), PaneKey::Send, PaneKey::Swallow},
      {"Esc", special(tui::Key::Esc), PaneKey::Send, PaneKey::Release},
      {"Alt-Esc", special(tui::Key::Esc, ALT), PaneKey::Send, PaneKey::Swallow},
      {"Ctrl-backslash", key(U'\\', CONTROL), PaneKey::Release, PaneKey::Release},
      {"Ctrl-4", key(U'4', CONTROL), PaneKey::Release, PaneKey::Release},
      {"Shift-PageUp", special(tui::Key::PageUp, SHIFT), PaneKey::ScrollUp, PaneKey::ScrollUp},
      {"Shift-PageDown", special(tui::Key::PageDown, SHIFT), PaneKey::ScrollDown, PaneKey::ScrollDown},
      {"PageUp", special(tui::Key::PageUp), PaneKey::Send, PaneKey::Swallow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pane_key_action(c.key, false), c.live) << c.what << " (live)";
    EXPECT_EQ(pane_key_action(c.key, true), c.ended) << c.what << " (ended)";
  }
}

// Lines are joined with a full stop unless the first already ends in a mark such as a stop or
// question mark. Blank lines and outer spaces go, escape sequences vanish without leaving a gap,
// and a tab becomes a space, so the last text case reads "ab c".
TEST(EndLine, LinesReadAsSentences) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Shell closed", "Shell closed"},
      {"computer not found\nThe computer was not found, or you do not have access to it.",
       "computer not found. The computer was not found, or you do not have access to it."},
      {"It stopped.\nConnect again.", "It stopped. Connect again."},
      {"Is it up?\r\nStart it", "Is it up? Start it"},
      {"\n\n  lost  \n\n", "lost"},
      {"a\x1b[2Jb\x1b]0;t\x07\tc", "ab c"},
      {"", ""},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(end_line(text), line) << text;
}

// The markers tell the remote program that the text was pasted, not typed. They are sent only if
// it asked for them, since otherwise they would arrive as stray input.
TEST(PasteBytes, WrappedOnlyInBracketedMode) {
  EXPECT_EQ(paste_bytes("ls\n", false), "ls\n");
  EXPECT_EQ(paste_bytes("ls\n", true), "\x1b[200~ls\n\x1b[201~");
}

TEST(SendInput, EmptyAndClosedSendNothing) {
  auto [tx, rx] = rt::unbounded_channel<TerminalInput>();
  // An empty string must not put an empty message in the queue.
  send_input(tx, "");
  EXPECT_EQ(rx.queued(), 0u);
  send_input(tx, "x");
  ASSERT_EQ(rx.queued(), 1u);
  rx.close();
  send_input(tx, "y");  // dropped without a fault
}

// A session wired to channels the test holds.
struct Wired {
  // The session sits beside the two channel ends it does not own: input receives what the session
  // sends, and events plays the remote side. Dropping either would close that channel.
  TerminalSession session;
  rt::UnboundedReceiver<TerminalInput> input;
  rt::UnboundedSender<TerminalEvent> events;
};

// The default of 4 rows by 20 columns matters to the scroll tests, where one page is 4 lines. The
// session is given its channel ends and an output window before it is moved into the result.
Wired wired(std::string computer = "box", std::uint64_t instance = 1, std::uint16_t rows = 4, std::uint16_t cols = 20) {
  TerminalSession session("ada", std::move(computer), instance, rows, cols);
  auto [in_tx, in_rx] = rt::unbounded_channel<TerminalInput>();
  auto [ev_tx, ev_rx] = rt::unbounded_channel<TerminalEvent>();
  session.input = std::move(in_tx);
  session.events = std::move(ev_rx);
  session.window = std::make_shared<compute::OutputWindow>();
  return Wired{std::move(session), std::move(in_rx), std::move(ev_tx)};
}

// Ten seconds is far more than a test needs, so the item count is what runs out.
common::responsiveness::TickBudget budget(std::uint64_t items) {
  return common::responsiveness::TickBudget::make(items, std::chrono::seconds(10));
}

TEST(PumpSession, OutputIsChunkedAndItsCreditReleasedOnReceipt) {
  auto w = wired();
  // Charged by hand, as no real sender is attached. The credit is back to zero after the first
  // pump although just 4,096 bytes have been fed: it is released when the event is taken, not when
  // its text is drawn.
  w.session.window->charge(10'000);
  w.events.send(TerminalEvent{TerminalEvent::Output{std::string(10'000, 'x')}});
  auto b = budget(2);  // one item to take the event, one chunk
  pump_session(w.session, b);
  EXPECT_EQ(w.session.window->outstanding(), 0u);
  EXPECT_EQ(w.session.fed, 4'096u);
  b = budget(1);
  pump_session(w.session, b);
  EXPECT_EQ(w.session.fed, 8'192u);
  b = budget(1);
  pump_session(w.session, b);
  EXPECT_TRUE(w.session.pending.empty()) << "the last chunk of 1,808 bytes";
  // The 10,000 bytes went in as 4,096, 4,096 and 1,808. Once nothing is pending the count starts
  // again from zero.
  EXPECT_EQ(w.session.fed, 0u);
}

// A remote program that asks where the cursor is stalls until it hears back.
TEST(PumpSession, TheTerminalsAnswersGoBackToTheSession) {
  auto w = wired();
  w.events.send(TerminalEvent{TerminalEvent::Connected{}});
  // After "ab" the cursor is in column 3 of row 1, so the position query is answered with 1;3. The
  // second sequence is a string the emulator skips without replying.
  w.events.send(TerminalEvent{TerminalEvent::Output{"ab\x1b[6n\x1b_ignored\x1b\\"}});
  auto b = budget(8);
  pump_session(w.session, b);
  auto got = w.input.try_receive();
  ASSERT_TRUE(got.has_value());
  // get_if returns null if the message is of another kind, which the next check turns into a clean
  // failure.
  const auto* data = std::get_if<TerminalInput::Data>(&got->value);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->bytes, "\x1b[1;3R");
  EXPECT_FALSE(w.input.try_receive().has_value()) << "output without a query sends nothing";
}

// The drain rule every budgeted drain keeps: a slice spent before the pane's turn (a
// hosted window's, often) still takes one step, so output keeps moving under load.
TEST(PumpSession, ASpentSliceStillTakesOneStep) {
  struct Case {
    const char* what;
    std::uint64_t items;
    std::size_t fed;
    bool wakes;
  };
  const Case cases[] = {
      {"one step: the output event, nothing fed yet", 4, 0, true},
      {"no items: nothing at all", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = wired();
    w.events.send(TerminalEvent{TerminalEvent::Output{std::string(10'000, 'x')}});
    // A negative duration makes a budget whose time is already used up, while its item count is
    // still whole.
    auto b = common::responsiveness::TickBudget::make(c.items, -std::chrono::seconds(1));
    pump_session(w.session, b);
    // With items left the one step takes the event off the queue but feeds none of it. With no
    // items the event stays where it was.
    EXPECT_EQ(w.session.events.queued(), c.items > 0 ? 0u : 1u);
    EXPECT_EQ(w.session.fed, c.fed);
    EXPECT_EQ(w.session.wake.try_take(), c.wakes);
    // In the first case the text is already pending, so this step feeds a chunk. In the second the
    // step goes to taking the event, and fed stays at zero.
    auto next = common::responsiveness::TickBudget::make(1, -std::chrono::seconds(1));
    pump_session(w.session, next);
    EXPECT_EQ(w.session.fed, c.items > 0 ? kChunk : 0u) << "the next spent slice feeds one chunk";
  }
}

TEST(PumpSession, ZeroBudgetTakesNothing) {
  auto w = wired();
  w.events.send(TerminalEvent{TerminalEvent::Connected{}});
  auto b = budget(0);
  // Returns false because nothing in the session changed, even though work remains.
  EXPECT_FALSE(pump_session(w.session, b));
  EXPECT_EQ(w.session.events.queued(), 1u);
  EXPECT_TRUE(w.session.wake.try_take()) << "work left wakes the shell";
}

TEST(PumpSession, EventsMoveTheStateAndEndedSessionsAreNotReadAgain) {
  auto w = wired();
  w.events.send(TerminalEvent{TerminalEvent::Waiting{}});
  w.events.send(TerminalEvent{TerminalEvent::Connected{}});
  w.events.send(TerminalEvent{TerminalEvent::Exited{}});
  // Sent after the exit, so it must stay in the queue and not overwrite the end text.
  w.events.send(TerminalEvent{TerminalEvent::Failed{"late"}});
  auto b = budget(64);
  EXPECT_TRUE(pump_session(w.session, b));
  // The flag stays set after Connected has arrived.
  EXPECT_TRUE(w.session.waiting);
  ASSERT_TRUE(std::holds_alternative<Ended>(w.session.state));
  EXPECT_EQ(std::get<Ended>(w.session.state).text, "Shell closed");
  EXPECT_EQ(w.session.events.queued(), 1u);
}

// How a shell ended is told in its pane: `exit 3` is not a clean close.
TEST(PumpSession, AnExitTellsItsStatus) {
  struct Case {
    compute::SessionOutcome outcome;
    const char* text;
  };
  // The first value is a signal name, if there was one, and the second the exit status. A signal
  // wins over a status of 0, and its name is not shown. A plain zero status adds nothing to the
  // text.
  const Case cases[] = {{{std::nullopt, 0}, "Shell closed"},
                        {{std::nullopt, 3}, "Shell closed (status 3)"},
                        {{std::string("SIGKILL"), 0}, "Shell closed by a signal"}};
  for (const Case& c : cases) {
    auto w = wired();
    w.events.send(TerminalEvent{TerminalEvent::Exited{c.outcome}});
    auto b = budget(64);
    EXPECT_TRUE(pump_session(w.session, b));
    ASSERT_TRUE(std::holds_alternative<Ended>(w.session.state));
    EXPECT_EQ(std::get<Ended>(w.session.state).text, c.text);
  }
}

TEST(PumpSession, NewOutputReturnsAScrolledPaneToTheLiveScreen) {
  auto w = wired();
  // Ten lines on a 4-row screen push enough into the scrollback for one page up to move the full 4
  // lines.
  for (int i = 0; i < 10; ++i) w.session.emulator.feed("line\r\n");
  scroll_by_page(w.session, true);
  EXPECT_EQ(w.session.scroll, 4u);
  w.events.send(TerminalEvent{TerminalEvent::Output{"more"}});
  auto b = budget(8);
  pump_session(w.session, b);
  // The offset is kept both in the session and in the emulator, and the two must return to zero
  // together.
  EXPECT_EQ(w.session.scroll, 0u);
  EXPECT_EQ(w.session.emulator.scrollback(), 0u);
}

TEST(ScrollBack, StopsAtTwoThousandLines) {
  auto w = wired();
  // A thousand pages of 4 lines would be 4,000, so the limit of 2,000 holds. Nothing was fed to
  // the emulator, which shows that the session's count follows the fixed limit and not the lines
  // held. One page down then gives 1,996.
  for (int i = 0; i < 1000; ++i) scroll_by_page(w.session, true);
  EXPECT_EQ(w.session.scroll, 2'000u);
  scroll_by_page(w.session, false);
  EXPECT_EQ(w.session.scroll, 1'996u);
}

// Moves the sessions out of the wires but leaves the channel ends there. The vector must therefore
// outlive the panes' use, and wires[i] still belongs to the session first placed at index i.
TerminalPanes panes_of(std::vector<Wired>& wires) {
  TerminalPanes panes;
  for (auto& w : wires) panes.sessions.push_back(std::move(w.session));
  panes.layout = TerminalLayout::Split;
  return panes;
}

TEST(DrawPane, TabsHintsAndOpeningText) {
  std::vector<Wired> wires;
  wires.push_back(wired("box", 1, 3, 38));
  wires.push_back(wired("box", 2, 3, 38));
  TerminalPanes panes = panes_of(wires);
  panes.selected = 1;
  // The border takes one cell on each side, so 40 by 5 leaves 38 by 3 inside, the size the
  // sessions already have.
  tui::Buffer buf(tui::Rect{0, 0, 40, 5});
  draw_pane(buf, buf.area(), panes, nullptr);
  const auto rows = test::rows_of(buf);
  EXPECT_EQ(rows[0], "┌ ○ box ▸○ box (2) ────────────────────┐");
  EXPECT_EQ(rows[1], "│Opening a shell on @box (2)…          │");
  EXPECT_EQ(rows[4], "└ o focus · ] next · N new · F fullscre┘");
  // Column 8 holds the marker in front of the selected tab, and column 2 the circle of the other
  // one.
  EXPECT_EQ(buf.cell(8, 0)->fg, tui::Color::Cyan) << "the selected tab";
  EXPECT_TRUE(buf.cell(8, 0)->modifier.contains(tui::Modifier::BOLD));
  EXPECT_EQ(buf.cell(2, 0)->fg, tui::Color::DarkGray);
}

TEST(DrawPane, ScreenCellsColoursAttributesWideCharactersAndCursor) {
  std::vector<Wired> wires;
  wires.push_back(wired("box", 1, 3, 20));
  TerminalPanes panes = panes_of(wires);
  // The drawn cursor belongs to the pane that has the keys, so focus is set before its position is
  // asked for.
  panes.focus = true;
  TerminalSession& s = panes.sessions[0];
  s.state = Running{};
  // Each letter is followed by a reset, so an attribute that leaked into the next cell would show.
  // The border is at column 0, so screen column n is drawn at n + 1.
  s.emulator.feed("\x1b[1mB\x1b[0m\x1b[3mI\x1b[0m\x1b[4mU\x1b[0m\x1b[7mR\x1b[0m");
  s.emulator.feed("\x1b[38;5;196mx\x1b[0m\x1b[38;2;1;2;3my\x1b[0mz漢q");
  tui::Buffer buf(tui::Rect{0, 0, 22, 5});
  std::optional<tui::Position> cursor;
  draw_pane(buf, buf.area(), panes, &cursor);
  const auto rows = test::rows_of(buf);
  EXPECT_EQ(rows[0], "┌ ● box ─────────────┐");
  EXPECT_EQ(rows[4], "└ ^\\ release · S-PgUp┘");
  EXPECT_TRUE(buf.cell(1, 1)->modifier.contains(tui::Modifier::BOLD));
  EXPECT_TRUE(buf.cell(2, 1)->modifier.contains(tui::Modifier::ITALIC));
  EXPECT_TRUE(buf.cell(3, 1)->modifier.contains(tui::Modifier::UNDERLINED));
  EXPECT_TRUE(buf.cell(4, 1)->modifier.contains(tui::Modifier::REVERSED));
  EXPECT_EQ(buf.cell(5, 1)->fg, tui::Color::indexed(196));
  EXPECT_EQ(buf.cell(6, 1)->fg, tui::Color::rgb(1, 2, 3));
  EXPECT_EQ(buf.cell(7, 1)->fg, tui::Color::Reset);
  EXPECT_EQ(buf.cell(8, 1)->symbol, "漢");
  EXPECT_TRUE(buf.cell(9, 1)->continuation) << "the wide character's right half";
  EXPECT_EQ(buf.cell(10, 1)->symbol, "q");
  ASSERT_TRUE(cursor.has_value());
  // The text fills ten cells, because the wide character takes two, which leaves the cursor at
  // column 11 inside the border.
  EXPECT_EQ(*cursor, (tui::Position{11, 1}));
}

TEST(DrawPane, ResizeQueuedOnlyOnChangeAndNotForAnEmptyInside) {
  std::vector<Wired> wires;
  // Starts at 24 by 80, so the first draw into 30 by 10 must shrink it to the inside size of 8
  // rows by 28 columns. The remote side is told and the emulator is resized in the same draw.
  wires.push_back(wired("box", 1, 24, 80));
  TerminalPanes panes = panes_of(wires);
  tui::Buffer buf(tui::Rect{0, 0, 30, 10});
  draw_pane(buf, buf.area(), panes, nullptr);
  auto got = wires[0].input.try_receive();
  ASSERT_TRUE(got.has_value());
  const auto* resize = std::get_if<TerminalInput::Resize>(&got->value);
  ASSERT_NE(resize, nullptr);
  EXPECT_EQ(resize->rows, 8);
  EXPECT_EQ(resize->cols, 28);
  EXPECT_EQ(panes.sessions[0].emulator.rows(), 8);
  draw_pane(buf, buf.area(), panes, nullptr);
  EXPECT_FALSE(wires[0].input.try_receive().has_value()) << "same size, nothing queued";
  // Two rows are all border. A resize to zero rows must not reach the remote side.
  tui::Buffer flat(tui::Rect{0, 0, 30, 2});
  draw_pane(flat, flat.area(), panes, nullptr);
  EXPECT_FALSE(wires[0].input.try_receive().has_value()) << "no inside, no resize";
}

TEST(DrawPane, ScrollBackShowsEarlierLinesAndEndedHint) {
  std::vector<Wired> wires;
  wires.push_back(wired("box", 1, 3, 10));
  TerminalPanes panes = panes_of(wires);
  TerminalSession& s = panes.sessions[0];
  s.state = Ended{"Shell closed"};
  // Five lines on three rows: the screen shows three to five, and the first two move into the
  // scrollback.
  s.emulator.feed("one\r\ntwo\r\nthree\r\nfour\r\nfive");
  tui::Buffer buf(tui::Rect{0, 0, 12, 5});
  draw_pane(buf, buf.area(), panes, nullptr);
  EXPECT_EQ(test::rows_of(buf)[1], "│three     │");
  // Both offsets are set by hand here, since the test does not go through scroll_by_page. Two
  // lines back brings one to three into view.
  s.scroll = 2;
  s.emulator.set_scrollback(2);
  draw_pane(buf, buf.area(), panes, nullptr);
  const auto rows = test::rows_of(buf);
  EXPECT_EQ(rows[1], "│one       │");
  EXPECT_EQ(rows[3], "│three     │");
  // Searching backwards from position 0 tests whether the row starts with this text.
  EXPECT_EQ(rows[4].rfind("└ Shell cl", 0), 0u) << rows[4];
  EXPECT_EQ(buf.cell(2, 4)->fg, tui::Color::Yellow);
}

// The way out of an ended pane stays on screen however long the end text: the text is
// cut, never the keys.
TEST(DrawPane, AnEndedPaneNamesItsKeys) {
  std::vector<Wired> wires;
  wires.push_back(wired("box", 1, 3, 10));
  TerminalPanes panes = panes_of(wires);
  // Two lines on purpose: the border has room for one, so the text is joined into a sentence as in
  // the end_line test.
  panes.sessions[0].state = Ended{"computer not found\nThe computer was not found, or you do not have access to it."};
  struct Case {
    bool focus;
    std::uint16_t width;
    std::string bottom;
  };
  // At 130 columns everything fits. At 60 the text is cut with an ellipsis and the keys stay
  // whole. At 36 there is no useful room for the text, so the keys stand alone.
  const std::vector<Case> cases = {
      {true, 130,
       "└ computer not found. The computer was not found, or you do not have access to it. — W close · Esc back to the "
       "list ─────────────┘"},
      {true, 60, "└ computer not found. Th… — W close · Esc back to the list ┘"},
      {true, 36, "└ W close · Esc back to the list ──┘"},
      // Without the focus the list has the keys: the text comes first.
      {false, 40, "└ computer not found. The computer was ┘"},
  };
  for (const auto& c : cases) {
    panes.focus = c.focus;
    tui::Buffer buf(tui::Rect{0, 0, c.width, 5});
    draw_pane(buf, buf.area(), panes, nullptr);
    EXPECT_EQ(test::rows_of(buf)[4], c.bottom) << c.width;
  }
}

TEST(CloseSelected, SelectsTheNeighbourAndHidesWhenEmpty) {
  std::vector<Wired> wires;
  wires.push_back(wired("a"));
  wires.push_back(wired("b"));
  wires.push_back(wired("c"));
  TerminalPanes panes = panes_of(wires);
  panes.focus = true;
  // A second owner, so the window can still be asked about after its session is gone.
  auto window_b = panes.sessions[1].window;
  panes.selected = 1;
  // Removing b at index 1 moves c into its place, so the selection lands on c. Closing c, now the
  // last, moves it back to a.
  close_selected(panes);
  ASSERT_EQ(panes.sessions.size(), 2u);
  EXPECT_EQ(panes.sessions[panes.selected].computer, "c");
  EXPECT_TRUE(window_b->closed()) << "a task parked on the window is freed";
  // The closed session must also have told its remote side to close. Its receiver is still at
  // wires[1], as the wires do not shift when a session is removed.
  auto got = wires[1].input.try_receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::holds_alternative<TerminalInput::Close>(got->value));
  close_selected(panes);
  EXPECT_EQ(panes.sessions[panes.selected].computer, "a");
  close_selected(panes);
  EXPECT_TRUE(panes.sessions.empty());
  // With no session left the pane must give up the keys and its place on screen, or input would go
  // nowhere.
  EXPECT_FALSE(panes.focus);
  EXPECT_EQ(panes.layout, TerminalLayout::Hidden);
  close_selected(panes);  // nothing to close
}

// A number is taken per user and computer together. ada's box has 1 and 3, so the gap at 2 is
// filled before 4 is tried; the 2 on other leaves 1 free there; and bob has no panes yet, so he
// starts at 1.
TEST(NextInstance, SmallestFreeNumberPerComputer) {
  std::vector<Wired> wires;
  wires.push_back(wired("box", 1));
  wires.push_back(wired("box", 3));
  wires.push_back(wired("other", 2));
  TerminalPanes panes = panes_of(wires);
  EXPECT_EQ(next_instance(panes, "ada", "box"), 2u);
  EXPECT_EQ(next_instance(panes, "ada", "other"), 1u);
  EXPECT_EQ(next_instance(panes, "bob", "box"), 1u);
}

TEST(Emulator, ModesFollowTheRemoteProgram) {
  // Five rows, 20 columns and room for 10 lines of scrollback.
  tui::Emulator e(5, 20, 10);
  EXPECT_FALSE(e.application_cursor());
  EXPECT_FALSE(e.bracketed_paste());
  // The three sequences turn on application cursor keys and bracketed paste and hide the cursor.
  // The first two decide what key_to_bytes and paste_bytes have to send.
  e.feed("\x1b[?1h\x1b[?2004h\x1b[?25l");
  EXPECT_TRUE(e.application_cursor());
  EXPECT_TRUE(e.bracketed_paste());
  EXPECT_TRUE(e.cursor_hidden());
  // Full-screen programs draw on the alternate screen, which has no scrollback of its own.
  e.feed("\x1b[?1049h");
  EXPECT_TRUE(e.alternate_screen());
  EXPECT_EQ(e.scrollback_len(), 0u);
}

}  // namespace
}  // namespace kavro::services::terminal
