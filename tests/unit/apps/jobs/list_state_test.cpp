/*
 * Checks the state behind the jobs list with no service or screen. The first two tests pin the
 * pure rules for labels and row order; the others drive a JobsState through catalogue replacement,
 * run requests, stored pages and the page of one job. Requests leave through a callback made by
 * Sent, which records the key, and the test then plays the backend's answer with store_runs. Jobs
 * are keyed owner/id, so a request for job a of me is answered under me/a.
 */
#include "apps/jobs/list_state.hpp"

#include <gtest/gtest.h>

#include "domain/jobs/state.hpp"

namespace kavro::apps::jobs {
namespace {

// Jobs made without a time share the same one, so among them the order falls to owner and id.
JobRow job(std::string owner, std::string id, std::string updated = "2024-01-01T00:00:00Z") {
  JobRow r;
  r.owner = std::move(owner);
  r.id = std::move(id);
  // Copied from r.id, because the id parameter has already been moved from.
  r.shortname = r.id;
  r.updated = std::move(updated);
  return r;
}

// The function from fn() holds a pointer to this object, so a Sent must outlive each use of it.
// When open is false it reports failure and records nothing, so keys counts only the requests that
// went out.
struct Sent {
  std::vector<std::string> keys;
  bool open = true;
  JobsState::SendRuns fn() {
    return [this](std::string key, std::string) {
      if (!open) return false;
      keys.push_back(std::move(key));
      return true;
    };
  }
};

JobRunRow run(std::string shortname, std::string name = "", std::string started = "") {
  JobRunRow r;
  r.shortname = std::move(shortname);
  r.name = std::move(name);
  r.started_on = std::move(started);
  return r;
}

TEST(JobsStateRules, EnabledWordsAndStatusLabels) {
  struct Case {
    const char* enabled;
    const char* last;
    const char* label;
  };
  // The words are trimmed and matched ignoring case. A paused or disabled job shows that label
  // whatever its last run did, so OFF with success reads disabled. The word no does not disable,
  // which lets the trimmed last status, failed, through.
  for (const Case& c : std::vector<Case>{{" Paused ", "success", "paused"},
                                         {"OFF", "success", "disabled"},
                                         {"", "", "never"},
                                         {"no", " failed ", "failed"},
                                         {"disabled", "", "disabled"},
                                         {"0", "x", "disabled"}}) {
    JobRow r = job("a", "b");
    r.enabled = c.enabled;
    r.last_run_status = c.last;
    EXPECT_EQ(domain::jobs::state::status_label(r), c.label) << c.enabled << "/" << c.last;
  }
  EXPECT_TRUE(domain::jobs::state::is_enabled(""));
  EXPECT_TRUE(domain::jobs::state::is_enabled("no"));
  EXPECT_FALSE(domain::jobs::state::is_enabled(" FALSE "));
}

TEST(JobsStateRules, ListOrderMineThenTagsThenLatestThenOwnerAndId) {
  JobRow liked_old = job("me", "b", "2024-01-01T00:00:00Z");
  liked_old.mine = true;
  liked_old.own_tags = {"like"};
  JobRow plain_new = job("me", "a", "2024-02-01T00:00:00Z");
  plain_new.mine = true;
  JobRow other = job("zed", "c", "2030-01-01T00:00:00Z");
  JobRow unreadable = job("me", "z", "yesterday");
  unreadable.mine = true;
  JobRow rfc2822 = job("me", "y", "Thu, 01 Feb 2024 00:00:01 +0000");
  rfc2822.mine = true;
  // Expected order: b leads through its tag although it is older, y is one second later than a
  // once its RFC 2822 date is read, z has no readable time and follows the dated rows, and c comes
  // last despite 2030 because it is not mine.
  std::vector<JobRow> rows{other, unreadable, plain_new, rfc2822, liked_old};
  std::ranges::stable_sort(rows, [](const JobRow& a, const JobRow& b) { return domain::jobs::state::compare_rows(a, b) < 0; });
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "y", "a", "z", "c"}));
  // Equal times: owner, then id.
  EXPECT_TRUE(domain::jobs::state::compare_rows(job("a", "2"), job("b", "1")) < 0);
  EXPECT_TRUE(domain::jobs::state::compare_rows(job("a", "1"), job("a", "2")) < 0);
}

TEST(JobsState, ScopeFilterAndSearch) {
  JobsState s;
  JobRow mine = job("Me", "deploy-site");
  mine.summary = "DEPLOY the site";
  JobRow theirs = job("ann", "backup");
  JobRow never = job("me", "idle");
  s.replace_rows({mine, theirs, never}, "me");
  EXPECT_EQ(s.model().visible_count(), 2u);  // MY: the owner matched ignoring case
  s.show_all = true;
  EXPECT_EQ(s.model().visible_count(), 3u);
  // Leading slashes, outer spaces and case do not count, so this searches for deploy and finds
  // only deploy-site.
  s.model().search.query = "//Deploy  ";
  EXPECT_EQ(s.model().visible_count(), 1u);
  s.model().search.query = "never";
  ASSERT_EQ(s.model().visible_count(), 3u) << "every enabled job without a run reads as never";
  s.model().search.query = "ann backup";
  EXPECT_EQ(s.model().visible_count(), 1u) << "a query may span owner and id";
  s.model().search.query = "";
  s.scope_switchable = false;
  s.show_all = false;
  EXPECT_EQ(s.model().visible_count(), 3u) << "a pinned scope hides nothing";
}

TEST(JobsState, CatalogueReplacementKeepsCursorPrunesAndDropsIgnored) {
  JobsState s;
  s.show_all = true;
  EXPECT_TRUE(s.replace_rows({}, "me")) << "the first catalogue always counts";
  EXPECT_FALSE(s.replace_rows({}, "me"));
  JobRow a = job("me", "a", "2024-03-01T00:00:00Z");
  JobRow b = job("me", "b", "2024-02-01T00:00:00Z");
  JobRow c = job("me", "c", "2024-01-01T00:00:00Z");
  JobRow hidden = job("me", "h");
  // The tag is matched exactly: ignore drops the row while Ignore keeps it, so five jobs go in and
  // four stay.
  hidden.own_tags = {"ignore"};
  JobRow shown = job("me", "i");
  shown.own_tags = {"Ignore"};
  EXPECT_TRUE(s.replace_rows({a, b, c, hidden, shown}, "me"));
  EXPECT_EQ(s.rows().size(), 4u);
  // Rows are sorted latest first: a from March, b from February, then c. Index 1 is therefore b.
  s.model().selected = 1;  // b
  s.model().marked = {"me/b", "me/c"};
  s.model().expanded = {"me/c"};
  s.runs["me/c"] = RunHistory{};
  EXPECT_FALSE(s.replace_rows({a, b, c, hidden, shown}, "me")) << "the same catalogue again";
  // The new time lifts b above a, so the cursor has to move from index 1 to 0 to stay on it. Job c
  // is left out of this catalogue, and its mark, expansion and stored runs must go with it.
  b.updated = "2025-01-01T00:00:00Z";
  EXPECT_TRUE(s.replace_rows({a, b, hidden, shown}, "me"));
  EXPECT_EQ(s.model().selected_key(), "me/b") << "the cursor follows its job";
  EXPECT_EQ(s.model().marked, (std::set<std::string>{"me/b"}));
  EXPECT_TRUE(s.model().expanded.empty());
  EXPECT_FALSE(s.runs.contains("me/c"));
}

TEST(JobsState, RunRequestsFreshnessAndForce) {
  JobsState s;
  const JobRow a = job("me", "a");
  Sent sent;
  // Times are passed in, so the 20 second limit is tested without waiting.
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  // The result says whether the screen changed, not whether a request was sent; sent.keys shows
  // the sending. The forced call at 19 s returns false and still adds a second key.
  EXPECT_TRUE(s.request_runs(a, false, sent.fn(), t0));
  EXPECT_FALSE(s.request_runs(a, false, sent.fn(), t0)) << "one request out at a time";
  EXPECT_FALSE(s.request_runs(a, true, sent.fn(), t0)) << "forcing does not send a second";
  EXPECT_EQ(sent.keys.size(), 1u);
  s.store_runs("me/a", {run("r1")}, {}, 7, t0);
  EXPECT_FALSE(s.request_runs(a, false, sent.fn(), t0 + std::chrono::seconds(19)));
  EXPECT_FALSE(s.request_runs(a, true, sent.fn(), t0 + std::chrono::seconds(19))) << "runs shown: no redraw";
  EXPECT_EQ(sent.keys.size(), 2u) << "forced at 19 s";
  s.store_runs("me/a", {run("r1")}, {}, 7, t0 + std::chrono::seconds(19));
  // Age is counted from the latest stored page, at 19 s: at 38 s it is 19 s old and still fresh,
  // at 39 s it is 20 s old and is asked for again.
  EXPECT_FALSE(s.request_runs(a, false, sent.fn(), t0 + std::chrono::seconds(38)));
  EXPECT_FALSE(s.request_runs(a, false, sent.fn(), t0 + std::chrono::seconds(39))) << "old runs shown: no redraw";
  EXPECT_EQ(sent.keys.size(), 3u) << "due 20 s after the stored page";
  // The backend gone: the error is stored.
  Sent closed;
  closed.open = false;
  const JobRow b = job("me", "b");
  // A refused send returns true because there is now an error to draw, and loading is cleared
  // since no answer will come.
  EXPECT_TRUE(s.request_runs(b, false, closed.fn(), t0));
  EXPECT_EQ(s.runs["me/b"].error, "Job history service is unavailable");
  EXPECT_FALSE(s.runs["me/b"].loading);
}

TEST(JobsState, StoredPagesRedrawOnlyWhenTheyShowSomethingNew) {
  JobsState s;
  Sent sent;
  const JobRow a = job("me", "a");
  s.request_runs(a, false, sent.fn());
  EXPECT_TRUE(s.store_runs("me/a", {run("r1")}, {}, 5));
  s.request_runs(a, true, sent.fn());
  EXPECT_FALSE(s.store_runs("me/a", {run("r1")}, {}, 5)) << "same page while the old runs show";
  // The first error is news to the screen; the same text again is not.
  EXPECT_TRUE(s.set_runs_error("me/a", "boom"));
  EXPECT_FALSE(s.set_runs_error("me/a", "boom"));
  EXPECT_EQ(s.runs["me/a"].runs.size(), 1u) << "the last good page stays";
  EXPECT_TRUE(s.store_runs("me/a", {run("r1")}, {}, 5)) << "a page after an error always redraws";
}

TEST(JobsState, PageCursorFollowsItsRunAndBackCollapsesInOrder) {
  JobsState s;
  s.replace_rows({job("me", "a")}, "me");
  ASSERT_TRUE(s.open_page());
  // This reference is used across the store_runs calls below, so storing a page must update the
  // open page's list in place.
  view_contract::ListModel& runs = s.page->runs;
  s.store_runs("me/a", {run("r1"), run("r2"), run("r3")}, {}, 1);
  runs.viewport = 20;
  // The cursor is on r3. The next page puts r0 in front, so r3 moves to index 3 and the cursor
  // with it.
  runs.selected = 2;
  s.store_runs("me/a", {run("r0"), run("r1"), run("r2"), run("r3")}, {}, 2);
  EXPECT_EQ(runs.selected, 3u);
  // Runs without a short name are told apart by name and start.
  s.store_runs("me/a", {run("", "x", "t1"), run("", "x", "t1"), run("", "x", "t2")}, {}, 3);
  runs.selected = 0;
  runs.expand_selected();
  // The first two runs share name and start, hence one key, and expanding one opens both at 8
  // lines each. The third differs in its start and stays at 1 line.
  EXPECT_EQ(runs.row_heights(*runs.visible_set()), (std::vector<std::uint64_t>{8, 8, 1}));
  // Expanded A, B, C; back with the cursor on a collapsed run collapses C, B, A, then leaves.
  s.store_runs("me/a", {run("A"), run("B"), run("C"), run("D")}, {}, 4);
  for (std::size_t i : {0u, 1u, 2u}) {
    runs.selected = i;
    runs.expand_selected();
  }
  // D was never expanded, so collapsing here falls back to the order of opening. The fourth call
  // finds nothing open and returns false.
  runs.selected = 3;
  EXPECT_TRUE(runs.collapse_latest());
  EXPECT_FALSE(runs.is_expanded("C"));
  EXPECT_TRUE(runs.collapse_latest());
  EXPECT_FALSE(runs.is_expanded("B"));
  EXPECT_TRUE(runs.collapse_latest());
  EXPECT_FALSE(runs.collapse_latest());
}

TEST(JobsState, ExpandedRunTallerThanTheTableScrollsToItsTop) {
  JobsState s;
  s.replace_rows({job("me", "a")}, "me");
  s.open_page();
  view_contract::ListModel& runs = s.page->runs;
  s.store_runs("me/a", {run("1"), run("2"), run("3")}, {}, 1);
  runs.viewport = 5;
  runs.selected = 1;
  runs.expand_selected();
  EXPECT_EQ(runs.scroll, 1u);
  runs.move_by(1);
  EXPECT_EQ(runs.scroll, 5u);
}

}  // namespace
}  // namespace kavro::apps::jobs
