// The jobs window's frames: a list of 12,000 jobs drawn at 240x70, a filter keystroke to
// its frame, and a job page holding 5,000 runs. The rows are made here (a catalogue's
// worth, several owners, cron schedules and ages), so that only the window's own work is
// timed: the list's visible rows, the fitted columns and the rows on screen.
// Peers: a frame within 2 ms (median), a keystroke's frame within 16 ms (p99, one frame
// at 60 Hz).
//
// Times are the drawing thread's processor time: on a machine shared with other work, wall
// time counts the waits for a core as well, and the frame's work is one thread's.
//
// A quieter case than a user's, and said so in what it prints: the rows are made here, with
// no backend, live feed or terminal, and frames are drawn into a buffer, not written out.
//
// Usage: bench_jobs_view [rounds=3]
// Build it in a release tree: a sanitizer build measures the sanitizer.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "apps/jobs/draw.hpp"
#include "apps/jobs/list_state.hpp"
#include "platform/tui/buffer.hpp"

namespace {

using namespace kavro;
namespace tui = platform::tui;

double percentile(std::vector<double> ms, double p) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<std::size_t>(static_cast<double>(ms.size()) * p))];
}

apps::jobs::JobRow job(std::size_t i) {
  apps::jobs::JobRow r;
  r.owner = i % 3 == 0 ? "demo" : fmt::format("user{}", i % 40);
  r.id = fmt::format("job-{}", i);
  r.shortname = r.id;
  r.name = fmt::format("Job number {}", i);
  r.summary = "made up";
  r.job_type = i % 3 == 0 ? "pdf" : "chains";
  r.updated = fmt::format("2024-{:02}-{:02}T12:00:00Z", 1 + i % 12, 1 + i % 28);
  r.last_run_status = i % 5 == 0 ? "failed" : "success";
  r.last_run_time = "2024-06-01T12:00:00Z";
  r.schedule = i % 4 == 0 ? "" : fmt::format("{} {} * * *", i % 60, i % 24);
  r.triggers = {"schedule"};
  r.run_count = i * 7;
  r.views = i * 13;
  r.comment_count = i % 17;
  r.like_count = i % 9;
  r.own_tags = i % 11 == 0 ? std::vector<std::string>{"fav"} : std::vector<std::string>{};
  return r;
}

double thread_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

template <class Fn>
std::vector<double> timed(int n, Fn&& fn) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    const double start = thread_ms();
    fn();
    ms.push_back(thread_ms() - start);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("(a quieter case than a user's: rows made in process, no backend, live feed or terminal; frames drawn "
              "into a buffer)\n");
  apps::jobs::JobsState state;
  state.show_all = true;
  std::vector<apps::jobs::JobRow> rows;
  for (std::size_t i = 0; i < 12'000; ++i) rows.push_back(job(i));
  state.replace_rows(std::move(rows), "demo");
  tui::Buffer buf(tui::Rect{0, 0, 240, 70});
  const auto frame = [&] {
    buf.reset();
    apps::jobs::draw::render(buf, buf.area(), state, false);
  };
  frame();  // the first frame measures the rows once
  const auto list = timed(200 * rounds, frame);

  std::vector<double> keys;
  for (int round = 0; round < rounds; ++round) {
    for (std::string_view query : {"number 1", "user3", "failed pdf"}) {
      for (std::size_t n = 1; n <= query.size(); ++n) {
        auto one = timed(1, [&] {
          state.model().search.query = std::string(query.substr(0, n));
          state.model().clamp_selection();
          frame();
        });
        keys.push_back(one[0]);
      }
      for (std::size_t n = query.size(); n-- > 0;) {
        auto one = timed(1, [&] {
          state.model().search.query = std::string(query.substr(0, n));
          state.model().clamp_selection();
          frame();
        });
        keys.push_back(one[0]);
      }
    }
  }

  state.model().search.query.clear();
  state.model().selected = 0;
  state.model().clamp_selection();
  state.open_page();
  std::vector<apps::jobs::JobRunRow> runs;
  for (std::size_t i = 0; i < 5000; ++i) {
    apps::jobs::JobRunRow r;
    r.name = fmt::format("run-{}", i);
    r.shortname = fmt::format("{}", i);
    r.status = i % 4 == 0 ? "failed" : "success";
    r.started_on = "2024-06-01T12:00:00Z";
    r.duration = 12.5;
    r.trigger = "schedule";
    r.created_by = "demo";
    runs.push_back(std::move(r));
  }
  domain::jobs::records::RunDays days;
  for (int d = 1; d <= 28; ++d) days[fmt::format("2024-05-{:02}", d)] = {static_cast<std::uint64_t>(d), 1, 0, 0};
  state.store_runs(apps::jobs::JobsState::row_key(*state.page_job()), std::move(runs), std::move(days), 1);
  const auto page = timed(200 * rounds, [&] {
    state.page->runs.move_by(1);
    frame();
  });

  std::printf("list of 12000 jobs at 240x70: frame median %.3f ms, p99 %.3f ms  (peer: 2 ms median) -> %s\n",
              percentile(list, 0.5), percentile(list, 0.99), percentile(list, 0.5) <= 2.0 ? "ok" : "SLOW");
  std::printf("filter keystroke to its frame (%zu keys): median %.3f ms, p99 %.3f ms  (peer: 16 ms p99) -> %s\n",
              keys.size(), percentile(keys, 0.5), percentile(keys, 0.99), percentile(keys, 0.99) <= 16.0 ? "ok" : "SLOW");
  std::printf("job page with 5000 runs at 240x70: frame median %.3f ms, p99 %.3f ms  (peer: 2 ms median) -> %s\n",
              percentile(page, 0.5), percentile(page, 0.99), percentile(page, 0.5) <= 2.0 ? "ok" : "SLOW");
  return 0;
}
