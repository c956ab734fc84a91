/*
 * Applies what the backend reports to the computers view. take_event visits the event's variant,
 * and overload resolution picks the handler, which changes the rows, the status line or an open
 * dialog. Answers to a log, tag or config request are first matched with what is open now, so one
 * that comes after the user has moved on does not land in the wrong dialog. Live samples are only
 * queued here; apply_queued_samples takes them later within the tick's budget. take_shown_event
 * wraps the same path and also tells the caller whether the event needs a frame.
 */
#include "apps/computers/view.hpp"

#include <map>

namespace kavro::apps::computers::window {

// ---- Events ----

void ComputersView::on(ComputersEvent::CreateFailed& e) { submit_failed(e.message); }

void ComputersView::on(ComputersEvent::UpdateFailed& e) { submit_failed(e.message); }

// A chooser opened from the create dialog does not match even when owner and id agree, so a tag
// change on a listed computer cannot alter the tags being picked for a new one.
bool ComputersView::tag_chooser_for(std::string_view owner, std::string_view id) const {
  return tag_chooser_ && tag_origin_ == TagChooserOrigin::List && tag_chooser_->owner == owner &&
         tag_chooser_->resource == id;
}

// ---- Backend events ----

void ComputersView::take_event(ComputersEvent event) {
  // The handlers get a mutable reference because several move strings and rows out of the event;
  // it was taken by value, so nobody else sees the emptied fields.
  std::visit([this](auto& e) { on(e); }, event.value);
}

// Live data of the listed computers (the feed's samples and capacity summaries, and what
// a reload brings for each: sample history, details, access) asks for no frame of its own
// while the window draws every half second anyway (frame_cadence): that frame shows
// whatever came since the last one. A frame per arrival drew a 200-row list five times a
// second from the feed, and some sixty times a second through each 30-second reload's
// burst of 600 answers, where two frames a second show the same values.
bool ComputersView::take_shown_event(ComputersEvent event) {
  using E = ComputersEvent;
  // Read before the event is moved into take_event, whose handler may empty it.
  const bool live_data = std::holds_alternative<E::MetricSamples>(event.value) ||
                         std::holds_alternative<E::MetricSummary>(event.value) ||
                         std::holds_alternative<E::DetailLoaded>(event.value) ||
                         std::holds_alternative<E::AccessLoaded>(event.value);
  take_event(std::move(event));
  // With no frame cadence nothing draws by itself, so even live data has to ask for its frame.
  return !live_data || frame_cadence() == view_contract::FrameCadence::None;
}

void ComputersView::on(ComputersEvent::CatalogLoading&) {
  state_.set_loading(true);
}

void ComputersView::on(ComputersEvent::CatalogLoaded& e) {
  // The remembered list error is dropped in any case, but the status line is cleared only while it
  // still shows that very text. If a later action has put "Deleted @..." there, the message stays.
  if (auto error = std::exchange(last_list_error_, std::nullopt); error && state_.status() == error) {
    state_.status().reset();
  }
  state_.install_rows(std::move(e.rows), username_, Scope{owner_filter_, group_keys_});
  take_launch_target();
}

void ComputersView::take_launch_target() {
  if (window_.take_launch_target(username_) != view_parts::ListWindow::Target::None) state_.model().scroll = 0;
}

// An owner's answer replaces the rights of all that owner's rows: with rows a and b and an answer
// naming only a, b ends with no rights. Rows of owners not in the answer keep theirs.
void ComputersView::on(ComputersEvent::AccessLoaded& e) {
  for (const auto& owner : e.owners) {
    for (auto& row : state_.list.rows()) {
      if (row.owner != owner.owner) continue;
      const std::string key = row_key(row);
      row.rights.clear();
      for (const auto& c : owner.computers) {
        if (c.key == key) row.rights = c.rights;
      }
    }
  }
}

void ComputersView::on(ComputersEvent::MetricSummary& e) {
  state_.apply_summary(e.key, e.summary);
}

void ComputersView::on(ComputersEvent::DetailLoaded& e) {
  const NetworkByte network = e.network == domain::computers::NetworkState::On    ? NetworkByte::On
                              : e.network == domain::computers::NetworkState::Off ? NetworkByte::Off
                                                                         : NetworkByte::NotReported;
  state_.apply_live_info(e.key, e.uptime, e.space_count, network, Clock::now());
}

void ComputersView::on(ComputersEvent::MetricSamples& e) {
  // History skips the queue: the samples are grouped so that each computer gets one apply_history
  // call, with its samples in the order they came.
  if (e.history) {
    std::map<std::string, std::vector<services::live::ComputerPerfSample>> by_key;
    for (auto& s : e.samples) by_key[s.key].push_back(std::move(s.sample));
    for (const auto& [key, samples] : by_key) state_.apply_history(key, samples, Clock::now());
    return;
  }
  // Earlier samples still queued are kept: each batch holds only what came since the last.
  for (auto& s : e.samples) queued_samples_.push_back({std::move(s.key), std::move(s.sample)});
  // Marks where this batch stops, so that the drain can take it whole. An empty batch adds
  // nothing, and back() must not be called on an empty queue.
  if (!e.samples.empty()) queued_samples_.back().ends_batch = true;
}

void ComputersView::on(ComputersEvent::LogLoaded& e) {
  // The viewer may have been closed or opened on another computer since the request; the text is
  // then dropped.
  if (log_viewer_ && log_viewer_->target.owner == e.owner && log_viewer_->target.name == e.name) {
    log_viewer_->set_text(std::move(e.text));
  }
}

void ComputersView::on(ComputersEvent::LogFailed& e) {
  if (log_viewer_ && log_viewer_->target.owner == e.owner && log_viewer_->target.name == e.name) {
    log_viewer_->loading = false;
    log_viewer_->error = std::move(e.error);
  }
}

void ComputersView::on(ComputersEvent::CreateOptionsLoaded& e) {
  // One answer can serve both the chooser opened from the dialog and the dialog itself, so the
  // tags are passed on without being moved. A dialog in edit mode gets its options with
  // ConfigLoaded instead.
  if (tag_chooser_ && tag_origin_ == TagChooserOrigin::CreateDialog) domain::records::tag_dialog::set_catalog(*tag_chooser_, e.tags);
  if (create_dialog_ && !create_dialog_->edit_mode) cd::install_options(*create_dialog_, std::move(e.options), e.tags);
}

void ComputersView::on(ComputersEvent::CreateOptionsFailed& e) {
  if (create_dialog_ && !create_dialog_->edit_mode) cd::fail_load(*create_dialog_, std::move(e.error));
}

void ComputersView::on(ComputersEvent::ConfigLoaded& e) {
  if (create_dialog_ && cd::awaits_config(*create_dialog_, e.config.owner, e.config.name)) {
    cd::install_config(*create_dialog_, std::move(e.config), std::move(e.options), e.tags);
  }
}

void ComputersView::on(ComputersEvent::ConfigFailed& e) {
  if (create_dialog_ && cd::awaits_config(*create_dialog_, e.owner, e.name)) {
    cd::fail_load(*create_dialog_, std::move(e.error));
  }
}

void ComputersView::on(ComputersEvent::Created& e) {
  create_dialog_.reset();
  state_.status() = fmt::format("Created and started @{}", e.label);
}

void ComputersView::on(ComputersEvent::Updated& e) {
  create_dialog_.reset();
  state_.status() =
      e.reboot ? fmt::format("Reboot requested for @{} · Dravik will apply the desired config", e.label)
               : fmt::format("Updated @{}", e.label);
}

// While a dialog is open the error goes there, where the input still is; otherwise the status line
// shows it.
void ComputersView::submit_failed(std::string& message) {
  if (create_dialog_) {
    cd::fail_submit(*create_dialog_, std::move(message));
  } else {
    state_.status() = message;
  }
}

void ComputersView::on(ComputersEvent::Deleted& e) {
  state_.remove_row(e.label);
  state_.status() = fmt::format("Deleted @{}", e.label);
}

void ComputersView::on(ComputersEvent::TagCatalogLoaded& e) {
  if (tag_chooser_ && tag_origin_ == TagChooserOrigin::List) domain::records::tag_dialog::set_catalog(*tag_chooser_, e.tags);
}

void ComputersView::on(ComputersEvent::TagCatalogFailed& e) {
  if (tag_chooser_ && tag_origin_ == TagChooserOrigin::List) domain::records::tag_dialog::fail_catalog(*tag_chooser_, e.error);
}

void ComputersView::on(ComputersEvent::TagChanged& e) {
  const std::string key = key_of(e.owner, e.name);
  // Attaching "ignore" takes the computer off the list, so a chooser open on it closes too.
  // Removing "ignore" goes through the other branch like any other tag.
  if (e.attach && e.tag == "ignore") {
    if (tag_chooser_for(e.owner, e.name)) {
      tag_chooser_.reset();
      tag_origin_ = TagChooserOrigin::None;
    }
    state_.remove_row(key);
    state_.status() = fmt::format("Ignored @{} · hidden from Computers", key);
  } else {
    state_.set_row_tag(key, e.tag, e.attach);
    if (tag_chooser_for(e.owner, e.name)) domain::records::tag_dialog::apply_update(*tag_chooser_, e.tag, e.attach);
    state_.status() = fmt::format("{} tag `{}` {} @{}", e.attach ? "Attached" : "Removed", e.tag,
                                        e.attach ? "to" : "from", key);
  }
}

void ComputersView::on(ComputersEvent::TagChangeFailed& e) {
  if (tag_chooser_for(e.owner, e.name)) {
    domain::records::tag_dialog::fail_update(*tag_chooser_, e.error);
  } else {
    state_.status() = e.error;
  }
}

void ComputersView::on(ComputersEvent::TargetResult& e) {
  if (batch_) {
    // No text means success for this target; otherwise the error text is recorded.
    view_parts::batch_dialog::set_result(*batch_, e.key,
                             e.outcome ? std::nullopt : std::optional<std::string>(e.outcome.error()));
  }
  if (e.outcome) {
    // Only a success removes the mark, so failed targets stay marked.
    state_.model().marked.erase(e.key);
    // The row shows the expected state without waiting for a reload, and may be gone by now. After
    // "offline" it counts as not running, so a sample still arriving for it makes
    // apply_queued_samples want a refresh.
    if (ComputerRow* row = state_.row_mut(e.key)) {
      if (e.action == "online") {
        row->running = true;
        row->status = "starting";
      } else if (e.action == "reboot") {
        row->status = "rebooting";
      } else if (e.action == "offline") {
        row->running = false;
        row->status = "stopping";
      }
    }
  }
}

void ComputersView::on(ComputersEvent::LiveStatus& e) {
  if (e.state == domain::computers::LiveState::Unavailable && !e.detail.empty()) state_.status() = e.detail;
  state_.live_state = e.state;
  state_.live_detail = e.detail;
}

void ComputersView::on(ComputersEvent::CatalogFailed& e) {
  state_.set_loading(false);
  // With rows on screen the old list stays and the text says so; the backend's own message is
  // shown only when there is nothing to show.
  const std::string text = state_.rows().empty()
                               ? e.message
                               : std::string("Computer refresh failed · showing the last good list; "
                                             "retrying automatically");
  // Kept so that CatalogLoaded can recognise this exact text and clear it.
  last_list_error_ = text;
  state_.status() = text;
}

void ComputersView::on(ComputersEvent::Error& e) {
  // This message is not recorded in last_list_error_, so CatalogLoaded does not look for it when
  // it clears the status.
  state_.set_loading(false);
  state_.status() = e.message;
}

}  // namespace kavro::apps::computers::window
