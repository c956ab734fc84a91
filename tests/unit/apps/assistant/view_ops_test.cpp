// The assistant window's keys and modes, its own actions, and the texts and pace it
// reports to the shell.
#include "apps/assistant/view_ops.hpp"

#include <gtest/gtest.h>

#include "support/keys.hpp"
#include "view_contract/half_second.hpp"

namespace kavro::apps::assistant {
namespace {

namespace tui = platform::tui;
namespace mod = tui::key_mod;

// Stands in for the window: it owns the state and flags that the key handlers change and records
// the commands they send. The callbacks capture this, so a harness must not be moved or copied
// while an ops() value is in use.
struct KeyHarness {
  KeyHarness() { state.conversations.emplace(1, ConversationView{}); }
  AssistantState state;
  bool insert = true;
  bool close = false;
  std::vector<KeyBinding> key_map = default_key_map();
  std::vector<std::string> sent;
  std::vector<std::size_t> forgotten;

  // Built anew for each event around the harness's own fields, so a change to insert or close made
  // by one key is seen by the next.
  ViewOps ops() {
    return ViewOps{state, insert, close, key_map, [this](AssistantCommand c) { sent.push_back(debug_string(c)); }, 24,
                   [this](ConversationKey, std::size_t index) { forgotten.push_back(index); }};
  }
  void key(tui::KeyCode code, tui::KeyModifiers m = mod::NONE) {
    handle_view_key(ops(), tui::Event(test::key(code, m)));
  }
  void ch(char32_t c, tui::KeyModifiers m = mod::NONE) { key(tui::KeyCode::character(c), m); }
  void named(tui::Key k, tui::KeyModifiers m = mod::NONE) { key(tui::KeyCode::of(k), m); }
  // Sends single key presses through the full key path, so in NORMAL mode the same text acts as
  // commands instead of being typed.
  void type(std::u32string_view text) {
    for (char32_t c : text) ch(c);
  }
  ConversationView& conv() { return state.conversations.at(1); }
};

TEST(AssistantKeys, KeyMapRowsAndFallback) {
  const auto map = default_key_map();
  // Pins the number of rows, so a binding that is added or removed has to be changed here as well.
  EXPECT_EQ(map.size(), 32u);
  auto look = [&](tui::KeyCode code, tui::KeyModifiers m) { return lookup_key(map, test::key(code, m)); };
  EXPECT_TRUE(std::holds_alternative<input_action::Fetch>(*look(tui::KeyCode::character(U'f'), mod::CONTROL)));
  // No row exists for Shift+Q. A printable key without a row falls back to an edit that types the
  // character.
  auto typed = look(tui::KeyCode::character(U'Q'), mod::SHIFT);
  EXPECT_EQ(std::get<char32_t>(std::get<input_action::Edit>(*typed).op), U'Q');
  // Modifiers must match exactly: Ctrl+Shift+F is not the fetch, and with Ctrl held it is not
  // typed either.
  EXPECT_FALSE(look(tui::KeyCode::character(U'f'), mod::CONTROL | mod::SHIFT));
  EXPECT_FALSE(look(tui::KeyCode::function(9), mod::NONE));
  const tui::KeyEvent release = test::key(U'a', mod::NONE, tui::KeyEventKind::Release);
  // Some terminals report a key's release as well as its press. Acting on both would run each key
  // twice.
  EXPECT_FALSE(lookup_key(map, release));
  EXPECT_EQ(*navigation_step({tui::KeyCode::character(U'h'), mod::CONTROL}), (std::pair{ChipAxis::Horizontal, -1}));
  // Ctrl+H is a step to the left, but Ctrl+L is not its counterpart here.
  EXPECT_FALSE(navigation_step({tui::KeyCode::character(U'l'), mod::CONTROL}));
  EXPECT_EQ(*navigation_step({tui::KeyCode::of(tui::Key::Enter), mod::CONTROL}), (std::pair{ChipAxis::Vertical, 1}));
}

TEST(AssistantKeys, InsertAndNormalModes) {
  KeyHarness h;
  h.type(U"hello");
  EXPECT_EQ(h.state.input, "hello");
  h.named(tui::Key::Esc);
  EXPECT_FALSE(h.insert);
  h.type(U"xyz");  // typing does nothing in NORMAL mode
  EXPECT_EQ(h.state.input, "hello");
  h.ch(U'f', mod::CONTROL);  // the fetch still goes, and the text stays
  EXPECT_EQ(h.sent, (std::vector<std::string>{"FetchData(\"hello\")"}));
  EXPECT_EQ(h.state.input, "hello");
  h.ch(U'I', mod::SHIFT);
  EXPECT_TRUE(h.insert);
  EXPECT_EQ(h.state.cursor, 0u);
  h.named(tui::Key::Esc);
  h.ch(U'A', mod::SHIFT);
  EXPECT_EQ(h.state.cursor, 5u);
  h.named(tui::Key::Esc);
  h.ch(U'm');
  EXPECT_EQ(h.state.status_message,
            "Session mounts are fixed when Veltrin starts; open a new conversation from Spaces to change them");

  // A paste switches to INSERT and normalises line ends.
  KeyHarness p;
  p.insert = false;
  handle_view_key(p.ops(), tui::Event(tui::Paste{"a\r\nb\rc"}));
  EXPECT_TRUE(p.insert);
  // The pair \r\n becomes one line end, not two, and the lone \r becomes one as well.
  EXPECT_EQ(p.state.input, "a\nb\nc");

  // F1 asks the engine for its help and leaves the text alone.
  KeyHarness f;
  f.type(U"keep");
  f.key(tui::KeyCode::function(1));
  EXPECT_EQ(f.sent, (std::vector<std::string>{"ProcessInput(1, \"/help\")"}));
  EXPECT_EQ(f.state.input, "keep");

  // Ctrl+Z detaches and closes.
  KeyHarness z;
  z.ch(U'z', mod::CONTROL);
  EXPECT_TRUE(z.close);
  EXPECT_EQ(z.sent, (std::vector<std::string>{"Detach(1)"}));
}

TEST(AssistantKeys, SubmitRules) {
  KeyHarness h;
  h.named(tui::Key::Enter);  // empty: nothing
  EXPECT_TRUE(h.sent.empty());
  EXPECT_TRUE(h.conv().items.empty());
  h.type(U"hi");
  h.named(tui::Key::Enter);
  EXPECT_EQ(h.sent, (std::vector<std::string>{"ProcessInput(1, \"hi\")"}));
  // Sending sets this flag, and it is what holds back the next question below.
  EXPECT_TRUE(h.conv().awaiting_reply);
  h.type(U"again");
  h.named(tui::Key::Enter);  // a reply is pending: nothing, the text stays
  EXPECT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.state.input, "again");
  // Cleared by hand in place of a reply that ends. Shift+Enter then adds a line instead of
  // sending.
  h.conv().awaiting_reply = false;
  h.named(tui::Key::Enter, mod::SHIFT);
  EXPECT_EQ(h.state.input, "again\n");

  // The session-closed dialog takes every key; Enter closes the window.
  KeyHarness c;
  // A closed reason is enough to bring up the dialog. Typing and pasting must both be stopped, as
  // they arrive as different events.
  c.conv().closed_reason = "gone";
  c.type(U"abc");
  handle_view_key(c.ops(), tui::Event(tui::Paste{"x"}));
  EXPECT_EQ(c.state.input, "");
  c.named(tui::Key::Enter);
  EXPECT_TRUE(c.close);
}

TEST(AssistantKeys, PopupMovesAndPicker) {
  struct Case {
    std::size_t n, from;
    EditOp op;
    std::size_t to;
  } cases[] = {{5, 3, EditOp::PopupPageDown, 0}, {8, 1, EditOp::PopupPageDown, 6}, {8, 3, EditOp::PopupPageDown, 0},
               {8, 2, EditOp::PopupPageUp, 7},   {8, 6, EditOp::PopupPageUp, 1},   {3, 2, EditOp::PopupNext, 0},
               {3, 0, EditOp::PopupPrev, 2}};
  for (const auto& c : cases) {
    KeyHarness h;
    h.state.popup_active = true;
    h.state.file_candidates.assign(c.n, "x");
    h.state.popup_selection = c.from;
    auto ops = h.ops();
    // Calls the action directly, so these cases do not depend on which keys are bound to it.
    dispatch_input_action(ops, input_action::Edit{c.op});
    EXPECT_EQ(h.state.popup_selection, c.to) << c.n << " " << c.from;
  }
  // Ctrl+D with the popup open pages it; without candidates it scrolls instead.
  KeyHarness h;
  h.state.popup_active = true;
  h.state.file_candidates.assign(8, "x");
  h.ch(U'd', mod::CONTROL);
  // Ctrl+D reaches the same paging through the key map: 0 + 5.
  EXPECT_EQ(h.state.popup_selection, 5u);
  h.named(tui::Key::Esc);  // Esc leaves the popup open
  EXPECT_TRUE(h.state.popup_active);

  KeyHarness p;
  p.state.picker_open = true;
  p.state.conversation_list = {ConversationSummary{.cid = "c-1"}, ConversationSummary{.cid = "c-2"}};
  p.ch(U'k');
  // Moving up from the first of two entries wraps to the last. The window is in INSERT mode, yet
  // the open picker takes the "k" before it could be typed.
  EXPECT_EQ(p.state.picker_selection, 1u);
  p.named(tui::Key::Enter);
  EXPECT_FALSE(p.state.picker_open);
  EXPECT_EQ(p.sent, (std::vector<std::string>{"OpenConversation(1, \"c-2\")"}));
}

TEST(AssistantKeys, OverlayKeysAndJumps) {
  KeyHarness h;
  h.insert = false;
  ToolOverlay overlay;
  overlay.call_id = "c";
  // 50 lines in a view of 20 leave 30 as the furthest scroll position.
  overlay.tabs[0].content_height = 50;
  overlay.viewport_height = 20;
  h.conv().tool_overlay = overlay;
  h.named(tui::Key::End);
  h.named(tui::Key::Up);
  // End goes to 30 and Up to 29. Leaving the bottom turns following off, and "j" brings it back to
  // 30 and turns it on again.
  EXPECT_EQ(h.conv().tool_overlay->tabs[0].scroll, 29u);
  EXPECT_FALSE(h.conv().tool_overlay->tabs[0].follow);
  h.ch(U'j');
  EXPECT_TRUE(h.conv().tool_overlay->tabs[0].follow);
  h.ch(U'l', mod::CONTROL);
  EXPECT_EQ(h.conv().tool_overlay->tab, OverlayTab::Output);
  // Action 25 moves the overlay's tab only.
  h.state.auto_scroll = false;
  jump(h.ops(), false);
  // The overlay has its own scroll state. While it is open a jump must not switch the transcript's
  // auto-scroll back on.
  EXPECT_FALSE(h.state.auto_scroll);
  EXPECT_EQ(view_status_text(h.state, false).substr(0, 4), "TOOL");
  h.ch(U'q');
  EXPECT_FALSE(h.conv().tool_overlay);

  h.state.content_height = 50;
  h.state.viewport_height = 20;
  jump(h.ops(), false);
  // With the overlay closed the same jump moves the transcript: 50 - 20 = 30. Reaching the bottom
  // turns auto-scroll on, and jumping to the top turns it off and says so.
  EXPECT_EQ(h.state.scroll, 30u);
  EXPECT_TRUE(h.state.auto_scroll);
  jump(h.ops(), true);
  EXPECT_EQ(h.state.scroll, 0u);
  EXPECT_EQ(h.state.status_message, "Auto-scroll enabled → disabled: jump to top");
}

TEST(AssistantReports, StatusBadgesFooterAndCadence) {
  AssistantState s;
  s.conversations.emplace(1, ConversationView{});
  EXPECT_EQ(view_status_text(s, true), "INSERT │ 0/0 │ 0 │ S │ veltrin ○");
  auto& c = s.conversations.at(1);
  c.items.resize(15);
  s.auto_scroll = false;
  // Far past the end. The position shown stays within the total, as 10/10, while the item count is
  // still 15.
  s.scroll = 99;
  c.session_state = "starting";
  EXPECT_EQ(view_status_text(s, false), "NORMAL │ 10/10 │ 15 │ U │ veltrin ○ │ py …");
  c.session_state = "ready";
  c.connected = true;
  EXPECT_EQ(view_status_text(s, false), "NORMAL │ 10/10 │ 15 │ U │ veltrin ● │ py ●");
  c.closed_reason = "x";
  // The conversation is still marked connected here, but a closed reason wins over that.
  EXPECT_NE(view_status_text(s, false).find("veltrin ×"), std::string::npos);
  s.conversations.clear();
  EXPECT_EQ(view_status_text(s, true), "INSERT │ 0/0 │ 0 │ U │ veltrin ○");

  using R = view_contract::LaunchContextResource;
  // No launch context at all shows the bare name, while an empty list still announces a Space
  // context.
  EXPECT_EQ(view_header_badges(std::nullopt), "VELTRIN");
  EXPECT_EQ(view_header_badges(std::vector<R>{}), "VELTRIN  SPACE context");
  // The user and the space's name are taken from the path, and the first file is joined on without
  // its trailing slash. The other files are only counted, with singular and plural kept apart.
  EXPECT_EQ(view_header_badges(std::vector<R>{{"/v1/users/ann/code/spaces/data", {"/notes/", "/a.csv"}}}),
            "VELTRIN  SPACE @ann/data/notes +1 file");
  EXPECT_EQ(view_header_badges(std::vector<R>{{"/v1/users/ann/code/spaces/data", {"/n/", "/a", "/b"}}}),
            "VELTRIN  SPACE @ann/data/n +2 files");
  EXPECT_EQ(view_header_badges(std::vector<R>{{"/v1/users/ann/code/spaces/data", {}}, {"x", {}}, {"y", {}}}),
            "VELTRIN  SPACE @ann/data +2 spaces");
  // A path of another form is shown as it is, but without the terminal escape sequence, which
  // would otherwise clear the screen when drawn.
  EXPECT_EQ(view_header_badges(std::vector<R>{{"/elsewhere\x1b[2J", {}}, {"x", {}}}), "VELTRIN  SPACE /elsewhere +1 space");

  // The height is the number of line ends plus one, at most 10: nine give 10, twenty are cut to
  // 10, and an empty text still takes one row.
  EXPECT_EQ(view_footer_height(std::string(9, '\n')), 10);
  EXPECT_EQ(view_footer_height(std::string(20, '\n')), 10);
  EXPECT_EQ(view_footer_height(""), 1);

  using view_contract::FrameCadence;
  AssistantState f;
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(view_frame_cadence(f, now), FrameCadence::None);
  // Creates the conversation and keeps a reference to it, which the steps below change one field
  // at a time.
  auto& fc = f.conversations[1];
  EXPECT_EQ(view_frame_cadence(f, now), FrameCadence::None);
  fc.spaces.push_back({.state = "mounting"});
  EXPECT_EQ(view_frame_cadence(f, now), FrameCadence::Every50ms);
  fc.awaiting_reply = true;
  // A Space is still mounting as well. With two reasons to redraw, the faster pace wins.
  EXPECT_EQ(view_frame_cadence(f, now), FrameCadence::Every33ms);
  fc.closed_reason = "gone";
  // A closed conversation asks for no frames, even though the reply is still marked as awaited.
  EXPECT_EQ(view_frame_cadence(f, now), FrameCadence::None);
  fc.closed_reason.reset();
  fc.awaiting_reply = false;
  fc.spaces.clear();
  fc.perf_samples.resize(1);
  EXPECT_EQ(view_frame_cadence(f, now), FrameCadence::Every500ms);
  EXPECT_DOUBLE_EQ(sample_progress(now, std::nullopt, 1000, now + std::chrono::milliseconds(250)), 0.25);
  // Samples arriving: nothing moves until the newest one's half-second tick, so no frame
  // is asked for before it but the half-second one, which lands on that tick; the glow
  // then runs at 50 ms for the sample's interval.
  using std::chrono::milliseconds;
  // Arrival is put 120 ms after a tick, so the next tick is 380 ms away and there is a clear
  // stretch before it in which nothing may move.
  const auto arrived = view_contract::next_half_second_tick(now) + milliseconds(120);
  const auto tick = view_contract::next_half_second_tick(arrived);
  fc.perf_samples.resize(2);
  fc.perf_samples.back().received_at = arrived;
  fc.perf_samples.back().interval_ms = 1000;
  fc.perf_anchor = arrived;
  // The fast pace covers the interval from the tick itself up to, but not including, 1000 ms
  // later.
  const std::pair<std::chrono::steady_clock::time_point, FrameCadence> at[] = {
      {arrived, FrameCadence::Every500ms},
      {tick - milliseconds(1), FrameCadence::Every500ms},
      {tick, FrameCadence::Every50ms},
      {tick + milliseconds(999), FrameCadence::Every50ms},
      {tick + milliseconds(1000), FrameCadence::Every500ms},
  };
  for (const auto& [when, cadence] : at) {
    EXPECT_EQ(view_frame_cadence(f, when), cadence) << std::chrono::duration_cast<milliseconds>(when - arrived).count();
  }
  // With no arrival time there is nothing to wait for, so progress counts as complete.
  EXPECT_DOUBLE_EQ(sample_progress(std::nullopt, std::nullopt, 1000, now), 1.0);
}

// Input the engine could not take is never echoed as sent, and a reply that never ends
// does not hold the input for ever.
TEST(AssistantKeys, OversizedQuestionsAndAReplyThatNeverEnds) {
  KeyHarness h;
  // One byte over the limit. It is pasted because typing it would take one event per character.
  const std::string big(kMaxQuestionBytes + 1, 'x');
  handle_view_key(h.ops(), tui::Event(tui::Paste{big}));
  h.named(tui::Key::Enter);
  EXPECT_TRUE(h.sent.empty());
  EXPECT_TRUE(h.conv().items.empty());
  EXPECT_EQ(h.state.input, big) << "the text stays in the input";
  EXPECT_EQ(h.state.status_message, "Message was not sent: it is 65537 bytes, more than the 65536 a question may have");
  // Removes one byte, which leaves exactly 65536, the largest question that may be sent.
  h.named(tui::Key::Backspace);
  h.named(tui::Key::Enter);
  EXPECT_EQ(h.sent.size(), 1u) << "exactly the limit is sent";

  KeyHarness w;
  w.type(U"hi");
  w.named(tui::Key::Enter);
  ASSERT_TRUE(w.conv().awaiting_reply);
  w.type(U"next");
  w.named(tui::Key::Enter);
  EXPECT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.state.status_message, kInputHeldText) << "Enter says why it does nothing";
  w.named(tui::Key::Esc);  // to NORMAL mode
  EXPECT_TRUE(w.conv().awaiting_reply);
  // In INSERT mode Esc only changes the mode, so giving up on a reply takes a second press in
  // NORMAL mode.
  w.named(tui::Key::Esc);  // stops waiting
  EXPECT_FALSE(w.conv().awaiting_reply);
  ASSERT_EQ(w.conv().items.size(), 1u) << "the empty placeholder goes";
  EXPECT_FALSE(w.conv().items[0].is_assistant);
  // The question is item 0 and its empty placeholder item 1. The removed index is reported so that
  // whatever is kept for that item can be dropped too.
  EXPECT_EQ(w.forgotten, (std::vector<std::size_t>{1}));
  // Back in INSERT, the text "next" is still in the input and can now be sent.
  w.ch(U'i');
  w.named(tui::Key::Enter);
  EXPECT_EQ(w.sent.size(), 2u);
  EXPECT_EQ(w.sent.back(), "ProcessInput(1, \"next\")");
}

// A conversation whose opening was refused for good takes no question: what is typed
// stays in the input, nothing is echoed or sent, and the reason is said. Slash commands
// still go to the engine.
TEST(AssistantKeys, AConversationThatCannotSendKeepsTheQuestion) {
  KeyHarness h;
  // Set on the conversation itself, so the refusal holds for each question and does not depend on
  // the connection.
  h.conv().input_refused = "Could not open Veltrin: Veltrin did not confirm the selected Space context.";
  h.type(U"what is in a.csv?");
  h.named(tui::Key::Enter);
  EXPECT_TRUE(h.sent.empty());
  EXPECT_TRUE(h.conv().items.empty()) << "no echo, no placeholder";
  EXPECT_FALSE(h.conv().awaiting_reply);
  EXPECT_EQ(h.state.input, "what is in a.csv?");
  EXPECT_EQ(h.state.status_message,
            "Message was not sent: Could not open Veltrin: Veltrin did not confirm the selected Space context.");
  // Text and cursor are reset together. The cursor stood at 17, after the question, and would
  // point past the end of an empty input.
  h.state.input.clear();
  h.state.cursor = 0;
  h.type(U"/help");
  h.named(tui::Key::Enter);
  // input_refused is still set: only questions are held back, and the slash command goes out.
  EXPECT_EQ(h.sent.size(), 1u);
}
}  // namespace
}  // namespace kavro::apps::assistant
