/*
 * Drives the bulk action dialog by keys and by direct edits of its state, then checks that state
 * and the text drawn into an in-memory buffer. Each test opens the dialog on a fresh handle over a
 * few targets of "ann". Input goes through handle_key, or the test sets the stage and the changes
 * itself and calls submit. No backend answers, so a test sends BatchFinished on the event channel
 * and drain_events carries it into the dialog. Outcome checks therefore need the order submit,
 * send, drain, and only then a key or a draw.
 */
#include "view_parts/bulk_actions/mod.hpp"

#include <gtest/gtest.h>

#include "view_parts/bulk_actions/bulk_targets.hpp"
#include "platform/tui/buffer.hpp"
#include "support/screen.hpp"
#include "support/keys.hpp"

namespace kavro::view_parts::bulk_actions {
namespace {

namespace runtime = platform::runtime;
namespace tui = platform::tui;
using tui::Buffer;
using tui::Rect;

using kavro::test::rows_of;

// Ends every row with a newline, the last one too, so a whole screen compares with a raw string
// that closes on a line of its own.
std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

using kavro::test::key;
using testing::target;

// Joins a handle to two channels and keeps their far ends: the test plays the backend, sending the
// events and holding the receiver of the requests. Both ends live as long as the handle, so
// neither channel loses its other side during a test.
struct KeyFixture {
  BulkActions handle;
  RequestReceiver requests;
  EventSender events;
  KeyFixture() {
    auto [rtx, rrx] = runtime::unbounded_channel<BulkRequest>();
    auto [etx, erx] = runtime::unbounded_channel<BulkEvent>();
    handle.user = "me";
    handle.requests = std::move(rtx);
    handle.events = std::move(erx);
    requests = std::move(rrx);
    events = std::move(etx);
    // Six plain tags and one personal tag. The chooser's rows run from 0 to 5 until "+" is typed,
    // so adding or reordering tags here changes the cursor positions and picks expected below.
    handle.catalog.tags = {"fav", "like", "follow", "ignore", "wip", "archived", "+team"};
  }
  // Needs an open dialog, as it dereferences without a check. After a key that may close it, test
  // handle.dialog instead.
  BulkDialog& dialog() { return *handle.dialog; }
  void press(const tui::Event& e) { handle_key(handle, e); }
};

TEST(BulkDialogKeys, StagesAndTheirLetters) {
  KeyFixture f;
  open(f.handle, BulkActionKind::Tag, {target("p1", {"fav"}), target("p2")});
  // The fixture fills the catalogue itself and no answer for it will come, so the flag is lowered
  // by hand.
  f.handle.catalog_requested = false;
  f.press(key(U'q'));  // typed in Choose
  EXPECT_EQ(f.dialog().input, "q");
  f.press(key(tui::Key::Backspace));
  // The modifier decides, not the capital: A with Shift sets the mode and stays out of the input,
  // while the R below is plain text.
  f.press(key(U'A', tui::key_mod::SHIFT));
  EXPECT_EQ(f.dialog().mode, BulkChangeMode::Add);
  f.press(key(U'R'));  // without Shift: typed
  EXPECT_EQ(f.dialog().input, "R");
  f.press(key(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(f.dialog().input, "");
  f.press(key(tui::Key::Up));  // wraps to the last row (personal tags show once "+" is typed)
  EXPECT_EQ(f.dialog().cursor, 5u);
  // One step down from row 5 wraps to row 0, so the space that follows picks "fav", the first tag
  // of the catalogue.
  f.press(key(U'J', tui::key_mod::CONTROL));  // Ctrl with a capital letter moves too
  EXPECT_EQ(f.dialog().cursor, 0u);
  f.press(key(U' '));  // picks the highlighted row, never types a space
  EXPECT_EQ(f.dialog().input, "");
  ASSERT_EQ(f.dialog().tag_changes.size(), 1u);
  EXPECT_EQ(f.dialog().tag_changes[0], (BulkTagChange{"fav", true}));
  // An overlong paste is cut, not refused: of 200 characters the first 128 stay.
  f.press(tui::Paste{std::string(200, 'x')});
  EXPECT_EQ(f.dialog().input.size(), 128u);
  f.press(key(U'u', tui::key_mod::CONTROL));

  // Shift+Enter leaves the chooser for the review, where a plain Enter then applies the batch.
  f.press(key(tui::Key::Enter, tui::key_mod::SHIFT));
  EXPECT_EQ(f.dialog().stage, BulkStage::Review);
  f.press(key(U'Q'));  // ignored in Review
  EXPECT_EQ(f.dialog().stage, BulkStage::Review);
  f.press(key(U'q'));  // back like Esc
  EXPECT_EQ(f.dialog().stage, BulkStage::Choose);
  f.press(key(tui::Key::Enter, tui::key_mod::SHIFT));
  f.press(key(tui::Key::Enter));
  EXPECT_EQ(f.dialog().stage, BulkStage::Applying);
  // Submitted requests are still unanswered here, so none of the keys that otherwise confirm or
  // leave may close the dialog and lose sight of their results.
  for (const tui::KeyEvent& e : {key(tui::Key::Enter), key(tui::Key::Esc), key(U'q')}) {
    f.press(e);
    ASSERT_TRUE(f.handle.dialog) << "closed while pending";
  }
  // Answers for both targets at once: p2 succeeded, p1 failed with its id, label and message. The
  // last member names the change these results belong to.
  f.events.send(BatchFinished{{"ann/p2"}, {{"ann/p1", "@ann/p1", "nope"}}, TagChange{"fav", true}});
  common::responsiveness::TickBudget budget = common::responsiveness::TickBudget::make(8, std::chrono::seconds(5));
  drain_events(f.handle, budget);
  // Nothing is pending any more, so the Enter that was refused above now closes the dialog, even
  // with a failure among the results.
  f.press(key(tui::Key::Enter));
  EXPECT_FALSE(f.handle.dialog);
}

TEST(BulkDialogKeys, TargetScrollAndTextCursor) {
  KeyFixture f;
  std::vector<BulkTarget> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(target("p" + std::to_string(i)));
  open(f.handle, BulkActionKind::Share, twelve);
  // Starts less than a page from the end to reach the clamp: twelve targets have indexes 0 to 11,
  // so PageDown from 10 stops at 11. PageUp from 3 likewise stops at 0.
  f.dialog().target_scroll = 10;
  f.press(key(tui::Key::PageDown));
  EXPECT_EQ(f.dialog().target_scroll, 11u);
  f.dialog().target_scroll = 3;
  f.press(key(tui::Key::PageUp));
  EXPECT_EQ(f.dialog().target_scroll, 0u);
  f.press(tui::Paste{"+acme~ops"});
  f.press(key(tui::Key::Left));
  // Ctrl+H moves left and deletes nothing. The paste leaves the cursor at the end, Left puts it
  // before "s" and this key before "p", so X lands between "o" and "p".
  f.press(key(U'h', tui::key_mod::CONTROL));
  f.press(key(U'X'));
  EXPECT_EQ(f.dialog().input, "+acme~oXps");
  f.press(key(tui::Key::End));  // ignored
  // Deletes back to the "~", which bounds the word. End did not move the cursor, so it still
  // stands after "oX": those two go and "ps" stays.
  f.press(key(U'w', tui::key_mod::CONTROL));
  EXPECT_EQ(f.dialog().input, "+acme~ps");
  f.press(key(U'x', tui::key_mod::ALT));
  EXPECT_EQ(f.dialog().input, "+acme~ps");
  // Some terminals report the release of a key as an event of its own; typing it too would double
  // every letter.
  f.press(key(U'z', tui::key_mod::NONE, tui::KeyEventKind::Release));
  EXPECT_EQ(f.dialog().input, "+acme~ps");
  f.press(key(tui::Key::Esc));
  EXPECT_FALSE(f.handle.dialog);
}

TEST(BulkDialogDraw, NothingBelowTheMinimumAndTheFrameAtIt) {
  KeyFixture f;
  open(f.handle, BulkActionKind::Tag, {target("p1", {"fav"}), target("p2")});
  f.handle.catalog_requested = false;
  // Below the room for the key line, the state column and the rows nothing is drawn:
  // at 50x17 the frame would lose its key line and cut the descriptions.
  for (Rect small : {Rect{0, 0, 49, 20}, Rect{0, 0, 60, 16}, Rect{0, 0, 50, 17}, Rect{0, 0, 60, 20}}) {
    // The buffer is exactly the area under test, and a row nobody drew on reads back as an empty
    // string.
    Buffer buf(small);
    draw(f.handle, buf, small);
    for (const std::string& row : rows_of(buf)) EXPECT_EQ(row, "") << small.width << "x" << small.height;
  }
  Buffer buf(Rect{0, 0, 80, 24});
  draw(f.handle, buf, buf.area());
  const std::string screen = joined(rows_of(buf));
  for (const char* whole : {"┌ TAG RESOURCES 2 targets", "@ann/p1", "@ann/p2", "Favorite", "Archived",
                            "Choose an action target; nothing is sent"}) {
    EXPECT_NE(screen.find(whole), std::string::npos) << whole << "\n" << screen;
  }
  // No ellipsis anywhere means that no text had to be shortened at 80x24.
  EXPECT_EQ(screen.find("…"), std::string::npos) << screen;
}

TEST(BulkDialogDraw, ReviewAndOutcomeAtALargeSize) {
  KeyFixture f;
  open(f.handle, BulkActionKind::Tag, {target("p1", {"fav"}), target("p2")});
  f.handle.catalog_requested = false;
  // Refers to the dialog inside the handle, so edits made here are what draw and submit see. It is
  // valid only while that dialog stays in place.
  BulkDialog& d = f.dialog();
  // Five changes on two targets make ten effects. p1 already has "fav" and neither target has
  // "like", so 1 + 2 = 3 are unchanged and 7 are gains. The review names three changes and counts
  // the other two, and lists the first five gains, target by target.
  d.tag_changes = {{"fav", true}, {"wip", true}, {"like", false}, {"+a", true}, {"+b", true}};
  d.stage = BulkStage::Review;
  Buffer review(Rect{0, 0, 100, 34});
  draw(f.handle, review, review.area());
  // The newline right after the opening parenthesis is the blank row 0, so the frame starts on row
  // 2. Any shift in layout, spacing or wording fails the comparison.
  EXPECT_EQ(joined(rows_of(review)), R"(

        ┌ TAG RESOURCES 2 targets ─────────────────────────────────────────────────────────┐
        │                                                                                  │
        │  OPERATING ON                                                                    │
        │    2 targets                                                                     │
        │  IMPACT REVIEW                                                                   │
        │                                                                                  │
        │  ADD TAG       fav                                                               │
        │  ADD TAG       wip                                                               │
        │  REMOVE TAG    like                                                              │
        │                +2 more planned changes                                           │
        │                                                                                  │
        │  IMPACT        7 gain/change  3 unchanged                                        │
        │                Across 2 selected targets · tag assignments                       │
        │         STATE  CHANGE  TARGET                                                    │
        │          GAIN  wip   @ann/p1                                                     │
        │          GAIN  +a    @ann/p1                                                     │
        │          GAIN  +b    @ann/p1                                                     │
        │          GAIN  fav   @ann/p2                                                     │
        │          GAIN  wip   @ann/p2                                                     │
        │                                                                                  │
        │                   [APPLY TAGS]     [CANCEL]                                      │
        │                                                                                  │
        │                                                                                  │
        │                                                                                  │
        │                                                                                  │
        │                 Review impact; Enter applies the complete batch                  │
        │                                                                                  │
        │                      Enter apply batch  ·  Esc keep editing                      │
        │                                                                                  │
        └──────────────────────────────────────────────────────────────────────────────────┘


)");

  // One change on two targets gives two requests: p1 is asked as well, although it already carries
  // "fav".
  d.tag_changes = {{"fav", true}};
  submit(f.handle, d);
  // The message is too long for the rest of its row, which makes the outcome screen wrap it onto
  // the next one.
  f.events.send(BatchFinished{{"ann/p2"}, {{"ann/p1", "@ann/p1", "Could not update tag `fav` on @ann/p1 (HTTP 403 Forbidden)"}},
                              TagChange{"fav", true}});
  common::responsiveness::TickBudget budget = common::responsiveness::TickBudget::make(8, std::chrono::seconds(5));
  drain_events(f.handle, budget);
  Buffer done(Rect{0, 0, 100, 34});
  draw(f.handle, done, done.area());
  EXPECT_EQ(joined(rows_of(done)), R"(

        ┌ TAG RESOURCES 2 targets ─────────────────────────────────────────────────────────┐
        │                                                                                  │
        │  OPERATING ON                                                                    │
        │    2 targets                                                                     │
        │  APPLYING                                                                        │
        │                                                                                  │
        │  [2] REQUESTS   0 pending  ·  1 succeeded  ·  1 failed                           │
        │   ! FAILED    ADD TAG     fav                     @ann/p1  Could not update tag  │
        │  `fav` on @ann/p1 (HTTP 403 Forbidden)                                           │
        │   ✓ SUCCESS   ADD TAG     fav                     @ann/p2                        │
        │  OUTCOME  1 succeeded  ·  1 failed                                               │
        │                                                                                  │
        │                                                                                  │
        │                                                                                  │
        │                                                                                  │
        │                                                                                  │
        │                                                                                  │
        │                                                                                  │
        │                                                                                  │
        │                                                                                  │
        │                                                                                  │
        │                                                                                  │
        │                                                                                  │
        │                                                                                  │
        │                                                                                  │
        │                       Batch complete · Enter / Esc closes                        │
        │                                                                                  │
        │                                Enter / Esc close                                 │
        │                                                                                  │
        └──────────────────────────────────────────────────────────────────────────────────┘


)");
}

TEST(BulkDialogDraw, GranteeMarksAndColours) {
  KeyFixture f;
  open(f.handle, BulkActionKind::Share, {target("p1")});
  f.handle.catalog_requested = false;
  BulkDialog& d = f.dialog();
  BulkGrantee crew = *typed_target("@me~crew");
  // The false stages a removal, which the row shows as an unshare mark.
  d.grants.push_back({crew, false, std::nullopt});
  d.input = "@me~crew";
  Buffer buf(Rect{0, 0, 100, 34});
  draw(f.handle, buf, buf.area());
  const auto rows = rows_of(buf);
  // The name alone could also match the field it is typed into, so the row must carry the kind
  // label too.
  const auto row = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return r.find("@me~crew ") != std::string::npos && r.find("USER GROUP") != std::string::npos; });
  ASSERT_NE(row, rows.end());
  // The widest modal leaves the mark 20 columns; the rest is cut at its edge.
  EXPECT_NE(row->find("USER GROUP · ✓ UNSHA"), std::string::npos) << *row;
  // The buffer starts at y 0 with one string per row, so the index in rows is also the cell's y.
  const auto y = static_cast<std::uint16_t>(row - rows.begin());
  const std::size_t at = row->find("USER GROUP");
  // The mark takes the colour of its value.
  std::size_t x = 0;
  // Turns a byte offset into a column, since find counts bytes and a cell may hold several. Eight
  // blanks and the frame's "│" are 9 cells but 11 bytes, so using the offset as x would read a
  // cell too far right.
  for (std::size_t bytes = 0; bytes < at; ++x) bytes += buf.cell(static_cast<std::uint16_t>(x), y)->symbol.size();
  EXPECT_EQ(buf.cell(static_cast<std::uint16_t>(x), y)->fg, tui::Color::hex(0xEB5C69));

  // With no staged grant and no groups in the fixture's catalogue, the typed name is marked as
  // missing instead.
  d.grants.clear();
  d.input = "@bob~crew";
  Buffer missing(Rect{0, 0, 100, 34});
  draw(f.handle, missing, missing.area());
  EXPECT_NE(joined(rows_of(missing)).find("USER GROUP · MISSING"), std::string::npos);
}

// A change wider than its column keeps a blank before the target it went to.
TEST(BulkDialogDraw, ALongChangeStaysApartFromItsTarget) {
  // At 28 characters it exceeds the chooser's 24 columns, where 23 characters and the ellipsis
  // remain.
  const std::string tag = "a-tag-longer-than-its-column";
  KeyFixture f;
  open(f.handle, BulkActionKind::Tag, {target("p2")});
  f.handle.catalog_requested = false;
  BulkDialog& d = f.dialog();
  d.tag_changes = {{tag, true}};
  // In the chooser it is cut where its column ends, the description in its own place.
  Buffer choosing(Rect{0, 0, 100, 34});
  draw(f.handle, choosing, choosing.area());
  const std::string chooser = joined(rows_of(choosing));
  EXPECT_NE(chooser.find("· a-tag-longer-than-its-c… System tag"), std::string::npos) << chooser;
  d.stage = BulkStage::Review;
  submit(f.handle, d);
  f.events.send(BatchFinished{{"ann/p2"}, {}, TagChange{tag, true}});
  common::responsiveness::TickBudget budget = common::responsiveness::TickBudget::make(8, std::chrono::seconds(5));
  drain_events(f.handle, budget);
  Buffer done(Rect{0, 0, 100, 34});
  draw(f.handle, done, done.area());
  const std::string screen = joined(rows_of(done));
  // The outcome row keeps the whole tag, unlike the chooser, so the single blank is all that
  // separates it from the target.
  EXPECT_NE(screen.find("ADD TAG     " + tag + " @ann/p2"), std::string::npos) << screen;
}

}  // namespace
}  // namespace kavro::view_parts::bulk_actions
