/*
 * Carries out what the user picks in an open space or the local pane beside it: opening folders
 * and previews, editing files, and uploading, downloading or deleting. Work goes out through send,
 * and answers come back as events; when send refuses, the failure is written at once into the
 * state that was waiting. Transfers and deletions first become an OperationDialog, which
 * start_operation sends once Enter confirms it. Editing runs from edit_selected through
 * editor_content to poll_edit, which saves changed text. Many methods use browser_, operation_ or
 * preview_ directly, so callers must have these set.
 */
#include "apps/spaces/view.hpp"

namespace kavro::apps::spaces::window {

// ---- Select, open, folders ----

// In an open space: Select on the tree or the local pane (the list's is the window's).
void SpacesView::select_current() {
  if (local_shown_ && local_focused_) {
    select_local();
    return;
  }
  auto line = browser_->selected_line();
  if (!line) return;
  if (line->entry.is_file) {
    PreviewDialog dialog;
    dialog.path = line->path;
    if (line->entry.size > backend::kPreviewLimit || !is_text_like(line->entry)) {
      dialog.error = "Binary or oversized files cannot be previewed; press E for the applicable editor mode";
      preview_ = std::move(dialog);
      return;
    }
    dialog.loading = true;
    preview_ = std::move(dialog);
    // The request is sent by fire_preview, which needs this path to match the selected line; the
    // deadline is set to now, so there is no further pause.
    browser_->preview = InlinePreview{.path = line->path, .loading = true};
    preview_deadline_ = Clock::now();
    wake_at(*preview_deadline_);
    return;
  }
  if (browser_->tree.expanded.contains(line->path)) {
    browser_->tree.collapse(line->path);
    browser_->reset_preview();
    return;
  }
  browser_->tree.expand(line->path);
  // A listing fetched earlier is shown again as it is, so reopening a folder costs no request.
  if (!browser_->tree.listings.contains(line->path)) request_directory(line->path);
}

void SpacesView::select_local() {
  auto row = workspace_.selected_row();
  if (!row) return;
  if (row->is_parent) {
    set_local_root(row->path);
    return;
  }
  if (!row->entry.is_folder) {
    PreviewDialog dialog;
    dialog.path = row->path.string();
    dialog.local = true;
    dialog.loading = true;
    preview_ = std::move(dialog);
    // preview_ is filled before the send so that a refusal has a dialog to show its error in.
    if (!send(SpacesRequest{SpacesRequest::PreviewLocalFile{row->path}})) {
      preview_->set_error(std::string(kLocalUnavailable));
    }
    return;
  }
  // erase returns 1 if the folder was expanded, which makes this a collapse; 0 falls through to
  // expanding it.
  if (workspace_.expanded.erase(row->path)) {
    ++workspace_.generation;
    return;
  }
  workspace_.expanded.insert(row->path);
  ++workspace_.generation;
  if (!workspace_.listings.contains(row->path)) list_local_folder(row->path);
}

void SpacesView::list_local_folder(fs::path path) {
  // The folder is marked as loading before the send, and a refusal undoes that, as no event would
  // come to clear it.
  workspace_.loading.insert(path);
  workspace_.failures.erase(path);
  if (!send(SpacesRequest{SpacesRequest::ListLocalDirectory{path}})) {
    workspace_.loading.erase(path);
    workspace_.failures[path] = std::string(kLocalUnavailable);
  }
}

// Everything kept for the old root is dropped, since its paths, marks and row numbers refer to
// that tree. Listings that arrive late from outside the new root are turned away by under_root.
void SpacesView::set_local_root(fs::path root) {
  workspace_.root = std::move(root);
  workspace_.listings.clear();
  workspace_.expanded.clear();
  workspace_.loading.clear();
  workspace_.failures.clear();
  workspace_.marked.clear();
  workspace_.search = domain::search::SearchInput{};
  workspace_.selection = 0;
  workspace_.scroll = 0;
  ++workspace_.generation;
  list_local_folder(workspace_.root);
}

void SpacesView::open_selected_space() {
  if (browser_) {
    select_current();
    return;
  }
  const SpaceRow* row = state_.selected_space();
  if (!row) return;
  state_.status().reset();
  browser_.emplace(*row);
  local_shown_ = false;
  local_focused_ = false;
  request_directory("");
}

void SpacesView::request_directory(const std::string& path) {
  if (!browser_) return;
  browser_->tree.loading.insert(path);
  browser_->tree.errors.erase(path);
  preview_deadline_.reset();
  if (!send(SpacesRequest{SpacesRequest::LoadDirectory{browser_->row.owner, browser_->row.id, path}})) {
    browser_->tree.loading.erase(path);
    browser_->tree.errors[path] = std::string(kUnavailable);
  }
}

void SpacesView::wake_at(Clock::time_point deadline) {
  // The values go in as parameters, which the coroutine frame keeps. Captures would die with the
  // temporary lambda at the end of this statement, before the sleep is over.
  platform::runtime::spawn([](platform::runtime::WakeHandle handle, Clock::time_point at) -> platform::runtime::Task<void> {
    co_await platform::runtime::sleep_until(at);
    handle.notify();
  }(wake(), deadline));
}

void SpacesView::fire_preview() {
  // The space may have been closed or the selection moved since the preview was asked for; a
  // preview for a line no longer selected is cleared, not sent.
  if (!browser_) return;
  if (browser_->preview.path.empty()) {
    browser_->reset_preview();
    return;
  }
  const auto line = browser_->selected_line();
  if (!line || line->path != browser_->preview.path) {
    browser_->reset_preview();
    return;
  }
  if (!send(SpacesRequest{SpacesRequest::PreviewFile{browser_->row.owner, browser_->row.id, line->path}})) {
    browser_->preview.loading = false;
    browser_->preview.error = std::string(kUnavailable);
    if (preview_ && !preview_->local && preview_->path == line->path) preview_->set_error(std::string(kUnavailable));
  }
}

// ---- The editor ----

bool SpacesView::editor_busy() const { return pending_edit_ || pending_editor_load_ || external_pending(); }

void SpacesView::edit_selected() {
  // One editor session at a time, counting one whose file is still loading.
  if (editor_busy()) {
    browser_->status = "Finish the current editor session first";
    return;
  }
  auto line = browser_->selected_line();
  if (!line) return;
  if (!is_text_like(line->entry)) {
    browser_->status = "Only text-like files up to 2 MiB open in $EDITOR";
    return;
  }
  const bool read_only = !browser_->writable;
  // A read-only space with the whole text already in the preview needs no load. A truncated,
  // failed or empty preview does not qualify, and the file is fetched.
  if (read_only && browser_->preview.path == line->path && !browser_->preview.loading && !browser_->preview.error &&
      !browser_->preview.truncated && !browser_->preview.text.empty()) {
    queue_view(line->path, browser_->preview.text);
    return;
  }
  // Recorded before the send: editor_content accepts only content that matches it, and takes
  // read_only from it to choose between viewing and editing.
  pending_editor_load_ = PendingEditorLoad{browser_->row.owner, browser_->row.id, line->path, read_only};
  if (!read_only) browser_->status = view_contract::spinner_text(fmt::format("Loading /{} for $EDITOR…", line->path));
  if (!send(SpacesRequest{SpacesRequest::OpenForEditing{browser_->row.owner, browser_->row.id, line->path,
                                                        line->entry.etag, line->entry.content_type}})) {
    pending_editor_load_.reset();
    browser_->status = std::string(kUnavailable);
  }
}

void SpacesView::edit_local() {
  auto row = workspace_.selected_row();
  if (!row || row->is_parent) return;
  if (row->entry.is_folder) {
    browser_->status = "Select a local file to open in $EDITOR";
    return;
  }
  // The editor works on the local file itself, so there is no text to bring back and the receiving
  // end is dropped.
  auto [reply, ignored] = platform::runtime::oneshot<view_contract::Done>();
  external(view_contract::OpenPath{editor_, row->path.string(), std::move(reply)});
}

void SpacesView::queue_view(const std::string& path, std::string text) {
  auto [reply, ignored] = platform::runtime::oneshot<view_contract::Done>();
  external(view_contract::ViewFile{editor_, path, std::move(text), std::move(reply)});
  set_status(fmt::format("Viewing /{} read only in {}", path, editor_));
}

void SpacesView::external(view_contract::ExternalRequest request) { request_external(std::move(request)); }

void SpacesView::editor_content(SpacesEvent::EditorContentLoaded e) {
  if (!pending_editor_load_ || !pending_editor_load_->matches(e.owner, e.space, e.path)) return;
  const bool read_only = pending_editor_load_->read_only;
  pending_editor_load_.reset();
  // Another session may have begun while the content loaded.
  if (pending_edit_ || external_pending()) {
    set_status("An editor session is already active");
    return;
  }
  if (read_only) {
    queue_view(e.path, std::move(e.content));
    return;
  }
  // One channel brings back the edited text, the other the reason for a failure; poll_edit reads
  // both.
  auto [reply, receiver] = platform::runtime::oneshot<std::string>();
  auto [failed, why] = platform::runtime::oneshot<std::string>();
  // The content is not moved here, because pending_edit_ keeps the original for poll_edit to
  // compare with. The moves below come last, as the status still reads the path.
  external(view_contract::EditFile{editor_, e.path, e.content, std::move(reply), std::move(failed)});
  set_status(fmt::format("Editing /{} in {}", e.path, editor_));
  pending_edit_ = PendingEdit{std::move(e.owner),  std::move(e.space),        std::move(e.path), std::move(e.content),
                              std::move(e.etag),   std::move(e.content_type), std::move(receiver), std::move(why)};
}

// Returns false while no edit is open or the editor has not answered, and true once the edit has
// ended in any way, after setting the status.
bool SpacesView::poll_edit() {
  if (!pending_edit_) return false;
  auto got = pending_edit_->reply.try_receive();
  // empty means that no answer has come yet; another error means that none will.
  if (!got && got.error() == platform::runtime::OneshotFailure::empty) return false;
  // Taken out first, so each return below leaves no pending edit behind.
  PendingEdit edit = std::move(*pending_edit_);
  pending_edit_.reset();
  // A failed editor says why, and where the edits are kept when its file was left.
  if (auto failure = edit.failed.try_receive()) {
    set_status(fmt::format("/{} not saved: {}", edit.path, *failure));
    return true;
  }
  if (!got) {
    set_status("Editor closed without returning the file");
    return true;
  }
  if (*got == edit.content) {
    set_status(fmt::format("No changes to /{}", edit.path));
    return true;
  }
  if (send(SpacesRequest{SpacesRequest::SaveFile{edit.owner, edit.space, edit.path, std::move(*got), edit.etag,
                                                 edit.content_type}})) {
    set_status(fmt::format("Saving /{}…", edit.path));
  } else {
    set_status(std::string(kUnavailable));
  }
  return true;
}

// ---- Operations ----

std::vector<TreeLine> SpacesView::selected_entries() const {
  std::vector<TreeLine> out;
  if (browser_->marked.empty()) {
    if (auto line = browser_->selected_line()) out.push_back(*line);
    return out;
  }
  // Marks are bare paths, so their entries are looked up through the stored listings: folder
  // "docs/" and name "a" give "docs/a". A mark in a folder without a listing yields nothing.
  for (const auto& [folder, entries] : browser_->tree.listings) {
    std::string_view base = folder;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    for (const SpaceEntry& entry : entries) {
      std::string path = base.empty() ? entry.name : fmt::format("{}/{}", base, entry.name);
      if (browser_->marked.contains(path)) out.push_back(TreeLine{std::move(path), entry, "", 0});
    }
  }
  std::sort(out.begin(), out.end(), [](const TreeLine& a, const TreeLine& b) { return a.path < b.path; });
  // Something inside a marked folder goes along with it and would be handled twice. With docs,
  // docs/a and docs2 marked, docs and docs2 stay; the added slash keeps docs2 from counting as
  // inside docs.
  std::erase_if(out, [&](const TreeLine& line) {
    return std::ranges::any_of(browser_->marked, [&](const std::string& other) {
      return other != line.path && line.path.starts_with(other + "/");
    });
  });
  return out;
}

std::vector<fs::path> SpacesView::selected_local() const {
  std::vector<fs::path> out;
  if (workspace_.marked.empty()) {
    if (auto row = workspace_.selected_row(); row && !row->is_parent) out.push_back(row->path);
    return out;
  }
  out.assign(workspace_.marked.begin(), workspace_.marked.end());
  std::sort(out.begin(), out.end(), PathOrder{});
  // True strictly below the folder: /a/b is inside /a, while /a itself and /ab are not.
  auto inside = [](const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
      if (f->empty()) continue;
      if (p == path.end() || *p != *f) return false;
    }
    return p != path.end();
  };
  std::vector<fs::path> kept;
  for (const fs::path& path : out) {
    if (std::ranges::none_of(out, [&](const fs::path& other) { return inside(path, other); })) kept.push_back(path);
  }
  return kept;
}

bool SpacesView::is_local_folder(const fs::path& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a link to a folder does not count as one. An
  // error gives a type other than directory, hence false.
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

void SpacesView::open_remote_delete() {
  if (!browser_->writable) {
    browser_->status = fmt::format("@{} is read only", browser_->key());
    return;
  }
  std::vector<OperationItem> items;
  for (const TreeLine& line : selected_entries()) {
    // The fields are the key by which outcomes are matched, the source shown, the text in the
    // destination's place and whether it is a folder.
    items.push_back({line.path, "/" + line.path, "deleted permanently", !line.entry.is_file});
  }
  if (items.empty()) {
    browser_->status = "Select one or more files to delete";
    return;
  }
  operation_.emplace(OperationKind::DeleteRemote, std::move(items), fmt::format("SPACE  @{}", browser_->key()),
                     "NO DESTINATION · CANNOT BE UNDONE");
}

void SpacesView::open_local_delete() {
  std::vector<OperationItem> items;
  for (const fs::path& path : selected_local()) {
    items.push_back({path.string(), path.string(), "deleted permanently", is_local_folder(path)});
  }
  if (items.empty()) {
    browser_->status = "Select one or more files to delete";
    return;
  }
  operation_.emplace(OperationKind::DeleteLocal, std::move(items), fmt::format("LOCAL  {}", workspace_.root.string()),
                     "NO DESTINATION · CANNOT BE UNDONE");
}

void SpacesView::open_upload() {
  if (!browser_->writable) {
    browser_->status = fmt::format("@{} is read only", browser_->key());
    return;
  }
  std::string folder = draw::selected_folder(*browser_);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  std::vector<OperationItem> items;
  for (const fs::path& path : selected_local()) {
    const std::string name = clean_path(path).filename().string();
    if (name.empty()) continue;
    const bool dir = is_local_folder(path);
    // With folder docs and a local folder img the destination reads /docs/img/; upload_list strips
    // the outer slashes again.
    const std::string remote = folder.empty() ? name : fmt::format("{}/{}", folder, name);
    items.push_back({path.string(), path.string(), fmt::format("/{}{}", remote, dir ? "/" : ""), dir});
  }
  if (items.empty()) {
    browser_->status = "Select one or more LOCAL items to upload";
    return;
  }
  operation_.emplace(OperationKind::Upload, std::move(items), fmt::format("LOCAL  {}", workspace_.root.string()),
                     fmt::format("SPACE  @{}:/{}", browser_->key(), folder));
  // Every remote file it replaces is named before Enter can start it.
  SpacesRequest::CheckUpload check{browser_->row.owner, browser_->row.id, upload_list(*operation_), ++transfer_checks_};
  // The number ties the reply to this dialog, so one meant for an earlier check can be told apart.
  // It is read before check is moved into the request.
  operation_->checking = check.check;
  if (!send(SpacesRequest{std::move(check)})) {
    operation_->checking.reset();
    operation_->check_failure = std::string(kUnavailable);
  }
}

// Builds the items for both the check and the upload itself, so the two name the same paths.
std::vector<UploadItem> SpacesView::upload_list(const OperationDialog& op) {
  std::vector<UploadItem> items;
  for (const OperationItem& item : op.items) {
    items.push_back({item.key, fs::path(item.source), strip_slashes(item.destination, false), item.checked});
  }
  return items;
}

void SpacesView::open_download() {
  const fs::path target = draw::target_dir(workspace_);
  std::vector<OperationItem> items;
  for (const TreeLine& line : selected_entries()) {
    const fs::path local = target / line.entry.name;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as there. is_directory does
    // follow them, so a link to a folder is treated as a folder.
    const bool there = fs::exists(fs::symlink_status(local, ec));
    // A folder merges into one that is there; a file takes the place of what is there.
    const bool replaces = there && (line.entry.is_file || !fs::is_directory(local, ec));
    items.push_back({line.path, "/" + line.path, local.string(), !line.entry.is_file, replaces});
  }
  if (items.empty()) {
    browser_->status = "Select one or more SPACE items to download";
    return;
  }
  ask_download(std::move(items), target);
}

// Shared by open_download and ask_again. The dialog opens first, and the reply to the check is
// handed to it by the DownloadChecked handler.
void SpacesView::ask_download(std::vector<OperationItem> items, const fs::path& target) {
  operation_.emplace(OperationKind::Download, std::move(items), fmt::format("SPACE  @{}", browser_->key()),
                     fmt::format("LOCAL  {}", target.string()));
  // A folder's local files it writes over are named before Enter can start it, as an
  // upload's remote ones are.
  SpacesRequest::CheckDownload check{browser_->row.owner, browser_->row.id, download_list(*operation_),
                                     ++transfer_checks_};
  operation_->checking = check.check;
  if (!send(SpacesRequest{std::move(check)})) {
    operation_->checking.reset();
    operation_->check_failure = std::string(kUnavailable);
  }
}

void SpacesView::ask_again() {
  // Files and label are taken out first, because finish_operation destroys the operation that
  // holds them.
  std::vector<DownloadItem> changed = std::move(operation_->ask_again);
  const std::string destination = operation_->destination_label;
  finish_operation();
  if (!browser_ || changed.empty()) return;
  std::vector<OperationItem> items;
  for (DownloadItem& file : changed) {
    items.push_back({file.remote_path, "/" + file.remote_path, file.local_path.string(), false, true});
  }
  // The files may lie deep in the folder first downloaded: the label names that folder.
  constexpr std::string_view kLocal = "LOCAL  ";
  // Takes the prefix off, as ask_download adds its own: "LOCAL  /tmp/x" becomes "/tmp/x".
  ask_download(std::move(items), destination.starts_with(kLocal) ? destination.substr(kLocal.size()) : destination);
}

std::vector<DownloadItem> SpacesView::download_list(const OperationDialog& op) {
  std::vector<DownloadItem> items;
  for (const OperationItem& item : op.items) {
    // A trailing slash tells a folder from a file: source /docs gives docs/ for a folder and docs
    // for a file. The same list serves the check and the download; by the latter, seen holds what
    // the check found.
    items.push_back(
        {item.key, strip_slashes(item.source, true) + (item.is_dir ? "/" : ""), fs::path(item.destination), item.seen});
  }
  return items;
}

// Leading slashes go in both modes, trailing ones unless leading_only is set: "/docs/" gives
// "docs" or, with it, "docs/".
std::string SpacesView::strip_slashes(std::string_view text, bool leading_only) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  if (!leading_only) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  }
  return std::string(text);
}

void SpacesView::start_operation() {
  OperationDialog& op = *operation_;
  if (!op.ready()) return;
  // Set before the send, so a second Enter cannot start it again and Esc no longer throws the
  // dialog away.
  op.started = true;
  if (!browser_) return;
  SpacesRequest request;
  const std::string owner = browser_->row.owner, space = browser_->row.id;
  switch (op.kind) {
    case OperationKind::Upload: {
      request.value = SpacesRequest::Upload{owner, space, upload_list(op)};
      break;
    }
    case OperationKind::Download: {
      request.value = SpacesRequest::Download{owner, space, download_list(op)};
      break;
    }
    case OperationKind::DeleteRemote: {
      std::vector<DeleteTarget> items;
      for (const OperationItem& item : op.items) {
        items.push_back({item.key, strip_slashes(item.source, true) + (item.is_dir ? "/" : "")});
      }
      request.value = SpacesRequest::DeleteRemote{owner, space, std::move(items)};
      break;
    }
    case OperationKind::DeleteLocal: {
      std::vector<LocalDeleteItem> items;
      for (const OperationItem& item : op.items) items.push_back({item.key, fs::path(item.source)});
      request.value = SpacesRequest::DeleteLocal{std::move(items)};
      break;
    }
  }
  if (!send(std::move(request))) {
    // No events will come for a refused request, so each item gets its outcome here; the dialog
    // stays open until all are in.
    for (const OperationItem& item : op.items) op.record_outcome(item.key, std::string(kUnavailable));
  }
}

// Drops the marks on both sides, including those of items that failed, and then reloads, since
// files may have changed on either side.
void SpacesView::finish_operation() {
  operation_.reset();
  if (browser_) browser_->marked.clear();
  workspace_.marked.clear();
  if (local_shown_) reload_local();
  refresh();
}

void SpacesView::operation_event(const platform::tui::Event& event) {
  using platform::tui::Key;
  const auto* key = std::get_if<platform::tui::KeyEvent>(&event);
  // Some terminals report key releases too; ignoring them keeps one press from acting twice.
  if (!key || key->kind == platform::tui::KeyEventKind::Release) return;
  OperationDialog& op = *operation_;
  const bool control = (key->modifiers & platform::tui::key_mod::CONTROL) != 0;
  const char32_t c = key->code.key == Key::Char ? key->code.ch : 0;
  // Once started it stays open until every outcome is in, so none goes unseen.
  if (key->code.key == Key::Esc || (c == U'q' && !control)) {
    // Before the start this just drops the dialog and the marks stay; while the operation runs it
    // does nothing.
    if (!op.started) operation_.reset();
    else if (op.settled()) finish_operation();
  } else if (key->code.key == Key::Enter) {
    if (!op.started) start_operation();
    else if (op.settled() && !op.ask_again.empty()) ask_again();
    else if (op.settled()) finish_operation();
  } else if (key->code.key == Key::Up || (c == U'k' && !control)) {
    if (op.cursor > 0) --op.cursor;
  } else if (key->code.key == Key::Down || (c == U'j' && !control)) {
    // Written with + 1 because size() - 1 would wrap for an empty list.
    if (op.cursor + 1 < op.items.size()) ++op.cursor;
  }
}

void SpacesView::preview_event(const platform::tui::Event& event) {
  const auto* key = std::get_if<platform::tui::KeyEvent>(&event);
  if (!key || key->kind == platform::tui::KeyEventKind::Release) return;
  if (preview_key(*preview_, *key) == PreviewKey::Close) preview_.reset();
}

}  // namespace kavro::apps::spaces::window
