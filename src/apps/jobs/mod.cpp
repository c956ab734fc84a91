/*
 * Runs the jobs window: a list of jobs, a page for one job's runs, and the dialogs and log viewer
 * laid over them. Keys and actions become requests sent to the backend, whose events come back
 * through take_event and are applied to the shared JobsState and the open dialogs. Dialogs live in
 * optionals, so having a value is what makes one open. A send that answers false means that no
 * reply will come, so the code that sent it clears the waiting state or leaves a message itself.
 * Text edited outside the program returns by a separate path, polled on each tick.
 */
#include "apps/jobs/mod.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "view_parts/batch_dialog.hpp"
#include "view_parts/bulk_actions/backend.hpp"
#include "view_parts/bulk_actions/mod.hpp"
#include "view_parts/bulk_actions/targets.hpp"
#include "apps/jobs/backend.hpp"
#include "apps/jobs/draw.hpp"
#include "apps/jobs/job_dialog.hpp"
#include "apps/jobs/list_state.hpp"
#include "apps/jobs/run_dialog.hpp"
#include "domain/jobs/state.hpp"
#include "apps/jobs/view_events.hpp"
#include "view_contract/overlays.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/view_base.hpp"
#include "view_parts/list_view.hpp"
#include "view_parts/list_window.hpp"
#include "view_parts/log_viewer.hpp"
#include "view_contract/external_request.hpp"
#include "view_contract/view_descriptors.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/terminal.hpp"
#include "common/ui/dim.hpp"

namespace kavro::apps::jobs {
namespace {

using view_contract::ActionId;
namespace tui = platform::tui;
namespace palette = view_contract::palette;
using namespace backend;

// EDITOR, else vim; a value that is not UTF-8 counts as unset.
std::string editor_command() {
  const char* value = std::getenv("EDITOR");
  // getenv gives null for an unset variable, so the pointer is tested before its first character;
  // an empty value falls back to vim too.
  if (value && *value && platform::text::is_valid_utf8(value)) return value;
  return "vim";
}

// A job dialog field handed to the external editor, waiting for the edited text.
struct PendingEdit {
  job_dialog::EditorTarget target;
  // While this is empty the edit is still under way; poll_edit treats text or a dropped sender
  // alike as its end.
  platform::runtime::OneshotReceiver<std::string> reply;
  platform::runtime::OneshotReceiver<std::string> failed;  // why no text came, where it is kept
};

constexpr std::string_view kHints =
    "↑↓/jk move  Space select  Enter details  t tag  s share  Shift+R run  Shift+P pause  Shift+Enter runs  Ctrl+R refresh";

// The callbacks handed to the base, the overlays and the log viewer capture `this`, so a view must
// stay at one address for its whole life; make_hosted_view creates it on the heap and hands out
// only the pointer.
class JobsView final : public view_parts::ListView<JobsRequest, JobsEvent>, private ViewEvents {
 public:
  JobsView(const view_contract::ViewContext& context, Hosting hosting)
      : ListView(view_contract::ViewKind::Jobs, context, hosting) {
    // Done in the constructor's body because the base is constructed before state_, and these
    // pointers and callbacks reach into state_.
    configure({.model = &state_.model(),
               .show_all = &state_.show_all,
               .scope_switchable = &state_.scope_switchable,
               .reset = [this](const std::optional<std::string>& key) { state_.select_key(key); },
               .plural = "jobs",
               .singular = "job",
               .hints = std::string(kHints),
               .badge = [this] { return std::optional<std::string>(view_contract::live_label(state_.live_status).text); },
               .refresh_shown = view_parts::ListWindow::RefreshShown::Moment,
               .keys_clear_notice = true,
               // An open card shows the job's runs.
               .card_opened = [this](const std::string&) { load_selected_runs(); }});
    // A job's page covers the list and takes every action.
    set_page({.open = [this] { return state_.page.has_value(); },
              .draw = [this](tui::Frame& frame, tui::Rect body, bool nested) {
                draw::render(frame.buffer(), body, state_, nested, std::chrono::system_clock::now(),
                             Clock::now(), window_.refresh_shown());
              },
              .act = [this](ActionId id) {
                page_action(id);
                // True even for actions that page_action ignores, such as JobEdit, so that they
                // count as taken and do not act on the list hidden under the page.
                return true;
              },
              .list = [this] { return runs_list(); }});
    Channels channels = backend::start(context.connection, username_, wake());
    start_backends(context, std::move(channels.requests), std::move(channels.events));
    add_overlays();
  }

  // ---- Contract ----

  void set_username(std::string_view name) override {
    // An unchanged user stops here, so the selection, the dialogs and the backend are left alone.
    if (!change_user(name)) return;
    state_.set_user(username_);
    // A job being created moves to the new user, while a job being edited keeps the owner it was
    // opened with.
    if (job_dialog_ && !job_dialog_->editing) job_dialog_->owner = username_;
    send(request::SetUser{username_});
    if (job_dialog_) request_repo_options();
    if (window_.launch_target_waits()) launch_target_ready();
  }

  void shutdown() override {
    // A window closed (or the program quit) while its run's output waits for an answer: the
    // output is kept beside the file it was to replace, as Esc keeps it, and the program
    // says where once it ends.
    if (run_dialog_ && run_dialog_->held) {
      run_dialog::RunDialog& d = *run_dialog_;
      // The output is held by a shared pointer and moved into the request, so it outlives the
      // dialog. The file being replaced names the place to keep it; without one, held_for does.
      keep_output(std::move(d.held), fmt::format("{}/{}", d.owner, d.id), d.replacing.value_or(d.held_for));
    }
    // Sent last, so that a KeepOutput from above is queued ahead of the shutdown.
    send(request::Shutdown{});
  }

  std::optional<std::string> status_text() const override {
    if (!log_viewer_) return std::nullopt;
    return log_viewer_->status_text();
  }

  // A settling feed and runs loaded for the first time turn spinners.
  bool busy() const override {
    bool busy = services::live::settling(state_.live_status);
    // Reloading a history that already has runs does not count as busy, since the old runs stay on
    // screen meanwhile.
    for (const auto& [key, history] : state_.runs) busy = busy || (history.loading && history.runs.empty());
    return busy;
  }

 private:
  // ---- ViewEvents ----
  JobsState& state() override { return state_; }
  const std::string& username() const override { return username_; }
  const std::optional<std::string>& target_owner() const override { return owner_filter_; }
  const std::optional<std::set<std::string>>& group_keys() const override { return group_keys_; }
  std::optional<run_dialog::RunDialog>& run_dialog() override { return run_dialog_; }
  std::optional<job_dialog::JobDialog>& job_dialog() override { return job_dialog_; }
  std::optional<view_parts::LogViewer>& log_viewer() override { return log_viewer_; }
  std::optional<view_parts::batch_dialog::BatchDialog>& batch() override { return batch_; }
  bool send(JobsRequest request) override { return requests_.send(std::move(request)); }
  void launch_target_ready() override {
    // The target is taken only when the window says it is ready; set_username also comes here, for
    // a target that was waiting on the user's name. Outcomes other than Open need nothing from
    // this view.
    switch (window_.take_launch_target(username_)) {
      case view_parts::ListWindow::Target::Open: open_page(); break;
      default: break;
    }
  }

  // Bottom first, as they are drawn: job dialog, log viewer, bulk dialog, batch dialog,
  // run dialog; keys go to the topmost.
  void add_overlays() {
    // The other callbacks dereference the optional without a test, so they may be called only
    // while `open` answers true. The same holds for the batch and run dialogs below.
    overlays_.add({.open = [this] { return job_dialog_.has_value(); },
                   .keys = [this](const tui::Event& e) { job_dialog_key(e); },
                   .draw = [this](tui::Frame& f, tui::Rect a) { job_dialog::draw(f.buffer(), a, *job_dialog_); },
                   .typing = [] { return true; },
                   .busy = [this] { return job_dialog::busy(*job_dialog_); },
                   .fits = [this](tui::Rect a) { return job_dialog::fits(a, *job_dialog_); }});
    overlays_.add(view_parts::overlay(log_viewer_));
    overlays_.add(view_parts::bulk_actions::overlay(bulk_));
    overlays_.add({.open = [this] { return batch_.has_value(); },
                   .keys = [this](const tui::Event& e) { batch_key(e); },
                   .draw = [this](tui::Frame& f, tui::Rect a) { view_parts::batch_dialog::draw(a, f.buffer(), *batch_); },
                   .busy = [this] { return batch_->stage == view_parts::batch_dialog::BatchStage::Applying &&
                                           view_parts::batch_dialog::any_pending(*batch_); },
                   .fits = [this](tui::Rect a) { return view_parts::batch_dialog::fits(a, *batch_); }});
    overlays_.add({.open = [this] { return run_dialog_.has_value(); },
                   .keys = [this](const tui::Event& e) { run_dialog_key(e); },
                   .draw = [this](tui::Frame& f, tui::Rect a) { run_dialog::draw(f.buffer(), a, *run_dialog_); },
                   .typing = [this] { return run_dialog::typing(*run_dialog_); },
                   .busy = [this] { return run_dialog_->running; },
                   .fits = [this](tui::Rect a) { return run_dialog::fits(a, *run_dialog_); }});
  }

  // ---- The list window's hooks ----
  void draw_list(tui::Frame& frame, tui::Rect body, bool nested) override {
    draw::render(frame.buffer(), body, state_, nested);
  }
  bool reload_rows() override { return send(request::Refresh{}); }
  void take_event(JobsEvent event) override { apply_event(std::move(event)); }
  bool tick_first() override { return poll_edit(); }

  // Passes on whether the send worked, which is how request_runs learns that the backend has gone
  // and that no runs will arrive.
  SendRunsFn runs_sender() {
    return [this](std::string key, std::string shortname) {
      return send(request::LoadRuns{std::move(key), std::move(shortname)});
    };
  }

  // ---- Actions ----

  void run_action(ActionId id) override {
    auto& m = state_.model();
    switch (id) {
      case ActionId::JobCreate:
        m.notice.reset();
        job_dialog_ = job_dialog::open_create(username_);
        request_repo_options();
        return;
      case ActionId::JobEdit:
        open_edit();
        return;
      case ActionId::JobOpen:
        open_page();
        return;
      case ActionId::JobLogs:
        open_logs();
        return;
      case ActionId::JobRun:
        open_run();
        return;
      case ActionId::JobTogglePause:
        // Works on the marked jobs, or on the selected one when none is marked, unlike the page's
        // pause, which takes the page's own job.
        open_pause(m.bulk_targets());
        return;
      default:
        return;
    }
  }

  // The open page's runs: moved through, opened and closed as cards (Select toggles one),
  // and Back closes the cursor's card, else the one opened last, else the page.
  view_contract::PageList runs_list() {
    // The page must be open here. The callbacks below keep a reference into it, so the returned
    // list must not be used once the page is closed.
    view_contract::ListModel& runs = state_.page->runs;
    view_contract::PageList list = view_contract::page_list(runs);
    // Search and marking are switched off, as a page's runs offer neither.
    list.search = nullptr;
    list.mark = nullptr;
    list.select = [&runs] {
      if (!runs.collapse_selected()) runs.expand_selected();
    };
    list.back = [this, &runs] {
      // The conditions run in order and stop at the first card closed, so one press undoes one
      // step. The reset destroys what `runs` refers to and must stay the last thing done.
      if (!runs.collapse_selected() && !runs.collapse_latest()) state_.page.reset();
    };
    return list;
  }

  // What the page's runs list leaves: its refresh, and the job's logs, run and pause.
  void page_action(ActionId id) {
    switch (id) {
      case ActionId::Refresh: {
        window_.start_refresh();
        const JobRow* row = state_.page_job();
        // Copied so that the runs request further down does not rest on a pointer into the rows.
        std::optional<JobRow> copy = row ? std::optional<JobRow>(*row) : std::nullopt;
        if (!send(request::Refresh{})) state_.notice() = "Job service is unavailable";
        // Forced, so the runs are asked for even if they were loaded within kRunsFresh; a request
        // still out is not doubled.
        if (copy) state_.request_runs(*copy, true, runs_sender());
        return;
      }
      case ActionId::JobLogs: open_logs(); return;
      case ActionId::JobRun: open_run(); return;
      case ActionId::JobTogglePause:
        if (const JobRow* row = state_.page_job()) open_pause({JobsState::row_key(*row)});
        return;
      default: return;
    }
  }

  void load_selected_runs() {
    const JobRow* row = state_.selected_job();
    if (!row) return;
    // A copy, because request_runs works on the state that owns the row.
    const JobRow copy = *row;
    state_.request_runs(copy, false, runs_sender());
  }

  // The open cards' runs are asked again after the catalogue.
  RefreshPlan refresh_plan() override {
    return {.clears_notice = true, .unsent = "Job service is unavailable", .then = [this] {
              // Only jobs with an open card are asked for, each one forced, since a refresh by
              // hand should not be answered from a history still counted as fresh.
              for (const JobRow& row : state_.expanded_rows()) state_.request_runs(row, true, runs_sender());
            }};
  }

  void open_page() {
    auto row = state_.open_page();
    // Not forced: reopening a page 5 seconds after its runs were loaded shows the stored ones,
    // while after 20 seconds or more they are asked for again.
    if (row) state_.request_runs(*row, false, runs_sender());
  }

  // The open page's job goes before the list's selection, so logs and runs act on the job the user
  // is looking at. The pointer leads into the rows and is good only until they change.
  const JobRow* action_job() const {
    if (const JobRow* row = state_.page_job()) return row;
    return state_.selected_job();
  }

  // Opens the log of the page's current run, or of the job itself when no page is open. Each
  // refusal returns before log_viewer_ is assigned, so it leaves only a notice.
  void open_logs() {
    const JobRow* row = action_job();
    if (!row) return;
    view_parts::LogViewer viewer;
    viewer.target.owner = row->owner;
    viewer.target.name = row->id;
    if (state_.page) {
      const JobRunRow* run = state_.current_run();
      if (!run) {
        state_.notice() = "This job has no run selected";
        return;
      }
      // The run's name is what LoadLog carries to pick the log, so a blank one could not be looked
      // up.
      if (platform::text::trim(run->name).empty()) {
        state_.notice() = "The selected run has no log identifier";
        return;
      }
      viewer.target.kind = "run";
      viewer.target.run = run->name;
      viewer.target.visibility = run->status;
      viewer.target.updated = run->started_on;
    } else {
      viewer.target.kind = "job";
      viewer.target.visibility = domain::jobs::state::status_label(*row);
      viewer.target.updated = row->updated;
    }
    viewer.send = [this](const view_parts::LogTarget& target) {
      return send(request::LoadLog{target.owner, target.name, target.run});
    };
    viewer.unavailable = "Job log service is unavailable";
    state_.notice().reset();
    log_viewer_ = std::move(viewer);
    // Called on the stored viewer rather than the local one, so that whatever the request records
    // about loading belongs to the viewer being drawn.
    log_viewer_->request();
  }

  void open_run() {
    const JobRow* row = action_job();
    if (!row) return;
    state_.notice().reset();
    run_dialog_ = run_dialog::open(row->owner, row->id);
  }

  void open_edit() {
    const JobRow* row = state_.selected_job();
    if (!row) return;
    // Jobs that are not the user's own are refused before a dialog opens or a request goes out.
    if (!row->mine) {
      state_.notice() = fmt::format("@{}/{} is read only", row->owner, row->id);
      return;
    }
    state_.notice().reset();
    job_dialog_ = job_dialog::open_edit(*row);
    request_repo_options();
    // The dialog is opened from the row first, then its full configuration is asked for; a failed
    // send thus has an open dialog to show its error in.
    if (!send(request::LoadConfig{row->owner, row->id})) job_dialog_->error = "Job service is unavailable";
  }

  void request_repo_options() {
    if (!send(request::LoadRepoOptions{}) && job_dialog_) {
      // Without an answer nothing else would end the loading state, so it is cleared here. During
      // a user change the dialog may be absent, hence the test above.
      job_dialog_->repos_loading = false;
      job_dialog_->error = "Repository service is unavailable";
    }
  }

  void open_pause(const std::vector<std::string>& keys) {
    // The rows are walked rather than the keys, so targets come in list order and keys without a
    // row drop out: keys c, a, x over rows a, b, c give a, c.
    const std::set<std::string> wanted(keys.begin(), keys.end());
    std::vector<view_parts::batch_dialog::BatchTarget> targets;
    std::vector<PauseTarget> directions;
    for (const JobRow& row : state_.rows()) {
      const std::string key = JobsState::row_key(row);
      if (!wanted.contains(key)) continue;
      // The direction is chosen for each job, so one batch may pause the enabled jobs and resume
      // the paused ones.
      const bool pause = domain::jobs::state::is_enabled(row.enabled);
      targets.push_back({key, fmt::format("@{}/{}", row.owner, row.id), pause ? "pause" : "resume"});
      directions.push_back({key, row.owner, row.id, pause});
    }
    if (targets.empty()) return;
    // APPLY sends what the dialog shows, even when the list reloads under it with the
    // job's state changed by someone else.
    pause_targets_ = std::move(directions);
    state_.notice().reset();
    // Opens at the Review stage: nothing is sent until batch_key sees APPLY.
    batch_ = view_parts::batch_dialog::open("PAUSE JOBS", std::move(targets),
                                {view_parts::batch_dialog::BatchAction::make("toggle", "APPLY", "Toggle pause state for every target",
                                                                 palette::kOrange)},
                                view_parts::batch_dialog::BatchStage::Review);
  }

  std::vector<domain::bulk_actions::BulkTarget> bulk_targets() const override {
    return view_parts::bulk_actions::list_targets(state_.list, services::resource_catalog::Kind::Job, [](const JobRow& row) {
      return view_parts::bulk_actions::RowResource{row.owner, row.id, row.own_tags, row.shares};
    });
  }

  bool apply_batch(const domain::bulk_actions::BatchFinished& batch) override {
    auto& marks = state_.model().marked;
    // Afterwards the marks point at what still needs doing: with a, b and c marked and only c
    // failing, c alone stays marked and the action can be repeated at once.
    for (const std::string& id : batch.succeeded) marks.erase(id);
    for (const domain::bulk_actions::BulkFailure& failure : batch.failed) marks.insert(failure.id);
    bool reload = false;
    const auto* tag = std::get_if<domain::bulk_actions::TagChange>(&batch.change);
    if (tag && !batch.succeeded.empty()) {
      // A tag change is worked into a copy of the rows, without a reload. It has to be a copy,
      // because replace_rows compares the new rows with those still shown.
      std::vector<JobRow> rows = state_.rows();
      for (JobRow& row : rows) {
        if (std::ranges::find(batch.succeeded, JobsState::row_key(row)) == batch.succeeded.end()) continue;
        if (tag->attach) {
          // A tag the job already has is not added twice, and sorting keeps the tags in one order
          // wherever the new one was appended.
          if (std::ranges::find(row.own_tags, tag->tag) == row.own_tags.end()) row.own_tags.push_back(tag->tag);
          std::ranges::sort(row.own_tags);
        } else {
          std::erase(row.own_tags, tag->tag);
        }
      }
      state_.replace_rows(std::move(rows), username_);
    } else if (!batch.succeeded.empty()) {
      // Other changes are not worked out here, so the caller is told to reload. A batch in which
      // nothing succeeded changes no row and asks for no reload.
      reload = true;
    }
    state_.notice() = fmt::format("Bulk action: {} succeeded · {} failed", batch.succeeded.size(), batch.failed.size());
    return reload;
  }

  // ---- Dialog keys ----

  void run_dialog_key(const tui::Event& event) {
    auto result = run_dialog::handle_event(*run_dialog_, event);
    // Handled before the close, because the key is read from the dialog and one result may ask for
    // both.
    if (result.keep) {
      const std::string key = fmt::format("{}/{}", run_dialog_->owner, run_dialog_->id);
      keep_output(std::move(result.keep), key, std::move(result.keep_beside));
    }
    if (result.close) {
      run_dialog_.reset();
      return;
    }
    if (result.run) {
      request::RunJob run{std::make_unique<RunSpec>(std::move(*result.run))};
      if (!send(std::move(run))) {
        // No outcome will arrive for a run that was not sent, so the dialog is taken out of its
        // running state and given a failed outcome here.
        run_dialog_->running = false;
        run_dialog_->outcome = domain::jobs::records::RunOutcome{false, "Job service is unavailable"};
      }
    }
  }

  void keep_output(std::shared_ptr<domain::jobs::SavedOutput> held, std::string key, std::string beside) {
    // Worded before the send, since the key is moved into the request.
    const std::string shown = fmt::format("Output of @{} not kept: Job service is unavailable", key);
    if (!send(request::KeepOutput{std::move(held), std::move(key), std::move(beside)})) state_.notice() = shown;
  }

  void batch_key(const tui::Event& event) {
    const auto outcome = view_parts::batch_dialog::handle_key(*batch_, event);
    if (std::holds_alternative<view_parts::batch_dialog::Close>(outcome)) {
      batch_.reset();
      return;
    }
    if (!std::holds_alternative<view_parts::batch_dialog::Apply>(outcome)) return;
    // Sends the directions fixed when the dialog opened, not the rows' present state. If that
    // fails, each target gets the error as its result, so that none is left waiting.
    if (!send(request::TogglePause{pause_targets_})) {
      for (const auto& t : batch_->targets) view_parts::batch_dialog::set_result(*batch_, t.key, "Job service is unavailable");
    }
  }

  void job_dialog_key(const tui::Event& event) {
    auto result = job_dialog::handle_event(*job_dialog_, event);
    // One result is acted on in this order: close, then editor, then save. A close drops the
    // dialog, so nothing after it may touch it.
    if (result.close) {
      job_dialog_.reset();
      return;
    }
    if (result.editor) {
      start_edit(std::move(*result.editor));
      return;
    }
    if (!result.save) return;
    bool sent = false;
    // A definition from before the edit marks an update, which carries both versions; without one
    // the job is new and only its definition is sent.
    if (result.save->before) {
      auto change = std::make_unique<request::UpdateJob::Change>();
      change->before = std::move(*result.save->before);
      change->after = std::move(result.save->definition);
      sent = send(request::UpdateJob{std::move(change)});
    } else {
      sent = send(request::CreateJob{std::make_unique<JobDefinition>(std::move(result.save->definition))});
    }
    if (!sent) {
      // Ends the saving state so that the dialog, still holding the user's entries, can be saved
      // again.
      job_dialog_->saving = false;
      job_dialog_->error = "Job service is unavailable";
    }
  }

  // One external edit at a time: a second request while one waits is dropped.
  void start_edit(job_dialog::EditorRequest request) {
    if (pending_edit_) return;
    // Two channels, because an edit ends either with text or with a reason for having none;
    // poll_edit reads both.
    auto [reply, receiver] = platform::runtime::oneshot<std::string>();
    auto [failed, why] = platform::runtime::oneshot<std::string>();
    request_external(view_contract::EditText{editor_, std::move(request.text), std::move(reply), std::move(failed)});
    // Only request.text was moved away above, so the target is still whole. Storing the edit is
    // what makes poll_edit look for its answer.
    pending_edit_ = PendingEdit{request.target, std::move(receiver), std::move(why)};
  }

  // The edited text goes into its field when the dialog is still open; a failed edit
  // (no text) or a closed dialog leaves everything as it was. Either way the edit ends.
  bool poll_edit() {
    if (!pending_edit_) return false;
    auto got = pending_edit_->reply.try_receive();
    // Only `empty` means still waiting. Any other failure means that the sender went without a
    // text, and falls through to end the edit.
    if (!got && got.error() == platform::runtime::OneshotFailure::empty) return false;
    // The target and the reason are taken out before the reset destroys the receivers. After it, a
    // new edit may start.
    const job_dialog::EditorTarget target = pending_edit_->target;
    auto failure = pending_edit_->failed.try_receive();
    pending_edit_.reset();
    // A failed editor is said where the user looks, with where the edits are kept.
    if (failure) {
      if (job_dialog_) {
        job_dialog_->error = std::move(*failure);
      } else {
        state_.notice() = std::move(*failure);
      }
      return true;
    }
    if (got && job_dialog_) job_dialog::apply_edited_text(*job_dialog_, target, *got);
    return true;
  }

  JobsState state_;
  std::optional<run_dialog::RunDialog> run_dialog_;
  std::optional<job_dialog::JobDialog> job_dialog_;
  std::optional<view_parts::LogViewer> log_viewer_;
  std::optional<view_parts::batch_dialog::BatchDialog> batch_;
  std::vector<PauseTarget> pause_targets_;  // the open pause dialog's targets and directions
  // Read once when the view is made, so a later change of EDITOR does not affect this window.
  std::string editor_ = editor_command();
  std::optional<PendingEdit> pending_edit_;
};

}  // namespace

std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context, Hosting hosting) {
  // Answers null for a view of another kind, so a caller must test the result before using it.
  if (context.kind != view_contract::ViewKind::Jobs) return nullptr;
  return std::make_unique<JobsView>(context, std::move(hosting));
}

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context) {
  return make_hosted_view(context, Hosting{});
}

}  // namespace kavro::apps::jobs
