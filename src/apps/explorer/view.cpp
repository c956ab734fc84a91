/*
 * Keeps the explorer's screen state in step with the worker. Worker events are drained by tick,
 * dispatched to the on overload for their type, and folded into snapshot, the panes and the open
 * dialogs. User actions run the other way: they change the panes directly or leave through
 * send_request, which attaches a copy of snapshot so the worker sees the state the request was
 * made in. snapshot.mode ties the parts together, deciding what navigation moves, which input
 * layer is active and what closing an overlay returns to. render draws from this same state and
 * stores the resulting layout back in snapshot.
 */
#include "apps/explorer/view.hpp"
#include "view_contract/drain.hpp"

#include "apps/explorer/ui/draw.hpp"

#include <fmt/format.h>

#include "platform/runtime/async.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/tui/ansi_text.hpp"
#include "platform/tui/reflow.hpp"
#include "view_contract/connection.hpp"
#include "view_contract/external_request.hpp"

namespace kavro::apps::explorer {

namespace rt = platform::runtime;
namespace dt = worker::tree;
namespace ev = worker::event;
using view_contract::FrameCadence;
using view_contract::InputLayer;

// ---- helpers --------------------------------------------------------------------

platform::tui::Text styled_lines(const std::string& message) {
  // ANSI styling is tried first; the split below is the plain fallback for text that does not
  // parse.
  if (auto styled = platform::tui::text_from_ansi(message)) return std::move(*styled);
  std::vector<platform::tui::Line> lines;
  std::size_t start = 0;
  // The bound includes size(), so an empty message still gives one empty line and "a\n" gives two,
  // "a" and an empty one.
  while (start <= message.size()) {
    const auto end = message.find('\n', start);
    lines.emplace_back(message.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return platform::tui::Text(std::move(lines));
}

namespace {

// The shell answers an editor request on the contract's reply; the worker
// waits on its own, so a small task carries the answer across.
template <class From, class To, class Convert>
rt::Task<void> pass_reply(rt::OneshotReceiver<From> from, std::shared_ptr<rt::OneshotSender<To>> to, Convert convert) {
  auto got = co_await rt::receive(from);
  // If the shell dropped its sender without answering, got is empty and nothing is sent on; the
  // task then just ends and lets go of its hold on the worker's sender.
  if (got && to) to->send(convert(std::move(*got)));
}

}  // namespace

// ---- request log --------------------------------------------------------------------

const std::vector<platform::tui::Line>* RequestLogPane::selected_details(worker::api::Clock::time_point now) {
  // Answers null when nothing is selected, the index lies past the end, or the slot holds no
  // entry, so callers must check before drawing.
  if (!selected || *selected >= entries.size() || !entries[*selected]) return nullptr;
  const auto& entry = entries[*selected];
  // A pending entry's duration runs on, so only its lines are built anew.
  if (entry != details_entry || utc != details_utc || entry->pending()) {
    details_lines = ui::components::request_details_lines(*entry, utc, now);
    details_entry = entry;
    details_utc = utc;
  }
  // Points at the pane's own cache, so a later call may change what the pointer shows.
  return &details_lines;
}

// Moves the window as little as needed to show the row. With a viewport of 10 and offset 0, index
// 9 leaves the offset at 0, while index 12 sets it to 3, putting the row last in the window 3 to
// 12.
void RequestLogPane::scroll_to(std::size_t index) {
  // A viewport of 0 would wrap around if 1 were subtracted, so it counts as 0 here and the row
  // itself becomes the offset.
  const std::size_t w = viewport > 0 ? viewport - 1 : 0;
  if (index < offset) {
    offset = index;
  } else if (index >= offset + w) {
    offset = index >= w ? index - w : 0;
  }
}

namespace {
// Shared by all the log's step and page moves: the target is clamped to the list rather than
// wrapping, then scrolled into view.
void move_selection(RequestLogPane& pane, std::ptrdiff_t delta) {
  const std::size_t n = pane.entries.size();
  if (n == 0) {
    pane.selected.reset();
    return;
  }
  std::size_t next;
  if (!pane.selected) {
    // With no selection yet, a backward move starts at the last entry and any other at the first,
    // whatever the size of delta.
    next = delta < 0 ? n - 1 : 0;
  } else if (delta < 0) {
    const auto step = static_cast<std::size_t>(-delta);
    // Compared before subtracting because the indices are unsigned: from row 1, a step of 3 lands
    // on 0 instead of wrapping to a huge value.
    next = *pane.selected >= step ? *pane.selected - step : 0;
  } else {
    next = std::min(*pane.selected + static_cast<std::size_t>(delta), n - 1);
  }
  pane.selected = next;
  pane.scroll_to(next);
}
}  // namespace

void RequestLogPane::select_previous() { move_selection(*this, -1); }
void RequestLogPane::select_next() { move_selection(*this, 1); }
void RequestLogPane::page_up() { move_selection(*this, -static_cast<std::ptrdiff_t>(viewport)); }
void RequestLogPane::page_down() { move_selection(*this, static_cast<std::ptrdiff_t>(viewport)); }
// The division rounds down, so a viewport of 7 moves 3 rows and a viewport of 1 leaves an existing
// selection where it is.
void RequestLogPane::half_page_up() { move_selection(*this, -static_cast<std::ptrdiff_t>(viewport / 2)); }
void RequestLogPane::half_page_down() { move_selection(*this, static_cast<std::ptrdiff_t>(viewport / 2)); }

// ---- content pane --------------------------------------------------------------------

void ContentPane::set_notice(const worker::ExplorerNotice& notice) {
  // Read before id is overwritten below; it decides whether the reader's scroll position survives,
  // which it does when the same notice is set again.
  const bool same = id && *id == notice.id;
  title = notice.title;
  message = notice.message;
  id = notice.id;
  lines = styled_lines(notice.message);
  unwrapped.reset();
  wrapped_width = 0;
  // Only errors keep an unwrapped copy, and fit_to does nothing without one, so other notices keep
  // their own line breaks.
  if (notice.title == "Error") unwrapped = lines;
  if (!same) offset = 0;
}

// Wraps from the unwrapped copy instead of from lines, so a pane that grows from 40 to 80 columns
// gets its long lines back rather than the old breaks.
void ContentPane::fit_to(std::uint16_t width) {
  // wrapped_width makes repeated calls at one width free; set_notice zeroes it so that new text is
  // wrapped again.
  if (!unwrapped || width == 0 || width == wrapped_width) return;
  std::vector<platform::tui::Line> rows;
  for (const platform::tui::Line& line : unwrapped->lines) {
    for (const auto& row : platform::tui::wrap_words(line, width, false)) {
      platform::tui::Line out;
      for (const auto& g : row) {
        // wrap_words yields single styled symbols; neighbours of equal style are joined into one
        // span to keep the line short.
        if (!out.spans.empty() && out.spans.back().style == g.style) {
          out.spans.back().content += g.symbol;
        } else {
          out.spans.emplace_back(std::string(g.symbol), g.style);
        }
      }
      rows.push_back(std::move(out));
    }
  }
  lines = platform::tui::Text(std::move(rows));
  wrapped_width = width;
}

// ---- the view --------------------------------------------------------------------

ExplorerView::ExplorerView(view_contract::bindings::BindingTable shell_bindings,
                           services::client::Connection connection)
    : ViewBase(view_contract::ViewKind::Explorer),
      shell_bindings_(std::move(shell_bindings)),
      connection_(std::move(connection)) {}

void ExplorerView::attach(rt::UnboundedSender<ExplorerRequest> requests, rt::UnboundedReceiver<ExplorerEvent> events) {
  requests_ = std::move(requests);
  events_ = std::move(events);
}

// Takes the selection from the tree pane, since moves such as go_to_end change it there without
// touching snapshot.selection.
void ExplorerView::send_request(ExplorerOp op) { send_request(std::move(op), tree_pane.tree_state.selected); }

void ExplorerView::send_request(ExplorerOp op, const dt::Path& selection) {
  // The selection is set on a copy, so snapshot.selection stays as it was and apply_state_changed
  // can still compare against it to see whether the worker moved the selection.
  ExplorerSnapshot copy = snapshot;
  copy.selection = selection;
  (void)requests_.send(ExplorerRequest{std::move(copy), std::move(op)});
}

void ExplorerView::show_error(std::string text) {
  // The content pane is refilled from the snapshot's notice, so the error
  // becomes that notice: it stays on screen until the user leaves it.
  snapshot.notice = std::make_shared<const worker::ExplorerNotice>(worker::ExplorerNotice::error(std::move(text)));
}

void ExplorerView::copy_to_clipboard(const std::string& text) {
  // Calling an empty std::function throws, so an unset clipboard is passed as null and comes back
  // as an error text.
  const ui::views::tree::Clipboard* board = clipboard ? &clipboard : nullptr;
  if (auto error = ui::views::tree::copy_text(board, text)) report_error(std::move(*error));
}

void ExplorerView::set_username(std::string_view name) {
  // The field follows the new name only if it still shows the old one, so a half-typed name is
  // kept. The test must come before the profile is changed below.
  if (sign_in.username.text == snapshot.profile.username) {
    sign_in.username.text = std::string(name);
    sign_in.username.cursor = sign_in.username.text.size();
  }
  snapshot.profile.username = std::string(name);
  // apply_state_changed puts this username back into incoming snapshots with the same connection,
  // so one that still carries the earlier name does not undo the change.
  applied_profile = snapshot.profile;
  // Sent last, so that the snapshot copied into the request already holds the new name.
  send_request(worker::op::SetUsername{std::string(name)});
}

void ExplorerView::handle_action(const view_contract::Action& action) {
  using view_contract::ActionId;
  if (action.id == ActionId::NavFirst || action.id == ActionId::NavLast) {
    go_to_end(action.id == ActionId::NavLast);
  } else if (action.id == ActionId::Refresh) {
    send_request(worker::op::Refresh{});
  }
}

// Jumps to the first or last position of whatever the current mode shows; modes without a list or
// text to move through ignore it.
void ExplorerView::go_to_end(bool last) {
  switch (snapshot.mode) {
    case ExplorerMode::Tree:
      if (last) {
        tree_pane.tree_state.select_last(tree_pane.items);
      } else {
        tree_pane.tree_state.select_first(tree_pane.items);
      }
      break;
    case ExplorerMode::Content: content_pane.offset = last ? content_pane.max_offset() : 0; break;
    case ExplorerMode::Log: {
      auto& log = log_pane;
      if (log.entries.empty()) {
        log.selected.reset();
        break;
      }
      if (!last) {
        log.selected = 0;
        log.offset = 0;
      } else {
        log.selected = log.entries.size() - 1;
        // The last row goes through scroll_to to fill the window above it, whereas the first row
        // can simply set the offset to 0.
        log.scroll_to(*log.selected);
      }
      break;
    }
    case ExplorerMode::Help:
    case ExplorerMode::RequestDetails:
    case ExplorerMode::ResourceLog: {
      ui::components::TextPopup& popup = snapshot.mode == ExplorerMode::Help             ? help_popup
                          : snapshot.mode == ExplorerMode::RequestDetails ? details_popup
                                                                          : resource_log_popup;
      popup.pager.scroll = last ? popup.largest_offset() : 0;
      // The scrollbar keeps its own position and has to be moved together with the pager.
      popup.scrollbar.position = popup.pager.scroll;
      break;
    }
    case ExplorerMode::History:
      if (snapshot.history) {
        const auto n = snapshot.history->revisions.size();
        // An empty history passes no index, which clears the selection and sends no request;
        // otherwise the chosen revision is requested at once.
        change_revision(n == 0 ? std::nullopt : std::optional<std::size_t>(last ? n - 1 : 0));
      }
      break;
    default: break;
  }
}

// Dialog modes are decided first, so a popup whose search field is open still answers Dialog.
// Outside them, any active text field answers Search, including the sign-in fields.
InputLayer ExplorerView::input_layer() const {
  switch (snapshot.mode) {
    case ExplorerMode::Help:
    case ExplorerMode::RequestDetails:
    case ExplorerMode::ResourceLog:
    case ExplorerMode::ProfileSelector:
    case ExplorerMode::History:
    case ExplorerMode::Confirm: return InputLayer::Dialog;
    default: break;
  }
  return is_text_input_active() ? InputLayer::Search : InputLayer::Root;
}

// Tells whether typed characters belong to a text field. In sign-in this depends on the focused
// element, so focus on anything but the four fields gives false.
bool ExplorerView::is_text_input_active() const {
  switch (snapshot.mode) {
    case ExplorerMode::Tree: return tree_pane.name_prompt.has_value() || tree_pane.search_prompt.has_value();
    case ExplorerMode::Log: return log_pane.search.has_value();
    case ExplorerMode::SignIn: {
      using E = ui::views::login::LoginElement;
      const auto element = sign_in.focused();
      return element && (*element == E::Username || *element == E::Password || *element == E::Profile ||
                         *element == E::ApiUrl);
    }
    case ExplorerMode::Help: return help_popup.search.has_value();
    case ExplorerMode::RequestDetails: return details_popup.search.has_value();
    case ExplorerMode::ResourceLog: return resource_log_popup.search.has_value();
    case ExplorerMode::ProfileSelector: return true;
    default: return false;
  }
}

std::optional<view_contract::SearchPrompt> ExplorerView::search_prompt() const {
  // Covers the tree pane's search alone; searches in the log and the popups count in
  // is_text_input_active but are not reported here.
  if (!tree_pane.search_prompt) return std::nullopt;
  return view_contract::SearchPrompt{*tree_pane.search_prompt, "search:", tree_pane.search_prompt->size()};
}

// Redraws on a timer only where something on screen changes by itself: while loading, and while
// pending requests have a running duration. The order matters, because a visible log decides
// before the tree or a notice can answer None.
FrameCadence ExplorerView::frame_cadence() const {
  if (snapshot.screen == ExplorerScreen::Loading) return FrameCadence::Every33ms;
  if (snapshot.log_visible) return log_pane.pending > 0 ? FrameCadence::EveryFrame : FrameCadence::None;
  if (snapshot.tree_visible || notice_shown()) return FrameCadence::None;
  return log_pane.pending > 0 ? FrameCadence::EveryFrame : FrameCadence::None;
}

// ---- tick --------------------------------------------------------------------

bool ExplorerView::tick(view_contract::TickBudget& budget) {
  // The budget bounds how much one tick handles.
  return view_contract::drain_events(events_, budget, wake(),
                                     [this](ExplorerEvent&& event) { apply_event(std::move(event)); });
}

void ExplorerView::apply_event(ExplorerEvent event) {
  // The event's type selects the on overload, so a new event type without one fails to compile.
  std::visit([this](auto& e) { on(e); }, event);
}

void ExplorerView::on(ev::EditText& e) {
  // The shell gets the sending end with the request, and the spawned task waits on the receiving
  // end, so this handler returns without waiting for the editor.
  auto [tx, rx] = rt::oneshot<std::string>();
  request_external(view_contract::EditText{e.editor, std::move(e.text), std::move(tx)});
  rt::spawn(pass_reply<std::string, std::string>(std::move(rx), std::move(e.reply), [](std::string text) { return text; }));
}

void ExplorerView::on(ev::EditFile& e) {
  auto [tx, rx] = rt::oneshot<view_contract::Done>();
  request_external(view_contract::OpenPath{e.editor, e.path.string(), std::move(tx)});
  rt::spawn(pass_reply<view_contract::Done, std::monostate>(std::move(rx), std::move(e.reply),
                                                            [](view_contract::Done) { return std::monostate{}; }));
}

void ExplorerView::on(ev::Reveal& e) { tree_pane.reveal(e.path); }

void ExplorerView::on(ev::SignInError& e) { sign_in.message = std::move(e.message); }

void ExplorerView::on(ev::SignInCleared&) { sign_in.message.reset(); }

void ExplorerView::on(ev::ConfirmationRequired& e) {
  confirm = ui::components::ConfirmDialog::open(std::move(e.message));
  // Puts the choice on cancel, so that accepting the preset choice does not confirm.
  if (e.cancel_first) confirm->select_cancel();
  snapshot.mode = ExplorerMode::Confirm;
}

void ExplorerView::on(ev::Profiles& e) {
  profile_selector = ui::components::profile_selector::create(std::move(e.entries), std::move(e.current));
  snapshot.mode = ExplorerMode::ProfileSelector;
}

void ExplorerView::on(ev::Timestamps& e) { log_pane.timestamps = e.mode; }

void ExplorerView::on(ev::SessionReady& e) {
  // Kept as the reference for same_connection when later snapshots arrive.
  applied_profile = e.profile;
  services::client::Connection connection;
  connection.api_root = e.profile.api_root;
  // A profile without a token yields an empty string, as the connection has no separate state for
  // a missing one here.
  connection.token = e.profile.token.value_or("");
  connection.ca_bundle = e.profile.ca;
  connection.feature_flags.replace(services::features::FlagSet(e.feature_flags.begin(), e.feature_flags.end()));
  // Carried over from the existing connection, since the one built here starts from the profile
  // alone.
  connection.live = connection_.live;
  std::optional<std::string> name;
  // An unnamed profile is passed on as no name rather than as an empty one.
  if (!e.profile.name.empty()) name = e.profile.name;
  request_session_update(view_contract::SessionUpdate{e.profile.username, std::move(connection), std::move(name)});
}

void ExplorerView::on(ev::TreeLoaded&) {
  auto& state = tree_pane.tree_state;
  // Once children have arrived, the selected node is opened to show them and scrolled back into
  // view.
  if (!state.selected.empty()) {
    state.scroll_to_selected = true;
    state.open(state.selected);
  }
}

void ExplorerView::on(ev::StateChanged& e) { apply_state_changed(std::move(e.snapshot)); }

void ExplorerView::on(ev::RequestLog& e) { apply_request_log(std::move(e.items)); }

void ExplorerView::apply_state_changed(std::shared_ptr<ExplorerSnapshot> next_ptr) {
  if (!next_ptr) return;
  // A copy, because the fields adjusted below must not change in the shared snapshot.
  ExplorerSnapshot next = *next_ptr;
  // A reference, not a copy: every comparison with old has to happen before snapshot is replaced
  // at the end.
  const ExplorerSnapshot& old = snapshot;
  if (applied_profile && applied_profile->same_connection(next.profile)) {
    next.profile.username = applied_profile->username;
  }
  // A change of screen forces the matching mode and shows the log only for Ready; without one, the
  // mode and log visibility of the incoming snapshot stand.
  if (next.screen != old.screen) {
    next.mode = next.screen == ExplorerScreen::Loading  ? ExplorerMode::Loading
                : next.screen == ExplorerScreen::SignIn ? ExplorerMode::SignIn
                                                        : ExplorerMode::Tree;
    next.log_visible = next.screen == ExplorerScreen::Ready;
  }
  if (next.tree != old.tree || next.show_system != old.show_system) {
    // Must be read before set_items fills the list.
    const bool first_listing = tree_pane.items.empty();
    // root holds the full tree while items are built from the displayed part. It is set before
    // prune_marks, which checks marks against it, and the index is rebuilt last from the marks
    // that remain.
    tree_pane.root = *next.tree;
    tree_pane.set_items(ui::views::tree::build_items(dt::displayed_tree(*next.tree, next.show_system)));
    tree_pane.prune_marks();
    tree_pane.rebuild_mark_index();
    // With nothing selected the first Enter would act on nothing and the
    // moves would have no row to start from.
    if (first_listing && tree_pane.tree_state.selected.empty() && next.selection.empty()) {
      tree_pane.tree_state.select_first(tree_pane.items);
    }
  }
  // An unchanged worker selection leaves the pane alone, so moves the user made meanwhile are not
  // undone.
  if (next.selection != old.selection) {
    auto& state = tree_pane.tree_state;
    // Opens each ancestor so the row can be seen: for a path of a, b, c it opens a, then a/b, and
    // finally selects a/b/c without opening it.
    for (std::size_t n = 1; n < next.selection.size(); ++n) {
      dt::Path prefix(next.selection.begin(), next.selection.begin() + static_cast<std::ptrdiff_t>(n));
      state.select(prefix);
      state.open(prefix);
    }
    state.select(next.selection);
  }
  if (!(next.profile == old.profile)) {
    // With the same profile name and connection, the sign-in form is left alone except for a
    // username the user has not edited. Any other change refills the fields and moves the focus.
    const bool only_user = next.profile.name == old.profile.name && next.profile.same_connection(old.profile);
    auto set_field = [](ui::components::input::TextInput& field, const std::string& text) {
      field.text = text;
      field.cursor = text.size();
    };
    if (only_user) {
      if (sign_in.username.text == old.profile.username) set_field(sign_in.username, next.profile.username);
    } else {
      set_field(sign_in.username, next.profile.username);
      set_field(sign_in.profile, next.profile.name);
      set_field(sign_in.api_url, next.profile.api_root);
      using E = ui::views::login::LoginElement;
      // Focus goes to the first thing still to be typed: the username if there is none, otherwise
      // the password.
      sign_in.focus(next.profile.username.empty() ? E::Username : E::Password);
    }
  }
  snapshot = std::move(next);
}

void ExplorerView::apply_request_log(std::vector<worker::api::RequestLogEntry> items) {
  auto& log = log_pane;
  const std::size_t n = log.entries.size();
  const std::size_t m = items.size();
  // Follows the tail if the window already reached the end: with 100 entries, a viewport of 20 and
  // offset 80, growing to 103 moves the offset to 83. It stays put when the selected entry is the
  // top row, which the shift would push out of view.
  if (log.viewport > 0 && log.offset + log.viewport >= n && (!log.selected || *log.selected != log.offset)) {
    log.offset = m > log.viewport ? m - log.viewport : 0;
  }
  // Counted before items is moved from; empty slots are skipped.
  log.pending = static_cast<std::size_t>(
      std::count_if(items.begin(), items.end(), [](const auto& item) { return item && item->pending(); }));
  log.entries = std::move(items);
  if (log.selected) {
    if (m == 0) {
      log.selected.reset();
    } else {
      // Keeps the index inside a list that shrank: row 7 of a list now 5 long becomes row 4.
      log.selected = std::min(*log.selected, m - 1);
    }
  }
}

// ---- popups, history, confirmation ---------------------------------------------------

bool ExplorerView::close_overlay() {
  // Answers whether something was closed, so the caller can tell when the mode had nothing to
  // leave.
  switch (snapshot.mode) {
    case ExplorerMode::Help: snapshot.mode = ExplorerMode::Tree; return true;
    // Details return to the log, unlike the other overlays, which go back to the tree.
    case ExplorerMode::RequestDetails: snapshot.mode = ExplorerMode::Log; return true;
    case ExplorerMode::ResourceLog:
      snapshot.popup.reset();
      snapshot.mode = ExplorerMode::Tree;
      return true;
    case ExplorerMode::ProfileSelector:
      profile_selector.reset();
      snapshot.mode = ExplorerMode::Tree;
      return true;
    case ExplorerMode::History: close_history(); return true;
    case ExplorerMode::Confirm:
      if (confirm) confirm->discard();
      confirm.reset();
      snapshot.mode = ExplorerMode::Tree;
      // The worker is told as well, after the mode has changed, so the request's snapshot no
      // longer shows the dialog.
      send_request(worker::op::CancelConfirm{});
      return true;
    case ExplorerMode::SignIn:
      // Sign-in can be left only over a ready screen; otherwise there is no tree to return to.
      if (snapshot.screen == ExplorerScreen::Ready) {
        snapshot.mode = ExplorerMode::Tree;
        return true;
      }
      return false;
    default: return false;
  }
}

void ExplorerView::show_history() {
  const auto& selected = tree_pane.tree_state.selected;
  if (selected.empty()) return;
  const auto found = dt::find_node(*snapshot.tree, selected);
  // Only a file whose entry was found has a history to show; for anything else the call has no
  // effect.
  if (!found || !found->entry || found->entry->info.type_ != dt::NodeKind::File) return;
  // Resets the dialog before asking, so a new history does not open at the row and scroll position
  // of the last one.
  history_modal.list.select(0);
  history_modal.preview_focused = false;
  history_modal.preview_offset = 0;
  history_modal.preview_scrollbar = {};
  send_request(worker::op::ShowHistory{selected.back()});
}

void ExplorerView::close_history() {
  snapshot.history.reset();
  snapshot.mode = ExplorerMode::Tree;
  // The notice is dropped too, so the content pane does not keep what the history left there.
  snapshot.notice.reset();
  history_modal.preview_focused = false;
  history_modal.preview_offset = 0;
}

void ExplorerView::select_revision() {
  const auto& selected = history_modal.list.selected;
  // The list can have a selection before any history has arrived, since show_history selects row 0
  // as it sends the request.
  if (!snapshot.history || !selected) return;
  const auto& revisions = snapshot.history->revisions;
  // Row 0 is also selected when there are no revisions, so the index is checked against the list.
  if (*selected >= revisions.size()) return;
  send_request(worker::op::SelectRevision{snapshot.history->path, revisions[*selected].request_id});
}

void ExplorerView::restore_revision() {
  if (!snapshot.history) return;
  // Sent before closing, because close_history discards the path and content read here.
  send_request(worker::op::RestoreRevision{snapshot.history->path, snapshot.history->content});
  close_history();
}

void ExplorerView::change_revision(std::optional<std::size_t> index) {
  history_modal.list.selected = index;
  select_revision();
}

void ExplorerView::search_tree(const std::string& text, const dt::Path& start, bool backwards) {
  // Goes through select so that the match is also scrolled into view.
  tree_pane.tree_state.select(dt::search(*snapshot.tree, text, start, backwards));
}

}  // namespace kavro::apps::explorer

namespace kavro::apps::explorer {

void ExplorerView::render(platform::tui::Frame& frame, platform::tui::Rect area) {
  drawn_area_ = area;
  // The layout is kept in snapshot, so later requests carry it to the worker.
  snapshot.layout = ui::draw(frame, area, *this);
}

}  // namespace kavro::apps::explorer
