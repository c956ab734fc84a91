/*
 * Follows a key from config text to action: parse_ini_text and load fill a BindingTable, and
 * match_key turns one event and a scope into an action, a pending sequence or no match. The table
 * keeps the keys typed so far in pending, so the calls within a test depend on their order. Some
 * tests put the input decoder in front and start from the bytes a terminal sends. The Load tests
 * show how user lines replace or join the built-in ones, and copy_for_view gives a view the same
 * bindings with a sequence state of its own.
 */
#include "view_contract/bindings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tui/input_decoder.hpp"
#include "services/config/ini.hpp"
#include "support/keys.hpp"

namespace kavro::view_contract::bindings {
namespace {

namespace tui = platform::tui;
using tui::Key;
using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyEventKind;
namespace key_mod = tui::key_mod;

using kavro::test::key;
using kavro::test::upper;

services::config::ConfigFile ini(std::string_view text) {
  auto parsed = services::config::parse_ini_text(text, "kavro.conf");
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one. After a failure the caller goes on with an empty config.
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  return parsed ? *parsed : services::config::ConfigFile{};
}

// The result is dereferenced unchecked, so the text must name a valid action.
Action act(std::string_view text) { return *parse_action(text); }
BindingMatch is(std::string_view action) { return BindingMatch::of(act(action)); }

// GoogleTest builds a new fixture for each test, so keys left pending or bindings loaded in one
// test do not reach the next.
class Matching : public ::testing::Test {
 protected:
  BindingTable table = default_table();
};

TEST_F(Matching, SingleKeysInViewScopeAndGlobal) {
  // The scope picks the meaning: upper-case R runs a job in jobs but manages a computer in
  // computers. Ctrl+C is answered in jobs as well, from the global scope.
  EXPECT_EQ(match_key(table, key('j'), "jobs"), is("nav::down"));
  EXPECT_EQ(match_key(table, upper('R'), "jobs"), is("job::run"));
  EXPECT_EQ(match_key(table, upper('R'), "computers"), is("computer::manage"));
  EXPECT_EQ(match_key(table, key('c', key_mod::CONTROL), "jobs"), is("shell::closeWindow"));
  EXPECT_EQ(match_key(table, key(Key::Enter, key_mod::SHIFT), "users"), is("user::open"));
  EXPECT_EQ(match_key(table, key(Key::BackTab, key_mod::SHIFT), "repos"), is("nav::prevPane"));
  // The colon may arrive with or without Shift, and both forms must open the command line.
  EXPECT_EQ(match_key(table, key(':'), "jobs"), is("shell::openCommand"));
  EXPECT_EQ(match_key(table, key(':', key_mod::SHIFT), "jobs"), is("shell::openCommand"));
  // Spaces does not bind G: the global binding answers.
  EXPECT_EQ(match_key(table, upper('G'), "spaces"), is("nav::last"));
  // Modifier sets must be equal bit for bit.
  EXPECT_EQ(match_key(table, key('c', key_mod::CONTROL | key_mod::ALT), "jobs"), BindingMatch::no_match());
  EXPECT_EQ(match_key(table, key('j', key_mod::SHIFT), "jobs"), BindingMatch::no_match());
  // The shell asks for "global" only.
  EXPECT_EQ(match_key(table, key('j'), "global"), BindingMatch::no_match());
}

TEST_F(Matching, Sequences) {
  // The first g is only the start of "gg", so it is stored and reported as pending. The second
  // completes the sequence, which must also empty the store, or the next key would be read as a
  // third one.
  EXPECT_EQ(match_key(table, key('g'), "jobs"), BindingMatch::pending());
  EXPECT_EQ(table.pending.size(), 1u);
  EXPECT_EQ(match_key(table, key('g'), "jobs"), is("nav::first"));
  EXPECT_TRUE(table.pending.empty());

  // Two more sequences start with g, and the key after it decides: T goes to the previous window,
  // t to the next.
  EXPECT_EQ(match_key(table, key('g'), "global"), BindingMatch::pending());
  EXPECT_EQ(match_key(table, upper('T'), "global"), is("shell::prevWindow"));

  EXPECT_EQ(match_key(table, key('g'), "global"), BindingMatch::pending());
  EXPECT_EQ(match_key(table, key('t'), "global"), is("shell::nextWindow"));

  // g then x: the x is not tried again as the start of a new sequence.
  EXPECT_EQ(match_key(table, key('g'), "jobs"), BindingMatch::pending());
  EXPECT_EQ(match_key(table, key('x'), "jobs"), BindingMatch::no_match());
  EXPECT_TRUE(table.pending.empty());
  EXPECT_EQ(match_key(table, key('j'), "jobs"), is("nav::down"));
}

TEST_F(Matching, AnythingButAPressClearsTheSequence) {
  // Each of these must drop a half-typed "gg". The repeat and the release carry the same letter g,
  // so a matcher that looked only at the key would wrongly complete the sequence with them, and
  // the pasted "g" is text and not a key press.
  const std::vector<tui::Event> breakers = {
      tui::Event{key('g', key_mod::NONE, KeyEventKind::Repeat)},
      tui::Event{key('g', key_mod::NONE, KeyEventKind::Release)},
      tui::Event{tui::Resize{80, 24}},
      tui::Event{tui::FocusLost{}},
      tui::Event{tui::Paste{"g"}},
      tui::Event{tui::MouseEvent{}},
  };
  for (const auto& event : breakers) {
    ASSERT_EQ(match_key(table, key('g'), "jobs"), BindingMatch::pending());
    EXPECT_EQ(match_key(table, event, "jobs"), BindingMatch::no_match()) << tui::to_string(event);
    EXPECT_TRUE(table.pending.empty());
    // If the first g had survived, this one would complete "gg"; pending shows that a new sequence
    // has started.
    EXPECT_EQ(match_key(table, key('g'), "jobs"), BindingMatch::pending());
    // The g just typed is still stored and would spoil the first check of the next round.
    table.pending.clear();
  }
}

TEST_F(Matching, PrefixBindingFiresAtOnce) {
  // The user's g in jobs now equals the first key of the global "gg".
  load(table, ini("[app:shell.bindings.jobs]\ng = \"job::edit\"\n"));
  // The global "gg" comes first in table order but is longer; the exact "g" wins.
  EXPECT_EQ(match_key(table, key('g'), "jobs"), is("job::edit"));
  EXPECT_TRUE(table.pending.empty());
  // The new binding belongs to jobs alone, so in plots a g still waits for its second key.
  EXPECT_EQ(match_key(table, key('g'), "plots"), BindingMatch::pending());
}

TEST_F(Matching, AnyCharTakesPlainAndShiftedCharacters) {
  // The sequence is a fixed m followed by any one character.
  load(table, ini("[app:shell.bindings.jobs]\nm<Char> = \"job::open\"\n"));
  EXPECT_EQ(match_key(table, key('m'), "jobs"), BindingMatch::pending());
  EXPECT_EQ(match_key(table, upper('Q'), "jobs"), is("job::open"));
  EXPECT_EQ(match_key(table, key('m'), "jobs"), BindingMatch::pending());
  EXPECT_EQ(match_key(table, key('7'), "jobs"), is("job::open"));
  EXPECT_EQ(match_key(table, key('m'), "jobs"), BindingMatch::pending());
  // Neither a character with Ctrl nor Enter counts as a character here. The failed sequence is
  // dropped as a whole, which is why the m that follows is pending again.
  EXPECT_EQ(match_key(table, key('q', key_mod::CONTROL), "jobs"), BindingMatch::no_match());
  EXPECT_EQ(match_key(table, key('m'), "jobs"), BindingMatch::pending());
  EXPECT_EQ(match_key(table, key(Key::Enter), "jobs"), BindingMatch::no_match());
}

TEST_F(Matching, SwitchWindowCarriesItsNumber) {
  load(table, ini("[app:shell.bindings.global]\n<M-F3> = \"shell::switchWindow(3)\"\n"));
  BindingMatch m = match_key(table, key(Key::F, key_mod::ALT), "jobs");
  EXPECT_EQ(m, BindingMatch::no_match());  // F without its number is another key
  // The number is part of the key code, so only F3 together with Alt equals the spec <M-F3>.
  m = match_key(table, key(KeyCode::function(3), key_mod::ALT, KeyEventKind::Press), "jobs");
  ASSERT_TRUE(m.is_action());
  EXPECT_EQ(m.id, 3);
  // The window number from the config line must come back out of the match, along with the action.
  EXPECT_EQ(m.action(), (Action{ActionId::SwitchWindow, 3}));
}

// Keys that legacy terminals send as the same bytes (Tab and Ctrl+I, Enter and
// Shift+Enter, Backspace and Ctrl+H) stay distinct here; only a terminal that
// reports them apart (kitty protocol, modifyOtherKeys) reaches the second one.
TEST_F(Matching, KeysLegacyTerminalsConflate) {
  EXPECT_EQ(match_key(table, key(Key::Tab), "explorer"), is("nav::nextPane"));
  EXPECT_EQ(match_key(table, key('i', key_mod::CONTROL), "explorer"), is("nav::toggleLog"));
  EXPECT_EQ(match_key(table, key(Key::Tab), "organisations"), BindingMatch::no_match());
  EXPECT_EQ(match_key(table, key(Key::Enter), "organisations"), is("nav::select"));
  EXPECT_EQ(match_key(table, key(Key::Enter, key_mod::SHIFT), "organisations"), is("nav::drill"));
  EXPECT_EQ(match_key(table, key('h', key_mod::CONTROL), "spaces"), is("nav::focusLeft"));
  EXPECT_EQ(match_key(table, key(Key::Backspace), "spaces"), BindingMatch::no_match());
  EXPECT_EQ(match_key(table, key('j', key_mod::CONTROL), "jobs"), is("nav::down"));
  EXPECT_EQ(match_key(table, key(Key::Enter), "jobs"), is("nav::select"));
}

// The bytes terminals send, through the input decoder, against the built-in
// bindings: the decoder and the key specs must agree on how a key is named
// (Shift with upper-case letters, Ctrl+Shift letters by their lower case,
// BackTab with Shift). Legacy bytes cannot carry <C-i> apart from Tab or
// <S-Return> apart from Enter; the kitty protocol and modifyOtherKeys can.
TEST(DecodedTerminalBytes, ReachTheBuiltInBindings) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* scope;
    const char* action;  // "" for NoMatch
  };
  // In the kitty form the first number is the key and the second is one plus the modifier bits,
  // with Shift as 1 and Ctrl as 4. So "105;5" is i with Ctrl, and "103;2" is g with Shift, which
  // must arrive as the G that the bindings name. A third part, as in "5:3", is the event type, and
  // 3 is a release, which triggers nothing. The modifyOtherKeys form puts the modifiers before the
  // key: "27;2;13" is Enter with Shift.
  const std::vector<Case> cases = {
      // Legacy bytes.
      {"G", "G", "spaces", "nav::last"},
      {"colon", ":", "jobs", "shell::openCommand"},
      {"^C", "\x03", "users", "shell::closeWindow"},
      {"^O", "\x0f", "log", "shell::openLauncher"},
      {"^R", "\x12", "plots", "shell::refresh"},
      {"braces", "}", "repos", "shell::shiftWindowRight"},
      {"tab", "\t", "explorer", "nav::nextPane"},
      {"tab is never <C-i>", "\t", "organisations", ""},
      {"back-tab", "\x1b[Z", "repos", "nav::prevPane"},
      {"enter", "\r", "organisations", "nav::select"},
      {"^H", "\x08", "spaces", "nav::focusLeft"},
      {"backspace", "\x7f", "spaces", ""},
      {"^J", "\n", "jobs", "nav::down"},
      {"esc", "\x1b", "jobs", "nav::back"},
      {"space", " ", "computers", "nav::toggleMark"},
      {"up arrow", "\x1b[A", "users", "nav::up"},
      {"^D", "\x04", "log", "nav::halfPageDown"},
      {"upper-case letter", "O", "computers", "computer::openShell"},
      // kitty keyboard protocol (disambiguate, event types).
      {"kitty ctrl+i", "\x1b[105;5u", "organisations", "nav::toggleLog"},
      {"kitty ctrl+i in explorer", "\x1b[105;5u", "explorer", "nav::toggleLog"},
      {"kitty shift+enter", "\x1b[13;2u", "organisations", "nav::drill"},
      {"kitty shift+enter in users", "\x1b[13;2u", "users", "user::open"},
      {"kitty shift+tab", "\x1b[9;2u", "repos", "nav::prevPane"},
      {"kitty ctrl+h", "\x1b[104;5u", "spaces", "nav::focusLeft"},
      {"kitty ctrl+j", "\x1b[106;5u", "computers", "nav::down"},
      {"kitty shift+g", "\x1b[103;2u", "spaces", "nav::last"},
      {"kitty ctrl+c", "\x1b[99;5u", "jobs", "shell::closeWindow"},
      {"kitty esc", "\x1b[27u", "jobs", "nav::back"},
      {"kitty release", "\x1b[99;5:3u", "jobs", ""},
      // xterm modifyOtherKeys (also what tmux forwards with extended-keys).
      {"modifyOtherKeys ctrl+i", "\x1b[27;5;105~", "organisations", "nav::toggleLog"},
      {"modifyOtherKeys shift+enter", "\x1b[27;2;13~", "computers", "computer::open"},
      {"modifyOtherKeys shift+colon", "\x1b[27;2;58~", "jobs", "shell::openCommand"},
      {"modifyOtherKeys shift+G", "\x1b[27;2;71~", "spaces", "nav::last"},
  };
  for (const auto& c : cases) {
    // Decoder and table are both new for each case, since both can carry state from one key to the
    // next.
    tui::InputDecoder decoder;
    std::vector<tui::InputItem> items;
    decoder.feed(c.bytes, items);
    // A lone escape byte may also be the start of a longer sequence. The flush tells the decoder
    // that no more bytes follow, so that it comes out as the Esc key.
    decoder.flush(items);
    // One key must give exactly one item; this also guards the front() below.
    ASSERT_EQ(items.size(), 1u) << c.what;
    const auto* event = std::get_if<tui::Event>(&items.front());
    ASSERT_NE(event, nullptr) << c.what;
    BindingTable table = default_table();
    const BindingMatch got = match_key(table, *event, c.scope);
    const BindingMatch want = std::string_view(c.action).empty() ? BindingMatch::no_match() : is(c.action);
    EXPECT_EQ(got, want) << c.what << ": " << tui::to_string(*event);
  }

  // Ctrl+Shift chords, which legacy bytes fold into the plain Ctrl chord.
  BindingTable table = default_table();
  load(table, ini("[app:shell.bindings.jobs]\n<C-S-p> = \"job::run\"\n"));
  // All three mean Ctrl+Shift+P. The modifier number 6 is 1 + 1 for Shift + 4 for Ctrl, and the
  // key is given once as lower-case p (112) and twice as upper-case P (80). The decoder has to
  // bring them to one form for <C-S-p> to match.
  for (std::string bytes : {"\x1b[112;6u", "\x1b[80;6u", "\x1b[27;6;80~"}) {
    tui::InputDecoder decoder;
    std::vector<tui::InputItem> items;
    decoder.feed(bytes, items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(match_key(table, std::get<tui::Event>(items.front()), "jobs"), is("job::run"));
  }
  // The chord without Shift stays a different key and still reaches its global binding.
  EXPECT_EQ(match_key(table, key('p', key_mod::CONTROL), "jobs"), is("shell::prevWindow"));
}

TEST(MatchResult, TravelsAsOneId) {
  // The 69 actions take the ids 0 to 68, so the two results that are not actions use the next free
  // numbers. Both move up when an action is added to the table.
  EXPECT_EQ(BindingMatch::pending().id, 69);
  EXPECT_EQ(BindingMatch::no_match().id, 70);
  EXPECT_TRUE(BindingMatch::of(Action{ActionId::NavClearFilter, 0}).is_action());
  EXPECT_FALSE(BindingMatch::pending().is_action());
  EXPECT_FALSE(BindingMatch::no_match().is_action());
}

TEST_F(Matching, GlobalControlWhileTyping) {
  EXPECT_EQ(match_global_ctrl(table.bindings, key('o', key_mod::CONTROL)), act("shell::openLauncher"));
  EXPECT_EQ(match_global_ctrl(table.bindings, key('c', key_mod::CONTROL)), act("shell::closeWindow"));
  // A plain g starts global sequences and ? is a global binding, but without Ctrl both are left
  // alone, so they can be typed as text.
  EXPECT_EQ(match_global_ctrl(table.bindings, key('g')), std::nullopt);
  EXPECT_EQ(match_global_ctrl(table.bindings, key('?')), std::nullopt);
  // <C-j> is bound in view scopes only.
  EXPECT_EQ(match_global_ctrl(table.bindings, key('j', key_mod::CONTROL)), std::nullopt);
  // The press of the same chord matched above, so it is the release alone that rules this one out.
  EXPECT_EQ(match_global_ctrl(table.bindings, key('o', key_mod::CONTROL,
                                                        KeyEventKind::Release)),
            std::nullopt);
  EXPECT_EQ(match_global_ctrl(table.bindings, tui::Event{tui::Paste{"x"}}), std::nullopt);

  // The pending sequence is neither read nor changed.
  ASSERT_EQ(match_key(table, key('g'), "jobs"), BindingMatch::pending());
  // The function receives only the bindings and not the table, so the stored g survives and the
  // next g still completes "gg".
  EXPECT_EQ(match_global_ctrl(table.bindings, key('n', key_mod::CONTROL)), act("shell::nextWindow"));
  EXPECT_EQ(table.pending.size(), 1u);
  EXPECT_EQ(match_key(table, key('g'), "jobs"), is("nav::first"));
}

TEST(Load, UserLineReplacesSameScopeAndKeys) {
  BindingTable table = default_table();
  const std::size_t builtin = table.bindings.size();
  load(table, ini("[app:shell.bindings.jobs]\nR = \"job::edit\"\n"));
  // The built-in line is removed and the user's is added at the end, which leaves the size the
  // same and makes back() the new binding.
  EXPECT_EQ(table.bindings.size(), builtin);
  EXPECT_EQ(table.bindings.back().scope, "jobs");
  EXPECT_EQ(table.bindings.back().action, act("job::edit"));
  EXPECT_EQ(match_key(table, key('R', key_mod::SHIFT), "jobs"), is("job::edit"));
  EXPECT_EQ(match_key(table, key('R', key_mod::SHIFT), "computers"), is("computer::manage"));
}

TEST(Load, FailedLinesAreSkippedBeforeAnyRemoval) {
  BindingTable table = default_table();
  const std::size_t builtin = table.bindings.size();
  // The first three lines fail on an unknown action, an unknown modifier name and a lone quote.
  // Only the x line is added, hence builtin + 1. A line must be fully parsed before it removes
  // anything, or the bad R and q lines would leave those keys without their built-in actions.
  load(table, ini("[app:shell.bindings.jobs]\n"
                  "R = \"job::rnu\"\n"
                  "<Ctrl-x> = \"job::run\"\n"
                  "q = \"\n"
                  "x = \"job::run\"\n"));
  EXPECT_EQ(table.bindings.size(), builtin + 1);
  EXPECT_EQ(match_key(table, upper('R'), "jobs"), is("job::run"));
  EXPECT_EQ(match_key(table, key('q'), "jobs"), is("nav::back"));
  EXPECT_EQ(match_key(table, key('x'), "jobs"), is("job::run"));
}

TEST(Load, QuotingOfValues) {
  // Starts from an empty table, so the indexes below count only the lines loaded here.
  BindingTable table;
  load(table, ini("[app:shell.bindings.jobs]\n"
                  "a = job::run\n"
                  "b = 'job::edit'\n"
                  "c = \"job::open\"\n"
                  "d = \"job::logs'\n"
                  "e = ''job::run''\n"));
  // Bare, single-quoted and double-quoted values are read alike. The lines with mixed quotes and
  // with doubled quotes are skipped.
  ASSERT_EQ(table.bindings.size(), 3u);
  EXPECT_EQ(table.bindings[0].action, act("job::run"));
  EXPECT_EQ(table.bindings[1].action, act("job::edit"));
  EXPECT_EQ(table.bindings[2].action, act("job::open"));
}

TEST(Load, EqualSpecsWrittenDifferentlyReplaceEachOther) {
  BindingTable table = default_table();
  const std::size_t builtin = table.bindings.size();
  // Five lines leave three bindings. The order of the modifiers does not matter, so <S-C-p>
  // replaces <C-S-p>, and <C-Char> replaces <Char> because the two parse to the same spec. The
  // later line wins each time.
  load(table, ini("[app:shell.bindings.jobs]\n"
                  "<C-S-p> = \"job::run\"\n"
                  "<S-C-p> = \"job::edit\"\n"
                  "<C-BackTab> = \"job::open\"\n"
                  "<Char> = \"job::logs\"\n"
                  "<C-Char> = \"job::create\"\n"));
  EXPECT_EQ(table.bindings.size(), builtin + 3);
  EXPECT_EQ(match_key(table, key('p', key_mod::CONTROL | key_mod::SHIFT), "jobs"), is("job::edit"));
  // A z without Ctrl gets the action of the <C-Char> line, so the modifier has no effect on this
  // spec.
  EXPECT_EQ(match_key(table, key('z'), "jobs"), is("job::create"));
}

TEST(Load, ScopesAreExactBytes) {
  BindingTable table = default_table();
  const std::size_t builtin = table.bindings.size();
  load(table, ini("[app:shell.bindings.GLOBAL]\nz = \"shell::help\"\n"
                  "[app:shell.bindings.]\ny = \"shell::help\"\n"
                  "[app:shell.bindingsX]\nw = \"shell::help\"\n"
                  "[App:shell.bindings.global]\nv = \"shell::help\"\n"));
  // The scopes "GLOBAL" and "" are stored under just those names. The other two sections do not
  // carry the exact prefix, one lacking the final dot and one starting with a capital, so their
  // lines are not loaded.
  EXPECT_EQ(table.bindings.size(), builtin + 2);
  EXPECT_EQ(bindings_for_scope(table.bindings, "GLOBAL").size(), 1u);
  EXPECT_EQ(bindings_for_scope(table.bindings, "").size(), 1u);
  // Only the exact name "global" is consulted for every view; a binding in "GLOBAL" is found when
  // that scope is asked for by name.
  EXPECT_EQ(match_key(table, key('z'), "jobs"), BindingMatch::no_match());
  EXPECT_EQ(match_key(table, key('y'), "jobs"), BindingMatch::no_match());
  EXPECT_EQ(match_key(table, key('z'), "GLOBAL"), is("shell::help"));
}

TEST(Load, ViewBindingNeverBeatsABuiltInGlobalOne) {
  BindingTable table = default_table();
  // For equal keys the binding that comes first in the table wins. The built-in global line stands
  // before the user's jobs line, which load adds at the end.
  load(table, ini("[app:shell.bindings.jobs]\n<C-c> = \"job::run\"\n"));
  EXPECT_EQ(match_key(table, key('c', key_mod::CONTROL), "jobs"), is("shell::closeWindow"));
  // ...unless the user rebinds the global one too.
  load(table, ini("[app:shell.bindings.global]\n<C-c> = \"shell::help\"\n"));
  // The second load removed the old global line and put the new one after the jobs line, so the
  // jobs line now comes first.
  EXPECT_EQ(match_key(table, key('c', key_mod::CONTROL), "jobs"), is("job::run"));
}

TEST(BindingsForScope, ExactNameInTableOrder) {
  BindingTable table = default_table();
  auto global = bindings_for_scope(table.bindings, "global");
  ASSERT_EQ(global.size(), 14u);
  // The first and last entries show that the order of the table is kept; a scope that nobody binds
  // gives an empty list and no error.
  EXPECT_EQ(common::key_sequence::format_key_spec(global.front()->keys), "<C-c>");
  EXPECT_EQ(common::key_sequence::format_key_spec(global.back()->keys), "?");
  EXPECT_EQ(bindings_for_scope(table.bindings, "log").size(), 11u);
  EXPECT_TRUE(bindings_for_scope(table.bindings, "nope").empty());
}

TEST(CopyForView, SameBindingsOwnPending) {
  BindingTable shell = default_table();
  // Leaves the shell in the middle of a sequence, so that a copy of its state would show.
  ASSERT_EQ(match_key(shell, key('g'), "global"), BindingMatch::pending());
  BindingTable view = copy_for_view(shell);
  EXPECT_EQ(view.bindings, shell.bindings);
  EXPECT_TRUE(view.pending.empty());
  // Pending and not nav::first: the g typed in the shell does not count as the first key here, and
  // the view's own g leaves the shell's sequence at one key.
  EXPECT_EQ(match_key(view, key('g'), "jobs"), BindingMatch::pending());
  EXPECT_EQ(shell.pending.size(), 1u);
}

}  // namespace
}  // namespace kavro::view_contract::bindings
