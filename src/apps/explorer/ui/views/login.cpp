/*
 * Turns keys on the sign-in form into focus moves, text edits or a request for the explorer view,
 * and lays the form out. The focus has no variable of its own: it lives in the `focused` flags of
 * the fields and the `highlighted` flags of the items, which focus() writes together and focused()
 * reads back. handle_key() offers a key to the focused element first and then to the View
 * bindings. The `advanced` flag decides both the focus order and the rows drawn, so focus_cycle()
 * and render() have to change together.
 */
#include "apps/explorer/ui/views/login.hpp"

#include <algorithm>
#include <vector>

#include "apps/explorer/worker/match_binding.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/style.hpp"
#include "services/config/defaults.hpp"

namespace kavro::apps::explorer::ui::views::login {

namespace {

namespace tui = platform::tui;
using components::input::InputOutcome;
using components::input::TextInput;
using worker::bindings::BindingContext;
using worker::bindings::ContentAction;
using worker::bindings::FocusAction;
using worker::bindings::InputAction;
using worker::bindings::InputOp;
using worker::bindings::NavigateAction;

// Profile and ApiUrl are in the cycle only while shown, and ShowAdvanced only while they are
// hidden, so the focus cannot step onto something render() leaves out. Collapsed, the order is
// Username, Password, Login, ShowAdvanced, EditConfig, SwitchProfiles.
std::vector<LoginElement> focus_cycle(bool advanced) {
  std::vector<LoginElement> order{LoginElement::Username, LoginElement::Password};
  if (advanced) {
    order.push_back(LoginElement::Profile);
    order.push_back(LoginElement::ApiUrl);
  }
  order.push_back(LoginElement::Login);
  if (!advanced) order.push_back(LoginElement::ShowAdvanced);
  order.push_back(LoginElement::EditConfig);
  order.push_back(LoginElement::SwitchProfiles);
  return order;
}

std::optional<worker::bindings::ExplorerAction> first_match(
    std::span<const worker::bindings::ExplorerBinding> bindings, const tui::Event& event, BindingContext context) {
  for (const auto& binding : bindings) {
    if (auto action = worker::bindings::match_binding(binding, event, context)) return action;
  }
  return std::nullopt;
}

void render_item(const LoginItem& item, tui::Rect row, tui::Buffer& buf) {
  tui::Style style;
  if (item.dimmed) style = style.with_fg(tui::Color::DarkGray);
  if (item.highlighted) style = style.with(tui::Modifier::REVERSED);
  tui::Paragraph text;
  text.text = tui::Text(tui::Line(tui::Span(item.text, style)));
  text.alignment = tui::Alignment::Center;
  // Item rows are laid out 2 or 3 lines high; only the first line is used and the rest stays as
  // spacing. A row squeezed to height 0 stays at 0.
  tui::render(text, tui::Rect{row.x, row.y, row.width, std::min<std::uint16_t>(row.height, 1)}, buf);
}

}  // namespace

// Relies on focus() to keep at most one flag set; were several set, the first in this order would
// win.
std::optional<LoginElement> LoginForm::focused() const {
  if (username.focused) return LoginElement::Username;
  if (password.focused) return LoginElement::Password;
  if (profile.focused) return LoginElement::Profile;
  if (api_url.focused) return LoginElement::ApiUrl;
  if (login.highlighted) return LoginElement::Login;
  if (show_advanced.highlighted) return LoginElement::ShowAdvanced;
  if (edit_config.highlighted) return LoginElement::EditConfig;
  if (switch_profiles.highlighted) return LoginElement::SwitchProfiles;
  return std::nullopt;
}

void LoginForm::focus(std::optional<LoginElement> element) {
  // An empty optional equals none of the elements, so focus(std::nullopt) clears all eight flags.
  username.focused = element == LoginElement::Username;
  password.focused = element == LoginElement::Password;
  profile.focused = element == LoginElement::Profile;
  api_url.focused = element == LoginElement::ApiUrl;
  login.highlighted = element == LoginElement::Login;
  show_advanced.highlighted = element == LoginElement::ShowAdvanced;
  edit_config.highlighted = element == LoginElement::EditConfig;
  switch_profiles.highlighted = element == LoginElement::SwitchProfiles;
}

void LoginForm::focus_next() {
  const auto order = focus_cycle(advanced);
  const auto current = focused();
  const auto at = current ? std::find(order.begin(), order.end(), *current) : order.end();
  // Having no focus is a stop in the cycle: after SwitchProfiles nothing is focused, and the next
  // step goes to Username. An element missing from the current order, such as Profile with
  // `advanced` off, also leads to the front.
  if (!current || at == order.end()) {
    focus(order.front());
  } else if (at + 1 == order.end()) {
    focus(std::nullopt);
  } else {
    focus(*(at + 1));
  }
}

void LoginForm::focus_previous() {
  const auto order = focus_cycle(advanced);
  const auto current = focused();
  const auto at = current ? std::find(order.begin(), order.end(), *current) : order.end();
  if (!current || at == order.end()) {
    focus(order.back());
  } else if (at == order.begin()) {
    focus(std::nullopt);
  } else {
    focus(*(at - 1));
  }
}

void LoginForm::reset_for_new_profile() {
  username.text.clear();
  username.cursor = 0;
  password.text.clear();
  password.cursor = 0;
  profile.text.clear();
  profile.cursor = 0;
  api_url.text = services::config::default_api_root();
  // The cursor goes behind the filled-in URL. Text and cursor are set in pairs, so that no cursor
  // is left beyond the end of its text.
  api_url.cursor = api_url.text.size();
  advanced = false;
  message.reset();
  focus(LoginElement::Username);
}

worker::op::SignIn LoginForm::submission() const {
  return worker::op::SignIn{username.text, password.text, profile.text.empty() ? username.text : profile.text,
                            api_url.text};
}

LoginOutcome LoginForm::handle_key(std::span<const worker::bindings::ExplorerBinding> bindings,
                                   const platform::tui::Event& event, bool over_ready_screen) {
  const auto current = focused();
  TextInput* field = nullptr;
  if (current == LoginElement::Username) field = &username;
  if (current == LoginElement::Password) field = &password;
  if (current == LoginElement::Profile) field = &profile;
  if (current == LoginElement::ApiUrl) field = &api_url;

  if (field != nullptr) {
    switch (field->handle_event(bindings, event)) {
      case InputOutcome::Abort:
        focus(std::nullopt);
        return Redraw{};
      case InputOutcome::Select:
        if (current == LoginElement::Username) {
          focus(LoginElement::Password);
        } else if (current == LoginElement::Password) {
          // The next stop depends on what is shown: Profile when expanded, otherwise straight to
          // Login. Select in a field does not submit; that takes another Select on Login.
          focus(advanced ? LoginElement::Profile : LoginElement::Login);
        } else if (current == LoginElement::Profile) {
          focus(LoginElement::ApiUrl);
        } else {
          focus(LoginElement::Login);
        }
        return Redraw{};
      case InputOutcome::Changed:
      case InputOutcome::PassOn:
        return Redraw{};
      case InputOutcome::None:
        // Only None leaves the switch: the key falls through to the View bindings below, whose
        // focus actions can still move on from a text field.
        break;
    }
  } else if (current) {
    const auto action = first_match(bindings, event, BindingContext::Input);
    const auto* in = action ? std::get_if<InputAction>(&*action) : nullptr;
    if (in != nullptr && in->op == InputOp::Abort) {
      focus(std::nullopt);
      return Redraw{};
    }
    if (in != nullptr && in->op == InputOp::Select) {
      // `current` is a copy, so dropping the focus here does not affect the switch. After a
      // submission the form is left with nothing focused.
      focus(std::nullopt);
      switch (*current) {
        case LoginElement::Login:
          return submission();
        case LoginElement::ShowAdvanced:
          advanced = true;
          // ShowAdvanced leaves the focus order once `advanced` is set, so the focus goes to the
          // first field it revealed.
          focus(LoginElement::Profile);
          return Redraw{};
        case LoginElement::EditConfig:
          return worker::op::EditConfig{};
        default:
          return worker::op::ListProfiles{};
      }
    }
  }

  const auto action = first_match(bindings, event, BindingContext::View);
  if (!action) return NotTaken{};
  if (const auto* f = std::get_if<FocusAction>(&*action)) {
    if (*f == FocusAction::Next) {
      focus_next();
    } else {
      focus_previous();
    }
    return Redraw{};
  }
  // Navigation is consumed without effect; NotTaken would hand it to the explorer's general action
  // handling.
  if (std::holds_alternative<NavigateAction>(*action)) return Redraw{};
  if (const auto* c = std::get_if<ContentAction>(&*action)) {
    // Clear closes the form only if there is a ready screen behind it; otherwise it is consumed as
    // well.
    if (*c == ContentAction::Clear && over_ready_screen) return CloseForm{};
    return Redraw{};
  }
  return NotTaken{};
}

void LoginForm::render(platform::tui::Frame& frame, platform::tui::Rect area) const {
  tui::Buffer& buf = frame.buffer();
  // The order of these rows has to match the order in which `placed` is used below, including both
  // conditions. Collapsed and without a message they add up to 2+3+3+2+3+3 = 16 lines; expanded
  // they take 19, and a message adds 4 to either.
  std::vector<tui::Constraint> rows{tui::Constraint::length(2)};
  if (message) rows.push_back(tui::Constraint::length(4));
  rows.push_back(tui::Constraint::length(3));
  rows.push_back(tui::Constraint::length(3));
  if (advanced) {
    rows.push_back(tui::Constraint::length(3));
    rows.push_back(tui::Constraint::length(3));
  }
  rows.push_back(tui::Constraint::length(2));
  if (!advanced) rows.push_back(tui::Constraint::length(3));
  rows.push_back(tui::Constraint::length(3));

  const auto columns = tui::split(
      tui::Layout::horizontal({tui::Constraint::max(50)}).with_flex(tui::Flex::Center), area);
  const tui::Rect column = columns[0].inner(tui::Margin{2, 2});
  const auto placed = tui::split(tui::Layout::vertical(rows).with_flex(tui::Flex::Center), column);

  std::size_t i = 0;
  tui::Paragraph title;
  title.text = tui::Text(tui::Line("Login to kavro"));
  title.alignment = tui::Alignment::Center;
  tui::render(title, placed[i++], buf);
  if (message) {
    tui::Paragraph text;
    text.text = tui::Text(*message);
    text.style = tui::Style::of_fg(tui::Color::Red);
    text.wrap = tui::Wrap{true};
    text.alignment = tui::Alignment::Center;
    tui::render(text, placed[i++], buf);
  }
  username.render(frame, placed[i++]);
  password.render(frame, placed[i++]);
  if (advanced) {
    profile.render(frame, placed[i++]);
    api_url.render(frame, placed[i++]);
  }
  render_item(login, placed[i++], buf);
  if (!advanced) render_item(show_advanced, placed[i++], buf);
  const auto halves = tui::split(
      tui::Layout::horizontal({tui::Constraint::percentage(50), tui::Constraint::percentage(50)}), placed[i]);
  render_item(edit_config, halves[0], buf);
  render_item(switch_profiles, halves[1], buf);
}

}  // namespace kavro::apps::explorer::ui::views::login
