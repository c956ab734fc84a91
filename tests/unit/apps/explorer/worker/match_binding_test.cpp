/*
 * Checks whether a single terminal event triggers a binding in a given context, and which action
 * comes back. The first test runs match_binding on bindings made by hand, one condition at a time.
 * The second walks the built-in table from the front and takes the first match, which shows how
 * context bindings and global ones play together. Both compare text made by matched, which adds
 * the captured character to the action's name.
 */
#include "apps/explorer/worker/match_binding.hpp"

#include <gtest/gtest.h>

#include "apps/explorer/worker/config.hpp"
#include "support/keys.hpp"

namespace kavro::apps::explorer::worker::bindings {
namespace {

namespace tui = platform::tui;

// The key text goes through the same parser as the configuration, so the cases use keys in the
// form a loaded table holds.
ExplorerBinding binding(std::string_view keys, ExplorerAction action, std::optional<BindingContext> context) {
  return ExplorerBinding{common::key_sequence::parse_key_spec(keys).value(), action, context};
}

using kavro::test::key;

std::string matched(const std::optional<ExplorerAction>& action) {
  if (!action) return "(none)";
  std::string name = action_name(*action);
  // Zero stands for no character. Only input and selection actions have a ch field, so the others
  // print their bare name.
  char32_t ch = 0;
  if (const auto* input = std::get_if<InputAction>(&*action)) ch = input->ch;
  if (const auto* selection = std::get_if<SelectionAction>(&*action)) ch = selection->ch;
  // The cast keeps one byte, so the keys in these cases have to be ASCII.
  if (ch != 0) name += " " + std::string(1, static_cast<char>(ch));
  return name;
}

TEST(ExplorerMatchBinding, OneKeyInItsContextOrGlobal) {
  using tui::Key;
  using tui::KeyCode;
  namespace mods = tui::key_mod;
  const ExplorerBinding esc_view = binding("<Esc>", ContentAction::Clear, BindingContext::View);
  // The 0 is an empty place: the binding is const, and the typed character appears in the action
  // that match_binding returns.
  const ExplorerBinding any_char = binding("<Char>", InputAction{InputOp::Append, 0}, BindingContext::Input);
  const ExplorerBinding mark = binding("<Char>", SelectionAction{SelectionOp::MarkGoto}, BindingContext::Browse);
  const ExplorerBinding quit = binding("Q", Quit{}, std::nullopt);
  const ExplorerBinding ctrl_w = binding("<C-w>", InputAction{InputOp::DeleteWordBackward}, BindingContext::Input);
  const ExplorerBinding f5 = binding("<F5>", Restart{}, std::nullopt);
  const ExplorerBinding gg = binding("gg", NavigateAction::First, BindingContext::Browse);
  // Built from the parsed key itself, so the case holds whatever modifiers the parser gives to a
  // capital Q. The case with W reuses them, which leaves the character as the only difference.
  const tui::Event q_event = key(quit.keys.front().code, quit.keys.front().modifiers);

  struct Case {
    const char* name;
    // Points at the local bindings above, which live until the test ends.
    const ExplorerBinding* binding;
    tui::Event event;
    BindingContext context;
    std::string want;
  };
  // Control+[ has to count as Esc because terminals send the same byte for both. Otherwise
  // modifiers are compared exactly: control+alt+w does not trigger <C-w>. <Char> takes a character
  // plain or with shift, but not with control. Release and repeat events are ignored, so holding a
  // key does not run its action again. One g does not match gg, since this function sees one event
  // at a time.
  const Case cases[] = {
      {"esc in its context", &esc_view, key(KeyCode::of(Key::Esc)), BindingContext::View, "content::clear"},
      {"esc in another context", &esc_view, key(KeyCode::of(Key::Esc)), BindingContext::Input, "(none)"},
      {"control+[ is esc", &esc_view, key(KeyCode::character(U'['), mods::CONTROL), BindingContext::View,
       "content::clear"},
      {"alt+[ is not esc", &esc_view, key(KeyCode::character(U'['), mods::ALT), BindingContext::View, "(none)"},
      {"esc with a modifier", &esc_view, key(KeyCode::of(Key::Esc), mods::SHIFT), BindingContext::View, "(none)"},
      {"release", &esc_view, key(KeyCode::of(Key::Esc), mods::NONE, tui::KeyEventKind::Release),
       BindingContext::View, "(none)"},
      {"repeat", &esc_view, key(KeyCode::of(Key::Esc), mods::NONE, tui::KeyEventKind::Repeat), BindingContext::View,
       "(none)"},
      {"paste", &any_char, tui::Paste{"x"}, BindingContext::Input, "(none)"},
      {"char captured", &any_char, key(KeyCode::character(U'x')), BindingContext::Input, "input::append x"},
      {"shifted char captured", &any_char, key(KeyCode::character(U'X'), mods::SHIFT), BindingContext::Input,
       "input::append X"},
      {"control char is no char", &any_char, key(KeyCode::character(U'x'), mods::CONTROL), BindingContext::Input,
       "(none)"},
      {"non-char key is no char", &any_char, key(KeyCode::of(Key::Enter)), BindingContext::Input, "(none)"},
      {"mark takes the char", &mark, key(KeyCode::character(U'a')), BindingContext::Browse,
       "selection::markGoto a"},
      {"global in any context", &quit, q_event, BindingContext::Log, "quit"},
      {"other char", &quit, key(KeyCode::character(U'W'), quit.keys.front().modifiers), BindingContext::Log,
       "(none)"},
      {"control letter", &ctrl_w, key(KeyCode::character(U'w'), mods::CONTROL), BindingContext::Input,
       "input::delete_word_backward"},
      {"control+alt letter", &ctrl_w, key(KeyCode::character(U'w'), mods::CONTROL | mods::ALT),
       BindingContext::Input, "(none)"},
      {"f key number", &f5, key(KeyCode::function(5)), BindingContext::Browse, "restart"},
      {"other f key", &f5, key(KeyCode::function(6)), BindingContext::Browse, "(none)"},
      {"sequence never single", &gg, key(KeyCode::character(U'g')), BindingContext::Browse, "(none)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matched(match_binding(*c.binding, c.event, c.context)), c.want) << c.name;
  }
}

TEST(ExplorerMatchBinding, BuiltinTableFirstMatchPerContext) {
  // An empty user file leaves just the built-in lines in the table.
  const auto table = config::load_app_config(services::config::ConfigFile{}).value();
  auto first = [&](const tui::Event& event, BindingContext context) {
    // Stops at the first hit, so the result depends on context lines standing before the global
    // ones.
    for (const ExplorerBinding& b : table.bindings) {
      if (auto action = match_binding(b, event, context)) return matched(action);
    }
    return std::string("(none)");
  };
  // Sent with shift, as a terminal reports a typed capital. The same key gives quit when it
  // reaches the global line.
  const tui::Event q = key(U'Q', tui::key_mod::SHIFT);
  const tui::Event left = key(tui::Key::Left);
  // A typed letter is text in a field, although the global table binds it.
  EXPECT_EQ(first(q, BindingContext::Input), "input::append Q");
  // The same arrow moves the cursor in a field and navigates elsewhere, so the context has to
  // decide before the action is chosen.
  EXPECT_EQ(first(left, BindingContext::Input), "input::cursor_left");
  EXPECT_EQ(first(left, BindingContext::Log), "navigate::out");
}

}  // namespace
}  // namespace kavro::apps::explorer::worker::bindings
