/*
 * Applies the backend's answers to the window's state and open dialogs. apply_event() picks the
 * overload of on() for the event, and its result tells whether anything changed that must be
 * drawn. An answer meant for a dialog or the log viewer is first compared with what is open now,
 * because that may have been closed or changed since the request went out. Further requests leave
 * through send(), run pages by way of sender().
 */
#include "apps/jobs/view_events.hpp"

#include <fmt/format.h>

#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "view_parts/hosted_rows.hpp"

namespace kavro::apps::jobs {

using namespace backend;

// The returned function holds `this`, so it must not be called after this object is gone.
SendRunsFn ViewEvents::sender() {
  return [this](std::string key, std::string shortname) {
    return send(request::LoadRuns{std::move(key), std::move(shortname)});
  };
}

// The run is compared as an optional: a viewer opened without a run takes only an answer without
// one.
bool ViewEvents::log_matches(const std::string& owner, const std::string& name, const std::optional<std::string>& run) {
  const auto& viewer = log_viewer();
  return viewer && viewer->target.owner == owner && viewer->target.name == name && viewer->target.run == run;
}

bool ViewEvents::apply_event(JobsEvent event) {
  return std::visit([this](auto&& e) { return on(std::move(e)); }, std::move(event));
}

// Replaces the rows first, because the launch target, the expanded rows and the open page are then
// looked up among the new ones.
bool ViewEvents::on(event::CatalogLoaded e) {
  std::vector<domain::jobs::records::JobRow> rows = std::move(e.rows);
  view_parts::keep_hosted_rows(rows, target_owner(), group_keys(),
                               [](const domain::jobs::records::JobRow& r) { return domain::jobs::records::row_key(r); });
  JobsState& s = state();
  bool changed = s.replace_rows(std::move(rows), username());
  if (first_catalog_) {
    first_catalog_ = false;
    // launch_target_ready() returns nothing, so page, selection and notice are recorded before it
    // and compared after it to see whether it changed them.
    const bool had_page = s.page.has_value();
    const auto before = s.model().selected;
    const auto notice = s.model().notice;
    launch_target_ready();
    changed = changed || had_page != s.page.has_value() || before != s.model().selected || notice != s.model().notice;
    if (s.page) {
      if (const JobRow* row = s.page_job()) {
        const JobRow copy = *row;
        changed = s.request_runs(copy, false, sender()) || changed;
      }
    }
  }
  // The request stands left of `||` on purpose: the other way round, once `changed` is true the
  // remaining rows would not be asked for.
  for (const JobRow& row : s.expanded_rows()) changed = s.request_runs(row, false, sender()) || changed;
  if (const JobRow* row = s.page_job()) {
    const JobRow copy = *row;
    changed = s.request_runs(copy, false, sender()) || changed;
  }
  return changed;
}

bool ViewEvents::on(event::RunsLoaded e) {
  return state().store_runs(std::move(e.key), std::move(e.runs), std::move(e.days), e.fingerprint);
}

bool ViewEvents::on(event::RunsFailed e) { return state().set_runs_error(std::move(e.key), std::move(e.message)); }

// Options fetched for another user than the present one are dropped, as are those that come after
// the dialog was closed.
bool ViewEvents::on(event::RepoOptionsLoaded e) {
  auto& d = job_dialog();
  if (!d || e.user != username()) return false;
  d->repo_options = std::move(e.options);
  d->repos_loading = false;
  return true;
}

bool ViewEvents::on(event::RepoOptionsFailed e) {
  auto& d = job_dialog();
  if (!d || e.user != username()) return false;
  d->repos_loading = false;
  d->error = std::move(e.message);
  return true;
}

bool ViewEvents::on(event::ConfigLoaded e) {
  auto& d = job_dialog();
  // The name is compared with what the field holds now, trimmed. If it was edited after the
  // request, the settings of the former job do not overwrite the dialog.
  if (!d || d->owner != e.owner || std::string(platform::text::trim(d->id.text)) != e.name) return false;
  job_dialog::apply_config(*d, e.settings);
  return true;
}

bool ViewEvents::on(event::LogLoaded e) {
  if (!log_matches(e.owner, e.name, e.run)) return false;
  log_viewer()->set_text(std::move(e.text));
  return true;
}

bool ViewEvents::on(event::LogFailed e) {
  if (!log_matches(e.owner, e.name, e.run)) return false;
  log_viewer()->set_error(std::move(e.message));
  return true;
}

// Closes the job dialog, selects the saved job and reports it: key "ann/backup" with verb
// "Created" gives "Created @ann/backup".
bool ViewEvents::saved(const std::string& key, std::string_view verb) {
  JobsState& s = state();
  job_dialog().reset();
  s.model().select_visible_key(key);
  s.notice() = fmt::format("{} @{}", verb, key);
  return true;
}

bool ViewEvents::on(event::Created e) { return saved(e.key, "Created"); }
bool ViewEvents::on(event::Updated e) { return saved(e.key, "Updated"); }

// An open dialog stays open with its input, shows the message and leaves its saving state; without
// one the message goes to the window's notice.
bool ViewEvents::save_failed(std::string message) {
  if (auto& d = job_dialog()) {
    d->saving = false;
    d->error = std::move(message);
  } else {
    state().notice() = std::move(message);
  }
  return true;
}

bool ViewEvents::on(event::CreateFailed e) { return save_failed(std::move(e.message)); }
bool ViewEvents::on(event::UpdateFailed e) { return save_failed(std::move(e.message)); }

// The run dialog takes the result only if it still shows that job. Otherwise an output that would
// replace a file is sent off to be kept, and a failure goes to the notice. The refresh at the end
// depends on success alone, whichever branch came before.
bool ViewEvents::on(event::RunFinished e) {
  JobsState& s = state();
  auto& d = run_dialog();
  const bool taken = d && fmt::format("{}/{}", d->owner, d->id) == e.key;
  if (taken && e.outcome.replaces) {
    // Asked as a DISK output asks: the file named, RUN again replaces it.
    d->replacing = e.outcome.replaces;
    d->replacing_seen = e.outcome.replaces_seen;
    d->held = std::move(e.outcome.held);
    // Records which destination the held output was made for, as the field can be edited
    // afterwards.
    d->held_for = std::string(platform::text::trim(d->destination.text));
    d->error = e.outcome.message;
    d->outcome.reset();
    d->running = false;
  } else if (taken) {
    // Copied, not moved, because `e.outcome.success` is read again below.
    d->outcome = e.outcome;
    d->running = false;
  } else if (e.outcome.held && e.outcome.replaces) {
    // Nobody is left to say yes: the file stays as it was, and the output is kept beside it.
    const std::string shown = fmt::format("Output of @{} not kept: Job service is unavailable", e.key);
    if (!send(request::KeepOutput{std::move(e.outcome.held), e.key, *e.outcome.replaces})) s.notice() = shown;
  } else if (!e.outcome.success) {
    // Nobody waits for it any more: the failure must not vanish unseen.
    s.notice() = e.outcome.message;
  }
  if (e.outcome.success) {
    send(request::Refresh{});
    for (const JobRow& row : s.rows()) {
      if (JobsState::row_key(row) == e.key) {
        // `row` refers into the state's own rows; the copy and the `break` keep this loop
        // independent of what request_runs() does to them.
        const JobRow copy = row;
        s.request_runs(copy, true, sender());
        break;
      }
    }
  }
  return true;
}

bool ViewEvents::on(event::OutputKept e) {
  state().notice() = std::move(e.message);
  return true;
}

// A target that succeeded loses its mark and shows its new state at once, without waiting for a
// catalogue. One that failed keeps its mark and its row, and the error goes to the batch dialog if
// one is open.
bool ViewEvents::on(event::TargetResult e) {
  JobsState& s = state();
  if (auto& b = batch()) view_parts::batch_dialog::set_result(*b, e.key, e.error);
  if (!e.error) {
    s.model().marked.erase(e.key);
    for (const JobRow& row : s.rows()) {
      if (JobsState::row_key(row) != e.key) continue;
      std::vector<JobRow> rows = s.rows();
      for (JobRow& r : rows) {
        if (JobsState::row_key(r) == e.key) {
          r.enabled = e.pause ? "paused" : "true";
          break;
        }
      }
      s.replace_rows(std::move(rows), username());
      // The loop must end here: replace_rows() has just replaced the rows it runs over.
      break;
    }
  }
  return true;
}

bool ViewEvents::on(event::LiveStatus e) {
  JobsState& s = state();
  const bool changed = s.live_status != e.state || s.live_text != e.text;
  s.live_status = e.state;
  s.live_text = std::move(e.text);
  return changed;
}

bool ViewEvents::on(event::CatalogFailed e) {
  JobsState& s = state();
  // Worked out before the message is moved and `loading` cleared. Only the same message arriving
  // while nothing loads needs no redraw.
  const bool changed = !(s.notice() == e.message && !s.model().loading);
  s.notice() = std::move(e.message);
  s.model().loading = false;
  return changed;
}

}  // namespace kavro::apps::jobs
