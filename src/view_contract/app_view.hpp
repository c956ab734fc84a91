#pragma once
// The view contract: what every full-screen view offers the shell (33
// operations in a fixed order). The shell calls a view only through `AppView`,
// always from its own thread; a view reaches the shell only through what these
// operations hand back and through its wake handle.
//
// This header holds the contract and the small values of its signatures; the
// records that only some views hand over (session updates, external programs)
// are declared here and defined in connection.hpp and external_request.hpp, so
// that a view includes those only when it produces them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/responsiveness.hpp"
#include "platform/runtime/wake.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/geometry.hpp"
#include "view_contract/action.hpp"
#include "view_contract/launch_request.hpp"
#include "view_contract/view_kind.hpp"

namespace kavro::platform::tui {
class Frame;
}

namespace kavro::view_contract {

using common::responsiveness::TickBudget;

struct SessionUpdate;
struct EditText;
struct EditFile;
struct ViewFile;
struct OpenPath;
struct RemoteShell;
using ExternalRequest = std::variant<EditText, EditFile, ViewFile, OpenPath, RemoteShell>;

// What a back key would unwind.
enum class InputLayer : std::uint8_t {
  Root = 0,       // nothing
  Secondary = 1,  // a detail or preview
  Search = 2,     // an active search or filter
  Dialog = 3,     // an open dialog
};

// The redraw cadence a view's animations need.
enum class FrameCadence : std::uint8_t {
  None = 0,
  Every500ms = 1,
  Every50ms = 2,
  Every33ms = 3,
  EveryFrame = 4,  // every 16,666,666 ns
};

// The search field of a view while it has the keyboard; the shell draws it on
// the bottom line.
struct SearchPrompt {
  std::string query;
  std::string_view label = "search:";
  std::size_t cursor = 0;  // byte offset, on a character boundary
};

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
  // 4: a bound view action (ids 10..68) unless a dialog or text entry forbids it.
  virtual void handle_action(const Action& action) = 0;
  // 5: what a back key would unwind.
  virtual InputLayer input_layer() const { return InputLayer::Root; }
  // 6, 7: derived from input_layer.
  virtual bool is_at_root() const { return input_layer() == InputLayer::Root; }
  virtual bool is_below_search() const { return input_layer() < InputLayer::Search; }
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
  virtual bool is_modal_open() const { return input_layer() == InputLayer::Dialog; }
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
  virtual std::optional<ExternalRequest> take_external_request();
  // 21: a pending session update (the explorer's).
  virtual std::optional<SessionUpdate> take_session_update();
  // 22: true once when the view asks to be closed.
  virtual bool take_close_request() { return false; }
  // A text for the shell's error line, once (for example why a copy to the
  // clipboard failed): it goes there instead of over what the view shows.
  virtual std::optional<std::string> take_error_message() { return std::nullopt; }
  // 23, 24
  virtual void on_focus() {}
  virtual void on_blur() {}
  // 25: stop the background work; called exactly once before the view is dropped.
  virtual void shutdown() {}
  // 26, 27: status bar context and header decoration.
  virtual std::optional<std::string> status_text() const { return std::nullopt; }
  virtual std::optional<std::string> header_badges() const { return std::nullopt; }
  // The rows the view's list holds within its scope and filters (a search does not narrow
  // it), once they have arrived; none before, and for a view without a list. A view that
  // hosts it as a tab counts the tab by it, so that the tab says what the rows show.
  virtual std::optional<std::size_t> listed_count() const { return std::nullopt; }
  // 28: a text field, search input or dialog has the keyboard.
  virtual bool is_text_input_active() const = 0;
  // 29: raw keys before the shell's bindings (a focused terminal pane).
  virtual bool captures_keys() const { return false; }
  // 30: the view's key-binding section.
  virtual std::string_view binding_scope() const = 0;
  // 31: the redraw cadence of the view's animations.
  virtual FrameCadence frame_cadence() const = 0;
  // 32: a reference to the handle the view's background work signals.
  virtual std::optional<platform::runtime::WakeHandle> wake_handle() const = 0;
};

}  // namespace kavro::view_contract
