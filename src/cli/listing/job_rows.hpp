#pragma once
// The job columns of a job table: last run state, triggers, the cron fields aligned over
// all jobs (hour and minute moved into the viewer's zone when a job names its own), the
// time to the next run, step progress, run count and the age of the last run.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/timestamps.hpp"
#include "cli/output.hpp"

namespace kavro::cli::listing {

using Instant = common::time_format::Instant;

using Json = nlohmann::ordered_json;

struct RowContext;
struct DocumentFields;
class CellSink;

// One text per document, in order: the five cron fields right-aligned per field over all
// documents, or a schedule that is not five fields as written. `viewer_zone` is the
// signed-in user's zone name as the service gave it.
std::vector<std::string> job_schedule_texts(const std::vector<Json>& documents,
                                            std::optional<std::string_view> viewer_zone, Instant now);
// The same from the documents' `schedule` texts.
std::vector<std::string> job_schedule_texts(std::span<const std::string_view> schedules,
                                            std::optional<std::string_view> viewer_zone, Instant now);

// Whether the `enabled` setting lets the job run ("0", "off", "false", "paused",
// "disabled" do not, in any letter case).
bool job_enabled(const Json& document);

// The schedule cell of a document that has no prepared text: the five fields joined by
// single spaces, a leading "TZ=" word dropped.
std::string plain_schedule_text(std::string_view schedule);

// Writes "last_run_status", "triggers", "schedule", "next_run", "steps", "runs" and
// "last_run" into the row.
void add_job_cells(output::TableRow& row, const RowContext& context, std::size_t position, const Json& document);
// The same with the document's fields already resolved.
void add_job_cells(output::TableRow& row, const RowContext& context, std::size_t position,
                   const DocumentFields& fields);
// The same cells given to `out`.
void add_job_cells(CellSink& out, const RowContext& context, std::size_t position, const DocumentFields& fields);

}  // namespace kavro::cli::listing
