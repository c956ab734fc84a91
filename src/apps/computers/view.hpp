#pragma once
// The computers window: the list of computers, a computer's page, the terminal panes
// under them and the dialogs over them, on the kit's list view and window (keys,
// actions, header, footer and tick order). mod.cpp builds it and answers the rest of
// the view contract; its keys and actions, tick, backend events and drawing have their
// own files.
#include "apps/computers/mod.hpp"

#include <algorithm>
#include <chrono>
#include <deque>

#include <fmt/format.h>

#include "view_parts/batch_dialog.hpp"
#include "view_parts/bulk_actions/backend.hpp"
#include "view_parts/bulk_actions/mod.hpp"
#include "view_parts/bulk_actions/targets.hpp"
#include "apps/computers/backend.hpp"
#include "apps/computers/create_dialog.hpp"
#include "apps/computers/delete_dialog.hpp"
#include "apps/computers/draw.hpp"
#include "apps/computers/draw_helpers.hpp"
#include "apps/computers/list_state.hpp"
#include "apps/computers/log_target.hpp"
#include "view_parts/tag_dialog.hpp"
#include "domain/search.hpp"
#include "view_contract/bindings.hpp"
#include "view_contract/launch.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/overlays.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/view_base.hpp"
#include "view_parts/list_view.hpp"
#include "view_parts/list_window.hpp"
#include "view_parts/log_viewer.hpp"
#include "services/client/compute_endpoint.hpp"
#include "services/compute/run_session.hpp"
#include "services/compute/terminal_session.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/text/ascii.hpp"
#include "platform/tui/terminal.hpp"
#include "services/terminal/panes.hpp"

namespace kavro::apps::computers::window {

namespace tui = platform::tui;
namespace rt = platform::runtime;
namespace pal = view_contract::palette;
namespace tags = view_parts::tag_dialog;
namespace cd = computers::create_dialog;
using domain::computers::ComputersEvent;
using domain::computers::ComputersRequest;
using view_contract::ActionId;
using view_contract::InputLayer;
using services::terminal::TerminalLayout;

inline constexpr std::string_view kUnavailable = "Computer service is unavailable";
inline constexpr auto kAutoRefreshEvery = std::chrono::seconds(30);

enum class TagChooserOrigin : std::uint8_t { List = 0, CreateDialog = 1, None = 2 };

struct QueuedPerfSample {
  std::string key;
  services::live::ComputerPerfSample sample;
  bool ends_batch = false;  // the last sample of the batch the feed sent it in
};

inline std::string key_of(std::string_view owner, std::string_view id) { return domain::computers::computer_key(owner, id); }

class ComputersView final : public view_parts::ListView<ComputersRequest, ComputersEvent> {
 public:
  ComputersView(const view_contract::ViewContext& context, Hosting hosting);

  // ---- Contract ----
  void set_username(std::string_view name) override;
  // The launch's target selected once rows and the account's name are both there.
  void take_launch_target();
  void handle_key(const tui::Event& event) override;
  void render_footer(tui::Frame& frame, tui::Rect area) override;
  void shutdown() override;
  std::optional<std::string> status_text() const override;
  bool captures_keys() const override;
  view_contract::FrameCadence frame_cadence() const override;

 private:
  // ---- Overlays, bottom first: create/edit, delete, tag chooser, log viewer, bulk, batch ----
  void add_overlays();
  bool send(ComputersRequest request);

  // ---- Keys ----
  // The focused pane takes every key but its own few: Ctrl+\ gives the keys back,
  // Shift+PgUp/PgDn scroll back. An ended pane keeps the keys until W or Esc.
  bool pane_key(const tui::Event& event);
  void batch_key(const tui::Event& event);
  void tag_key(const tui::Event& event);
  void create_dialog_key(const tui::Event& event);
  void delete_key(const tui::Event& event);

  // ---- Actions ----
  const ComputerRow* target_row() const;
  void run_action(ActionId id) override;
  RefreshPlan refresh_plan() override;
  void focus_terminal();
  void open_terminal();
  void open_shell();

  // The permission rule of edit and delete: the owner passes, others need the letter.
  bool permitted(const ComputerRow& row, char letter);
  void open_create_dialog();
  void open_edit_dialog();
  void open_delete_dialog();
  void open_log_viewer();
  void open_tag_chooser();
  std::vector<domain::bulk_actions::BulkTarget> bulk_targets() const override;
  void open_power_dialog();

  // ---- Events ----
  // One overload per event: an event without one does not compile.
  void take_event(ComputersEvent event) override;
  bool take_shown_event(ComputersEvent event) override;
  void on(ComputersEvent::CatalogLoading&);
  void on(ComputersEvent::CatalogLoaded& e);
  void on(ComputersEvent::AccessLoaded& e);
  void on(ComputersEvent::MetricSummary& e);
  void on(ComputersEvent::DetailLoaded& e);
  void on(ComputersEvent::MetricSamples& e);
  void on(ComputersEvent::LogLoaded& e);
  void on(ComputersEvent::LogFailed& e);
  void on(ComputersEvent::CreateOptionsLoaded& e);
  void on(ComputersEvent::CreateOptionsFailed& e);
  void on(ComputersEvent::ConfigLoaded& e);
  void on(ComputersEvent::ConfigFailed& e);
  void on(ComputersEvent::Created& e);
  void on(ComputersEvent::Updated& e);
  void on(ComputersEvent::CreateFailed& e);
  void on(ComputersEvent::UpdateFailed& e);
  void submit_failed(std::string& message);
  void on(ComputersEvent::Deleted& e);
  void on(ComputersEvent::TagCatalogLoaded& e);
  void on(ComputersEvent::TagCatalogFailed& e);
  void on(ComputersEvent::TagChanged& e);
  void on(ComputersEvent::TagChangeFailed& e);
  void on(ComputersEvent::TargetResult& e);
  void on(ComputersEvent::LiveStatus& e);
  void on(ComputersEvent::CatalogFailed& e);
  void on(ComputersEvent::Error& e);
  bool tag_chooser_for(std::string_view owner, std::string_view id) const;

  // ---- Tick: the shell's answer first, then the terminals and the queued samples ----
  bool tick_first() override;
  bool tick_own(view_contract::TickBudget& budget) override;
  bool tick_last(bool changed) override;
  bool pump_terminals(view_contract::TickBudget& budget);
  bool apply_queued_samples(view_contract::TickBudget& budget);
  bool apply_batch(const domain::bulk_actions::BatchFinished& batch) override;
  bool reload_rows() override { return send(ComputersRequest{ComputersRequest::Refresh{}}); }

  // ---- Drawing ----
  // The terminal panes share the body with the list; the dialogs keep to the list's part.
  void render_in(tui::Frame& frame, tui::Rect body, tui::Rect overlay, bool nested) override;
  void draw_list(tui::Frame& frame, tui::Rect body, bool nested) override;
  // The log, and a terminal pane while it connects.
  bool busy() const override;
  std::string badge() const;

  // ---- Record ----
  ComputersState state_;
  std::optional<rt::OneshotReceiver<view_contract::RemoteShellOutcome>> shell_outcome_;
  services::terminal::TerminalPanes panes_;
  std::optional<std::string> last_list_error_;
  std::optional<services::client::ComputeEndpoint> compute_;
  std::string compute_error_;
  std::optional<cd::ComputerCreateDialog> create_dialog_;
  std::optional<delete_dialog::TypeToConfirm> delete_dialog_;
  std::optional<domain::records::tag_dialog::TagDialog> tag_chooser_;
  std::optional<view_parts::LogViewer> log_viewer_;
  std::optional<view_parts::batch_dialog::BatchDialog> batch_;
  Clock::time_point created_at_;
  std::optional<Clock::time_point> last_auto_refresh_;
  std::deque<QueuedPerfSample> queued_samples_;
  bool refresh_wanted_ = false;
  TagChooserOrigin tag_origin_ = TagChooserOrigin::None;
  // Fixed for the window's life, as the list window reads them.
  bool all_owners_ = true;
  bool scope_switchable_ = false;
};

}  // namespace kavro::apps::computers::window
