#include "apps/computers/mod.hpp"

#include <algorithm>
#include <chrono>
#include <deque>

#include <fmt/format.h>

#include "apps/batch_dialog.hpp"
#include "apps/bulk_actions/backend.hpp"
#include "apps/bulk_actions/mod.hpp"
#include "apps/computers/backend.hpp"
#include "apps/computers/create_dialog.hpp"
#include "apps/computers/delete_dialog.hpp"
#include "apps/computers/draw.hpp"
#include "apps/computers/draw_helpers.hpp"
#include "apps/computers/list_state.hpp"
#include "apps/computers/log_target.hpp"
#include "apps/computers/tag_dialog.hpp"
#include "apps/search.hpp"
#include "apps/view_contract/bindings.hpp"
#include "apps/view_contract/launch.hpp"
#include "apps/view_contract/layout.hpp"
#include "apps/view_contract/overlays.hpp"
#include "apps/view_contract/palette.hpp"
#include "apps/view_contract/view_base.hpp"
#include "apps/view_parts/log_viewer.hpp"
#include "cli/client/compute_endpoint.hpp"
#include "compute/run_session.hpp"
#include "compute/terminal_session.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/text/ascii.hpp"
#include "platform/tui/terminal.hpp"
#include "terminal/panes.hpp"

namespace kavro::apps::computers {
namespace {

namespace tui = platform::tui;
namespace rt = platform::runtime;
namespace pal = view_contract::palette;
namespace tags = computers::tag_dialog;
namespace cd = computers::create_dialog;
using backend::ComputersEvent;
using backend::ComputersRequest;
using view_contract::ActionId;
using view_contract::InputLayer;
using terminal::TerminalLayout;

constexpr std::string_view kUnavailable = "Computer service is unavailable";
constexpr auto kRefreshFlash = std::chrono::milliseconds(280);
constexpr auto kAutoRefreshEvery = std::chrono::seconds(30);

enum class TagChooserOrigin : std::uint8_t { List = 0, CreateDialog = 1, None = 2 };

struct QueuedPerfSample {
  std::string key;
  live::ComputerPerfSample sample;
};

std::string key_of(std::string_view owner, std::string_view id) { return backend::computer_key(owner, id); }

class ComputersView final : public view_contract::ViewBase {
 public:
  ComputersView(const view_contract::ViewContext& context, Hosting hosting)
      : ViewBase(view_contract::ViewKind::Computers,
                 hosting.wake ? std::move(*hosting.wake) : platform::runtime::WakeHandle()),
        bindings_(view_contract::bindings::copy_for_view(context.bindings)),
        username_(context.username),
        owner_scope_(std::move(hosting.owner)),
        created_at_(Clock::now()),
        scope_keys_(std::move(hosting.group_keys)) {
    const auto& connection = context.connection;
    auto ends = backend::start(
        backend::Settings{connection.api_root, connection.token, connection.ca_bundle, connection.live}, wake());
    requests_ = std::move(ends.requests);
    events_ = std::move(ends.events);
    bulk_ = bulk_actions::backend::start({connection.api_root, connection.token, connection.ca_bundle}, username_,
                                         wake());
    auto endpoint = cli::client::websocket_base_url(connection.api_root, connection.token, connection.ca_bundle, false);
    if (endpoint) {
      compute_ = std::move(*endpoint);
    } else {
      compute_error_ = std::move(endpoint.error());
    }
    add_overlays();
  }

  ~ComputersView() override { bulk_actions::drop(bulk_); }

  // ---- Contract ----

  void set_username(std::string_view name) override {
    if (name == username_) return;
    username_ = std::string(name);
    bulk_actions::set_current_user(bulk_, username_);
    for (auto& row : state_.list.rows()) row.mine = platform::text::equals_ignoring_ascii_case(row.owner, username_);
    if (create_dialog_ && !create_dialog_->edit_mode) create_dialog_->owner = username_;
    state_.clamp_selection();
  }

  void apply_launch(const view_contract::LaunchRequest& request) override {
    owner_scope_ = request.owner;
    if (auto error = state_.model().apply_filter_args(request.filter_args)) state_.status_message = *error;
    state_.model().notice.reset();
    state_.clamp_selection();
    if (request.target) pending_launch_ = view_contract::launch_context(request);
  }

  void handle_key(const tui::Event& event) override {
    if (pane_key(event)) return;
    if (overlays_.route_key(event)) return;
    if (state_.model().search.active) {
      search_key(event);
      return;
    }
    const auto* key = std::get_if<tui::KeyEvent>(&event);
    if (!key || key->kind != tui::KeyEventKind::Press) return;
    const auto match = view_contract::bindings::match_key(bindings_, event, "computers");
    if (match.is_action()) run_action(match.action().id);
  }

  void handle_action(const view_contract::Action& action) override {
    if (overlays_.any_open() || state_.model().search.active) return;
    run_action(action.id);
  }

  InputLayer input_layer() const override {
    if (overlays_.any_open()) return InputLayer::Dialog;
    if (state_.detail_key || state_.model().search.active ||
        !normalise_query(state_.model().search.query).empty()) {
      return InputLayer::Search;
    }
    return state_.selected_is_expanded() ? InputLayer::Secondary : InputLayer::Root;
  }

  void render(tui::Frame& frame, tui::Rect area) override { render_in(frame, area, area, false); }
  void render_nested_in(tui::Frame& frame, tui::Rect body, tui::Rect overlay) override {
    render_in(frame, body, overlay, true);
  }

  bool tick(view_contract::TickBudget& budget) override;

  void render_footer(tui::Frame& frame, tui::Rect area) override;

  std::optional<view_contract::SearchPrompt> search_prompt() const override {
    return state_.model().search_prompt();
  }

  void shutdown() override {
    requests_.send(ComputersRequest{ComputersRequest::Shutdown{}});
    for (auto& session : panes_.sessions) {
      if (session.input.valid()) session.input.send(compute::TerminalInput{compute::TerminalInput::Close{}});
    }
    panes_.sessions.clear();
    panes_.selected = 0;
    panes_.focus = false;
  }

  std::optional<std::string> status_text() const override {
    if (log_viewer_) return log_viewer_->status_text();
    std::size_t online = 0, executable = 0;
    for (const auto& row : state_.rows()) {
      online += row.running ? 1 : 0;
      executable += row.mine || row.rights.find('x') != std::string::npos ? 1 : 0;
    }
    return fmt::format("{} computers │ {} online │ {} executable", state_.rows().size(), online, executable);
  }

  std::optional<std::string> header_badges() const override;

  bool is_text_input_active() const override {
    return state_.model().search.active || create_dialog_.has_value() || delete_dialog_.has_value() ||
           tag_chooser_.has_value() ||
           (bulk_.dialog && overlays_.typing());
  }

  bool captures_keys() const override {
    const auto* session = panes_.current();
    return panes_.focus && panes_.layout != TerminalLayout::Hidden && session != nullptr;
  }

  view_contract::FrameCadence frame_cadence() const override;

 private:
  // ---- Overlays, bottom first: create/edit, delete, tag chooser, log viewer, bulk, batch ----
  void add_overlays() {
    overlays_.add({.open = [this] { return create_dialog_.has_value(); },
                   .keys = [this](const tui::Event& event) { create_dialog_key(event); },
                   .draw = [this](tui::Frame& frame, tui::Rect area) {
                     cd::render_create_dialog(frame.buffer(), area, *create_dialog_);
                   },
                   .typing = [] { return true; },
                   .busy = [this] {
                     return create_dialog_->options_loading || create_dialog_->config_loading ||
                            create_dialog_->submitting;
                   },
                   .fits = view_contract::at_least(cd::kCreateDialogMinimum.width, cd::kCreateDialogMinimum.height)});
    overlays_.add({.open = [this] { return delete_dialog_.has_value(); },
                   .keys = [this](const tui::Event& event) { delete_key(event); },
                   .draw = [this](tui::Frame& frame, tui::Rect area) {
                     view_contract::widgets::render(frame.buffer(), area, *delete_dialog_);
                   },
                   .typing = [] { return true; },
                   .fits = view_contract::widgets::type_to_confirm_fits});
    overlays_.add({.open = [this] { return tag_chooser_.has_value(); },
                   .keys = [this](const tui::Event& event) { tag_key(event); },
                   .draw = [this](tui::Frame& frame, tui::Rect area) {
                     tags::render(area, frame.buffer(), *tag_chooser_);
                   },
                   .typing = [] { return true; },
                   .busy = [this] { return tag_chooser_->busy || tag_chooser_->pending.has_value(); }});
    overlays_.add(view_parts::overlay(log_viewer_, [this] { request_log(); }));
    overlays_.add(bulk_actions::overlay(bulk_));
    overlays_.add({.open = [this] { return batch_.has_value(); },
                   .keys = [this](const tui::Event& event) { batch_key(event); },
                   .draw = [this](tui::Frame& frame, tui::Rect area) {
                     batch_dialog::draw(area, frame.buffer(), *batch_);
                   },
                   .busy = [this] {
                     return batch_->stage == batch_dialog::BatchStage::Applying && batch_dialog::any_pending(*batch_);
                   }});
  }

  bool send(ComputersRequest request) { return requests_.send(std::move(request)); }

  // ---- Keys ----

  // The focused pane takes every key but its own few: Ctrl+\ gives the keys back,
  // Shift+PgUp/PgDn scroll back. An ended pane keeps the keys until W or Esc.
  bool pane_key(const tui::Event& event) {
    if (!captures_keys()) return false;
    terminal::TerminalSession& session = *panes_.current();
    const bool ended = !session.unfinished();
    if (const auto* paste = std::get_if<tui::Paste>(&event)) {
      if (!ended) terminal::send_input(session.input, terminal::paste_bytes(paste->text, session.emulator.bracketed_paste()));
      return true;
    }
    const auto* key = std::get_if<tui::KeyEvent>(&event);
    if (!key || key->kind == tui::KeyEventKind::Release) return false;
    switch (terminal::pane_key_action(*key, ended)) {
      case terminal::PaneKey::Release: panes_.focus = false; return true;
      case terminal::PaneKey::ScrollUp: terminal::scroll_by_page(session, true); return true;
      case terminal::PaneKey::ScrollDown: terminal::scroll_by_page(session, false); return true;
      case terminal::PaneKey::Close: terminal::close_selected(panes_); return true;
      case terminal::PaneKey::Swallow: return true;
      case terminal::PaneKey::Send: break;
    }
    if (auto bytes = terminal::key_to_bytes(*key, session.emulator.application_cursor())) {
      terminal::send_input(session.input, std::move(*bytes));
    }
    return true;
  }

  void search_key(const tui::Event& event) {
    auto& model = state_.model();
    const auto outcome = model.search.handle_key(event);
    using Tag = search::SearchInputOutcome::Tag;
    switch (outcome.tag) {
      case Tag::Navigate: state_.move_selection_by(outcome.delta); break;
      case Tag::Changed:
      case Tag::Cancelled: state_.clamp_selection(); break;
      default: break;
    }
  }

  void batch_key(const tui::Event& event) {
    auto outcome = batch_dialog::handle_key(*batch_, event);
    if (std::holds_alternative<batch_dialog::Close>(outcome)) {
      batch_.reset();
    } else if (auto* apply = std::get_if<batch_dialog::Apply>(&outcome)) {
      std::vector<std::string> keys;
      for (const auto& target : batch_->targets) keys.push_back(target.key);
      ComputersRequest request{ComputersRequest::Lifecycle{state_.lifecycle_targets(keys), apply->key}};
      if (!send(std::move(request))) {
        for (const auto& key : keys) batch_dialog::set_result(*batch_, key, std::string(kUnavailable));
      }
    }
  }

  void tag_key(const tui::Event& event) {
    auto outcome = tags::handle_key(*tag_chooser_, event);
    if (std::holds_alternative<tags::Close>(outcome)) {
      tag_chooser_.reset();
      tag_origin_ = TagChooserOrigin::None;
    } else if (auto* toggle = std::get_if<tags::Toggle>(&outcome); toggle && tag_origin_ == TagChooserOrigin::CreateDialog) {
      // Staged: the form takes the change now and the service sees it on save.
      if (create_dialog_) cd::apply_staged_tag(*create_dialog_, toggle->tag, toggle->attach);
      tags::apply_update(*tag_chooser_, toggle->tag, toggle->attach);
    } else if (toggle) {
      ComputersRequest request{
          ComputersRequest::UpdateTag{tag_chooser_->owner, tag_chooser_->resource, toggle->tag, toggle->attach}};
      if (!send(std::move(request))) {
        tag_chooser_->pending.reset();
        tag_chooser_->error = std::string(kUnavailable);
      }
    }
  }

  void create_dialog_key(const tui::Event& event) {
    const cd::Activation activation = cd::handle_event(*create_dialog_, event);
    switch (activation) {
      case cd::Activation::Nothing: return;
      case cd::Activation::Close: create_dialog_.reset(); return;
      case cd::Activation::OpenTags:
        tag_chooser_ = cd::staged_tag_chooser(*create_dialog_);
        tag_origin_ = TagChooserOrigin::CreateDialog;
        return;
      default: break;
    }
    if (auto request = cd::submission(*create_dialog_, activation); request && !send(std::move(*request))) {
      cd::submission_dropped(*create_dialog_);
    }
  }

  void delete_key(const tui::Event& event) {
    const auto outcome = delete_dialog_->handle(event);
    if (outcome == delete_dialog::TypeToConfirm::Outcome::Close) {
      delete_dialog_.reset();
    } else if (outcome == delete_dialog::TypeToConfirm::Outcome::Confirm) {
      std::string owner = delete_dialog_->owner;
      std::string id = delete_dialog_->id;
      delete_dialog_.reset();
      state_.status_message = fmt::format("Deleting @{}…", key_of(owner, id));
      if (!send(ComputersRequest{ComputersRequest::Delete{std::move(owner), std::move(id)}})) {
        state_.status_message = std::string(kUnavailable);
      }
    }
  }

  // ---- Actions ----

  const ComputerRow* target_row() const {
    if (state_.detail_key) {
      if (const ComputerRow* row = state_.row(*state_.detail_key)) return row;
    }
    return state_.selected_row();
  }

  void run_action(ActionId id) {
    const bool detail = state_.detail_key.has_value();
    // The terminal, dialog and refresh actions work on both screens.
    switch (id) {
      case ActionId::Refresh: refresh(detail); return;
      case ActionId::ComputerTerminal: focus_terminal(); return;
      case ActionId::ComputerNewTerminal: open_terminal(); return;
      case ActionId::ComputerNextTerminal:
        if (panes_.sessions.size() >= 2) panes_.selected = (panes_.selected + 1) % panes_.sessions.size();
        return;
      case ActionId::ComputerTerminalFullscreen:
        panes_.layout = panes_.layout == TerminalLayout::Fullscreen ? TerminalLayout::Split : TerminalLayout::Fullscreen;
        if (!panes_.sessions.empty()) panes_.focus = true;
        return;
      case ActionId::ComputerCloseTerminal: terminal::close_selected(panes_); return;
      case ActionId::ComputerOpenShell: open_shell(); return;
      case ActionId::ComputerDelete: open_delete_dialog(); return;
      case ActionId::ComputerEdit: open_edit_dialog(); return;
      case ActionId::ComputerLogs: open_log_viewer(); return;
      case ActionId::ComputerManage: open_power_dialog(); return;
      case ActionId::ResourceTag:
        if (detail) {
          open_tag_chooser();
        } else {
          open_bulk(bulk_actions::BulkActionKind::Tag);
        }
        return;
      default: break;
    }
    if (detail) {
      if (id == ActionId::NavBack) {
        state_.detail_key.reset();
        state_.status_message.reset();
      }
      return;
    }
    bool clears = true;
    switch (id) {
      case ActionId::NavDown: state_.move_selection_by(1); break;
      case ActionId::NavUp: state_.move_selection_by(-1); break;
      case ActionId::NavHalfPageDown:
        state_.move_selection_by(static_cast<std::int64_t>(std::max<std::uint64_t>(1, state_.model().viewport / 2)));
        break;
      case ActionId::NavHalfPageUp:
        state_.move_selection_by(-static_cast<std::int64_t>(std::max<std::uint64_t>(1, state_.model().viewport / 2)));
        break;
      case ActionId::NavFirst: state_.model().selected = 0; break;
      case ActionId::NavLast: state_.select_last(); break;
      case ActionId::NavLeft: state_.collapse_selected(); break;
      case ActionId::NavRight: state_.expand_selected(); break;
      case ActionId::NavSelect: state_.toggle_selected_expanded(); break;
      case ActionId::NavToggleMark: state_.toggle_selected_mark(); break;
      case ActionId::NavSearch:
        state_.model().search.active = true;
        state_.model().search.cursor = state_.model().search.query.size();
        break;
      case ActionId::NavBack:
        if (!state_.back_out()) state_.expanded.clear();
        break;
      case ActionId::ComputerOpen: state_.open_selected_detail(); break;
      case ActionId::ComputerCreate: open_create_dialog(); break;
      case ActionId::ResourceShare:
        open_bulk(bulk_actions::BulkActionKind::Share);
        clears = false;
        break;
      default: clears = false; break;
    }
    if (clears) state_.status_message.reset();
  }

  void refresh(bool detail) {
    state_.model().marked.clear();
    state_.refresh_requested_at = Clock::now();
    state_.set_loading(true);
    state_.status_message = detail ? "Refreshing computer…" : "Refreshing computers…";
    // A refresh the backend cannot take would keep the list loading for good.
    if (!send(ComputersRequest{ComputersRequest::Refresh{}})) state_.set_loading(false);
  }

  void focus_terminal() {
    const auto unfinished = [](const terminal::TerminalSession& s) { return s.unfinished(); };
    if (std::none_of(panes_.sessions.begin(), panes_.sessions.end(), unfinished)) {
      open_terminal();
      return;
    }
    if (!panes_.current() || !panes_.current()->unfinished()) {
      panes_.selected = static_cast<std::size_t>(
          std::find_if(panes_.sessions.begin(), panes_.sessions.end(), unfinished) - panes_.sessions.begin());
    }
    if (panes_.layout == TerminalLayout::Hidden) panes_.layout = TerminalLayout::Split;
    panes_.focus = true;
  }

  void open_terminal() {
    const ComputerRow* row = target_row();
    if (!row) return;
    if (!row->running) {
      state_.status_message = fmt::format("@{} is not online", row_key(*row));
      return;
    }
    if (!compute_) {
      state_.status_message = compute_error_;
      return;
    }
    auto target = compute::computer_target(row->owner, row->id);
    if (!target) {
      state_.status_message = target.error();
      return;
    }
    const std::uint16_t rows = panes_.pane_size ? panes_.pane_size->rows : terminal::kDefaultRows;
    const std::uint16_t cols = panes_.pane_size ? panes_.pane_size->cols : terminal::kDefaultCols;
    terminal::TerminalSession session(row->owner, row->id, terminal::next_instance(panes_, row->owner, row->id),
                                      std::max<std::uint16_t>(rows, 1), std::max<std::uint16_t>(cols, 1));
    auto [input_tx, input_rx] = rt::unbounded_channel<compute::TerminalInput>();
    auto [event_tx, event_rx] = rt::unbounded_channel<compute::TerminalEvent>();
    session.input = std::move(input_tx);
    session.events = std::move(event_rx);
    session.window = std::make_shared<compute::OutputWindow>();
    session.wake = wake();
    compute::TerminalSessionStart start{*compute_, std::move(*target), std::chrono::seconds(30), session.drawn_rows,
                                        session.drawn_cols};
    rt::spawn(compute::run_terminal_session(std::move(start), std::move(event_tx), wake(), session.window,
                                            std::move(input_rx)));
    panes_.sessions.push_back(std::move(session));
    panes_.selected = panes_.sessions.size() - 1;
    if (panes_.layout == TerminalLayout::Hidden) panes_.layout = TerminalLayout::Split;
    panes_.focus = true;
  }

  void open_shell() {
    if (shell_outcome_) return;
    const ComputerRow* row = target_row();
    if (!row) return;
    if (!row->running) {
      state_.status_message = fmt::format("@{} is not online", row_key(*row));
      return;
    }
    auto [reply, outcome] = rt::oneshot<view_contract::RemoteShellOutcome>();
    request_external(view_contract::RemoteShell{row_key(*row), std::string(), std::move(reply)});
    shell_outcome_.emplace(std::move(outcome));
    state_.status_message = fmt::format("Opening shell on @{}…", row_key(*row));
  }

  // The permission rule of edit and delete: the owner passes, others need the letter.
  bool permitted(const ComputerRow& row, char letter) {
    if (row.mine) return true;
    if (row.rights.empty()) {
      state_.status_message = fmt::format("Access for @{} is still loading", row_key(row));
      return false;
    }
    if (row.rights.find(letter) != std::string::npos) return true;
    state_.status_message = letter == 'w'
                                ? fmt::format("@{} requires write (w) permission to edit config", row_key(row))
                                : fmt::format("@{} requires delete (d) permission to be deleted", row_key(row));
    return false;
  }

  void open_create_dialog() {
    create_dialog_ = cd::open_create(username_);
    if (!send(ComputersRequest{ComputersRequest::LoadCreateOptions{}})) {
      create_dialog_->options_loading = false;
      create_dialog_->options_error = std::string(kUnavailable);
    }
  }

  void open_edit_dialog() {
    const ComputerRow* row = target_row();
    if (!row || !permitted(*row, 'w')) return;
    switch (backend::ComputerType::parse(row->computer_type).kind) {
      case backend::ComputerType::Ephemeral:
        state_.status_message =
            fmt::format("@{} is ephemeral, so its config is sealed; create a new computer to change it", row_key(*row));
        return;
      case backend::ComputerType::Unknown:
        state_.status_message = fmt::format("@{} has unsupported computer type `{}`", row_key(*row), row->computer_type);
        return;
      case backend::ComputerType::Permanent: break;
    }
    state_.status_message.reset();
    create_dialog_ = cd::open_edit(*row);
    if (!send(ComputersRequest{ComputersRequest::LoadConfig{row->owner, row->id}})) {
      create_dialog_->options_loading = false;
      create_dialog_->config_loading = false;
      create_dialog_->error = std::string(kUnavailable);
    }
  }

  void open_delete_dialog() {
    const ComputerRow* row = target_row();
    if (!row || !permitted(*row, 'd')) return;
    state_.status_message.reset();
    delete_dialog_ = delete_dialog::open(row->owner, row->id);
  }

  void open_log_viewer() {
    const ComputerRow* row = target_row();
    if (!row) return;
    state_.status_message.reset();
    log_viewer_.emplace();
    log_viewer_->target = log_target(*row);
    request_log();
  }

  void request_log() {
    if (!log_viewer_) return;
    log_viewer_->requested_at = Clock::now();
    log_viewer_->error.reset();
    if (send(ComputersRequest{ComputersRequest::LoadLog{log_viewer_->target.owner, log_viewer_->target.name}})) {
      log_viewer_->loading = true;
    } else {
      log_viewer_->loading = false;
      log_viewer_->error = std::string(kUnavailable);
    }
  }

  void open_tag_chooser() {
    const ComputerRow* row = target_row();
    if (!row) return;
    state_.status_message.reset();
    tag_chooser_ = tags::open(row->owner, row->id, std::set<std::string>(row->tags.begin(), row->tags.end()));
    tag_origin_ = TagChooserOrigin::List;
    if (!send(ComputersRequest{ComputersRequest::LoadTagCatalog{}})) {
      tag_chooser_->busy = false;
      tag_chooser_->error = std::string(kUnavailable);
    }
  }

  void open_bulk(bulk_actions::BulkActionKind kind) {
    std::vector<bulk_actions::BulkTarget> targets;
    for (const ComputerRow* row : state_.rows_for_keys(state_.action_targets())) {
      bulk_actions::BulkTarget t;
      t.id = row_key(*row);
      t.label = fmt::format("@{}", row_key(*row));
      t.owner = row->owner;
      t.name = row->id;
      t.tags = row->tags;
      t.shared = row->shares;
      t.is_resource = true;
      t.kind = bulk_actions::TargetKind::Computers;
      targets.push_back(std::move(t));
    }
    if (targets.empty()) return;
    bulk_actions::open(bulk_, kind, std::move(targets));
  }

  void open_power_dialog() {
    std::vector<std::string> keys;
    if (state_.detail_key) {
      if (const ComputerRow* row = target_row()) keys.push_back(row_key(*row));
    } else {
      keys = state_.action_targets();
    }
    const auto rows = state_.rows_for_keys(keys);
    if (rows.empty()) return;
    const auto start = batch_dialog::BatchAction::make("online", "START", "Boot the selected computers", pal::kSuccess);
    const auto stop = batch_dialog::BatchAction::make("offline", "SHUT DOWN", "Stop the selected computers", pal::kDanger);
    const auto reboot =
        batch_dialog::BatchAction::make("reboot", "REBOOT", "Restart and apply pending configuration", pal::kOrange);
    const bool one_running = rows.size() == 1 && rows.front()->running;
    std::vector<batch_dialog::BatchTarget> targets;
    for (const ComputerRow* row : rows) {
      targets.push_back({row_key(*row), fmt::format("@{}", row_key(*row)), row->running ? "online" : "offline"});
    }
    state_.status_message.reset();
    batch_ = batch_dialog::open("COMPUTER POWER", std::move(targets), {one_running ? stop : start, reboot, stop},
                                batch_dialog::BatchStage::Choose);
  }

  // ---- Events ----

  void apply_event(ComputersEvent&& event);
  bool apply_batch(const bulk_actions::BatchFinished& batch);
  bool pump_terminals(view_contract::TickBudget& budget);
  bool tag_chooser_for(std::string_view owner, std::string_view id) const {
    return tag_chooser_ && tag_origin_ == TagChooserOrigin::List && tag_chooser_->owner == owner &&
           tag_chooser_->resource == id;
  }

  // ---- Drawing ----

  void render_in(tui::Frame& frame, tui::Rect body, tui::Rect overlay, bool nested) {
    tui::Rect list_area = body;
    tui::Rect dialog_area = nested ? overlay : body;
    if (panes_.layout != TerminalLayout::Hidden && !panes_.sessions.empty()) {
      const std::uint16_t h = body.height;
      const std::uint16_t c = std::max<std::uint16_t>(static_cast<std::uint16_t>(45 * h / 100), 6);
      std::optional<tui::Position> cursor;
      if (panes_.layout == TerminalLayout::Fullscreen || c + 3 >= h) {
        terminal::draw_pane(frame.buffer(), body, panes_, &cursor);
        list_area = tui::Rect{body.x, body.y, body.width, 0};
      } else {
        list_area = tui::Rect{body.x, body.y, body.width, static_cast<std::uint16_t>(h - c)};
        terminal::draw_pane(frame.buffer(), tui::Rect{body.x, static_cast<std::uint16_t>(body.y + h - c), body.width, c},
                            panes_, &cursor);
      }
      if (cursor) frame.set_cursor_position(*cursor);
      // With the pane over the whole body the dialogs still need room: they take the body.
      if (!nested) dialog_area = list_area.height > 0 ? list_area : body;
    }
    if (list_area.height > 0) draw::render_list(frame.buffer(), list_area, state_, nested, created_at_);
    overlays_.draw(frame, dialog_area);
  }

  // ---- Record ----
  ComputersState state_;
  view_contract::bindings::BindingTable bindings_;
  std::string username_;
  std::optional<rt::OneshotReceiver<view_contract::RemoteShellOutcome>> shell_outcome_;
  terminal::TerminalPanes panes_;
  bulk_actions::BulkActions bulk_;
  std::optional<std::string> last_list_error_;
  std::optional<cli::client::ComputeEndpoint> compute_;
  std::string compute_error_;
  std::optional<cd::ComputerCreateDialog> create_dialog_;
  std::optional<delete_dialog::TypeToConfirm> delete_dialog_;
  std::optional<tags::TagDialog> tag_chooser_;
  std::optional<view_parts::LogViewer> log_viewer_;
  std::optional<batch_dialog::BatchDialog> batch_;
  std::optional<std::string> owner_scope_;
  std::optional<view_contract::LaunchRequest> pending_launch_;
  Clock::time_point created_at_;
  std::optional<Clock::time_point> last_auto_refresh_;
  backend::RequestSender requests_;
  backend::EventReceiver events_;
  std::optional<std::set<std::string>> scope_keys_;
  std::deque<QueuedPerfSample> queued_samples_;
  bool refresh_wanted_ = false;
  TagChooserOrigin tag_origin_ = TagChooserOrigin::None;
  view_contract::Overlays overlays_;
};

// ---- Tick ----

bool ComputersView::tick(view_contract::TickBudget& budget) {
  bool changed = false;
  // 1. The answer of an interactive shell.
  if (shell_outcome_) {
    auto got = shell_outcome_->try_receive();
    if (got || got.error() == rt::OneshotFailure::dropped) {
      if (!got) {
        state_.status_message = "Shell could not be opened";
      } else if (got->error) {
        state_.status_message = *got->error;
      } else {
        state_.status_message = got->status == 0 ? std::string("Shell closed")
                                                 : fmt::format("Shell closed with status {}", got->status);
      }
      shell_outcome_.reset();
      changed = true;
    }
  }
  // 2 and 3. Bulk events on half the budget, then finished batches one item each.
  view_contract::TickBudget half = budget.split(2);
  changed = bulk_actions::drain_events(bulk_, half) || changed;
  bool refresh = false;
  while (!bulk_.finished_batches.empty()) {
    if (budget.max_items == 0 || budget.expired()) {
      wake().notify();
      break;
    }
    --budget.max_items;
    refresh = apply_batch(bulk_.finished_batches.front()) || refresh;
    bulk_.finished_batches.pop_front();
    changed = true;
  }
  if (refresh) send(ComputersRequest{ComputersRequest::Refresh{}});
  // 4. Terminal output.
  changed = pump_terminals(budget) || changed;
  // 5. Queued samples first, then backend events. As in every drain, one item is
  // taken even from a spent slice: hosted in a hosted view, the slice often ends first.
  bool took_one = false;
  for (;;) {
    if (!queued_samples_.empty()) {
      if (budget.max_items == 0 || (took_one && budget.expired())) {
        wake().notify();
        return changed;
      }
      --budget.max_items;
      took_one = true;
      QueuedPerfSample sample = std::move(queued_samples_.front());
      queued_samples_.pop_front();
      if (state_.row(sample.key) && !state_.row(sample.key)->running) refresh_wanted_ = true;
      state_.apply_sample(sample.key, sample.sample, Clock::now());
      changed = true;
      if (queued_samples_.empty() && refresh_wanted_) {
        refresh_wanted_ = false;
        const auto now = Clock::now();
        if (!last_auto_refresh_ || now - *last_auto_refresh_ >= kAutoRefreshEvery) {
          last_auto_refresh_ = now;
          send(ComputersRequest{ComputersRequest::Refresh{}});
        }
      }
      continue;
    }
    if (budget.max_items == 0 || (took_one && budget.expired())) {
      if (events_.queued() > 0) wake().notify();
      return changed;
    }
    --budget.max_items;
    auto event = events_.try_receive();
    if (!event) return changed;
    took_one = true;
    apply_event(std::move(*event));
    changed = true;
  }
}

bool ComputersView::pump_terminals(view_contract::TickBudget& budget) {
  bool changed = false;
  view_contract::TickBudget share_all = budget.split(2);
  const std::size_t n = panes_.sessions.size();
  for (std::size_t i = 0; i < n; ++i) {
    view_contract::TickBudget share = share_all.split(n - i);
    const std::uint64_t before = share.max_items;
    terminal::TerminalSession& session = panes_.sessions[i];
    if (share.max_items == 0) {
      if (!session.pending.empty() || session.events.queued() > 0) session.wake.notify();
      continue;
    }
    changed = terminal::pump_session(session, share) || changed;
    const std::uint64_t used = before - share.max_items;
    // The shares are copies: what the terminals take is not taken from the samples and events.
    share_all.max_items -= std::min(share_all.max_items, used);
  }
  return changed;
}

bool ComputersView::apply_batch(const bulk_actions::BatchFinished& batch) {
  auto& marks = state_.model().marked;
  for (const auto& key : batch.succeeded) marks.erase(key);
  for (const auto& failure : batch.failed) marks.insert(failure.id);
  bool refresh = false;
  if (const auto* tag = std::get_if<bulk_actions::TagChange>(&batch.change)) {
    for (const auto& key : batch.succeeded) state_.set_row_tag(key, tag->tag, tag->attach);
  } else {
    refresh = !batch.succeeded.empty();
  }
  state_.status_message =
      fmt::format("Bulk action: {} succeeded · {} failed", batch.succeeded.size(), batch.failed.size());
  return refresh;
}

void ComputersView::apply_event(ComputersEvent&& event) {
  std::visit(
      [this](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ComputersEvent::CatalogLoading>) {
          state_.set_loading(true);
        } else if constexpr (std::is_same_v<E, ComputersEvent::CatalogLoaded>) {
          if (auto error = std::exchange(last_list_error_, std::nullopt); error && state_.status_message == error) {
            state_.status_message.reset();
          }
          Scope scope{owner_scope_, scope_keys_};
          state_.install_rows(std::move(e.rows), username_, scope);
          if (auto launch = std::exchange(pending_launch_, std::nullopt)) {
            if (auto key = view_contract::resource_key(*launch, username_)) {
              if (!state_.model().select_visible_key(*key)) {
                state_.status_message = fmt::format("@{} is not available", *key);
              } else {
                state_.model().scroll = 0;
              }
            }
          }
        } else if constexpr (std::is_same_v<E, ComputersEvent::AccessLoaded>) {
          for (const auto& owner : e.owners) {
            for (auto& row : state_.list.rows()) {
              if (row.owner != owner.owner) continue;
              const std::string key = row_key(row);
              row.rights.clear();
              for (const auto& c : owner.computers) {
                if (c.key == key) row.rights = c.rights;
              }
            }
          }
        } else if constexpr (std::is_same_v<E, ComputersEvent::MetricSummary>) {
          state_.apply_summary(e.key, e.summary);
        } else if constexpr (std::is_same_v<E, ComputersEvent::DetailLoaded>) {
          const NetworkByte network = e.network == backend::NetworkState::On    ? NetworkByte::On
                                      : e.network == backend::NetworkState::Off ? NetworkByte::Off
                                                                                 : NetworkByte::NotReported;
          state_.apply_live_info(e.key, e.uptime, e.space_count, network, Clock::now());
        } else if constexpr (std::is_same_v<E, ComputersEvent::MetricSamples>) {
          queued_samples_.clear();
          for (auto& s : e.samples) queued_samples_.push_back({std::move(s.key), std::move(s.sample)});
        } else if constexpr (std::is_same_v<E, ComputersEvent::LogLoaded>) {
          if (log_viewer_ && log_viewer_->target.owner == e.owner && log_viewer_->target.name == e.name) {
            log_viewer_->set_text(std::move(e.text));
          }
        } else if constexpr (std::is_same_v<E, ComputersEvent::LogFailed>) {
          if (log_viewer_ && log_viewer_->target.owner == e.owner && log_viewer_->target.name == e.name) {
            log_viewer_->loading = false;
            log_viewer_->error = std::move(e.error);
          }
        } else if constexpr (std::is_same_v<E, ComputersEvent::CreateOptionsLoaded>) {
          if (tag_chooser_ && tag_origin_ == TagChooserOrigin::CreateDialog) tags::set_catalog(*tag_chooser_, e.tags);
          if (create_dialog_ && !create_dialog_->edit_mode) cd::install_options(*create_dialog_, std::move(e.options), e.tags);
        } else if constexpr (std::is_same_v<E, ComputersEvent::CreateOptionsFailed>) {
          if (create_dialog_ && !create_dialog_->edit_mode) cd::fail_load(*create_dialog_, std::move(e.error));
        } else if constexpr (std::is_same_v<E, ComputersEvent::ConfigLoaded>) {
          if (create_dialog_ && cd::awaits_config(*create_dialog_, e.config.owner, e.config.name)) {
            cd::install_config(*create_dialog_, std::move(e.config), std::move(e.options), e.tags);
          }
        } else if constexpr (std::is_same_v<E, ComputersEvent::ConfigFailed>) {
          if (create_dialog_ && cd::awaits_config(*create_dialog_, e.owner, e.name)) {
            cd::fail_load(*create_dialog_, std::move(e.error));
          }
        } else if constexpr (std::is_same_v<E, ComputersEvent::Created>) {
          create_dialog_.reset();
          state_.status_message = fmt::format("Created and started @{}", e.label);
        } else if constexpr (std::is_same_v<E, ComputersEvent::Updated>) {
          create_dialog_.reset();
          state_.status_message =
              e.reboot ? fmt::format("Reboot requested for @{} · Dravik will apply the desired config", e.label)
                       : fmt::format("Updated @{}", e.label);
        } else if constexpr (std::is_same_v<E, ComputersEvent::CreateFailed> ||
                             std::is_same_v<E, ComputersEvent::UpdateFailed>) {
          if (create_dialog_) {
            cd::fail_submit(*create_dialog_, std::move(e.message));
          } else {
            state_.status_message = e.message;
          }
        } else if constexpr (std::is_same_v<E, ComputersEvent::Deleted>) {
          state_.remove_row(e.label);
          state_.status_message = fmt::format("Deleted @{}", e.label);
        } else if constexpr (std::is_same_v<E, ComputersEvent::TagCatalogLoaded>) {
          if (tag_chooser_ && tag_origin_ == TagChooserOrigin::List) tags::set_catalog(*tag_chooser_, e.tags);
        } else if constexpr (std::is_same_v<E, ComputersEvent::TagCatalogFailed>) {
          if (tag_chooser_ && tag_origin_ == TagChooserOrigin::List) tags::fail_catalog(*tag_chooser_, e.error);
        } else if constexpr (std::is_same_v<E, ComputersEvent::TagChanged>) {
          const std::string key = key_of(e.owner, e.name);
          if (e.attach && e.tag == "ignore") {
            if (tag_chooser_for(e.owner, e.name)) {
              tag_chooser_.reset();
              tag_origin_ = TagChooserOrigin::None;
            }
            state_.remove_row(key);
            state_.status_message = fmt::format("Ignored @{} · hidden from Computers", key);
          } else {
            state_.set_row_tag(key, e.tag, e.attach);
            if (tag_chooser_for(e.owner, e.name)) tags::apply_update(*tag_chooser_, e.tag, e.attach);
            state_.status_message = fmt::format("{} tag `{}` {} @{}", e.attach ? "Attached" : "Removed", e.tag,
                                                e.attach ? "to" : "from", key);
          }
        } else if constexpr (std::is_same_v<E, ComputersEvent::TagChangeFailed>) {
          if (tag_chooser_for(e.owner, e.name)) {
            tags::fail_update(*tag_chooser_, e.error);
          } else {
            state_.status_message = e.error;
          }
        } else if constexpr (std::is_same_v<E, ComputersEvent::TargetResult>) {
          if (batch_) {
            batch_dialog::set_result(*batch_, e.key,
                                     e.outcome ? std::nullopt : std::optional<std::string>(e.outcome.error()));
          }
          if (e.outcome) {
            state_.model().marked.erase(e.key);
            if (ComputerRow* row = state_.row_mut(e.key)) {
              if (e.action == "online") {
                row->running = true;
                row->status = "starting";
              } else if (e.action == "reboot") {
                row->status = "rebooting";
              } else if (e.action == "offline") {
                row->running = false;
                row->status = "stopping";
              }
            }
          }
        } else if constexpr (std::is_same_v<E, ComputersEvent::LiveStatus>) {
          if (e.state == backend::LiveState::Unavailable && !e.detail.empty()) state_.status_message = e.detail;
          state_.live_state = e.state;
          state_.live_detail = e.detail;
        } else if constexpr (std::is_same_v<E, ComputersEvent::CatalogFailed>) {
          state_.set_loading(false);
          const std::string text = state_.rows().empty()
                                       ? e.message
                                       : std::string("Computer refresh failed · showing the last good list; "
                                                     "retrying automatically");
          last_list_error_ = text;
          state_.status_message = text;
        } else if constexpr (std::is_same_v<E, ComputersEvent::Error>) {
          state_.set_loading(false);
          state_.status_message = e.message;
        }
      },
      std::move(event.value));
}

// ---- Drawing ----

void ComputersView::render_footer(tui::Frame& frame, tui::Rect area) {
  if (area.width == 0 || area.height == 0) return;
  if ((panes_.layout != TerminalLayout::Hidden && !panes_.sessions.empty()) || overlays_.any_open()) return;
  auto& buf = frame.buffer();
  if (state_.detail_key) {
    const bool status = state_.status_message.has_value();
    const std::string text = status ? *state_.status_message
                                    : "o terminal  Shift+R power  L logs  E edit  t tags  D delete  Ctrl+R refresh  q/Esc back";
    tui::set_line(buf, area.x, area.y, tui::Line(tui::Span(fit_left(" " + text, area.width),
                                                           pal::fg(status ? pal::kWarning : pal::kMuted))),
                  area.width);
    return;
  }
  if (auto badge = view_contract::selection_badge(state_.model().marked.size(), "t tag  s share  Space toggle")) {
    tui::set_line(buf, area.x, area.y, *badge, area.width);
    return;
  }
  if (state_.status_message) {
    tui::set_line(buf, area.x, area.y,
                  tui::Line(tui::Span(fit_left(*state_.status_message, area.width), pal::fg(pal::kWarning))),
                  area.width);
    return;
  }
  if (auto spans = search::title_spans(state_.model().search, state_.model().visible_count(), state_.rows().size(),
                                       pal::kAccent)) {
    tui::set_line(buf, area.x, area.y, *spans, area.width);
    return;
  }
  tui::set_line(buf, area.x, area.y,
                tui::Line(tui::Span(fit_left("↑↓/jk move  Space select  Enter toggle  t tag  s share  Shift+R power  "
                                             "Shift+Enter dashboard  o terminal  Ctrl+R refresh",
                                             area.width),
                                    pal::fg(pal::kMuted))),
                area.width);
}

std::optional<std::string> ComputersView::header_badges() const {
  if (state_.detail_key) return std::nullopt;
  const auto now = Clock::now();
  const std::string count = normalise_query(state_.model().search.query).empty()
                                ? fmt::format("{} accessible", state_.rows().size())
                                : fmt::format("{} / {} accessible", state_.model().visible_count(), state_.rows().size());
  std::string badge;
  if (state_.refresh_requested_at && now - *state_.refresh_requested_at < kRefreshFlash) {
    badge = "REFRESHING…";
  } else {
    switch (state_.live_state) {
      case backend::LiveState::Connecting: badge = "○ CONNECTING"; break;
      case backend::LiveState::Reconnecting: badge = "◌ RECONNECTING"; break;
      case backend::LiveState::Unavailable: badge = "! UNAVAILABLE"; break;
      case backend::LiveState::Live: {
        bool delayed = false;
        for (const auto& row : state_.rows()) {
          if (!row.running) continue;
          auto it = state_.metrics.find(row_key(row));
          if (it != state_.metrics.end() && draw::is_stale(it->second, now)) {
            delayed = true;
            break;
          }
        }
        badge = delayed ? "◌ METRICS DELAYED" : "● LIVE";
        break;
      }
    }
  }
  return fmt::format("COMPUTERS  {}  {}", badge, count);
}

view_contract::FrameCadence ComputersView::frame_cadence() const {
  using view_contract::FrameCadence;
  const auto now = Clock::now();
  const bool connecting = panes_.layout != TerminalLayout::Hidden &&
                          std::any_of(panes_.sessions.begin(), panes_.sessions.end(), [](const auto& s) {
                            return std::holds_alternative<terminal::Opening>(s.state);
                          });
  if (overlays_.busy() || (log_viewer_ && log_viewer_->loading) || connecting || state_.loading() ||
      (state_.refresh_requested_at && now - *state_.refresh_requested_at < kRefreshFlash) ||
      state_.live_state == backend::LiveState::Connecting || state_.live_state == backend::LiveState::Reconnecting) {
    return FrameCadence::Every33ms;
  }
  bool any_samples = false;
  for (const auto& [key, series] : state_.metrics) {
    if (series.samples.size() >= 2 && series_timing(series, now).progress < 1) return FrameCadence::Every50ms;
    any_samples = any_samples || !series.samples.empty();
  }
  return any_samples ? FrameCadence::Every500ms : FrameCadence::None;
}

}  // namespace

std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context, Hosting hosting) {
  if (context.kind != view_contract::ViewKind::Computers) return nullptr;
  return std::make_unique<ComputersView>(context, std::move(hosting));
}

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context) {
  return make_hosted_view(context, Hosting{});
}

}  // namespace kavro::apps::computers
