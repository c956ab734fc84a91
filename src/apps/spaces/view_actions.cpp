#include "apps/spaces/view.hpp"

#include "view_contract/tree_search.hpp"

namespace kavro::apps::spaces::window {

// ---- Status ----

void SpacesView::set_status(std::string text) {
  if (browser_) {
    browser_->status = std::move(text);
  } else {
    state_.status() = std::move(text);
  }
}

// ---- Layers and search ----

bool SpacesView::any_search_active() const {
  return state_.model().search.active || workspace_.search.active || (browser_ && browser_->search.active);
}

const domain::search::SearchInput* SpacesView::pane_search() const {
  if (local_shown_ && local_focused_) return &workspace_.search;
  return browser_ ? &browser_->search : nullptr;
}

void SpacesView::search_key(const platform::tui::Event& event) {
  using Tag = domain::search::SearchInputOutcome::Tag;
  if (local_shown_ && workspace_.search.active) {
    workspace_.search_key(event);
    return;
  }
  if (!browser_) {
    ListView::search_key(event);
    return;
  }
  if (browser_->search.active) {
    std::optional<std::string> found;
    if (auto line = browser_->selected_line()) found = std::move(line->path);
    const auto outcome = browser_->search.handle_key(event);
    if (outcome.tag == Tag::Navigate) {
      move_tree(outcome.delta);
    } else if (outcome.tag != Tag::Unchanged) {
      const auto rows = view_contract::tree_query_rows(browser_->tree, view_contract::lazy_tree::search_text(browser_->search.query));
      if (auto at = browser_->search_cursor.place(outcome, browser_->search, found, rows)) browser_->cursor = *at;
      clamp_tree();
    }
  }
}

std::size_t SpacesView::moved(std::size_t at, std::int64_t delta, std::size_t count) {
  if (count == 0) return 0;
  const std::int64_t next = std::clamp<std::int64_t>(static_cast<std::int64_t>(at) + delta, 0,
                                                     static_cast<std::int64_t>(count) - 1);
  return static_cast<std::size_t>(next);
}

void SpacesView::clamp_local() {
  const std::size_t count = workspace_.tree_rows()->size();
  workspace_.selection = count == 0 ? 0 : std::min(workspace_.selection, count - 1);
}

void SpacesView::clamp_tree() {
  const std::size_t count = browser_->tree_lines()->size();
  browser_->cursor = count == 0 ? 0 : std::min(browser_->cursor, count - 1);
}

// ---- Actions ----

SpacesView::Place SpacesView::place() const {
  if (!browser_) return Place::List;
  return local_shown_ && local_focused_ ? Place::Local : Place::Tree;
}

void SpacesView::move_tree(std::int64_t delta) {
  browser_->cursor = moved(browser_->cursor, delta, browser_->tree_lines()->size());
  browser_->reset_preview();
  browser_->status.reset();
}

void SpacesView::run_action(ActionId id) {
  switch (place()) {
    case Place::List: list_action(id); break;
    case Place::Tree: tree_action(id); break;
    case Place::Local: local_action(id); break;
  }
}

void SpacesView::list_action(ActionId id) {
  switch (id) {
    // Beside the browser's panes the focus keys move between panes; on the list alone
    // they move the cursor and open or close cards like the arrows.
    case ActionId::NavFocusUp: window_.run_list_action(ActionId::NavUp); return;
    case ActionId::NavFocusDown: window_.run_list_action(ActionId::NavDown); return;
    case ActionId::NavFocusLeft: window_.run_list_action(ActionId::NavLeft); return;
    case ActionId::NavFocusRight: window_.run_list_action(ActionId::NavRight); return;
    case ActionId::NavDrill: open_selected_space(); return;
    case ActionId::SpaceDelete: open_space_delete(); return;
    case ActionId::SpaceCreate: open_space_create(); return;
    case ActionId::SpaceEdit: open_space_edit(); return;
    case ActionId::ResourceChat: open_chat(); return;
    default: return;
  }
}

std::vector<domain::bulk_actions::BulkTarget> SpacesView::bulk_targets() const {
  return view_parts::bulk_actions::list_targets(state_.list, services::resource_catalog::Kind::Space, [](const SpaceRow& row) {
    return view_parts::bulk_actions::RowResource{row.owner, row.id, row.tags, row.shared_with};
  });
}

// Under the browser the loaded folders stand for the catalogue, with the local pane's
// listings where it shows.
SpacesView::RefreshPlan SpacesView::refresh_plan() {
  if (!browser_) return {.says = "Refreshing spaces…", .raises_loading = true};
  return {.rows = false, .page = [this] {
            browser_->status = "Refreshing the loaded tree…";
            for (const std::string& folder : browser_->loaded_folders()) request_directory(folder);
            if (local_shown_) {
              workspace_.marked.clear();
              reload_local();
            }
          }};
}

void SpacesView::reload_local() {
  std::vector<fs::path> folders;
  for (const auto& [folder, entries] : workspace_.listings) folders.push_back(folder);
  if (folders.empty()) folders.push_back(workspace_.root);
  for (fs::path& folder : folders) list_local_folder(std::move(folder));
}

void SpacesView::tree_action(ActionId id) {
  switch (id) {
    case ActionId::NavUp: move_tree(-1); return;
    case ActionId::NavDown: move_tree(1); return;
    case ActionId::NavHalfPageUp:
      move_tree(-static_cast<std::int64_t>(std::max<std::size_t>(1, browser_->viewport / 2)));
      return;
    case ActionId::NavHalfPageDown:
      move_tree(static_cast<std::int64_t>(std::max<std::size_t>(1, browser_->viewport / 2)));
      return;
    case ActionId::NavFirst: browser_->cursor = 0; browser_->reset_preview(); return;
    case ActionId::NavLast: {
      const std::size_t n = browser_->tree_lines()->size();
      browser_->cursor = n == 0 ? 0 : n - 1;
      browser_->reset_preview();
      return;
    }
    case ActionId::NavLeft: tree_left(); return;
    case ActionId::NavRight: tree_right(); return;
    case ActionId::NavFocusRight:
    case ActionId::NavFocusDown:
    case ActionId::NavNextPane:
    case ActionId::NavPrevPane:
      if (local_shown_) local_focused_ = true;
      return;
    case ActionId::NavFocusLeft:
    case ActionId::NavFocusUp: return;
    case ActionId::NavSelect:
    case ActionId::NavDrill: select_current(); return;
    case ActionId::NavBack:
      if (local_shown_) hide_local();
      else close_space();
      return;
    case ActionId::NavSearch: {
      std::optional<std::string> path;
      if (auto line = browser_->selected_line()) path = std::move(line->path);
      browser_->search_cursor.started(std::move(path), !domain::search::effective_query(browser_->search.query).empty());
      browser_->search.active = true;
      browser_->search.cursor = browser_->search.query.size();
      browser_->status.reset();
      return;
    }
    case ActionId::NavToggleMark:
      if (auto line = browser_->selected_line()) {
        if (!browser_->marked.erase(line->path)) browser_->marked.insert(line->path);
      }
      return;
    case ActionId::Refresh: refresh(); return;
    case ActionId::ResourceShare: toggle_local(); return;
    case ActionId::SpaceCreate: open_file_dialog(); return;
    case ActionId::ResourceChat: open_chat(); return;
    case ActionId::SpaceEdit: edit_selected(); return;
    case ActionId::SpaceDelete: open_remote_delete(); return;
    case ActionId::SpaceTransfer:
      if (!local_shown_) {
        toggle_local();
        browser_->status = "Local pane opened · mark files, focus the source pane, then press Shift+M";
      } else {
        open_download();
      }
      return;
    default: return;
  }
}

void SpacesView::tree_left() {
  auto line = browser_->selected_line();
  if (!line) return;
  if (!line->entry.is_file && browser_->tree.expanded.contains(line->path)) {
    browser_->tree.collapse(line->path);
    browser_->reset_preview();
    return;
  }
  const std::string parent = parent_path(line->path);
  if (parent.empty()) return;
  if (auto at = browser_->tree_lines()->find(parent)) {
    browser_->cursor = *at;
    browser_->reset_preview();
  }
}

void SpacesView::tree_right() {
  auto line = browser_->selected_line();
  if (!line || line->entry.is_file) return;
  if (browser_->tree.expanded.contains(line->path)) {
    const TreeLines lines = browser_->tree_lines();
    if (browser_->cursor + 1 < lines->size() && lines->depth(browser_->cursor + 1) > line->depth) {
      ++browser_->cursor;
      browser_->reset_preview();
    }
    return;
  }
  browser_->tree.expand(line->path);
  if (!browser_->tree.listings.contains(line->path)) request_directory(line->path);
}

void SpacesView::local_action(ActionId id) {
  const std::size_t count = workspace_.tree_rows()->size();
  switch (id) {
    case ActionId::NavUp: workspace_.selection = moved(workspace_.selection, -1, count); return;
    case ActionId::NavDown: workspace_.selection = moved(workspace_.selection, 1, count); return;
    case ActionId::NavHalfPageUp:
      workspace_.selection = moved(workspace_.selection,
                                   -static_cast<std::int64_t>(std::max<std::size_t>(1, browser_->viewport / 2)), count);
      return;
    case ActionId::NavHalfPageDown:
      workspace_.selection = moved(workspace_.selection,
                                   static_cast<std::int64_t>(std::max<std::size_t>(1, browser_->viewport / 2)), count);
      return;
    case ActionId::NavFirst: workspace_.selection = 0; return;
    case ActionId::NavLast: workspace_.selection = count == 0 ? 0 : count - 1; return;
    case ActionId::NavLeft: local_left(); return;
    case ActionId::NavRight: local_right(); return;
    case ActionId::NavFocusLeft:
    case ActionId::NavFocusUp:
    case ActionId::NavNextPane:
    case ActionId::NavPrevPane: local_focused_ = false; return;
    case ActionId::NavSelect:
    case ActionId::NavDrill: select_current(); return;
    case ActionId::NavBack:
    case ActionId::ResourceShare: hide_local(); return;
    case ActionId::NavSearch:
      workspace_.start_search();
      return;
    case ActionId::NavToggleMark:
      if (auto row = workspace_.selected_row(); row && !row->is_parent) {
        if (!workspace_.marked.erase(row->path)) workspace_.marked.insert(row->path);
      }
      return;
    case ActionId::Refresh: refresh(); return;
    case ActionId::SpaceCreate: open_file_dialog(); return;
    case ActionId::ResourceChat: open_chat(); return;
    case ActionId::SpaceEdit: edit_local(); return;
    case ActionId::SpaceDelete: open_local_delete(); return;
    case ActionId::SpaceTransfer: open_upload(); return;
    default: return;
  }
}

void SpacesView::local_left() {
  auto row = workspace_.selected_row();
  if (!row || row->is_parent) return;
  if (row->entry.is_folder && workspace_.expanded.erase(row->path)) {
    ++workspace_.generation;
    return;
  }
  const fs::path parent = row->path.parent_path();
  if (PathEqual{}(parent, workspace_.root)) return;
  const WorkspaceRows rows = workspace_.tree_rows();
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if (!(*rows)[i].is_parent && PathEqual{}((*rows)[i].path, parent)) {
      workspace_.selection = i;
      return;
    }
  }
}

void SpacesView::local_right() {
  auto row = workspace_.selected_row();
  if (!row) return;
  if (row->is_parent) {
    set_local_root(row->path);
    return;
  }
  if (!row->entry.is_folder) return;
  if (workspace_.expanded.contains(row->path)) {
    const WorkspaceRows rows = workspace_.tree_rows();
    if (workspace_.selection + 1 < rows->size() && (*rows)[workspace_.selection + 1].depth > row->depth) {
      ++workspace_.selection;
    }
    return;
  }
  workspace_.expanded.insert(row->path);
  ++workspace_.generation;
  if (!workspace_.listings.contains(row->path)) list_local_folder(row->path);
}

void SpacesView::toggle_local() {
  local_shown_ = !local_shown_;
  local_focused_ = false;
  if (local_shown_) list_local_folder(workspace_.root);
}

void SpacesView::hide_local() {
  local_shown_ = false;
  local_focused_ = false;
  workspace_.marked.clear();
}

void SpacesView::close_space() {
  browser_.reset();
  pending_editor_load_.reset();
  preview_deadline_.reset();
  folder_reload_.cancel();
}

}  // namespace kavro::apps::spaces::window
