/*
 * Opens the dialogs for spaces, tags, chat, new paths and deletion, passes them their keys and
 * turns what they answer into requests. Each dialog lives in an optional that is set while it is
 * open, and the key handlers dereference it, so they may run only then. Write requests return at
 * once and leave the dialog busy or a status line showing. When send() returns false no answer
 * will follow, so the failure is reported on the spot.
 */
#include "apps/spaces/view.hpp"

#include "view_contract/view_gate.hpp"

namespace kavro::apps::spaces::window {

// ---- The space dialog and its tag chooser ----

void SpacesView::open_space_create() {
  state_.status().reset();
  space_ = space_dialog::open_create(username_);
  request_tag_catalogue();
}

void SpacesView::open_space_edit() {
  const SpaceRow* row = state_.selected_space();
  if (!row) return;
  const std::string key = space_key(*row);
  // An owner may always edit; others need w among their permissions. Empty permissions are taken
  // as not loaded yet, so the message says to wait instead of refusing.
  if (!row->is_mine && row->permissions.find('w') == std::string::npos) {
    state_.status() = row->permissions.empty() ? fmt::format("Access for @{} is still loading", key)
                                               : fmt::format("@{} requires write (w) permission to edit", key);
    return;
  }
  state_.status().reset();
  space_ = space_dialog::open_edit(*row);
  request_tag_catalogue();
}

void SpacesView::request_tag_catalogue() {
  // A failed send is told to whichever of the two dialogs is open, so that neither goes on waiting
  // for a catalogue.
  if (send(SpacesRequest{SpacesRequest::LoadTagCatalog{}})) return;
  if (space_) space_dialog::catalogue_failed(*space_, std::string(kUnavailable));
  if (tag_chooser_) domain::records::tag_dialog::fail_catalog(*tag_chooser_, std::string(kUnavailable));
}

void SpacesView::follow_username() {
  // An edit keeps the owner of its row, which may be someone other than the signed-in user.
  if (space_ && !space_->editing) space_->owner = username_;
}

void SpacesView::space_dialog_event(const platform::tui::Event& event) {
  // Must come before the key is handled, since that key may answer a form that carries the owner.
  follow_username();
  auto outcome = space_dialog::handle_key(*space_, event);
  if (std::holds_alternative<space_dialog::Close>(outcome)) {
    space_.reset();
  } else if (std::holds_alternative<space_dialog::OpenTags>(outcome)) {
    open_staged_tags();
  } else if (auto* create = std::get_if<space_dialog::Create>(&outcome)) {
    const std::string key = space_key(create->form.owner, create->form.space);
    // Compares with the rows held here, so a clash with one of them is answered without a request
    // and the form stays open for another ID.
    if (std::ranges::any_of(state_.rows(), [&](const SpaceRow& row) { return space_key(row) == key; })) {
      space_dialog::submit_failed(*space_, fmt::format("@{} already exists; choose another ID", key));
      return;
    }
    submit_space(SpacesRequest{SpacesRequest::CreateSpace{std::make_unique<SpaceForm>(std::move(create->form))}});
  } else if (auto* update = std::get_if<space_dialog::Update>(&outcome)) {
    auto forms = std::make_unique<std::pair<SpaceForm, SpaceForm>>(std::move(update->before), std::move(update->after));
    submit_space(SpacesRequest{SpacesRequest::UpdateSpace{std::move(forms)}});
  }
}

void SpacesView::submit_space(SpacesRequest request) {
  space_->busy = true;
  // The old error is cleared before the send; clearing it afterwards would wipe the message
  // submit_failed has just set.
  space_->error.reset();
  if (!send(std::move(request))) space_dialog::submit_failed(*space_, std::string(kUnavailable));
}

// In a create dialog the ID may still be empty here. The chooser starts from the dialog's present
// tags and the choices received so far.
void SpacesView::open_staged_tags() {
  domain::records::tag_dialog::TagDialog chooser =
      domain::records::tag_dialog::open(space_->owner, std::string(platform::text::trim(space_->id.text)), space_->tags, "space");
  domain::records::tag_dialog::set_catalog(chooser, space_->tag_choices);
  tag_chooser_ = std::move(chooser);
  chooser_for_space_dialog_ = true;
}

// Works in two ways. Staged for the space dialog, a toggle changes that dialog's tags and the
// chooser at once and sends nothing. Otherwise each toggle is a request of its own.
void SpacesView::handle_tag_chooser_key(const platform::tui::Event& event) {
  const auto outcome = tags::handle_key(*tag_chooser_, event);
  if (std::holds_alternative<tags::Close>(outcome)) {
    tag_chooser_.reset();
    chooser_for_space_dialog_ = false;
    return;
  }
  const auto* toggle = std::get_if<tags::Toggle>(&outcome);
  if (!toggle) return;
  if (chooser_for_space_dialog_) {
    if (space_) {
      if (toggle->attach) space_->tags.insert(toggle->tag);
      else space_->tags.erase(toggle->tag);
    }
    domain::records::tag_dialog::apply_update(*tag_chooser_, toggle->tag, toggle->attach);
    return;
  }
  SpacesRequest::UpdateTag request{tag_chooser_->owner, tag_chooser_->resource, toggle->tag, toggle->attach};
  if (!send(SpacesRequest{std::move(request)})) {
    // No answer will come to end the pending change, so it is ended here.
    tag_chooser_->pending.reset();
    tag_chooser_->error = std::string(kUnavailable);
  }
}

bool SpacesView::chooser_serves(std::string_view owner, std::string_view space) const {
  // A staged chooser can have the same owner and ID as a real space, so the flag is tested too:
  // answers about single tag changes are not meant for it.
  return tag_chooser_ && !chooser_for_space_dialog_ && tag_chooser_->owner == owner && tag_chooser_->resource == space;
}

void SpacesView::open_chat() {
  if (!assistant_allowed()) {
    state_.status() = "Veltrin is unavailable for this account";
    return;
  }
  std::expected<ChatDialog, std::string> dialog;
  if (!browser_) {
    // The targets are only keys; walking the visible rows finds their records and puts them in
    // display order. A target that is not visible is left out.
    const auto keys = state_.model().bulk_targets();
    const std::set<std::string> wanted(keys.begin(), keys.end());
    std::vector<const SpaceRow*> spaces;
    for (const SpaceRow* row : state_.list.visible()) {
      if (wanted.contains(space_key(*row))) spaces.push_back(row);
    }
    dialog = chat_for_spaces(spaces);
  } else {
    std::vector<TreeLine> entries;
    // With nothing marked, the chat gets an empty entry list beside the space's row.
    if (!browser_->marked.empty()) entries = selected_entries();
    dialog = chat_for_entries(browser_->row, entries);
  }
  if (!dialog) {
    set_status(std::move(dialog.error()));
    return;
  }
  chat_ = std::move(*dialog);
}

void SpacesView::chat_event(const platform::tui::Event& event) {
  switch (chat_->handle(event)) {
    case ChatDialog::Outcome::None: return;
    case ChatDialog::Outcome::Close: chat_.reset(); return;
    case ChatDialog::Outcome::Open: {
      // Moved out first, because the reset destroys the dialog that holds it.
      view_contract::LaunchRequest launch = std::move(chat_->launch);
      chat_.reset();
      request_launch(std::move(launch));
      set_status("Opening Veltrin…");
      return;
    }
  }
}

bool SpacesView::assistant_allowed() const { return view_contract::allows_view(flags_, view_contract::ViewKind::Assistant); }

bool SpacesView::send(SpacesRequest request) { return requests_.send(std::move(request)); }

void SpacesView::draw_list(platform::tui::Frame& frame, platform::tui::Rect body, bool) {
  draw::render_space_list(frame.buffer(), body, state_);
}

// ---- Create a path, delete a space ----

void SpacesView::open_file_dialog() {
  // Needs an open browser, also when called from the local pane.
  if (!browser_->writable) {
    browser_->status = fmt::format("@{} is read only", browser_->key());
    return;
  }
  browser_->status.reset();
  FileDialog dialog;
  dialog.title = fmt::format("@{}/{}", browser_->row.owner, browser_->row.id);
  std::string trimmed = draw::selected_folder(*browser_);
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.erase(trimmed.begin());
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  // A selected folder /docs/img/ becomes docs/img/ with the cursor after it, so a typed name lands
  // inside. At the top level the field starts empty.
  if (!trimmed.empty()) dialog.path.text = trimmed + "/";
  dialog.path.cursor = dialog.path.text.size();
  file_ = std::move(dialog);
}

void SpacesView::file_event(const platform::tui::Event& event) {
  auto outcome = file_->handle(event);
  if (std::holds_alternative<FileDialog::Close>(outcome)) {
    file_.reset();
  } else if (auto* create = std::get_if<FileDialog::Create>(&outcome)) {
    // The dialog does not hold the space itself, so without a browser there is nowhere to create
    // the path and it closes.
    if (!browser_) {
      file_.reset();
      return;
    }
    file_->busy = true;
    file_->error.reset();
    if (!send(SpacesRequest{SpacesRequest::CreatePath{browser_->row.owner, browser_->row.id, create->path}})) {
      // The dialog stays open with its text, free for another try.
      file_->busy = false;
      file_->error = std::string(kUnavailable);
    }
  }
}

void SpacesView::open_space_delete() {
  const SpaceRow* row = state_.selected_space();
  if (!row) return;
  const std::string key = space_key(*row);
  // The same rule as for editing, with d in place of w.
  if (!row->is_mine && row->permissions.find('d') == std::string::npos) {
    state_.status() = row->permissions.empty() ? fmt::format("Access for @{} is still loading", key)
                                               : fmt::format("@{} requires delete (d) permission", key);
    return;
  }
  state_.status().reset();
  delete_ = open_delete_dialog(row->owner, row->id);
}

void SpacesView::delete_event(const platform::tui::Event& event) {
  switch (delete_->handle(event)) {
    case TypeToConfirm::Outcome::None: return;
    case TypeToConfirm::Outcome::Close: delete_.reset(); return;
    case TypeToConfirm::Outcome::Confirm: {
      // Taken out before the reset, as the owner and ID are still needed for the status and the
      // request.
      TypeToConfirm dialog = std::move(*delete_);
      delete_.reset();
      // Set before the send, so that a failure replaces it.
      set_status(fmt::format("Deleting @{}/{}…", dialog.owner, dialog.id));
      if (!send(SpacesRequest{SpacesRequest::DeleteSpace{dialog.owner, dialog.id}})) {
        set_status(std::string(kUnavailable));
      }
      return;
    }
  }
}

}  // namespace kavro::apps::spaces::window
