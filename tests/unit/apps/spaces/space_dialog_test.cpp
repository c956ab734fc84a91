/*
 * Drives the dialog that creates or edits a space. Keys and pastes go through handle_key, which
 * changes the focused field and returns an outcome: monostate means nothing for the caller to do,
 * while Create, Update, OpenTags and Close ask it to act. activate does the work of Enter on the
 * focused control, and the tests call it directly where the key itself does not matter. Answers
 * that arrive later, such as the tag catalogue or a failed submission, come in through functions
 * of their own. The last tests draw the dialog and compare rows or cell colours.
 */
#include "apps/spaces/space_dialog.hpp"

#include <gtest/gtest.h>

#include "apps/spaces/dialog_keys.hpp"
#include "platform/text/white_space.hpp"
#include "support/screen.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::spaces {
namespace {

namespace tui = platform::tui;
using Focus = SpaceDialogFocus;

using testing::key;
tui::Event ctrl(char32_t c) { return key(c, tui::key_mod::CONTROL); }

// Sends one key per character, so limits, focus and locks apply as they do to real typing; the
// outcomes are dropped.
void type(SpaceDialog& d, std::u32string_view text) {
  for (char32_t c : text) space_dialog::handle_key(d, key(c));
}

// A row with a built-in tag and a custom one, so the tests can see that the two kinds are ordered
// and drawn differently.
SpaceRow notes_row() {
  SpaceRow row;
  row.owner = "alice";
  row.id = "notes";
  row.name = "Notes";
  row.description = "Meeting notes";
  row.tags = {"wip", "+team"};
  row.is_mine = true;
  return row;
}

// Creating has six stops and starts on the ID; editing starts on the name and has five, since the
// locked ID is stepped over in both directions. The walks run past the last stop to show the wrap.
// Ctrl with j or k does the same as the arrows, in either letter case.
TEST(SpaceDialogFocus, CyclesSkipTheLockedIdWhileEditing) {
  struct Case {
    bool editing;
    tui::Event step;
    std::vector<Focus> walk;  // from the opening focus
  } cases[] = {
      {false, key(tui::Key::Tab),
       {Focus::Name, Focus::Description, Focus::Tags, Focus::Submit, Focus::Cancel, Focus::Id, Focus::Name}},
      {false, key(tui::Key::BackTab), {Focus::Cancel, Focus::Submit, Focus::Tags, Focus::Description, Focus::Name, Focus::Id}},
      {true, key(tui::Key::Down),
       {Focus::Description, Focus::Tags, Focus::Submit, Focus::Cancel, Focus::Name, Focus::Description}},
      {true, key(tui::Key::Up), {Focus::Cancel, Focus::Submit, Focus::Tags, Focus::Description, Focus::Name, Focus::Cancel}},
      {true, ctrl(U'j'), {Focus::Description}},
      {true, ctrl(U'J'), {Focus::Description}},
      {false, ctrl(U'k'), {Focus::Cancel}},
      {false, ctrl(U'K'), {Focus::Cancel}},
  };
  for (const Case& c : cases) {
    SpaceDialog d = c.editing ? space_dialog::open_edit(notes_row()) : space_dialog::open_create("alice");
    // Focus is checked after each step rather than at the end, because a full walk returns to its
    // start even if a stop in between were wrong.
    for (std::size_t i = 0; i < c.walk.size(); ++i) {
      space_dialog::handle_key(d, c.step);
      EXPECT_EQ(d.focus, c.walk[i]) << (c.editing ? "edit" : "create") << " step " << i;
    }
  }
}

TEST(SpaceDialogKeys, TypingPastingAndTheirLimits) {
  SpaceDialog d = space_dialog::open_create("alice");
  type(d, U"jk");  // letters without Ctrl are text, not focus moves
  EXPECT_EQ(d.id.text, "jk");
  EXPECT_EQ(d.focus, Focus::Id);

  // Leaves room for exactly one more character, with the cursor at the end, so the paste of three
  // has to be cut to "x".
  d.id = TextField{std::string(62, 'a'), 62, {.limit = 63}};
  space_dialog::handle_key(d, tui::Paste{"xyz"});
  EXPECT_EQ(d.id.text, std::string(62, 'a') + "x") << "only what fits is pasted";
  type(d, U"q");
  EXPECT_EQ(d.id.text.size(), 63u) << "the 64th character is ignored";

  space_dialog::handle_key(d, key(tui::Key::Tab));
  // Tab, line breaks, DEL and U+0085 are control characters and are dropped from a paste, leaving
  // five letters. The literal is split after \x7f because the "d" would otherwise be read as part
  // of the hex escape.
  space_dialog::handle_key(d, tui::Paste{"a\tb\nc\r\x7f" "d\u0085e"});
  EXPECT_EQ(d.name.text, "abcde");
  // Left puts the cursor between "d" and "e", so Backspace removes the "d" and leaves the cursor
  // at 3.
  space_dialog::handle_key(d, key(tui::Key::Left));
  space_dialog::handle_key(d, key(tui::Key::Backspace));
  EXPECT_EQ(d.name.text, "abce");
  // A letter with Alt or Ctrl is not text. Shift is different: the capital below is inserted at
  // the cursor, before the "e".
  space_dialog::handle_key(d, key(U'x', tui::key_mod::ALT));
  space_dialog::handle_key(d, ctrl(U'x'));
  EXPECT_EQ(d.name.text, "abce");
  space_dialog::handle_key(d, key(U'X', tui::key_mod::SHIFT));
  EXPECT_EQ(d.name.text, "abcXe");
  // The cursor stands before the "e" at this point, yet the field ends up empty: the key clears
  // all of it, not just the part to the left.
  space_dialog::handle_key(d, ctrl(U'u'));
  EXPECT_EQ(d.name.text, "");
  EXPECT_EQ(d.name.cursor, 0u);

  // Multibyte text: the cursor steps whole characters and the limit counts characters.
  d.description = TextField{"", 0, {.limit = 512}};
  d.focus = Focus::Description;
  space_dialog::handle_key(d, tui::Paste{std::string(600, 'x') + "é"});
  EXPECT_EQ(d.description.text, std::string(512, 'x'));
  // Three characters fit although they take six bytes, so the limit is not a byte count, and the
  // fourth character is ignored.
  d.description = TextField{"", 0, {.limit = 3}};
  type(d, U"éßü€");
  EXPECT_EQ(d.description.text, "éßü");
  // Home and Delete remove the first letter and leave two letters of two bytes each. Moving right
  // once then gives 2, because the cursor is a byte offset that moves by whole characters.
  space_dialog::handle_key(d, key(tui::Key::Home));
  space_dialog::handle_key(d, key(tui::Key::Delete));
  space_dialog::handle_key(d, ctrl(U'l'));
  EXPECT_EQ(d.description.cursor, 2u);
  space_dialog::handle_key(d, ctrl(U'H'));
  EXPECT_EQ(d.description.cursor, 0u);
}

// Enter on the submit button reports the missing ID and keeps the focus there, which is why the
// same key can bring the error back further down.
TEST(SpaceDialogKeys, ErrorsClearOnEditsAndPastesButNotOnButtons) {
  SpaceDialog d = space_dialog::open_create("alice");
  d.focus = Focus::Submit;
  space_dialog::handle_key(d, key(tui::Key::Enter));
  EXPECT_EQ(d.error, "Give the space an ID");
  space_dialog::handle_key(d, key(U'x'));
  EXPECT_EQ(d.error, "Give the space an ID") << "a letter on a button edits nothing";
  // On a button the paste has no field to go to, so the ID stays empty, but the message is still
  // cleared.
  space_dialog::handle_key(d, tui::Paste{"x"});
  EXPECT_FALSE(d.error) << "any paste clears the error";
  EXPECT_EQ(d.id.text, "");

  space_dialog::handle_key(d, key(tui::Key::Enter));
  d.focus = Focus::Tags;
  // The tags control is no text input, so an editing key there leaves the error standing.
  space_dialog::handle_key(d, key(tui::Key::Backspace));
  EXPECT_TRUE(d.error);
  d.focus = Focus::Name;
  // End changes no text; reaching an input is enough to clear the message.
  space_dialog::handle_key(d, key(tui::Key::End));
  EXPECT_FALSE(d.error) << "a key on an input clears the error";

  // The locked ID takes neither keys nor pastes.
  SpaceDialog edit = space_dialog::open_edit(notes_row());
  // Set by hand because the focus keys step over the locked ID. The field has to refuse input by
  // itself and not rely on being out of reach.
  edit.focus = Focus::Id;
  space_dialog::handle_key(edit, key(U'x'));
  space_dialog::handle_key(edit, tui::Paste{"y"});
  EXPECT_EQ(edit.id.text, "notes");
}

// While a submission is under way, Enter must not start a second one, and the form must not change
// under the request. Esc still gets through, so the user is not stuck waiting for an answer.
TEST(SpaceDialogKeys, BusyWaitsForEscOnly) {
  SpaceDialog d = space_dialog::open_create("alice");
  d.busy = true;
  type(d, U"abc");
  space_dialog::handle_key(d, key(tui::Key::Tab));
  space_dialog::handle_key(d, tui::Paste{"x"});
  EXPECT_EQ(d.id.text, "");
  EXPECT_EQ(d.focus, Focus::Id);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(space_dialog::handle_key(d, key(tui::Key::Enter))));
  EXPECT_TRUE(std::holds_alternative<space_dialog::Close>(space_dialog::handle_key(d, key(tui::Key::Esc))));
  // A release of Esc is no key at all.
  const tui::KeyEvent release = kavro::test::key(tui::Key::Esc, tui::key_mod::NONE, tui::KeyEventKind::Release);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(space_dialog::handle_key(d, release)));
}

// Blanks at both ends are removed first; then emptiness, length and the allowed letters are
// checked in that order. The ID with the run of é breaks two rules and reports the length. It has
// more than 63 bytes but fewer than 63 characters, so the length is counted in bytes; for the
// ASCII an ID may hold, both counts agree.
TEST(SpaceDialogSubmit, IdChecks) {
  struct Case {
    std::string id;
    std::optional<std::string> error;  // none: accepted
  } cases[] = {
      {"  my-space_2 ", std::nullopt},
      {"a", std::nullopt},
      {std::string(63, 'a'), std::nullopt},
      {"   ", "Give the space an ID"},
      {"", "Give the space an ID"},
      {"a" + std::string(31, 'a') + "ééééééééééééééééé", "Space IDs can be at most 63 characters"},
      {"Notes", "IDs start with a lowercase letter and use a-z, 0-9, - or _"},
      {"1notes", "IDs start with a lowercase letter and use a-z, 0-9, - or _"},
      {"-notes", "IDs start with a lowercase letter and use a-z, 0-9, - or _"},
      {"my notes", "IDs start with a lowercase letter and use a-z, 0-9, - or _"},
      {"notes/x", "IDs start with a lowercase letter and use a-z, 0-9, - or _"},
      {"..", "IDs start with a lowercase letter and use a-z, 0-9, - or _"},
      {"nötes", "IDs start with a lowercase letter and use a-z, 0-9, - or _"},
  };
  for (const Case& c : cases) {
    SpaceDialog d = space_dialog::open_create("alice");
    // Writes the text past the field's own input handling, so the checks made on submission are
    // tested by themselves.
    d.id.text = c.id;
    d.focus = Focus::Submit;
    auto outcome = space_dialog::activate(d);
    EXPECT_EQ(d.error, c.error) << c.id;
    // An ASSERT, because std::get below would throw if the outcome held another type.
    ASSERT_EQ(std::holds_alternative<space_dialog::Create>(outcome), !c.error) << c.id;
    // The form carries the trimmed ID, not the text as typed.
    if (!c.error) EXPECT_EQ(std::get<space_dialog::Create>(outcome).form.space, std::string(platform::text::trim(c.id)));
  }
}

TEST(SpaceDialogSubmit, CreateSendsTheTrimmedFormWithSortedTags) {
  SpaceDialog d = space_dialog::open_create("alice");
  type(d, U" lab ");
  // Enter on a text input moves on to the next field and submits nothing; only the button sends
  // the form.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(space_dialog::handle_key(d, key(tui::Key::Enter))));
  EXPECT_EQ(d.focus, Focus::Name);
  type(d, U" Lab  ");
  space_dialog::handle_key(d, key(tui::Key::Enter));
  type(d, U"  the lab ");
  space_dialog::handle_key(d, key(tui::Key::Enter));
  EXPECT_EQ(d.focus, Focus::Tags) << "Enter on the description moves to the tags";
  EXPECT_TRUE(std::holds_alternative<space_dialog::OpenTags>(space_dialog::handle_key(d, key(tui::Key::Enter))));
  // " wip" becomes a second "wip" once trimmed and is sent once. The form lists built-in tags
  // first in their own order, then custom ones, so fav and wip come before +mine.
  d.tags = {"+mine", "wip", "fav", " wip"};
  d.focus = Focus::Submit;
  auto outcome = space_dialog::handle_key(d, key(tui::Key::Enter));
  ASSERT_TRUE(std::holds_alternative<space_dialog::Create>(outcome));
  EXPECT_EQ(std::get<space_dialog::Create>(outcome).form,
            (SpaceForm{"alice", "lab", "Lab", "the lab", {"fav", "wip", "+mine"}}));
  // The dialog is still usable after Create: returning an outcome does not close it, that is left
  // to the caller.
  d.focus = Focus::Cancel;
  EXPECT_TRUE(std::holds_alternative<space_dialog::Close>(space_dialog::activate(d)));
}

// Opening for an edit stores the space as it was. Submitting builds a trimmed form with sorted
// tags and compares it with that snapshot, so only a real difference is sent.
TEST(SpaceDialogSubmit, EditSendsTheSnapshotAndTheChangedForm) {
  SpaceDialog d = space_dialog::open_edit(notes_row());
  EXPECT_EQ(d.focus, Focus::Name);
  EXPECT_EQ(d.name.cursor, d.name.text.size());
  ASSERT_TRUE(d.snapshot);
  EXPECT_EQ(*d.snapshot, (SpaceForm{"alice", "notes", "Notes", "Meeting notes", {"wip", "+team"}}));

  d.focus = Focus::Submit;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(space_dialog::activate(d)));
  EXPECT_EQ(d.error, "No changes to save");
  // Adding and removing a tag, or blanks around a text, are still no change.
  d.tags.insert("fav");
  d.tags.erase("fav");
  d.name.text += "  ";
  d.error.reset();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(space_dialog::activate(d)));
  EXPECT_EQ(d.error, "No changes to save");

  d.tags.insert("fav");
  d.description.text = "Minutes";
  auto outcome = space_dialog::activate(d);
  ASSERT_TRUE(std::holds_alternative<space_dialog::Update>(outcome));
  const auto& update = std::get<space_dialog::Update>(outcome);
  // The update carries both states, so the receiver can work out which fields differ.
  EXPECT_EQ(update.before, *d.snapshot);
  EXPECT_EQ(update.after, (SpaceForm{"alice", "notes", "Notes", "Minutes", {"fav", "wip", "+team"}}));

  // Without a snapshot, activating does nothing and gives no message, unlike an unchanged form,
  // which says so.
  d.snapshot.reset();
  d.error.reset();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(space_dialog::activate(d))) << "no snapshot, nothing to compare";
  EXPECT_FALSE(d.error);
}

TEST(SpaceDialogAnswers, CatalogueAndFailures) {
  SpaceDialog d = space_dialog::open_edit(notes_row());
  EXPECT_TRUE(d.catalogue_loading);
  // Before the catalogue arrives the choices are the six built-in tags and the space's own custom
  // tag, so that one can be removed right away.
  EXPECT_EQ(d.tag_choices, (std::vector<std::string>{"fav", "like", "follow", "ignore", "wip", "archived", "+team"}));
  // The catalogue is merged in, not swapped in: "wip" is not repeated, "+team" stays although the
  // answer lacks it, and the custom tags are sorted behind the built-in ones.
  space_dialog::catalogue_loaded(d, {"=pub", "+mine", "wip"});
  EXPECT_FALSE(d.catalogue_loading);
  EXPECT_EQ(d.tag_choices,
            (std::vector<std::string>{"fav", "like", "follow", "ignore", "wip", "archived", "+mine", "+team", "=pub"}));
  d.busy = true;
  // Releasing busy lets the user correct the form and submit again.
  space_dialog::submit_failed(d, "Could not update @alice/notes: gone");
  EXPECT_FALSE(d.busy);
  EXPECT_EQ(d.error, "Could not update @alice/notes: gone");
  SpaceDialog c = space_dialog::open_create("");
  // A failed catalogue ends the loading state just as a successful one does, and its message uses
  // the same error field as a failed submission.
  space_dialog::catalogue_failed(c, "Could not load tags: refused");
  EXPECT_FALSE(c.catalogue_loading);
  EXPECT_EQ(c.error, "Could not load tags: refused");
}

// Counts the rows a text needs when it is wrapped at words. For "ab abcdefghijk" at width 5, "ab"
// takes one row and the eleven letters start a new one, filling abcde, fghij and k, which makes 4.
// With "é é é" at width 3, two letters and the blank fill a row exactly, so the result is 2.
TEST(WrappedLineCount, Table) {
  struct Case {
    std::string text;
    std::size_t width;
    std::uint16_t rows;
  } cases[] = {
      {"", 10, 1},
      {"short", 10, 1},
      {"two words", 9, 1},
      {"two words", 8, 2},
      {"abcdefghij", 5, 2},         // a long first word breaks across rows
      {"ab abcdefghijk", 5, 4},     // a long later word starts a row of its own
      {"abcdefghij x", 5, 3},       // a full row leaves no room beside it
      {"a\nb", 10, 2},
      {"a\n", 10, 2},               // a final line feed adds an empty line
      {"\n\n", 10, 3},
      {"abc", 0, 3},                // width 0 counts as 1
      {"é é é", 3, 2},             // characters, not bytes
      {"  lead   and  trail  ", 10, 2},
      {"a\u3000b", 1, 2},           // any Unicode white space separates words
  };
  for (const Case& c : cases) EXPECT_EQ(wrapped_line_count(c.text, c.width), c.rows) << c.text << " / " << c.width;
  // 70000 line feeds make 70001 lines, more than the 16-bit result can hold. The count stops at
  // 65535; wrapping around would give a small, wrong height.
  EXPECT_EQ(wrapped_line_count(std::string(70000, '\n'), 10), 65535);
}

// ---- Drawing -------------------------------------------------------------------------------

std::vector<std::string> drawn(const SpaceDialog& d, std::uint16_t w, std::uint16_t h) {
  // A fresh buffer for each call, so the rows hold nothing but what this one draw produced.
  tui::Buffer buf(tui::Rect{0, 0, w, h});
  space_dialog::render(buf, buf.area(), d);
  return test::rows_of(buf);
}

// A row on which nothing was drawn comes back as an empty string, so this is true only if the
// whole screen stayed untouched.
bool blank(const std::vector<std::string>& rows) {
  return std::all_of(rows.begin(), rows.end(), [](const std::string& r) { return r.empty(); });
}

// Each of the first two sizes fails in one direction only: 53 is one column too narrow and 16 one
// row too low. The third is the smallest screen that gets a dialog.
TEST(SpaceDialogDraw, TooSmallDrawsNothing) {
  const SpaceDialog d = space_dialog::open_create("alice");
  EXPECT_TRUE(blank(drawn(d, 53, 30)));
  EXPECT_TRUE(blank(drawn(d, 80, 16)));
  EXPECT_FALSE(blank(drawn(d, 54, 17)));
}

TEST(SpaceDialogDraw, CreateAtItsMinimumSize) {
  SpaceDialog d = space_dialog::open_create("alice");
  d.catalogue_loading = false;
  type(d, U"lab");
  const auto rows = drawn(d, 54, 17);
  // At this size, text too long for the frame is cut at its edge without a mark, as in "Enter ac",
  // while all fields and both buttons stay visible.
  const std::vector<std::string> want = {
      "",
      " ┌ CREATE SPACE ────────────────────────────────────┐",
      " │                                                  │",
      " │  OWNER  @alice   Native cloud storage with live  │",
      " │                                                  │",
      " │   ID             lab                             │",
      " │                                                  │",
      " │   NAME                                           │",
      " │                                                  │",
      " │   DESCRIPTION                                    │",
      " │                                                  │",
      " │   TAGS  none   Enter to manage                   │",
      " │  Tab / Ctrl+j/k moves between fields · Enter ac  │",
      " │           [ CREATE ]        [ CANCEL ]           │",
      " │                                                  │",
      " └──────────────────────────────────────────────────┘",
      ""
  };
  EXPECT_EQ(rows, want) << test::joined(rows);
}

TEST(SpaceDialogDraw, EditWithAnErrorAtFullSize) {
  SpaceDialog d = space_dialog::open_edit(notes_row());
  d.catalogue_loading = false;
  d.focus = Focus::Tags;
  // Long enough to need two rows at this width, which shows that the message is wrapped and pushes
  // nothing over the buttons. The key hint of the smaller drawing does not appear while an error
  // is shown.
  d.error = "Could not set the name of @alice/notes (HTTP 400 Bad Request): names are at most 64 characters long; "
            "1 earlier change was already applied";
  const auto rows = drawn(d, 100, 30);
  // The frame is 20 rows high and centred, which leaves five of the 30 rows above it and five
  // below. The locked ID and the symbols in front of the tags are part of the comparison.
  const std::vector<std::string> want = {
      "",
      "",
      "",
      "",
      "",
      "    ┌ EDIT SPACE ──────────────────────────────────────────────────────────────────────────────┐",
      "    │                                                                                          │",
      "    │  OWNER  @alice   Identity is fixed; metadata and tags remain live.                       │",
      "    │                                                                                          │",
      "    │   ID             notes  LOCKED                                                           │",
      "    │                                                                                          │",
      "    │   NAME           Notes                                                                   │",
      "    │                                                                                          │",
      "    │   DESCRIPTION    Meeting notes                                                           │",
      "    │                                                                                          │",
      "    │   TAGS   ◷ wip  + +team    Enter to manage                                               │",
      "    │                                                                                          │",
      "    │                                                                                          │",
      "    │                                                                                          │",
      "    │                                                                                          │",
      "    │  ! Could not set the name of @alice/notes (HTTP 400 Bad Request): names are at most 64   │",
      "    │  characters long; 1 earlier change was already applied                                   │",
      "    │                                [ SAVE ]        [ CANCEL ]                                │",
      "    │                                                                                          │",
      "    └──────────────────────────────────────────────────────────────────────────────────────────┘",
      "",
      "",
      "",
      "",
      ""
  };
  EXPECT_EQ(rows, want) << test::joined(rows);
}

TEST(SpaceDialogDraw, ColoursOfFocusLockAndButtons) {
  SpaceDialog d = space_dialog::open_edit(notes_row());
  d.busy = true;
  d.focus = Focus::Submit;
  tui::Buffer buf(tui::Rect{0, 0, 100, 30});
  space_dialog::render(buf, buf.area(), d);
  const auto rows = test::rows_of(buf);
  // Finds the first row from the top that contains the text and returns the cell under its first
  // character.
  auto cell_of = [&](std::string_view text) -> const tui::Cell& {
    // Static because the lambda returns a reference: the cell must still exist after the call when
    // the text is not found.
    static const tui::Cell none;
    for (std::uint16_t y = 0; y < rows.size(); ++y) {
      const auto at = rows[y].find(text);
      if (at == std::string::npos) continue;
      // Columns, not bytes: every row here is ASCII up to the text but for the frame.
      std::size_t col = 0;
      // Skips UTF-8 continuation bytes, whose top two bits are 10. The frame's bar takes three
      // bytes but one column, so " NAME", found at byte 9 of its row, is in column 7.
      for (std::size_t i = 0; i < at; ++i) col += (static_cast<unsigned char>(rows[y][i]) & 0xC0) != 0x80;
      return *buf.cell(static_cast<std::uint16_t>(col), y);
    }
    // Records a failure without leaving the lambda, which is why a cell still has to be returned.
    ADD_FAILURE() << "no " << text;
    return none;
  };
  const tui::Color muted = view_contract::palette::kMuted;
  EXPECT_EQ(cell_of("LOCKED").fg, muted);
  EXPECT_EQ(cell_of("[ SAVE ]").bg, muted) << "busy: the focused primary button turns muted";
  EXPECT_EQ(cell_of("[ CANCEL ]").fg, muted);
  // The text starts with a blank, so the cell tested is the one before the label: the field's
  // background covers that blank too.
  EXPECT_EQ(cell_of(" NAME").bg, view_contract::palette::kField);
}

}  // namespace
}  // namespace kavro::apps::spaces
