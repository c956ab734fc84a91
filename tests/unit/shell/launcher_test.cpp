/*
 * Drives a Launcher with keys and checks which rows match, which one is selected and what outcome
 * handle_key returns. The rows come from kLauncherEntries, filtered by feature flags and by the
 * query. Letters and movement go through the same handle_key, so modifiers decide whether a key
 * moves, closes or types.
 */
#include "shell/launcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/keys.hpp"

namespace kavro::shell::launcher {
namespace {

namespace tui = platform::tui;
using ::testing::ElementsAre;

using kavro::test::key;
// matches() gives indexes into kLauncherEntries, which are turned into names here so that the
// expectations can be read.
std::vector<std::string_view> names(const Launcher& l) {
  std::vector<std::string_view> out;
  for (auto i : l.matches()) out.push_back(kLauncherEntries[i].name);
  return out;
}

Launcher opened(services::features::FlagSet flags = {}) {
  Launcher l;
  l.flags.replace(std::move(flags));
  l.open_launcher();
  return l;
}

void type(Launcher& l, std::string_view text) {
  // Suits ASCII text only, because each char becomes one key.
  for (char c : text) l.handle_key(key(static_cast<char32_t>(c)));
}

TEST(Launcher, NoFlagsShowsTheUngatedRows) {
  Launcher l = opened();
  EXPECT_THAT(names(l), ElementsAre("Explorer", "Plots", "Grids", "Docs", "Mails", "Users", "Orgs", "Quit"));
  Launcher all = opened({"f_veltrin", "f_images", "f_jobs", "f_spaces", "f_repos"});
  // The five flags together add five rows to the eight that need none.
  EXPECT_EQ(all.matches().size(), 13u);
}

TEST(Launcher, QueryIsNormalisedAndMatchesNamesOrDescriptions) {
  Launcher l = opened({"f_jobs", "f_repos"});
  // The slash, the blanks and the letter case do not count, so this searches for "jobs".
  l.search.query = "/  Jobs ";
  EXPECT_THAT(names(l), ElementsAre("Jobs"));
  // None of the four names contains this word, so the rows are found by their descriptions.
  l.search.query = "sharing";
  EXPECT_THAT(names(l), ElementsAre("Plots", "Grids", "Docs", "Mails"));
  l.search.query = "git";
  EXPECT_THAT(names(l), ElementsAre("Repos"));
  // Without its flag a row cannot be found by searching either.
  Launcher no_jobs = opened();
  no_jobs.search.query = "jobs";
  EXPECT_THAT(names(no_jobs), ::testing::IsEmpty());
}

TEST(Launcher, EnterChoosesTheSelectedRow) {
  Launcher l = opened();
  type(l, "quit");
  EXPECT_EQ(l.handle_key(key(tui::Key::Enter)), kOutcomeQuit);
  EXPECT_FALSE(l.open);

  l = opened();
  // One step down from Explorer, the first row, is Plots.
  l.handle_key(key(tui::Key::Down));
  EXPECT_EQ(l.handle_key(key(tui::Key::Enter)), LauncherOutcome(OpenView{ViewKind::Plots}));
}

TEST(Launcher, EnterOnNoMatchStaysOpen) {
  Launcher l = opened();
  type(l, "zzz");
  // Gives the same outcome as a key without effect, and the launcher stays open with the query in
  // place.
  EXPECT_EQ(l.handle_key(key(tui::Key::Enter)), kOutcomeNone);
  EXPECT_TRUE(l.open);
}

TEST(Launcher, MovementNeverWrapsAndTypingResetsSelection) {
  Launcher l = opened();
  l.handle_key(key(tui::Key::Up));
  EXPECT_EQ(l.selected, 0u);
  // Twenty steps over eight rows stop at the last index, 7.
  for (int i = 0; i < 20; ++i) l.handle_key(key(U'j', tui::key_mod::CONTROL));
  EXPECT_EQ(l.selected, 7u);
  l.handle_key(key(tui::Key::Tab));
  EXPECT_EQ(l.selected, 7u);
  EXPECT_EQ(l.list_selection, 7u);
  // BackTab and Ctrl+K go up one row each, from 7 to 5.
  l.handle_key(key(tui::Key::BackTab));
  l.handle_key(key(U'k', tui::key_mod::CONTROL));
  EXPECT_EQ(l.selected, 5u);
  // A plain o is text, and a changed query puts the selection back on the first row.
  l.handle_key(key(U'o'));
  EXPECT_EQ(l.selected, 0u);
  EXPECT_EQ(l.search.query, "o");
}

TEST(Launcher, CtrlWithOtherModifiersGoesToTheField) {
  Launcher l = opened();
  l.handle_key(key(U'j', tui::key_mod::CONTROL | tui::key_mod::SHIFT));
  EXPECT_EQ(l.selected, 1u);  // the field's Ctrl+J: navigate down
  // Ctrl+O closes the launcher, but with Alt added it does not.
  EXPECT_EQ(l.handle_key(key(U'o', tui::key_mod::CONTROL | tui::key_mod::ALT)), kOutcomeNone);
  EXPECT_TRUE(l.open);
}

TEST(Launcher, EscAndCtrlOClose) {
  Launcher l = opened();
  type(l, "pl");
  EXPECT_EQ(l.handle_key(key(tui::Key::Esc)), kOutcomeClosed);
  EXPECT_FALSE(l.open);
  EXPECT_EQ(l.search.query, "pl");  // closing keeps the query, opening clears it
  l.open_launcher();
  EXPECT_EQ(l.search.query, "");
  EXPECT_EQ(l.handle_key(key(U'o', tui::key_mod::CONTROL)), kOutcomeClosed);
  EXPECT_EQ(l.handle_key(key(U'o', tui::key_mod::CONTROL)), kOutcomeNone);  // closed
}

}  // namespace
}  // namespace kavro::shell::launcher
