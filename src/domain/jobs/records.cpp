/*
 * Decodes JSON answers about jobs and runs, turns a decoded job into a row, hashes run rows into
 * one number and parses space destinations. Decoding starts from text in read_envelope or
 * read_runs_envelope and descends through the read_json overloads, which are picked by their Tag.
 * Each overload opens a reader with the member names it knows, reads them one by one and returns
 * what finish gives. The job records keep missing members apart from empty ones, and fill_job_row
 * later settles what a missing member means.
 */
#include "domain/jobs/records.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::domain::jobs::records {

using json::RecordReader;
using json::Tag;
using json::Value;

// The record readers: members the tables name, each with its absent and null rule.
std::expected<GqlError, json::Error> read_json(const Value& v, Tag<GqlError>) {
  auto r = RecordReader::open(v, "GqlError", {"message"});
  if (!r) return std::unexpected(r.error());
  GqlError e;
  // The one member of this record read as required; most others in these readers are defaulted or
  // optional.
  e.message = r->required<std::string>("message");
  return r->finish(std::move(e));
}

std::expected<GqlSocial, json::Error> read_json(const Value& v, Tag<GqlSocial>) {
  auto r = RecordReader::open(v, "GqlSocial", {"views"});
  if (!r) return std::unexpected(r.error());
  GqlSocial s;
  s.views = r->defaulted<std::uint64_t>("views");
  return r->finish(s);
}

std::expected<GqlRunStats, json::Error> read_json(const Value& v, Tag<GqlRunStats>) {
  auto r = RecordReader::open(v, "GqlRunStats", {"total", "success", "failed", "canceled", "running"});
  if (!r) return std::unexpected(r.error());
  GqlRunStats s;
  s.total = r->defaulted<std::uint64_t>("total");
  s.success = r->defaulted<std::uint64_t>("success");
  s.failed = r->defaulted<std::uint64_t>("failed");
  s.canceled = r->defaulted<std::uint64_t>("canceled");
  s.running = r->defaulted<std::uint64_t>("running");
  return r->finish(s);
}

std::expected<GqlJob, json::Error> read_json(const Value& v, Tag<GqlJob>) {
  auto r = RecordReader::open(
      v, "GqlJob",
      {"id", "shortname", "name", "description", "summary", "type", "url", "created", "updated", "public", "shared",
       "tags", "social", "topics", "author", "run_stats", "last_run_status", "last_run_time", "last_run_duration",
       "job_steps", "current_step", "schedule", "triggers", "enabled", "enabled_updated"});
  if (!r) return std::unexpected(r.error());
  GqlJob j;
  // The id is not read as required: it is fill_job_row that turns away a job whose id or author
  // name is blank.
  j.id = r->defaulted<std::string>("id");
  j.shortname = r->optional<std::string>("shortname");
  j.name = r->optional<std::string>("name");
  j.description = r->optional<std::string>("description");
  j.summary = r->optional<std::string>("summary");
  j.type = r->optional<std::string>("type");
  j.url = r->optional<std::string>("url");
  j.created = r->defaulted<std::string>("created");
  j.updated = r->defaulted<std::string>("updated");
  // The field can't share the member's name, since public is a C++ keyword.
  j.is_public = r->defaulted<bool>("public", false);
  j.shared = r->defaulted<std::vector<GqlShare>>("shared");
  j.tags = r->defaulted<std::vector<GqlTag>>("tags");
  j.social = r->optional<GqlSocial>("social");
  j.topics = r->optional<std::vector<GqlTopic>>("topics");
  j.author = r->defaulted<GqlAuthor>("author");
  j.run_stats = r->optional<GqlRunStats>("run_stats");
  j.last_run_status = r->optional<std::string>("last_run_status");
  j.last_run_time = r->optional<std::string>("last_run_time");
  j.last_run_duration = r->optional<double>("last_run_duration");
  j.job_steps = r->optional<std::uint64_t>("job_steps");
  j.current_step = r->optional<std::uint64_t>("current_step");
  j.schedule = r->optional<std::string>("schedule");
  j.triggers = r->optional<std::vector<std::string>>("triggers");
  j.enabled = r->optional<std::string>("enabled");
  j.enabled_updated = r->optional<std::string>("enabled_updated");
  return r->finish(std::move(j));
}

std::expected<GqlRepo, json::Error> read_json(const Value& v, Tag<GqlRepo>) {
  auto r = RecordReader::open(v, "GqlRepo", {"id", "name", "type", "author"});
  if (!r) return std::unexpected(r.error());
  GqlRepo repo;
  repo.id = r->defaulted<std::string>("id");
  repo.name = r->optional<std::string>("name");
  repo.type = r->optional<std::string>("type");
  repo.author = r->defaulted<GqlAuthor>("author");
  return r->finish(std::move(repo));
}

std::expected<GqlData, json::Error> read_json(const Value& v, Tag<GqlData>) {
  auto r = RecordReader::open(v, "GqlData", {"jobs", "repos"});
  if (!r) return std::unexpected(r.error());
  GqlData d;
  d.jobs = r->defaulted<std::vector<GqlJob>>("jobs");
  d.repos = r->defaulted<std::vector<GqlRepo>>("repos");
  return r->finish(std::move(d));
}

std::expected<GqlEnvelope, json::Error> read_json(const Value& v, Tag<GqlEnvelope>) {
  auto r = RecordReader::open(v, "GqlEnvelope", {"data", "errors"});
  if (!r) return std::unexpected(r.error());
  GqlEnvelope e;
  // GraphQL may answer with errors and null data, so the data is optional and the errors are read
  // beside it.
  e.data = r->optional<GqlData>("data");
  e.errors = r->defaulted<std::vector<GqlError>>("errors");
  return r->finish(std::move(e));
}

std::expected<JobRunRow, json::Error> read_json(const Value& v, Tag<JobRunRow>) {
  auto r = RecordReader::open(v, "GqlRun",
                              {"name", "shortname", "status", "started_on", "completed_on", "duration", "trigger",
                               "source", "has_output", "created_by"});
  if (!r) return std::unexpected(r.error());
  JobRunRow row;
  row.name = r->defaulted<std::string>("name");
  row.shortname = r->defaulted<std::string>("shortname");
  row.status = r->defaulted<std::string>("status");
  row.started_on = r->defaulted<std::string>("started_on");
  // The row holds a plain string here, so a run without this member and one with an empty text
  // look the same from now on, to the fingerprint too. source and created_by are treated alike.
  row.completed_on = r->optional<std::string>("completed_on").value_or("");
  // Stays optional, unlike the texts around it, because a run of 0 seconds is not the same as one
  // without a duration; fingerprint keeps the two apart as well.
  row.duration = r->optional<double>("duration");
  row.trigger = r->defaulted<std::string>("trigger");
  row.source = r->optional<std::string>("source").value_or("");
  row.has_output = r->defaulted<bool>("has_output", false);
  row.created_by = r->optional<std::string>("created_by").value_or("");
  return r->finish(std::move(row));
}

std::expected<RunPage, json::Error> read_json(const Value& v, Tag<RunPage>) {
  auto r = RecordReader::open(v, "GqlRunPage", {"items", "hasMore"});
  if (!r) return std::unexpected(r.error());
  RunPage page;
  page.items = r->defaulted<std::vector<JobRunRow>>("items");
  page.has_more = r->defaulted<bool>("hasMore", false);
  return r->finish(std::move(page));
}

namespace {

// This and RunsData exist only while decoding: they mirror the nesting of the answer, data then
// jobs then runs, which the readers below flatten to a list of pages.
struct RunsJob {
  RunPage runs;
};
struct RunsData {
  std::vector<RunPage> jobs;
};

std::expected<RunsJob, json::Error> read_json(const Value& v, Tag<RunsJob>) {
  auto r = RecordReader::open(v, "GqlRunsJob", {"runs"});
  if (!r) return std::unexpected(r.error());
  RunsJob job;
  // Read as required, so that a job without its page is not taken for a job that has no runs.
  job.runs = r->required<RunPage>("runs");
  return r->finish(std::move(job));
}

std::expected<RunsData, json::Error> read_json(const Value& v, Tag<RunsData>) {
  auto r = RecordReader::open(v, "RunsData", {"jobs"});
  if (!r) return std::unexpected(r.error());
  RunsData data;
  // One page for each job, in the order of the answer; the decoded jobs are temporary, so their
  // pages are moved out.
  for (auto& job : r->required<std::vector<RunsJob>>("jobs")) data.jobs.push_back(std::move(job.runs));
  return r->finish(std::move(data));
}

}  // namespace

std::expected<RunsEnvelope, json::Error> read_json(const Value& v, Tag<RunsEnvelope>) {
  auto r = RecordReader::open(v, "RunsEnvelope", {"data", "errors"});
  if (!r) return std::unexpected(r.error());
  RunsEnvelope e;
  // The data wrapper is dropped and its pages go straight into the envelope. Without data, jobs
  // keeps its initial value, and the errors are still read.
  if (auto data = r->optional<RunsData>("data")) e.jobs = std::move(data->jobs);
  e.errors = r->defaulted<std::vector<GqlError>>("errors");
  return r->finish(std::move(e));
}

std::expected<GqlEnvelope, json::Error> read_envelope(std::string_view body) {
  return json::read_text<GqlEnvelope>(body);
}

std::expected<RunsEnvelope, json::Error> read_runs_envelope(std::string_view body) {
  return json::read_text<RunsEnvelope>(body);
}

// ---- Rows ----------------------------------------------------------------------------

namespace {

using platform::text::trimmed;

}  // namespace

std::string row_key(const JobRow& row) { return row.owner + "/" + row.id; }

std::optional<JobRow> job_row(const GqlJob& job) {
  // Built inside the optional, so that fill_job_row writes straight into what is returned.
  std::optional<JobRow> row(std::in_place);
  if (!fill_job_row(job, *row)) row.reset();
  return row;
}

// Expects a fresh row, as job_row gives it: the views, topic counts and run counts are written
// only when the job carries them and otherwise keep what the row held. After false, the id and
// owner are already overwritten and the other fields untouched, so the row is not to be used.
bool fill_job_row(const GqlJob& job, JobRow& row) {
  row.id = trimmed(job.id);
  row.owner = trimmed(job.author.username);
  // Tested after trimming, so white space alone counts as missing. row_key relies on both parts
  // being there.
  if (row.id.empty() || row.owner.empty()) return false;
  row.name = job.name ? trimmed(*job.name) : std::string();
  // A missing name and a blank one both fall back to the id: id "42" with name "  " is shown as
  // "42".
  if (row.name.empty()) row.name = row.id;
  row.shortname = job.shortname.value_or("");
  row.description = job.description.value_or("");
  row.summary = job.summary.value_or("");
  row.job_type = job.type.value_or("chains");
  row.url = job.url.value_or("");
  row.created = job.created;
  row.updated = job.updated;
  row.is_public = job.is_public;
  row.shares = domain::records::share_marks(job.shared, domain::records::ConnectionShares::marked);
  row.own_tags = domain::records::tag_labels(job.tags);
  if (job.social) row.views = job.social->views;
  if (job.topics) {
    const domain::records::TopicTotals topics = domain::records::topic_totals(*job.topics);
    row.comment_count = topics.comments;
    row.like_count = topics.likes;
    row.dislike_count = topics.dislikes;
  }
  if (job.run_stats) {
    row.run_count = job.run_stats->total;
    row.success_count = job.run_stats->success;
    row.failed_count = job.run_stats->failed;
    row.canceled_count = job.run_stats->canceled;
    row.running_count = job.run_stats->running;
  }
  row.last_run_status = job.last_run_status.value_or("");
  row.last_run_time = job.last_run_time.value_or("");
  // Passed on as an optional, as is current_step, so that unknown does not turn into 0.
  row.last_run_duration = job.last_run_duration;
  // Only a missing count becomes 1; a 0 that was sent stays 0.
  row.job_steps = job.job_steps.value_or(1);
  row.current_step = job.current_step;
  row.schedule = job.schedule.value_or("");
  row.triggers = job.triggers.value_or(std::vector<std::string>{});
  // This is a text, not a flag: a missing one reads as "true" and one that was sent is kept as it
  // came.
  row.enabled = job.enabled.value_or("true");
  row.enabled_updated = job.enabled_updated.value_or("");
  return true;
}

// ---- Fingerprint -----------------------------------------------------------------------

namespace {

// b must lie between 1 and 63, since a shift by 64 is undefined; the callers pass constants from
// 13 to 32.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The four state words of SipHash and its mixing step. The additions are meant to wrap, and each
// statement uses the results of those before it, so another order gives other hashes.
struct Sip {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// Reads n bytes, at most 8, with the lowest first whatever the machine's own order: 01 02 gives
// 0x0201. With n = 0 nothing is read and the result is 0.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < n; ++i) out |= std::uint64_t{p[i]} << (8 * i);
  return out;
}

void put_le(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The closing 0xFF occurs in no valid UTF-8, so it marks where a text ends: "ab" then "c" gives
// other bytes than "a" then "bc", though the letters are the same.
void put_text(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back(static_cast<char>(0xFF));
}

}  // namespace

// c_rounds is the number of rounds for each 8-byte word, d_rounds the number at the end. Both
// change the result, so hashes compare only between calls with the same rounds and keys.
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  Sip s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // The part that fills whole words: 20 bytes give 16 here and leave 4 for the last word.
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le(p + i, 8);
    // The word goes into v3 before the rounds and into v0 after them; both halves are part of the
    // algorithm.
    s.v3 ^= m;
    for (int r = 0; r < c_rounds; ++r) s.round();
    s.v0 ^= m;
  }
  // At most 7 bytes are left, so the top byte is free for the length modulo 256: with 20 bytes,
  // the 4 left over lie at the bottom and 0x14 at the top. This word is mixed in even when nothing
  // is left over, for empty input too.
  const std::uint64_t last = load_le(p + whole, bytes.size() - whole) | (std::uint64_t{bytes.size() & 0xFF} << 56);
  s.v3 ^= last;
  for (int r = 0; r < c_rounds; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int r = 0; r < d_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Writes the rows into one byte string and hashes it, so the order of the rows counts as much as
// their content. Different numbers mean different rows; equal numbers make equal rows very likely,
// not certain. A field added to JobRunRow goes unnoticed until it is written here as well.
std::uint64_t fingerprint(const std::vector<JobRunRow>& rows) {
  std::string bytes;
  // 128 bytes for a row is only an estimate to save reallocations; longer rows still fit.
  bytes.reserve(8 + rows.size() * 128);
  put_le(bytes, rows.size());
  for (const auto& row : rows) {
    put_text(bytes, row.name);
    put_text(bytes, row.shortname);
    put_text(bytes, row.status);
    put_text(bytes, row.started_on);
    put_text(bytes, row.completed_on);
    if (row.duration) {
      // A 1 before the bits, or a 0 alone, keeps a duration of 0.0 apart from none.
      put_le(bytes, 1);
      std::uint64_t bits = 0;
      // Copies the bit pattern, so the slightest change of the number counts, and even 0.0 and
      // -0.0 differ.
      std::memcpy(&bits, &*row.duration, sizeof bits);
      put_le(bytes, bits);
    } else {
      put_le(bytes, 0);
    }
    put_text(bytes, row.trigger);
    put_text(bytes, row.source);
    bytes.push_back(row.has_output ? 1 : 0);
    put_text(bytes, row.created_by);
  }
  return siphash(1, 3, 0, 0, bytes);
}

// ---- Space destinations ------------------------------------------------------------------

std::optional<SpaceDestination> parse_space_destination(std::string_view text) {
  // Trimmed first, so that an @ after leading spaces is still found. " @ann/data/in/x/ " gives
  // owner "ann", space "data" and path "in/x"; without the @ the result is the same.
  text = platform::text::trim(text);
  if (text.starts_with('@')) text.remove_prefix(1);
  const std::size_t first = text.find('/');
  // An owner alone names no space, so "@ann" gives nothing.
  if (first == std::string_view::npos) return std::nullopt;
  SpaceDestination out;
  out.owner = trimmed(text.substr(0, first));
  const std::string_view rest = text.substr(first + 1);
  const std::size_t second = rest.find('/');
  // With no second slash the whole rest is the space, and the path keeps its initial value.
  if (second == std::string_view::npos) {
    out.space = trimmed(rest);
  } else {
    out.space = trimmed(rest.substr(0, second));
    std::string_view path = rest.substr(second + 1);
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    // Slashes are stripped only at the ends: "/a//b/" becomes "a//b". Unlike the owner and the
    // space, the path is not trimmed again.
    out.path = std::string(path);
  }
  // Checked after trimming, so "/data/x" and "ann/ /x" both give nothing, whatever the path.
  if (out.owner.empty() || out.space.empty()) return std::nullopt;
  return out;
}

// Takes the result of parse_space_destination and turns its nothing into a message for the user.
// The argument is held by value, so the destination can be moved out of it.
std::expected<SpaceDestination, std::string> require_space_destination(std::optional<SpaceDestination> destination) {
  if (!destination) return std::unexpected(std::string("Space destination must be @owner/space/path"));
  return std::move(*destination);
}

}  // namespace kavro::domain::jobs::records
