/*
 * Turns selections of spaces or files into a chat dialog and checks its limits, its texts, its
 * keys and its drawing. The two builder functions return either a dialog or an error text for a
 * selection that is not allowed. A dialog carries the lines to show and the launch request, whose
 * context names the spaces by service path and any chosen files within them. The later tests build
 * a dialog this way, render it into an off-screen buffer and search the resulting rows.
 */
#include "apps/spaces/chat.hpp"

#include <gtest/gtest.h>

#include "apps/spaces/dialog_keys.hpp"
#include "support/screen.hpp"

namespace kavro::apps::spaces {
namespace {

using testing::key;

SpaceRow space(std::string owner, std::string id, std::string name) {
  SpaceRow r;
  r.owner = std::move(owner);
  r.id = std::move(id);
  r.name = std::move(name);
  return r;
}

// The path is copied into the entry's name first and moved into the line last; the other way round
// the name would be taken from a moved-from string.
TreeLine line(std::string path, bool file) {
  SpaceEntry e;
  e.name = path;
  e.is_file = file;
  return TreeLine{std::move(path), e, "", 0};
}

TEST(SpacesChat, SpaceLimitsAndContext) {
  std::vector<SpaceRow> rows;
  // One row more than the limit. The first name checks that runs of blanks and tabs shrink to one
  // space, the others that a blank name leaves just the @owner/id form.
  for (int i = 0; i < 16; ++i) rows.push_back(space("o", "s" + std::to_string(i), i == 0 ? "  My \t Space " : " "));
  std::vector<const SpaceRow*> fifteen;
  // Pointers are taken only after all rows are in, since a growing vector would move its elements
  // and leave the pointers dangling.
  for (int i = 0; i < 15; ++i) fifteen.push_back(&rows[static_cast<std::size_t>(i)]);
  auto ok = chat_for_spaces(fifteen);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->items[0], "My Space (@o/s0)");
  EXPECT_EQ(ok->items[1], "@o/s1");
  EXPECT_EQ(ok->launch.kind, view_contract::ViewKind::Assistant);
  ASSERT_EQ(ok->launch.context->size(), 15u);
  EXPECT_EQ((*ok->launch.context)[0].path, "/v1/users/o/code/spaces/s0");
  EXPECT_TRUE((*ok->launch.context)[0].selected_paths.empty());
  fifteen.push_back(&rows[15]);
  EXPECT_EQ(chat_for_spaces(fifteen).error(), "Select at most 15 Spaces for one Veltrin chat");
  EXPECT_EQ(chat_for_spaces({}).error(), "Select a Space before opening Veltrin");
}

TEST(SpacesChat, FileLimitsAndPaths) {
  const SpaceRow s = space("o", "s", "Docs");
  std::vector<TreeLine> entries;
  for (int i = 0; i < 64; ++i) entries.push_back(line("f" + std::to_string(i), true));
  // Replaces f0, so the count stays at 64. A folder's path gets a trailing slash in the context,
  // which tells it from a file of the same name.
  entries[0] = line("folder", false);
  auto ok = chat_for_entries(s, entries);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->files);
  EXPECT_EQ((*ok->launch.context)[0].selected_paths[0], "folder/");
  EXPECT_EQ(ok->items[1], "Docs (@o/s) · /f1");
  entries.push_back(line("f64", true));
  EXPECT_EQ(chat_for_entries(s, entries).error(), "Select at most 64 Space files for one Veltrin chat");
  // No entries means the whole space and is valid, unlike an empty choice of spaces, which is
  // refused above.
  auto whole = chat_for_entries(s, {});
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->files);
  EXPECT_EQ(whole->items, std::vector<std::string>{"Docs (@o/s)"});
}

TEST(SpacesChat, KeysAndDrawing) {
  namespace tui = platform::tui;
  std::vector<SpaceRow> rows;
  for (int i = 0; i < 7; ++i) rows.push_back(space("o", "s" + std::to_string(i), "N"));
  std::vector<const SpaceRow*> seven;
  for (const SpaceRow& r : rows) seven.push_back(&r);
  // Of seven spaces five are listed, s0 to s4, and 7 - 5 = 2 are only counted. That is why s5 must
  // not appear.
  ChatDialog d = *chat_for_spaces(seven);
  tui::Buffer buf(tui::Rect{0, 0, 80, 24});
  draw_chat(buf, buf.area(), d);
  const std::string text = test::joined(test::rows_of(buf));
  EXPECT_NE(text.find("on these spaces?"), std::string::npos) << text;
  EXPECT_NE(text.find("… and 2 more"), std::string::npos) << text;
  EXPECT_EQ(text.find("(@o/s5)"), std::string::npos) << text;
  // Height is ample here; 25 columns alone are too few, and then nothing is drawn at all.
  tui::Buffer small(tui::Rect{0, 0, 25, 30});
  draw_chat(small, small.area(), d);
  for (const auto& l : test::rows_of(small)) EXPECT_EQ(l, "");

  // Moving the focus yields no outcome of its own. After l, Enter closes; after Tab, it opens the
  // chat.
  EXPECT_EQ(d.handle(key(U'l')), ChatDialog::Outcome::None);
  EXPECT_EQ(d.handle(key(tui::Key::Enter)), ChatDialog::Outcome::Close);
  d.handle(key(tui::Key::Tab));
  EXPECT_EQ(d.handle(key(tui::Key::Enter)), ChatDialog::Outcome::Open);
}

// Its key hints drop whole hints in a small window, Esc kept.
TEST(SpacesChat, HintsKeepEscInASmallWindow) {
  namespace tui = platform::tui;
  const SpaceRow row = space("o", "s", "N");
  const ChatDialog d = *chat_for_spaces({&row});
  struct Case {
    std::uint16_t w, h;
    const char* hints;
  };
  // At 40 columns the middle hint goes although it comes before Esc, so hints are not simply cut
  // from the right.
  for (const Case& c : {Case{80, 24, "←/→/Tab switch  ·  Enter select  ·  Esc cancel"},
                        Case{40, 12, "←/→/Tab switch  ·  Esc cancel"}}) {
    tui::Buffer buf(tui::Rect{0, 0, c.w, c.h});
    draw_chat(buf, buf.area(), d);
    const std::string text = test::joined(test::rows_of(buf));
    EXPECT_NE(text.find(c.hints), std::string::npos) << c.w << "x" << c.h << "\n" << text;
  }
}

}  // namespace
}  // namespace kavro::apps::spaces
