/*
 * Runs the browser of one repository: opening and closing it, choosing a commit, loading file
 * previews and showing a file in an external editor. While the tree is active, `sync_preview()`
 * keeps the preview on the file under the cursor. A file wanted in the editor before its content
 * is there waits in `pending_open_`, as commit and path, until its preview arrives or another
 * choice drops it. `session_` then marks the editor as open until `settle_editor()` learns that it
 * has ended.
 */
#include "apps/repos/view.hpp"

namespace kavro::apps::repos::window {

// ---- Browser ----

void ReposView::open_browser() {
  if (browser_) return;
  const RepoRow* row = state_.selected_repo();
  if (!row) return;
  if (!row->mine && row->access.find('r') == std::string::npos) {
    state_.status() = fmt::format("{} requires read (r) permission", label_of(row->owner, row->id));
    return;
  }
  browser_.emplace(*row);
  ReposRequest::LoadRefs request{row->owner, row->id};
  if (!requests_.send(ReposRequest{std::move(request)})) {
    browser_->refs_loading = false;
    browser_->status = std::string(kUnavailable);
  }
}

void ReposView::close_browser() {
  // Must come before the reset, which discards the loading mark that tells whether there is a
  // preview to cancel.
  if (browser_ && browser_->preview.loading) (void)requests_.send(ReposRequest{ReposRequest::CancelPreview{}});
  browser_.reset();
  pending_open_.reset();
}

void ReposView::select_commit(const std::string& commit) {
  pending_open_.reset();
  if (!browser_) return;
  RepoBrowser& b = *browser_;
  b.reset_for_commit(commit);
  ReposRequest::LoadCommit request{b.repo.owner, b.repo.id, commit};
  if (!requests_.send(ReposRequest{std::move(request)})) {
    b.tree.fail_listing("", std::string(kUnavailable));
  }
}

void ReposView::request_preview(const std::string& path) {
  // Asking for another file gives up the editor opening that was waiting; asking for the same file
  // keeps it.
  if (pending_open_ && pending_open_->second != path) pending_open_.reset();
  if (!browser_ || browser_->commit.empty()) return;
  RepoBrowser& b = *browser_;
  b.preview = domain::repos::FilePreview{};
  b.preview.path = path;
  b.preview.loading = true;
  b.view = state::PreviewView{};
  ReposRequest::LoadPreview request{b.repo.owner, b.repo.id, b.commit, path};
  if (!requests_.send(ReposRequest{std::move(request)})) {
    b.preview.loading = false;
    b.preview.error = std::string(kUnavailable);
  }
}

void ReposView::sync_preview() {
  if (!browser_ || browser_->pane != Pane::Tree) return;
  RepoBrowser& b = *browser_;
  const auto line = b.selected_line();
  if (line && line->entry.is_file) {
    // A file already loading or loaded is left alone, so repeated syncs send nothing. One whose
    // load failed is requested again.
    if (b.preview.path == line->path && (b.preview.loading || !b.preview.error)) return;
    request_preview(line->path);
  } else {
    if (b.preview.loading) (void)requests_.send(ReposRequest{ReposRequest::CancelPreview{}});
    b.preview = domain::repos::FilePreview{};
    b.view = state::PreviewView{};
  }
}

void ReposView::read_only_edit() {
  RepoBrowser& b = *browser_;
  if (session_ || pending_external_) {
    b.status = "A read-only editor session is already active";
    return;
  }
  const auto line = b.selected_line();
  if (!line || !line->entry.is_file || b.commit.empty()) {
    b.status = "Select a file to open it read only in $EDITOR";
    return;
  }
  pending_open_ = std::make_pair(b.commit, line->path);
  // Content already loaded opens at once; otherwise the pending entry makes PreviewLoaded open it
  // on arrival.
  if (b.preview.path == line->path && !b.preview.loading && !b.preview.error) {
    if (b.preview.binary) {
      pending_open_.reset();
      b.status = "Binary Git blobs cannot be opened in $EDITOR";
    } else {
      open_read_only(line->path, b.preview.content);
    }
    return;
  }
  b.status = view_contract::spinner_text(fmt::format("Loading {} for read-only editing…", line->path));
  // If this very file is already loading, its reply will serve, and no second request is sent.
  if (!(b.preview.loading && b.preview.path == line->path)) {
    const auto kept = pending_open_;
    request_preview(line->path);
    pending_open_ = kept;
  }
}

void ReposView::open_read_only(const std::string& name, const std::string& content) {
  pending_open_.reset();
  if (session_ || pending_external_) {
    set_status("A read-only editor session is already active");
    return;
  }
  // The sender travels with the editor request and the receiver stays in the session, so the
  // session can be polled for its end.
  auto [tx, rx] = platform::runtime::oneshot<view_contract::Done>();
  request_external(view_contract::ViewFile{editor_, name, content, std::move(tx)});
  session_ = ReadOnlySession{name, std::move(rx)};
  set_status(fmt::format("Viewing {} read only in {} · repository writes are disabled", name, editor_));
}

bool ReposView::settle_editor() {
  if (!session_) return false;
  auto got = session_->done.try_receive();
  // An empty channel means the editor is still open. The other failure means the sender went away
  // without answering, which also ends the session.
  if (!got && got.error() == platform::runtime::OneshotFailure::empty) return false;
  if (got)
    set_status(fmt::format("Closed read-only {} · no repository changes were written", session_->name));
  else
    set_status("Read-only editor closed without returning");
  session_.reset();
  return true;
}

}  // namespace kavro::apps::repos::window
