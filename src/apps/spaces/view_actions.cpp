/*
 * Sends the window's keys and actions to the space list, the open space's tree or the local pane.
 * place() names the one in focus from browser_ and the two local pane flags, and run_action and
 * page_list follow it. The page lists are bundles of callbacks that read browser_ and workspace_
 * when called, so they may only be used while a browser is open. Opening a folder that has no
 * listing yet sends a request for it; the cursor, marks and expanded sets change at once.
 */
#include "apps/spaces/view.hpp"

#include "view_contract/page_list.hpp"
#include "view_contract/tree_keys.hpp"
#include "view_contract/tree_search.hpp"

namespace kavro::apps::spaces::window {

// ---- Status ----

void SpacesView::set_status(std::string text) {
  // With a space open its own status line takes the message; otherwise the list's does.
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

// Null when the local pane lacks the focus and no space is open.
const domain::search::SearchInput* SpacesView::pane_search() const {
  if (local_shown_ && local_focused_) return &workspace_.search;
  return browser_ ? &browser_->search : nullptr;
}

void SpacesView::search_key(const platform::tui::Event& event) {
  using Tag = domain::search::SearchInputOutcome::Tag;
  // An active search in the local pane takes the keys first, whether or not that pane has the
  // focus; the tree's search comes after it.
  if (local_shown_ && workspace_.search.active) {
    workspace_.search_key(event);
    return;
  }
  if (!browser_) {
    ListView::search_key(event);
    return;
  }
  if (browser_->search.active) {
    const auto outcome =
        view_contract::tree_search_key(browser_->tree, browser_->search, browser_->search_cursor, browser_->cursor, event);
    // Steps taken during a search go through move_tree, so they reset the preview and status as
    // ordinary moves do.
    if (outcome.tag == Tag::Navigate) move_tree(outcome.delta);
  }
}

// ---- Actions ----

SpacesView::Place SpacesView::place() const {
  if (!browser_) return Place::List;
  return local_shown_ && local_focused_ ? Place::Local : Place::Tree;
}

// Needs an open browser. The row count comes from tree_lines(), so while a search is on the cursor
// steps through the filtered rows only.
void SpacesView::move_tree(std::int64_t delta) {
  browser_->cursor = view_contract::step_cursor(browser_->cursor, delta, browser_->tree_lines()->size());
  browser_->reset_preview();
  browser_->status.reset();
}

// Place::List also ends in tree_list(), whose callbacks dereference browser_, so call this only
// with a space open.
view_contract::PageList SpacesView::page_list() {
  return place() == Place::Local ? local_list() : tree_list();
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
  // rows = false leaves the catalogue alone; the page callback asks again for each loaded folder
  // instead. It drops the local pane's marks but not the tree's.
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
  // The paths are copied out first, so no iterator into listings is held while the requests are
  // made.
  for (const auto& [folder, entries] : workspace_.listings) folders.push_back(folder);
  // Before anything has been listed, the root is the one folder to ask for.
  if (folders.empty()) folders.push_back(workspace_.root);
  for (fs::path& folder : folders) list_local_folder(std::move(folder));
}

view_contract::PageList SpacesView::tree_list() {
  view_contract::PageList list;
  list.count = [this] { return browser_->tree_lines()->size(); };
  list.cursor = [this] { return browser_->cursor; };
  list.set_cursor = [this](std::size_t at) { browser_->cursor = at; };
  list.viewport = [this] { return browser_->viewport; };
  // A jump to an end keeps the status line; a move reads on from it.
  list.moved = [this](view_contract::PageMove move) {
    browser_->reset_preview();
    if (move != view_contract::PageMove::End) browser_->status.reset();
  };
  list.left = [this] { tree_left(); };
  list.right = [this] { tree_right(); };
  list.focus = [this](view_contract::PageFocus to) {
    using view_contract::PageFocus;
    // The tree sits left of and above the local pane: Left and Up stay here, any other direction
    // crosses over if the pane is shown. local_list() mirrors this with Right and Down.
    if (to != PageFocus::Left && to != PageFocus::Up && local_shown_) local_focused_ = true;
  };
  list.select = [this] { select_current(); };
  list.drill = [this] { select_current(); };
  list.back = [this] {
    // Leaving takes two steps when the local pane is shown: the first hides it, the next closes
    // the space.
    if (local_shown_) hide_local();
    else close_space();
  };
  list.search = [this] {
    std::optional<std::string> path;
    if (auto line = browser_->selected_line()) path = std::move(line->path);
    view_contract::start_search(browser_->search, browser_->search_cursor, std::move(path));
    browser_->status.reset();
  };
  list.mark = [this] {
    if (auto line = browser_->selected_line()) {
      // erase returns 0 for a path that was not marked, which is then inserted, so one key
      // toggles. Marks are held by path and do not depend on row positions.
      if (!browser_->marked.erase(line->path)) browser_->marked.insert(line->path);
    }
  };
  return list;
}

void SpacesView::tree_action(ActionId id) {
  switch (id) {
    case ActionId::Refresh: refresh(); return;
    case ActionId::ResourceShare: toggle_local(); return;
    case ActionId::SpaceCreate: open_file_dialog(); return;
    case ActionId::ResourceChat: open_chat(); return;
    case ActionId::SpaceEdit: edit_selected(); return;
    case ActionId::SpaceDelete: open_remote_delete(); return;
    case ActionId::SpaceTransfer:
      // Without the local pane there is no target in view, so the first press only opens it and
      // says how to go on; a later press starts the download.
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
  const std::string search = view_contract::lazy_tree::search_text(browser_->search.query);
  const auto step = view_contract::lazy_tree::close_row(browser_->tree, search, browser_->cursor);
  if (step.move != view_contract::lazy_tree::TreeMove::None) browser_->reset_preview();
}

void SpacesView::tree_right() {
  const std::string search = view_contract::lazy_tree::search_text(browser_->search.query);
  const auto step = view_contract::lazy_tree::open_row(browser_->tree, search, browser_->cursor, true);
  // Only stepping into a folder resets the preview; opening one does not. A folder that already
  // has its listing opens without a request.
  if (step.move == view_contract::lazy_tree::TreeMove::In) browser_->reset_preview();
  if (step.move == view_contract::lazy_tree::TreeMove::Opened && !step.listed) request_directory(step.folder);
}

view_contract::PageList SpacesView::local_list() {
  view_contract::PageList list;
  list.count = [this] { return workspace_.tree_rows()->size(); };
  list.cursor = [this] { return workspace_.selection; };
  list.set_cursor = [this](std::size_t at) { workspace_.selection = at; };
  // The pane beside the tree pages by the tree's height.
  list.viewport = [this] { return browser_->viewport; };
  list.left = [this] { local_left(); };
  list.right = [this] { local_right(); };
  list.focus = [this](view_contract::PageFocus to) {
    using view_contract::PageFocus;
    if (to != PageFocus::Right && to != PageFocus::Down) local_focused_ = false;
  };
  list.select = [this] { select_current(); };
  list.drill = [this] { select_current(); };
  list.back = [this] { hide_local(); };
  list.search = [this] { workspace_.start_search(); };
  list.mark = [this] {
    // The row that leads to the parent folder cannot be marked, so it never becomes part of a
    // selection.
    if (auto row = workspace_.selected_row(); row && !row->is_parent) {
      if (!workspace_.marked.erase(row->path)) workspace_.marked.insert(row->path);
    }
  };
  return list;
}

// The same action IDs act on local files here: transfer uploads where the tree downloads, and edit
// and delete take local paths. SpaceCreate is the exception and still creates a path in the open
// space.
void SpacesView::local_action(ActionId id) {
  switch (id) {
    case ActionId::ResourceShare: hide_local(); return;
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
  // erase both tests and closes: an expanded folder closes and the cursor stays. Anything else
  // falls through to the search for its parent's row.
  if (row->entry.is_folder && workspace_.expanded.erase(row->path)) {
    ++workspace_.generation;
    return;
  }
  const fs::path parent = row->path.parent_path();
  // The root has no folder row to go to. With root /w, /w/a/b.txt moves to /w/a, while /w/a stays
  // where it is.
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
    // Going right on the parent row makes that parent the new root.
    set_local_root(row->path);
    return;
  }
  if (!row->entry.is_folder) return;
  if (workspace_.expanded.contains(row->path)) {
    const WorkspaceRows rows = workspace_.tree_rows();
    // A deeper next row is the folder's first child. An open folder that is empty or whose listing
    // has not arrived has none, and the cursor stays.
    if (workspace_.selection + 1 < rows->size() && (*rows)[workspace_.selection + 1].depth > row->depth) {
      ++workspace_.selection;
    }
    return;
  }
  workspace_.expanded.insert(row->path);
  ++workspace_.generation;
  // Closing a folder in local_left keeps its listing, so opening it again sends no request.
  if (!workspace_.listings.contains(row->path)) list_local_folder(row->path);
}

// The focus starts on the tree, and the root is listed anew each time the pane appears.
void SpacesView::toggle_local() {
  local_shown_ = !local_shown_;
  local_focused_ = false;
  if (local_shown_) list_local_folder(workspace_.root);
}

// Marks go with the pane, so they cannot feed a later upload unseen.
void SpacesView::hide_local() {
  local_shown_ = false;
  local_focused_ = false;
  workspace_.marked.clear();
}

// The awaited editor content, the preview deadline and the delayed folder reload belong to the
// browser and end with it. pending_edit_ stays: it carries its own owner, space and path.
void SpacesView::close_space() {
  browser_.reset();
  pending_editor_load_.reset();
  preview_deadline_.reset();
  folder_reload_.cancel();
}

}  // namespace kavro::apps::spaces::window
