// The explorer's key dispatch: which mode a key leads to and which request it sends.
#include <gtest/gtest.h>

#include "apps/explorer/view_support.hpp"

namespace kavro::apps::explorer {
namespace {

using namespace testing;

using M = ExplorerMode;

// A shared notice with the fixed title "t", for tests that care about the body or just about a
// notice being there.
std::shared_ptr<const apps::explorer::worker::ExplorerNotice> notice(std::string text) {
  return std::make_shared<const apps::explorer::worker::ExplorerNotice>(apps::explorer::worker::ExplorerNotice::make("t", std::move(text)));
}

TEST(ExplorerKeys, ModeAndKeyGiveModeAndRequests) {
  // One row sets the mode, the panes and the notice, presses the keys in order, then names the
  // mode and requests expected. An empty want_ops means that nothing went to the worker.
  struct Case {
    const char* what;
    M mode;
    bool log_visible;
    bool tree_visible;
    bool with_notice;
    std::vector<std::string_view> keys;
    M want_mode;
    std::string want_ops;
  };
  // The Tab rows together give the cycle tree, content, log, tree, with absent panes skipped: with
  // a notice the tree leads to the content, without one to the log, and with neither it stays. A
  // key that sends a request may leave the mode as it was: "1" in the log sends Tree and the mode
  // is still Log afterwards.
  const std::vector<Case> cases = {
      {"Tab in the tree, no notice, log hidden", M::Tree, false, true, false, {"<Tab>"}, M::Tree, ""},
      {"Tab in the tree with the log shown", M::Tree, true, true, false, {"<Tab>"}, M::Log, ""},
      {"Tab in the tree with a notice", M::Tree, true, true, true, {"<Tab>"}, M::Content, ""},
      {"BackTab in the tree with log and notice", M::Tree, true, true, true, {"<BackTab>"}, M::Log, ""},
      {"Tab in the log goes to the tree", M::Log, true, true, true, {"<Tab>"}, M::Tree, ""},
      {"Tab in help is taken, nothing changes", M::Help, true, true, false, {"<Tab>"}, M::Help, ""},
      {"Ctrl+h from the history modal", M::History, true, true, false, {"<C-h>"}, M::Tree, ""},
      {"D deletes the selection", M::Tree, false, true, false, {"D"}, M::Tree, "Delete"},
      {"x views as ANSI", M::Tree, false, true, false, {"x"}, M::Tree, "View"},
      {"m then x: the sequence fails, x has no effect", M::Tree, false, true, false, {"m", "x"}, M::Tree, ""},
      {"Return loads the selection", M::Tree, false, true, false, {"<Enter>"}, M::Tree, "Load"},
      {"l goes into the selection", M::Tree, false, true, false, {"l"}, M::Tree, "Load"},
      {"F5 reloads the configuration", M::Tree, false, true, false, {"<F5>"}, M::Tree, "ReloadConfig"},
      {"P lists the profiles in the log", M::Log, true, true, false, {"P"}, M::Log, "ListProfiles"},
      {"F1 opens help", M::Tree, false, true, false, {"<F1>"}, M::Help, ""},
      {"3 focuses the content", M::Tree, false, true, false, {"3"}, M::Content, ""},
      {"2 focuses the log", M::Tree, false, true, false, {"2"}, M::Log, ""},
      {"1 asks the worker to focus the tree", M::Log, true, true, false, {"1"}, M::Log, "Tree"},
      {"Return in the log opens the details", M::Log, true, true, false, {"<Enter>"}, M::RequestDetails, ""},
      {"q in the details returns to the log", M::RequestDetails, true, true, false, {"q"}, M::Log, ""},
      {"Esc in help closes it", M::Help, false, true, false, {"<Esc>"}, M::Tree, ""},
      {"Ctrl+[ acts as Esc in bindings", M::Help, false, true, false, {"<C-[>"}, M::Tree, ""},
      {"h leaves the content", M::Content, false, true, true, {"h"}, M::Tree, ""},
      {"E in the content edits", M::Content, false, true, true, {"E"}, M::Content, "Edit"},
      {"m then x in the content: x views", M::Content, false, true, true, {"m", "x"}, M::Content, "View"},
      {"Q in the history modal does nothing", M::History, false, true, false, {"Q", "<F5>"}, M::History, ""},
      {"the toggle with the log as the only pane", M::Log, true, false, false, {"<C-i>"}, M::Log, ""},
      {"Q quits from the tree", M::Tree, false, true, false, {"Q"}, M::Tree, ""},
  };
  for (const Case& c : cases) {
    // A new harness for each row, so that pending keys, modes and unsent requests do not leak into
    // the next one.
    Harness h = Harness::ready(c.log_visible);
    // A reference, not a copy: the assignments below change the view's own state, and the mode
    // read after the keys is the view's.
    auto& snap = h.view->snapshot;
    snap.mode = c.mode;
    snap.tree_visible = c.tree_visible;
    if (c.with_notice) snap.notice = notice("body");
    // Gives the keys that act on a selection, such as D, x and Enter, a node to act on.
    h.view->tree_pane.tree_state.select({"/v1/readme"});
    for (std::string_view k : c.keys) h.press_named(k);
    EXPECT_EQ(snap.mode, c.want_mode) << c.what;
    EXPECT_EQ(op_names(h.sent()), c.want_ops) << c.what;
  }
}

// Follows a key sequence through its three ends: completed, broken off by a key that does not fit,
// and emptied by a paste. The pending keys appear as the pane's message until then.
TEST(ExplorerKeys, SequencesShowTheirPendingKeysAndCarryTheCharacter) {
  Harness h = Harness::ready();
  auto& pane = h.view->tree_pane;
  pane.tree_state.select({"/v1/readme"});
  h.keys({"m"});
  EXPECT_EQ(pane.message, std::optional<std::string>("m"));
  h.keys({"a"});
  EXPECT_FALSE(pane.message);
  // The character that ended the sequence becomes the mark, stored under the node's URI.
  EXPECT_EQ(pane.mark_by_uri.at("/v1/readme"), 'a');
  // "m" then Ctrl+a ends the sequence without an action; Ctrl+a alone binds nothing.
  h.keys({"m", "<C-a>"});
  EXPECT_FALSE(pane.message);
  EXPECT_TRUE(h.view->snapshot.bindings.pending.empty());
  // No request so far: setting a mark is the view's own business and does not involve the worker.
  EXPECT_EQ(h.sent().size(), 0u);
  // 'a goes to the mark: the path revealed and the worker asked to load on the way.
  pane.tree_state.select({"/v1/users"});
  // The selection was moved to /v1/users first, so that finding /v1/readme selected proves the
  // jump.
  h.keys({"'", "a"});
  EXPECT_EQ(pane.tree_state.selected, (dt::Path{"/v1/readme"}));
  EXPECT_EQ(op_names(h.sent()), "Load");
  // A paste in the tree empties the pending keys.
  h.keys({"m"});
  h.view->handle_key(Event(platform::tui::Paste{"zz"}));
  EXPECT_TRUE(h.view->snapshot.bindings.pending.empty());
}

// A mark belongs to one node and a node has one mark. Each step relies on the marks left by the
// steps before it, so their order cannot be changed freely.
TEST(ExplorerKeys, MarksAnswerWithTheirMessages) {
  Harness h = Harness::ready();
  auto& pane = h.view->tree_pane;
  pane.tree_state.select({"/v1/readme"});
  h.keys({"m", "b"});
  pane.tree_state.select({"/v1/users"});
  // The letter b is already on /v1/readme, so the second node is refused and the first keeps it.
  h.keys({"m", "b"});
  EXPECT_EQ(pane.error_message->text, "Mark 'b' already set. Use Mb to clear.");
  pane.tree_state.select({"/v1/readme"});
  // The other direction: /v1/readme still has b, so a second letter for the same node is refused
  // as well.
  h.keys({"m", "c"});
  EXPECT_EQ(pane.error_message->text, "Node already marked 'b'. Use Mb to clear.");
  h.keys({"m", "A"});  // upper case sets nothing
  EXPECT_FALSE(pane.marks.contains('a'));
  // Clearing takes either case where setting does not: B removes the mark b, while A above did not
  // become a.
  h.keys({"M", "B"});  // clears b
  EXPECT_FALSE(pane.marks.contains('b'));
  h.keys({"M", "q"});
  EXPECT_EQ(pane.error_message->text, "Mark 'q' is not set.");
  h.keys({"'", "z"});  // an unset mark: nothing sent
  // This is the first look at the requests in this test, so it covers all the steps above:
  // setting, clearing and failed jumps send nothing.
  EXPECT_EQ(h.sent().size(), 0u);
}

TEST(ExplorerKeys, ConfirmationKeys) {
  // The keys pressed in the dialog, the request they must end in and the mode afterwards. With
  // cancel_first the dialog opens with Cancel chosen instead of Confirm.
  struct Case {
    std::vector<std::string_view> keys;
    std::string want;
    M mode;
    bool cancel_first = false;  // the program's own question about a folder
  };
  // With two buttons, Tab and BackTab both switch to the other one: from Confirm, one Tab and
  // Enter give CancelConfirm, two Tabs and Enter give Confirm. Esc cancels whichever button is
  // chosen, and Tab alone leaves the dialog open with nothing sent.
  const std::vector<Case> cases = {
      {{"<Enter>"}, "Confirm", M::Tree},
      {{"<Left>", "<Enter>"}, "CancelConfirm", M::Tree},
      {{"<Left>", "<Right>", "<Enter>"}, "Confirm", M::Tree},
      {{"<Esc>"}, "CancelConfirm", M::Tree},
      {{"<Tab>"}, "", M::Confirm},
      // Tab switches the buttons, as the dialog's hint says.
      {{"<Tab>", "<Enter>"}, "CancelConfirm", M::Tree},
      {{"<Tab>", "<Tab>", "<Enter>"}, "Confirm", M::Tree},
      {{"<BackTab>", "<Enter>"}, "CancelConfirm", M::Tree},
      // A folder delete starts on Cancel: Enter at once deletes nothing.
      {{"<Enter>"}, "CancelConfirm", M::Tree, true},
      {{"<Right>", "<Enter>"}, "Confirm", M::Tree, true},
      {{"<Tab>", "<Enter>"}, "Confirm", M::Tree, true},
      {{"<Esc>"}, "CancelConfirm", M::Tree, true},
  };
  for (const Case& c : cases) {
    Harness h = Harness::ready();
    h.view->apply_event(apps::explorer::worker::event::ConfirmationRequired{"Really?", c.cancel_first});
    // Stops here if the dialog did not open, since the same keys have other meanings in the tree,
    // where Enter loads the selection.
    ASSERT_EQ(h.view->snapshot.mode, M::Confirm);
    for (auto k : c.keys) h.press_named(k);
    EXPECT_EQ(op_names(h.sent()), c.want) << c.keys.size();
    EXPECT_EQ(h.view->snapshot.mode, c.mode);
  }
}

// Moves through a list of four revisions, then through the preview beside it, and ends by
// restoring. The selection carries over from step to step.
TEST(ExplorerKeys, HistoryMovesWrapAndAskForEachRevision) {
  Harness h = Harness::ready();
  auto& snap = h.view->snapshot;
  // The history is put in place by hand, as no worker runs here. Its last field is the text that
  // the restore must send back.
  snap.history = apps::explorer::worker::HistoryState{"f", "/v1/f", {{"r1", "t", 1}, {"r2", "t", 2}, {"r3", "t", 3}, {"r4", "t", 4}}, "text"};
  snap.mode = M::History;
  auto& modal = h.view->history_modal;
  modal.list.selected = 1;
  // std::get throws if the request is of another kind, so reading the ID also checks that a
  // revision was asked for.
  auto revision_of = [](const ExplorerOp& op) { return std::get<apps::explorer::worker::op::SelectRevision>(op).request_id; };
  struct Step {
    std::string_view key;
    std::size_t selected;
    std::string request;
  };
  // From index 1, Up gives 0 and Up again wraps to 3, the last of four. PageDown from there wraps
  // to 0, and j moves on to 1.
  for (const Step& s : std::vector<Step>{{"<Up>", 0, "r1"}, {"<Up>", 3, "r4"}, {"<PageDown>", 0, "r1"}, {"j", 1, "r2"}}) {
    h.press_named(s.key);
    EXPECT_EQ(modal.list.selected, s.selected) << s.key;
    const auto ops = h.sent();
    // One request per move. sent() hands over what came since its last call, so requests from
    // earlier steps are not counted again.
    ASSERT_EQ(ops.size(), 1u) << s.key;
    EXPECT_EQ(revision_of(ops[0]), s.request) << s.key;
  }
  // The preview takes the keys after Right; Home still selects the first revision.
  modal.preview_rows = 4;
  // Room to scroll: one page is the 4 rows set above, so PageDown gives offset 4, well under this
  // limit of 20.
  modal.preview_largest_offset = 20;
  h.keys({"<Right>", "<PageDown>"});
  EXPECT_EQ(modal.preview_offset, 4u);
  // PageDown went to the preview, so the list still has the revision that j selected.
  EXPECT_EQ(modal.list.selected, 1u);
  h.keys({"<Home>"});
  EXPECT_EQ(modal.list.selected, 0u);
  (void)h.sent();
  // Return restores the revision shown and closes the modal.
  h.keys({"<Enter>"});
  const auto ops = h.sent();
  // The request caused by Home was taken and dropped before Return, which leaves the restore alone
  // in the channel.
  ASSERT_EQ(op_names(ops), "RestoreRevision");
  EXPECT_EQ(std::get<apps::explorer::worker::op::RestoreRevision>(ops[0]).content, "text");
  EXPECT_EQ(snap.mode, M::Tree);
  EXPECT_FALSE(snap.history);
}

// /v1/users has children and /v1/readme is a file, so the same key sends nothing for the first and
// one request for the second.
TEST(ExplorerKeys, HistoryShowAsksOnlyForFiles) {
  Harness h = Harness::ready();
  h.view->tree_pane.tree_state.select({"/v1/users"});
  h.keys({"H"});
  EXPECT_EQ(h.sent().size(), 0u);
  h.view->tree_pane.tree_state.select({"/v1/readme"});
  h.keys({"H"});
  const auto ops = h.sent();
  ASSERT_EQ(op_names(ops), "ShowHistory");
  EXPECT_EQ(std::get<apps::explorer::worker::op::ShowHistory>(ops[0]).path, "/v1/readme");
  // The key itself does not open the modal: the mode is still Tree once the request is out.
  EXPECT_EQ(h.view->snapshot.mode, M::Tree);
}

// Unlike the history list, the log does not wrap. The offset is the first row shown and follows
// the selection just far enough to keep it in view.
TEST(ExplorerKeys, LogMovesStopAtTheEndsAndScroll) {
  struct Case {
    std::size_t entries;
    std::size_t viewport;
    std::optional<std::size_t> selected;
    std::size_t offset;
    std::string_view key;
    std::optional<std::size_t> want_selected;
    std::size_t want_offset;
  };
  // PageDown from 8 with 4 rows would reach 12 and stops at 9, the last of 10; showing row 9 at
  // the bottom needs offset 9 - 4 + 1 = 6. With nothing selected, j starts at the first entry and
  // k at the last. An empty log drops even a stale selection of 2.
  const std::vector<Case> cases = {
      {10, 4, std::nullopt, 0, "j", 0, 0},
      {10, 4, 8, 5, "<PageDown>", 9, 6},
      {3, 4, 0, 0, "k", 0, 0},
      {0, 4, 2, 0, "k", std::nullopt, 0},
      {10, 4, std::nullopt, 0, "k", 9, 6},
      {10, 4, 5, 0, "<PageUp>", 1, 0},
  };
  for (const Case& c : cases) {
    Harness h = Harness::ready(true);
    auto& log = h.view->log_pane;
    // Default entries are enough, as the moves depend on how many there are and not on what they
    // hold.
    log.entries.resize(c.entries);
    log.viewport = c.viewport;
    log.selected = c.selected;
    log.offset = c.offset;
    h.view->snapshot.mode = M::Log;
    h.press_named(c.key);
    EXPECT_EQ(log.selected, c.want_selected) << c.entries << " " << c.key;
    EXPECT_EQ(log.offset, c.want_offset) << c.entries << " " << c.key;
  }
}

TEST(ExplorerKeys, TreeSearchFollowsTheTypedText) {
  Harness h = Harness::ready();
  auto& pane = h.view->tree_pane;
  // "re" would still fit /v1/readme; the p leaves report_7, so the selection has to follow every
  // character typed.
  h.keys({"/", "r", "e", "p"});
  // A selection is the whole path from the top-level node down, so a match deep in the tree brings
  // its ancestors with it.
  EXPECT_EQ(pane.tree_state.selected, (dt::Path{"/v1/users", "/v1/users/ann", "/v1/users/ann/report_7"}));
  EXPECT_TRUE(h.view->is_text_input_active());
  h.keys({"<Enter>"});
  // Enter closes the prompt and keeps its text as the last search, which n uses further down.
  EXPECT_EQ(pane.last_search, std::optional<std::string>("rep"));
  EXPECT_FALSE(pane.search_prompt);
  h.keys({"/", "z", "z"});
  EXPECT_TRUE(pane.tree_state.selected.empty());  // nothing matches: nothing selected
  // Two characters, two Backspaces: the prompt closes once its text is empty, without another key.
  h.keys({"<Backspace>", "<Backspace>"});
  EXPECT_FALSE(pane.search_prompt);
  // The abandoned "zz" did not replace the last search, so n looks for "rep" again and finds the
  // report from an empty selection.
  h.keys({"n"});
  EXPECT_EQ(pane.tree_state.selected.back(), "/v1/users/ann/report_7");
}

TEST(ExplorerKeys, ContentClearOnTheOnlyPaneLeavesThePlaceholder) {
  Harness h = Harness::ready();
  auto& snap = h.view->snapshot;
  snap.tree_visible = false;
  snap.log_visible = false;
  snap.notice = notice("body");
  snap.mode = M::Content;
  // From another pane this key focuses the content; pressed in the content it clears it. With the
  // tree and the log hidden there is no pane to move to, so the mode stays and the placeholder
  // takes the notice's place.
  h.keys({"3"});  // content::clear in the view context
  EXPECT_EQ(snap.mode, M::Content);
  ASSERT_TRUE(snap.notice);
  EXPECT_EQ(snap.notice->message, "Navigate to some content to view.");
}

// Covers both ways out of a name prompt: Enter, which sends the suggested name unchanged, and Esc,
// which sends nothing.
TEST(ExplorerKeys, NamePromptsSendTheirRequests) {
  Harness h = Harness::ready();
  auto& pane = h.view->tree_pane;
  pane.tree_state.select({"/v1/users", "/v1/users/ann", "/v1/users/ann/report_7"});
  h.keys({"<F3>"});  // duplicate: the prompt suggests the next number
  ASSERT_TRUE(pane.name_prompt);
  // The number at the end of the selected name is raised by one: report_7 gives report_8.
  EXPECT_EQ(pane.name_prompt->input.text, "report_8");
  h.keys({"<Enter>"});
  auto ops = h.sent();
  ASSERT_EQ(op_names(ops), "Duplicate");
  EXPECT_EQ(std::get<apps::explorer::worker::op::Duplicate>(ops[0]).new_name, "report_8");
  // q is typed into an open prompt; Esc closes it without a request.
  h.keys({"C", "q", "<Esc>"});
  EXPECT_FALSE(pane.name_prompt);
  EXPECT_EQ(h.sent().size(), 0u);
  // The mode is unchanged too: name prompts belong to the tree pane and have no mode of their own.
  EXPECT_EQ(h.view->snapshot.mode, M::Tree);
}

}  // namespace
}  // namespace kavro::apps::explorer

namespace kavro::apps::explorer {
namespace {

// The table above shows that Q sends no request and keeps the mode; its effect is this close
// request to the shell.
TEST(ExplorerKeys, QuitAsksTheShellToClose) {
  testing::Harness h = testing::Harness::ready();
  h.keys({"Q"});
  EXPECT_TRUE(h.view->take_close_request());
  // Taking the request clears it, so one key press closes once.
  EXPECT_FALSE(h.view->take_close_request());
}

}  // namespace
}  // namespace kavro::apps::explorer

namespace kavro::apps::explorer {
namespace {

using namespace testing;

// A name prompt acts on the node it was opened for: keys it has no use for
// (tree moves in the browse context) go nowhere, so Enter cannot retarget it.
TEST(ExplorerKeys, NamePromptKeepsItsTargetWhateverTheKeys) {
  // The name is more than a label: it is also compared with the name of the request that the
  // prompt sends.
  struct Purpose {
    const char* name;
    KeyCode opener;
    platform::tui::KeyModifiers mods;
  };
  const Purpose purposes[] = {
      {"Create", KeyCode::character(U'C'), key_mod::SHIFT},
      {"Post", KeyCode::character(U'P'), key_mod::SHIFT},
      {"Rename", KeyCode::function(2), key_mod::NONE},
      {"Duplicate", KeyCode::function(3), key_mod::NONE},
  };
  struct Stray {
    const char* name;
    KeyCode code;
    platform::tui::KeyModifiers mods;
  };
  // Keys that would do something in the tree without a prompt, such as moving the selection or,
  // for F1, opening help. One that leaked through would change the selection or the mode.
  const Stray strays[] = {
      {"Home", KeyCode::of(Key::Home), key_mod::NONE},
      {"End", KeyCode::of(Key::End), key_mod::NONE},
      {"Ctrl+U", KeyCode::character(U'u'), key_mod::CONTROL},
      {"Ctrl+D", KeyCode::character(U'd'), key_mod::CONTROL},
      {"PageUp", KeyCode::of(Key::PageUp), key_mod::NONE},
      {"PageDown", KeyCode::of(Key::PageDown), key_mod::NONE},
      {"Up", KeyCode::of(Key::Up), key_mod::NONE},
      {"Down", KeyCode::of(Key::Down), key_mod::NONE},
      {"F1", KeyCode::function(1), key_mod::NONE},
  };
  const dt::Path target{"/v1/users", "/v1/users/ann", "/v1/users/ann/report_7"};
  for (const Purpose& purpose : purposes) {
    for (const Stray& stray : strays) {
      // Each of the 4 × 9 pairs starts from a new harness, so a prompt or a moved selection cannot
      // carry over.
      Harness h = Harness::ready();
      auto& pane = h.view->tree_pane;
      pane.visible_rows = 10;
      pane.reveal(target);
      h.press(purpose.opener, purpose.mods);
      ASSERT_TRUE(pane.name_prompt) << purpose.name;
      h.press(stray.code, stray.mods);
      EXPECT_TRUE(pane.name_prompt) << purpose.name << " + " << stray.name;
      EXPECT_EQ(pane.tree_state.selected, target) << purpose.name << " + " << stray.name;
      EXPECT_EQ(h.view->snapshot.mode, M::Tree) << purpose.name << " + " << stray.name;
      // Puts at least one character in the name whatever the stray key did to the text, so that
      // Enter has something to send.
      h.press(KeyCode::character(U'x'));
      h.keys({"<Enter>"});
      // Reads the channel itself instead of sent(), which gives the operations without the
      // snapshot that holds the target.
      std::vector<ExplorerRequest> sent;
      while (auto r = h.requests.try_receive()) sent.push_back(std::move(*r));
      // Exactly one request: the stray key sent none of its own, and the index below is valid.
      ASSERT_EQ(sent.size(), 1u) << purpose.name << " + " << stray.name;
      EXPECT_EQ(op_name(sent[0].op), purpose.name) << stray.name;
      // The node acted on travels as the snapshot's selection, so this is what a retargeted prompt
      // would get wrong.
      EXPECT_EQ(sent[0].snapshot.selection, target) << purpose.name << " + " << stray.name;
    }
  }
}

// The target stays even when the tree's selection changes by other means
// (a search result, a worker's reveal) while the prompt is open.
TEST(ExplorerKeys, NamePromptTargetSurvivesASelectionChangeBehindIt) {
  Harness h = Harness::ready();
  auto& pane = h.view->tree_pane;
  const dt::Path target{"/v1/users", "/v1/users/ann", "/v1/users/ann/report_7"};
  pane.reveal(target);
  h.press(KeyCode::function(2));
  ASSERT_TRUE(pane.name_prompt);
  // Moves the selection directly, past the key handling, which the test above has already covered.
  pane.tree_state.select({"/v1/users"});
  h.keys({"<Enter>"});
  auto r = h.requests.try_receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(op_name(r->op), "Rename");
  // The tree now has /v1/users selected, so the request must take its selection from the prompt's
  // own target and not from the tree.
  EXPECT_EQ(r->snapshot.selection, target);
}

}  // namespace
}  // namespace kavro::apps::explorer

namespace kavro::apps::explorer {
namespace {

using namespace testing;

// Y copies the selected path and C the document; a refusal goes to the
// shell's error line and the document being read stays where it is.
TEST(ExplorerKeys, CopyGoesToTheClipboardAndFailuresToTheErrorLine) {
  Harness h = Harness::ready();
  std::vector<std::string> copied;
  // The clipboard's contract: it returns nothing on success and the message to show on failure.
  // This one records each text it is given.
  h.view->clipboard = [&](const std::string& text) -> std::optional<std::string> {
    copied.push_back(text);
    return std::nullopt;
  };
  h.view->tree_pane.tree_state.select({"/v1/readme"});
  h.keys({"Y"});
  auto doc = std::make_shared<const apps::explorer::worker::ExplorerNotice>(apps::explorer::worker::ExplorerNotice::make("/v1/readme", "hello"));
  h.view->snapshot.notice = doc;
  // The document is set in both places by hand: the snapshot holds the notice, and the content
  // pane has its own view of it.
  h.view->content_pane.set_notice(*doc);
  // The mode decides what C means: in the content it copies the document, in the tree it opens the
  // prompt for a new name.
  h.view->snapshot.mode = M::Content;
  h.keys({"C"});
  EXPECT_EQ(copied, (std::vector<std::string>{"/v1/readme", "hello"}));
  EXPECT_FALSE(h.view->take_error_message());

  // From here each copy is refused, with a message that must reach the shell unchanged.
  h.view->clipboard = [](const std::string&) -> std::optional<std::string> { return "Clipboard: broken pipe"; };
  h.keys({"C"});
  EXPECT_EQ(h.view->take_error_message(), std::optional<std::string>("Clipboard: broken pipe"));
  // Compares the pointers, so the notice must be the very same object: the error was not shown by
  // replacing the document.
  EXPECT_EQ(h.view->snapshot.notice, doc);
  EXPECT_EQ(h.view->snapshot.mode, M::Content);

  // With no clipboard function set at all, the view answers with its own message instead of
  // calling it.
  h.view->clipboard = nullptr;
  h.view->snapshot.mode = M::Tree;
  h.keys({"Y"});
  EXPECT_EQ(h.view->take_error_message(), std::optional<std::string>("Clipboard not available"));
  EXPECT_EQ(h.view->snapshot.notice, doc);
  // Taking the message empties it, so one failure is reported once.
  EXPECT_FALSE(h.view->take_error_message());
}

}  // namespace
}  // namespace kavro::apps::explorer
