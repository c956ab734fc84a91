#pragma once
// The view contract: what every full-screen view offers the shell (33
// operations in a fixed order), and the small records the two exchange. The
// shell calls a view only through `AppView`, always from its own thread; a
// view reaches the shell only through what these operations hand back and
// through its wake handle.
//
// The shared layout and drawing helpers of the views are declared in
// apps/view_contract/*.hpp and included here.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apps/view_contract/launch.hpp"
#include "apps/view_contract/layout.hpp"
#include "apps/view_contract/selection.hpp"
#include "cli/config/profile.hpp"
#include "features.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/wake.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/terminal.hpp"
#include "responsiveness.hpp"
#include "shell/bindings/actions.hpp"
#include "shell/launch_request.hpp"

namespace kavro::cli::client {
struct LiveManager;
}

namespace kavro::apps::view_contract {

using shell::LaunchRequest;
using shell::ViewKind;
using responsiveness::TickBudget;

// Ids of open windows count from 1 and are never reused in one run; 0 names
// no window.
using WindowId = std::uint64_t;

// The view kind's code ("m", "pc", "jb", "pl", ...) and key-binding section
// ("global", "computers", ...). Values outside the table give "" and "global".
std::string_view short_code(ViewKind kind);
std::string_view binding_scope(ViewKind kind);
// The visual-resources view's own kinds (plots 0, grids 1, mails 2, docs 3)
// as view kinds (3, 4, 6, 5) and short codes ("pl", "gr", "ma", "do"; "vis"
// outside 0..3).
ViewKind visual_view_kind(std::uint8_t visual_kind);
std::string_view visual_short_code(std::uint8_t visual_kind);

// The connection of the shell's session, handed (copied) to every view:
// copies share the flag set and the live-events manager. The same record as
// the service context of the full-screen start-up.
struct ConnectionSettings {
  std::string api_root;
  std::string token;  // empty when the profile has none
  cli::config::CaBundleSetting ca_bundle;
  features::FeatureFlags feature_flags;            // shared; empty until the first session answer
  std::shared_ptr<cli::client::LiveManager> live;  // shared; passed through to the views' backends
};

// Same API root and token, same bundle path (its source aside) and switches.
bool same_connection(const ConnectionSettings& a, const ConnectionSettings& b);

// A changed account session: what the explorer hands over after a profile
// switch or a sign-in, and what the shell builds from its session check.
struct SessionUpdate {
  std::string username;
  ConnectionSettings connection;
  std::optional<std::string> profile_name;  // absent when empty
};

// The search field of a view while it has the keyboard; the shell draws it on
// the bottom line.
struct SearchPrompt {
  std::string query;
  std::string_view label = "search:";
  std::size_t cursor = 0;  // byte offset, on a character boundary
};

// ---- External programs ----------------------------------------------------------
// Requests to run a program on the real terminal; the shell answers each one
// exactly once through its reply sender (or drops it unanswered when the
// terminal could not be handed over).

struct Done {};

struct EditText {
  std::string editor;  // one program name, never split into words
  std::string text;
  platform::runtime::OneshotSender<std::string> reply;  // the edited text
};
struct EditFile {
  std::string editor;
  std::string file_name;  // its extension names the temporary file's
  std::string text;
  platform::runtime::OneshotSender<std::string> reply;
};
struct ViewFile {
  std::string editor;
  std::string file_name;
  std::string text;
  platform::runtime::OneshotSender<Done> reply;
};
struct OpenPath {
  std::string editor;
  std::string path;  // an existing local file
  platform::runtime::OneshotSender<Done> reply;
};
struct RemoteShellOutcome {
  std::optional<std::string> error;  // absent on success
  bool success = false;
  std::int32_t status = 0;
};
struct RemoteShell {
  std::string computer_path;
  std::string command;
  platform::runtime::OneshotSender<RemoteShellOutcome> reply;
};

using ExternalRequest = std::variant<EditText, EditFile, ViewFile, OpenPath, RemoteShell>;

// ---- The contract -----------------------------------------------------------------

class AppView {
 public:
  virtual ~AppView() = default;

  // 0: store the signed-in user's name when it changed (and tell the workers).
  virtual void set_username(std::string_view username) = 0;
  // 1: the account's flag set changed.
  virtual void on_feature_flags_changed() {}
  // 2: called once, right after construction, with the request that opened the window.
  virtual void apply_launch(const LaunchRequest& request) {}
  // 3: the last link of the key chain; also receives pastes (Paste events).
  virtual void handle_key(const platform::tui::Event& event) = 0;
  // 4: a bound view action (ids 10..67) unless a dialog or text entry forbids it.
  virtual void handle_action(const shell::bindings::Action& action) = 0;
  // 5: what a back key would unwind: 0 nothing, 1 a secondary layer, 2 an active
  // search or filter, 3 an open dialog.
  virtual std::uint8_t input_layer() const { return 0; }
  // 6, 7: derived from input_layer.
  virtual bool is_at_root() const { return input_layer() == 0; }
  virtual bool is_below_search() const { return input_layer() < 2; }
  // 8: moves out a request to open another window.
  virtual std::optional<LaunchRequest> take_launch_request() { return std::nullopt; }
  // 9: the body into `area`, dialogs centred over it.
  virtual void render(platform::tui::Frame& frame, platform::tui::Rect area) = 0;
  // 10, 11: drawing when hosted inside a container view.
  virtual void render_nested(platform::tui::Frame& frame, platform::tui::Rect area) {
    render_nested_in(frame, area, area);
  }
  virtual void render_nested_in(platform::tui::Frame& frame, platform::tui::Rect body, platform::tui::Rect overlay) {
    render(frame, body);
  }
  // 12: derived from input_layer.
  virtual bool is_modal_open() const { return input_layer() == 3; }
  // 13: drains background channels within the budget; true when something
  // visible changed. Never blocks.
  virtual bool tick(TickBudget& budget) = 0;
  // 14, 15
  virtual std::string_view short_code() const = 0;
  virtual ViewKind kind() const = 0;
  // 16..18: the key-hint footer below the status bar.
  virtual bool has_footer() const { return true; }
  virtual std::uint16_t footer_height() const { return 1; }
  virtual void render_footer(platform::tui::Frame& frame, platform::tui::Rect area) {}
  // 19: present while the view's search input has the keyboard.
  virtual std::optional<SearchPrompt> search_prompt() const { return std::nullopt; }
  // 20: the oldest queued external request.
  virtual std::optional<ExternalRequest> take_external_request() { return std::nullopt; }
  // 21: a pending session update (the explorer's).
  virtual std::optional<SessionUpdate> take_session_update() { return std::nullopt; }
  // 22: true once when the view asks to be closed.
  virtual bool take_close_request() { return false; }
  // 23, 24
  virtual void on_focus() {}
  virtual void on_blur() {}
  // 25: stop the background work; called exactly once before the view is dropped.
  virtual void shutdown() {}
  // 26, 27: status bar context and header decoration.
  virtual std::optional<std::string> status_text() const { return std::nullopt; }
  virtual std::optional<std::string> header_badges() const { return std::nullopt; }
  // 28: a text field, search input or dialog has the keyboard.
  virtual bool is_text_input_active() const = 0;
  // 29: raw keys before the shell's bindings (a focused terminal pane).
  virtual bool captures_keys() const { return false; }
  // 30: the view's key-binding section.
  virtual std::string_view binding_scope() const = 0;
  // 31: 0 none, 1 every 500 ms, 2 every 50 ms, 3 every 33 ms, 4 every frame.
  virtual std::uint8_t frame_cadence() const = 0;
  // 32: a reference to the handle the view's background work signals.
  virtual std::optional<platform::runtime::WakeHandle> wake_handle() const = 0;
};

// The first instant strictly after `t` on the process-wide 500 ms grid (its
// origin fixed at the first call), so that spinners and periodic refreshes of
// every view move in step.
responsiveness::Instant next_half_second_tick(responsiveness::Instant t);

}  // namespace kavro::apps::view_contract

namespace kavro::apps {
using view_contract::AppView;
using view_contract::next_half_second_tick;
}  // namespace kavro::apps
