#pragma once
// How the jobs window takes its backend's answers: the catalogue replaces the rows (kept
// to the window's owner or group), run pages, logs, settings and save results go to what
// still waits for them, and late answers for what was closed meanwhile are dropped.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "apps/jobs/backend.hpp"
#include "apps/jobs/job_dialog.hpp"
#include "apps/jobs/list_state.hpp"
#include "apps/jobs/run_dialog.hpp"
#include "view_parts/batch_dialog.hpp"
#include "view_parts/log_viewer.hpp"

namespace kavro::apps::jobs {

using SendRunsFn = JobsState::SendRuns;

class ViewEvents {
 public:
  virtual ~ViewEvents() = default;
  // True when the window must be drawn again.
  bool apply_event(backend::JobsEvent event);

 protected:
  virtual JobsState& state() = 0;
  virtual const std::string& username() const = 0;
  virtual const std::optional<std::string>& target_owner() const = 0;
  virtual const std::optional<std::set<std::string>>& group_keys() const = 0;
  virtual std::optional<run_dialog::RunDialog>& run_dialog() = 0;
  virtual std::optional<job_dialog::JobDialog>& job_dialog() = 0;
  virtual std::optional<view_parts::LogViewer>& log_viewer() = 0;
  virtual std::optional<view_parts::batch_dialog::BatchDialog>& batch() = 0;
  virtual bool send(backend::JobsRequest request) = 0;
  // After the first catalogue: the launch's job selected, its page opened when asked.
  virtual void launch_target_ready() = 0;

 private:
  // One overload per event: an event without one does not compile.
  bool on(backend::event::CatalogLoaded e);
  bool on(backend::event::RunsLoaded e);
  bool on(backend::event::RunsFailed e);
  bool on(backend::event::RepoOptionsLoaded e);
  bool on(backend::event::RepoOptionsFailed e);
  bool on(backend::event::ConfigLoaded e);
  bool on(backend::event::LogLoaded e);
  bool on(backend::event::LogFailed e);
  bool on(backend::event::Created e);
  bool on(backend::event::Updated e);
  bool on(backend::event::CreateFailed e);
  bool on(backend::event::UpdateFailed e);
  bool on(backend::event::RunFinished e);
  bool on(backend::event::TargetResult e);
  bool on(backend::event::LiveStatus e);
  bool on(backend::event::CatalogFailed e);
  bool on(backend::event::OutputKept e);
  bool saved(const std::string& key, std::string_view verb);
  bool save_failed(std::string message);
  bool log_matches(const std::string& owner, const std::string& name, const std::optional<std::string>& run);
  SendRunsFn sender();
  bool first_catalog_ = true;
};

}  // namespace kavro::apps::jobs
