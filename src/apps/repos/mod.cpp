/*
 * Assembles the repositories window: the constructor hands the shared list its model and
 * callbacks, lays the browser over it as a page, starts the backend and registers the dialogs. The
 * optional members are the shared state that links these parts, because a page or overlay counts
 * as open exactly while its optional holds a value. The drawing, key and busy callbacks
 * dereference that optional without a test, so they must run only while open answers true. Both
 * factory functions end in the one constructor.
 */
#include "apps/repos/mod.hpp"

#include "apps/repos/view.hpp"
#include "view_contract/view_descriptors.hpp"

namespace kavro::apps::repos::window {

ReposView::ReposView(const view_contract::ViewContext& context, view_contract::Hosting hosting)
    : ListView(view_contract::ViewKind::Repos, context, hosting), editor_(editor_command()) {
  // The list keeps working on state_ through these pointers and captures of this, so the view must
  // stay at one address. The call belongs in the body because the base class is constructed before
  // state_ exists.
  configure({.model = &state_.model(),
             .show_all = &state_.all_owners,
             .scope_switchable = &state_.own_scope,
             .reset = [this](const std::optional<std::string>& key) { state_.select_key(key); },
             .plural = "repos",
             .singular = "repo",
             .hints = std::string(kHints),
             .badge = [this] { return std::optional<std::string>(view_contract::live_label(state_.live_state).text); },
             .refresh_shown = view_parts::ListWindow::RefreshShown::Moment,
             .keys_clear_notice = true},
            PinWhenHosted::No);
  // The open repository's browser covers the list, with a header and a search of its own.
  set_page({.open = [this] { return browser_.has_value(); },
            .draw = [this](tui::Frame& frame, tui::Rect body, bool nested) {
              draw::render_browser(frame.buffer(), body, *browser_, state_.live_state, window_.refresh_shown(), nested);
            },
            .act = [this](ActionId id) {
              // The answer is true for every action, whatever browser_action did with it.
              browser_action(id);
              return true;
            },
            .busy = [this] {
              // One pending piece is enough: the refs, a tree listing, the preview or its
              // colouring.
              return browser_->refs_loading || !browser_->tree.loading.empty() || browser_->preview.loading ||
                     draw::preview_colouring(*browser_);
            },
            .header = [this] {
              return std::optional<std::string>(fmt::format(
                  "REPOS  {}  {}", label_of(browser_->repo.owner, browser_->repo.id),
                  window_.refresh_shown() ? std::string_view("REFRESHING…")
                                          : view_contract::live_label(state_.live_state).text));
            },
            .list = [this] { return pane_list(); }});
  // A hosted view shows all owners and offers no scope switch. The list was given the addresses of
  // these two fields, so values set after configure still reach it.
  if (hosted()) {
    state_.all_owners = true;
    state_.own_scope = false;
  }
  start_backends(context, [&](RequestReceiver requests, EventSender events) {
    backend::start(std::move(requests), std::move(events), context.connection, wake());
  });
  add_overlays();
}

// ---- Contract ----

void ReposView::set_username(std::string_view name) {
  // An unchanged name stops here. Otherwise everything derived from the old name follows: the list
  // state, the browser's ownership flag and the owner in a create dialog. An edit dialog keeps its
  // owner, which belongs to the repository being edited.
  if (!change_user(name)) return;
  state_.set_user(username_);
  if (browser_) browser_->repo.mine = browser_->repo.owner == username_;
  if (repo_dialog_ && !repo_dialog_->edit_mode) repo_dialog_->owner = username_;
  // A launch target can be waiting for the account's name, so its arrival is a moment to try
  // again.
  if (window_.launch_target_waits()) take_launch_target();
}

void ReposView::shutdown() { requests_.send(ReposRequest{ReposRequest::Shutdown{}}); }

std::optional<std::string> ReposView::status_text() const {
  // Without a browser there is no text. With 3 branches, 20 commits and an entry total of 45 it
  // reads "23 refs · 45 files".
  if (!browser_) return std::nullopt;
  return fmt::format("{} refs · {} files", browser_->branches.size() + browser_->commits.size(),
                     browser_->loaded_entry_total());
}


// ---- Overlays, bottom first: repository dialog, delete dialog, tag chooser, bulk dialog ----

void ReposView::add_overlays() {
  overlays_.add({.open = [this] { return repo_dialog_.has_value(); },
                 .keys = [this](const tui::Event& e) { repo_dialog_key(e); },
                 .draw = [this](tui::Frame& f, tui::Rect a) { draw::render_repo_dialog(f.buffer(), a, *repo_dialog_); },
                 .typing = [] { return true; },
                 .busy = [this] {
                   // A new RepoDialog starts with tags_loading set, so it counts as busy until
                   // that flag is cleared.
                   return repo_dialog_->settings_loading || repo_dialog_->tags_loading || repo_dialog_->saving;
                 },
                 .fits = view_contract::at_least(draw::kRepoDialogMinimum.width, draw::kRepoDialogMinimum.height)});
  overlays_.add({.open = [this] { return delete_dialog_.has_value(); },
                 .keys = [this](const tui::Event& e) { delete_dialog_key(e); },
                 .draw = [this](tui::Frame& f, tui::Rect a) { view_contract::widgets::render(f.buffer(), a, *delete_dialog_); },
                 .typing = [] { return true; },
                 .fits = [this](tui::Rect area) { return view_contract::widgets::type_to_confirm_fits(area, *delete_dialog_); }});
  // Added after the repository dialog so that it lies above it, since that dialog can ask for tags
  // while it stays open.
  overlays_.add({.open = [this] { return tag_dialog_.has_value(); },
                 .keys = [this](const tui::Event& e) { tag_dialog_key(e); },
                 .draw = [this](tui::Frame& f, tui::Rect a) { tags::render(a, f.buffer(), *tag_dialog_); },
                 .typing = [] { return true; },
                 .busy = [this] { return tag_dialog_->busy || tag_dialog_->pending.has_value(); },
                 .fits = tags::fits});
  overlays_.add(view_parts::bulk_actions::overlay(bulk_));
}

void ReposView::set_status(std::string text) {
  // The browser covers the list, so while it is open the message goes to its own status.
  if (browser_)
    browser_->status = std::move(text);
  else
    state_.status() = std::move(text);
}

void ReposView::draw_list(tui::Frame& frame, tui::Rect body, bool) { draw::render_list(frame.buffer(), body, state_); }

}  // namespace kavro::apps::repos::window

namespace kavro::apps::repos {

using window::ReposView;

std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context,
                                                         view_contract::Hosting hosting) {
  // Callers must expect null for a context of another kind; make_view passes it on.
  if (context.kind != view_contract::ViewKind::Repos) return nullptr;
  return std::make_unique<ReposView>(context, std::move(hosting));
}

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context) {
  return make_hosted_view(context, view_contract::Hosting{});
}

}  // namespace kavro::apps::repos
