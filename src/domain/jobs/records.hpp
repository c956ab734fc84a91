#pragma once
// The records of the jobs feature: the GraphQL answers as the service sends them (read
// strictly: a wrong type, a null where none is allowed or a member given twice makes
// the whole answer invalid), the rows the jobs window shows, and the payloads of its
// requests and events.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/jobs/output_files.hpp"
#include "domain/records/sharing.hpp"
#include "domain/records/topics.hpp"
#include "platform/json.hpp"

namespace kavro::domain::jobs {
class SavedOutput;
}

namespace kavro::domain::jobs::records {

namespace json = platform::json;

// ---- The GraphQL answers ------------------------------------------------------------

struct GqlError {
  std::string message;
};
using domain::records::GqlAuthor;
using domain::records::GqlShare;
using domain::records::GqlTag;
struct GqlSocial {
  std::uint64_t views = 0;
};
using domain::records::GqlTopic;
struct GqlRunStats {
  std::uint64_t total = 0, success = 0, failed = 0, canceled = 0, running = 0;
};
struct GqlJob {
  std::string id;
  std::optional<std::string> shortname, name, description, summary, type, url;
  std::string created, updated;
  bool is_public = false;
  std::vector<GqlShare> shared;
  std::vector<GqlTag> tags;
  std::optional<GqlSocial> social;
  std::optional<std::vector<GqlTopic>> topics;
  GqlAuthor author;
  std::optional<GqlRunStats> run_stats;
  std::optional<std::string> last_run_status, last_run_time;
  std::optional<double> last_run_duration;
  std::optional<std::uint64_t> job_steps, current_step;
  std::optional<std::string> schedule;
  std::optional<std::vector<std::string>> triggers;
  std::optional<std::string> enabled, enabled_updated;
};

struct GqlRepo {
  std::string id;
  std::optional<std::string> name, type;
  GqlAuthor author;
};

struct GqlData {
  std::vector<GqlJob> jobs;
  std::vector<GqlRepo> repos;
};

struct GqlEnvelope {
  std::optional<GqlData> data;
  std::vector<GqlError> errors;
};

// The whole body of an answer, white space around it allowed and nothing else.
std::expected<GqlEnvelope, json::Error> read_envelope(std::string_view body);

// One catalogue page read straight from the answer's text, with no parsed tree: a page of
// thousands of jobs read through a tree allocates and frees every member of every job.
// Only an ordinary page is read here (an object with its "data" holding the "jobs", no
// "errors", nothing read_envelope would refuse); `each` gets the page's jobs in order, in
// one record reused from job to job (`scratch`). The answer is the number of jobs, or
// nothing where the text is anything else: read_envelope then reads it and says what it
// holds. The jobs handed over until then are the first jobs read_envelope finds.
std::optional<std::size_t> read_catalogue_page(std::string_view body, GqlJob& scratch,
                                               const std::function<void(const GqlJob&)>& each);

// ---- Catalogue rows -----------------------------------------------------------------

struct JobRow {
  std::string id, owner, name, shortname, description, summary, job_type, url, created, updated;
  bool is_public = false;
  std::vector<std::string> shares;
  std::vector<std::string> own_tags;
  std::uint64_t views = 0, comment_count = 0, like_count = 0, dislike_count = 0;
  std::uint64_t run_count = 0, success_count = 0, failed_count = 0, canceled_count = 0, running_count = 0;
  std::string last_run_status, last_run_time;
  std::optional<double> last_run_duration;
  std::uint64_t job_steps = 1;
  std::optional<std::uint64_t> current_step;
  std::string schedule;
  std::vector<std::string> triggers;
  std::string enabled = "true";
  std::string enabled_updated;
  bool mine = false;

  friend bool operator==(const JobRow&, const JobRow&) = default;
};

// "{owner}/{id}".
std::string row_key(const JobRow& row);
// The row of a job; nothing when its trimmed id or author's user name is empty.
std::optional<JobRow> job_row(const GqlJob& job);
// The same into a row just made (the fields a job may lack keep its defaults); false, the
// row half filled, where job_row gives nothing. A page's rows are made in their place in a
// list this way.
bool fill_job_row(const GqlJob& job, JobRow& row);

// ---- Run history --------------------------------------------------------------------

struct JobRunRow {
  std::string name, shortname, status, started_on, completed_on;
  std::optional<double> duration;
  std::string trigger, source;
  bool has_output = false;
  std::string created_by;
  friend bool operator==(const JobRunRow&, const JobRunRow&) = default;
};

struct RunDayCounts {
  std::uint64_t total = 0, failed = 0, canceled = 0, running = 0;
  friend bool operator==(const RunDayCounts&, const RunDayCounts&) = default;
};

// A UTC calendar date as "YYYY-MM-DD" texts sort in date order.
using RunDays = std::map<std::string, RunDayCounts>;

struct RunPage {
  std::vector<JobRunRow> items;
  bool has_more = false;
};

struct RunsEnvelope {
  std::optional<std::vector<RunPage>> jobs;  // absent: no data
  std::vector<GqlError> errors;
};

std::expected<RunsEnvelope, json::Error> read_runs_envelope(std::string_view body);

// SipHash-1-3 with both keys zero over the rows, as the window compares run lists.
std::uint64_t fingerprint(const std::vector<JobRunRow>& rows);
// SipHash-c-d of `bytes` under the keys; the fingerprint's hash, open for its vectors.
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// ---- Request and event payloads -----------------------------------------------------

// A job's settings as loaded: each absent when its file could not be read.
struct JobConfig {
  std::optional<std::string> display_name, summary, description, job_type, chains, extract, render, schedule, enabled;
  friend bool operator==(const JobConfig&, const JobConfig&) = default;
};

// A job's settings as the dialog writes them.
struct JobDefinition {
  std::string owner, name, display_name, summary, description, job_type, chains, extract, render, schedule;
  bool enabled = true;
  bool is_public = false;
  friend bool operator==(const JobDefinition&, const JobDefinition&) = default;
};

struct RepoOption {
  std::string reference;
  std::string display;
  friend bool operator==(const RepoOption&, const RepoOption&) = default;
};

enum class OutputMode : std::uint8_t { Local = 0, Space = 1, Ignore = 2 };

using jobs::FileSeen;

struct RunSpec {
  OutputMode output = OutputMode::Ignore;
  std::string destination;  // the path or space destination of Local and Space
  std::string owner, name;
  std::vector<std::string> inputs;
  std::string args;
  // The file the user was told the output replaces and ran again: a SPACE output's
  // ("@owner/space/path") or a DISK output's (its local path). Only that one is replaced.
  std::optional<std::string> replace;
  // A DISK output's `replace` as it was when named; none where nothing was seen.
  std::optional<FileSeen> replace_seen;
  // A DISK output kept from the run that asked: it goes to `replace`, and the job is not
  // run again.
  std::shared_ptr<jobs::SavedOutput> held;
};

struct RunOutcome {
  bool success = false;
  std::string message;
  // The output would replace this file, which the user must confirm: nothing ran (a
  // SPACE output), or the DISK output waits in `held` until the user says so.
  std::optional<std::string> replaces;
  std::shared_ptr<jobs::SavedOutput> held;
  // A DISK output's `replaces` as it was when named.
  std::optional<FileSeen> replaces_seen;
  friend bool operator==(const RunOutcome&, const RunOutcome&) = default;
};

struct PauseTarget {
  std::string key, owner, name;
  bool pause = false;
};

struct SpaceDestination {
  std::string owner, space, path;
  friend bool operator==(const SpaceDestination&, const SpaceDestination&) = default;
};

// "[@]owner/space[/path]": owner and space trimmed and non-empty, the path without the
// slashes around it.
std::optional<SpaceDestination> parse_space_destination(std::string_view text);
std::expected<SpaceDestination, std::string> require_space_destination(std::optional<SpaceDestination> destination);

}  // namespace kavro::domain::jobs::records
