/*
 * Applies the backend's events to the list, the open browser and the dialogs; `take_event()` picks
 * the `on()` overload for the value held. Replies can arrive after the user has moved on, so those
 * about refs, commits, folders, previews and settings are stored only if owner, id and, where
 * given, commit and path still match what is open. Opening a repository runs through several of
 * them: RefsLoaded selects a commit, CommitLoaded stores its root listing, and PreviewLoaded fills
 * the preview and may start a waiting editor.
 */
#include "apps/repos/view.hpp"

namespace kavro::apps::repos::window {

// ---- Bulk batches ----

bool ReposView::apply_batch(const domain::bulk_actions::BatchFinished& batch) {
  auto& marks = state_.model().marked;
  // Succeeded items lose their mark and failed ones keep or regain it, so the same action can be
  // repeated on just the failures.
  for (const std::string& id : batch.succeeded) marks.erase(id);
  for (const domain::bulk_actions::BulkFailure& failure : batch.failed) marks.insert(failure.id);
  bool reload = false;
  if (const auto* tag = std::get_if<domain::bulk_actions::TagChange>(&batch.change)) {
    // A tag change is applied to the rows here and needs no reload. For other changes the result
    // asks the caller for one if anything succeeded: two done and one failed gives true, none done
    // gives false.
    for (const std::string& key : batch.succeeded) apply_tag_locally(key, tag->tag, tag->attach);
  } else {
    reload = !batch.succeeded.empty();
  }
  state_.status() = fmt::format("Bulk action: {} succeeded · {} failed", batch.succeeded.size(), batch.failed.size());
  return reload;
}

void ReposView::apply_tag_locally(std::string_view key, const std::string& tag, bool attach) {
  auto& rows = state_.edit_rows();
  auto row = std::ranges::find_if(rows, [&](const RepoRow& r) { return domain::repos::repo_key(r.owner, r.id) == key; });
  if (row != rows.end()) {
    if (attach) {
      // Adding a tag the row already has changes nothing; a new one is sorted in so the tags stay
      // in order.
      if (std::ranges::find(row->tags, tag) == row->tags.end()) {
        row->tags.push_back(tag);
        std::ranges::sort(row->tags);
      }
      // Attaching this tag takes the row out of the list. `row` must not be used after the
      // removal, hence the return.
      if (tag == "ignore") {
        state_.remove_key(key);
        return;
      }
    } else {
      state::remove_text(row->tags, tag);
    }
  }
  state_.model().clamp_selection();
}

// ---- Events ----

bool ReposView::browser_is(std::string_view owner, std::string_view id) const {
  return browser_ && browser_->repo.owner == owner && browser_->repo.id == id;
}

bool ReposView::browser_at(std::string_view owner, std::string_view id, std::string_view commit) const {
  // The commit is compared too, so a late reply for a commit the user has left is not mixed into
  // the current tree.
  return browser_is(owner, id) && browser_->commit == commit;
}

bool ReposView::dialog_is(std::string_view owner, std::string_view id) const {
  // The form's id is text as typed, so it is trimmed before comparing.
  return repo_dialog_ && repo_dialog_->owner == owner && platform::text::trim(repo_dialog_->id.text) == id;
}

bool ReposView::chooser_is(std::string_view owner, std::string_view id) const {
  return tag_dialog_ && tag_dialog_->owner == owner && tag_dialog_->resource == id;
}

void ReposView::focus_repo(const std::string& key) { state_.model().select_visible_key(key); }

void ReposView::take_event(ReposEvent event) {
  std::visit([this](auto& e) { on(e); }, event.value);
}

void ReposView::take_launch_target() {
  if (window_.take_launch_target(username_) == view_parts::ListWindow::Target::Open) open_browser();
}

void ReposView::on(ReposEvent::CatalogLoading&) { state_.model().loading = true; }

void ReposView::on(ReposEvent::CatalogLoaded& e) {
  std::vector<RepoRow> rows = std::move(e.rows);
  keep_hosted_rows(rows, [](const RepoRow& r) { return domain::repos::repo_key(r.owner, r.id); });
  state_.replace_rows(std::move(rows), username_);
  // Must follow `replace_rows()`, because `open_browser()` works on the selected row and does
  // nothing without one.
  take_launch_target();
  if (browser_) {
    const std::string key = domain::repos::repo_key(browser_->repo.owner, browser_->repo.id);
    auto row = std::ranges::find_if(state_.rows(),
                                    [&](const RepoRow& r) { return domain::repos::repo_key(r.owner, r.id) == key; });
    if (row != state_.rows().end()) {
      // The browser holds its own copy of the row, so it has to be refreshed from the new rows; a
      // repository missing from them closes the browser.
      browser_->repo = *row;
    } else {
      close_browser();
      state_.status() = "This repository is no longer available";
    }
  }
}

void ReposView::on(ReposEvent::AccessLoaded& e) {
  auto& rows = state_.edit_rows();
  for (const domain::repos::RepoAccess& access : e.access) {
    auto row =
        std::ranges::find_if(rows, [&](const RepoRow& r) { return domain::repos::repo_key(r.owner, r.id) == access.key; });
    if (row != rows.end()) row->access = access.access;
  }
  if (browser_) {
    const std::string key = domain::repos::repo_key(browser_->repo.owner, browser_->repo.id);
    auto row = std::ranges::find_if(rows, [&](const RepoRow& r) { return domain::repos::repo_key(r.owner, r.id) == key; });
    // The same copy needs the new letters as well, since edit and delete inside the browser check
    // `browser_->repo`.
    if (row != rows.end()) browser_->repo = *row;
  }
  state_.model().clamp_selection();
}

void ReposView::on(ReposEvent::TagCatalogLoaded& e) {
  if (repo_dialog_) {
    // The choices are rebuilt against the form's current tags, so what was picked before the
    // catalogue arrived is kept.
    repo_dialog_->tag_catalog = common::ui::tag_choices_from_tree(e.tags, repo_dialog_->tags);
    repo_dialog_->tags_loading = false;
  }
  if (tag_dialog_) domain::records::tag_dialog::set_catalog(*tag_dialog_, e.tags);
}

void ReposView::on(ReposEvent::TagCatalogFailed& e) {
  if (repo_dialog_) {
    repo_dialog_->tags_loading = false;
    repo_dialog_->error = e.message;
  }
  if (tag_dialog_) domain::records::tag_dialog::fail_catalog(*tag_dialog_, e.message);
}

void ReposView::on(ReposEvent::TagChanged& e) {
  const std::string key = domain::repos::repo_key(e.owner, e.id);
  apply_tag_locally(key, e.tag, e.add);
  if (browser_is(e.owner, e.id)) {
    // The browser's copy of the tags is separate from the list row changed above, so it gets the
    // same change, again without duplicates.
    auto& t = browser_->repo.tags;
    if (e.add) {
      if (std::ranges::find(t, e.tag) == t.end()) t.push_back(e.tag);
    } else {
      state::remove_text(t, e.tag);
    }
  }
  if (chooser_is(e.owner, e.id)) domain::records::tag_dialog::apply_update(*tag_dialog_, e.tag, e.add);
}

void ReposView::on(ReposEvent::TagChangeFailed& e) {
  if (chooser_is(e.owner, e.id)) domain::records::tag_dialog::fail_update(*tag_dialog_, e.message);
}

void ReposView::on(ReposEvent::RepoCreated& e) {
  repo_dialog_.reset();
  focus_repo(e.label);
  state_.status() = fmt::format("Created @{}", e.label);
}

void ReposView::on(ReposEvent::RepoUpdated& e) {
  repo_dialog_.reset();
  focus_repo(e.label);
  set_status(fmt::format("Updated @{}", e.label));
}

void ReposView::save_failed(std::string message) {
  // Esc can close the form while its save is under way; the message then goes to the status line
  // so that it is not lost.
  if (repo_dialog_) {
    repo_dialog_->saving = false;
    repo_dialog_->error = std::move(message);
  } else {
    set_status(std::move(message));
  }
}

void ReposView::on(ReposEvent::CreateFailed& e) { save_failed(std::move(e.message)); }

void ReposView::on(ReposEvent::UpdateFailed& e) { save_failed(std::move(e.message)); }

void ReposView::on(ReposEvent::SettingsLoaded& e) {
  if (!dialog_is(e.owner, e.id)) return;
  std::string disk(platform::text::trim(e.build_disk));
  std::string branch(platform::text::trim(e.default_branch));
  // Blank settings get defaults: a disk of only spaces trims to empty and becomes "4g", an empty
  // branch becomes "main".
  if (disk.empty()) disk = "4g";
  if (branch.empty()) branch = "main";
  repo_dialog_->build_disk = TextField::with(disk, {.limit = 4});
  repo_dialog_->default_branch = TextField::with(branch, {.limit = 128});
  // The loaded copy takes the same values, defaults included, so it agrees with the fields when
  // the settings arrive.
  if (repo_dialog_->loaded) {
    repo_dialog_->loaded->build_disk = disk;
    repo_dialog_->loaded->default_branch = branch;
  }
  repo_dialog_->settings_loading = false;
}

void ReposView::on(ReposEvent::RepoDeleted& e) {
  close_browser();
  state_.remove_key(e.label);
  state_.status() = fmt::format("Deleted @{}", e.label);
}

void ReposView::on(ReposEvent::DeleteFailed& e) { set_status(std::move(e.message)); }

void ReposView::on(ReposEvent::RefsLoaded& e) {
  if (!browser_is(e.owner, e.id)) return;
  RepoBrowser& b = *browser_;
  b.apply_refs(std::move(e.branches), std::move(e.commits));
  b.status.reset();
  // Only a browser without a commit picks one here. After a refresh the open commit, its tree and
  // the preview stay as they are.
  if (b.commit.empty()) {
    std::optional<std::string> candidate;
    // The branch under the cursor is offered first; with no branches the candidate stays empty and
    // `commit_to_open()` decides alone.
    if (b.branch_cursor < b.branches.size()) candidate = b.branches[b.branch_cursor].commit;
    if (auto commit = b.commit_to_open(candidate)) select_commit(*commit);
  }
}

void ReposView::on(ReposEvent::RefsFailed& e) {
  if (!browser_is(e.owner, e.id)) return;
  browser_->refs_loading = false;
  browser_->status = std::move(e.message);
}

void ReposView::on(ReposEvent::CommitLoaded& e) {
  if (browser_at(e.owner, e.id, e.commit)) {
    browser_->message = std::move(e.message);
    // The empty path stands for the root folder, whose entries come with the commit itself.
    browser_->store_listing("", std::move(e.entries));
  }
  sync_preview();
}

void ReposView::on(ReposEvent::CommitFailed& e) {
  if (browser_at(e.owner, e.id, e.commit)) browser_->fail_listing("", std::move(e.message));
}

void ReposView::on(ReposEvent::TreeLoaded& e) {
  if (!browser_at(e.owner, e.id, e.commit)) return;
  browser_->store_listing(e.path, std::move(e.entries));
  sync_preview();
}

void ReposView::on(ReposEvent::TreeFailed& e) {
  if (browser_at(e.owner, e.id, e.commit)) browser_->fail_listing(e.path, std::move(e.message));
}

void ReposView::on(ReposEvent::PreviewLoaded& e) {
  domain::repos::FilePreview& p = e.preview;
  if (!browser_at(p.owner, p.id, p.commit) || browser_->preview.path != p.path) return;
  // This test and the copy of the path must come before the move below, which empties `p`.
  const bool pending = pending_open_ && pending_open_->first == p.commit && pending_open_->second == p.path;
  const std::string path = p.path;
  browser_->preview = std::move(p);
  browser_->view = state::PreviewView{};
  if (!pending) return;
  if (browser_->preview.binary) {
    pending_open_.reset();
    set_status("Binary Git blobs cannot be opened in $EDITOR");
  } else {
    pending_open_.reset();
    // Passes the saved path and the content from its new place in the browser, as `p` no longer
    // holds either.
    open_read_only(path, browser_->preview.content);
  }
}

void ReposView::on(ReposEvent::PreviewFailed& e) {
  if (!browser_at(e.owner, e.id, e.commit) || browser_->preview.path != e.path) return;
  browser_->preview.loading = false;
  browser_->preview.error = e.message;
  // The waiting editor opening is given up along with the failed load, so a later preview of the
  // same file does not open it unasked.
  if (pending_open_ && pending_open_->first == e.commit && pending_open_->second == e.path) {
    pending_open_.reset();
    browser_->status = fmt::format("Could not open {} read only: {}", e.path, e.message);
  }
}

void ReposView::on(ReposEvent::LiveStatus& e) {
  // Only a lost connection with a text reaches the status line; other states just update the live
  // fields. The text is used here before it is moved away.
  if (e.state == services::live::LiveState::Unavailable && !e.text.empty()) set_status(e.text);
  state_.live_state = e.state;
  state_.live_text = std::move(e.text);
}

void ReposView::on(ReposEvent::LoadFailed& e) {
  state_.model().loading = false;
  set_status(std::move(e.message));
}

}  // namespace kavro::apps::repos::window
