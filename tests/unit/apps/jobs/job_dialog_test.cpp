/*
 * Drives the job dialog's behaviour without drawing it: validation, focus, typing, pasting, the
 * repository picker, the grammar editor and saving. Events made by the small helpers go through
 * handle_event, which changes the JobDialog in place and returns what the caller has to do: close,
 * save or open an external editor. An edited job starts from its row and stays partly locked until
 * apply_config delivers the configuration, so tests that save an edit call it first. Text from an
 * external editor comes back through apply_edited_text. Several tests set focus, mode or runtime
 * directly to reach a state without the keys leading to it.
 */
#include "apps/jobs/job_dialog.hpp"

#include <gtest/gtest.h>

namespace kavro::apps::jobs::job_dialog {
namespace {

namespace tui = platform::tui;

// For keys that carry no character. A typed letter has to come from ch, which also fills in the
// code point.
tui::Event key(tui::Key k) {
  tui::KeyEvent e;
  e.code.key = k;
  return e;
}
tui::Event ch(char32_t c, tui::KeyModifiers mods = tui::key_mod::NONE) {
  tui::KeyEvent e;
  e.code.key = tui::Key::Char;
  e.code.ch = c;
  e.modifiers = mods;
  return e;
}

// The odd spellings are deliberate: "PDF" in capitals is not recognised as a type when the row is
// opened, whereas " Paused " still switches the job off despite its blanks and capital.
domain::jobs::records::JobRow row() {
  domain::jobs::records::JobRow r;
  r.owner = "me";
  r.id = "nightly";
  r.name = "Nightly";
  r.job_type = "PDF";
  r.enabled = " Paused ";
  r.mine = true;
  return r;
}

// validate reports the first problem it meets. An ID that is accepted therefore shows up as the
// next error in line, the missing grammar, and " a-9-b " proves that blanks around an ID are
// ignored.
TEST(JobDialog, IdValidation) {
  struct Case {
    const char* id;
    std::optional<std::string> error;
  };
  for (const Case& c : std::vector<Case>{
           {"", "Job ID is required"},
           {"  ", "Job ID is required"},
           {"9lives", "ID must start with a-z and use only lowercase letters, numbers and hyphens"},
           {"Upper", "ID must start with a-z and use only lowercase letters, numbers and hyphens"},
           {"a_b", "ID must start with a-z and use only lowercase letters, numbers and hyphens"},
           {"trailing-", "ID must start with a-z and use only lowercase letters, numbers and hyphens"},
           {" a-9-b ", "Chains grammar is required"},
           {"ok-1", "Chains grammar is required"},
       }) {
    JobDialog d = open_create("me");
    d.id.replace(c.id);
    EXPECT_EQ(validate(d), c.error) << c.id;
  }
  JobDialog d = open_create("me");
  d.id.replace("ok");
  d.chains.replace("step");
  // Minutes run from 0 to 59, so 61 has the right shape but a wrong value.
  d.schedule.replace("61 * * * *");
  EXPECT_EQ(validate(d), "Schedule must be a valid five-field cron expression, optionally prefixed by TZ=<zone>");
  d.schedule.replace("TZ=UTC */5 * * * MON-FRI");
  EXPECT_EQ(validate(d), std::nullopt);
  // The grammar is still filled in but does not count for this runtime. One repository of the two
  // is not enough.
  d.runtime = 2;
  d.extract_repo.replace("x");
  EXPECT_EQ(validate(d), "PDF jobs require extract and render repositories");
}

// The row gives a first guess and the configuration overrides it. The type in the row must match
// exactly, so "PDF" leaves runtime 0, while the configuration's " PDF " is trimmed and matched in
// either letter case.
TEST(JobDialog, EditOpensFromTheRowAndConfigReplacesIt) {
  JobDialog d = open_edit(row());
  EXPECT_EQ(d.runtime, 0) << "the type must be exactly pdf or data";
  EXPECT_FALSE(d.enabled);
  EXPECT_EQ(d.focus, Name);
  domain::jobs::records::JobConfig config;
  config.job_type = " PDF ";
  config.extract = " ex ";
  config.render = "re";
  config.enabled = "no";
  apply_config(d, config);
  EXPECT_EQ(d.runtime, 2);
  EXPECT_EQ(d.extract_repo.text, "ex");
  // The row had switched the job off. "no" is not among the words read as off, so the
  // configuration switches it on again.
  EXPECT_TRUE(d.enabled);
  EXPECT_FALSE(d.config_loading);
  config.job_type = "shell";
  apply_config(d, config);
  EXPECT_EQ(d.runtime, 2) << "an unknown type leaves the runtime";
  d.runtime = 1;
  // The render field still holds "re" from the configuration. The runtime decides what is sent,
  // not whether the field is empty.
  EXPECT_EQ(build_settings(d).render, "") << "only pdf jobs render";
}

// Saving compares the form with the state loaded from row and configuration. An edit without a
// difference yields an error and no request, and a single typed letter is enough to make one.
TEST(JobDialog, SavingUnchangedEditSaysSo) {
  JobDialog d = open_edit(row());
  domain::jobs::records::JobConfig config;
  config.job_type = "chains";
  config.chains = "grammar";
  apply_config(d, config);
  d.focus = Save;
  auto result = handle_event(d, key(tui::Key::Enter));
  EXPECT_FALSE(result.save);
  EXPECT_EQ(d.error, "No changes to save");
  d.focus = Summary;
  handle_event(d, ch(U'x'));
  EXPECT_FALSE(d.error) << "typing clears the message";
  d.focus = Save;
  result = handle_event(d, key(tui::Key::Enter));
  ASSERT_TRUE(result.save);
  // The earlier state travels with the new definition when an existing job is saved.
  ASSERT_TRUE(result.save->before);
  EXPECT_EQ(result.save->definition.summary, "x");
  EXPECT_TRUE(d.saving);
}

TEST(JobDialog, WaitsForItsConfiguration) {
  JobDialog d = open_edit(row());
  d.focus = Save;
  handle_event(d, key(tui::Key::Enter));
  // Without the configuration there is nothing complete to compare or send, so Save is refused
  // with a message.
  EXPECT_EQ(d.error, "Wait for the job configuration to finish loading");
}

// The same letter means different things by focus: text in a field, nothing on a button, and
// nothing in the locked ID.
TEST(JobDialog, KeysOnFieldsAndButtons) {
  JobDialog d = open_create("me");
  handle_event(d, ch(U'q'));
  EXPECT_EQ(d.id.text, "q") << "q is typed into a text field";
  handle_event(d, ch(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(d.id.text, "") << "Ctrl+U clears the whole field";
  d.focus = Cancel;
  EXPECT_FALSE(handle_event(d, ch(U'q')).close) << "q is no key of a button";
  EXPECT_TRUE(handle_event(d, key(tui::Key::Enter)).close);
  JobDialog e = open_edit(row());
  e.focus = Id;
  handle_event(e, ch(U'z'));
  EXPECT_EQ(e.id.text, "nightly") << "an edited job's id is locked";
  // Tab passes over the fields the runtime does not use.
  JobDialog f = open_create("me");
  f.focus = Type;
  handle_event(f, key(tui::Key::Tab));
  EXPECT_EQ(f.focus, Chains);
  f.runtime = 1;
  f.focus = Type;
  handle_event(f, key(tui::Key::Tab));
  EXPECT_EQ(f.focus, Extract);
  // Render lies between Extract and Schedule but belongs to runtime 2, so Tab skips it here.
  handle_event(f, key(tui::Key::Tab));
  EXPECT_EQ(f.focus, Schedule);
}

// The field's text is the query, so typing in the picker edits the reference itself. Enter takes
// the picked candidate, or keeps the typed text when none matches.
TEST(JobDialog, RepositoryPickerFiltersCyclesAndKeepsATypedReference) {
  JobDialog d = open_create("me");
  d.runtime = 1;
  for (const char* r : {"me/Extractor", "me/render", "ann/extract-pdf", "x/e1", "x/e2", "x/e3", "x/e4"}) {
    d.repo_options.push_back({r, r});
  }
  d.focus = Extract;
  handle_event(d, key(tui::Key::Enter));
  ASSERT_EQ(d.mode, Mode::RepoPicker);
  // Seven options are loaded and the query is empty, so the cap is what cuts the list.
  EXPECT_EQ(repo_candidates(d).size(), kMaxCandidates) << "at most five";
  handle_event(d, ch(U'E'));
  handle_event(d, ch(U'x'));
  // "Ex" matches me/Extractor and ann/extract-pdf. The x/e1 to x/e4 entries have no "x" after the
  // "e".
  ASSERT_EQ(repo_candidates(d).size(), 2u) << "letter case ignored";
  handle_event(d, key(tui::Key::Up));
  EXPECT_EQ(d.pick, 1u) << "up from the first wraps to the last";
  handle_event(d, ch(U'j', tui::key_mod::CONTROL));
  // Ctrl+J moves down like the arrow key, and from the last of two it wraps to the first.
  EXPECT_EQ(d.pick, 0u);
  handle_event(d, key(tui::Key::Down));
  handle_event(d, key(tui::Key::Enter));
  EXPECT_EQ(d.extract_repo.text, "ann/extract-pdf");
  EXPECT_EQ(d.mode, Mode::Form);
  handle_event(d, key(tui::Key::Enter));
  // The field already holds the chosen reference, so these letters are appended to it and the
  // query becomes "ann/extract-pdfzz".
  for (char c : std::string_view("zz")) handle_event(d, ch(static_cast<char32_t>(c)));
  EXPECT_TRUE(repo_candidates(d).empty());
  handle_event(d, key(tui::Key::Enter));
  EXPECT_EQ(d.extract_repo.text, "ann/extract-pdfzz") << "no candidate: the typed reference stays";
  handle_event(d, key(tui::Key::Enter));
  EXPECT_FALSE(handle_event(d, key(tui::Key::Esc)).close) << "Esc in the picker closes only the picker";
  EXPECT_EQ(d.mode, Mode::Form);
}

// The modifier is set apart from the character, so both "E" and "e" can be sent with Shift held.
tui::Event shift(char32_t c) { return ch(c, tui::key_mod::SHIFT); }
tui::Event paste(std::string text) { return tui::Paste{std::move(text)}; }

// Each case starts at one field and lists the stops that follow, forwards with Tab or backwards
// with BackTab. The order is a ring: Cancel is followed by the first open field, which is Name
// once the ID is locked.
TEST(JobDialog, FocusPassesOverWhatTheRuntimeHides) {
  struct Case {
    std::uint8_t runtime;
    bool editing;
    std::uint8_t from;
    int step;
    std::vector<std::uint8_t> visits;
  };
  for (const Case& c : std::vector<Case>{
           {0, false, Type, 1, {Chains, Schedule, Enabled}},
           {1, false, Type, 1, {Extract, Schedule}},
           {2, false, Type, 1, {Extract, Render, Schedule}},
           {2, false, Schedule, -1, {Render, Extract, Type}},
           {0, true, Name, -1, {Cancel, Save}},  // the locked ID is passed over
           {0, false, Name, -1, {Id, Cancel}},
           {1, false, Cancel, 1, {Id, Name}},
       }) {
    JobDialog d = open_create("me");
    // Setting the flag on a new dialog locks the ID without the wait for a configuration that
    // open_edit brings.
    d.editing = c.editing;
    d.runtime = c.runtime;
    d.focus = c.from;
    for (std::uint8_t want : c.visits) {
      handle_event(d, key(c.step > 0 ? tui::Key::Tab : tui::Key::BackTab));
      EXPECT_EQ(d.focus, want) << "runtime " << int(c.runtime) << " from " << int(c.from);
    }
  }
  // A runtime change keeps the focus on TYPE, back in the form, the error gone.
  JobDialog d = open_create("me");
  d.focus = Type;
  d.error = "old";
  // Left from runtime 0 wraps to 2. The next two keys each step forward, 2 to 0 to 1.
  handle_event(d, key(tui::Key::Left));
  EXPECT_EQ(d.runtime, 2);
  handle_event(d, ch(U'l', tui::key_mod::CONTROL));
  handle_event(d, key(tui::Key::Enter));
  EXPECT_EQ(d.runtime, 1);
  EXPECT_EQ(d.focus, Type);
  EXPECT_FALSE(d.error);
  // Space toggles the switches; Left and Right there do nothing.
  d.focus = Enabled;
  handle_event(d, ch(U' '));
  EXPECT_FALSE(d.enabled);
  handle_event(d, key(tui::Key::Right));
  EXPECT_FALSE(d.enabled);
  d.focus = Visibility;
  handle_event(d, key(tui::Key::Enter));
  EXPECT_TRUE(d.is_public);
}

// One pasted text with a CRLF and a tab goes through each kind of field. What is kept depends on
// the field, and whether it is taken at all depends on the mode.
TEST(JobDialog, PastesFollowTheFieldAndTheMode) {
  const std::string pasted = "a\r\nb\tc";
  JobDialog d = open_create("me");
  d.focus = Schedule;
  d.error = "old";
  handle_event(d, paste(pasted));
  EXPECT_EQ(d.schedule.text, "a\nb c") << "one line break kept, the tab a blank";
  EXPECT_FALSE(d.error);
  d.focus = Name;
  handle_event(d, paste(pasted));
  EXPECT_EQ(d.name.text, "abc") << "a one-line field drops both";
  d.focus = Chains;
  handle_event(d, paste(pasted));
  EXPECT_EQ(d.chains.text, "") << "the grammar takes pastes only in its editor";
  // The focus is still on Chains, so the mode alone makes the difference from the refused paste
  // above.
  d.mode = Mode::ChainsEditor;
  handle_event(d, paste(pasted));
  EXPECT_EQ(d.chains.text, "a\nb c");
  d.focus = Id;
  d.mode = Mode::Form;
  handle_event(d, paste(std::string(70, 'x')));
  EXPECT_EQ(d.id.text.size(), 63u) << "the limit drops the rest";
  handle_event(d, ch(U'y'));
  EXPECT_EQ(d.id.text.size(), 63u) << "nor can a 64th be typed";
  d.saving = true;
  handle_event(d, paste("zz"));
  EXPECT_EQ(d.id.text.size(), 63u) << "nothing while saving";

  // The schedule comes with the configuration. A paste before that would be overwritten or mixed
  // with the loaded value, so it is refused with a message.
  JobDialog e = open_edit(row());
  e.focus = Schedule;
  handle_event(e, paste("0 3 * * *"));
  EXPECT_EQ(e.error, "Wait for the job configuration to finish loading");
  EXPECT_EQ(e.schedule.text, "");
}

// Name, summary and description come from the row and can be edited at once. Fields filled by the
// configuration stay shut, for typing as well as for the picker.
TEST(JobDialog, WhileTheConfigurationLoadsOnlyTheTextsAreOpen) {
  JobDialog d = open_edit(row());
  d.runtime = 1;
  d.focus = Extract;
  handle_event(d, key(tui::Key::Enter));
  EXPECT_EQ(d.mode, Mode::Form);
  EXPECT_EQ(d.error, "Wait for the job configuration to finish loading");
  d.focus = Schedule;
  handle_event(d, ch(U'5'));
  EXPECT_EQ(d.schedule.text, "");
  d.focus = Name;
  // End makes the result independent of where the cursor stands after opening.
  handle_event(d, key(tui::Key::End));
  handle_event(d, ch(U'!'));
  EXPECT_EQ(d.name.text, "Nightly!");
  EXPECT_FALSE(d.error) << "a text key clears the error";
}

// The result carries a copy of the text and the target field. The dialog's own field stays as it
// is until the edited text is handed back.
TEST(JobDialog, ShiftEHandsTheFocusedFieldToTheEditor) {
  JobDialog d = open_create("me");
  d.focus = Id;
  auto result = handle_event(d, shift(U'E'));
  EXPECT_FALSE(result.editor);
  EXPECT_EQ(d.id.text, "") << "never a letter, not even where no editor opens";
  d.focus = Name;
  d.name.replace("Nightly\nbuild");
  result = handle_event(d, shift(U'E'));
  ASSERT_TRUE(result.editor);
  EXPECT_EQ(result.editor->text, "Nightly\nbuild");
  EXPECT_EQ(result.editor->target, EditorTarget::Name);
  EXPECT_EQ(d.name.text, "Nightly\nbuild");
  d.focus = Chains;
  // The shortcut also works from inside the grammar editor, where other letters are typed as text.
  d.mode = Mode::ChainsEditor;
  d.chains.replace("A -> B\n");
  result = handle_event(d, shift(U'e'));
  ASSERT_TRUE(result.editor);
  EXPECT_EQ(result.editor->target, EditorTarget::Chains);
  EXPECT_EQ(result.editor->text, "A -> B\n") << "untrimmed";
  d.saving = true;
  EXPECT_FALSE(handle_event(d, shift(U'E')).editor) << "nothing while saving";

  JobDialog e = open_edit(row());
  e.focus = Schedule;
  EXPECT_FALSE(handle_event(e, shift(U'E')).editor);
  EXPECT_EQ(e.error, "Wait for the job configuration to finish loading");
  e.focus = Description;
  EXPECT_TRUE(handle_event(e, shift(U'E')).editor) << "the texts from the row are there already";
}

// The rules differ by target. Summary joins its trimmed lines with single blanks and drops empty
// ones, while chains and schedule keep even the final break. A CRLF or lone CR becomes one line
// break, and an escape byte is removed while the printable characters after it stay.
TEST(JobDialog, EditedTextsAreWrittenBackByTheFieldsRules) {
  struct Case {
    EditorTarget target;
    const char* edited;
    const char* stored;
  };
  for (const Case& c : std::vector<Case>{
           {EditorTarget::Summary, "a\r\n  b  \r\n\r\n", "a b"},
           {EditorTarget::Name, "\x1b[31mred\x1b[0m\n", "[31mred[0m"},
           {EditorTarget::Description, "x\ry\x1b\tz", "x\ny\tz"},
           {EditorTarget::Chains, "A <- @a/b\r\n\r\nA -> B\n", "A <- @a/b\n\nA -> B\n"},
           {EditorTarget::Schedule, "0 3 * * *\n", "0 3 * * *\n"},
       }) {
    JobDialog d = open_create("me");
    d.error = "old";
    apply_edited_text(d, c.target, c.edited);
    // The target's numeric value is the index here, so this list must keep the order in which
    // EditorTarget declares its values.
    const TextField* fields[] = {&d.name, &d.summary, &d.description, &d.chains, &d.schedule};
    const TextField& f = *fields[static_cast<int>(c.target)];
    EXPECT_EQ(f.text, c.stored) << c.edited;
    EXPECT_EQ(f.cursor, f.text.size());
    EXPECT_FALSE(d.error);
  }
  JobDialog d = open_create("me");
  apply_edited_text(d, EditorTarget::Summary, std::string(400, 's'));
  EXPECT_EQ(d.summary.text.size(), 160u) << "cut to the field's limit";
}

// Inside the editor Enter, Tab and plain letters act on the text, so none of them moves the focus
// or activates anything.
TEST(JobDialog, ChainsEditorKeys) {
  JobDialog d = open_create("me");
  d.focus = Chains;
  handle_event(d, key(tui::Key::Enter));
  ASSERT_EQ(d.mode, Mode::ChainsEditor);
  for (char32_t c : std::u32string(U"jk")) handle_event(d, ch(c));
  handle_event(d, key(tui::Key::Enter));
  handle_event(d, key(tui::Key::Tab));
  handle_event(d, ch(U'x'));
  EXPECT_EQ(d.chains.text, "jk\n  x") << "j and k are letters here; Enter breaks, Tab indents";
  handle_event(d, ch(U'k', tui::key_mod::CONTROL));
  // The cursor came from column 3 of the second line, but "jk" has two characters, so it stops at
  // offset 2, the end of that line.
  EXPECT_EQ(d.chains.cursor, 2u) << "Ctrl+K: the line above, same column where it fits";
  handle_event(d, key(tui::Key::Down));
  // The second line starts at offset 3, and column 2 gives 5. The move starts from the shortened
  // column, not from the earlier column 3.
  EXPECT_EQ(d.chains.cursor, 5u);
  handle_event(d, key(tui::Key::Home));
  EXPECT_EQ(d.chains.cursor, 0u) << "Home is the start of the whole text";
  EXPECT_EQ(d.focus, Chains);
  EXPECT_FALSE(handle_event(d, key(tui::Key::Esc)).close) << "Esc leaves the editor only";
  EXPECT_EQ(d.mode, Mode::Form);

  // Fills the grammar exactly to its limit, so even a single byte more must be refused.
  d.chains.replace(std::string(8192, 'g'));
  d.mode = Mode::ChainsEditor;
  handle_event(d, key(tui::Key::Enter));
  handle_event(d, key(tui::Key::Tab));
  EXPECT_EQ(d.chains.text.size(), 8192u) << "a full grammar takes no break and no indent";
  handle_event(d, ch(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(d.chains.text, "") << "Ctrl+U empties the whole grammar";
}

// A refused save leaves no request, and the user can correct the form and press Enter again. An
// accepted one marks the dialog as saving and clears the old message.
TEST(JobDialog, SubmitChecksInOrderAndSendsWhatChanged) {
  JobDialog d = open_create("me");
  d.id.replace("ok");
  d.chains.replace("A -> B");
  d.schedule.replace("not a schedule");
  d.focus = Save;
  auto result = handle_event(d, key(tui::Key::Enter));
  EXPECT_FALSE(result.save);
  EXPECT_EQ(d.error, "Schedule must be a valid five-field cron expression, optionally prefixed by TZ=<zone>");
  EXPECT_EQ(d.focus, Save) << "the focus stays on the button";
  d.schedule.replace("  ");
  result = handle_event(d, key(tui::Key::Enter));
  ASSERT_TRUE(result.save) << "a blank schedule is not parsed";
  // The empty earlier state is what tells a creation from an edit.
  EXPECT_FALSE(result.save->before) << "a new job";
  EXPECT_TRUE(d.saving);
  EXPECT_FALSE(d.error);
  EXPECT_TRUE(handle_event(d, key(tui::Key::Esc)).close) << "Esc works while saving";

  JobDialog e = open_edit(row());
  domain::jobs::records::JobConfig config;
  config.job_type = "chains";
  config.chains = "grammar";
  apply_config(e, config);
  // Visibility is not part of the texts, so this shows that the comparison covers the switches
  // too.
  e.focus = Visibility;
  handle_event(e, ch(U' '));
  e.focus = Save;
  result = handle_event(e, key(tui::Key::Enter));
  ASSERT_TRUE(result.save) << "the visibility alone is a change";
  ASSERT_TRUE(result.save->before);
  EXPECT_FALSE(result.save->before->is_public);
  EXPECT_TRUE(result.save->definition.is_public);
}

}  // namespace
}  // namespace kavro::apps::jobs::job_dialog
