/*
 * Tests of a tag chooser: the search that ranks and offers tags, the dialog's answers to keys, and
 * its drawing. The dialog opens busy until set_catalog gives it the known tags. A key returns an
 * outcome, such as a Toggle, and that change stays pending until apply_update or fail_update
 * settles it; typing is ignored in between. The drawing tests render into a buffer and compare its
 * rows.
 */
#include "support/screen.hpp"
#include "view_parts/tag_dialog.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include "support/keys.hpp"

namespace kavro::view_parts::tag_dialog {
namespace {

namespace tui = platform::tui;
using tui::Buffer;
using tui::Rect;

// Turns rows into strings, so one comparison covers names, order and whether a row would create
// its tag.
std::vector<std::string> names(const std::vector<TagRow>& rows) {
  std::vector<std::string> out;
  for (const TagRow& r : rows) out.push_back(r.create ? "create:" + r.name : r.name);
  return out;
}

using kavro::test::rows_of;

using kavro::test::key;
// The order counts: equally good matches come back in it, as fav before follow for "f".
const std::vector<std::string> kSystem = {"fav", "like", "follow", "ignore", "wip", "archived"};

TEST(TagSearch, MatchesNamesSynonymsAndDescriptions) {
  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"FOLLOW", {"follow"}},
      {"star", {"fav"}},
      {"bell", {"follow"}},
      {"list", {"ignore"}},  // "Hide from this list"
      {"lo", {"follow"}},    // inside "follow"'s search text only
      {"f", {"fav", "follow", "ignore", "wip"}},  // name prefixes first, then "from", "draft"
  };
  for (const Case& c : cases) EXPECT_EQ(names(search_tags(c.query, kSystem)), c.want) << c.query;
}

TEST(TagSearch, CreateRowsForNewPersonalAndPublicTags) {
  std::vector<std::string> candidates = kSystem;
  candidates.push_back("+team");
  candidates.push_back("=data");
  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  // In these cases a create row needs two or more characters after the sign, no leading digit and
  // no space, and its name is put in lower case. An exact match such as +team drops the create
  // row; a partial one such as =da keeps it after the match.
  const Case cases[] = {
      {"+", {"+team"}},
      {"+ab", {"create:+ab"}},
      {"+AB", {"create:+ab"}},
      {"+a", {}},
      {"+1ab", {}},
      {"+a b", {}},
      {"+team", {"+team"}},
      {"=da", {"=data", "create:=da"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(search_tags(c.query, candidates)), c.want) << c.query;
}

TEST(TagDialogFlow, KeysPendingAndAnswers) {
  TagDialog d = open("ann", "box", {"+team", "fav"});
  EXPECT_TRUE(d.busy);
  // The seven rows below are the attached tags, then the remaining system tags. +other and =pub
  // are known but stay out while the query is empty.
  set_catalog(d, {"+team", "+other", "=pub"});
  EXPECT_FALSE(d.busy);
  EXPECT_EQ(names(visible_rows(d)), (std::vector<std::string>{"fav", "+team", "like", "follow", "ignore", "wip",
                                                              "archived"}));
  handle_key(d, key(tui::Key::Up));  // wraps to the last row
  EXPECT_EQ(d.cursor, 6u);
  handle_key(d, key(tui::Key::Down));
  EXPECT_EQ(d.cursor, 0u);
  // fav is attached already, so Enter asks to detach it.
  auto toggled = handle_key(d, key(tui::Key::Enter));
  ASSERT_TRUE(std::holds_alternative<Toggle>(toggled));
  EXPECT_EQ(std::get<Toggle>(toggled).tag, "fav");
  EXPECT_FALSE(std::get<Toggle>(toggled).attach);
  EXPECT_TRUE(std::holds_alternative<Continue>(handle_key(d, key(U'x'))));
  EXPECT_EQ(d.query, "");  // ignored while pending
  fail_update(d, "refused");
  EXPECT_FALSE(d.pending);
  EXPECT_TRUE(d.attached.contains("fav"));

  handle_key(d, key(U'+'));
  EXPECT_EQ(names(visible_rows(d)), (std::vector<std::string>{"+other", "+team"}));
  EXPECT_FALSE(d.error);  // an edit clears it
  handle_key(d, key(tui::Key::Down));
  handle_key(d, key(tui::Key::Enter));
  // Confirms that +team is detached. It stays in the catalogue, which is why the next + offers it
  // again.
  apply_update(d, "+team", false);
  EXPECT_EQ(d.query, "");
  handle_key(d, key(U'+'));
  EXPECT_EQ(names(visible_rows(d)), (std::vector<std::string>{"+other", "+team"}));  // still offered

  d.query = std::string(127, 'x');
  // The cursor has to match a query set by hand. With 127 characters in place, one pasted
  // character fits under the limit of 128.
  d.query_cursor = d.query.size();
  handle_key(d, tui::Paste{"ab\x01"});
  EXPECT_EQ(d.query.size(), 128u);
  handle_key(d, key(U'z'));
  EXPECT_EQ(d.query.size(), 128u);
  // Esc closes even while a change is pending, unlike typed keys, which are ignored.
  d.pending = "wip";
  EXPECT_TRUE(std::holds_alternative<Close>(handle_key(d, key(tui::Key::Esc))));
}

TEST(TagDialogDraw, SizesAndTheDefaultScreen) {
  TagDialog d = open("ann", "box", {"fav"});
  set_catalog(d, {});
  // One column fewer than the box below needs. rows_of drops trailing blanks, so an untouched row
  // equals an empty string.
  Buffer small(Rect{0, 0, 45, 30});
  render(small.area(), small, d);
  for (const std::string& row : rows_of(small)) EXPECT_EQ(row, "");
  Buffer buf(Rect{0, 0, 46, 14});
  render(buf.area(), buf, d);
  const auto rows = rows_of(buf);
  EXPECT_EQ(rows[1], " ┌ TAG @ann/box ────────────────────────────┐");
  EXPECT_EQ(rows[12], " └──────────────────────────────────────────┘");
}

// A staged chooser names the form whose save sends its changes; one that sends each
// change at once says nothing of a form.
TEST(TagDialogDraw, AStagedChooserNamesItsForm) {
  for (const std::string form : {"computer", "repository", "space"}) {
    TagDialog d = open("ann", "box", {"fav"}, form);
    set_catalog(d, {});
    EXPECT_TRUE(d.staged);
    Buffer buf(Rect{0, 0, 72, 20});
    render(buf.area(), buf, d);
    const std::string screen = kavro::test::joined(rows_of(buf));
    EXPECT_NE(screen.find(fmt::format("Changes are staged until the {} form is saved", form)), std::string::npos)
        << screen;
  }
  // Leaving out the form's name, the fourth argument, is what makes the dialog unstaged.
  TagDialog d = open("ann", "box", {"fav"});
  set_catalog(d, {});
  EXPECT_FALSE(d.staged);
  Buffer buf(Rect{0, 0, 72, 20});
  render(buf.area(), buf, d);
  EXPECT_EQ(kavro::test::joined(rows_of(buf)).find("staged"), std::string::npos);
}

}  // namespace
}  // namespace kavro::view_parts::tag_dialog
