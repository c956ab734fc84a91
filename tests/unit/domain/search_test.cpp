/*
 * Checks the search box: how a typed query is cleaned, how keys edit or move within it, and how a
 * committed query appears in a title. A key event goes to handle_key, which updates query, cursor
 * and active in place and returns an outcome tag that tells the caller what happened. Enter stores
 * the cleaned query and Esc clears it, and both end the input. The title can be built only once
 * input has ended and the cleaned query is not empty.
 */
#include "domain/search.hpp"

#include <gtest/gtest.h>
#include "support/keys.hpp"

namespace kavro::domain::search {
namespace {

namespace tui = platform::tui;
using Tag = SearchInputOutcome::Tag;

using kavro::test::key;
// Builds an active input, with the cursor at the end unless one is given. The length is read from
// s.query because q has been moved from by then.
SearchInput with(std::string q, std::optional<std::size_t> cursor = std::nullopt) {
  SearchInput s;
  s.active = true;
  s.query = std::move(q);
  s.cursor = cursor.value_or(s.query.size());
  return s;
}

TEST(EffectiveQuery, TrimsAndDropsLeadingSlashes) {
  EXPECT_EQ(effective_query("  // abc "), "abc");
  EXPECT_EQ(effective_query("/"), "");
  // Blanks are trimmed again after the leading slashes go, but slashes are not stripped a second
  // time: " / /x" becomes "/ /x", then " /x", then "/x".
  EXPECT_EQ(effective_query(" / /x"), "/x");
}

TEST(SearchInput, KeyTable) {
  struct Case {
    std::string query;
    std::size_t cursor;
    tui::Event event;
    Tag tag;
    std::string after;
    std::size_t cursor_after;
  };
  // Changed means that an editing key was handled, not that the text differs: Backspace at 0 and
  // the control character 0x7f both report it with the query intact. Ctrl-D works in either letter
  // case, Ctrl-U in lower case only. Ctrl-U removes what lies before the cursor, so "ab cd" at 4
  // leaves "d", while Ctrl-W removes "cd" and keeps the blank before it.
  const Case cases[] = {
      {"ab", 2, key(tui::Key::Backspace), Tag::Changed, "a", 1},
      {"ab", 0, key(tui::Key::Backspace), Tag::Changed, "ab", 0},
      {"ab", 0, key(tui::Key::Delete), Tag::Changed, "b", 0},
      {"ab", 0, key(U'D', tui::key_mod::CONTROL), Tag::Changed, "b", 0},
      {"ab cd", 5, key(U'w', tui::key_mod::CONTROL), Tag::Changed, "ab ", 3},
      {"ab cd", 4, key(U'u', tui::key_mod::CONTROL), Tag::Changed, "d", 0},
      {"ab cd", 4, key(U'U', tui::key_mod::CONTROL), Tag::Unchanged, "ab cd", 4},
      {"ab", 2, key(U'h', tui::key_mod::CONTROL), Tag::Unchanged, "ab", 1},
      {"ab", 0, key(U'l', tui::key_mod::CONTROL), Tag::Unchanged, "ab", 1},
      {"ab", 1, key(tui::Key::Home), Tag::Unchanged, "ab", 0},
      {"ab", 0, key(U'e', tui::key_mod::CONTROL), Tag::Unchanged, "ab", 2},
      {"ab cd", 5, key(U'b', tui::key_mod::ALT), Tag::Unchanged, "ab cd", 3},
      {"ab cd", 0, key(U'f', tui::key_mod::ALT), Tag::Unchanged, "ab cd", 2},
      {"ab", 2, key(U'x', tui::key_mod::ALT), Tag::Unchanged, "ab", 2},
      {"ab", 1, key(U'X', tui::key_mod::SHIFT), Tag::Changed, "aXb", 2},
      {"ab", 2, key(U'\x7f'), Tag::Changed, "ab", 2},
      {"ab", 2, key(tui::Key::Tab), Tag::Unchanged, "ab", 2},
      {"ab", 2, key(tui::Key::PageUp), Tag::Unchanged, "ab", 2},
  };
  for (const auto& c : cases) {
    SearchInput s = with(c.query, c.cursor);
    EXPECT_EQ(s.handle_key(c.event).tag, c.tag) << tui::to_string(c.event) << " on " << c.query;
    EXPECT_EQ(s.query, c.after) << tui::to_string(c.event) << " on " << c.query;
    EXPECT_EQ(s.cursor, c.cursor_after) << tui::to_string(c.event) << " on " << c.query;
  }
}

TEST(SearchInput, Navigation) {
  // The number is a step through the result list, -1 for up and 1 for down; Ctrl-K and Ctrl-J do
  // the same as the arrows.
  SearchInput s = with("a");
  EXPECT_EQ(s.handle_key(key(tui::Key::Up)), SearchInputOutcome::navigate(-1));
  EXPECT_EQ(s.handle_key(key(U'k', tui::key_mod::CONTROL)), SearchInputOutcome::navigate(-1));
  EXPECT_EQ(s.handle_key(key(tui::Key::Down)), SearchInputOutcome::navigate(1));
  EXPECT_EQ(s.handle_key(key(U'J', tui::key_mod::CONTROL)), SearchInputOutcome::navigate(1));
}

TEST(SearchInput, SubmitAndCancel) {
  SearchInput s = with(" //abc ");
  EXPECT_EQ(s.handle_key(key(tui::Key::Enter)).tag, Tag::Submitted);
  EXPECT_EQ(s.query, "abc");
  // The cursor has to follow the shortened query; its old place, 7, would lie beyond the end of
  // "abc".
  EXPECT_EQ(s.cursor, 3u);
  EXPECT_FALSE(s.active);
  s = with("/ /");
  s.handle_key(key(tui::Key::Enter));
  EXPECT_EQ(s.query, "/");  // a slash after the blank stays
  s = with("xyz");
  EXPECT_EQ(s.handle_key(key(tui::Key::Esc)).tag, Tag::Cancelled);
  EXPECT_EQ(s.query, "");
  EXPECT_FALSE(s.active);
}

TEST(SearchInput, LimitsAndPaste) {
  SearchInput s = with(std::string(128, 'a'));
  EXPECT_EQ(s.handle_key(key(U'b')).tag, Tag::Changed);
  EXPECT_EQ(s.query.size(), 128u);
  s = with(std::string(125, 'a'), 0);
  // The limit is 128 characters, so three fit after 125. The tab is dropped, x, y and é go in, and
  // z is refused. The cursor counts bytes, and é takes two in UTF-8, hence 4.
  EXPECT_EQ(s.handle_key(tui::Paste{"x\ty\u00e9z"}).tag, Tag::Changed);
  EXPECT_EQ(s.query, "xy\u00e9" + std::string(125, 'a'));
  EXPECT_EQ(s.cursor, 4u);
  // A plain key press reports Changed even when the box is full, so Unchanged here shows that the
  // release of a key is ignored.
  EXPECT_EQ(s.handle_key(key(U'q', 0, tui::KeyEventKind::Release)).tag,
            Tag::Unchanged);
  EXPECT_EQ(s.handle_key(tui::FocusLost{}).tag, Tag::Unchanged);
}

TEST(TitleLine, CommittedQueryOnly) {
  SearchInput s = with("abc");
  // While the box is being typed in there is no title, even though the query is set.
  EXPECT_EQ(title_line(s, 3, 10, tui::Color::hex(0x4DA7EB)), std::nullopt);
  s.active = false;
  auto line = title_line(s, 3, 10, tui::Color::hex(0x4DA7EB));
  ASSERT_TRUE(line);
  ASSERT_EQ(line->spans.size(), 5u);
  EXPECT_EQ(line->spans[0].content, "┤ ");
  EXPECT_EQ(line->spans[1].content, "/");
  EXPECT_EQ(line->spans[2].content, "abc");
  EXPECT_TRUE(line->spans[2].style.add_modifier.contains(tui::Modifier::BOLD));
  EXPECT_EQ(line->spans[2].style.fg, tui::Color::hex(0x4DA7EB));
  EXPECT_EQ(line->spans[3].content, "  3/10  ");
  EXPECT_EQ(line->spans[4].content, "├");
  // The same query without the two border pieces, which leaves the slash, the query and the
  // counter.
  auto inner = title_spans(s, 3, 10, tui::Color::hex(0x45C9D8));
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->spans.size(), 3u);
  // This query is not empty, but nothing is left of it once cleaned, so there is no title.
  s.query = " / ";
  EXPECT_EQ(title_line(s, 0, 0, tui::Color::White), std::nullopt);
}

}  // namespace
}  // namespace kavro::domain::search
