/*
 * Exercises the dialogs that create an entry and confirm a deletion: path checking, keys and
 * pastes, and drawing at several sizes. Events go into a dialog's handle function, which changes
 * its text or focus and returns an outcome such as create, confirm or close; the dialog itself
 * sends nothing. The deletion dialog confirms only while the typed text equals the ID. Drawing
 * goes into an off-screen buffer whose rows are searched, and below a minimum size it must stay
 * blank.
 */
#include "apps/spaces/entry_dialogs.hpp"

#include <gtest/gtest.h>

#include "apps/spaces/dialog_keys.hpp"
#include "support/screen.hpp"

namespace kavro::apps::spaces {
namespace {

namespace tui = platform::tui;

using testing::key;

TEST(FileDialogPath, Validation) {
  struct Case {
    std::string typed;
    std::string want;  // the path sent, or the message
    bool ok;
  } cases[] = {
      {"  /docs/a.txt ", "docs/a.txt", true},
      {"docs/new/", "docs/new/", true},
      {"a/ /b", "a/ /b", true},
      {"///", "Give the new file or folder a full path", false},
      {"   ", "Give the new file or folder a full path", false},
      {"a//b", "Paths cannot contain empty, . or .. segments", false},
      {"a/./b", "Paths cannot contain empty, . or .. segments", false},
      {"../x", "Paths cannot contain empty, . or .. segments", false},
      {"a/..", "Paths cannot contain empty, . or .. segments", false},
      {"a\\b", "Use / between folders", false},
      {"dir//", "Paths cannot contain empty, . or .. segments", false},
      {std::string(1024, 'x'), std::string(1024, 'x'), true},
      {"/" + std::string(1024, 'x'), std::string(1024, 'x'), true},
      {std::string(1025, 'x'), "Paths can be at most 1024 bytes", false},
  };
  // Outer blanks and leading slashes go first, so ///, with nothing left, asks for a path while
  // dir// has an empty segment. One trailing slash stays, as it marks a folder. A segment of one
  // blank is allowed. The limit applies to what remains: a slash and 1024 letters pass, 1025
  // letters fail.
  for (const Case& c : cases) {
    auto got = validate_path(c.typed);
    ASSERT_EQ(got.has_value(), c.ok) << c.typed;
    EXPECT_EQ(c.ok ? *got : got.error(), c.want) << c.typed;
  }
}

TEST(FileDialogKeys, FocusCycleLimitsPasteAndSubmit) {
  FileDialog d;
  d.path.text = std::string(1023, 'a');
  // Setting the text directly does not move the cursor, so it is put at the end, where typing
  // would have left it.
  d.path.cursor = d.path.text.size();
  d.handle(key(U'b'));
  d.handle(key(U'c'));  // the 1025th character is ignored
  EXPECT_EQ(d.path.text.size(), 1024u);
  d.path.text.clear();
  d.path.cursor = 0;
  // Control characters in a paste are dropped, not replaced: the tab and the delete character
  // leave no gap.
  d.handle(tui::Paste{"x\ty\x7fz"});
  EXPECT_EQ(d.path.text, "xyz");

  // The focus has three stops, 0 for the path, 1 for create and 2 for cancel, and wraps both ways:
  // back from 0 gives 2, forward from 2 gives 0.
  d.handle(key(tui::Key::BackTab));
  EXPECT_EQ(d.focus, 2);
  d.handle(key(tui::Key::Tab));
  EXPECT_EQ(d.focus, 0);
  d.handle(key(tui::Key::Down));
  EXPECT_EQ(d.focus, 1);
  d.handle(tui::Paste{"ignored"});
  EXPECT_EQ(d.path.text, "xyz") << "a paste on a button changes nothing";
  // Enter acts on the focused button, and the path in the result has been through the validation.
  auto created = d.handle(key(tui::Key::Enter));
  ASSERT_TRUE(std::holds_alternative<FileDialog::Create>(created));
  EXPECT_EQ(std::get<FileDialog::Create>(created).path, "xyz");

  // While a request runs, typing is ignored even with the focus on the path, so the field keeps
  // what was submitted. Esc still works, or a slow request would trap the user.
  d.busy = true;
  d.focus = 0;
  d.handle(key(U'q'));
  EXPECT_EQ(d.path.text, "xyz") << "keys wait while busy";
  EXPECT_TRUE(std::holds_alternative<FileDialog::Close>(d.handle(key(tui::Key::Esc))));

  FileDialog cancel;
  cancel.focus = 2;
  EXPECT_TRUE(std::holds_alternative<FileDialog::Close>(cancel.handle(key(tui::Key::Enter))));
}

TEST(DeleteDialogKeys, OnlyTheExactIdConfirms) {
  TypeToConfirm d = open_delete_dialog("alice", "notes");
  // The comparison is case-sensitive: Notes is not notes, so Enter does nothing.
  for (char32_t c : std::u32string(U"Notes")) d.handle(key(c));
  EXPECT_EQ(d.handle(key(tui::Key::Enter)), TypeToConfirm::Outcome::None);
  d.handle(key(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(d.typed.text, "");
  // A trailing blank is not trimmed as it is for paths; the text has to equal the ID exactly.
  for (char32_t c : std::u32string(U"notes ")) d.handle(key(c));
  EXPECT_FALSE(d.matches());
  d.handle(key(tui::Key::Backspace));
  EXPECT_TRUE(d.matches());
  EXPECT_EQ(d.handle(key(tui::Key::Enter)), TypeToConfirm::Outcome::Confirm);

  TypeToConfirm full = open_delete_dialog("a", "b");
  // A paste longer than the field is cut to the first 128 bytes and not refused as a whole.
  full.handle(tui::Paste{std::string(200, 'x')});
  EXPECT_EQ(full.typed.text.size(), 128u);
}

TEST(EntryDialogs, MinimumSizes) {
  FileDialog f;
  f.title = "@alice/notes";
  // One column under the minimum of 50, with enough rows, so the width alone keeps the dialog
  // away.
  tui::Buffer narrow(tui::Rect{0, 0, 49, 20});
  draw_file_dialog(narrow, narrow.area(), f);
  for (const auto& line : test::rows_of(narrow)) EXPECT_EQ(line, "");
  tui::Buffer fits(tui::Rect{0, 0, 50, 17});
  draw_file_dialog(fits, fits.area(), f);
  const auto rows = test::rows_of(fits);
  const std::string text = test::joined(rows);
  EXPECT_NE(text.find("CREATE ENTRY · @alice/notes"), std::string::npos) << text;
  EXPECT_NE(text.find("[ CREATE ]        [ CANCEL ]"), std::string::npos) << text;
  // 48 x 13, centred in 50 x 17.
  EXPECT_EQ(rows[2].find("┌"), 1u) << text;
  // The margins are (50 - 48) / 2 = 1 column and (17 - 13) / 2 = 2 rows, so the box runs from row
  // 2 to row 2 + 13 - 1 = 14. Find returns bytes, which equal cells here because only a blank
  // comes before the corner.
  EXPECT_EQ(rows[14].find("└"), 1u) << text;

  const TypeToConfirm d = open_delete_dialog("alice", "notes");
  tui::Buffer tiny(tui::Rect{0, 0, 5, 20});
  view_contract::widgets::render(tiny, tiny.area(), d);
  for (const auto& line : test::rows_of(tiny)) EXPECT_EQ(line, "");
  // Too small to show the field and the buttons: nothing, not a frame cut short.
  tui::Buffer six(tui::Rect{0, 0, 6, 6});
  view_contract::widgets::render(six, six.area(), d);
  for (const auto& line : test::rows_of(six)) EXPECT_EQ(line, "");
  tui::Buffer big(tui::Rect{0, 0, 80, 20});
  view_contract::widgets::render(big, big.area(), d);
  const std::string shown = test::joined(test::rows_of(big));
  EXPECT_NE(shown.find("`notes`"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[DELETE]        [CANCEL]"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Enter delete  ·  Esc cancel"), std::string::npos) << shown;
}

// The create dialog's first line ends at a whole word where it does not fit.
TEST(EntryDialogs, TheIntroductionEndsAtAWord) {
  FileDialog f;
  f.title = "@alice/notes";
  struct Case {
    std::uint16_t w, h;
    const char* intro;
  };
  // The cut falls between words, and the full stop before it goes too: at 60 columns the text ends
  // in folder… and not in folder.…
  for (const Case& c : {Case{60, 20, "A root-relative path; end with / for a folder…"},
                        Case{80, 24, "A root-relative path; end with / for a folder. Missing parents are…"},
                        Case{100, 30, "A root-relative path; end with / for a folder. Missing parents are created."}}) {
    tui::Buffer buf(tui::Rect{0, 0, c.w, c.h});
    draw_file_dialog(buf, buf.area(), f);
    const std::string text = test::joined(test::rows_of(buf));
    // The added blank makes sure that nothing but padding follows the expected text on its row.
    EXPECT_NE(text.find(std::string(c.intro) + " "), std::string::npos) << c.w << "x" << c.h << "\n" << text;
  }
}

}  // namespace
}  // namespace kavro::apps::spaces
