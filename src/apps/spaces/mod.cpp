/*
 * Builds the spaces window: the constructor gives the list window its model and callbacks, adds a
 * page that covers the list while a space is open, starts the backend and registers the dialogs.
 * The dialogs set up here are open while an optional member such as file_ or preview_ holds a
 * value, so filling or resetting that member shows or hides them. The callbacks capture this and
 * read the state when they run, so they need no new registration when it changes. Work for the
 * backend goes out through requests_. The factories at the end build the view for the spaces kind
 * only.
 */
#include "apps/spaces/mod.hpp"

#include "apps/spaces/view.hpp"
#include "view_contract/view_descriptors.hpp"

namespace kavro::apps::spaces::window {

SpacesView::SpacesView(const view_contract::ViewContext& context, Hosting hosting)
    : ListView(view_contract::ViewKind::Spaces, context, hosting),
      flags_(context.connection.feature_flags),
      editor_(editor_command()) {
  // The window receives pointers into state_, and the callbacks hold this. The view must therefore
  // stay at one address once it is built, which the factories ensure by creating it on the heap.
  configure({.model = &state_.model(),
             .show_all = &state_.show_all,
             .scope_switchable = &state_.scope_switchable,
             .reset = [this](const std::optional<std::string>& key) { state_.select_key(key); },
             .plural = "spaces",
             .singular = "space",
             .hints = std::string(kHints),
             // The title marks a refresh alone, not the loading that follows it.
             .refresh_shown = view_parts::ListWindow::RefreshShown::Moment,
             .keys_clear_notice = true,
             // Beside the browser's panes the focus keys move between panes; on the list
             // alone they are its arrows.
             .focus_keys_move = true,
             .drill = [this] { open_selected_space(); }});
  // An open space's browser covers the list: the kit moves in the pane that has the focus
  // (page_list()), and the panes' other actions are the view's (place()).
  set_page({.open = [this] { return browser_.has_value(); },
            .draw = [this](platform::tui::Frame& frame, platform::tui::Rect body, bool) {
              // The draw, busy and header callbacks dereference browser_ without a test, so they
              // may run only while open() returns true.
              draw::render_open_space(frame.buffer(), body, *browser_, workspace_, local_focused_, local_shown_,
                                      assistant_allowed());
            },
            .busy = [this] { return !browser_->tree.loading.empty(); },
            // The browser's header names the open space.
            .header = [this] {
              // The page hides the list's own title, so the refresh mark is repeated here, taken
              // from the same window_.refresh_shown().
              return std::optional<std::string>(
                  fmt::format("SPACES  @{}{}", browser_->key(), window_.refresh_shown() ? "  REFRESHING…" : ""));
            },
            .list = [this] { return page_list(); }});
  workspace_.root = starting_root();
  // The backend's ends of both channels are moved into the spawned task, which owns them from then
  // on.
  start_backends(context, [&](RequestReceiver requests, EventSender events) {
    platform::runtime::spawn(backend::run(context.connection, std::move(requests), std::move(events), wake()));
  });
  add_overlays();
}

// ---- Contract ----

void SpacesView::set_username(std::string_view name) {
  // This has to come first because the lines below read username_. When it returns false, nothing
  // that depends on the account is worked out again.
  if (!change_user(name)) return;
  state_.set_user(username_);
  if (browser_) {
    // Owner and user are compared without regard to ASCII case, so "Ann" owns a space listed under
    // "ann". is_mine is stored before recompute_writable(), which gets no argument and can work
    // only from what the browser already holds.
    browser_->row.is_mine = platform::text::equals_ignoring_ascii_case(browser_->row.owner, username_);
    browser_->recompute_writable();
  }
  // A waiting launch target is taken up last, after the list and the open browser have the new
  // name.
  if (window_.launch_target_waits()) take_launch_target();
}

// Does nothing: the footer and the open space's page ask assistant_allowed() at each draw, so they
// need no update from here.
void SpacesView::on_feature_flags_changed() {}

// After the events: a preview whose pause is over, and the open folders read again.
bool SpacesView::tick_last(bool changed) {
  const auto now = Clock::now();
  // The deadline is cleared before the preview fires, so one pause gives one preview, and a
  // deadline set during fire_preview() would not be wiped out.
  if (preview_deadline_ && now >= *preview_deadline_) {
    preview_deadline_.reset();
    fire_preview();
    changed = true;
  }
  // The timer is asked before the browser is tested. A reload that falls due with no space open
  // sends no request, yet the tick still counts as a change.
  if (folder_reload_.fire(now)) {
    if (browser_) {
      for (const std::string& folder : browser_->loaded_folders()) request_directory(folder);
    }
    changed = true;
  }
  return changed;
}

// The hints offer the chat only while the account may use the assistant, as it is when
// the footer is drawn.
void SpacesView::render_footer(platform::tui::Frame& frame, platform::tui::Rect area) {
  // The hints start from the full kHints at each draw, since text that has lost its chat entry
  // could not get it back. They must be set before the base class draws the footer.
  window_.set_hints(assistant_allowed() ? std::string(kHints) : without_chat(std::string(kHints)));
  ListView::render_footer(frame, area);
}

// Only queues the request; nothing here waits for the backend to finish.
void SpacesView::shutdown() { requests_.send(SpacesRequest{SpacesRequest::Shutdown{}}); }

std::optional<std::string> SpacesView::status_text() const {
  // No status without an open space. With the line "docs/a.txt" selected and 12 entries loaded in
  // a space that cannot be written, the text ends in "/docs/a.txt │ 12 loaded │ read only"; with
  // no line selected the path is a bare "/".
  if (!browser_) return std::nullopt;
  const auto line = browser_->selected_line();
  return fmt::format("@{} │ {} │ {} loaded │ {}", browser_->key(), line ? "/" + line->path : std::string("/"),
                     browser_->loaded_entry_count(), browser_->writable ? "read/write" : "read only");
}

// The local pane's folders while they load.
bool SpacesView::busy() const { return local_shown_ && !workspace_.loading.empty(); }

// ---- Overlays: bottom first ----

void SpacesView::add_overlays() {
  // As with the page, the callbacks beside open dereference the optional unchecked and rely on
  // being called only while the dialog is open. The dialogs below follow the same pattern.
  overlays_.add({.open = [this] { return file_.has_value(); },
                 .keys = [this](const platform::tui::Event& event) { file_event(event); },
                 .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                   common::ui::dim_area(frame.buffer(), area);
                   draw_file_dialog(frame.buffer(), area, *file_);
                 },
                 .typing = [] { return true; },
                 .busy = [this] { return file_->busy; },
                 .fits = view_contract::at_least(kFileDialogMinimum.width, kFileDialogMinimum.height)});
  // Whether this one fits is worked out from the dialog's content as well as the area, not from a
  // fixed minimum size.
  overlays_.add({.open = [this] { return delete_.has_value(); },
                 .keys = [this](const platform::tui::Event& event) { delete_event(event); },
                 .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                   common::ui::dim_area(frame.buffer(), area);
                   view_contract::widgets::render(frame.buffer(), area, *delete_);
                 },
                 .typing = [] { return true; },
                 .fits = [this](platform::tui::Rect area) { return view_contract::widgets::type_to_confirm_fits(area, *delete_); }});
  overlays_.add(view_parts::bulk_actions::overlay(bulk_));
  // The preview counts as busy through both the load and the colouring. It fits when
  // preview_window() can give it a rectangle, so the size rule is not repeated here.
  overlays_.add({.open = [this] { return preview_.has_value(); },
                 .keys = [this](const platform::tui::Event& event) { preview_event(event); },
                 .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                   common::ui::dim_area(frame.buffer(), area);
                   draw_preview(frame.buffer(), area, *preview_);
                 },
                 .busy = [this] { return preview_->loading || preview_->colouring(); },
                 .fits = [](platform::tui::Rect area) { return preview_window(area).has_value(); },
                 .scrolls = true});
  overlays_.add({.open = [this] { return operation_.has_value(); },
                 .keys = [this](const platform::tui::Event& event) { operation_event(event); },
                 .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                   common::ui::dim_area(frame.buffer(), area);
                   draw_operation(frame.buffer(), area, *operation_);
                 },
                 .busy = [this] { return operation_->pending(); },
                 .fits = [this](platform::tui::Rect area) { return operation_fits(area, *operation_); }});
  overlays_.add({.open = [this] { return chat_.has_value(); },
                 .keys = [this](const platform::tui::Event& event) { chat_event(event); },
                 .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                   common::ui::dim_area(frame.buffer(), area);
                   draw_chat(frame.buffer(), area, *chat_);
                 },
                 .fits = view_contract::at_least(kChatMinimum.width, kChatMinimum.height)});
  // A running submit and a loading tag catalogue both count as busy here, but only space_->busy
  // blocks the dialog's keys, so the form can be filled in while the catalogue loads.
  overlays_.add({.open = [this] { return space_.has_value(); },
                 .keys = [this](const platform::tui::Event& event) { space_dialog_event(event); },
                 .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                   // Runs at each draw before the dialog is rendered, so a change it makes shows
                   // in the same frame.
                   follow_username();
                   common::ui::dim_area(frame.buffer(), area);
                   space_dialog::render(frame.buffer(), area, *space_);
                 },
                 .typing = [] { return true; },
                 .busy = [this] { return space_->busy || space_->catalogue_loading; },
                 .fits = view_contract::at_least(space_dialog::kMinimum.width, space_dialog::kMinimum.height)});
  // Over the space dialog: the chooser it opens takes the keys first.
  overlays_.add({.open = [this] { return tag_chooser_.has_value(); },
                 .keys = [this](const platform::tui::Event& event) { handle_tag_chooser_key(event); },
                 .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                   common::ui::dim_area(frame.buffer(), area);
                   tags::render(area, frame.buffer(), *tag_chooser_);
                 },
                 .typing = [] { return true; },
                 .busy = [this] { return tag_chooser_->busy || tag_chooser_->pending.has_value(); },
                 .fits = tags::fits});
}

}  // namespace kavro::apps::spaces::window

namespace kavro::apps::spaces {

using window::SpacesView;

// Returns null for a context of another kind, so callers have to test the result.
std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context, Hosting hosting) {
  if (context.kind != view_contract::ViewKind::Spaces) return nullptr;
  return std::make_unique<SpacesView>(context, std::move(hosting));
}

// Goes through make_hosted_view() with a default Hosting, so the kind check and its null result
// apply here too.
std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context) {
  return make_hosted_view(context, Hosting{});
}

}  // namespace kavro::apps::spaces
