#include "apps/repos/view.hpp"

#include "view_contract/tree_search.hpp"

namespace kavro::apps::repos::window {

// ---- Dialog keys ----

void ReposView::tag_dialog_key(const tui::Event& event) {
  const auto outcome = tags::handle_key(*tag_dialog_, event);
  if (std::holds_alternative<tags::Close>(outcome)) {
    tag_dialog_.reset();
    return;
  }
  const auto* toggle = std::get_if<tags::Toggle>(&outcome);
  if (!toggle) return;
  if (tag_dialog_->staged) {
    if (repo_dialog_) {
      if (toggle->attach)
        repo_dialog_->tags.insert(toggle->tag);
      else
        repo_dialog_->tags.erase(toggle->tag);
    }
    domain::records::tag_dialog::apply_update(*tag_dialog_, toggle->tag, toggle->attach);
    return;
  }
  ReposRequest::UpdateTag request{tag_dialog_->owner, tag_dialog_->resource, toggle->tag, toggle->attach};
  if (!requests_.send(ReposRequest{std::move(request)})) {
    tag_dialog_->pending.reset();
    tag_dialog_->error = std::string(kUnavailable);
  }
}

void ReposView::delete_dialog_key(const tui::Event& event) {
  switch (delete_dialog_->handle(event)) {
    case TypeToConfirm::Outcome::None:
      return;
    case TypeToConfirm::Outcome::Close:
      delete_dialog_.reset();
      return;
    case TypeToConfirm::Outcome::Confirm: {
      TypeToConfirm dialog = std::move(*delete_dialog_);
      delete_dialog_.reset();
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
  if (key && key->kind != tui::KeyEventKind::Release && key->code.key == tui::Key::Esc) {
    repo_dialog_.reset();
    return;
  }
  if (dialog.saving) return;
  RepoDialog::Outcome outcome = dialog.handle_event(event);
  std::visit(
      [&](auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, RepoDialog::Close>) {
          repo_dialog_.reset();
        } else if constexpr (std::is_same_v<O, RepoDialog::OpenTags>) {
          open_staged_tags();
        } else if constexpr (std::is_same_v<O, RepoDialog::Create>) {
          const std::string key = domain::repos::repo_key(o.form.owner, o.form.id);
          if (std::ranges::any_of(state_.rows(),
                                  [&](const RepoRow& row) { return domain::repos::repo_key(row.owner, row.id) == key; })) {
            dialog.error = fmt::format("@{} already exists; choose another ID", key);
            return;
          }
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
  std::unordered_set<std::string> attached(dialog.tags.begin(), dialog.tags.end());
  chooser.choices = common::ui::tag_choices_from_set(dialog.tag_catalog, attached);
  domain::records::tag_dialog::set_catalog(chooser, dialog.tag_catalog);
  tag_dialog_ = std::move(chooser);
}

// ---- Search ----

void ReposView::search_key(const tui::Event& event) {
  if (!browser_) {
    ListView::search_key(event);
    return;
  }
  RepoBrowser& b = *browser_;
  std::optional<std::string> found;
  if (auto line = b.selected_line()) found = std::move(line->path);
  const domain::search::SearchInputOutcome outcome = b.search.handle_key(event);
  switch (outcome.tag) {
    case domain::search::SearchInputOutcome::Tag::Navigate:
      move_in_browser(outcome.delta);
      break;
    case domain::search::SearchInputOutcome::Tag::Unchanged:
      break;
    default: {
      const auto rows = view_contract::tree_query_rows(b.tree, view_contract::lazy_tree::search_text(b.search.query));
      if (auto at = b.search_cursor.place(outcome, b.search, found, rows)) b.tree_cursor = *at;
      b.clamp_tree_cursor();
      sync_preview();
      break;
    }
  }
}

// ---- Actions ----

void ReposView::run_action(ActionId id) {
  switch (id) {
    case ActionId::RepoCreate:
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

void ReposView::browser_action(ActionId id) {
  RepoBrowser& b = *browser_;
  switch (id) {
    case ActionId::NavUp:
      move_in_browser(-1);
      return;
    case ActionId::NavDown:
      move_in_browser(1);
      return;
    case ActionId::NavHalfPageUp:
    case ActionId::NavHalfPageDown: {
      const std::uint64_t h =
          std::max<std::uint64_t>(1, (b.pane == Pane::Preview ? b.view.page.page_height : b.tree_viewport) / 2);
      move_in_browser(id == ActionId::NavHalfPageUp ? -static_cast<std::int64_t>(h) : static_cast<std::int64_t>(h));
      return;
    }
    case ActionId::NavFirst:
      switch (b.pane) {
        case Pane::Branches: b.branch_cursor = 0; break;
        case Pane::Commits: b.commit_cursor = 0; break;
        case Pane::Tree: b.tree_cursor = 0; break;
        case Pane::Preview: b.view.page.scroll = 0; break;
      }
      sync_preview();
      return;
    case ActionId::NavLast: {
      auto last = [](std::size_t n) { return n == 0 ? std::size_t{0} : n - 1; };
      switch (b.pane) {
        case Pane::Branches: b.branch_cursor = last(b.branches.size()); break;
        case Pane::Commits: b.commit_cursor = last(b.commits.size()); break;
        case Pane::Tree: b.tree_cursor = last(b.tree_lines()->size()); break;
        case Pane::Preview: b.view.page.scroll = b.view.page.max_scroll(preview_count()); break;
      }
      sync_preview();
      return;
    }
    case ActionId::NavLeft:
      switch (b.pane) {
        case Pane::Branches: break;
        case Pane::Commits:
          b.pane = b.refs_pane = Pane::Branches;
          b.status.reset();
          break;
        case Pane::Tree: tree_left(); break;
        case Pane::Preview: b.view.page.scroll_x_by(-4, draw::preview_widest(b)); break;
      }
      sync_preview();
      return;
    case ActionId::NavRight:
      switch (b.pane) {
        case Pane::Branches:
        case Pane::Commits:
          b.pane = Pane::Tree;
          b.status.reset();
          break;
        case Pane::Tree: tree_right(); break;
        case Pane::Preview: b.view.page.scroll_x_by(4, draw::preview_widest(b)); break;
      }
      sync_preview();
      return;
    case ActionId::NavNextPane:
    case ActionId::NavPrevPane:
    case ActionId::NavFocusLeft:
    case ActionId::NavFocusRight:
    case ActionId::NavFocusUp:
    case ActionId::NavFocusDown:
      focus_pane(id);
      return;
    case ActionId::NavSelect:
      browser_select();
      return;
    case ActionId::NavBack:
      close_browser();
      state_.status() = "Returned to repository management";
      return;
    case ActionId::NavSearch:
      b.pane = Pane::Tree;
      {
        std::optional<std::string> path;
        if (auto line = b.selected_line()) path = std::move(line->path);
        b.search_cursor.started(std::move(path), !domain::search::effective_query(b.search.query).empty());
      }
      b.search.active = true;
      b.search.cursor = b.search.query.size();
      b.status.reset();
      return;
    case ActionId::Refresh:
      refresh();
      return;
    case ActionId::RepoCreate:
      state_.status().reset();
      open_create();
      return;
    case ActionId::RepoEdit:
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
  return b.view.lines && b.view.lines->path == b.preview.path ? b.view.lines->line_count() : b.preview_line_count();
}

void ReposView::move_in_browser(std::int64_t delta) {
  RepoBrowser& b = *browser_;
  auto step = [delta](std::size_t cur, std::size_t n) -> std::size_t {
    if (n == 0) return 0;
    const std::int64_t to = static_cast<std::int64_t>(cur) + delta;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(to, 0, static_cast<std::int64_t>(n) - 1));
  };
  switch (b.pane) {
    case Pane::Branches: b.branch_cursor = step(b.branch_cursor, b.branches.size()); break;
    case Pane::Commits: b.commit_cursor = step(b.commit_cursor, b.commits.size()); break;
    case Pane::Tree: b.tree_cursor = step(b.tree_cursor, b.tree_lines()->size()); break;
    case Pane::Preview:
      b.view.page.scroll_by(delta, preview_count());
      break;
  }
  b.status.reset();
  sync_preview();
}

void ReposView::focus_pane(ActionId id) {
  RepoBrowser& b = *browser_;
  auto go = [&](Pane p, bool left) {
    b.pane = p;
    if (left) b.refs_pane = p;
  };
  const Pane from = b.pane;
  switch (id) {
    case ActionId::NavNextPane:
      if (from == Pane::Branches) go(Pane::Commits, true);
      else if (from == Pane::Commits) go(Pane::Tree, false);
      else if (from == Pane::Tree) go(Pane::Preview, false);
      else go(Pane::Branches, true);
      break;
    case ActionId::NavPrevPane:
      if (from == Pane::Branches) go(Pane::Preview, false);
      else if (from == Pane::Commits) go(Pane::Branches, true);
      else if (from == Pane::Tree) go(Pane::Commits, true);
      else go(Pane::Tree, false);
      break;
    case ActionId::NavFocusLeft:
      if (from == Pane::Branches) go(Pane::Branches, true);
      else if (from == Pane::Commits) go(Pane::Commits, true);
      else if (from == Pane::Tree) go(b.refs_pane, false);
      else go(Pane::Tree, false);
      break;
    case ActionId::NavFocusRight:
      go(from == Pane::Tree || from == Pane::Preview ? Pane::Preview : Pane::Tree, false);
      break;
    case ActionId::NavFocusDown:
      if (from == Pane::Branches || from == Pane::Commits) go(Pane::Commits, true);
      break;
    case ActionId::NavFocusUp:
      if (from == Pane::Branches || from == Pane::Commits) go(Pane::Branches, true);
      break;
    default:
      break;
  }
  b.status.reset();
  sync_preview();
}

void ReposView::tree_left() {
  RepoBrowser& b = *browser_;
  const auto line = b.selected_line();
  if (!line) return;
  if (!line->entry.is_file && b.tree.expanded.contains(line->path)) {
    b.tree.collapse(line->path);
    b.clamp_tree_cursor();
    return;
  }
  const std::size_t slash = line->path.rfind('/');
  if (slash == std::string::npos) return;
  const std::string parent = line->path.substr(0, slash);
  if (auto at = view_contract::lazy_tree::find_line(*b.tree_lines(), parent)) b.tree_cursor = *at;
}

void ReposView::tree_right() {
  RepoBrowser& b = *browser_;
  const auto line = b.selected_line();
  if (!line || line->entry.is_file || b.tree.expanded.contains(line->path)) return;
  b.tree.expanded.insert(line->path);
  ++b.tree.generation;
  if (!b.tree.is_loaded(line->path)) request_listing(line->path);
}

void ReposView::browser_select() {
  RepoBrowser& b = *browser_;
  switch (b.pane) {
    case Pane::Branches:
      if (b.branch_cursor < b.branches.size()) select_commit(b.branches[b.branch_cursor].commit);
      return;
    case Pane::Commits:
      if (b.commit_cursor < b.commits.size()) select_commit(b.commits[b.commit_cursor].id);
      return;
    case Pane::Tree: {
      const auto line = b.selected_line();
      if (!line) return;
      if (line->entry.is_file) {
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
  b.tree.mark_loading(path);
  ReposRequest::LoadTree request{b.repo.owner, b.repo.id, b.commit, path};
  if (!requests_.send(ReposRequest{std::move(request)})) b.tree.fail_listing(path, std::string(kUnavailable));
}

// The catalogue reloads under the browser too: its refs come first.
ReposView::RefreshPlan ReposView::refresh_plan() {
  if (!browser_) return {.says = "Refreshing repositories and build outputs…"};
  return {.page = [this] {
    browser_->refs_loading = true;
    browser_->status = "Refreshing refs and repository metadata…";
    ReposRequest::LoadRefs request{browser_->repo.owner, browser_->repo.id};
    requests_.send(ReposRequest{std::move(request)});
  }};
}

std::vector<domain::bulk_actions::BulkTarget> ReposView::bulk_targets() const {
  return view_parts::bulk_actions::list_targets(state_.list, services::resource_catalog::Kind::Repo, [](const RepoRow& row) {
    return view_parts::bulk_actions::RowResource{row.owner, row.id, row.tags, row.shared};
  });
}

bool ReposView::permitted(const RepoRow& row, char letter) {
  if (row.mine) return true;
  const std::string subject = label_of(row.owner, row.id);
  if (row.access.empty()) {
    set_status(fmt::format("Access for {} is still loading", subject));
    return false;
  }
  if (row.access.find(letter) == std::string::npos) {
    set_status(letter == 'w' ? fmt::format("{} requires write (w) permission to edit", subject)
                             : fmt::format("{} requires delete (d) permission", subject));
    return false;
  }
  return true;
}

void ReposView::request_tag_catalog() {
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
  request_tag_catalog();
}

void ReposView::open_edit(const RepoRow& row) {
  if (!permitted(row, 'w')) return;
  repo_dialog_ = RepoDialog::edit(row);
  request_tag_catalog();
  requests_.send(ReposRequest{ReposRequest::LoadSettings{row.owner, row.id}});
}

void ReposView::open_delete(const RepoRow& row) {
  if (!permitted(row, 'd')) return;
  delete_dialog_ = open_delete_dialog(row.owner, row.id);
}

}  // namespace kavro::apps::repos::window
