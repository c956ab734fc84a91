#pragma once
// The jobs window's model: the catalogue on the shared list component (scope, filters,
// search, marks, cursor, open cards), the job page with its run cursor and
// expanded runs, each job's run history as the window holds it, and the live state.
#include <array>
#include <climits>
#include <cstdint>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "domain/jobs/records.hpp"
#include "view_contract/list.hpp"
#include "view_contract/live_badge.hpp"

namespace kavro::apps::jobs {

using domain::jobs::records::JobRow;
using domain::jobs::records::JobRunRow;
using domain::jobs::records::RunDays;
using Clock = std::chrono::steady_clock;

// An expanded row is its line and the twelve of its heat map.
inline constexpr std::uint64_t kExpandedRowHeight = 13;
// An expanded run is its line and the seven of its card.
inline constexpr std::uint64_t kExpandedRunHeight = 8;
// A stored history is not asked for again, unforced, within this time.
inline constexpr std::chrono::seconds kRunsFresh{20};

struct RunHistory {
  std::vector<JobRunRow> runs;
  std::optional<std::string> error;
  std::optional<Clock::time_point> loaded_at;
  std::optional<Clock::time_point> requested_at;
  RunDays days;
  std::uint64_t fingerprint = 0;
  bool loading = false;
};

// One job's page: its runs as a list, with the cursor and scroll, some of them open as
// cards (kept by run key, so a reload keeps the cursor and the cards on their runs).
struct JobPage {
  std::string key;
  view_contract::ListModel runs;
};

// What the table reads of one row that does not change between catalogues, kept so that
// a frame of a long list measures without parsing: the texts' widths, the cron fields,
// the last run's time, and when the schedule fires next (worked out again once passed).
//
// A frame reads the widths of every visible row (the columns fit the longest) and the
// texts of the rows on screen only, so the widths come first, in one cache line, and the
// texts after them: a frame of 12,000 rows reads 12,000 lines, not 50,000. A width past
// what 16 bits hold is kept as the most they hold, wider than any window.
struct alignas(64) RowMeasure {
  using Cells = std::uint16_t;
  static Cells cells_of(std::size_t n) { return n > 0xFFFF ? Cells{0xFFFF} : static_cast<Cells>(n); }

  // The widths of the two time texts, good for the second they were measured in: the
  // texts change at most once a second, and a frame measures every visible row.
  std::int64_t timed_second = INT64_MIN;
  Cells last_run_width = 0, next_run_width = 0;
  Cells id = 0, owner_id = 0, type = 0, status = 0, name = 0, steps = 0, runs = 0, views = 0;
  std::array<Cells, 3> activity{1, 1, 1};
  std::array<Cells, 5> cron_cells{};  // of the cron fields, when the schedule has five
  Cells schedule_cells = 0;           // of schedule_text
  bool five_fields = false;           // `cron` is set

  std::optional<std::int64_t> last_run;  // seconds since 1970
  enum class Next : std::uint8_t { None, Off, Unknown, At } next = Next::None;
  std::chrono::sys_time<std::chrono::nanoseconds> next_at{};

  // The cells' texts as drawn (line breaks dropped, made safe for the terminal), whose
  // widths are the ones above: made once when the row changes, so a frame only pads or
  // cuts the rows on screen rather than cleaning and measuring them again.
  std::string id_text, owner_id_text, type_text, status_text, name_text, steps_text, runs_text, views_text;
  std::array<std::string, 3> activity_text;
  std::optional<std::array<std::string, 5>> cron;
  std::string schedule_text;  // white space collapsed, when the schedule is no five fields
  std::string last_run_shown, next_run_shown;  // the time texts of `timed_second`
};

class JobsState {
 public:
  JobsState();
  JobsState(const JobsState&) = delete;
  JobsState& operator=(const JobsState&) = delete;

  static std::string row_key(const JobRow& row) { return domain::jobs::records::row_key(row); }

  view_contract::List<JobRow> list;
  std::optional<JobPage> page;
  std::map<std::string, RunHistory> runs;
  bool show_all = false;
  bool scope_switchable = true;
  view_contract::LiveState live_status = view_contract::LiveState::Connecting;
  std::string live_text;

  view_contract::ListModel& model() { return list.model(); }
  const view_contract::ListModel& model() const { return list.model(); }
  const std::vector<JobRow>& rows() const { return list.rows(); }
  std::optional<std::string>& notice() { return list.model().notice; }

  const JobRow* selected_job() const { return list.selected(); }
  bool selected_expanded() const { return model().selected_expanded(); }
  // The row of the open page's job; none without a page or once the job left.
  const JobRow* page_job() const;
  const RunHistory* history(std::string_view key) const;

  // Each row's measure by row position, rebuilt when the rows change.
  std::vector<RowMeasure>& measures() const;

  // ---- The list ----
  // Cards, page and marks go; the cursor on the key's row, else the first.
  void select_key(const std::optional<std::string>& key);
  void set_user(std::string_view user);
  // A new catalogue, already restricted to what the window shows: completed, sorted,
  // and compared with the rows shown. Marks, cards, histories and a page of jobs that
  // left go; the cursor stays on its job. True when the rows differ.
  bool replace_rows(std::vector<JobRow> rows, std::string_view user);
  // The rows whose card is open, in row order.
  std::vector<JobRow> expanded_rows() const;
  // The marked keys, else the selected one.
  std::vector<std::string> target_keys() const { return model().bulk_targets(); }

  // ---- Run histories ----
  // Asks for a job's runs unless a request is out or (unforced) the last page is fresh;
  // `send` answers false once the backend has gone. True when the view must redraw.
  using SendRuns = std::function<bool(std::string key, std::string shortname)>;
  bool request_runs(const JobRow& row, bool force, const SendRuns& send, Clock::time_point now = Clock::now());
  bool store_runs(std::string key, std::vector<JobRunRow> runs, RunDays days, std::uint64_t fingerprint,
                  Clock::time_point now = Clock::now());
  bool set_runs_error(std::string key, std::string message);

  // ---- The page ----
  // Opens the selected job's page; its row, or none without one.
  std::optional<JobRow> open_page();
  // A page of the job with the key, its runs read from that job's history.
  JobPage page_of(std::string key);
  const std::vector<JobRunRow>* page_runs() const;
  std::size_t page_run_count() const;
  const JobRunRow* current_run() const;

 private:
  std::uint64_t rows_revision_ = 0;
  std::uint64_t histories_stored_ = 0;  // bumped by every store_runs
  mutable std::vector<RowMeasure> measures_;
  mutable std::optional<std::uint64_t> measured_revision_;
  std::uint64_t revision() const {
    return (rows_revision_ << 2) | (show_all ? 2u : 0u) | (scope_switchable ? 1u : 0u);
  }
  std::vector<JobRow>& rows_mut() {
    ++rows_revision_;
    return list.rows();
  }
};

}  // namespace kavro::apps::jobs
