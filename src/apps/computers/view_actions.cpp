/*
 * Turns key events and named actions into state changes, dialogs, terminal sessions and requests
 * to the computer service. Actions find their computer through target_row, check what they need
 * and report a refusal in the status line; the dialogs they open are then driven by the key
 * handlers, which act on the outcome the dialog code returns. Answers to requests arrive later as
 * events, so a request that could not be sent gets none. Wherever a dialog or status would wait
 * for that answer, the failure is therefore written in on the spot. The handlers for batch, tag,
 * create and delete keys dereference their dialog and need it open.
 */
#include "apps/computers/view.hpp"

namespace kavro::apps::computers::window {

// ---- Keys ----

bool ComputersView::pane_key(const tui::Event& event) {
  // Returning true means the pane took the event. The dereference below depends on captures_keys()
  // holding only while there is a current session.
  if (!captures_keys()) return false;
  services::terminal::TerminalSession& session = *panes_.current();
  const bool ended = !session.unfinished();
  if (const auto* paste = std::get_if<tui::Paste>(&event)) {
    // The emulator knows whether the remote program asked for bracketed paste, in which case the
    // text must arrive wrapped in markers. A paste into an ended session is dropped but still
    // taken.
    if (!ended) services::terminal::send_input(session.input, services::terminal::paste_bytes(paste->text, session.emulator.bracketed_paste()));
    return true;
  }
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  // Key releases go back to the caller; treating them like presses would act on each keystroke
  // twice.
  if (!key || key->kind == tui::KeyEventKind::Release) return false;
  switch (services::terminal::pane_key_action(*key, ended)) {
    // Only the focus goes; the session stays open and keeps its place among the panes.
    case services::terminal::PaneKey::Release: panes_.focus = false; return true;
    case services::terminal::PaneKey::ScrollUp: services::terminal::scroll_by_page(session, true); return true;
    case services::terminal::PaneKey::ScrollDown: services::terminal::scroll_by_page(session, false); return true;
    case services::terminal::PaneKey::Close: services::terminal::close_selected(panes_); return true;
    case services::terminal::PaneKey::Swallow: return true;
    case services::terminal::PaneKey::Send: break;
  }
  // Application cursor mode changes the bytes that arrow keys send, so it is read from the
  // emulator for each key. A key without a byte form is still taken, which keeps it from
  // triggering something in the list behind.
  if (auto bytes = services::terminal::key_to_bytes(*key, session.emulator.application_cursor())) {
    services::terminal::send_input(session.input, std::move(*bytes));
  }
  return true;
}

// Closing drops the dialog, while applying sends one lifecycle request for all its targets and
// leaves the dialog open for the results.
void ComputersView::batch_key(const tui::Event& event) {
  auto outcome = view_parts::batch_dialog::handle_key(*batch_, event);
  if (std::holds_alternative<view_parts::batch_dialog::Close>(outcome)) {
    batch_.reset();
  } else if (auto* apply = std::get_if<view_parts::batch_dialog::Apply>(&outcome)) {
    std::vector<std::string> keys;
    for (const auto& target : batch_->targets) keys.push_back(target.key);
    ComputersRequest request{ComputersRequest::Lifecycle{state_.lifecycle_targets(keys), apply->key}};
    if (!send(std::move(request))) {
      // No results will come for an unsent request, so each target gets the failure as its own
      // result.
      for (const auto& key : keys) view_parts::batch_dialog::set_result(*batch_, key, std::string(kUnavailable));
    }
  }
}

// What a toggle does depends on tag_origin_: from the create dialog it only changes the form and
// the chooser, otherwise it goes to the service at once.
void ComputersView::tag_key(const tui::Event& event) {
  auto outcome = tags::handle_key(*tag_chooser_, event);
  if (std::holds_alternative<tags::Close>(outcome)) {
    tag_chooser_.reset();
    tag_origin_ = TagChooserOrigin::None;
  } else if (auto* toggle = std::get_if<tags::Toggle>(&outcome); toggle && tag_origin_ == TagChooserOrigin::CreateDialog) {
    // Staged: the form takes the change now and the service sees it on save.
    if (create_dialog_) cd::apply_staged_tag(*create_dialog_, toggle->tag, toggle->attach);
    // No service answer follows a staged change, so the chooser's own copy is updated here to
    // match the form.
    domain::records::tag_dialog::apply_update(*tag_chooser_, toggle->tag, toggle->attach);
  } else if (toggle) {
    ComputersRequest request{
        ComputersRequest::UpdateTag{tag_chooser_->owner, tag_chooser_->resource, toggle->tag, toggle->attach}};
    if (!send(std::move(request))) {
      // The toggle would otherwise stay pending, as no event will arrive to settle it.
      tag_chooser_->pending.reset();
      tag_chooser_->error = std::string(kUnavailable);
    }
  }
}

void ComputersView::create_dialog_key(const tui::Event& event) {
  const cd::Activation activation = cd::handle_event(*create_dialog_, event);
  switch (activation) {
    case cd::Activation::Nothing: return;
    case cd::Activation::Close: create_dialog_.reset(); return;
    case cd::Activation::OpenTags:
      // The chooser opens over the form, which stays in place to take the staged tags.
      tag_chooser_ = cd::staged_tag_chooser(*create_dialog_);
      tag_origin_ = TagChooserOrigin::CreateDialog;
      return;
    default: break;
  }
  // Any other activation is offered to submission(), which may return no request; then nothing is
  // sent. submission_dropped runs only if a request was built and could not be sent.
  if (auto request = cd::submission(*create_dialog_, activation); request && !send(std::move(*request))) {
    cd::submission_dropped(*create_dialog_);
  }
}

void ComputersView::delete_key(const tui::Event& event) {
  const auto outcome = delete_dialog_->handle(event);
  if (outcome == delete_dialog::TypeToConfirm::Outcome::Close) {
    delete_dialog_.reset();
  } else if (outcome == delete_dialog::TypeToConfirm::Outcome::Confirm) {
    // Both strings are copied first because reset() destroys the dialog that holds them.
    std::string owner = delete_dialog_->owner;
    std::string id = delete_dialog_->id;
    delete_dialog_.reset();
    // The message is set before the send, as the request moves owner and id away; a failed send
    // then overwrites it.
    state_.status() = fmt::format("Deleting @{}…", key_of(owner, id));
    if (!send(ComputersRequest{ComputersRequest::Delete{std::move(owner), std::move(id)}})) {
      state_.status() = std::string(kUnavailable);
    }
  }
}

// ---- Actions ----

const ComputerRow* ComputersView::target_row() const {
  // The computer of an open detail page comes before the list's selection. If its row is no longer
  // found, the selected row is used, and that may be null, so callers must check.
  if (state_.detail_key) {
    if (const ComputerRow* row = state_.row(*state_.detail_key)) return row;
  }
  return state_.selected_row();
}

// Dispatch runs in three steps: actions that work on both screens return from the first switch, an
// open detail page then handles only going back, and what remains belongs to the list.
void ComputersView::run_action(ActionId id) {
  const bool detail = state_.detail_key.has_value();
  // The terminal, dialog and refresh actions work on both screens.
  switch (id) {
    case ActionId::Refresh: refresh(); return;
    case ActionId::ComputerTerminal: focus_terminal(); return;
    case ActionId::ComputerNewTerminal: open_terminal(); return;
    case ActionId::ComputerNextTerminal:
      // Selection wraps: with 3 sessions, index 2 goes to 0. The size check also keeps the modulo
      // away from an empty list.
      if (panes_.sessions.size() >= 2) panes_.selected = (panes_.selected + 1) % panes_.sessions.size();
      return;
    case ActionId::ComputerTerminalFullscreen:
      // Hidden and Split both go to Fullscreen, and Fullscreen goes back to Split, so this never
      // hides the panes. Focus needs a session to receive the keys.
      panes_.layout = panes_.layout == TerminalLayout::Fullscreen ? TerminalLayout::Split : TerminalLayout::Fullscreen;
      if (!panes_.sessions.empty()) panes_.focus = true;
      return;
    case ActionId::ComputerCloseTerminal: services::terminal::close_selected(panes_); return;
    case ActionId::ComputerOpenShell: open_shell(); return;
    case ActionId::ComputerDelete: open_delete_dialog(); return;
    case ActionId::ComputerEdit: open_edit_dialog(); return;
    case ActionId::ComputerLogs: open_log_viewer(); return;
    case ActionId::ComputerManage: open_power_dialog(); return;
    // On the list the bulk dialog takes it (ListView), with targets.
    case ActionId::ResourceTag:
      if (detail) open_tag_chooser();
      return;
    default: break;
  }
  if (detail) {
    if (id == ActionId::NavBack) {
      state_.detail_key.reset();
      state_.status().reset();
    }
    return;
  }
  bool clears = true;
  switch (id) {
    case ActionId::ComputerOpen: state_.open_selected_detail(); break;
    case ActionId::ComputerCreate: open_create_dialog(); break;
    // An action not handled here leaves the current message in place.
    default: clears = false; break;
  }
  if (clears) state_.status().reset();
}

ComputersView::RefreshPlan ComputersView::refresh_plan() {
  // A refresh the backend cannot take would keep the list loading for good.
  return {.says = state_.detail_key ? "Refreshing computer…" : "Refreshing computers…",
          .raises_loading = true,
          .unsent_ends_loading = true};
}

void ComputersView::focus_terminal() {
  const auto unfinished = [](const services::terminal::TerminalSession& s) { return s.unfinished(); };
  // Also true for an empty list, so the first use opens a terminal, as does a list of ended
  // sessions.
  if (std::none_of(panes_.sessions.begin(), panes_.sessions.end(), unfinished)) {
    open_terminal();
    return;
  }
  // An unfinished current session stays selected; otherwise the first unfinished one is taken. The
  // check above guarantees that the search finds one.
  if (!panes_.current() || !panes_.current()->unfinished()) {
    panes_.selected = static_cast<std::size_t>(
        std::find_if(panes_.sessions.begin(), panes_.sessions.end(), unfinished) - panes_.sessions.begin());
  }
  if (panes_.layout == TerminalLayout::Hidden) panes_.layout = TerminalLayout::Split;
  panes_.focus = true;
}

void ComputersView::open_terminal() {
  const ComputerRow* row = target_row();
  if (!row) return;
  // All the checks come before the session and its channels are made, so a refusal leaves the
  // panes untouched and only sets a message.
  if (!row->running) {
    state_.status() = fmt::format("@{} is not online", row_key(*row));
    return;
  }
  if (!compute_) {
    state_.status() = compute_error_;
    return;
  }
  auto target = services::compute::computer_target(row->owner, row->id);
  if (!target) {
    state_.status() = target.error();
    return;
  }
  const std::uint16_t rows = panes_.pane_size ? panes_.pane_size->rows : services::terminal::kDefaultRows;
  const std::uint16_t cols = panes_.pane_size ? panes_.pane_size->cols : services::terminal::kDefaultCols;
  // Until a pane size is known the defaults apply. The lower bound of 1 keeps a pane with zero
  // rows or columns from starting an empty terminal.
  services::terminal::TerminalSession session(row->owner, row->id, services::terminal::next_instance(panes_, row->owner, row->id),
                                    std::max<std::uint16_t>(rows, 1), std::max<std::uint16_t>(cols, 1));
  // Two one-way channels join the pane and its task: the session keeps the input sender and the
  // event receiver, and the task gets the opposite ends. Mixing up the ends would leave one side
  // without its partner.
  auto [input_tx, input_rx] = rt::unbounded_channel<services::compute::TerminalInput>();
  auto [event_tx, event_rx] = rt::unbounded_channel<services::compute::TerminalEvent>();
  session.input = std::move(input_tx);
  session.events = std::move(event_rx);
  // Shared by the pane and the running task, hence the shared pointer.
  session.window = std::make_shared<services::compute::OutputWindow>();
  session.wake = wake();
  // Reads the drawn size from the session, so it has to be built before the session is moved into
  // panes_ below.
  services::compute::TerminalSessionStart start{*compute_, std::move(*target), std::chrono::seconds(30), session.drawn_rows,
                                      session.drawn_cols, row->id};
  rt::spawn(services::compute::run_terminal_session(std::move(start), std::move(event_tx), wake(), session.window,
                                          std::move(input_rx)));
  panes_.sessions.push_back(std::move(session));
  // The new session is last in the list and becomes the selected one, so the focus set below lands
  // on it.
  panes_.selected = panes_.sessions.size() - 1;
  if (panes_.layout == TerminalLayout::Hidden) panes_.layout = TerminalLayout::Split;
  panes_.focus = true;
}

void ComputersView::open_shell() {
  // One shell request at a time: while an outcome is awaited, further presses do nothing.
  if (shell_outcome_) return;
  const ComputerRow* row = target_row();
  if (!row) return;
  if (!row->running) {
    state_.status() = fmt::format("@{} is not online", row_key(*row));
    return;
  }
  // The sending end travels with the request and the receiver stays in shell_outcome_, where it
  // both delivers the answer and blocks a second request.
  auto [reply, outcome] = rt::oneshot<view_contract::RemoteShellOutcome>();
  request_external(view_contract::RemoteShell{row_key(*row), std::string(), std::move(reply)});
  shell_outcome_.emplace(std::move(outcome));
  state_.status() = fmt::format("Opening shell on @{}…", row_key(*row));
}

bool ComputersView::permitted(const ComputerRow& row, char letter) {
  if (row.mine) return true;
  // Empty rights are treated as not loaded yet, so the user is told to wait rather than that
  // access is denied.
  if (row.rights.empty()) {
    state_.status() = fmt::format("Access for @{} is still loading", row_key(row));
    return false;
  }
  // Rights are a set of letters: "rw" passes 'w' but fails 'd'.
  if (row.rights.find(letter) != std::string::npos) return true;
  // Every letter but 'w' gets the delete wording, so a new permission letter needs a message of
  // its own here.
  state_.status() = letter == 'w'
                              ? fmt::format("@{} requires write (w) permission to edit config", row_key(row))
                              : fmt::format("@{} requires delete (d) permission to be deleted", row_key(row));
  return false;
}

void ComputersView::open_create_dialog() {
  // The dialog opens at once and its options follow by event. If the request cannot be sent, the
  // loading flag is cleared by hand, or the form would wait forever.
  create_dialog_ = cd::open_create(username_);
  if (!send(ComputersRequest{ComputersRequest::LoadCreateOptions{}})) {
    create_dialog_->options_loading = false;
    create_dialog_->options_error = std::string(kUnavailable);
  }
}

void ComputersView::open_edit_dialog() {
  const ComputerRow* row = target_row();
  // permitted() has already set the status when it refuses, so no message is added here.
  if (!row || !permitted(*row, 'w')) return;
  // Only a permanent computer gets past this switch; the other kinds leave their reason in the
  // status and open nothing.
  switch (domain::computers::ComputerType::parse(row->computer_type).kind) {
    case domain::computers::ComputerType::Ephemeral:
      state_.status() =
          fmt::format("@{} is ephemeral, so its config is sealed; create a new computer to change it", row_key(*row));
      return;
    case domain::computers::ComputerType::Unknown:
      state_.status() = fmt::format("@{} has unsupported computer type `{}`", row_key(*row), row->computer_type);
      return;
    case domain::computers::ComputerType::Permanent: break;
  }
  state_.status().reset();
  create_dialog_ = cd::open_edit(*row);
  // A failed send ends both loading states, since no event will follow to clear them.
  if (!send(ComputersRequest{ComputersRequest::LoadConfig{row->owner, row->id}})) {
    create_dialog_->options_loading = false;
    create_dialog_->config_loading = false;
    create_dialog_->error = std::string(kUnavailable);
  }
}

void ComputersView::open_delete_dialog() {
  const ComputerRow* row = target_row();
  if (!row || !permitted(*row, 'd')) return;
  state_.status().reset();
  // Nothing is sent yet: the request goes out from delete_key, once the dialog reports Confirm.
  delete_dialog_ = delete_dialog::open(row->owner, row->id);
}

void ComputersView::open_log_viewer() {
  const ComputerRow* row = target_row();
  if (!row) return;
  state_.status().reset();
  log_viewer_.emplace();
  log_viewer_->target = log_target(*row);
  // The callback captures this, which holds as long as the viewer stays a member of the same view.
  // Target, callback and failure text are all set before request() runs, so that it finds them in
  // place.
  log_viewer_->send = [this](const view_parts::LogTarget& target) {
    return send(ComputersRequest{ComputersRequest::LoadLog{target.owner, target.name}});
  };
  log_viewer_->unavailable = std::string(kUnavailable);
  log_viewer_->request();
}

void ComputersView::open_tag_chooser() {
  const ComputerRow* row = target_row();
  if (!row) return;
  state_.status().reset();
  // The chooser starts from a copy of the row's tags, put in a set, which also drops duplicates.
  tag_chooser_ = domain::records::tag_dialog::open(row->owner, row->id, std::set<std::string>(row->tags.begin(), row->tags.end()));
  // List is used for the detail page as well; what counts is that toggles go straight to the
  // service instead of into a form.
  tag_origin_ = TagChooserOrigin::List;
  if (!send(ComputersRequest{ComputersRequest::LoadTagCatalog{}})) {
    tag_chooser_->busy = false;
    tag_chooser_->error = std::string(kUnavailable);
  }
}

std::vector<domain::bulk_actions::BulkTarget> ComputersView::bulk_targets() const {
  // Each row is reduced to its owner, id, tags and shares; which rows take part is left to
  // list_targets.
  return view_parts::bulk_actions::list_targets(state_.list, services::resource_catalog::Kind::Computer, [](const ComputerRow& row) {
    return view_parts::bulk_actions::RowResource{row.owner, row.id, row.tags, row.shares};
  });
}

void ComputersView::open_power_dialog() {
  std::vector<std::string> keys;
  // On a detail page only that computer is the target, whatever is marked in the list behind it.
  if (state_.detail_key) {
    if (const ComputerRow* row = target_row()) keys.push_back(row_key(*row));
  } else {
    keys = state_.action_targets();
  }
  const auto rows = state_.rows_for_keys(keys);
  // With no matching row there is nothing to act on, and no dialog opens.
  if (rows.empty()) return;
  const auto start = view_parts::batch_dialog::BatchAction::make("online", "START", "Boot the selected computers", pal::kSuccess);
  const auto stop = view_parts::batch_dialog::BatchAction::make("offline", "SHUT DOWN", "Stop the selected computers", pal::kDanger);
  const auto reboot =
      view_parts::batch_dialog::BatchAction::make("reboot", "REBOOT", "Restart and apply pending configuration", pal::kOrange);
  // A single running computer is offered stop and reboot. A single stopped one, or several in
  // whatever state, get start, reboot and stop, because a group may hold both running and stopped
  // computers.
  const bool one_running = rows.size() == 1 && rows.front()->running;
  std::vector<view_parts::batch_dialog::BatchTarget> targets;
  for (const ComputerRow* row : rows) {
    // batch_key later collects the row keys from these targets to build the lifecycle request, so
    // they must stay in the form that the state looks up.
    targets.push_back({row_key(*row), fmt::format("@{}", row_key(*row)), row->running ? "online" : "offline"});
  }
  state_.status().reset();
  // One running computer can only be stopped or rebooted: SHUT DOWN is offered once.
  std::vector<view_parts::batch_dialog::BatchAction> actions =
      one_running ? std::vector<view_parts::batch_dialog::BatchAction>{stop, reboot}
                  : std::vector<view_parts::batch_dialog::BatchAction>{start, reboot, stop};
  batch_ = view_parts::batch_dialog::open("COMPUTER POWER", std::move(targets), std::move(actions), view_parts::batch_dialog::BatchStage::Choose);
}

}  // namespace kavro::apps::computers::window
