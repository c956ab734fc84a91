#include "apps/jobs/job_dialog.hpp"

#include <gtest/gtest.h>

namespace kavro::apps::jobs::job_dialog {
namespace {

namespace tui = platform::tui;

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

records::JobRow row() {
  records::JobRow r;
  r.owner = "me";
  r.id = "nightly";
  r.name = "Nightly";
  r.job_type = "PDF";
  r.enabled = " Paused ";
  r.mine = true;
  return r;
}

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
           {"ok-1", "Chains grammar is required"},
       }) {
    JobDialog d = open_create("me");
    d.id.replace_text(c.id);
    EXPECT_EQ(validate(d), c.error) << c.id;
  }
  JobDialog d = open_create("me");
  d.id.replace_text("ok");
  d.chains.replace_text("step");
  d.schedule.replace_text("61 * * * *");
  EXPECT_EQ(validate(d), "Schedule must be a valid five-field cron expression, optionally prefixed by TZ=<zone>");
  d.schedule.replace_text("TZ=UTC */5 * * * MON-FRI");
  EXPECT_EQ(validate(d), std::nullopt);
  d.runtime = 2;
  d.extract_repo.replace_text("x");
  EXPECT_EQ(validate(d), "PDF jobs require extract and render repositories");
}

TEST(JobDialog, EditOpensFromTheRowAndConfigReplacesIt) {
  JobDialog d = open_edit(row());
  EXPECT_EQ(d.runtime, 0) << "the type must be exactly pdf or data";
  EXPECT_FALSE(d.enabled);
  EXPECT_EQ(d.focus, Name);
  records::JobConfig config;
  config.job_type = " PDF ";
  config.extract = " ex ";
  config.render = "re";
  config.enabled = "no";
  apply_config(d, config);
  EXPECT_EQ(d.runtime, 2);
  EXPECT_EQ(d.extract_repo.text, "ex");
  EXPECT_TRUE(d.enabled);
  EXPECT_FALSE(d.config_loading);
  config.job_type = "shell";
  apply_config(d, config);
  EXPECT_EQ(d.runtime, 2) << "an unknown type leaves the runtime";
  d.runtime = 1;
  EXPECT_EQ(build_settings(d).render, "") << "only pdf jobs render";
}

TEST(JobDialog, SavingUnchangedEditSaysSo) {
  JobDialog d = open_edit(row());
  records::JobConfig config;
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
  ASSERT_TRUE(result.save->before);
  EXPECT_EQ(result.save->definition.summary, "x");
  EXPECT_TRUE(d.saving);
}

TEST(JobDialog, WaitsForItsConfiguration) {
  JobDialog d = open_edit(row());
  d.focus = Save;
  handle_event(d, key(tui::Key::Enter));
  EXPECT_EQ(d.error, "Wait for the job configuration to finish loading");
}

TEST(JobDialog, KeysOnFieldsAndButtons) {
  JobDialog d = open_create("me");
  handle_event(d, ch(U'q'));
  EXPECT_EQ(d.id.text, "q") << "q is typed into a text field";
  handle_event(d, ch(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(d.id.text, "") << "Ctrl+U clears the whole field";
  d.focus = Cancel;
  EXPECT_TRUE(handle_event(d, ch(U'q')).close);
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
  handle_event(f, key(tui::Key::Tab));
  EXPECT_EQ(f.focus, Schedule);
}

TEST(JobDialog, RepositoryPickerFiltersCyclesAndKeepsATypedReference) {
  JobDialog d = open_create("me");
  d.runtime = 1;
  for (const char* r : {"me/Extractor", "me/render", "ann/extract-pdf", "x/e1", "x/e2", "x/e3", "x/e4"}) {
    d.repo_options.push_back({r, r});
  }
  d.focus = Extract;
  handle_event(d, key(tui::Key::Enter));
  ASSERT_EQ(d.mode, Mode::RepoPicker);
  EXPECT_EQ(repo_candidates(d).size(), kMaxCandidates) << "at most five";
  handle_event(d, ch(U'E'));
  handle_event(d, ch(U'x'));
  ASSERT_EQ(repo_candidates(d).size(), 2u) << "letter case ignored";
  handle_event(d, key(tui::Key::Up));
  EXPECT_EQ(d.pick, 1u) << "up from the first wraps to the last";
  handle_event(d, ch(U'j', tui::key_mod::CONTROL));
  EXPECT_EQ(d.pick, 0u);
  handle_event(d, key(tui::Key::Down));
  handle_event(d, key(tui::Key::Enter));
  EXPECT_EQ(d.extract_repo.text, "ann/extract-pdf");
  EXPECT_EQ(d.mode, Mode::Form);
  handle_event(d, key(tui::Key::Enter));
  for (char c : std::string_view("zz")) handle_event(d, ch(static_cast<char32_t>(c)));
  EXPECT_TRUE(repo_candidates(d).empty());
  handle_event(d, key(tui::Key::Enter));
  EXPECT_EQ(d.extract_repo.text, "ann/extract-pdfzz") << "no candidate: the typed reference stays";
  handle_event(d, key(tui::Key::Enter));
  EXPECT_FALSE(handle_event(d, key(tui::Key::Esc)).close) << "Esc in the picker closes only the picker";
  EXPECT_EQ(d.mode, Mode::Form);
}

}  // namespace
}  // namespace kavro::apps::jobs::job_dialog
