/*
 * Tests how answers from the backend change the jobs view. An event goes into apply_event, which
 * reads and edits the window through the hooks FakeWindow overrides and returns whether something
 * changed. The tests then look at the state, the open dialogs and the list of requests sent. Many
 * events count only if the dialog they answer is still open and still about the same job, so the
 * tests set up the catalogue and the dialog first.
 */
#include "apps/jobs/view_events.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "domain/jobs/saved_output.hpp"

namespace kavro::apps::jobs {
namespace {

using namespace backend;

// Fills in just what makes up the row's key, "owner/id", and its short name; the rest keeps its
// defaults.
JobRow bare_job(std::string owner, std::string id) {
  JobRow r;
  r.owner = std::move(owner);
  r.id = std::move(id);
  // Copied from r.id, because id itself has been moved from.
  r.shortname = r.id;
  return r;
}

// The window's side as apply_event sees it, with the requests it sends kept in order.
class FakeWindow : public ViewEvents {
 public:
  JobsState s;
  std::string user = "me";
  // While this and groups are empty the catalogue is not narrowed down.
  std::optional<std::string> owner;
  std::optional<std::set<std::string>> groups;
  std::optional<run_dialog::RunDialog> run;
  std::optional<job_dialog::JobDialog> dialog;
  std::optional<view_parts::LogViewer> log;
  std::optional<view_parts::batch_dialog::BatchDialog> batch_dialog;
  std::vector<std::string> sent;
  // Set to false, send refuses the request and records nothing.
  bool open = true;
  int launches = 0;

  FakeWindow() { s.show_all = true; }

 protected:
  // The hooks hand out references, so what apply_event edits or resets is the very member a test
  // reads afterwards.
  JobsState& state() override { return s; }
  const std::string& username() const override { return user; }
  const std::optional<std::string>& target_owner() const override { return owner; }
  const std::optional<std::set<std::string>>& group_keys() const override { return groups; }
  std::optional<run_dialog::RunDialog>& run_dialog() override { return run; }
  std::optional<job_dialog::JobDialog>& job_dialog() override { return dialog; }
  std::optional<view_parts::LogViewer>& log_viewer() override { return log; }
  std::optional<view_parts::batch_dialog::BatchDialog>& batch() override { return batch_dialog; }
  bool send(JobsRequest request) override {
    if (!open) return false;
    std::visit(
        [&](const auto& r) {
          using R = std::decay_t<decltype(r)>;
          // The type is tested at compile time because key and beside exist only in some requests.
          // A request of another type is accepted but leaves no trace in sent.
          if constexpr (std::is_same_v<R, request::Refresh>) sent.push_back("Refresh");
          if constexpr (std::is_same_v<R, request::LoadRuns>) sent.push_back("LoadRuns " + r.key);
          if constexpr (std::is_same_v<R, request::KeepOutput>) {
            // A missing output is spelled out in the text, so a request that lost its pointer
            // fails the comparison.
            sent.push_back(fmt::format("KeepOutput {} beside {}{}", r.key, r.beside, r.held ? "" : " (nothing held)"));
          }
        },
        request);
    return true;
  }
  // Leaves a notice of its own, which shows whether the rest of the catalogue handling keeps it.
  // It is set by the first catalogue of a window, so a test that expects no notice has to clear
  // it.
  void launch_target_ready() override {
    ++launches;
    s.notice() = "@me/gone is not available";
  }
};

TEST(JobsEvents, CatalogueIsRestrictedAndAsksForExpandedRuns) {
  FakeWindow w;
  // In capitals, while the rows say "ann": the owner is matched without regard to case, and two of
  // three rows remain.
  w.owner = "ANN";
  EXPECT_TRUE(w.apply_event(event::CatalogLoaded{{bare_job("ann", "a"), bare_job("bob", "b"), bare_job("ann", "c")}}));
  ASSERT_EQ(w.s.rows().size(), 2u);
  EXPECT_EQ(w.launches, 1);
  EXPECT_EQ(w.s.notice(), "@me/gone is not available");
  // An expanded job has its runs asked for again with the next catalogue; ann/a is not expanded
  // and gets no request.
  w.s.model().expanded.insert("ann/c");
  w.apply_event(event::CatalogLoaded{{bare_job("ann", "a"), bare_job("ann", "c")}});
  EXPECT_EQ(w.launches, 1) << "the launch target applies once";
  EXPECT_EQ(w.sent, (std::vector<std::string>{"LoadRuns ann/c"}));
  // A second window, as the first is already bound to an owner; here the rows are chosen by their
  // whole key.
  FakeWindow g;
  g.groups = std::set<std::string>{"bob/b"};
  g.apply_event(event::CatalogLoaded{{bare_job("ann", "a"), bare_job("bob", "b")}});
  ASSERT_EQ(g.s.rows().size(), 1u);
  EXPECT_EQ(g.s.rows()[0].id, "b");
}

TEST(JobsEvents, LateAnswersForClosedOrOtherDialogsAreDropped) {
  FakeWindow w;
  EXPECT_FALSE(w.apply_event(event::RepoOptionsLoaded{"me", {}})) << "no dialog";
  w.dialog = job_dialog::open_create("me");
  EXPECT_FALSE(w.apply_event(event::RepoOptionsLoaded{"other", {{"r", "R"}}}));
  EXPECT_TRUE(w.apply_event(event::RepoOptionsLoaded{"me", {{"r", "R"}}}));
  EXPECT_FALSE(w.dialog->repos_loading);
  // The owner fits but the job does not, so the answer is dropped.
  EXPECT_FALSE(w.apply_event(event::ConfigLoaded{"me", "other", {}}));
  w.log.emplace();
  w.log->target.owner = "me";
  w.log->target.name = "a";
  // The viewer waits for the log of one run. An answer must match owner, job and run; one without
  // a run is the log of the job itself.
  w.log->target.run = "r1";
  w.log->loading = true;
  EXPECT_FALSE(w.apply_event(event::LogLoaded{"me", "a", "text", std::nullopt})) << "the job's log, not the run's";
  EXPECT_FALSE(w.apply_event(event::LogLoaded{"me", "a", "text", "r2"}));
  EXPECT_TRUE(w.apply_event(event::LogLoaded{"me", "a", "text", "r1"}));
  EXPECT_EQ(w.log->text, "text");
  EXPECT_FALSE(w.log->loading);
  EXPECT_TRUE(w.apply_event(event::LogFailed{"me", "a", "gone", "r1"}));
  EXPECT_EQ(w.log->error, "gone");
}

TEST(JobsEvents, SavesCloseTheDialogOrKeepItWithTheFailure) {
  FakeWindow w;
  w.apply_event(event::CatalogLoaded{{bare_job("me", "a"), bare_job("me", "b")}});
  w.dialog = job_dialog::open_create("me");
  // As if a save were under way: the failure has to switch this off, or the dialog would go on
  // waiting.
  w.dialog->saving = true;
  EXPECT_TRUE(w.apply_event(event::CreateFailed{"Could not create @me/x: boom"}));
  ASSERT_TRUE(w.dialog);
  EXPECT_FALSE(w.dialog->saving);
  EXPECT_EQ(w.dialog->error, "Could not create @me/x: boom");
  // The new job is already among the rows, so it can be selected at once.
  EXPECT_TRUE(w.apply_event(event::Created{"me/b"}));
  EXPECT_FALSE(w.dialog);
  EXPECT_EQ(w.s.model().selected_key(), "me/b");
  EXPECT_EQ(w.s.notice(), "Created @me/b");
  w.apply_event(event::UpdateFailed{"Could not update"});
  EXPECT_EQ(w.s.notice(), "Could not update") << "with the dialog closed the failure is the notice";
}

TEST(JobsEvents, RunOutcomes) {
  FakeWindow w;
  w.apply_event(event::CatalogLoaded{{bare_job("me", "a")}});
  w.run = run_dialog::open("me", "a");
  w.run->running = true;
  EXPECT_TRUE(w.apply_event(event::RunFinished{{true, "Ran @me/a · output ignored"}, "me/a"}));
  EXPECT_FALSE(w.run->running);
  EXPECT_EQ(w.run->outcome->message, "Ran @me/a · output ignored");
  // After a run both the catalogue and the runs of that job are out of date, so both are asked
  // for, in this order.
  EXPECT_EQ(w.sent, (std::vector<std::string>{"Refresh", "LoadRuns me/a"}));
  // Without the dialog there is no place for an outcome, so the failure goes to the notice.
  w.run.reset();
  w.apply_event(event::RunFinished{{false, "Could not run @me/a: boom"}, "me/a"});
  EXPECT_EQ(w.s.notice(), "Could not run @me/a: boom") << "a failure nobody waits for still shows";
}

// A DISK output held for a question nobody is left to answer (its dialog closed while the
// job ran) is kept beside the file, not dropped; where it went becomes the notice.
TEST(JobsEvents, AHeldOutputWhoseDialogClosedIsKept) {
  FakeWindow w;
  w.apply_event(event::CatalogLoaded{{bare_job("me", "a")}});
  auto held = std::make_shared<domain::jobs::SavedOutput>(domain::jobs::OutputTarget{"/tmp", std::nullopt});
  // The catalogue above left the notice of launch_target_ready, which would spoil the check for
  // none below.
  w.s.notice().reset();
  // The third value names the file in the way and the fourth carries the output. With no run
  // dialog open, the one request that follows is to keep it.
  w.apply_event(event::RunFinished{{false, "The output replaces the existing file out/a.txt", "out/a.txt", held}, "me/a"});
  EXPECT_EQ(w.sent, std::vector<std::string>{"KeepOutput me/a beside out/a.txt"});
  EXPECT_FALSE(w.s.notice()) << "said once it has its name";
  w.apply_event(event::OutputKept{"me/a", "Output of @me/a kept as out/a (1).txt · out/a.txt left as it was"});
  EXPECT_EQ(w.s.notice(), "Output of @me/a kept as out/a (1).txt · out/a.txt left as it was");
}

// A SPACE output that would replace a file is asked as a DISK output is: the dialog names
// the file, and the next RUN sends that file as the one confirmed.
TEST(JobsEvents, ASpaceFileToReplaceIsAskedInTheRunDialog) {
  FakeWindow w;
  w.apply_event(event::CatalogLoaded{{bare_job("me", "a")}});
  w.run = run_dialog::open("me", "a");
  w.run->inputs = {"/tmp/in.csv"};
  w.run->output = domain::jobs::records::OutputMode::Space;
  w.run->destination.replace("@me/space/out.csv");
  w.run->running = true;
  const std::string asked = "RUN replaces the existing file @me/space/out.csv · Enter again to replace it";
  // The file name in the answer makes it a question and not a failure: the text goes to error, and
  // outcome stays empty so that the next Enter can run again.
  w.apply_event(event::RunFinished{{false, asked, "@me/space/out.csv"}, "me/a"});
  EXPECT_FALSE(w.run->running);
  EXPECT_FALSE(w.run->outcome) << "nothing ran";
  EXPECT_EQ(w.run->error, asked);
  EXPECT_EQ(w.sent, std::vector<std::string>{}) << "no reload: nothing changed";
  // The name that came with the answer counts as confirmed, so this submit returns a spec at once
  // and does not ask a second time.
  auto spec = run_dialog::submit(*w.run);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->replace, "@me/space/out.csv");
}

TEST(JobsEvents, PauseResultsEditTheRowAndTheMarks) {
  FakeWindow w;
  w.apply_event(event::CatalogLoaded{{bare_job("me", "a"), bare_job("me", "b")}});
  // Both jobs start marked. A success takes its mark away and a failure leaves it, so the marks
  // that remain are the jobs still to be dealt with.
  w.s.model().marked = {"me/a", "me/b"};
  w.batch_dialog = view_parts::batch_dialog::open("PAUSE JOBS", {{"me/a", "@me/a", "pause"}, {"me/b", "@me/b", "pause"}}, {},
                                      view_parts::batch_dialog::BatchStage::Applying);
  // No message means it worked: the row is edited in place to "paused", without waiting for a new
  // catalogue.
  w.apply_event(event::TargetResult{"me/a", std::nullopt, true});
  w.apply_event(event::TargetResult{"me/b", "Could not pause @me/b: no", true});
  EXPECT_EQ(w.s.model().marked, (std::set<std::string>{"me/b"}));
  EXPECT_EQ(w.s.rows()[0].enabled, "paused");
  EXPECT_EQ(w.s.rows()[1].enabled, "true");
  // Results stand in the order the targets were given to open, not found by key.
  EXPECT_TRUE(std::holds_alternative<view_parts::batch_dialog::BatchDone>(w.batch_dialog->results[0]));
  EXPECT_TRUE(std::holds_alternative<view_parts::batch_dialog::BatchFailed>(w.batch_dialog->results[1]));
}

TEST(JobsEvents, LiveAndCatalogueFailuresRedrawOnlyOnChange) {
  FakeWindow w;
  EXPECT_TRUE(w.apply_event(event::LiveStatus{"live", services::live::LiveState::Live}));
  // The same status again changes nothing on the screen, so the answer is false and no redraw is
  // asked for.
  EXPECT_FALSE(w.apply_event(event::LiveStatus{"live", services::live::LiveState::Live}));
  EXPECT_TRUE(w.apply_event(event::CatalogFailed{"down"}));
  // A failure also ends the loading state, as no catalogue is coming from that request.
  EXPECT_FALSE(w.s.model().loading);
  EXPECT_FALSE(w.apply_event(event::CatalogFailed{"down"}));
  // Compared by message: another text is news even though the catalogue had failed before.
  EXPECT_TRUE(w.apply_event(event::CatalogFailed{"down again"}));
}

}  // namespace
}  // namespace kavro::apps::jobs
