#pragma once
// The job columns of a job table: last run state, triggers, the cron fields aligned over
// all jobs (hour and minute moved into the viewer's zone when a job names its own), the
// time to the next run, step progress, run count and the age of the last run.
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/timestamps.hpp"
#include "cli/listing/rows.hpp"
#include "cli/output.hpp"

namespace kavro::cli::listing {

using Instant = common::time_format::Instant;

using Json = nlohmann::ordered_json;

// Numbers the distinct schedules of a table's rows as the rows are read, from 0 in the
// order they first occur. It keeps its own copy of each distinct text: a listing may drop
// each entry as soon as its row is made.
class ScheduleNumbers {
 public:
  std::uint32_t number(std::string_view schedule);
  std::span<const std::string_view> distinct() const { return distinct_; }

 private:
  std::deque<std::string> texts_;  // never moves what it holds, which the views below point at
  std::unordered_map<std::string_view, std::uint32_t> index_;
  std::vector<std::string_view> distinct_;
  std::string_view last_;
  std::uint32_t last_number_ = 0;
};

// The schedule cells of a table: each distinct schedule's five cron fields right-aligned
// per field over all of them (hour and minute moved into `viewer_zone`, the signed-in
// user's zone as the service gave it, when a schedule names its own), or a schedule that is
// not five fields as written; and its next run when enabled. `distinct` from
// ScheduleNumbers, `of_row[i]` the number of the schedule of the row at position i.
JobSchedules job_schedules(std::span<const std::string_view> distinct, std::vector<std::uint32_t> of_row,
                           std::optional<std::string_view> viewer_zone, Instant now);

// Whether the `enabled` setting lets the job run ("0", "off", "false", "paused",
// "disabled" do not, in any letter case).
bool job_enabled(std::string_view enabled);

// The cells "last_run_status", "triggers", "schedule", "next_run", "steps", "runs" and
// "last_run" given to `out` (those of `part`: the next run of an enabled job and the
// schedule depend on the whole table, whose schedule texts the context holds).
void add_job_cells(CellSink& out, const RowContext& context, std::size_t position, const DocumentFields& fields,
                   RowPart part = RowPart::All);

}  // namespace kavro::cli::listing
