#pragma once
// The explorer's sign-in form: user name and password, optionally a new
// profile's name and API URL, and the items that submit it, show the
// advanced fields, edit the configuration or switch profiles.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "apps/explorer/ui/components/text_input.hpp"
#include "apps/explorer/ui/components/widgets.hpp"
#include "apps/explorer/worker/bindings.hpp"
#include "apps/explorer/worker/requests.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/geometry.hpp"
#include "platform/tui/terminal.hpp"

namespace kavro::apps::explorer::ui::views::login {

using namespace components;

struct LoginItem {
  std::string text;
  bool highlighted = false;
  bool dimmed = false;
};

// Fields and items in focus order (the advanced flag leaves some out).
enum class LoginElement : std::uint8_t {
  Username,
  Password,
  Profile,
  ApiUrl,
  Login,
  ShowAdvanced,
  EditConfig,
  SwitchProfiles,
};

// What a key on the form comes to, for the explorer view to carry out.
struct Redraw {};
struct CloseForm {};  // a new-profile form closes; the mode returns to the tree
struct NotTaken {};   // for the explorer's general action handling
using LoginOutcome =
    std::variant<Redraw, worker::op::SignIn, worker::op::EditConfig, worker::op::ListProfiles, CloseForm, NotTaken>;

struct LoginForm {
  components::input::TextInput username{"Username:"};
  components::input::TextInput password{"Password:", "", 0, false, true};
  components::input::TextInput profile{"Profile:"};
  components::input::TextInput api_url{"API URL:"};
  LoginItem login{"Login", false, false};
  LoginItem show_advanced{"Show advanced settings", false, true};
  LoginItem edit_config{"Edit config", false, true};
  LoginItem switch_profiles{"Switch profiles", false, true};
  std::optional<std::string> message;  // the worker's sign-in error
  bool advanced = false;

  // The focused field or highlighted item; none when nothing has the focus.
  std::optional<LoginElement> focused() const;
  void focus(std::optional<LoginElement> element);
  void focus_next();
  void focus_previous();

  // Empties user name, password and profile, puts the service's API root in
  // the API URL field, focuses the user name and drops the message and the
  // advanced fields.
  void reset_for_new_profile();

  // `over_ready_screen`: the form was opened for a new profile over the
  // normal screen, and content::clear closes it.
  LoginOutcome handle_key(std::span<const worker::bindings::ExplorerBinding> bindings,
                          const platform::tui::Event& event, bool over_ready_screen);

  // The sign-in request as typed; an empty profile name is the user name.
  worker::op::SignIn submission() const;

  void render(platform::tui::Frame& frame, platform::tui::Rect area) const;
};

}  // namespace kavro::apps::explorer::ui::views::login
