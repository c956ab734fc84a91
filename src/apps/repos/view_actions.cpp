/*
 * Turns key events and action ids into changes of the open browser and dialogs, and into requests
 * sent through `requests_`. A dialog's own handler interprets the key and the outcome is applied
 * here; browser keys reach the panes through the callbacks of `pane_list()`. Results come back
 * later as events, so a request often leaves a loading, saving or pending mark behind, which the
 * reply clears, or the sender itself when the send fails. Several methods dereference `browser_`
 * or a dialog unchecked and so must be called only while it is open. Browser moves end in
 * `sync_preview()`, which matches the preview to the tree cursor.
 */
#include "apps/repos/view.hpp"

#include "view_contract/page_list.hpp"
#include "view_contract/tree_keys.hpp"
#include "view_contract/tree_search.hpp"

namespace kavro::apps::repos::window {

// ---- Dialog keys ----

void ReposView::tag_dialog_key(const tui::Event& event) {
  // `tag_dialog_` must be open here. Outcomes other than Close and Toggle need no further work.
  const auto outcome = tags::handle_key(*tag_dialog_, event);
  if (std::holds_alternative<tags::Close>(outcome)) {
    tag_dialog_.reset();
    return;
  }
  const auto* toggle = std::get_if<tags::Toggle>(&outcome);
  if (!toggle) return;
  // A staged chooser edits the tags of the repository form beneath it: the toggle goes into the
  // form's set and is settled in the chooser at once, with no request sent.
  if (tag_dialog_->staged) {
    // The form is a separate optional, and the events for a created or updated repository reset it
    // without closing the chooser, so its presence is tested.
    if (repo_dialog_) {
      if (toggle->attach)
        repo_dialog_->tags.insert(toggle->tag);
      else
        repo_dialog_->tags.erase(toggle->tag);
    }
    domain::records::tag_dialog::apply_update(*tag_dialog_, toggle->tag, toggle->attach);
    return;
  }
  // Outside a form the toggle goes straight to the backend. The chooser shows it as applied only
  // when TagChanged arrives for the same owner and id; TagChangeFailed reports the refusal
  // instead.
  ReposRequest::UpdateTag request{tag_dialog_->owner, tag_dialog_->resource, toggle->tag, toggle->attach};
  if (!requests_.send(ReposRequest{std::move(request)})) {
    // Nothing was sent, so no reply will come to settle the toggle; the pending mark has to go
    // here.
    tag_dialog_->pending.reset();
    tag_dialog_->error = std::string(kUnavailable);
  }
}

// Confirming only sends the request. The row stays in the list until RepoDeleted arrives, and
// DeleteFailed leaves it there with a message.
void ReposView::delete_dialog_key(const tui::Event& event) {
  switch (delete_dialog_->handle(event)) {
    case TypeToConfirm::Outcome::None:
      return;
    case TypeToConfirm::Outcome::Close:
      delete_dialog_.reset();
      return;
    case TypeToConfirm::Outcome::Confirm: {
      // The dialog is moved out before the reset because its owner and id are still needed for the
      // status text and the request.
      TypeToConfirm dialog = std::move(*delete_dialog_);
      delete_dialog_.reset();
      // Set before sending, so that a failed send replaces this text with the unavailable message
      // and not the other way round.
      set_status(fmt::format("Deleting {}…", label_of(dialog.owner, dialog.id)));
      ReposRequest::DeleteRepo request{dialog.owner, dialog.id};
      if (!requests_.send(ReposRequest{std::move(request)})) set_status(std::string(kUnavailable));
      return;
    }
  }
}

void ReposView::repo_dialog_key(const tui::Event& event) {
  RepoDialog& dialog = *repo_dialog_;
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  // Esc is taken before the saving check, so the form can be closed while a save is under way. The
  // request is not withdrawn; if it fails later, `save_failed()` finds no form and uses the status
  // line.
  if (key && key->kind != tui::KeyEventKind::Release && key->code.key == tui::Key::Esc) {
    repo_dialog_.reset();
    return;
  }
  // While a save is under way other input is swallowed, so the form cannot change or be sent a
  // second time.
  if (dialog.saving) return;
  // Held by value outside the dialog, because the Close branch destroys the dialog while the
  // outcome is still being visited. It is not const, so the forms can be moved out of it.
  RepoDialog::Outcome outcome = dialog.handle_event(event);
  std::visit(
      [&](auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, RepoDialog::Close>) {
          // `dialog` dangles from here on; nothing after this branch may touch it.
          repo_dialog_.reset();
        } else if constexpr (std::is_same_v<O, RepoDialog::OpenTags>) {
          open_staged_tags();
        } else if constexpr (std::is_same_v<O, RepoDialog::Create>) {
          const std::string key = domain::repos::repo_key(o.form.owner, o.form.id);
          // Looks only at the rows already loaded, and before the form is moved away. A clash
          // returns with `saving` still false, so the user can correct the ID and try again.
          if (std::ranges::any_of(state_.rows(),
                                  [&](const RepoRow& row) { return domain::repos::repo_key(row.owner, row.id) == key; })) {
            dialog.error = fmt::format("@{} already exists; choose another ID", key);
            return;
          }
          // Set before sending. A failed send clears it below, a failed creation clears it in
          // `save_failed()`, and success drops the whole dialog.
          dialog.saving = true;
          dialog.error.reset();
          ReposRequest::CreateRepo request{std::make_unique<domain::repos::RepoForm>(std::move(o.form))};
          if (!requests_.send(ReposRequest{std::move(request)})) {
            dialog.saving = false;
            dialog.error = std::string(kUnavailable);
          }
        } else if constexpr (std::is_same_v<O, RepoDialog::Update>) {
          dialog.saving = true;
          dialog.error.reset();
          // Both states travel in one request, the form as it was and as it is now, each moved out
          // of the outcome.
          ReposRequest::UpdateRepo request{std::make_unique<domain::repos::RepoForm>(std::move(o.before)),
                                           std::make_unique<domain::repos::RepoForm>(std::move(o.after))};
          if (!requests_.send(ReposRequest{std::move(request)})) {
            dialog.saving = false;
            dialog.error = std::string(kUnavailable);
          }
        }
      },
      outcome);
}

void ReposView::open_staged_tags() {
  RepoDialog& dialog = *repo_dialog_;
  domain::records::tag_dialog::TagDialog chooser =
      domain::records::tag_dialog::open(dialog.owner, std::string(platform::text::trim(dialog.id.text)), dialog.tags, "repository");
  // Built from the form's present tags, so toggles staged in an earlier visit to the chooser still
  // count as attached.
  std::unordered_set<std::string> attached(dialog.tags.begin(), dialog.tags.end());
  chooser.choices = common::ui::tag_choices_from_set(dialog.tag_catalog, attached);
  domain::records::tag_dialog::set_catalog(chooser, dialog.tag_catalog);
  // The form stays open under the chooser; `tag_dialog_key()` relies on both being present to
  // write toggles back into the form.
  tag_dialog_ = std::move(chooser);
}

// ---- Search ----

void ReposView::search_key(const tui::Event& event) {
  // Without a browser the search belongs to the repository list, which the base class handles.
  if (!browser_) {
    ListView::search_key(event);
    return;
  }
  RepoBrowser& b = *browser_;
  // The helper works directly on the tree, the query and both cursors; what remains here is to act
  // on the outcome it reports.
  const auto outcome = view_contract::tree_search_key(b.tree, b.search, b.search_cursor, b.tree_cursor, event);
  using Tag = domain::search::SearchInputOutcome::Tag;
  if (outcome.tag == Tag::Navigate) {
    // `move_in_browser()` syncs the preview itself, so only the other changes need the call below.
    // They can leave a different row under the cursor.
    move_in_browser(outcome.delta);
  } else if (outcome.tag != Tag::Unchanged) {
    sync_preview();
  }
}

// ---- Actions ----

void ReposView::run_action(ActionId id) {
  // Actions on the repository list. Edit and delete do nothing when no row is selected;
  // permissions are checked further in, by `open_edit()` and `open_delete()`.
  switch (id) {
    case ActionId::RepoCreate:
      // Clears the list's previous message so that it does not linger behind the new form.
      state_.status().reset();
      open_create();
      return;
    case ActionId::RepoEdit:
      if (const RepoRow* row = state_.selected_repo()) open_edit(*row);
      return;
    case ActionId::RepoDelete:
      if (const RepoRow* row = state_.selected_repo()) open_delete(*row);
      return;
    case ActionId::RepoBrowse:
      open_browser();
      return;
    default:
      break;
  }
}

view_contract::PageList ReposView::pane_list() {
  // Builds callbacks for the pane that is active now. They look up `browser_` when they run, so
  // they must not outlive the browser, and a list built for one pane keeps moving that pane's
  // cursor after the focus has changed.
  RepoBrowser& b = *browser_;
  view_contract::PageList list;
  switch (b.pane) {
    case Pane::Branches:
      list.count = [this] { return browser_->branches.size(); };
      list.cursor = [this] { return browser_->branch_cursor; };
      list.set_cursor = [this](std::size_t at) { browser_->branch_cursor = at; };
      // `sync_preview()` returns at once unless the tree is the active pane, so left changes
      // nothing in this pane.
      list.left = [this] { sync_preview(); };
      list.right = [this] { enter_tree(); };
      break;
    case Pane::Commits:
      list.count = [this] { return browser_->commits.size(); };
      list.cursor = [this] { return browser_->commit_cursor; };
      list.set_cursor = [this](std::size_t at) { browser_->commit_cursor = at; };
      list.left = [this] {
        // `refs_pane` has to follow `pane` here, since moving left from the tree returns to
        // whichever refs pane it names.
        browser_->pane = browser_->refs_pane = Pane::Branches;
        browser_->status.reset();
        sync_preview();
      };
      list.right = [this] { enter_tree(); };
      break;
    case Pane::Tree:
      list.count = [this] { return browser_->tree_lines()->size(); };
      list.cursor = [this] { return browser_->tree_cursor; };
      list.set_cursor = [this](std::size_t at) { browser_->tree_cursor = at; };
      list.left = [this] {
        // Closing or opening a row can change which line lies under the cursor, hence the sync
        // after both the left and the right step.
        tree_left();
        sync_preview();
      };
      list.right = [this] {
        tree_right();
        sync_preview();
      };
      break;
    case Pane::Preview:
      // The preview has no cursor: its page scrolls over `preview_count()` lines, and left and
      // right shift it by four columns.
      list = view_contract::page_list(b.view.page, preview_count());
      list.left = [this] {
        browser_->view.page.scroll_x_by(-4, draw::preview_widest(*browser_));
        sync_preview();
      };
      list.right = [this] {
        browser_->view.page.scroll_x_by(4, draw::preview_widest(*browser_));
        sync_preview();
      };
      break;
  }
  // The lists of refs and files page by the tree's height, the preview by its page's.
  if (b.pane != Pane::Preview) list.viewport = [this] { return browser_->tree_viewport; };
  // A jump to an end keeps the status line; a move reads on from it.
  list.moved = [this](view_contract::PageMove move) {
    if (move != view_contract::PageMove::End) browser_->status.reset();
    sync_preview();
  };
  list.focus = [this](view_contract::PageFocus to) { focus_pane(to); };
  list.select = [this] { browser_select(); };
  list.back = [this] {
    close_browser();
    // Written to the list's status after closing, because the browser's own status line is gone
    // with the browser.
    state_.status() = "Returned to repository management";
  };
  list.search = [this] {
    RepoBrowser& b = *browser_;
    // Search works on the tree whichever pane had the focus, so the focus moves there first.
    b.pane = Pane::Tree;
    std::optional<std::string> path;
    if (auto line = b.selected_line()) path = std::move(line->path);
    view_contract::start_search(b.search, b.search_cursor, std::move(path));
    b.status.reset();
  };
  return list;
}

void ReposView::browser_action(ActionId id) {
  RepoBrowser& b = *browser_;
  switch (id) {
    case ActionId::Refresh:
      refresh();
      return;
    case ActionId::RepoCreate:
      state_.status().reset();
      open_create();
      return;
    case ActionId::RepoEdit:
      // Edit depends on the pane: among the refs it opens the repository's settings form, in the
      // tree or preview it opens the selected file in the read-only editor.
      if (b.pane == Pane::Branches || b.pane == Pane::Commits)
        open_edit(b.repo);
      else
        read_only_edit();
      return;
    case ActionId::RepoDelete:
      open_delete(b.repo);
      return;
    default:
      return;
  }
}

std::uint64_t ReposView::preview_count() const {
  const RepoBrowser& b = *browser_;
  // `view.lines` may be absent or still belong to another file. It is counted only when its path
  // matches the preview's; otherwise the preview's own line count serves.
  return b.view.lines && b.view.lines->path == b.preview.path ? b.view.lines->line_count() : b.preview_line_count();
}

void ReposView::move_in_browser(std::int64_t delta) {
  RepoBrowser& b = *browser_;
  switch (b.pane) {
    case Pane::Branches: b.branch_cursor = view_contract::step_cursor(b.branch_cursor, delta, b.branches.size()); break;
    case Pane::Commits: b.commit_cursor = view_contract::step_cursor(b.commit_cursor, delta, b.commits.size()); break;
    case Pane::Tree: b.tree_cursor = view_contract::step_cursor(b.tree_cursor, delta, b.tree_lines()->size()); break;
    case Pane::Preview:
      // Scrolls the page instead of moving a cursor, with the same line count that `pane_list()`
      // uses.
      b.view.page.scroll_by(delta, preview_count());
      break;
  }
  b.status.reset();
  sync_preview();
}

// `refs_pane` is left alone, so going left from the tree returns to the pane the user came from.
// The sync then requests the file under the tree cursor, if there is one.
void ReposView::enter_tree() {
  browser_->pane = Pane::Tree;
  browser_->status.reset();
  sync_preview();
}

void ReposView::focus_pane(view_contract::PageFocus to) {
  using view_contract::PageFocus;
  RepoBrowser& b = *browser_;
  // `left` marks the target as one of the two refs panes and records it as the one to return to
  // from the tree.
  auto go = [&](Pane p, bool left) {
    b.pane = p;
    if (left) b.refs_pane = p;
  };
  const Pane from = b.pane;
  // Next runs Branches, Commits, Tree, Preview and round to Branches; Prev runs the same ring
  // backwards. The arrow directions do not wrap.
  switch (to) {
    case PageFocus::Next:
      if (from == Pane::Branches) go(Pane::Commits, true);
      else if (from == Pane::Commits) go(Pane::Tree, false);
      else if (from == Pane::Tree) go(Pane::Preview, false);
      else go(Pane::Branches, true);
      break;
    case PageFocus::Prev:
      if (from == Pane::Branches) go(Pane::Preview, false);
      else if (from == Pane::Commits) go(Pane::Branches, true);
      else if (from == Pane::Tree) go(Pane::Commits, true);
      else go(Pane::Tree, false);
      break;
    case PageFocus::Left:
      if (from == Pane::Branches) go(Pane::Branches, true);
      else if (from == Pane::Commits) go(Pane::Commits, true);
      else if (from == Pane::Tree) go(b.refs_pane, false);
      else go(Pane::Tree, false);
      break;
    case PageFocus::Right:
      go(from == Pane::Tree || from == Pane::Preview ? Pane::Preview : Pane::Tree, false);
      break;
    case PageFocus::Down:
      // Up and down switch only between the two refs panes. From the tree or the preview the focus
      // stays, though the status is still cleared below.
      if (from == Pane::Branches || from == Pane::Commits) go(Pane::Commits, true);
      break;
    case PageFocus::Up:
      if (from == Pane::Branches || from == Pane::Commits) go(Pane::Branches, true);
      break;
  }
  b.status.reset();
  sync_preview();
}

void ReposView::tree_left() {
  RepoBrowser& b = *browser_;
  // The query goes along with the cursor because a search changes which rows are shown, and so
  // which row an index means.
  view_contract::lazy_tree::close_row(b.tree, view_contract::lazy_tree::search_text(b.search.query), b.tree_cursor);
}

void ReposView::tree_right() {
  RepoBrowser& b = *browser_;
  const auto step = view_contract::lazy_tree::open_row(b.tree, view_contract::lazy_tree::search_text(b.search.query),
                                                       b.tree_cursor, false);
  // Only a folder that has just opened and has no listing yet is requested; reopening a listed one
  // sends nothing.
  if (step.move == view_contract::lazy_tree::TreeMove::Opened && !step.listed) request_listing(step.folder);
}

void ReposView::browser_select() {
  RepoBrowser& b = *browser_;
  switch (b.pane) {
    case Pane::Branches:
      // The bound also covers an empty list: cursor 0 with size 0 fails the test and nothing is
      // selected.
      if (b.branch_cursor < b.branches.size()) select_commit(b.branches[b.branch_cursor].commit);
      return;
    case Pane::Commits:
      if (b.commit_cursor < b.commits.size()) select_commit(b.commits[b.commit_cursor].id);
      return;
    case Pane::Tree: {
      const auto line = b.selected_line();
      if (!line) return;
      if (line->entry.is_file) {
        // Requests the file even when its preview is already loaded, so selecting it again reloads
        // it; `sync_preview()` would skip it.
        request_preview(line->path);
      } else if (auto path = b.toggle_folder()) {
        request_listing(*path);
      }
      return;
    }
    case Pane::Preview:
      return;
  }
}

void ReposView::request_listing(const std::string& path) {
  RepoBrowser& b = *browser_;
  // Marked before sending, so a failed send can turn the mark into an error on the same folder.
  // The commit goes with the request, which lets a reply for a commit no longer open be recognised
  // and dropped.
  b.tree.mark_loading(path);
  ReposRequest::LoadTree request{b.repo.owner, b.repo.id, b.commit, path};
  if (!requests_.send(ReposRequest{std::move(request)})) b.tree.fail_listing(path, std::string(kUnavailable));
}

// The catalogue reloads under the browser too: its refs come first.
ReposView::RefreshPlan ReposView::refresh_plan() {
  if (!browser_) return {.says = "Refreshing repositories and build outputs…"};
  // The step reads `browser_` when it runs, not now, so the browser must still be open by then.
  return {.page = [this] {
    browser_->refs_loading = true;
    browser_->status = "Refreshing refs and repository metadata…";
    ReposRequest::LoadRefs request{browser_->repo.owner, browser_->repo.id};
    requests_.send(ReposRequest{std::move(request)});
  }};
}

std::vector<domain::bulk_actions::BulkTarget> ReposView::bulk_targets() const {
  // Each target takes its owner, id, tags and shared flag from its row; the shared list code
  // chooses the rows.
  return view_parts::bulk_actions::list_targets(state_.list, services::resource_catalog::Kind::Repo, [](const RepoRow& row) {
    return view_parts::bulk_actions::RowResource{row.owner, row.id, row.tags, row.shared};
  });
}

bool ReposView::permitted(const RepoRow& row, char letter) {
  // The user's own repositories need no permission letters, so they pass even before access has
  // loaded.
  if (row.mine) return true;
  const std::string subject = label_of(row.owner, row.id);
  // Empty access is read as not loaded yet, not as refused: rows arrive with CatalogLoaded and
  // their letters later with AccessLoaded.
  if (row.access.empty()) {
    set_status(fmt::format("Access for {} is still loading", subject));
    return false;
  }
  // With access "rw", 'w' is found and passes, while 'd' is not and gives the delete message. The
  // wording knows just these two letters, so a new one needs its own text.
  if (row.access.find(letter) == std::string::npos) {
    set_status(letter == 'w' ? fmt::format("{} requires write (w) permission to edit", subject)
                             : fmt::format("{} requires delete (d) permission", subject));
    return false;
  }
  return true;
}

void ReposView::request_tag_catalog() {
  // One reply serves both dialogs, so a failed send has to release whichever are open from waiting
  // and show the error there.
  if (requests_.send(ReposRequest{ReposRequest::LoadTagCatalog{}})) return;
  if (repo_dialog_) {
    repo_dialog_->tags_loading = false;
    repo_dialog_->error = std::string(kUnavailable);
  }
  if (tag_dialog_) {
    tag_dialog_->busy = false;
    tag_dialog_->error = std::string(kUnavailable);
  }
}

void ReposView::open_create() {
  repo_dialog_ = RepoDialog::create(username_);
  // The dialog must exist before this call, which writes a failed send into it.
  request_tag_catalog();
}

void ReposView::open_edit(const RepoRow& row) {
  if (!permitted(row, 'w')) return;
  repo_dialog_ = RepoDialog::edit(row);
  request_tag_catalog();
  // Build disk and default branch are not filled from the row; they arrive with SettingsLoaded,
  // which is matched to this dialog by owner and id.
  requests_.send(ReposRequest{ReposRequest::LoadSettings{row.owner, row.id}});
}

void ReposView::open_delete(const RepoRow& row) {
  // Only opens the confirmation; the request is sent from `delete_dialog_key()`.
  if (!permitted(row, 'd')) return;
  delete_dialog_ = open_delete_dialog(row.owner, row.id);
}

}  // namespace kavro::apps::repos::window
