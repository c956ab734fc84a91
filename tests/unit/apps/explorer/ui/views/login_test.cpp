/*
 * Checks the sign-in form: how focus moves, which outcome a key gives, how the form is reset, and
 * what it draws. Focus is optional, so "none" is a normal state: a focused text field takes
 * letters as text, while without focus the same keys go through the binding table. handle_key()
 * updates the form and returns an outcome, and acting on that outcome, such as signing in, is left
 * to the caller. Drawing takes the form as const and reports the text cursor through the frame.
 */
#include "apps/explorer/ui/views/login.hpp"

#include <gtest/gtest.h>

#include "apps/explorer/worker/config.hpp"
#include "platform/tui/buffer.hpp"
#include "support/keys.hpp"

namespace kavro::apps::explorer::ui::views::login {
namespace {

using kavro::test::key;

namespace tui = platform::tui;
using Lines = std::vector<std::string>;
using E = LoginElement;

const apps::explorer::worker::bindings::ExplorerBindings& table() {
  static const auto loaded = apps::explorer::worker::config::load_app_config(services::config::ConfigFile{}).value();
  return loaded;
}

tui::Event press(std::string_view spec) {
  const auto chord = common::key_sequence::parse_key_spec(spec).value().front();
  return key(chord.code, chord.modifiers);
}

// The text is picked by the numeric value of the enum, so the array has to follow the order of
// LoginElement; an element added there needs its name at the same place.
std::string name(std::optional<E> e) {
  if (!e) return "none";
  static const char* names[] = {"username", "password", "profile", "api url",
                                "login", "show advanced", "edit config", "switch profiles"};
  return names[static_cast<int>(*e)];
}

// Depends on the order of the alternatives in LoginOutcome in the same way, through index().
std::string outcome_name(const LoginOutcome& o) {
  static const char* names[] = {"redraw", "sign in", "edit config", "list profiles", "close", "not taken"};
  return names[o.index()];
}

TEST(ExplorerLoginForm, FocusCycles) {
  for (const bool advanced : {false, true}) {
    LoginForm form;
    form.advanced = advanced;
    // No focus is one stop of the cycle, between the last element and the first. The advanced form
    // gains two fields and loses the item that opens them.
    const Lines want = advanced ? Lines{"username", "password", "profile", "api url", "login", "edit config",
                                        "switch profiles", "none"}
                                : Lines{"username", "password", "login", "show advanced", "edit config",
                                        "switch profiles", "none"};
    Lines forward;
    for (std::size_t i = 0; i < want.size(); ++i) {
      form.focus_next();
      forward.push_back(name(form.focused()));
    }
    EXPECT_EQ(forward, want);
    Lines backward;
    for (std::size_t i = 0; i < want.size(); ++i) {
      form.focus_previous();
      backward.push_back(name(form.focused()));
    }
    // rbegin() + 1 skips the "none" at the end of want: the forward pass ended there, so stepping
    // back lands on "switch profiles" first and reaches "none" last, which is why it is appended.
    Lines reversed(want.rbegin() + 1, want.rend());
    reversed.push_back("none");
    EXPECT_EQ(backward, reversed);
  }
}

TEST(ExplorerLoginForm, KeysOnFieldsAndItems) {
  struct Step {
    tui::Event event;
    std::string outcome;
    std::string focus_after;
  };
  LoginForm form;
  form.focus(E::Username);
  // The steps share one form. Return on a field moves on instead of submitting. Once nothing is
  // focused, letters are looked up as bindings, so q and Q differ. "not taken" leaves the key to
  // the caller.
  const Step steps[] = {
      {press("u"), "redraw", "username"},
      {press("<Return>"), "redraw", "password"},
      {press("p"), "redraw", "password"},
      {press("w"), "redraw", "password"},
      {press("<Tab>"), "redraw", "login"},   // focus::next of the global table, passed on by the field
      {press("<Esc>"), "redraw", "none"},
      {press("<Esc>"), "redraw", "none"},    // content::clear does nothing on the sign-in screen
      {press("q"), "redraw", "none"},        // content::clear too
      {press("Q"), "not taken", "none"},     // quit: the explorer's
      {press("<Down>"), "redraw", "none"},   // navigation does nothing
      {press("<F1>"), "not taken", "none"},  // help: the explorer's
  };
  int i = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(outcome_name(form.handle_key(table().bindings, s.event, false)), s.outcome) << "step " << i;
    EXPECT_EQ(name(form.focused()), s.focus_after) << "step " << i;
    ++i;
  }
  EXPECT_EQ(form.username.text, "u");
  EXPECT_EQ(form.password.text, "pw");

  form.focus(E::Login);
  const LoginOutcome submitted = form.handle_key(table().bindings, press("<Return>"), false);
  ASSERT_TRUE(std::holds_alternative<apps::explorer::worker::op::SignIn>(submitted));
  const auto& sign_in = std::get<apps::explorer::worker::op::SignIn>(submitted);
  EXPECT_EQ(sign_in.username, "u");
  EXPECT_EQ(sign_in.password, "pw");
  // The profile field was left empty, so the user name takes its place; the empty API URL is
  // passed on as it is.
  EXPECT_EQ(sign_in.profile, "u");
  EXPECT_EQ(sign_in.api_url, "");
  EXPECT_EQ(name(form.focused()), "none");

  form.focus(E::EditConfig);
  EXPECT_EQ(outcome_name(form.handle_key(table().bindings, press("<Return>"), false)), "edit config");
  form.focus(E::SwitchProfiles);
  EXPECT_EQ(outcome_name(form.handle_key(table().bindings, press("<Return>"), false)), "list profiles");
  EXPECT_EQ(name(form.focused()), "none");
  form.focus(E::SwitchProfiles);
  EXPECT_EQ(outcome_name(form.handle_key(table().bindings, press("<Esc>"), false)), "redraw");
  EXPECT_EQ(name(form.focused()), "none");

  form.focus(E::ShowAdvanced);
  EXPECT_EQ(outcome_name(form.handle_key(table().bindings, press("<Return>"), false)), "redraw");
  EXPECT_TRUE(form.advanced);
  // Opening the advanced part moves the focus to the first field it adds, because the item that
  // had the focus is no longer in the cycle.
  EXPECT_EQ(name(form.focused()), "profile");
  form.handle_key(table().bindings, press("n"), false);
  form.handle_key(table().bindings, press("<Return>"), false);
  EXPECT_EQ(name(form.focused()), "api url");
  form.handle_key(table().bindings, press("<Return>"), false);
  EXPECT_EQ(name(form.focused()), "login");
  // A typed profile now wins over the user name. std::get throws if the outcome is another one,
  // which fails the test.
  EXPECT_EQ(std::get<apps::explorer::worker::op::SignIn>(form.handle_key(table().bindings, press("<Return>"), false)).profile, "n");

  // With the advanced fields open, Return on the password leads to the profile rather than to
  // Login.
  form.focus(E::Password);
  form.handle_key(table().bindings, press("<Return>"), false);
  EXPECT_EQ(name(form.focused()), "profile");
}

TEST(ExplorerLoginForm, NewProfileFormClosesAndResets) {
  LoginForm form;
  form.password.text = "secret";
  // Set along with the text so that the check for 0 below means something: a cursor left at 6
  // would lie beyond the emptied text.
  form.password.cursor = 6;
  form.message = "Invalid credentials";
  form.advanced = true;
  form.focus(E::Login);
  form.reset_for_new_profile();
  EXPECT_EQ(form.password.text, "");
  EXPECT_EQ(form.password.cursor, 0u);
  EXPECT_FALSE(form.message);
  EXPECT_FALSE(form.advanced);
  EXPECT_EQ(name(form.focused()), "username");
  EXPECT_EQ(form.api_url.text, "https://api.kavro.io/v1/");
  EXPECT_EQ(form.api_url.cursor, form.api_url.text.size());

  // The last argument is true here and lets an unfocused q or Esc close the form, where false only
  // gave a redraw. A focused field still comes first: q is typed, and the first Esc only drops the
  // focus.
  EXPECT_EQ(outcome_name(form.handle_key(table().bindings, press("q"), true)), "redraw");  // typed
  EXPECT_EQ(form.username.text, "q");
  EXPECT_EQ(outcome_name(form.handle_key(table().bindings, press("<Esc>"), true)), "redraw");
  EXPECT_EQ(outcome_name(form.handle_key(table().bindings, press("q"), true)), "close");
  EXPECT_EQ(outcome_name(form.handle_key(table().bindings, press("<Esc>"), true)), "close");
}

// The rows as source lines, to read a failed comparison by.
std::string dump(const Lines& rows) {
  std::string out = "\n";
  for (const auto& row : rows) out += "\"" + row + "\",\n";
  return out;
}

// The rows that hold something, with their row and column, blanks around
// them cut: a large screen reads in a few lines.
Lines visible(const Lines& rows) {
  // The column is a byte offset, which equals the screen column because only single-byte spaces
  // come before it. Where a style starts there, its marker comes first in the text. "4,33: Login
  // to kavro" is row 4, column 33.
  Lines out;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const std::string& row = rows[y];
    const std::size_t first = row.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    const std::size_t last = row.find_last_not_of(' ');
    out.push_back(std::to_string(y) + "," + std::to_string(first) + ": " + row.substr(first, last - first + 1));
  }
  return out;
}

Lines draw(const LoginForm& form, tui::Rect area, std::optional<tui::Position>* cursor = nullptr) {
  tui::Buffer buf(area);
  tui::Frame frame(buf, area);
  form.render(frame, area);
  if (cursor) *cursor = frame.cursor_position();
  return tui::to_styled_lines(buf);
}

TEST(ExplorerLoginForm, DrawsAt80x24) {
  LoginForm form;
  form.username.text = "ann";
  // The second letter takes two bytes, so the text has 5 bytes but 4 characters. The cursor set to
  // size() is the byte offset 5, yet 4 asterisks are drawn and it lands at column 17 + 1 + 4 = 22.
  form.password.text = "p\xC3\xA4ss";
  form.focus(E::Password);
  form.password.cursor = form.password.text.size();
  std::optional<tui::Position> cursor;
  const Lines rows = draw(form, {0, 0, 80, 24}, &cursor);
  EXPECT_EQ(visible(rows), (Lines{
                    "4,33: Login to kavro",
                    "6,17: {fg=darkgray}┌Username:───────────────────────────────────┐{}",
                    "7,17: {fg=darkgray}│{}ann                                         {fg=darkgray}│{}",
                    "8,17: {fg=darkgray}└────────────────────────────────────────────┘{}",
                    "9,17: {fg=#6482aa}┌Password:───────────────────────────────────┐{}",
                    "10,17: {fg=#6482aa}│{}****                                        {fg=#6482aa}│{}",
                    "11,17: {fg=#6482aa}└────────────────────────────────────────────┘{}",
                    "12,37: Login",
                    "14,29: {fg=darkgray}Show advanced settings{}",
                    "17,23: {fg=darkgray}Edit config{}          {fg=darkgray}Switch profiles{}",
                })) << dump(visible(rows));
  ASSERT_TRUE(cursor);
  EXPECT_EQ(*cursor, (tui::Position{22, 10}));
}

TEST(ExplorerLoginForm, DrawsWithMessageAndAdvancedAt240x70) {
  LoginForm form;
  form.advanced = true;
  form.message = "Sign-in failed: the service refused the user name or the password";
  form.focus(E::Login);
  const Lines rows = draw(form, {0, 0, 240, 70});
  // The form stays 46 columns wide and centred: (240 - 46) / 2 = 97, as it was 17 at 80 columns.
  // The message wraps within that width in a block of four red rows, filled with blanks where the
  // text is shorter.
  EXPECT_EQ(visible(rows), (Lines{
                    "23,113: Login to kavro",
                    "25,97: {fg=red} Sign-in failed: the service refused the user {}",
                    "26,97: {fg=red}             name or the password             {}",
                    "27,97: {fg=red}                                              {}",
                    "28,97: {fg=red}                                              {}",
                    "29,97: {fg=darkgray}┌Username:───────────────────────────────────┐{}",
                    "30,97: {fg=darkgray}│{}                                            {fg=darkgray}│{}",
                    "31,97: {fg=darkgray}└────────────────────────────────────────────┘{}",
                    "32,97: {fg=darkgray}┌Password:───────────────────────────────────┐{}",
                    "33,97: {fg=darkgray}│{}                                            {fg=darkgray}│{}",
                    "34,97: {fg=darkgray}└────────────────────────────────────────────┘{}",
                    "35,97: {fg=darkgray}┌Profile:────────────────────────────────────┐{}",
                    "36,97: {fg=darkgray}│{}                                            {fg=darkgray}│{}",
                    "37,97: {fg=darkgray}└────────────────────────────────────────────┘{}",
                    "38,97: {fg=darkgray}┌API URL:────────────────────────────────────┐{}",
                    "39,97: {fg=darkgray}│{}                                            {fg=darkgray}│{}",
                    "40,97: {fg=darkgray}└────────────────────────────────────────────┘{}",
                    "41,117: {+reversed}Login{}",
                    "43,103: {fg=darkgray}Edit config{}          {fg=darkgray}Switch profiles{}",
                })) << dump(visible(rows));
}

}  // namespace
}  // namespace kavro::apps::explorer::ui::views::login
