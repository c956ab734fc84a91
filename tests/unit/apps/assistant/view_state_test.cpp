// The input line's editing, the "@" references and popup, sending, the auto-scroll
// switch, chip navigation and the file completion of the assistant window.
#include "apps/assistant/view_state.hpp"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "common/ui/sanitize.hpp"
#include "support/temp_dir.hpp"

namespace kavro::apps::assistant {
namespace {

// Exercises the assistant window's state without a window: text editing, "@" references,
// submission, scrolling, tool-call chips and file completion. Most editing tests start from
// with_input, which writes the text and cursor straight into a state holding one empty
// conversation with id 1, so no popup logic has run yet. Tests that need an open popup therefore
// set popup_active, popup_anchor and file_candidates themselves before the call they check. The
// chip tests work on a ConversationView alone, with items built by item_with_calls. The last two
// tests list real temporary directories, and the final one waits for a worker to hand its listing
// back through a poll.
AssistantState with_input(std::string input, std::size_t cursor) {
  AssistantState s;
  s.conversations.emplace(1, ConversationView{});
  s.input = std::move(input);
  s.cursor = cursor;
  return s;
}

TEST(AssistantSanitize, CleansTextAndLines) {
  // Some literals are split in two because a C++ hex escape takes as many hex digits as follow it:
  // "\x07end" would read the "e" as part of the escape. An escape sequence that is never finished,
  // as in "open\x1b[12", is dropped up to the end of the text.
  struct Case {
    std::string in, text;
  } cases[] = {
      {"a\tb", "a    b"},
      {"a\r\nb\rc", "a\nb\nc"},
      {"x\x1b[31mred\x1b[0m", "xred"},
      {"t\x1b]0;title\x07" "end", "tend"},
      {"t\x1b]0;title\x1b\\end", "tend"},
      {"a\x1b(Bz", "az"},
      {"a\x1b" "cz", "az"},
      {"bell\x07!", "bell!"},
      {"open\x1b[12", "open"},
      {"c1\xc2\x9b" "31mx", "c1x"},
      {"ünï", "ünï"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::ui::sanitize_text(c.in), c.text) << c.in;
  // A "\r\n" pair counts as one break, so it becomes a single space and not two.
  EXPECT_EQ(common::ui::sanitize_line("a\nb\r\nc"), "a b c");
}

TEST(AssistantEditing, CharacterWordAndLineOperations) {
  auto s = with_input("", 0);
  // A typed tab is stored as four spaces, so the cursor moves by four and no tab character reaches
  // the input.
  s.insert_char(U'\t');
  EXPECT_EQ(s.input, "    ");
  EXPECT_EQ(s.cursor, 4u);
  // BEL and the C1 control 0x9B are refused when typed one at a time, just as the sanitizer drops
  // them from whole texts; neither the text nor the cursor changes.
  s.insert_char(0x07);
  s.insert_char(0x9B);
  EXPECT_EQ(s.input, "    ");
  s.insert_char(U'é');
  s.insert_char(U'😀');
  // The cursor counts characters, not bytes: four spaces, "é" and the emoji make 6, although they
  // take 4 + 2 + 4 = 10 bytes in UTF-8. Deleting must therefore remove all four bytes of the emoji
  // at once.
  EXPECT_EQ(s.cursor, 6u);
  s.delete_before_cursor();
  EXPECT_EQ(s.input, "    é");

  // Offset 6 is column 3 of "cdef". The line above has only two characters, so Up stops at its
  // end, offset 2. Down then keeps column 2 and lands on 3 + 2 = 5; the earlier column 3 is not
  // remembered.
  s = with_input("ab\ncdef", 6);
  s.move_cursor_up();
  EXPECT_EQ(s.cursor, 2u);
  s.move_cursor_down();
  EXPECT_EQ(s.cursor, 5u);
  s = with_input("ab\ncd", 3);
  s.move_cursor_up();
  EXPECT_EQ(s.cursor, 0u);

  s = with_input("foo bar  baz", 12);
  // Moving left lands on the start of a word and skips a whole run of spaces: from 12 to 9 for
  // "baz", then over both spaces to 4 for "bar", then to 0.
  s.move_word_left();
  EXPECT_EQ(s.cursor, 9u);
  s.move_word_left();
  EXPECT_EQ(s.cursor, 4u);
  s.move_word_left();
  EXPECT_EQ(s.cursor, 0u);
  s = with_input("foo bar  baz", 12);
  s.delete_word_before_cursor();
  EXPECT_EQ(s.input, "foo bar  ");
  EXPECT_EQ(s.cursor, 9u);
  s = with_input("foo bar  baz", 3);
  // Deleting forward from offset 3 takes the space and the word, " bar", and leaves the two spaces
  // before "baz". Moving right from the same offset stops at 4, the start of "bar", so the two
  // operations do not share one boundary.
  s.delete_word_after_cursor();
  EXPECT_EQ(s.input, "foo  baz");
  EXPECT_EQ(s.cursor, 3u);
  s = with_input("foo bar  baz", 3);
  s.move_word_right();
  EXPECT_EQ(s.cursor, 4u);
  s = with_input("foo bar", 0);
  s.move_word_right();
  EXPECT_EQ(s.cursor, 4u);
  s.move_word_right();
  EXPECT_EQ(s.cursor, 7u);

  s = with_input("abc", 0);
  // Deleting backwards at the start and forwards at the end both leave the text alone.
  s.delete_before_cursor();
  EXPECT_EQ(s.input, "abc");
  s.cursor = 3;
  s.delete_at_cursor();
  EXPECT_EQ(s.input, "abc");
  s.cursor = 99;  // beyond the text: the end
  s.move_cursor_left();
  EXPECT_EQ(s.cursor, 2u);
  s.delete_to_end();
  EXPECT_EQ(s.input, "ab");
}

TEST(AssistantEditing, PasteIsCleanedAndClosesThePopup) {
  auto s = with_input("x", 1);
  s.popup_active = true;
  s.file_candidates = {"a"};
  // Pasted text passes through the same cleaning as a whole: the escape sequence goes and the tab
  // becomes four spaces, so the cursor ends at 1 + 2 + 4 + 5 = 12. The popup closes and its
  // candidates are dropped with it, since they belonged to the query before the paste.
  s.insert_str("\x1b[2Jhi\tthere");
  EXPECT_EQ(s.input, "xhi    there");
  EXPECT_EQ(s.cursor, 12u);
  EXPECT_FALSE(s.popup_active);
  EXPECT_TRUE(s.file_candidates.empty());
}

TEST(AssistantReferences, ParseFileReferences) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"see @a.txt, @dir/ and @x@y", {"a.txt", "x@y"}},
      {"see @a.txt.", {"a.txt."}},
      {"read @\"my file.txt\" now", {"my file.txt"}},
      {"read @\"esc \\\"q\\\" \\\\ \\n\"", {"esc \"q\" \\ \\n"}},
      {"mail@example.com", {}},
      {"@\"unterminated and @b.txt", {"b.txt"}},
      {"@\"a b\"@c.txt", {"a b"}},
      {"@one @two (@three)", {"one", "two"}},
      {"@", {}},
      {"@a.txt @a.txt", {"a.txt", "a.txt"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& r : parse_file_references(c.text)) {
      EXPECT_EQ(r.name, r.path);
      got.push_back(r.name);
    }
    EXPECT_EQ(got, c.names) << c.text;
  }
}

TEST(AssistantReferences, AcceptQuotesWhatNeedsIt) {
  // Each candidate replaces the query "@do", from the anchor at 0 up to the cursor. A directory
  // keeps the popup open so the path can go on, and a quoted one is left without its closing quote
  // for the same reason.
  struct Case {
    std::string candidate, input;
    bool open_after;
  } cases[] = {
      {"notes.txt", "@notes.txt", false},
      {"docs/", "@docs/", true},
      {"what?", "@\"what?\"", false},
      {"a\"b.txt", "@\"a\\\"b.txt\"", false},
      {"dir\\x y", "@\"dir\\\\x y\"", false},
      {"docs/a b.txt", "@\"docs/a b.txt\"", false},
      {"my dir/", "@\"my dir/", true},
  };
  for (const auto& c : cases) {
    auto s = with_input("@do", 3);
    s.popup_active = true;
    s.popup_anchor = 0;
    s.file_candidates = {c.candidate};
    s.accept_file_completion();
    EXPECT_EQ(s.input, c.input) << c.candidate;
    // The cursor counts characters while size() counts bytes. The two agree for the ASCII
    // candidates here; one "é" would take an extra byte, hence the subtraction.
    EXPECT_EQ(s.cursor, s.input.size() - (c.candidate.find("é") == std::string::npos ? 0 : 1)) << c.candidate;
    EXPECT_EQ(s.popup_active, c.open_after) << c.candidate;
  }
}

TEST(AssistantReferences, PopupUpkeep) {
  // An "@" opens at a boundary only.
  auto s = with_input("", 0);
  s.insert_char(U'@');
  EXPECT_TRUE(s.popup_active);
  s = with_input("a", 1);
  s.insert_char(U'@');
  EXPECT_FALSE(s.popup_active);

  // A space with candidates accepts and then follows the name.
  s = with_input("ask @no", 7);
  s.popup_active = true;
  s.popup_anchor = 4;
  s.file_candidates = {"notes.txt"};
  // The query "@no" is replaced first and the typed space comes after the name, so the cursor ends
  // at 4 + 10 + 1 = 15.
  s.insert_char(U' ');
  EXPECT_EQ(s.input, "ask @notes.txt ");
  EXPECT_EQ(s.cursor, 15u);
  EXPECT_FALSE(s.popup_active);

  // Without candidates the space stays and the popup closes.
  s = with_input("ask @zz", 7);
  s.popup_active = true;
  s.popup_anchor = 4;
  s.insert_char(U' ');
  EXPECT_EQ(s.input, "ask @zz ");
  EXPECT_FALSE(s.popup_active);

  // A closing quote of a quoted query closes it; a space inside does not accept.
  s = with_input("@\"my", 4);
  s.popup_active = true;
  s.popup_anchor = 0;
  s.file_candidates = {"my file"};
  s.insert_char(U' ');
  EXPECT_TRUE(s.popup_active);
  EXPECT_EQ(s.input, "@\"my ");
  s.insert_char(U'"');
  EXPECT_FALSE(s.popup_active);

  // Backspace over the "@", and before it.
  s = with_input("x @a", 4);
  s.popup_active = true;
  s.popup_anchor = 2;
  // The first backspace removes the "a" and leaves the "@" in place, so the popup stays; the
  // second removes the "@" at the anchor itself and closes it.
  s.delete_before_cursor();
  EXPECT_TRUE(s.popup_active);
  s.delete_before_cursor();
  EXPECT_FALSE(s.popup_active);
  EXPECT_EQ(s.status_message, "File popup deactivated");
  s = with_input("xy @a", 5);
  s.popup_active = true;
  s.popup_anchor = 3;
  // The cursor is put before the anchor at 3 without going through a move method, so it is the
  // deletion that notices the query is no longer being edited and reports its own message.
  s.cursor = 2;
  s.delete_before_cursor();
  EXPECT_FALSE(s.popup_active);
  EXPECT_EQ(s.status_message, "Cursor moved before popup start");
}

TEST(AssistantSubmission, EchoPlaceholderAndCommands) {
  auto s = with_input("  hi @a.txt  ", 3);
  s.auto_scroll = false;
  // The text is returned untrimmed, and all of it goes out although the cursor stands at 3.
  EXPECT_EQ(s.take_submission(), "  hi @a.txt  ");
  EXPECT_EQ(s.input, "");
  EXPECT_EQ(s.cursor, 0u);
  EXPECT_TRUE(s.auto_scroll);
  EXPECT_TRUE(s.log.empty());  // turned on silently
  const auto& conv = s.conversations.at(1);
  // One submission adds two items: the user's message, unconfirmed for now, and behind it an
  // assistant item that is already streaming and serves as the placeholder for the reply.
  ASSERT_EQ(conv.items.size(), 2u);
  EXPECT_FALSE(conv.items[0].confirmed);
  ASSERT_EQ(conv.items[0].attachments.size(), 1u);
  EXPECT_EQ(conv.items[0].attachments[0].name, "a.txt");
  const auto& text = std::get<TextFragment>(conv.items[0].fragments[0]);
  EXPECT_TRUE(std::regex_match(text.id, std::regex("fid-[A-Za-z0-9]{8}"))) << text.id;
  EXPECT_TRUE(conv.items[1].is_assistant && conv.items[1].is_streaming && conv.items[1].confirmed);
  EXPECT_TRUE(conv.awaiting_reply);

  auto cmd = with_input("/logs", 5);
  EXPECT_EQ(cmd.take_submission(), "/logs");
  EXPECT_TRUE(cmd.conversations.at(1).items.empty());
  // Only a slash in the very first place makes a command. With a space before it the same text is
  // sent as an ordinary message and adds its two items.
  auto spaced = with_input(" /logs", 6);
  spaced.take_submission();
  EXPECT_EQ(spaced.conversations.at(1).items.size(), 2u);
}

TEST(AssistantScroll, AutoScrollSwitchAndSteps) {
  AssistantState s;
  s.content_height = 50;
  s.viewport_height = 20;
  // With 50 lines of content and 20 visible, 30 is the bottom. The first step up leaves it and
  // turns auto-scroll off, which is logged once.
  s.scroll = 30;
  s.scroll_line_up();
  s.scroll_line_up();  // already off: nothing more is logged
  ASSERT_EQ(s.log.size(), 1u);
  EXPECT_EQ(s.log[0].text, "[AUTO-SCROLL] Auto-scroll enabled → disabled: manual scroll up");
  EXPECT_TRUE(std::regex_match(s.log[0].time, std::regex("[0-9]+")));
  s.scroll = 29;
  // Reaching the bottom does not turn auto-scroll back on: this step is clamped from 29 to 30 and
  // the switch stays off. Only a further step down, made while already at the bottom, turns it on.
  s.scroll_half_page_down();
  EXPECT_EQ(s.scroll, 30u);
  EXPECT_FALSE(s.auto_scroll);
  s.scroll_half_page_down();
  EXPECT_TRUE(s.auto_scroll);
  EXPECT_EQ(s.status_message, "Auto-scroll disabled → enabled: stick to bottom");

  AssistantState fresh;
  fresh.auto_scroll = false;
  fresh.scroll_half_page_down();
  fresh.scroll_line_down();
  EXPECT_FALSE(fresh.auto_scroll);  // nothing measured yet
  fresh.scroll = 0;
  fresh.scroll_line_up();
  EXPECT_TRUE(fresh.log.empty());

  // The logs pane stays bounded whatever the scrolling does.
  AssistantState busy;
  busy.content_height = 10;
  busy.viewport_height = 5;
  // Each round leaves the bottom and returns to it, which switches auto-scroll off and on again.
  // That makes 600 switches in all, and the log must hold exactly its limit afterwards.
  for (int i = 0; i < 300; ++i) {
    busy.scroll = 5;
    busy.scroll_line_up();
    busy.scroll_line_down();
    busy.scroll_line_down();
  }
  EXPECT_EQ(busy.log.size(), kLogEntries);
}

// Each call's id is "id-" plus its name, so the chip tests can name the expected selection
// directly.
TranscriptItem item_with_calls(std::vector<std::string> names) {
  TranscriptItem item;
  item.is_assistant = true;
  for (auto& n : names) {
    ToolCallFragment call;
    call.id = "id-" + n;
    call.name = n;
    item.fragments.push_back(call);
  }
  return item;
}

TEST(AssistantChipNavigation, SequenceLinesAndMemory) {
  ConversationView conv;
  // Two items; at width 20 "aaaaaa" chips (10 cells) fit one per line beside nothing else.
  conv.items.push_back(item_with_calls({"a", "b", "c"}));
  conv.items.push_back(TranscriptItem{});
  conv.items.push_back(item_with_calls({"d", "e"}));
  // Nothing selected: Tab selects the first chip, BackTab the last but one.
  EXPECT_TRUE(conv.move_chip_selection(ChipAxis::Sequence, 1, 80));
  EXPECT_EQ(*conv.selected_tool_call, "id-a");
  conv.selected_tool_call.reset();
  EXPECT_TRUE(conv.move_chip_selection(ChipAxis::Sequence, -1, 80));
  EXPECT_EQ(*conv.selected_tool_call, "id-d");
  // Wraps from the last to the first.
  conv.selected_tool_call = "id-e";
  EXPECT_TRUE(conv.move_chip_selection(ChipAxis::Sequence, 1, 80));
  EXPECT_EQ(*conv.selected_tool_call, "id-a");
  // Left on the first chip of a line is not a move.
  EXPECT_FALSE(conv.move_chip_selection(ChipAxis::Horizontal, -1, 80));
  EXPECT_TRUE(conv.move_chip_selection(ChipAxis::Horizontal, 1, 80));
  EXPECT_TRUE(conv.move_chip_selection(ChipAxis::Horizontal, 1, 80));
  EXPECT_EQ(*conv.selected_tool_call, "id-c");
  // Down goes to the nearest chip of the next line, Up back to the remembered one.
  EXPECT_TRUE(conv.move_chip_selection(ChipAxis::Vertical, 1, 80));
  EXPECT_EQ(*conv.selected_tool_call, "id-e");
  // "id-b" has the same second place in its line as "id-e", yet Up returns to "id-c", where the
  // vertical movement began. Without that memory, going down and up again would drift to the left.
  EXPECT_TRUE(conv.move_chip_selection(ChipAxis::Vertical, -1, 80));
  EXPECT_EQ(*conv.selected_tool_call, "id-c");
  EXPECT_FALSE(conv.move_chip_selection(ChipAxis::Vertical, -1, 80));

  // Three columns: every chip on its own line.
  conv.selected_tool_call = "id-a";
  // At this width no chip has a neighbour on its line, so a horizontal step fails and the same
  // neighbour is reached by a vertical one.
  EXPECT_FALSE(conv.move_chip_selection(ChipAxis::Horizontal, 1, 3));
  EXPECT_TRUE(conv.move_chip_selection(ChipAxis::Vertical, 1, 3));
  EXPECT_EQ(*conv.selected_tool_call, "id-b");

  // An expansion follows the selection within its item only.
  conv.selected_tool_call = "id-a";
  conv.expanded_tool_calls = {"id-a"};
  conv.move_chip_selection(ChipAxis::Horizontal, 1, 80);
  EXPECT_EQ(conv.expanded_tool_calls, (std::set<std::string>{"id-b"}));
  conv.selected_tool_call = "id-c";
  // The move from "id-c" to the other item leaves the expansion of "id-b" where it is.
  conv.move_chip_selection(ChipAxis::Vertical, 1, 80);
  EXPECT_EQ(conv.expanded_tool_calls, (std::set<std::string>{"id-b"}));

  ConversationView empty;
  EXPECT_FALSE(empty.move_chip_selection(ChipAxis::Sequence, 1, 80));
}

TEST(AssistantChipNavigation, ToggleAndOverlay) {
  ConversationView conv;
  conv.items.push_back(item_with_calls({"a", "b"}));
  conv.toggle_selected_chip();  // nothing selected: the last call
  EXPECT_EQ(*conv.selected_tool_call, "id-b");
  EXPECT_TRUE(conv.expanded_tool_calls.contains("id-b"));
  conv.toggle_selected_chip();
  EXPECT_TRUE(conv.expanded_tool_calls.empty());
  // Collapsing the chip kept it selected, so the overlay opens for "id-b" without a new choice.
  conv.open_tool_overlay();
  ASSERT_TRUE(conv.tool_overlay);
  EXPECT_EQ(conv.tool_overlay->call_id, "id-b");
  EXPECT_EQ(conv.tool_overlay->tab, OverlayTab::Input);
  EXPECT_TRUE(conv.tool_overlay->tabs[1].follow);
  EXPECT_EQ(chip_labels(conv.items[0].fragments)[0].second, "A");
  // Titles are trimmed and upper-cased by Unicode rules, where "ß" becomes "SS"; a name of blanks
  // alone falls back to "Call…".
  EXPECT_EQ(tool_call_title(" straße "), "STRASSE");
  EXPECT_EQ(tool_call_title("  "), "Call…");
}

TEST(AssistantFileCompletion, TargetsAndListing) {
  kavro::testing::TempDir dir("assistant");
  const auto root = dir.path().string();
  std::filesystem::create_directory(dir.path() / "docs");
  std::ofstream(dir.path() / "Notes.txt") << "x";
  std::ofstream(dir.path() / ".hidden") << "x";
  std::ofstream(dir.path() / "apple") << "x";
  std::filesystem::create_symlink(dir.path() / "docs", dir.path() / "link");
  // A link whose target is missing must still be listed, as a plain file, while a link to a
  // directory counts as a directory.
  std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "broken");
  const auto entries = list_directory(root);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name + (e.is_dir ? "/" : ""));
  // Directories come first, and within each group case is ignored: "Notes.txt" follows "broken",
  // though a byte-wise sort would put the capital N ahead of it.
  EXPECT_EQ(names, (std::vector<std::string>{"docs/", "link/", ".hidden", "apple", "broken", "Notes.txt"}));

  // The opening quote is not part of the path, and the last separator divides the typed directory
  // from the prefix. Both slashes count as separators; without one, the directory to list is ".".
  auto t = completion_target("\"my dir/fi");
  EXPECT_EQ(t.typed_dir, "my dir/");
  EXPECT_EQ(t.prefix, "fi");
  t = completion_target("a\\b");
  EXPECT_EQ(t.typed_dir, "a\\");
  t = completion_target("x");
  EXPECT_EQ(t.dir, ".");
  EXPECT_TRUE(same_directory("/a//b/", "/a/b"));
  EXPECT_TRUE(same_directory("a\\b", "a/b"));
  // Repeated, trailing and backward slashes make no difference, but an absolute path is never the
  // same as a relative one.
  EXPECT_FALSE(same_directory("/a", "a"));
}

TEST(AssistantFileCompletion, WorkerListsOffTheUiThread) {
  kavro::testing::TempDir dir("assistant-worker");
  // The names run from f1000 to f1349, all of one length, so their order is the numeric one and
  // there are enough of them to meet the candidate limit.
  for (int i = 0; i < 350; ++i) std::ofstream(dir.path() / ("f" + std::to_string(1000 + i))) << "x";
  std::ofstream(dir.path() / ".secret") << "x";
  platform::runtime::WakeHandle wake;
  FileCompletionWorker worker(wake);
  const std::string base = dir.path().string() + "/";
  EXPECT_TRUE(worker.candidates(base).empty());  // asked for, nothing yet
  EXPECT_TRUE(worker.query_pending());
  // The first query is still pending, so this one must not replace it; the listing that arrives is
  // checked to be the one for `base`.
  worker.candidates(base + "sub/");  // one query at a time
  ASSERT_TRUE(wake.blocking_wait_for(std::chrono::seconds(10)));
  // The wake only says that a listing is there. poll_listing is the step that takes it over, and
  // only then can candidates answer from it.
  ASSERT_TRUE(worker.poll_listing());
  EXPECT_EQ(worker.listing()->dir, base);
  auto got = worker.candidates(base);
  EXPECT_EQ(got.size(), kMaxFileCandidates);
  EXPECT_EQ(got.front(), base + "f1000");
  // The prefix matches whatever its case: "F134" finds f1340 to f1349, ten names. Names with a
  // leading dot appear only when the prefix has one too, which is why the unfiltered list began
  // with f1000 and not with ".secret".
  EXPECT_EQ(worker.candidates(base + "F134").size(), 10u);
  EXPECT_EQ(worker.candidates(base + ".s"), (std::vector<std::string>{base + ".secret"}));
}

}  // namespace
}  // namespace kavro::apps::assistant
