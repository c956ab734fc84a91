/*
 * Feeds key events to match_key over binding tables built from the defaults and from small ini
 * texts, and checks whether the answer is an action, pending or no match. A table holds an ordered
 * list of bindings plus the keys of an unfinished sequence, so a result depends on the presses
 * before it and their order matters. load appends user lines to the list, and that position
 * decides who wins when a view scope and the global scope bind the same key. match_global_ctrl
 * works on the bindings alone, and copy_for_view gives a view equal bindings with its own
 * unfinished sequence.
 */
#include "shell/bindings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/config/ini.hpp"

namespace kavro::shell::bindings {
namespace {

namespace tui = platform::tui;
using tui::Key;
using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyEventKind;
namespace key_mod = tui::key_mod;

KeyEvent press(char32_t c, tui::KeyModifiers m = key_mod::NONE) {
  return KeyEvent{KeyCode::character(c), m, KeyEventKind::Press};
}
KeyEvent press(Key k, tui::KeyModifiers m = key_mod::NONE) { return KeyEvent{KeyCode::of(k), m, KeyEventKind::Press}; }
// A capital is sent as the uppercase character together with SHIFT. The spec R in a config line
// matches this form, since modifiers take part in the comparison.
KeyEvent upper(char32_t c) { return press(c, key_mod::SHIFT); }

// A parse error marks the test as failed but still yields an empty config, so the caller carries
// on without reading a value that is not there.
cli::config::ConfigFile ini(std::string_view text) {
  auto parsed = cli::config::parse_ini_text(text, "kavro.conf");
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  return parsed ? *parsed : cli::config::ConfigFile{};
}

// The text must name a valid action, because the optional is dereferenced without a check.
Action act(std::string_view text) { return *parse_action(text); }
BindingMatch is(std::string_view action) { return BindingMatch::of(act(action)); }

// GoogleTest builds a new fixture object for each test, so lines loaded or keys left pending in
// one test do not reach the next.
class Matching : public ::testing::Test {
 protected:
  BindingTable table = default_table();
};

TEST_F(Matching, SingleKeysInViewScopeAndGlobal) {
  EXPECT_EQ(match_key(table, press('j'), "jobs"), is("nav::down"));
  // The same key gives different actions in jobs and computers: the scope argument picks the
  // binding.
  EXPECT_EQ(match_key(table, upper('R'), "jobs"), is("job::run"));
  EXPECT_EQ(match_key(table, upper('R'), "computers"), is("computer::manage"));
  EXPECT_EQ(match_key(table, press('c', key_mod::CONTROL), "jobs"), is("shell::closeWindow"));
  EXPECT_EQ(match_key(table, press(Key::Enter, key_mod::SHIFT), "users"), is("user::open"));
  EXPECT_EQ(match_key(table, press(Key::BackTab, key_mod::SHIFT), "repos"), is("nav::prevPane"));
  // The colon matches with or without SHIFT, since terminals differ in whether they report the
  // modifier for a symbol. The letter j gets no such leeway further down.
  EXPECT_EQ(match_key(table, press(':'), "jobs"), is("shell::openCommand"));
  EXPECT_EQ(match_key(table, press(':', key_mod::SHIFT), "jobs"), is("shell::openCommand"));
  // Spaces does not bind G: the global binding answers.
  EXPECT_EQ(match_key(table, upper('G'), "spaces"), is("nav::last"));
  // Modifier sets must be equal bit for bit.
  EXPECT_EQ(match_key(table, press('c', key_mod::CONTROL | key_mod::ALT), "jobs"), BindingMatch::no_match());
  EXPECT_EQ(match_key(table, press('j', key_mod::SHIFT), "jobs"), BindingMatch::no_match());
  // The shell asks for "global" only.
  EXPECT_EQ(match_key(table, press('j'), "global"), BindingMatch::no_match());
}

TEST_F(Matching, Sequences) {
  // The first g could still become gg, so it is stored in table.pending and the answer is pending.
  // The second g completes the sequence, and the stored key is gone by the time the action is
  // returned.
  EXPECT_EQ(match_key(table, press('g'), "jobs"), BindingMatch::pending());
  EXPECT_EQ(table.pending.size(), 1u);
  EXPECT_EQ(match_key(table, press('g'), "jobs"), is("nav::first"));
  EXPECT_TRUE(table.pending.empty());

  // Sequences also resolve when the scope is "global" itself. The second key alone separates the
  // two window actions: T with SHIFT goes back, plain t goes forward.
  EXPECT_EQ(match_key(table, press('g'), "global"), BindingMatch::pending());
  EXPECT_EQ(match_key(table, upper('T'), "global"), is("shell::prevWindow"));

  EXPECT_EQ(match_key(table, press('g'), "global"), BindingMatch::pending());
  EXPECT_EQ(match_key(table, press('t'), "global"), is("shell::nextWindow"));

  // g then x: the x is not tried again as the start of a new sequence.
  EXPECT_EQ(match_key(table, press('g'), "jobs"), BindingMatch::pending());
  EXPECT_EQ(match_key(table, press('x'), "jobs"), BindingMatch::no_match());
  EXPECT_TRUE(table.pending.empty());
  EXPECT_EQ(match_key(table, press('j'), "jobs"), is("nav::down"));
}

TEST_F(Matching, AnythingButAPressClearsTheSequence) {
  const std::vector<tui::Event> breakers = {
      tui::Event{KeyEvent{KeyCode::character('g'), key_mod::NONE, KeyEventKind::Repeat}},
      tui::Event{KeyEvent{KeyCode::character('g'), key_mod::NONE, KeyEventKind::Release}},
      tui::Event{tui::Resize{80, 24}},
      tui::Event{tui::FocusLost{}},
      tui::Event{tui::Paste{"g"}},
      tui::Event{tui::MouseEvent{}},
  };
  // Each event returns no match and drops the stored g, even a repeat or release of g itself. The
  // next press of g must then report pending; nav::first would mean the old g had survived.
  for (const auto& event : breakers) {
    ASSERT_EQ(match_key(table, press('g'), "jobs"), BindingMatch::pending());
    EXPECT_EQ(match_key(table, event, "jobs"), BindingMatch::no_match()) << tui::to_string(event);
    EXPECT_TRUE(table.pending.empty());
    EXPECT_EQ(match_key(table, press('g'), "jobs"), BindingMatch::pending());
    // Without this the next round would begin with a stored g, and its first press would complete
    // gg instead of being pending.
    table.pending.clear();
  }
}

TEST_F(Matching, PrefixBindingFiresAtOnce) {
  // Once jobs binds g alone, a single press has an exact match there, so match_key does not wait
  // to see whether gg follows.
  load(table, ini("[app:shell.bindings.jobs]\ng = \"job::edit\"\n"));
  // The global "gg" comes first in table order but is longer; the exact "g" wins.
  EXPECT_EQ(match_key(table, press('g'), "jobs"), is("job::edit"));
  EXPECT_TRUE(table.pending.empty());
  // The user line belongs to jobs, so in plots g is still the start of a longer sequence.
  EXPECT_EQ(match_key(table, press('g'), "plots"), BindingMatch::pending());
}

TEST_F(Matching, AnyCharTakesPlainAndShiftedCharacters) {
  load(table, ini("[app:shell.bindings.jobs]\nm<Char> = \"job::open\"\n"));
  EXPECT_EQ(match_key(table, press('m'), "jobs"), BindingMatch::pending());
  // <Char> stands for one character key, with SHIFT allowed. Ctrl+q and Enter do not fit, and each
  // failure also clears the stored m, which is why the following m is pending again.
  EXPECT_EQ(match_key(table, upper('Q'), "jobs"), is("job::open"));
  EXPECT_EQ(match_key(table, press('m'), "jobs"), BindingMatch::pending());
  EXPECT_EQ(match_key(table, press('7'), "jobs"), is("job::open"));
  EXPECT_EQ(match_key(table, press('m'), "jobs"), BindingMatch::pending());
  EXPECT_EQ(match_key(table, press('q', key_mod::CONTROL), "jobs"), BindingMatch::no_match());
  EXPECT_EQ(match_key(table, press('m'), "jobs"), BindingMatch::pending());
  EXPECT_EQ(match_key(table, press(Key::Enter), "jobs"), BindingMatch::no_match());
}

TEST_F(Matching, SwitchWindowCarriesItsNumber) {
  load(table, ini("[app:shell.bindings.global]\n<M-F3> = \"shell::switchWindow(3)\"\n"));
  BindingMatch m = match_key(table, press(Key::F, key_mod::ALT), "jobs");
  EXPECT_EQ(m, BindingMatch::no_match());  // F without its number is another key
  m = match_key(table, KeyEvent{KeyCode::function(3), key_mod::ALT, KeyEventKind::Press}, "jobs");
  ASSERT_TRUE(m.is_action());
  // For a window switch the id is the window number itself, and action() turns 3 back into
  // SwitchWindow with the argument 3.
  EXPECT_EQ(m.id, 3);
  EXPECT_EQ(m.action(), (Action{ActionId::SwitchWindow, 3}));
}

// Keys that legacy terminals send as the same bytes (Tab and Ctrl+I, Enter and
// Shift+Enter, Backspace and Ctrl+H) stay distinct here; only a terminal that
// reports them apart (kitty protocol, modifyOtherKeys) reaches the second one.
TEST_F(Matching, KeysLegacyTerminalsConflate) {
  EXPECT_EQ(match_key(table, press(Key::Tab), "explorer"), is("nav::nextPane"));
  EXPECT_EQ(match_key(table, press('i', key_mod::CONTROL), "explorer"), is("nav::toggleLog"));
  EXPECT_EQ(match_key(table, press(Key::Tab), "organisations"), BindingMatch::no_match());
  EXPECT_EQ(match_key(table, press(Key::Enter), "organisations"), is("nav::select"));
  EXPECT_EQ(match_key(table, press(Key::Enter, key_mod::SHIFT), "organisations"), is("nav::drill"));
  // Both keys are tried in one scope: spaces binds Ctrl+H but not Backspace, so a match on the
  // second would mean the two had been merged.
  EXPECT_EQ(match_key(table, press('h', key_mod::CONTROL), "spaces"), is("nav::focusLeft"));
  EXPECT_EQ(match_key(table, press(Key::Backspace), "spaces"), BindingMatch::no_match());
  EXPECT_EQ(match_key(table, press('j', key_mod::CONTROL), "jobs"), is("nav::down"));
  EXPECT_EQ(match_key(table, press(Key::Enter), "jobs"), is("nav::select"));
}

TEST(MatchResult, TravelsAsOneId) {
  // Pending and no match share one number space with the actions, so these two values must not be
  // used for an action, and is_action has to exclude both.
  EXPECT_EQ(BindingMatch::pending().id, 68);
  EXPECT_EQ(BindingMatch::no_match().id, 69);
  EXPECT_TRUE(BindingMatch::of(Action{ActionId::PlotLogs, 0}).is_action());
  EXPECT_FALSE(BindingMatch::pending().is_action());
  EXPECT_FALSE(BindingMatch::no_match().is_action());
}

TEST_F(Matching, GlobalControlWhileTyping) {
  EXPECT_EQ(match_global_ctrl(table.bindings, press('o', key_mod::CONTROL)), act("shell::openLauncher"));
  EXPECT_EQ(match_global_ctrl(table.bindings, press('c', key_mod::CONTROL)), act("shell::closeWindow"));
  // g begins global sequences and ? is a global binding, yet neither is returned because no
  // CONTROL is held. While the user types, such keys have to remain text.
  EXPECT_EQ(match_global_ctrl(table.bindings, press('g')), std::nullopt);
  EXPECT_EQ(match_global_ctrl(table.bindings, press('?')), std::nullopt);
  // <C-j> is bound in view scopes only.
  EXPECT_EQ(match_global_ctrl(table.bindings, press('j', key_mod::CONTROL)), std::nullopt);
  EXPECT_EQ(match_global_ctrl(table.bindings, KeyEvent{KeyCode::character('o'), key_mod::CONTROL,
                                                        KeyEventKind::Release}),
            std::nullopt);
  EXPECT_EQ(match_global_ctrl(table.bindings, tui::Event{tui::Paste{"x"}}), std::nullopt);

  // The pending sequence is neither read nor changed.
  ASSERT_EQ(match_key(table, press('g'), "jobs"), BindingMatch::pending());
  // Ctrl+N is answered while a g is waiting. The function receives the bindings and not the table,
  // so the stored g stays and the next g still completes gg.
  EXPECT_EQ(match_global_ctrl(table.bindings, press('n', key_mod::CONTROL)), act("shell::nextWindow"));
  EXPECT_EQ(table.pending.size(), 1u);
  EXPECT_EQ(match_key(table, press('g'), "jobs"), is("nav::first"));
}

TEST(Load, UserLineReplacesSameScopeAndKeys) {
  BindingTable table = default_table();
  load(table, ini("[app:shell.bindings.jobs]\nR = \"job::edit\"\n"));
  // The default table has 228 bindings. The built-in R of jobs is removed and the user's line is
  // appended, so the size is unchanged and the new binding is last.
  EXPECT_EQ(table.bindings.size(), 228u);
  EXPECT_EQ(table.bindings.back().scope, "jobs");
  EXPECT_EQ(table.bindings.back().action, act("job::edit"));
  EXPECT_EQ(match_key(table, press('R', key_mod::SHIFT), "jobs"), is("job::edit"));
  // Replacement needs the same scope as well as the same keys, so R in computers keeps its action.
  EXPECT_EQ(match_key(table, press('R', key_mod::SHIFT), "computers"), is("computer::manage"));
}

TEST(Load, FailedLinesAreSkippedBeforeAnyRemoval) {
  BindingTable table = default_table();
  // The first three lines fail on an unknown action, a key spec that does not parse and a lone
  // quote as value. If the old binding were removed before the new line was checked, R and q would
  // end up unbound in jobs.
  load(table, ini("[app:shell.bindings.jobs]\n"
                  "R = \"job::rnu\"\n"
                  "<Ctrl-x> = \"job::run\"\n"
                  "q = \"\n"
                  "x = \"job::run\"\n"));
  // One of the four lines is usable: 228 defaults plus x gives 229.
  EXPECT_EQ(table.bindings.size(), 229u);
  EXPECT_EQ(match_key(table, upper('R'), "jobs"), is("job::run"));
  EXPECT_EQ(match_key(table, press('q'), "jobs"), is("nav::back"));
  EXPECT_EQ(match_key(table, press('x'), "jobs"), is("job::run"));
}

TEST(Load, QuotingOfValues) {
  BindingTable table;
  // A value may be bare or wrapped in one matching pair of quotes. Line d mixes two kinds, and
  // line e still has quotes around the name after one pair is taken off, so both are skipped and
  // three bindings remain.
  load(table, ini("[app:shell.bindings.jobs]\n"
                  "a = job::run\n"
                  "b = 'job::edit'\n"
                  "c = \"job::open\"\n"
                  "d = \"job::logs'\n"
                  "e = ''job::run''\n"));
  ASSERT_EQ(table.bindings.size(), 3u);
  EXPECT_EQ(table.bindings[0].action, act("job::run"));
  EXPECT_EQ(table.bindings[1].action, act("job::edit"));
  EXPECT_EQ(table.bindings[2].action, act("job::open"));
}

TEST(Load, EqualSpecsWrittenDifferentlyReplaceEachOther) {
  BindingTable table = default_table();
  load(table, ini("[app:shell.bindings.jobs]\n"
                  "<C-S-p> = \"job::run\"\n"
                  "<S-C-p> = \"job::edit\"\n"
                  "<C-BackTab> = \"job::open\"\n"
                  "<Char> = \"job::logs\"\n"
                  "<C-Char> = \"job::create\"\n"));
  // Five lines add three bindings, 228 + 3 = 231. The order of modifiers in a spec does not
  // matter, so the second line replaces the first, and <C-Char> replaces <Char>.
  EXPECT_EQ(table.bindings.size(), 231u);
  EXPECT_EQ(match_key(table, press('p', key_mod::CONTROL | key_mod::SHIFT), "jobs"), is("job::edit"));
  // A plain z reaches the binding written as <C-Char>, so the modifier written on Char plays no
  // part in matching.
  EXPECT_EQ(match_key(table, press('z'), "jobs"), is("job::create"));
}

TEST(Load, ScopesAreExactBytes) {
  BindingTable table = default_table();
  load(table, ini("[app:shell.bindings.GLOBAL]\nz = \"shell::help\"\n"
                  "[app:shell.bindings.]\ny = \"shell::help\"\n"
                  "[app:shell.bindingsX]\nw = \"shell::help\"\n"
                  "[App:shell.bindings.global]\nv = \"shell::help\"\n"));
  // Two of the four sections count, giving 228 + 2. GLOBAL and the empty name are accepted as
  // scopes of their own, while a missing dot or a capital in App makes the section name a
  // different one.
  EXPECT_EQ(table.bindings.size(), 230u);
  EXPECT_EQ(bindings_for_scope(table.bindings, "GLOBAL").size(), 1u);
  EXPECT_EQ(bindings_for_scope(table.bindings, "").size(), 1u);
  // GLOBAL is an ordinary scope without the fallback role of "global", so z answers when GLOBAL is
  // asked for and not in jobs.
  EXPECT_EQ(match_key(table, press('z'), "jobs"), BindingMatch::no_match());
  EXPECT_EQ(match_key(table, press('y'), "jobs"), BindingMatch::no_match());
  EXPECT_EQ(match_key(table, press('z'), "GLOBAL"), is("shell::help"));
}

TEST(Load, ViewBindingNeverBeatsABuiltInGlobalOne) {
  BindingTable table = default_table();
  // The loaded line goes to the end of the table, behind the built-in global <C-c>. Both have the
  // same length, so the earlier one wins.
  load(table, ini("[app:shell.bindings.jobs]\n<C-c> = \"job::run\"\n"));
  EXPECT_EQ(match_key(table, press('c', key_mod::CONTROL), "jobs"), is("shell::closeWindow"));
  // ...unless the user rebinds the global one too.
  load(table, ini("[app:shell.bindings.global]\n<C-c> = \"shell::help\"\n"));
  // Rebinding removed the built-in global entry and appended the new one after the jobs line, so
  // the jobs binding now comes first.
  EXPECT_EQ(match_key(table, press('c', key_mod::CONTROL), "jobs"), is("job::run"));
}

TEST(BindingsForScope, ExactNameInTableOrder) {
  BindingTable table = default_table();
  auto global = bindings_for_scope(table.bindings, "global");
  ASSERT_EQ(global.size(), 14u);
  // Results point into the table and keep its order, so the first and last specs are fixed by the
  // defaults.
  EXPECT_EQ(key_sequence::format_key_spec(global.front()->keys), "<C-c>");
  EXPECT_EQ(key_sequence::format_key_spec(global.back()->keys), "?");
  EXPECT_EQ(bindings_for_scope(table.bindings, "log").size(), 11u);
  EXPECT_TRUE(bindings_for_scope(table.bindings, "nope").empty());
}

TEST(CopyForView, SameBindingsOwnPending) {
  BindingTable shell = default_table();
  // The shell is left in the middle of a sequence on purpose, to show that the copy starts with
  // nothing pending. The g typed into the view afterwards leaves the shell's single stored key
  // alone.
  ASSERT_EQ(match_key(shell, press('g'), "global"), BindingMatch::pending());
  BindingTable view = copy_for_view(shell);
  EXPECT_EQ(view.bindings, shell.bindings);
  EXPECT_TRUE(view.pending.empty());
  EXPECT_EQ(match_key(view, press('g'), "jobs"), BindingMatch::pending());
  EXPECT_EQ(shell.pending.size(), 1u);
}

}  // namespace
}  // namespace kavro::shell::bindings
