/*
 * Applies what the backend reports to the view's state: catalogue rows, tags, the open space's
 * tree and preview, the local pane and the dialogs. take_event unpacks the variant, and overload
 * resolution picks the `on` for its payload. Replies can come long after their request, so
 * handlers for the open space compare owner and space, some also the path, and drop what no longer
 * fits. Many failures go to the dialog waiting for them if it is still open, otherwise to a status
 * line.
 */
#include "apps/spaces/view.hpp"

namespace kavro::apps::spaces::window {

// ---- Bulk results ----

bool SpacesView::apply_batch(const domain::bulk_actions::BatchFinished& batch) {
  // Successes lose their mark and failures gain one, so the action can be repeated on what failed.
  // With a, b and c marked, a and b done and c failed, c alone stays marked.
  auto& marks = state_.model().marked;
  for (const std::string& id : batch.succeeded) marks.erase(id);
  for (const domain::bulk_actions::BulkFailure& failure : batch.failed) marks.insert(failure.id);
  bool reload = false;
  // A tag change is replayed on the rows in place. Other changes are not, so they return true,
  // asking for a reload, once at least one id succeeded.
  if (const auto* tag = std::get_if<domain::bulk_actions::TagChange>(&batch.change)) {
    for (const std::string& id : batch.succeeded) state_.apply_tag_change(id, tag->tag, tag->attach);
  } else {
    reload = !batch.succeeded.empty();
  }
  state_.status() = fmt::format("Bulk action: {} succeeded · {} failed", batch.succeeded.size(), batch.failed.size());
  return reload;
}

// ---- Events ----

void SpacesView::take_event(SpacesEvent event) {
  std::visit([this](auto&& e) { on(std::move(e)); }, std::move(event.value));
}

void SpacesView::on(SpacesEvent::CatalogLoading) { state_.model().loading = true; }

void SpacesView::on(SpacesEvent::CatalogLoaded e) {
  // The status is cleared only while it still shows the refresh or its failure; a later message,
  // such as a deletion notice, stays.
  if (refresh_failure_ && state_.status() == refresh_failure_) state_.status().reset();
  else if (state_.status() == std::optional<std::string>("Refreshing spaces…")) state_.status().reset();
  refresh_failure_.reset();
  std::vector<SpaceRow> rows = prepare_catalog(std::move(e.rows), username_, owner_filter_, group_keys_);
  state_.replace_rows(std::move(rows));
  // Comes after replace_rows, since opening the launch target works on the selected row of the new
  // list.
  take_launch_target();
  // An open space must still be found in the new rows. Its key is taken before close_space, as the
  // message needs it afterwards.
  if (browser_ && !browser_->follow_catalog(state_)) {
    const std::string key = browser_->key();
    close_space();
    state_.status() = fmt::format("@{} is no longer available", key);
  }
}

void SpacesView::take_launch_target() {
  switch (window_.take_launch_target(username_)) {
    case view_parts::ListWindow::Target::Open: open_selected_space(); break;
    case view_parts::ListWindow::Target::Selected:
    case view_parts::ListWindow::Target::None: break;
  }
}

void SpacesView::on(SpacesEvent::CatalogAccess e) {
  state_.apply_access(e.access);
  if (browser_) {
    if (const SpaceRow* row = state_.find_row(browser_->key())) {
      browser_->row.permissions = row->permissions;
      // This can raise writable but not lower it: a space already writable stays so whatever the
      // access report says.
      browser_->writable = browser_->writable || is_writable(*row);
    }
  }
}

void SpacesView::on(SpacesEvent::TagCatalogLoaded e) {
  if (!space_) return;
  space_dialog::catalogue_loaded(*space_, e.tags);
  // A chooser opened before the catalogue came offers it too.
  if (tag_chooser_ && chooser_for_space_dialog_) domain::records::tag_dialog::set_catalog(*tag_chooser_, space_->tag_choices);
}

void SpacesView::on(SpacesEvent::TagCatalogFailed e) {
  if (space_) space_dialog::catalogue_failed(*space_, std::move(e.message));
}

void SpacesView::on(SpacesEvent::TagChanged e) {
  if (chooser_serves(e.owner, e.space)) domain::records::tag_dialog::apply_update(*tag_chooser_, e.tag, e.attach);
  const std::string key = space_key(e.owner, e.space);
  const bool open_here = browser_ && browser_->matches(e.owner, e.space);
  if (open_here) change_tag(browser_->row.tags, e.tag, e.attach);
  state_.apply_tag_change(key, e.tag, e.attach);
  // Attaching `ignore` hides the space, so it is closed if open, and the early return keeps the
  // usual tag message from replacing this one.
  if (e.attach && e.tag == "ignore") {
    if (open_here) close_space();
    state_.status() = fmt::format("Ignored @{} · hidden from Spaces", key);
    return;
  }
  set_status(fmt::format("{} tag `{}` {} @{}", e.attach ? "Attached" : "Removed", e.tag, e.attach ? "to" : "from", key));
}

void SpacesView::on(SpacesEvent::TagChangeFailed e) {
  if (chooser_serves(e.owner, e.space)) {
    domain::records::tag_dialog::fail_update(*tag_chooser_, std::move(e.message));
    return;
  }
  set_status(std::move(e.message));
}

void SpacesView::close_space_dialog() {
  space_.reset();
  // The chooser can also have been opened from elsewhere; the flag keeps that one open.
  if (chooser_for_space_dialog_) tag_chooser_.reset();
  chooser_for_space_dialog_ = false;
}

void SpacesView::space_write_failed(std::string message) {
  if (space_ && space_->busy) space_dialog::submit_failed(*space_, std::move(message));
  else set_status(std::move(message));
}

void SpacesView::on(SpacesEvent::SpaceCreated e) {
  close_space_dialog();
  state_.model().select_visible_key(e.label);
  state_.status() = fmt::format("Created @{}", e.label);
}

void SpacesView::on(SpacesEvent::SpaceCreateFailed e) { space_write_failed(std::move(e.message)); }

void SpacesView::on(SpacesEvent::SpaceUpdated e) {
  close_space_dialog();
  set_status(fmt::format("Updated @{}", e.label));
}

void SpacesView::on(SpacesEvent::SpaceUpdateFailed e) { space_write_failed(std::move(e.message)); }

void SpacesView::on(SpacesEvent::SpaceDeleted e) {
  if (browser_ && browser_->matches_key(e.label)) close_space();
  state_.remove_space(e.label);
  state_.status() = fmt::format("Deleted @{}", e.label);
}

void SpacesView::on(SpacesEvent::SpaceDeleteFailed e) { set_status(std::move(e.message)); }

void SpacesView::on(SpacesEvent::DirectoryLoaded e) {
  if (!browser_ || !browser_->matches(e.owner, e.space)) return;
  browser_->apply_listing(e.path, std::move(e.listing.entries), e.listing.writable);
}

void SpacesView::on(SpacesEvent::DirectoryFailed e) {
  if (!browser_ || !browser_->matches(e.owner, e.space)) return;
  browser_->apply_listing_failure(e.path, std::move(e.message));
}

void SpacesView::on(SpacesEvent::FilePreviewLoaded e) {
  // The path is compared too, since the selection may have moved to another file of the same space
  // while this one loaded.
  if (!browser_ || !browser_->matches(e.owner, e.space) || browser_->preview.path != e.path) return;
  // Copied rather than moved, because the open dialog may take the same text below.
  browser_->preview.text = e.text;
  browser_->preview.truncated = e.truncated;
  browser_->preview.loading = false;
  browser_->preview.error.reset();
  if (preview_ && !preview_->local && preview_->path == e.path) preview_->set_text(std::move(e.text), e.truncated);
}

void SpacesView::on(SpacesEvent::FilePreviewFailed e) {
  if (!browser_ || !browser_->matches(e.owner, e.space) || browser_->preview.path != e.path) return;
  browser_->preview.loading = false;
  browser_->preview.error = e.message;
  if (preview_ && !preview_->local && preview_->path == e.path) preview_->set_error(std::move(e.message));
}

void SpacesView::on(SpacesEvent::EditorContentLoaded e) { editor_content(std::move(e)); }

void SpacesView::on(SpacesEvent::EditorLoadFailed e) {
  if (pending_editor_load_ && pending_editor_load_->matches(e.owner, e.space, e.path)) pending_editor_load_.reset();
  if (browser_ && browser_->matches(e.owner, e.space)) browser_->status = std::move(e.message);
}

void SpacesView::on(SpacesEvent::PathCreated e) {
  if (!browser_ || !browser_->matches(e.owner, e.space)) return;
  file_.reset();
  // A trailing slash marks a folder: "docs/a/" gives folder true and p "docs/a".
  const bool folder = e.path.ends_with('/');
  std::string p = e.path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  browser_->pending_selection = p;
  // Expands each ancestor so the new row can be seen; for "docs/a/x" that is "docs/a" and then
  // "docs", until parent_path gives an empty string.
  for (std::string a = parent_path(p); !a.empty(); a = parent_path(a)) {
    if (!browser_->tree.expanded.contains(a)) browser_->tree.expand(a);
  }
  browser_->status = fmt::format("Created {} /{}", folder ? "folder" : "file", p);
  for (const std::string& folder : created_path_reloads(e.path)) request_directory(folder);
}

void SpacesView::on(SpacesEvent::PathCreateFailed e) {
  if (file_) {
    file_->busy = false;
    file_->error = std::move(e.message);
    return;
  }
  set_status(std::move(e.message));
}

void SpacesView::on(SpacesEvent::FileSaved e) {
  if (!browser_ || !browser_->matches(e.owner, e.space)) return;
  browser_->status = fmt::format("Saved /{}", e.path);
  // The listing is asked for again so that it holds the saved file's new entry; edit_selected
  // sends the etag found there.
  request_directory(parent_path(e.path));
}

void SpacesView::on(SpacesEvent::FileSaveFailed e) { set_status(std::move(e.message)); }

// Compares whole path components, so root /home/a takes in /home/a/b and /home/a itself but not
// /home/ab. An empty root takes in every path.
bool SpacesView::under_root(const fs::path& path) const {
  auto p = path.begin();
  for (auto r = workspace_.root.begin(); r != workspace_.root.end(); ++r) {
    // A trailing separator yields an empty last component, which must not count.
    if (r->empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *r) return false;
    ++p;
  }
  return true;
}

void SpacesView::on(SpacesEvent::LocalDirectoryListed e) {
  // The root may have moved since this listing was asked for; one from outside the present root is
  // dropped.
  if (!under_root(e.path)) return;
  apply_local_listing(e.path, std::move(e.entries));
}

void SpacesView::on(SpacesEvent::LocalDirectoryFailed e) {
  if (!under_root(e.path)) return;
  workspace_.loading.erase(e.path);
  workspace_.failures[e.path] = std::move(e.message);
  ++workspace_.generation;
}

// Stores a folder's entries, then repairs what depended on the old ones: marks, the loading and
// failure notes, and the selection, which is an index and could otherwise point at another entry.
void SpacesView::apply_local_listing(const fs::path& folder, std::vector<LocalEntry> entries) {
  std::optional<fs::path> noted;
  if (auto row = workspace_.selected_row(); row && !row->is_parent) noted = row->path;
  std::stable_sort(entries.begin(), entries.end(), [](const LocalEntry& a, const LocalEntry& b) {
    // Folders first, then names without regard to ASCII case, with the exact name as tie-break:
    // folder z, then files a, B, README, readme.
    if (a.is_folder != b.is_folder) return a.is_folder;
    const std::string fa = platform::text::to_ascii_lower(a.name), fb = platform::text::to_ascii_lower(b.name);
    if (fa != fb) return fa < fb;
    return a.name < b.name;
  });
  workspace_.listings[folder] = std::move(entries);
  std::unordered_set<fs::path, PathHash, PathEqual> known;
  for (const auto& [f, list] : workspace_.listings) {
    for (const LocalEntry& entry : list) known.insert(entry.path);
  }
  // A mark survives if any stored listing still has its path, even the listing of a collapsed
  // folder.
  std::erase_if(workspace_.marked, [&](const fs::path& p) { return !known.contains(p); });
  ++workspace_.generation;
  workspace_.loading.erase(folder);
  workspace_.failures.erase(folder);
  const WorkspaceRows rows = workspace_.tree_rows();
  const bool has_parent = !rows->empty() && rows->front().is_parent;
  std::size_t selection = has_parent ? 1 : 0;
  if (noted) {
    for (std::size_t i = 0; i < rows->size(); ++i) {
      if (!(*rows)[i].is_parent && PathEqual{}((*rows)[i].path, *noted)) {
        selection = i;
        break;
      }
    }
  }
  // With just the parent row, selection 1 is cut to 0. The empty case is split off because size()
  // - 1 would wrap.
  workspace_.selection = rows->empty() ? 0 : std::min(selection, rows->size() - 1);
}

void SpacesView::on(SpacesEvent::LocalPreviewLoaded e) {
  if (preview_ && preview_->local && preview_->path == e.path.string()) preview_->set_text(std::move(e.text), e.truncated);
}

void SpacesView::on(SpacesEvent::LocalPreviewFailed e) {
  if (preview_ && preview_->local && preview_->path == e.path.string()) preview_->set_error(std::move(e.message));
}

void SpacesView::on(SpacesEvent::UploadChecked e) {
  if (operation_) (void)operation_->take_check(e.check, e.replaced, std::move(e.failure));
}

void SpacesView::on(SpacesEvent::DownloadChecked e) {
  if (!operation_ || !operation_->take_check(e.check, e.replaced, std::move(e.failure))) return;
  // What the check saw is kept with its item; download_list later sends it along with the
  // download.
  for (auto& [key, seen] : e.seen) {
    for (OperationItem& item : operation_->items) {
      if (item.key == key) item.seen = std::move(seen);
    }
  }
}

void SpacesView::on(SpacesEvent::OperationItemDone e) {
  if (!operation_) return;
  operation_->record_outcome(e.item_key, std::move(e.message));
  // Gathered here until the operation settles; Enter then opens a new dialog for them through
  // ask_again().
  for (DownloadItem& file : e.ask_again) operation_->ask_again.push_back(std::move(file));
}

void SpacesView::on(SpacesEvent::ContentChanged e) {
  if (!browser_ || !browser_->matches(e.owner, e.space)) return;
  // The reload waits for a deadline instead of running at once, and wake_at wakes the view when it
  // falls due.
  folder_reload_.arm(Clock::now(), kContentDebounce);
  wake_at(*folder_reload_.deadline);
}

void SpacesView::on(SpacesEvent::LiveStatus e) {
  state_.live_state = e.state;
  state_.live_text = e.text;
  if (e.state == LiveState::Unavailable && !e.text.empty()) set_status(std::move(e.text));
}

void SpacesView::on(SpacesEvent::CatalogFailed e) {
  state_.model().loading = false;
  std::string text = state_.rows().empty()
                         ? std::move(e.message)
                         : std::string("Space refresh interrupted · showing the last good list; retrying automatically");
  // Remembered so that the next CatalogLoaded can tell whether the status still shows this
  // failure.
  refresh_failure_ = text;
  state_.status() = std::move(text);
}

void SpacesView::on(SpacesEvent::BackendFailed e) {
  state_.model().loading = false;
  set_status(std::move(e.message));
}

}  // namespace kavro::apps::spaces::window
