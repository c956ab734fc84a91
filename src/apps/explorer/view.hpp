#pragma once
// The explorer window: the record the shell holds behind the view contract.
// It owns what the explorer shows and edits locally (panes, prompts, dialogs,
// the request log) and a copy of the shared state, which the worker changes
// and sends back whole; it never talks to the service itself.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "apps/explorer/worker/api.hpp"
#include "apps/explorer/worker/requests.hpp"
#include "apps/explorer/ui/components/widgets.hpp"
#include "apps/explorer/ui/components/history_modal.hpp"
#include "apps/explorer/ui/components/profile_selector.hpp"
#include "apps/explorer/ui/components/text_popup.hpp"
#include "apps/explorer/ui/views/login.hpp"
#include "apps/explorer/ui/views/tree.hpp"
#include "view_contract/view_base.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/bindings.hpp"
#include "view_contract/page_list.hpp"

namespace kavro::apps::explorer {

using worker::ExplorerEvent;
using worker::ExplorerMode;
using worker::ExplorerOp;
using worker::ExplorerRequest;
using worker::ExplorerScreen;
using worker::ExplorerSnapshot;
using ui::views::tree::KeyOutcome;
using ui::views::tree::TreePane;

struct RequestLogPane {
  std::optional<std::size_t> selected;
  std::vector<worker::api::RequestLogEntry> entries;
  std::size_t offset = 0;
  std::size_t viewport = 0;
  std::size_t pending = 0;
  services::config::TimestampMode timestamps = services::config::TimestampMode::Full;
  bool utc = false;
  bool focused = false;
  std::optional<std::string> search;
  // The details popup's lines, built once for the entry they show (a 2 MB
  // body is not split into lines again for every frame or key).
  worker::api::RequestLogEntry details_entry;
  bool details_utc = false;
  std::vector<platform::tui::Line> details_lines;

  // The details of the selected entry (none without one).
  const std::vector<platform::tui::Line>* selected_details(worker::api::Clock::time_point now);
  void select_previous();
  void select_next();
  void page_up();
  void page_down();
  void half_page_up();
  void half_page_down();
  // Keeps the selected entry on screen after a move.
  void scroll_to(std::size_t index);
};

struct ContentPane {
  std::string title;
  std::string message;
  std::optional<std::uint64_t> id;
  platform::tui::Text lines;  // as drawn: an error page's lines wrapped to the pane
  // An error page is wrapped to the pane's width (a document keeps its lines):
  // its unwrapped lines, and the width they were last wrapped to.
  std::optional<platform::tui::Text> unwrapped;
  std::uint16_t wrapped_width = 0;

  // Wraps an error page's lines for this inner width, when it changed.
  void fit_to(std::uint16_t width);
  std::size_t offset = 0;
  std::uint16_t area_height = 0;
  bool focused = false;

  void set_notice(const worker::ExplorerNotice& notice);
  std::size_t visible_rows() const { return area_height >= 2 ? area_height - 2u : 0u; }
  std::size_t max_offset() const {
    return lines.lines.size() > visible_rows() ? lines.lines.size() - visible_rows() : 0;
  }
};

class ExplorerView final : public view_contract::ViewBase {
 public:
  ExplorerView(view_contract::bindings::BindingTable shell_bindings, services::client::Connection connection);
  // The worker's ends; the worker signals this view's wake handle.
  void attach(platform::runtime::UnboundedSender<ExplorerRequest> requests,
              platform::runtime::UnboundedReceiver<ExplorerEvent> events);
  using ViewBase::wake;

  // ---- contract ----
  void set_username(std::string_view name) override;
  void handle_key(const platform::tui::Event& event) override;
  void handle_action(const view_contract::Action& action) override;
  view_contract::InputLayer input_layer() const override;
  void render(platform::tui::Frame& frame, platform::tui::Rect area) override;
  bool tick(view_contract::TickBudget& budget) override;
  bool has_footer() const override { return false; }
  std::optional<view_contract::SearchPrompt> search_prompt() const override;
  bool is_text_input_active() const override;
  view_contract::FrameCadence frame_cadence() const override;

  // ---- the explorer's own operations ----
  void send_request(ExplorerOp op);
  // The same for an operation on a node chosen earlier (a prompt's target).
  void send_request(ExplorerOp op, const worker::tree::Path& selection);
  void apply_event(ExplorerEvent event);
  // One overload per backend event, so an event added to ExplorerEvent fails to compile
  // until it is applied.
  void on(worker::event::EditText& e);
  void on(worker::event::EditFile& e);
  void on(worker::event::Reveal& e);
  void on(worker::event::SignInError& e);
  void on(worker::event::SignInCleared& e);
  void on(worker::event::ConfirmationRequired& e);
  void on(worker::event::Profiles& e);
  void on(worker::event::Timestamps& e);
  void on(worker::event::SessionReady& e);
  void on(worker::event::TreeLoaded& e);
  void on(worker::event::StateChanged& e);
  void on(worker::event::RequestLog& e);
  bool close_overlay();
  void show_history();
  void close_history();
  void select_revision();
  void restore_revision();
  void search_tree(const std::string& text, const worker::tree::Path& start, bool backwards);
  void show_error(std::string text);
  // Puts the text on the clipboard; why it could not goes to the shell's
  // error line, leaving the document on screen.
  void copy_to_clipboard(const std::string& text);

  ExplorerSnapshot snapshot;
  RequestLogPane log_pane;
  TreePane tree_pane;
  ContentPane content_pane;
  ui::components::TextPopup help_popup;
  ui::components::TextPopup details_popup;
  ui::components::TextPopup resource_log_popup;
  ui::components::HistoryModal history_modal;
  std::optional<ui::components::ConfirmDialog> confirm;
  std::optional<ui::components::profile_selector::ProfileSelector> profile_selector;
  ui::views::login::LoginForm sign_in;
  std::optional<worker::ProfileRecord> applied_profile;
  ui::views::tree::Clipboard clipboard;  // empty: the platform offers none
  // A clock for the tree pane's transient messages (tests set it).
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

 private:
  void dispatch_key(const platform::tui::Event& event);
  bool shell_pane_key(const platform::tui::KeyEvent& key);
  // The focus moved between the panes as a focus key asks; false where it cannot go
  // (the key is then the pane's).
  bool focus_pane(view_contract::PageFocus to);
  void common_dispatch(const platform::tui::Event& event);
  void run_common(const worker::bindings::ExplorerAction& action);
  void apply_outcome(KeyOutcome outcome, const platform::tui::Event& event);
  void tree_key(const platform::tui::Event& event);
  void content_key(const platform::tui::Event& event);
  void log_key(const platform::tui::Event& event);
  void history_key(const platform::tui::Event& event);
  void confirm_key(const platform::tui::Event& event);
  void profile_key(const platform::tui::Event& event);
  void sign_in_key(const platform::tui::Event& event);
  void pane_move(bool next);
  void toggle_log();
  void focus_content();
  void apply_state_changed(std::shared_ptr<ExplorerSnapshot> next);
  void apply_request_log(std::vector<worker::api::RequestLogEntry> items);
  void go_to_end(bool last);
  void change_revision(std::optional<std::size_t> index);
  std::span<const worker::bindings::ExplorerBinding> bindings() const { return snapshot.bindings.bindings; }
  bool notice_shown() const { return snapshot.notice != nullptr; }

  platform::runtime::UnboundedSender<ExplorerRequest> requests_;
  platform::runtime::UnboundedReceiver<ExplorerEvent> events_;
  view_contract::bindings::BindingTable shell_bindings_;
  services::client::Connection connection_;
  // The window's area at the last frame; none before the first.
  std::optional<platform::tui::Rect> drawn_area_;
};

// A text's lines with ANSI styles read; a text the converter refuses shows as plain lines.
platform::tui::Text styled_lines(const std::string& message);

}  // namespace kavro::apps::explorer
