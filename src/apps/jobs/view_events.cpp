#include "apps/jobs/view_events.hpp"

#include <fmt/format.h>

#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::jobs {

using namespace backend;

SendRunsFn ViewEvents::sender() {
  return [this](std::string key, std::string shortname) {
    return send(request::LoadRuns{std::move(key), std::move(shortname)});
  };
}

bool ViewEvents::log_matches(const std::string& owner, const std::string& name, const std::optional<std::string>& run) {
  const auto& viewer = log_viewer();
  return viewer && viewer->target.owner == owner && viewer->target.name == name && viewer->target.run == run;
}

bool ViewEvents::catalog_loaded(std::vector<records::JobRow> rows) {
  if (target_owner()) {
    std::erase_if(rows, [&](const records::JobRow& r) {
      return !platform::text::equals_ignoring_ascii_case(r.owner, *target_owner());
    });
  }
  if (group_keys()) {
    std::erase_if(rows, [&](const records::JobRow& r) { return !group_keys()->contains(records::row_key(r)); });
  }
  JobsState& s = state();
  bool changed = s.replace_rows(std::move(rows), username());
  if (first_catalog_) {
    first_catalog_ = false;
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
  for (const JobRow& row : s.expanded_rows()) changed = s.request_runs(row, false, sender()) || changed;
  if (const JobRow* row = s.page_job()) {
    const JobRow copy = *row;
    changed = s.request_runs(copy, false, sender()) || changed;
  }
  return changed;
}

bool ViewEvents::apply_event(JobsEvent event) {
  JobsState& s = state();
  return std::visit(
      [&](auto&& e) -> bool {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::CatalogLoaded>) {
          return catalog_loaded(std::move(e.rows));
        } else if constexpr (std::is_same_v<E, event::RunsLoaded>) {
          return s.store_runs(std::move(e.key), std::move(e.runs), std::move(e.days), e.fingerprint);
        } else if constexpr (std::is_same_v<E, event::RunsFailed>) {
          return s.set_runs_error(std::move(e.key), std::move(e.message));
        } else if constexpr (std::is_same_v<E, event::RepoOptionsLoaded>) {
          auto& d = job_dialog();
          if (!d || e.user != username()) return false;
          d->repo_options = std::move(e.options);
          d->repos_loading = false;
          return true;
        } else if constexpr (std::is_same_v<E, event::RepoOptionsFailed>) {
          auto& d = job_dialog();
          if (!d || e.user != username()) return false;
          d->repos_loading = false;
          d->error = std::move(e.message);
          return true;
        } else if constexpr (std::is_same_v<E, event::ConfigLoaded>) {
          auto& d = job_dialog();
          if (!d || d->owner != e.owner || std::string(platform::text::trim(d->id.text)) != e.name) return false;
          job_dialog::apply_config(*d, e.settings);
          return true;
        } else if constexpr (std::is_same_v<E, event::LogLoaded>) {
          if (!log_matches(e.owner, e.name, e.run)) return false;
          log_viewer()->set_text(std::move(e.text));
          return true;
        } else if constexpr (std::is_same_v<E, event::LogFailed>) {
          if (!log_matches(e.owner, e.name, e.run)) return false;
          log_viewer()->set_error(std::move(e.message));
          return true;
        } else if constexpr (std::is_same_v<E, event::Created> || std::is_same_v<E, event::Updated>) {
          job_dialog().reset();
          s.model().select_visible_key(e.key);
          s.notice() = fmt::format("{} @{}", std::is_same_v<E, event::Created> ? "Created" : "Updated", e.key);
          return true;
        } else if constexpr (std::is_same_v<E, event::CreateFailed> || std::is_same_v<E, event::UpdateFailed>) {
          if (auto& d = job_dialog()) {
            d->saving = false;
            d->error = std::move(e.message);
          } else {
            s.notice() = std::move(e.message);
          }
          return true;
        } else if constexpr (std::is_same_v<E, event::RunFinished>) {
          auto& d = run_dialog();
          const bool taken = d && fmt::format("{}/{}", d->owner, d->id) == e.key;
          if (taken) {
            d->outcome = e.outcome;
            d->running = false;
          } else if (!e.outcome.success) {
            // Nobody waits for it any more: the failure must not vanish unseen.
            s.notice() = e.outcome.message;
          }
          if (e.outcome.success) {
            send(request::Refresh{});
            for (const JobRow& row : s.rows()) {
              if (JobsState::row_key(row) == e.key) {
                const JobRow copy = row;
                s.request_runs(copy, true, sender());
                break;
              }
            }
          }
          return true;
        } else if constexpr (std::is_same_v<E, event::TargetResult>) {
          if (auto& b = batch()) batch_dialog::set_result(*b, e.key, e.error);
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
              break;
            }
          }
          return true;
        } else if constexpr (std::is_same_v<E, event::LiveStatus>) {
          const bool changed = s.live_status != e.state || s.live_text != e.text;
          s.live_status = e.state;
          s.live_text = std::move(e.text);
          return changed;
        } else if constexpr (std::is_same_v<E, event::CatalogFailed>) {
          const bool changed = !(s.notice() == e.message && !s.model().loading);
          s.notice() = std::move(e.message);
          s.model().loading = false;
          return changed;
        } else {
          return false;
        }
      },
      event);
}

}  // namespace kavro::apps::jobs
