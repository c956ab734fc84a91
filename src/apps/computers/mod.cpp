/*
 * Assembles the computers view from shared parts: the constructor gives the list window, the
 * detail page and the overlays callbacks into this object, and starts the backend. Keys are
 * offered to the terminal panes first and then to ListView, while state_ holds the rows, the open
 * page and the notice that the callbacks read. Many callbacks capture `this`, so the view has to
 * stay at one address while they are in use. The factories at the end hand the view out as a plain
 * AppView.
 */
#include "apps/computers/mod.hpp"

#include "apps/computers/detail.hpp"
#include "apps/computers/view.hpp"

namespace kavro::apps::computers::window {

inline constexpr std::string_view kHints =
    "↑↓/jk move  Space select  Enter toggle  t tag  s share  Shift+R power  Shift+Enter dashboard  o terminal  "
    "Ctrl+R refresh";

ComputersView::ComputersView(const view_contract::ViewContext& context, Hosting hosting)
    : ListView(view_contract::ViewKind::Computers, context, hosting), created_at_(Clock::now()) {
  // The window is given the addresses of these members rather than copies, so it sees later
  // changes to them, and they must live as long as it uses them.
  configure({.model = &state_.model(),
             .show_all = &all_owners_,
             .scope_switchable = &scope_switchable_,
             .reset =
                 [this](const std::optional<std::string>& key) {
                   // The row with the given key is selected again if it is still visible. With no
                   // key, or one that can't be selected, the cursor is only brought back into
                   // range.
                   if (!key || !state_.model().select_visible_key(*key)) state_.model().clamp_selection();
                 },
             .plural = "accessible",
             .title = "COMPUTERS",
             .hints = std::string(kHints),
             .badge = [this] { return std::optional<std::string>(badge()); },
             .refresh_shown = view_parts::ListWindow::RefreshShown::Moment,
             .keys_clear_notice = true,
             // With no card under the cursor and no search to back out of, every card closes.
             .back =
                 [this] {
                   state_.model().expanded.clear();
                   state_.status().reset();
                 }},
            PinWhenHosted::No);
  // A computer's page covers the list, without a header; the actions of both are the
  // view's (run_action). A settling feed turns the page badge's spinner.
  set_page({.open = [this] { return state_.detail_key.has_value(); },
            .draw = [this](tui::Frame& frame, tui::Rect body, bool nested) {
              const auto now = Clock::now();
              // One reading of the clock serves both the page and its refresh mark, so the two
              // can't differ within a frame.
              draw::render_detail(frame.buffer(), body, state_, created_at_, nested, now, window_.refresh_shown(now));
            },
            .busy = [this] { return services::live::settling(state_.live_state); },
            .header = [] { return std::optional<std::string>(); }});
  const auto& connection = context.connection;
  auto ends = backend::start(connection, wake());
  start_backends(context, std::move(ends.requests), std::move(ends.events));
  // A failure here does not stop construction: either compute_ gets the endpoint or compute_error_
  // keeps the reason, and the list is set up in both cases.
  auto endpoint = services::client::websocket_base_url(connection.api_root, connection.token, connection.ca_bundle, false);
  if (endpoint) {
    compute_ = std::move(*endpoint);
  } else {
    compute_error_ = std::move(endpoint.error());
  }
  add_overlays();
}

// ---- Contract ----

void ComputersView::set_username(std::string_view name) {
  if (!change_user(name)) return;
  // `mine` depends on the user name, so it is worked out again for the rows already loaded,
  // ignoring ASCII case: "Ana" owns the rows of "ana".
  for (auto& row : state_.list.rows()) row.mine = platform::text::equals_ignoring_ascii_case(row.owner, username_);
  // A dialog for a new computer follows the user, while one in edit mode keeps the owner it has.
  if (create_dialog_ && !create_dialog_->edit_mode) create_dialog_->owner = username_;
  state_.clamp_selection();
  // Taken last, when the rows and the selection already match the new name.
  if (window_.launch_target_waits()) take_launch_target();
}

void ComputersView::handle_key(const tui::Event& event) {
  // A key the pane takes never reaches ListView, whose keys_clear_notice setting covers the other
  // keys, so the notice has to be cleared here.
  if (pane_key(event)) {
    // A message stays until the next key, wherever that key goes.
    if (std::holds_alternative<tui::KeyEvent>(event)) state_.status().reset();
    return;
  }
  ListView::handle_key(event);
}

void ComputersView::shutdown() {
  requests_.send(ComputersRequest{ComputersRequest::Shutdown{}});
  for (auto& session : panes_.sessions) {
    // Close must be sent before the sessions are cleared, since the input channels go with them.
    // Sessions without a valid input are skipped.
    if (session.input.valid()) session.input.send(services::compute::TerminalInput{services::compute::TerminalInput::Close{}});
  }
  panes_.sessions.clear();
  // The index and the focus are reset with the sessions, so that neither refers to a pane that is
  // gone.
  panes_.selected = 0;
  panes_.focus = false;
}

std::optional<std::string> ComputersView::status_text() const {
  if (log_viewer_) return log_viewer_->status_text();
  std::size_t online = 0, executable = 0;
  for (const auto& row : state_.rows()) {
    online += row.running ? 1 : 0;
    // The whole `||` expression is the condition, so a row that is both owned and has the 'x'
    // right counts once. One running row of the user's own, one with rights "rx" and one with "r"
    // give "3 computers │ 1 online │ 2 executable".
    executable += row.mine || row.rights.find('x') != std::string::npos ? 1 : 0;
  }
  return fmt::format("{} {} │ {} online │ {} executable", state_.rows().size(),
                     state_.rows().size() == 1 ? "computer" : "computers", online, executable);
}

bool ComputersView::captures_keys() const {
  const auto* session = panes_.current();
  // Focus alone is not enough: with the panes hidden or no current session, the keys belong to the
  // list.
  return panes_.focus && panes_.layout != TerminalLayout::Hidden && session != nullptr;
}

// ---- Overlays, bottom first: create/edit, delete, tag chooser, log viewer, bulk, batch ----

void ComputersView::add_overlays() {
  // In each entry written out here, `open` guards the optional that the other callbacks
  // dereference, so they may run only while it returns true. The order of the add calls is the
  // stacking order, and a dialog opened from another must be added after it.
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
  // The room this dialog needs is worked out from its content, unlike the fixed minimum of the
  // create dialog.
  overlays_.add({.open = [this] { return delete_dialog_.has_value(); },
                 .keys = [this](const tui::Event& event) { delete_key(event); },
                 .draw = [this](tui::Frame& frame, tui::Rect area) {
                   view_contract::widgets::render(frame.buffer(), area, *delete_dialog_);
                 },
                 .typing = [] { return true; },
                 .fits = [this](tui::Rect area) { return view_contract::widgets::type_to_confirm_fits(area, *delete_dialog_); }});
  overlays_.add({.open = [this] { return tag_chooser_.has_value(); },
                 .keys = [this](const tui::Event& event) { tag_key(event); },
                 .draw = [this](tui::Frame& frame, tui::Rect area) {
                   tags::render(area, frame.buffer(), *tag_chooser_);
                 },
                 .typing = [] { return true; },
                 .busy = [this] { return tag_chooser_->busy || tag_chooser_->pending.has_value(); },
                 .fits = tags::fits});
  overlays_.add(view_parts::overlay(log_viewer_));
  overlays_.add(view_parts::bulk_actions::overlay(bulk_));
  overlays_.add({.open = [this] { return batch_.has_value(); },
                 .keys = [this](const tui::Event& event) { batch_key(event); },
                 .draw = [this](tui::Frame& frame, tui::Rect area) {
                   view_parts::batch_dialog::draw(area, frame.buffer(), *batch_);
                 },
                 .busy = [this] {
                   // Both tests are needed: the stage alone would keep the overlay busy after the
                   // last item had been settled.
                   return batch_->stage == view_parts::batch_dialog::BatchStage::Applying && view_parts::batch_dialog::any_pending(*batch_);
                 },
                 .fits = [this](tui::Rect area) { return view_parts::batch_dialog::fits(area, *batch_); }});
}

bool ComputersView::send(ComputersRequest request) { return requests_.send(std::move(request)); }

}  // namespace kavro::apps::computers::window

namespace kavro::apps::computers {

using window::ComputersView;

std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context, Hosting hosting) {
  // A context of another kind gives a null pointer, which the caller has to check for.
  if (context.kind != view_contract::ViewKind::Computers) return nullptr;
  return std::make_unique<ComputersView>(context, std::move(hosting));
}

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context) {
  return make_hosted_view(context, Hosting{});
}

}  // namespace kavro::apps::computers
